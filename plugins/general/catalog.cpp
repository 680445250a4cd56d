// The catalog tree: new, save, move and delete, the ancestor closure in VLT_CatalogRef and the
// HasChildren flag; the catalog queries and the service's small members; back-up logs.
#include <cassert>

#include "catalog.h"

#include "atl/module.h"
#include "com/strings.h"

namespace general {

HRESULT CCatalog::OnStartPage(IDispatch* context) {
  return atl::guard([&] {
    context_ = context;
    data_ = ObjectProperty(context, u"VeskData");
    server_ = ObjectProperty(context, u"Server");
    config_ = ObjectProperty(context, u"Config");
    language_ = ObjectProperty(context, u"Language");
    SetErrorInfo(0, nullptr);
    if (!data_) Fail(E_POINTER, u"The plug-in context has no data object.");
    tools_ = NewCoreTools();
  });
}

void CCatalog::FinalRelease() { entities_.clear(); }

Db CCatalog::data() { return Db(data_); }

std::vector<std::u16string> CCatalog::Column(const std::u16string& sql, const char16_t* field) {
  return Column(data().Open(sql), field);
}

std::vector<std::u16string> CCatalog::Column(CComPtr<_Recordset> rs, const char16_t* field) {
  std::vector<std::u16string> out;
  for (; !Eof(rs); atl::check(rs->MoveNext())) out.push_back(Text(Get(rs, field)));
  rs->Close();
  return out;
}

bool CCatalog::CatalogIdExists(const std::u16string& id) {
  if (CanonicalGuid(id).empty()) return false;
  return vltbase::VariantToLong(data().Scalar(u"select count(*) from VLT_Catalog where CatalogId=?", {GuidValue(id)}), 0) > 0;
}

LONG CCatalog::GetCatalogRefType(const std::u16string& id, const std::u16string& parent) {
  CComVariant v = data().Scalar(u"select CatalogRefType from VLT_CatalogRef where CatalogId=" + SqlGuid(id) +
                                u" and CatalogIdParent=" + SqlGuid(parent));
  return vltbase::IsVariantEmpty(v) || v.vt == VT_ERROR ? -1 : vltbase::VariantToLong(v, -1);
}

CCatalog::Owner CCatalog::GetCatalogOwner(const std::u16string& id) {
  Owner o;
  CComPtr<_Recordset> rs = data().Open(u"select PluginGuid,EntityIndex from VLT_Catalog where CatalogId=" + SqlGuid(id));
  if (!Eof(rs)) {
    o.plugin = Text(Get(rs, u"PluginGuid"));
    o.index = vltbase::VariantToLong(Get(rs, u"EntityIndex"), -1);
  }
  rs->Close();
  return o;
}

void CCatalog::UpdateHasChildren(const std::u16string& id, bool has, const Owner& o) {
  if (has)
    data().Execute(u"update VLT_Catalog set HasChildren=true where CatalogId=?", {GuidValue(id)});
  else
    data().Execute(u"update VLT_Catalog as a set a.HasChildren =false WHERE a.CatalogId=" + SqlGuid(id) +
                   u" and  not exists(select b.CatalogId from VLT_Catalog b where b.CatalogIdParent=a.CatalogId)");
  data().Publish(o.plugin, o.index, u"catalog", id, u"subchange");
}

// The path above the catalog is read once and handed down the subtree: each catalog below has
// its parent's path and its parent, so no catalog walks up the tree on its own.
void CCatalog::RebuildCatalogRefsTree(const std::u16string& id) {
  Db db = data();
  std::vector<std::u16string> above;  // parent, grandparent, ..., the root
  std::set<std::u16string> seen{CanonicalGuid(id)};
  for (std::u16string current = id;;) {
    std::u16string parent = Text(db.Scalar(u"select CatalogIdParent from VLT_Catalog where CatalogId=?", {GuidValue(current)}));
    if (parent.empty() || vlt::iequals(parent, kRootParent)) break;
    // A damaged tree with a loop would otherwise be walked for ever.
    if (!seen.insert(CanonicalGuid(parent)).second) Fail(E_FAIL, u"The catalog tree has a loop at " + parent + u".");
    above.push_back(CanonicalGuid(parent));
    current = parent;
  }
  std::set<std::u16string> visited;
  RebuildCatalogRefs(id, above, visited);
}

void CCatalog::RebuildCatalogRefs(const std::u16string& id, const std::vector<std::u16string>& above,
                                  std::set<std::u16string>& visited) {
  std::u16string self = CanonicalGuid(id);
  // A loop below would recurse for ever (and overflow the stack).
  if (!visited.insert(self).second) Fail(E_FAIL, u"The catalog tree has a loop at " + id + u".");
  std::vector<std::u16string> path{self};
  path.insert(path.end(), above.begin(), above.end());
  // The children's subtrees first, then the catalog's own rows.
  for (const auto& child :
       Column(data().Open(u"select CatalogId from VLT_Catalog where CatalogIdParent=?", {GuidValue(id)}), u"CatalogId"))
    RebuildCatalogRefs(child, path, visited);
  // The closure: the catalog itself at distance 0, then each ancestor once, up to the root.
  assert(path.front() == self && std::set<std::u16string>(path.begin(), path.end()).size() == path.size());
  Db db = data();
  db.Execute(u"delete from VLT_CatalogRef where CatalogId=?", {GuidValue(id)});
  CComPtr<_Recordset> rs = db.Open(u"select * from VLT_CatalogRef where 1<0");
  for (size_t n = 0; n < path.size(); ++n) {
    atl::check(rs->AddNew(Missing(), Missing()));
    Set(rs, u"CatalogId", CComVariant(self.c_str()));
    Set(rs, u"CatalogIdParent", CComVariant(path[n].c_str()));
    Set(rs, u"CatalogRefType", CComVariant(static_cast<LONG>(n)));
  }
  atl::check(rs->Update(Missing(), Missing()));
  rs->Close();
}

HRESULT CCatalog::CatalogNew(BSTR plugin, LONG index, VARIANT parent, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> es = NewEntityset(false);
    CComBSTR id;
    atl::check(es->NewGuid(&id));
    CComVariant p = Deref(parent);
    std::u16string parentId = vltbase::IsVariantMissing(p) || vltbase::IsVariantEmpty(p) ? kRootCatalog : Text(p);
    SetField(es, u"CatalogId", CComVariant(id));
    SetField(es, u"CatalogName", CComVariant(u""));
    SetField(es, u"PluginGuid", CComVariant(vlt::bstr_text(plugin).c_str()));
    SetField(es, u"EntityIndex", CComVariant(index));
    SetField(es, u"CatalogIdParent", CComVariant(parentId.c_str()));
    SetField(es, u"HasChildren", CComVariant(false));
    SetField(es, u"IsSystem", CComVariant(false));
    SetField(es, u"CatalogType", CComVariant(LONG(0)));
    SetField(es, u"CatalogIcon", CComVariant(u""));
    *out = es.Detach();
  });
}

