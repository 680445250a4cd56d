// Items of every plug-in: save, delete, copy, read, accesses and single attributes, with their
// events; memberships in catalogs; references; the item select builder and Items with paging.
#include "atl/module.h"
#include "catalog.h"
#include "com/strings.h"

namespace general {

namespace {

constexpr char16_t kItemColumns[] =
    u" as ItemId,a.PluginGuid as PluginGuid,a.EntityIndex as EntityIndex,a.ItemTitle as ItemTitle,a.Flag as Flag,a.FlagDesp "
    u"as FlagDesp,a.Rating as Rating,a.IsHidden as IsHidden,a.CreateTime as CreateTime,a.ModifiedTime as "
    u"ModifiedTime,a.AccessTime as AccessTime,a.Times as Times,a.Owner as Owner,a.ItemIcon as ItemIcon";

struct Triple {
  std::u16string select, from, where;
};

bool Opt(IEntityset* p, const char16_t* name, bool def) {
  return vltbase::VariantToBool(Field(p, name, CComVariant(def)), def);
}

Triple BaseTriple(const SelectOptions& o) {
  if (o.moreCatalog)
    return {u"distinct(a.ItemId)" + std::u16string(kItemColumns), u"VLT_Item a,VLT_CatalogMore c",
            u"d.CatalogId=c.CatalogId and c.CookieId=" + SqlGuid(o.cookie, u"The catalog set")};
  return {u"a.ItemId" + std::u16string(kItemColumns), u"VLT_Item a", u"1>0"};
}

Triple OptionTriple(const SelectOptions& o, int which) {
  switch (which) {
    case 0:
      if (o.useCatalog) return {u"", u",VLT_Catalog_Item d", u" and a.ItemId=d.ItemId"};
      break;
    case 1:
      if (o.useEntity)
        return {u",e.EntityClass as EntityClass,e.EntityIcon as EntityIcon,e.EntityName as EntityName,e.EntityText as "
                u"EntityText",
                u",VLT_PluginEntity e", u" and (a.PluginGuid=e.PluginGuid and a.EntityIndex=e.EntityIndex)"};
      break;
    case 2:
      if (o.useBakLog) return {u",f.LogId as LogId,f.LogBasic as LogBasic", u",VLT_BakLog_Item f", u" and a.ItemId=f.ItemId"};
      break;
    case 3:
      if (o.useItemRef)
        return {u",g.ItemIdFrom as ItemIdFrom,g.RefBasic as RefBasic,g.RefStrong as RefStrong", u",VLT_ItemRef g",
                u" and a.ItemId=g.ItemIdTo"};
      break;
    case 4:
      if (o.useCatalogRef) return {u"", u",VLT_CatalogRef h", u" and d.CatalogId=h.CatalogId"};
      break;
  }
  return {};
}

std::u16string HiddenCondition(const SelectOptions& o) { return o.showHidden ? u"" : u" and a.IsHidden=false"; }
std::u16string TypeCondition(const SelectOptions& o) {
  if (o.pluginGuid.empty() || o.entityIndex == -1) return u"";
  return u" and a.PluginGuid=" + SqlGuid(o.pluginGuid, u"The plug-in GUID") + u" and a.EntityIndex=" + Num(o.entityIndex);
}

std::u16string Cut254(const std::u16string& s) { return s.size() > 254 ? s.substr(0, 254) : s; }

}  // namespace

SelectOptions ReadSelectOptions(IEntityset* p) {
  SelectOptions o;
  o.moreCatalog = Opt(p, u"moreCatalog", false);
  o.cookie = Text(Field(p, u"catalogMoreCookie", CComVariant(u"")));
  o.useCatalog = Opt(p, u"useCatalog", false);
  o.useEntity = Opt(p, u"useEntity", false);
  o.useBakLog = Opt(p, u"useBakLog", false);
  o.useItemRef = Opt(p, u"useItemRef", false);
  o.useCatalogRef = Opt(p, u"useCatalogRef", false);
  o.showHidden = Opt(p, u"showHidden", true);
  o.pluginGuid = Text(Field(p, u"pluginGuid", CComVariant(u"")));
  o.entityIndex = vltbase::VariantToLong(Field(p, u"entityIndex", CComVariant(LONG(-1))), -1);
  return o;
}

std::u16string CombineSelect(const SelectOptions& o, IEntityset* parts) {
  Triple base = BaseTriple(o);
  std::u16string select = base.select, from = base.from, where = base.where;
  for (int i = 0; i < 5; ++i) {
    Triple t = OptionTriple(o, i);
    select += u" " + t.select;
    from += u" " + t.from;
    where += u" " + t.where;
  }
  where += u" " + HiddenCondition(o) + u" " + TypeCondition(o);
  if (parts) {
    for (atl::check(parts->MoveFirst()); !AtEnd(parts); atl::check(parts->MoveNext())) {
      select += u" " + Text(Field(parts, u"select", CComVariant(u"")));
      from += u" " + Text(Field(parts, u"from", CComVariant(u"")));
      where += u" " + Text(Field(parts, u"where", CComVariant(u"")));
    }
  }
  return u"select " + select + u" from " + from + u" where " + where;
}

HRESULT CCatalog::CombineSelectClauseParts(IDispatch* parts, IDispatch* props, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> p = AsEntityset(props);
    CComQIPtr<IEntityset> rows(parts);
    *out = SysAllocString(CombineSelect(ReadSelectOptions(p), rows).c_str());
  });
}

