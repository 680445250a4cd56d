// The data statistic: the open data file's path and size, its item total and the items of each
// registered entity type; a click on a type shows its band, on the path or size the login page.
#include "VeltraneWebParts.h"
#include <cstdio>

#include "datastatistic/datastatistic.h"
#include "shared/webpart.h"

namespace vlt::webparts {
namespace {

// Of the items b, the person's: not the system's own (hidden, and filed in a system catalog).
constexpr char16_t kPersons[] =
    u"not (b.IsHidden=true and exists(select d.ItemId from VLT_Catalog_Item d,VLT_Catalog e where "
    u"d.ItemId=b.ItemId and d.CatalogId=e.CatalogId and e.IsSystem=true))";

class CDataStatistic final : public WebPart<CDataStatistic, IDataStatistic> {
 public:
  // "C:\Users\me\Data\my.vlt" reads "C:\...\Data\my.vlt"; a path with fewer folders as it is.
  // This platform's paths take the same rule with their own separator.
  static std::u16string ShortPath(const std::u16string& path) {
    char16_t sep = path.find(u'\\') != std::u16string::npos ? u'\\' : u'/';
    size_t first = path.find(sep);
    size_t lastName = path.rfind(sep);
    if (first == std::u16string::npos || lastName == 0) return path;
    size_t lastFolder = path.rfind(sep, lastName - 1);
    if (lastFolder == std::u16string::npos || first >= lastFolder) return path;
    return path.substr(0, first) + sep + u"..." + path.substr(lastFolder);
  }

 private:
  void Create() override {
    AddFunction(&CDataStatistic::OnClick);
    list_ = BuildListView(u"datastatistic", true);
    Refresh();
  }
  void Destroy() override {
    if (list_) Call(list_, u"Dispose");
    RemoveFunction();
  }
  void AddCustomActions(IDispatch* toolbar, VARIANT_BOOL*) override { AddRefreshButton(toolbar); }
  void Action(const std::u16string& name, IDispatch*, VARIANT_BOOL*) override {
    if (IsRefresh(name)) Refresh();
  }

  void Refresh() {
    Package p = Pkg();
    CComPtr<IDispatch> client = p.Member(u"ClientContext");
    CComPtr<IDispatch> data = QueryDispatchIn(Prop(client, u"DataRead"));
    if (!data) throw atl::com_error(E_FAIL, u"the page reads no data");
    // A type with no class of its own is no item kind: what it has are catalogs (the user's, not
    // the system's), which are no items; counted as items it always read 0. Items count the
    // person's as well: a hidden item filed in a system catalog is one the system keeps for
    // itself (the feed of posted comments, the item behind a note web part), no item the person
    // subscribed or added. (Hidden alone says nothing: a read article is hidden.)
    CComPtr<IDispatch> set = QueryDispatchIn(Call(
        data, u"OpenEntityset",
        {CComVariant((u"select a.*,(select count(*) from VLT_Item b where a.PluginGuid=b.PluginGuid and "
                      u"a.EntityIndex=b.EntityIndex and " + std::u16string(kPersons) +
                      u")+(select count(*) from VLT_Catalog c where a.PluginGuid=c.PluginGuid "
                      u"and a.EntityIndex=c.EntityIndex and c.IsSystem=false and (a.EntityClass is null or "
                      u"a.EntityClass='')) as Total from VLT_PluginEntity a")
                         .c_str())}));
    if (!set) throw atl::com_error(E_FAIL, u"no entity types");
    CComPtr<IDispatch> manager = QueryDispatchIn(Prop(client, u"DataManager"));
    if (!manager) throw atl::com_error(E_FAIL, u"no data manager");
    LONG count = vltbase::VariantToLong(
        Call(data, u"ExecuteScalar", {CComVariant((u"select count(*) from VLT_Item b where " + std::u16string(kPersons)).c_str())}), 0);
    auto insertFirst = [&](std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
      CComPtr<IDispatch> row = QueryDispatchIn(Prop(p.Sys(), u"Entity"));
      for (auto& [name, value] : fields) Call(row, u"SetAttribute", {CComVariant(name), value});
      Call(set, u"MoveFirst");
      Call(set, u"InsertBefore", {Var(row), Prop(set, u"Bookmark")});
    };
    insertFirst({{u"_Type", CComVariant(u"itemTotal")},
                 {u"EntityText", Var(LanguageText(u"webpart/datastatistic/itemTotal"))},
                 {u"Total", I4(count)}});
    std::u16string path = Text(Prop(manager, u"FileName"));
    // Read as a number of any width: data files grow past 2 GB.
    auto bytes = [&](const std::u16string& file) {
      CComVariant value = Call(p.Tools(), u"GetFileSize", {Var(file)}), size;
      atl::check(VariantChangeType(&size, &value, 0, VT_R8));
      return size.dblVal;
    };
    // What the file holds includes its write-ahead log, where a fresh or busy file keeps its
    // latest changes until they are copied in (the log is often absent).
    double total = bytes(path);
    try {
      total += bytes(path + u"-wal");
    } catch (const atl::com_error&) {
    }
    char sizeText[64];
    std::snprintf(sizeText, sizeof sizeText, "%.2f(MB)", total / 1048576.0);
    insertFirst({{u"_Type", CComVariant(u"dataSize")},
                 {u"EntityText", Var(LanguageText(u"login.htm/dataFileSize", kSystemPlugin))},
                 {u"Total", Var(vlt::from_utf8(sizeText))}});
    insertFirst({{u"_Type", CComVariant(u"dataFile")},
                 {u"_Desp", Var(path)},
                 {u"EntityText", Var(LanguageText(u"login.htm/currentDataFile", kSystemPlugin))},
                 {u"Total", Var(ShortPath(path))}});
    Call(set, u"MoveFirst");
    set_ = set;
    Put(list_, u"DataSource", Var(set_));
    Call(list_, u"DataBind");
  }

  static HRESULT OnClick(IUnknown* instance, const VARIANT& row, const VARIANT&, VARIANT* result) {
    Answer(result, CComVariant(false));
    auto* self = static_cast<CDataStatistic*>(From(instance));
    return atl::guard([&] { self->Clicked(QueryDispatchIn(row)); });
  }
  void Clicked(IDispatch* row) {
    Package p = Pkg();
    std::u16string type = Text(p.Attr(row, u"_type", CComVariant()));
    if (type.empty()) {
      CComVariant guid = p.Attr(row, u"_pluginGuid", CComVariant());
      LONG index = vltbase::VariantToLong(p.Attr(row, u"_entityIndex", I4(-1)), -1);
      CComPtr<IDispatch> tools = p.Member(u"VLTTools");
      std::u16string band = Text(Call(tools, u"GetPluginEntityBandGuid", {guid, I4(index)}));
      if (band.empty()) return;
      if (Text(Call(Context(), u"GetHostType")) == u"page")
        Call(tools, u"ShowBand", {Var(band)});
      else
        Call(tools, u"ShowBand", {Var(band), CComVariant(static_cast<IDispatch*>(nullptr))});
    } else if (type == u"dataFile" || type == u"dataSize") {
      Call(p.Tools(), u"Login", {CComVariant(true)});
    }
  }

  CComPtr<IDispatch> list_, set_;
};

}  // namespace

std::u16string ShortDataFilePath(const std::u16string& path) { return CDataStatistic::ShortPath(path); }

}  // namespace vlt::webparts

VLT_OBJECT_ENTRY_AUTO(DataStatistic, vlt::webparts::CDataStatistic)