HRESULT CCatalog::CatalogUpdate(IDispatch* in, BSTR* out) {
  if (out) *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> es = AsEntityset(in);
    std::u16string id = Text(Field(es, u"CatalogId"));
    std::u16string name = Text(Field(es, u"CatalogName", CComVariant(u"")));
    std::u16string parent = Text(Field(es, u"CatalogIdParent"));
    std::u16string plugin = Text(Field(es, u"PluginGuid"));
    LONG index = vltbase::VariantToLong(Field(es, u"EntityIndex"), -1);
    SqlGuid(id, u"The catalog id");
    if (!CatalogIdExists(parent)) parent = kRootCatalog;
    CComVariant valid = vltbase::InvokeMemberByName(tools_, u"IsCatalogNameValid", {CComVariant(name.c_str())},
                                                    vltbase::kInvokeMethod);
    if (!vltbase::VariantToBool(valid, false)) Fail(E_INVALIDARG, u"'" + name + u"' is not a valid catalog name.");
    CComPtr<_Recordset> rs = data().Open(u"select * from VLT_Catalog where CatalogId=?", {GuidValue(id)});
    bool isNew = Eof(rs);
    if (isNew) {
      atl::check(rs->AddNew(Missing(), Missing()));
      Set(rs, u"CatalogId", CComVariant(CanonicalGuid(id).c_str()));
      Set(rs, u"HasChildren", CComVariant(false));
      Set(rs, u"PluginGuid", CComVariant(plugin.c_str()));
      Set(rs, u"EntityIndex", CComVariant(index));
      Set(rs, u"CatalogIdParent", CComVariant(CanonicalGuid(parent).c_str()));
    }
    Set(rs, u"CatalogName", CComVariant(name.c_str()));
    Set(rs, u"IsSystem", CComVariant(vltbase::VariantToBool(Field(es, u"IsSystem"), false)));
    Set(rs, u"CatalogType", CComVariant(vltbase::VariantToLong(Field(es, u"CatalogType"), 0)));
    Set(rs, u"CatalogIcon", CComVariant(Text(Field(es, u"CatalogIcon")).c_str()));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
    if (out) *out = SysAllocString(id.c_str());
    if (isNew) {
      UpdateHasChildren(parent, true, {plugin, index});
      RebuildCatalogRefsTree(id);
    }
    data().Publish(plugin, index, u"catalog", id, u"update");
  });
}