HRESULT CCatalog::GetSelectClauseParts(IDispatch* props, BSTR bname, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    SelectOptions o = ReadSelectOptions(AsEntityset(props));
    std::u16string name = vlt::bstr_text(bname);
    CComPtr<IAjaxList> l = NewList();
    auto triple = [&](const Triple& t) {
      AddTail(l, CComVariant(t.select.c_str()));
      AddTail(l, CComVariant(t.from.c_str()));
      AddTail(l, CComVariant(t.where.c_str()));
    };
    static const char16_t* const kOptions[] = {u"useCatalog", u"useEntity", u"useBakLog", u"useItemRef"};
    if (vlt::iequals(name, u"moreCatalog")) {
      triple(BaseTriple(o));
    } else if (vlt::iequals(name, u"showHidden")) {
      AddTail(l, CComVariant(HiddenCondition(o).c_str()));
    } else if (vlt::iequals(name, u"pluginGuidEntityIndex")) {
      AddTail(l, CComVariant(TypeCondition(o).c_str()));
    } else {
      for (int i = 0; i < 4; ++i)
        if (vlt::iequals(name, kOptions[i])) triple(OptionTriple(o, i));
    }
    *out = l.Detach();
  });
}

CComPtr<IEntityset> CCatalog::ItemsOf(IEntityset* p) {
  std::u16string where = Text(Field(p, u"where", CComVariant(u"")));
  std::u16string order = Text(Field(p, u"order", CComVariant(u"")));
  CComVariant pageIndex = CComVariant(vltbase::VariantToLong(Field(p, u"pageIndex", CComVariant(LONG(0))), 0));
  CComVariant pageSize = CComVariant(vltbase::VariantToLong(Field(p, u"pageSize", CComVariant(LONG(-1))), -1));
  bool showCatalog = Opt(p, u"showCatalog", false);
  bool useCatalogRef = Opt(p, u"useCatalogRef", false);
  CComVariant showCatalogType = Field(p, u"showCatalogType");
  bool useBasic = Opt(p, u"useBasic", false);
  if (useCatalogRef) SetField(p, u"useCatalog", CComVariant(true));
  std::u16string plugin = Text(Field(p, u"pluginGuid", CComVariant(u"")));
  LONG index = vltbase::VariantToLong(Field(p, u"entityIndex", CComVariant(LONG(-1))), -1);
  std::u16string sql;
  if (!useBasic && !plugin.empty() && index != -1) {
    CComBSTR s;
    atl::check(GetEntityObject(plugin, index)->EntitySelectClause(p, &s));
    sql = vlt::bstr_text(s.m_str);
  }
  if (sql.empty()) sql = CombineSelect(ReadSelectOptions(p), nullptr);
  if (!where.empty()) sql += u" and (" + where + u")";
  sql += order.empty() ? u" order by a.ItemTitle" : u" order by " + order;
  // A caller that keeps the selection's size (a stored unread count) gives it: then the page is
  // read without counting every row.
  LONG kept = vltbase::VariantToLong(Field(p, u"recordCount", CComVariant(LONG(-1))), -1);
  if (kept < 0 && pageIndex.lVal >= 1 && pageSize.lVal > 0) kept = KeptItemCount(p, where, sql);
  CComPtr<IEntityset> result;
  {
    // "where" and "order" come from pages and plug-ins: the statement may only read.
    PageSql ro(data_);
    result = kept >= 0 && pageIndex.lVal >= 1 ? data().EntitysetPage(sql, pageIndex.lVal, pageSize.lVal, kept)
                                               : data().Entityset(sql, pageIndex, pageSize);
  }
  if (showCatalog) atl::check(FillCatalogsOfEntityset(result, showCatalogType));
  return result;
}

LONG CCatalog::KeptItemCount(IEntityset* p, const std::u16string& where, const std::u16string& sql) {
  // Only a selection whose rows are the catalog's memberships of the type, one each: no other
  // condition, no hidden items left out, no join that could repeat or drop a row.
  SelectOptions o = ReadSelectOptions(p);
  if (!o.useCatalog || o.moreCatalog || o.useBakLog || o.useItemRef || o.useCatalogRef || !o.showHidden ||
      o.pluginGuid.empty() || o.entityIndex == -1)
    return -1;
  std::u16string w;
  for (char16_t c : where)
    if (c != u' ' && c != u'\t') w += c;
  std::u16string_view rest(w);
  if (rest.size() > 2 && vlt::iequals(rest.substr(0, 2), u"d.")) rest.remove_prefix(2);
  constexpr std::u16string_view kKey = u"CatalogId=";
  if (rest.size() <= kKey.size() || !vlt::iequals(rest.substr(0, kKey.size()), kKey)) return -1;
  rest.remove_prefix(kKey.size());
  if (rest.size() > 2 && rest.front() == u'\'' && rest.back() == u'\'') rest = rest.substr(1, rest.size() - 2);
  std::u16string catalog = CanonicalGuid(rest);
  if (catalog.empty()) return -1;
  std::u16string folded = vlt::to_lower(sql);
  size_t first = folded.find(u"vlt_catalog_item");
  if (first == std::u16string::npos || folded.find(u"vlt_catalog_item", first + 1) != std::u16string::npos ||
      folded.find(u"vlt_catalogref") != std::u16string::npos)
    return -1;
  // No row: never counted (a file whose counts a raw writer left out); counting is the answer.
  return vltbase::VariantToLong(
      data().Scalar(u"select ItemCount from VLT_Catalog_Count where CatalogId=? and PluginGuid=? and EntityIndex=?",
                    {GuidValue(catalog), GuidValue(o.pluginGuid), CComVariant(o.entityIndex)}),
      -1);
}

