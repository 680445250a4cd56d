// The filter plug-in, carried by this library: its entry (the VLT_Filter table of a data file), its
// item type (a saved filter is an item whose own columns say which items it selects) and the filter
// component that pages create to turn a filter into the where and order of an item query.
//
// A filter selects the items of one plug-in entity, or of every plug-in when its plug-in is the
// empty GUID, whose title holds its text, whatever its case (any title when the text is empty) and, when its flag is
// not 0, that carry this flag. Its values reach SQL only as quoted literals and numbers.
#include "atl/dispatch.h"
#include "atl/module.h"
#include "com/strings.h"
#include "general.h"

namespace general {
namespace {

constexpr char16_t kFilterPluginGuid[] = u"{00000000-0000-0000-0002-000000000007}";
constexpr char16_t kFilterSelect[] =
    u",x.FilterPluginGuid as FilterPluginGuid,x.FilterEntityIndex as FilterEntityIndex,x.FilterText as "
    u"FilterText,x.FilterFlag as FilterFlag";

// What a filter is made of, however it was handed over.
struct FilterValues {
  std::u16string plugin = kRootCatalog;
  LONG index = -1;
  std::u16string text;
  LONG flag = 0;
};

std::u16string Cut255(std::u16string s) {
  if (s.size() > 255) s.resize(255);
  return s;
}

// A plug-in GUID as stored: a checked GUID, the empty GUID for none.
std::u16string StoredPlugin(const std::u16string& v) {
  if (v.empty()) return kRootCatalog;
  std::u16string g = CanonicalGuid(v);
  if (g.empty()) Fail(E_INVALIDARG, u"The filter's plug-in is not a GUID: " + v);
  return g;
}

CComVariant Member(IDispatch* o, const char16_t* name) {
  return vltbase::InvokeMemberByName(o, u"Item", {CComVariant(name)}, vltbase::kInvokeGet);
}

class CFilterPlugin final : public atl::Object<CFilterPlugin, atl::IDispatchImpl<IFilterPlugin>, IPluginEvents> {
 public:
  HRESULT OnPluginStart(IDispatch*) override { return S_OK; }
  HRESULT OnPluginStop() override { return S_OK; }
  // Step 1 makes the filter table; there is no other step.
  HRESULT OnDataChange(IDispatch* context, LONG n) override {
    return atl::guard([&]() -> HRESULT {
      if (n != 1) return E_FAIL;
      Db db = Db::From(ObjectProperty(context, u"VeskData"));
      if (!db) Fail(E_POINTER, u"The plug-in context has no data file.");
      db.Execute(u"create table VLT_Filter(ItemId guid PRIMARY KEY,FilterPluginGuid guid,FilterEntityIndex long,"
                 u"FilterText varchar(255),FilterFlag long)");
      db.Execute(u"create index index_VFilter_Plugin on VLT_Filter (FilterPluginGuid)");
      return S_OK;
    });
  }
  HRESULT OnDataOpen() override { return S_OK; }
  HRESULT OnDataClose() override { return S_OK; }
};

class CFilterItem final : public atl::Object<CFilterItem, atl::IDispatchImpl<IFilterItem>, IEntityBase> {
 public:
  HRESULT OnStartPage(IDispatch* context) override {
    context_ = context;
    return S_OK;
  }

  HRESULT EntityNew(IDispatch* entity, IDispatch*) override {
    return atl::guard([&] {
      CComPtr<IEntityset> es = AsEntityset(entity);
      FilterValues none;
      SetField(es, u"FilterPluginGuid", CComVariant(none.plugin.c_str()));
      SetField(es, u"FilterEntityIndex", CComVariant(none.index));
      SetField(es, u"FilterText", CComVariant(u""));
      SetField(es, u"FilterFlag", CComVariant(none.flag));
    });
  }
  HRESULT EntityUpdatePre(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdate(IDispatch* entity, IDispatch* props) override {
    return atl::guard([&] {
      if (UseBasic(props)) return;
      CComPtr<IEntityset> es = AsEntityset(entity);
      std::u16string id = Text(Field(es, u"ItemId", CComVariant(u"")));
      CComPtr<_Recordset> rs = Data().Open(u"select * from VLT_Filter where ItemId=" + SqlGuid(id, u"The filter id"));
      if (Eof(rs)) {
        atl::check(rs->AddNew(Missing(), Missing()));
        Set(rs, u"ItemId", CComVariant(CanonicalGuid(id).c_str()));
      }
      Set(rs, u"FilterPluginGuid",
          CComVariant(StoredPlugin(Text(Field(es, u"FilterPluginGuid", CComVariant(u"")))).c_str()));
      Set(rs, u"FilterEntityIndex",
          CComVariant(vltbase::VariantToLong(Field(es, u"FilterEntityIndex", CComVariant(-1L)), -1)));
      Set(rs, u"FilterText", CComVariant(Cut255(Text(Field(es, u"FilterText", CComVariant(u"")))).c_str()));
      Set(rs, u"FilterFlag", CComVariant(vltbase::VariantToLong(Field(es, u"FilterFlag", CComVariant(0L)), 0)));
      atl::check(rs->Update(Missing(), Missing()));
      rs->Close();
    });
  }
  HRESULT EntityDelete(BSTR id) override {
    return atl::guard([&] {
      Data().Execute(u"delete from VLT_Filter where ItemId=" + SqlGuid(vlt::bstr_text(id), u"The filter id"));
    });
  }
  // The copy's record is read with the filter's own columns, and its save has stored them.
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntitySelectClause(IDispatch* props, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      CComPtr<IEntityset> parts = NewEntityset(true);
      SetField(parts, u"select", CComVariant(kFilterSelect));
      SetField(parts, u"from", CComVariant(u",VLT_Filter x"));
      SetField(parts, u"where", CComVariant(u" and a.ItemId=x.ItemId"));
      // Taken from the context at each use: the catalog keeps its entity objects.
      CComPtr<IDispatch> catalog = ObjectProperty(context_, u"Catalog");
      if (!catalog) Fail(E_POINTER, u"The filter item has no catalog service.");
      CComVariant v = vltbase::InvokeMemberByName(catalog, u"CombineSelectClauseParts",
                                                  {CComVariant(static_cast<IDispatch*>(parts.p)), CComVariant(props)},
                                                  vltbase::kInvokeMethod);
      *out = SysAllocString(Text(v).c_str());
    });
  }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }

 private:
  static bool UseBasic(IDispatch* props) {
    CComQIPtr<IEntityset> p(props);
    return p && vltbase::VariantToBool(Field(p, u"useBasic", CComVariant(false)), false);
  }
  Db Data() {
    Db db = Db::From(ObjectProperty(context_, u"VeskData"));
    if (!db) Fail(E_POINTER, u"The filter item has no data file.");
    return db;
  }
  CComPtr<IDispatch> context_;
};

// Runs in the page: it reads a saved filter through the page's data reader.
class CFilter final : public atl::Object<CFilter, atl::IDispatchImpl<IFilter>, ISupportErrorInfo> {
 public:
  HRESULT GetFilterInfo(VARIANT info, IDispatch* page, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return atl::guard([&] {
      FilterValues f = Read(info, page);
      CComPtr<IEntityset> es = NewEntityset(true);
      SetField(es, u"pluginGuid", CComVariant(f.plugin.c_str()));
      SetField(es, u"entityIndex", CComVariant(f.index));
      *out = es.Detach();
    });
  }
  HRESULT PrepareProperties(VARIANT info, IDispatch* page, IDispatch* props) override {
    return atl::guard([&] {
      if (!props) Fail(E_INVALIDARG, u"No query properties to prepare.");
      FilterValues f = Read(info, page);
      bool everyPlugin = f.plugin == kRootCatalog || f.index == -1;
      std::u16string where = u"1>0";
      // Without regard to case, as a person searching expects (and Jet's InStr compared).
      if (!f.text.empty()) where += u" and instr(lcase(a.ItemTitle),lcase(" + SqlText(f.text) + u"))>0";
      if (f.flag != 0) where += u" and a.Flag=" + Num(f.flag);
      // Saved filters are items too: a filter over every plug-in lists the person's items, not
      // the filters whose titles it matches.
      if (everyPlugin) where += u" and a.PluginGuid<>" + SqlGuid(kFilterPluginGuid, u"The filter plug-in");
      vltbase::PutPropertyByName(props, u"where", CComVariant(where.c_str()));
      vltbase::PutPropertyByName(props, u"order", CComVariant(u"a.ItemTitle"));
      if (!everyPlugin) {
        vltbase::PutPropertyByName(props, u"pluginGuid", CComVariant(f.plugin.c_str()));
        vltbase::PutPropertyByName(props, u"entityIndex", CComVariant(f.index));
      }
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IFilter::iid ? S_OK : S_FALSE; }

 private:
  // A filter id (read through the page's data reader) or a filter's XML element.
  static FilterValues Read(const VARIANT& in, IDispatch* page) {
    CComVariant info = Deref(in);
    FilterValues f;
    if (info.vt == VT_DISPATCH && info.pdispVal) {
      auto attr = [&](const char16_t* name) {
        return Text(vltbase::InvokeMemberByName(info.pdispVal, u"getAttribute", {CComVariant(name)}, vltbase::kInvokeMethod));
      };
      f.plugin = StoredPlugin(attr(u"pluginGuid"));
      f.index = vltbase::VariantToLong(CComVariant(attr(u"entityIndex").c_str()), -1);
      f.text = Cut255(attr(u"text"));
      f.flag = vltbase::VariantToLong(CComVariant(attr(u"flag").c_str()), 0);
      return f;
    }
    std::u16string id = Text(info);
    SqlGuid(id, u"The filter id");
    CComPtr<IDispatch> reader = ObjectProperty(ObjectProperty(page, u"ClientContext"), u"DataRead");
    if (!reader) Fail(E_POINTER, u"The page has no data reader.");
    CComVariant found = vltbase::InvokeMemberByName(reader, u"ItemById", {CComVariant(id.c_str())}, vltbase::kInvokeMethod);
    if (found.vt != VT_DISPATCH || !found.pdispVal ||
        vltbase::VariantToBool(vltbase::GetPropertyByName(found.pdispVal, u"End"), true))
      Fail(E_INVALIDARG, u"There is no filter " + id + u".");
    IDispatch* r = found.pdispVal;
    if (!vlt::iequals(Text(Member(r, u"PluginGuid")), kFilterPluginGuid))
      Fail(E_INVALIDARG, u"The item " + id + u" is no filter.");
    f.plugin = StoredPlugin(Text(Member(r, u"FilterPluginGuid")));
    f.index = vltbase::VariantToLong(Member(r, u"FilterEntityIndex"), -1);
    f.text = Text(Member(r, u"FilterText"));
    f.flag = vltbase::VariantToLong(Member(r, u"FilterFlag"), 0);
    return f;
  }
};

}  // namespace
}  // namespace general

VLT_OBJECT_ENTRY_AUTO(FilterPlugin, general::CFilterPlugin)
VLT_OBJECT_ENTRY_AUTO(FilterItem, general::CFilterItem)
VLT_OBJECT_ENTRY_AUTO(Filter, general::CFilter)