HRESULT CCatalog::CatalogMove(BSTR bid, BSTR bparent) {
  return atl::guard([&]() -> HRESULT {
    std::u16string id = vlt::bstr_text(bid), parent = vlt::bstr_text(bparent);
    if (id == kRootCatalog) Fail(E_INVALIDARG, u"The root catalog cannot be moved.");
    SqlGuid(id, u"The catalog id");
    if (!CatalogIdExists(parent)) Fail(E_INVALIDARG, u"The catalog " + parent + u" does not exist.");
    if (GetCatalogRefType(parent, id) >= 0) Fail(E_INVALIDARG, u"A catalog cannot move below itself.");
    if (GetCatalogRefType(id, parent) == 1) return S_OK;
    CComPtr<_Recordset> rs = data().Open(u"select CatalogId,CatalogIdParent from VLT_Catalog where CatalogId=" + SqlGuid(id));
    if (Eof(rs)) {
      rs->Close();
      Fail(E_INVALIDARG, u"The catalog " + id + u" does not exist.");
    }
    std::u16string old = Text(Get(rs, u"CatalogIdParent"));
    Set(rs, u"CatalogIdParent", CComVariant(CanonicalGuid(parent).c_str()));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
    Owner o = GetCatalogOwner(id);
    UpdateHasChildren(old, false, o);
    UpdateHasChildren(parent, true, o);
    RebuildCatalogRefsTree(id);
    return S_OK;
  });
}

HRESULT CCatalog::CatalogDelete(BSTR bid, VARIANT context) {
  return atl::guard([&]() -> HRESULT {
    std::u16string id = vlt::bstr_text(bid);
    if (id == kRootCatalog) Fail(E_INVALIDARG, u"The root catalog cannot be deleted.");
    if (CanonicalGuid(id).empty()) return S_FALSE;
    CComPtr<_Recordset> rs = data().Open(u"select CatalogIdParent from VLT_Catalog where CatalogId=" + SqlGuid(id));
    if (Eof(rs)) {
      rs->Close();
      return S_FALSE;
    }
    std::u16string parent = Text(Get(rs, u"CatalogIdParent"));
    rs->Close();
    Owner o = GetCatalogOwner(id);
    DeleteCatalogTree(id, o, Deref(context));
    UpdateHasChildren(parent, false, o);
    return S_OK;
  });
}

// The caller's context goes with the items' records: the page that deleted can tell its own delete.
void CCatalog::DeleteCatalogTree(const std::u16string& id, const Owner& o, const VARIANT& context) {
  for (const auto& child : Column(u"select CatalogId from VLT_Catalog where CatalogIdParent=" + SqlGuid(id), u"CatalogId"))
    DeleteCatalogTree(child, o, context);
  // The ids are read first: detaching deletes items, and with them what they strongly refer to.
  std::vector<std::u16string> items = Column(u"select ItemId from VLT_Catalog_Item where CatalogId=" + SqlGuid(id), u"ItemId");
  std::set<std::u16string> done;
  for (const auto& item : items)
    if (done.insert(item).second) ChangeMembership(item, CComVariant(id.c_str()), kDetach, context);
  data().Execute(u"delete from VLT_Catalog where CatalogId=" + SqlGuid(id));
  data().TryExecute(u"delete from VLT_Catalog_Count where CatalogId=" + SqlGuid(id));
  // The feed plug-in's kept unread count of the catalog goes with it (a file without it has no table).
  data().TryExecute(u"delete from VLT_Feed_Catalog_Unread where CatalogId=" + SqlGuid(id));
  data().Execute(u"delete from VLT_CatalogRef where CatalogId=" + SqlGuid(id));
  data().Publish(o.plugin, o.index, u"catalog", id, u"delete");
}