HRESULT CCatalog::Items(IDispatch* props, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] { *out = ItemsOf(AsEntityset(props)).Detach(); });
}

// ---- entity objects

IEntityBase* CCatalog::GetEntityObject(const std::u16string& plugin, LONG index) {
  std::u16string key = plugin + u":" + Num(index);
  auto it = entities_.find(key);
  if (it == entities_.end()) {
    std::u16string cls;
    if (!CanonicalGuid(plugin).empty())
      cls = Text(data().Scalar(u"select EntityClass from VLT_PluginEntity where PluginGuid=" + SqlGuid(plugin) +
                                   u" and EntityIndex=" + Num(index),
                               CComVariant(u"")));
    if (!server_) Fail(E_POINTER, u"The plug-in context has no server object.");
    CComVariant o = vltbase::InvokeMemberByName(server_, u"CreateObject", {CComVariant(cls.c_str())}, vltbase::kInvokeMethod);
    CComPtr<IEntityBase> e;
    if (o.vt == VT_DISPATCH && o.pdispVal) {
      HRESULT hr = o.pdispVal->QueryInterface(IEntityBase::iid, reinterpret_cast<void**>(&e));
      if (FAILED(hr) && hr != E_NOINTERFACE) atl::check(hr);
    }
    it = entities_.emplace(key, e).first;
  }
  if (!it->second) Fail(E_NOINTERFACE, u"The item type " + key + u" has no entity object.");
  return it->second;
}

CCatalog::Owner CCatalog::GetItemOwner(const std::u16string& id) {
  Owner o;
  if (CanonicalGuid(id).empty()) return o;
  CComPtr<_Recordset> rs = data().Open(u"select PluginGuid,EntityIndex from VLT_Item where ItemId=?", {GuidValue(id)});
  if (!Eof(rs)) {
    o.plugin = Text(Get(rs, u"PluginGuid"));
    o.index = vltbase::VariantToLong(Get(rs, u"EntityIndex"), -1);
  }
  rs->Close();
  return o;
}

CComPtr<IEntityset> CCatalog::NormalizeProperties(const VARIANT& in) {
  CComVariant v = Deref(in);
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) {
    if (CComQIPtr<IEntityset> es{v.punkVal}) return CComPtr<IEntityset>(es);
    if (CComQIPtr<IDispatchEx> ex{v.punkVal}) {
      CComPtr<IEntityset> es = NewEntityset(true);
      atl::check(es->Open(CComVariant(static_cast<IDispatch*>(ex.p))));
      return es;
    }
    Fail(E_INVALIDARG, u"The options are neither an entity set nor a script object.");
  }
  CComPtr<IEntityset> es = NewEntityset(true);
  SetField(es, u"useContent", CComVariant(true));
  SetField(es, u"useBasic", CComVariant(false));
  return es;
}

// ---- items

HRESULT CCatalog::ItemNew(BSTR plugin, LONG index, VARIANT props, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> p = NormalizeProperties(props);
    CComPtr<IEntityset> es = NewEntityset(true);
    CComBSTR id;
    atl::check(es->NewGuid(&id));
    SetField(es, u"ItemId", CComVariant(id));
    SetField(es, u"PluginGuid", CComVariant(vlt::bstr_text(plugin).c_str()));
    SetField(es, u"EntityIndex", CComVariant(index));
    SetField(es, u"ItemTitle", CComVariant(u""));
    SetField(es, u"Flag", CComVariant(LONG(0)));
    SetField(es, u"FlagDesp", CComVariant(u""));
    SetField(es, u"Rating", CComVariant(LONG(3)));
    SetField(es, u"IsHidden", CComVariant(false));
    SetField(es, u"Owner", CComVariant(u""));
    SetField(es, u"ItemIcon", CComVariant(u""));
    if (!Opt(p, u"useBasic", false)) {
      IEntityBase* e = GetEntityObject(vlt::bstr_text(plugin), index);
      atl::check(e->EntityProperties(CComBSTR(u"ItemNew"), p));
      atl::check(e->EntityNew(es, p));
    }
    *out = es.Detach();
  });
}

HRESULT CCatalog::ItemUpdate(IDispatch* entity, VARIANT props, BSTR* out) {
  if (out) *out = nullptr;
  return atl::guard([&] {
    CComQIPtr<IEntityset> es(entity);
    if (!es) Fail(E_POINTER, u"The item is not an entity set.");
    CComPtr<IEntityset> p = NormalizeProperties(props);
    std::u16string id = Text(Field(es, u"ItemId"));
    CComVariant original = Field(p, u"original");
    if (original.vt == VT_DISPATCH && original.pdispVal) KeepOthersChanges(es, original.pdispVal, p, id);
    SaveItem(es, p, id);
    if (out) *out = SysAllocString(id.c_str());
  });
}

// A record that a caller read, changed and hands back whole would undo what others stored since
// it was read. With the values as read ("original"), each field the caller left as it was takes the
// stored value instead, so only the caller's own changes are written. It runs within the save's
// call, so no other save comes between the read and the write.
void CCatalog::KeepOthersChanges(IEntityset* record, IDispatch* original, IEntityset* props, const std::u16string& id) {
  CComPtr<IEntityset> read = NewEntityset(true);
  for (const char16_t* f : {u"useBasic", u"useContent"}) SetField(read, f, Field(props, f));
  CComPtr<IEntityset> stored = ItemByIdOf(id, read);
  if (!stored || AtEnd(stored)) return;  // a new item: all of it is the caller's
  auto text = [](const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL ? std::u16string() : Text(v); };
  for (const std::u16string& name : vltbase::EntityFieldNames(record)) {
    CComVariant was = vltbase::InvokeMemberByName(original, u"Item", {CComVariant(name.c_str()), CComVariant()},
                                                  vltbase::kInvokeGet);
    if (was.vt == VT_EMPTY || was.vt == VT_ERROR) continue;  // not read: the caller's own field
    CComVariant now = Field(record, name.c_str());
    if (now.vt == VT_DISPATCH || now.vt == VT_UNKNOWN || text(now) != text(was)) continue;
    CComVariant current = Field(stored, name.c_str());
    if (current.vt != VT_EMPTY && current.vt != VT_ERROR) SetField(record, name.c_str(), current);
  }
}

bool CCatalog::SaveItem(IEntityset* record, IEntityset* props, const std::u16string& id) {
  CComVariant context = Field(props, u"context");
  bool import = Opt(props, u"import", false);
  CComVariant now = NowUtc(tools_);
  std::u16string plugin = Text(Field(record, u"PluginGuid"));
  LONG index = vltbase::VariantToLong(Field(record, u"EntityIndex"), -1);
  IEntityBase* e = GetEntityObject(plugin, index);
  atl::check(e->EntityProperties(CComBSTR(u"ItemUpdate"), props));
  atl::check(e->EntityUpdatePre(record, props));
  CComPtr<_Recordset> rs = data().Open(u"select * from VLT_Item where ItemId=?", {GuidValue(id, u"The item id")});
  bool isNew = Eof(rs);
  if (isNew) {
    atl::check(rs->AddNew(Missing(), Missing()));
    Set(rs, u"ItemId", CComVariant(CanonicalGuid(id).c_str()));
    Set(rs, u"PluginGuid", CComVariant(plugin.c_str()));
    Set(rs, u"EntityIndex", CComVariant(index));
    Set(rs, u"Flag", CComVariant(LONG(0)));
    Set(rs, u"Rating", CComVariant(LONG(3)));
    Set(rs, u"IsHidden", CComVariant(false));
    Set(rs, u"FlagDesp", CComVariant(u""));
    Set(rs, u"Owner", CComVariant(u""));
    Set(rs, u"ItemIcon", CComVariant(u""));
    Set(rs, u"CreateTime", now);
    Set(rs, u"ModifiedTime", now);
    Set(rs, u"AccessTime", now);
    Set(rs, u"Times", CComVariant(LONG(0)));
  } else {
    Set(rs, u"ModifiedTime", now);
  }
  LONG oldFlag = vltbase::VariantToLong(Get(rs, u"Flag"), 0);
  LONG newFlag = vltbase::VariantToLong(Field(record, u"Flag", CComVariant(LONG(0))), 0);
  bool newHidden = vltbase::VariantToBool(Field(record, u"IsHidden", CComVariant(false)), false);
  bool oldHidden = vltbase::VariantToBool(Get(rs, u"IsHidden"), false);
  auto copyIfSet = [&](const char16_t* f) {
    CComVariant v = Field(record, f);
    if (v.vt != VT_EMPTY && v.vt != VT_ERROR) Set(rs, f, v);
  };
  for (const char16_t* f : {u"Flag", u"FlagDesp", u"Rating", u"IsHidden", u"Owner"}) copyIfSet(f);
  Set(rs, u"ItemTitle", CComVariant(Cut254(Text(Field(record, u"ItemTitle", CComVariant(u"")))).c_str()));
  Set(rs, u"ItemIcon", CComVariant(Cut254(Text(Field(record, u"ItemIcon", CComVariant(u"")))).c_str()));
  if (import) {
    if (isNew)
      for (const char16_t* f : {u"CreateTime", u"ModifiedTime", u"AccessTime", u"Times"}) copyIfSet(f);
    else
      copyIfSet(u"ModifiedTime");
  }
  atl::check(rs->Update(Missing(), Missing()));
  rs->Close();
  atl::check(e->EntityUpdate(record, props));
  Db db = data();
  if (isNew)
    db.Publish(plugin, index, u"item", id, u"new");
  else
    db.Publish(plugin, index, u"item", id, u"update", context);
  if (isNew && !newHidden) db.Publish(plugin, index, u"log", id, u"new");
  if (!isNew && newHidden != oldHidden) db.Publish(plugin, index, u"log", id, u"update");
  if (oldFlag != newFlag)
    db.Publish(plugin, index, u"flag", id, oldFlag == 0 ? u"new" : newFlag == 0 ? u"delete" : u"update");
  return isNew;
}