// ---- catalog queries

CComPtr<IEntityset> CCatalog::CatalogQuery(IEntityset* options) {
  bool useItem = vltbase::VariantToBool(Field(options, u"useCatalogItem", CComVariant(false)), false);
  std::u16string plugin = Text(Field(options, u"pluginGuid", CComVariant(u"")));
  LONG index = vltbase::VariantToLong(Field(options, u"entityIndex", CComVariant(LONG(-1))), -1);
  std::u16string where = Text(Field(options, u"where", CComVariant(u"")));
  std::u16string order = Text(Field(options, u"order", CComVariant(u"")));
  std::u16string sql =
      u"select a.CatalogId as CatalogId,a.PluginGuid as PluginGuid,a.EntityIndex as EntityIndex,a.CatalogName as "
      u"CatalogName,a.CatalogIdParent as CatalogIdParent,a.HasChildren as HasChildren,a.IsSystem as IsSystem,a.CatalogType "
      u"as CatalogType,a.CatalogIcon as CatalogIcon ";
  sql += useItem ? u",b.ItemId as ItemId" : u"";
  sql += u" from VLT_Catalog a ";
  sql += useItem ? u",VLT_Catalog_Item b" : u"";
  sql += u" where 1>0 ";
  sql += useItem ? u" and a.CatalogId=b.CatalogId" : u"";
  sql += u" ";
  if (!plugin.empty() && index != -1)
    sql += u" and a.PluginGuid=" + SqlGuid(plugin, u"The plug-in GUID") + u" and a.EntityIndex=" + Num(index);
  if (!where.empty()) sql += u" and (" + where + u")";
  sql += order.empty() ? u" order by a.IsSystem,a.CatalogName" : u" order by " + order;
  // "where" and "order" are text of the caller's: the statement may only read.
  PageSql ro(data_);
  return data().Entityset(sql);
}

CComVariant CCatalog::ShapeResult(IEntityset* es, const char16_t* idField, const char16_t* nameField, const VARIANT& vType) {
  CComVariant t = Deref(vType);
  std::u16string type = vltbase::IsVariantMissing(t) || vltbase::IsVariantEmpty(t) ? u"entity" : Text(t);
  if (vlt::iequals(type, u"entity")) return CComVariant(static_cast<IDispatch*>(es));
  bool ids = vlt::iequals(type, u"idlist") || vlt::iequals(type, u"idstring");
  bool names = vlt::iequals(type, u"namelist") || vlt::iequals(type, u"namestring");
  if (!ids && !names) return CComVariant();
  const char16_t* col = ids ? idField : nameField;
  bool list = vlt::iequals(type, u"idlist") || vlt::iequals(type, u"namelist");
  CComPtr<IAjaxList> l = list ? NewList() : nullptr;
  std::u16string joined;
  bool first = true;
  for (; !AtEnd(es); atl::check(es->MoveNext())) {
    CComVariant v = Field(es, col);
    if (l) {
      AddTail(l, v);
    } else {
      if (!first) joined += u",";
      joined += Text(v);
      first = false;
    }
  }
  if (l) return CComVariant(static_cast<IDispatch*>(l.p));
  return CComVariant(joined.c_str());
}

HRESULT CCatalog::Catalogs(IDispatch* props, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] { *out = CatalogQuery(AsEntityset(props)).Detach(); });
}

HRESULT CCatalog::CatalogById(BSTR id, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> o = NewEntityset(true);
    SetField(o, u"where", CComVariant((u"a.CatalogId=" + SqlGuid(vlt::bstr_text(id), u"The catalog id")).c_str()));
    *out = CatalogQuery(o).Detach();
  });
}