HRESULT CCatalog::ItemDelete(BSTR id, VARIANT context) {
  return atl::guard([&] { ChangeMembership(vlt::bstr_text(id), Missing(), kMove, Deref(context)); });
}

HRESULT CCatalog::DeleteItems(VARIANT ids, VARIANT context) {
  return atl::guard([&] { ChangeMembershipOfItems(ids, Missing(), kMove, Deref(context)); });
}

void CCatalog::DeleteItemsOf(const std::vector<std::u16string>& ids) {
  for (const auto& id : ids) ChangeMembership(id, Missing(), kMove, Missing());
}

void CCatalog::DeleteItemRecord(const std::u16string& id, const VARIANT& context) {
  Owner o = GetItemOwner(id);
  if (o.plugin.empty()) return;  // gone already (a reference cycle leads back to it)
  atl::check(GetEntityObject(o.plugin, o.index)->EntityDelete(CComBSTR(id.c_str())));
  LONG flag = 0;
  bool hidden = false;
  {
    CComPtr<_Recordset> rs = data().Open(u"select Flag,IsHidden from VLT_Item where ItemId=?", {GuidValue(id)});
    if (!Eof(rs)) {
      flag = vltbase::VariantToLong(Get(rs, u"Flag"), 0);
      hidden = vltbase::VariantToBool(Get(rs, u"IsHidden"), false);
    }
    rs->Close();
  }
  data().Execute(u"delete from VLT_Item where ItemId=" + SqlGuid(id));
  RemoveItemRefs(id, true);
  Db db = data();
  db.Publish(o.plugin, o.index, u"item", id, u"delete", context);
  if (!hidden) db.Publish(o.plugin, o.index, u"log", id, u"delete");
  if (flag > 0) db.Publish(o.plugin, o.index, u"flag", id, u"delete");
}

HRESULT CCatalog::ItemCopy(BSTR id, VARIANT props, BSTR* out) {
  if (out) *out = nullptr;
  return atl::guard([&] {
    std::u16string copy = CopyItem(vlt::bstr_text(id), props);
    if (out) *out = SysAllocString(copy.c_str());
  });
}

std::u16string CCatalog::CopyItem(const std::u16string& source, const VARIANT& props) {
  // Within one copy operation each item is copied once; a strong reference cycle then points at
  // the copy already made instead of copying for ever.
  struct Depth {
    CCatalog* c;
    explicit Depth(CCatalog* c) : c(c) {
      if (c->copyDepth_++ == 0) c->copies_.clear();
    }
    ~Depth() {
      if (--c->copyDepth_ == 0) c->copies_.clear();
    }
  } depth(this);
  std::u16string key = CanonicalGuid(source);
  if (auto it = copies_.find(key); it != copies_.end()) return it->second;
  CComPtr<IEntityset> p = NormalizeProperties(props);
  SetField(p, u"copy", CComVariant(true));
  CComPtr<IEntityset> record = ItemByIdOf(source, p);
  if (!record) Fail(E_POINTER, u"The item " + source + u" does not exist.");
  CComBSTR copyId;
  atl::check(record->NewGuid(&copyId));
  std::u16string copy = vlt::bstr_text(copyId.m_str);
  copies_[key] = copy;
  SetField(record, u"ItemId", CComVariant(copyId));
  std::u16string title = LanguageText(language_, u"catalog/copy") + u" " + Text(Field(record, u"ItemTitle", CComVariant(u"")));
  SetField(record, u"ItemTitle", CComVariant(title.c_str()));
  SaveItem(record, p, copy);
  std::u16string plugin = Text(Field(record, u"PluginGuid", CComVariant(u"")));
  LONG index = vltbase::VariantToLong(Field(record, u"EntityIndex", CComVariant(LONG(-1))), -1);
  IEntityBase* e = GetEntityObject(plugin, index);
  atl::check(e->EntityProperties(CComBSTR(u"ItemCopy"), p));
  if (Opt(p, u"copyRef", true)) CopyItemRefs(source, copy);
  atl::check(e->EntityCopy(CComBSTR(source.c_str()), record, p));
  return copy;
}

void CCatalog::CopyItemRefs(const std::u16string& source, const std::u16string& copy) {
  CComVariant refs;
  atl::check(GetItemRefs(CComBSTR(source.c_str()), CComVariant(u"entity"), &refs));
  CComPtr<IEntityset> es = AsEntityset(refs.pdispVal);
  struct Ref {
    std::u16string to;
    bool basic, strong;
  };
  std::vector<Ref> list;
  for (atl::check(es->MoveFirst()); !AtEnd(es); atl::check(es->MoveNext()))
    list.push_back({Text(Field(es, u"ItemId")), vltbase::VariantToBool(Field(es, u"RefBasic", CComVariant(false)), false),
                    vltbase::VariantToBool(Field(es, u"RefStrong", CComVariant(false)), false)});
  for (const auto& r : list) {
    std::u16string target = r.strong ? CopyItem(r.to, Missing()) : r.to;
    AddItemRef(CComBSTR(copy.c_str()), CComBSTR(target.c_str()), CComVariant(r.basic), CComVariant(r.strong));
    SetErrorInfo(0, nullptr);
  }
}

CComPtr<IEntityset> CCatalog::ItemByIdOf(const std::u16string& id, IEntityset* p) {
  Owner o = GetItemOwner(id);
  if (o.plugin.empty()) return nullptr;
  SetField(p, u"pluginGuid", CComVariant(o.plugin.c_str()));
  SetField(p, u"entityIndex", CComVariant(o.index));
  SetField(p, u"where", CComVariant((u"a.ItemId=" + SqlGuid(id)).c_str()));
  SetField(p, u"itemId", CComVariant(id.c_str()));
  atl::check(GetEntityObject(o.plugin, o.index)->EntityProperties(CComBSTR(u"ItemById"), p));
  return ItemsOf(p);
}

HRESULT CCatalog::ItemById(BSTR id, VARIANT props, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IEntityset> r = ItemByIdOf(vlt::bstr_text(id), NormalizeProperties(props));
    if (!r) return S_FALSE;
    *out = r.Detach();
    return S_OK;
  });
}

HRESULT CCatalog::ItemLog(BSTR bid) {
  return atl::guard([&]() -> HRESULT {
    std::u16string id = vlt::bstr_text(bid);
    Owner o = GetItemOwner(id);
    if (o.plugin.empty()) return S_FALSE;
    CComPtr<_Recordset> rs = data().Open(u"select * from VLT_Item where ItemId=" + SqlGuid(id));
    bool hidden = vltbase::VariantToBool(Get(rs, u"IsHidden"), false);
    Set(rs, u"AccessTime", NowUtc(tools_));
    Set(rs, u"Times", CComVariant(vltbase::VariantToLong(Get(rs, u"Times"), 0) + 1));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
    // As the save and the delete do: the access of a hidden item is not announced.
    if (!hidden) data().Publish(o.plugin, o.index, u"log", id, u"update");
    return S_OK;
  });
}

template <class T>
HRESULT CCatalog::SetAttribute(BSTR bid, const char16_t* field, const VARIANT& in) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IEntityset> p = NormalizeProperties(Missing());
    SetField(p, u"useBasic", CComVariant(true));
    CComPtr<IEntityset> record = ItemByIdOf(vlt::bstr_text(bid), p);
    if (!record || AtEnd(record)) return S_FALSE;
    CComVariant v = Deref(in);
    CComVariant cur = Field(record, field);
    bool empty = vltbase::IsVariantEmpty(v) || v.vt == VT_ERROR;
    CComVariant next;
    bool same = false;
    if constexpr (std::is_same_v<T, LONG>) {
      LONG def = std::u16string_view(field) == u"Rating" ? 3 : 0;
      LONG n = empty ? def : vltbase::VariantToLong(v, def);
      same = n == vltbase::VariantToLong(cur, 0);
      next = CComVariant(n);
    } else if constexpr (std::is_same_v<T, bool>) {
      bool b = empty ? true : vltbase::VariantToBool(v, true);
      same = b == vltbase::VariantToBool(cur, false);
      next = CComVariant(b);
    } else {
      std::u16string s = empty ? u"" : Text(v);
      same = s == Text(cur);
      next = CComVariant(s.c_str());
    }
    if (same) return S_OK;
    SetField(record, field, next);
    SaveItem(record, p, Text(Field(record, u"ItemId")));
    return S_OK;
  });
}

HRESULT CCatalog::SetItemFlag(BSTR id, VARIANT v) { return SetAttribute<LONG>(id, u"Flag", v); }
HRESULT CCatalog::SetItemFlagDesp(BSTR id, VARIANT v) { return SetAttribute<std::u16string>(id, u"FlagDesp", v); }
HRESULT CCatalog::SetItemRating(BSTR id, VARIANT v) { return SetAttribute<LONG>(id, u"Rating", v); }
HRESULT CCatalog::SetItemHidden(BSTR id, VARIANT v) { return SetAttribute<bool>(id, u"IsHidden", v); }
HRESULT CCatalog::SetItemTitle(BSTR id, VARIANT v) { return SetAttribute<std::u16string>(id, u"ItemTitle", v); }

HRESULT CCatalog::ItemProperties(BSTR id, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IEntityset> es =
        data().Entityset(u"select PluginGuid,EntityIndex from VLT_Item where ItemId=" + SqlGuid(vlt::bstr_text(id), u"The item id"));
    if (AtEnd(es)) Fail(E_FAIL, u"The item " + vlt::bstr_text(id) + u" does not exist.");
    std::u16string plugin = Text(Field(es, u"PluginGuid", CComVariant(u"")));
    std::u16string n = Num(vltbase::VariantToLong(Field(es, u"EntityIndex", CComVariant(LONG(-1))), -1));
    static const char16_t* const kPages[] = {u"edit", u"view", u"list", u"preview", u"do"};
    std::u16string paths;
    for (int i = 0; i < 5; ++i) {
      if (i) paths += u",\t\t\t\t   ";
      paths += u"entities/entity[@index=\"" + n + u"\"]/pages/page[@name=\"" + kPages[i] + u"\"]/@url";
    }
    if (!config_) Fail(E_POINTER, u"The plug-in context has no configuration.");
    CComVariant values = vltbase::InvokeMemberByName(config_, u"getValues",
                                                     {CComVariant(paths.c_str()), CComVariant(plugin.c_str())},
                                                     vltbase::kInvokeMethod);
    CComQIPtr<IAjaxList> l(values.vt == VT_DISPATCH ? values.pdispVal : nullptr);
    static const char16_t* const kFields[] = {u"page.edit", u"page.view", u"page.list", u"page.preview", u"page.do"};
    for (const char16_t* f : kFields) {
      CComVariant v;
      if (l) l->RemoveHead(&v);
      SetField(es, f, v);
    }
    *out = es.Detach();
  });
}