HRESULT CCatalog::CatalogsOfItem(BSTR id, VARIANT type, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&] {
    CComPtr<IEntityset> o = NewEntityset(true);
    SetField(o, u"useCatalogItem", CComVariant(true));
    SetField(o, u"where", CComVariant((u"b.ItemId=" + SqlGuid(vlt::bstr_text(id), u"The item id")).c_str()));
    ShapeResult(CatalogQuery(o), u"CatalogId", u"CatalogName", type).Detach(out);
  });
}

HRESULT CCatalog::CatalogsByIds(VARIANT ids, VARIANT type, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&]() -> HRESULT {
    std::vector<std::u16string> list = ToList(ids);
    if (list.empty()) return S_FALSE;
    CComPtr<IEntityset> o = NewEntityset(true);
    // Each id is checked and quoted: the list never reaches the statement as it came.
    SetField(o, u"where", CComVariant((u"a.CatalogId in (" + SqlGuidList(list) + u")").c_str()));
    ShapeResult(CatalogQuery(o), u"CatalogId", u"CatalogName", type).Detach(out);
    return S_OK;
  });
}

HRESULT CCatalog::SubCatalogs(BSTR id, VARIANT plugin, VARIANT index, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> o = NewEntityset(true);
    CComVariant p = Deref(plugin), i = Deref(index);
    if (!vltbase::IsVariantMissing(p)) SetField(o, u"pluginGuid", p);
    if (!vltbase::IsVariantMissing(i)) SetField(o, u"entityIndex", i);
    SetField(o, u"where", CComVariant((u"a.CatalogIdParent=" + SqlGuid(vlt::bstr_text(id), u"The catalog id")).c_str()));
    *out = CatalogQuery(o).Detach();
  });
}

HRESULT CCatalog::CatalogByName(BSTR plugin, LONG index, BSTR name, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> o = NewEntityset(true);
    SetField(o, u"pluginGuid", CComVariant(vlt::bstr_text(plugin).c_str()));
    SetField(o, u"entityIndex", CComVariant(index));
    SetField(o, u"where", CComVariant((u"a.CatalogName=" + SqlText(vlt::bstr_text(name))).c_str()));
    *out = CatalogQuery(o).Detach();
  });
}

HRESULT CCatalog::CatalogExists(BSTR id, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  return atl::guard([&] {
    if (CanonicalGuid(vlt::bstr_text(id)).empty()) return;
    CComVariant v = data().Scalar(u"select CatalogId from VLT_Catalog where CatalogId=" + SqlGuid(vlt::bstr_text(id)), CComVariant(u""));
    *out = Text(v).empty() ? VARIANT_FALSE : VARIANT_TRUE;
  });
}

HRESULT CCatalog::ItemExists(BSTR id, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = VARIANT_FALSE;
  return atl::guard([&] {
    if (CanonicalGuid(vlt::bstr_text(id)).empty()) return;
    CComVariant v = data().Scalar(u"select ItemId from VLT_Item where ItemId=" + SqlGuid(vlt::bstr_text(id)), CComVariant(u""));
    *out = Text(v).empty() ? VARIANT_FALSE : VARIANT_TRUE;
  });
}

HRESULT CCatalog::GetPluginFileVersion(BSTR plugin, LONG* out) {
  if (!out) return E_POINTER;
  *out = 0;
  return atl::guard([&] {
    CComVariant v = data().Scalar(u"select FileVersion from VLT_PluginVersion where PluginGuid=" +
                                  SqlGuid(vlt::bstr_text(plugin), u"The plug-in GUID"));
    *out = vltbase::VariantToLong(v, 0);
  });
}

HRESULT CCatalog::PublishTrayMessage_CheckPlugin() {
  return atl::guard([&] {
    CComPtr<IDispatch> ev = ObjectProperty(context_, u"Event");
    if (!ev) Fail(E_POINTER, u"The plug-in context has no event service.");
    vltbase::InvokeMemberByName(ev, u"Publish",
                                {CComVariant(LONG(2)), Missing(), CComVariant(u"checkPluginFailed"), Missing()},
                                vltbase::kInvokeMethod);
  });
}

// ---- back-up logs

HRESULT CCatalog::GetBakLog(BSTR id, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    *out = data().Entityset(u"select * from VLT_BakLog where LogId=" + SqlGuid(vlt::bstr_text(id), u"The log id")).Detach();
  });
}