// ---- memberships

void CCatalog::ChangeMembership(const std::u16string& item, const VARIANT& catalogs, Mode mode, const VARIANT& context) {
  std::vector<std::u16string> list = ToList(catalogs);
  if (list.empty() && mode != kMove) return;
  Owner o = GetItemOwner(item);
  if (o.plugin.empty()) return;
  Db db = data();
  CComPtr<_Recordset> rs = db.Open(u"select * from VLT_Catalog_Item where ItemId=?", {GuidValue(item)});
  auto pair = [&](const std::u16string& catalog) {
    db.Publish(o.plugin, o.index, u"catalog", catalog, u"itemchange");
    db.Publish(o.plugin, o.index, u"item", item, u"catalogchange", context);
  };
  auto find = [&](const std::u16string& c) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (vlt::iequals(*it, c)) return it;
    return list.end();
  };
  // The memberships left are counted on the way: every row of the item passes through here.
  size_t left = 0;
  std::vector<std::pair<std::u16string, LONG>> counts;
  for (; !Eof(rs); atl::check(rs->MoveNext())) {
    std::u16string catalog = Text(Get(rs, u"CatalogId"));
    auto at = find(catalog);
    if ((at == list.end() && mode == kMove) || (at != list.end() && mode == kDetach)) {
      atl::check(rs->Delete(adAffectCurrent));
      pair(catalog);
      counts.emplace_back(catalog, -1);
      continue;
    }
    ++left;
    if (at != list.end()) list.erase(at);
  }
  if (mode != kDetach) {
    for (const auto& c : list) {
      atl::check(rs->AddNew(Missing(), Missing()));
      Set(rs, u"CatalogId", CComVariant(c.c_str()));
      Set(rs, u"ItemId", CComVariant(CanonicalGuid(item).c_str()));
      atl::check(rs->Update(Missing(), Missing()));
      pair(c);
      counts.emplace_back(c, 1);
      ++left;
    }
  }
  rs->Close();
  for (const auto& [catalog, delta] : counts) AdjustItemCount(catalog, o, delta);
  if (mode != kAttach && left == 0) DeleteItemRecord(item, context);
}

void CCatalog::AdjustItemCount(const std::u16string& catalog, const Owner& o, LONG delta) {
  Db db = data();
  std::initializer_list<CComVariant> key{GuidValue(catalog), GuidValue(o.plugin), CComVariant(o.index)};
  try {
    if (db.Execute(u"update VLT_Catalog_Count set ItemCount=ItemCount+(" + Num(delta) +
                       u"),Changes=iif(Changes is null,0,Changes)+1 where CatalogId=? and PluginGuid=? and EntityIndex=?",
                   key) > 0)
      return;
  } catch (const atl::com_error&) {
    // A file before the count was kept (an earlier schema step deleting items): its own step counts.
    if (vltbase::VariantToLong(db.Scalar(u"select count(*) from sqlite_master where name='VLT_Catalog_Count'"), 0) == 0) {
      SetErrorInfo(0, nullptr);
      return;
    }
    throw;
  }
  // The first of its kind, or a count a raw writer left out: taken afresh, the change included.
  db.Execute(u"insert into VLT_Catalog_Count (CatalogId,PluginGuid,EntityIndex,ItemCount,Changes) select ?,?,?,count(*),1 from "
             u"VLT_Item a,VLT_Catalog_Item b where a.ItemId=b.ItemId and b.CatalogId=? and a.PluginGuid=? and "
             u"a.EntityIndex=?",
             {GuidValue(catalog), GuidValue(o.plugin), CComVariant(o.index), GuidValue(catalog), GuidValue(o.plugin),
              CComVariant(o.index)});
}

void CCatalog::ChangeMembershipOfItems(const VARIANT& items, const VARIANT& catalogs, Mode mode, const VARIANT& context) {
  for (const auto& id : ToList(items)) ChangeMembership(id, catalogs, mode, context);
}

HRESULT CCatalog::MoveItemToCatalogs(BSTR id, VARIANT c, VARIANT ctx) {
  return atl::guard([&] { ChangeMembership(vlt::bstr_text(id), c, kMove, Deref(ctx)); });
}
HRESULT CCatalog::AttachItemToCatalogs(BSTR id, VARIANT c, VARIANT ctx) {
  return atl::guard([&] { ChangeMembership(vlt::bstr_text(id), c, kAttach, Deref(ctx)); });
}
HRESULT CCatalog::DetachItemFromCatalogs(BSTR id, VARIANT c, VARIANT ctx) {
  return atl::guard([&] { ChangeMembership(vlt::bstr_text(id), c, kDetach, Deref(ctx)); });
}
HRESULT CCatalog::MoveItemsToCatalogs(VARIANT ids, VARIANT c) {
  return atl::guard([&] { ChangeMembershipOfItems(ids, c, kMove); });
}
HRESULT CCatalog::AttachItemsToCatalogs(VARIANT ids, VARIANT c) {
  return atl::guard([&] { ChangeMembershipOfItems(ids, c, kAttach); });
}
HRESULT CCatalog::DetachItemsFromCatalogs(VARIANT ids, VARIANT c) {
  return atl::guard([&] { ChangeMembershipOfItems(ids, c, kDetach); });
}

HRESULT CCatalog::FillCatalogsOfEntityset(IDispatch* in, VARIANT type) {
  return atl::guard([&] {
    CComPtr<IEntityset> es = AsEntityset(in);
    for (atl::check(es->MoveFirst()); !AtEnd(es); atl::check(es->MoveNext())) {
      CComVariant r;
      atl::check(CatalogsOfItem(CComBSTR(Text(Field(es, u"ItemId")).c_str()), type, &r));
      SetField(es, u"Catalogs", r);
    }
    atl::check(es->MoveFirst());
  });
}

HRESULT CCatalog::CopyAndMoveItemToCatalogs(BSTR id, VARIANT catalogs, VARIANT props, BSTR* out) {
  if (out) *out = nullptr;
  return atl::guard([&] {
    std::u16string copy = CopyItem(vlt::bstr_text(id), props);
    ChangeMembership(copy, catalogs, kMove, Missing());
    if (out) *out = SysAllocString(copy.c_str());
  });
}

HRESULT CCatalog::CopyAndMoveItemsToCatalogs(VARIANT ids, VARIANT catalogs, VARIANT props, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    CComPtr<IAjaxList> l = NewList();
    for (const auto& id : ToList(ids)) {
      std::u16string copy = CopyItem(id, props);
      ChangeMembership(copy, catalogs, kMove, Missing());
      AddTail(l, CComVariant(copy.c_str()));
    }
    *out = l.Detach();
  });
}

// ---- references

HRESULT CCatalog::AddItemRef(BSTR from, BSTR to, VARIANT basic, VARIANT strong) {
  return atl::guard([&] {
    bool b = vltbase::VariantToBool(Deref(basic), false), s = vltbase::VariantToBool(Deref(strong), false);
    CComPtr<_Recordset> rs = data().Open(u"select * from VLT_ItemRef where ItemIdFrom=" + SqlGuid(vlt::bstr_text(from)) +
                                         u" and ItemIdTo=" + SqlGuid(vlt::bstr_text(to)));
    if (Eof(rs)) {
      atl::check(rs->AddNew(Missing(), Missing()));
      Set(rs, u"ItemIdFrom", CComVariant(CanonicalGuid(vlt::bstr_text(from)).c_str()));
      Set(rs, u"ItemIdTo", CComVariant(CanonicalGuid(vlt::bstr_text(to)).c_str()));
    }
    Set(rs, u"RefBasic", CComVariant(b));
    Set(rs, u"RefStrong", CComVariant(s));
    atl::check(rs->Update(Missing(), Missing()));
    rs->Close();
  });
}

HRESULT CCatalog::DeleteItemRef(BSTR from, BSTR to) {
  return atl::guard([&] { RemoveItemRef(vlt::bstr_text(from), vlt::bstr_text(to), true); });
}

void CCatalog::RemoveItemRef(const std::u16string& from, const std::u16string& to, bool deleteStrongTarget) {
  CComPtr<_Recordset> rs =
      data().Open(u"select * from VLT_ItemRef where ItemIdFrom=" + SqlGuid(from) + u" and ItemIdTo=" + SqlGuid(to));
  if (Eof(rs)) {
    rs->Close();
    return;
  }
  if (deleteStrongTarget && vltbase::VariantToBool(Get(rs, u"RefStrong"), false)) DeleteItemsOf({to});
  atl::check(rs->Delete(adAffectCurrent));
  atl::check(rs->Update(Missing(), Missing()));
  rs->Close();
}

void CCatalog::RemoveItemRefs(const std::u16string& from, bool deleteStrongTargets) {
  CComPtr<_Recordset> rs = data().Open(u"select * from VLT_ItemRef where ItemIdFrom=" + SqlGuid(from));
  for (; !Eof(rs); atl::check(rs->MoveNext())) {
    if (deleteStrongTargets && vltbase::VariantToBool(Get(rs, u"RefStrong"), false))
      DeleteItemsOf({Text(Get(rs, u"ItemIdTo"))});
    atl::check(rs->Delete(adAffectCurrent));
    atl::check(rs->Update(Missing(), Missing()));
  }
  rs->Close();
}

HRESULT CCatalog::DeleteItemRefs(BSTR from) {
  return atl::guard([&] { RemoveItemRefs(vlt::bstr_text(from), true); });
}

HRESULT CCatalog::GetItemRefs(BSTR from, VARIANT type, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return atl::guard([&] {
    CComPtr<IEntityset> p = NormalizeProperties(Missing());
    SetField(p, u"useContent", CComVariant(false));
    SetField(p, u"useBasic", CComVariant(true));
    SetField(p, u"useItemRef", CComVariant(true));
    SetField(p, u"where", CComVariant((u"g.ItemIdFrom=" + SqlGuid(vlt::bstr_text(from), u"The item id")).c_str()));
    ShapeResult(ItemsOf(p), u"ItemId", u"ItemTitle", type).Detach(out);
  });
}

}  // namespace general