HRESULT CCatalog::GetBakLogs(IDispatch* props, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> o = AsEntityset(props);
    std::u16string where = Text(Field(o, u"where", CComVariant(u"")));
    std::u16string order = Text(Field(o, u"order", CComVariant(u"")));
    if (order.empty()) order = u"CreateTime desc";
    std::u16string sql = u"select * from VLT_BakLog";
    if (!where.empty()) sql += u" where " + where;
    sql += u" order by " + order;
    PageSql ro(data_);
    *out = data().Entityset(sql).Detach();
  });
}

void CCatalog::DeleteBakLogsCore(const std::vector<std::u16string>& ids) {
  for (const auto& id : ids) {
    data().Execute(u"delete from VLT_BakLog_Item where LogId=" + SqlGuid(id, u"The log id"));
    data().Execute(u"delete from VLT_BakLog where LogId=" + SqlGuid(id, u"The log id"));
  }
}

HRESULT CCatalog::DeleteBakLogs(VARIANT ids) {
  return atl::guard([&] { DeleteBakLogsCore(ToList(ids)); });
}

HRESULT CCatalog::DeleteBakLogItems(BSTR id, VARIANT items) {
  return atl::guard([&] {
    for (const auto& item : ToList(items))
      data().Execute(u"delete from VLT_BakLog_Item where LogId=" + SqlGuid(vlt::bstr_text(id), u"The log id") +
                     u" and ItemId=" + SqlGuid(item, u"The item id"));
  });
}

HRESULT CCatalog::CreateBakLog(IDispatch* props, BSTR* out) {
  if (out) *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> p = AsEntityset(props);
    Db db = data();
    db.TryExecute(u"alter table VLT_BakLog add column Source varchar(255)");
    LONG type = vltbase::VariantToLong(Field(p, u"Type"), 0);
    CComBSTR id;
    atl::check(p->NewGuid(&id));
    CComPtr<_Recordset> rs = db.Open(u"select * from VLT_BakLog where 1<0");
    atl::check(rs->AddNew(Missing(), Missing()));
    Set(rs, u"LogId", CComVariant(id));
    Set(rs, u"Type", CComVariant(type));
    Set(rs, u"CreateTime", NowUtc(tools_));
    Set(rs, u"Owner", CComVariant(Text(Field(p, u"Owner")).c_str()));
    Set(rs, u"Description", CComVariant(Text(Field(p, u"Description")).c_str()));
    Set(rs, u"Source", CComVariant(Text(Field(p, u"Source")).c_str()));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
    TrimBakLogs(type);
    if (out) *out = id.Detach();
  });
}

void CCatalog::TrimBakLogs(LONG type) {
  std::vector<std::u16string> logs =
      Column(u"select LogId from VLT_BakLog where Type=" + Num(type) + u" order by CreateTime", u"LogId");
  LONG max = vltbase::VariantToLong(data().Value(u"General.BakLogMax", CComVariant(LONG(10))), 10);
  if (static_cast<LONG>(logs.size()) <= max) return;
  logs.resize(logs.size() - static_cast<size_t>(max < 0 ? 0 : max));
  DeleteBakLogsCore(logs);
}

HRESULT CCatalog::CreateBakLogItem(BSTR log, BSTR item, VARIANT basic, LONG* out) {
  if (out) *out = 0;
  return atl::guard([&] {
    bool b = vltbase::VariantToBool(Deref(basic), false);
    CComPtr<_Recordset> rs = data().Open(u"select * from VLT_BakLog_Item where LogId=" + SqlGuid(vlt::bstr_text(log), u"The log id") +
                                         u" and ItemId=" + SqlGuid(vlt::bstr_text(item), u"The item id"));
    if (Eof(rs)) {
      atl::check(rs->AddNew(Missing(), Missing()));
      Set(rs, u"LogId", CComVariant(CanonicalGuid(vlt::bstr_text(log)).c_str()));
      Set(rs, u"ItemId", CComVariant(CanonicalGuid(vlt::bstr_text(item)).c_str()));
    }
    Set(rs, u"LogBasic", CComVariant(b));
    atl::check(rs->Update(Missing(), Missing()));
    if (out) *out = vltbase::VariantToLong(Get(rs, u"id"), 0);
    rs->Close();
  });
}

}  // namespace general

VLT_OBJECT_ENTRY_AUTO(CatalogService, general::CCatalog)
