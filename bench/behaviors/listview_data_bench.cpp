// The list view bound to pages of a real entity set: a data file of N items in one catalog, each
// page read through the catalog service's paged `Items` (as the item list asks for it) and bound
// to the list, which builds its 50 rows from it. Beside it in the same run, the engine's own
// insertAdjacentHTML of the same rows' markup (listview_bench.cpp's BM_InsertAdjacentHtmlRows).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "../common/catalog_support.h"
#include "behaviors_bench.h"
#include "com/strings.h"

namespace {

constexpr LONG kPage = 50;

// What the page's script asks for a page: `bench.source.Page(index)` gives that page of the catalog's
// items as an entity set, read from the data file.
class CSource final : public atl::Object<CSource, IDispatch> {
 public:
  bench_catalog::CatalogFile* file = nullptr;
  std::u16string catalog;
  LONG kept = -1;  // the catalog's size as a caller gives it, or -1: the catalog service's kept count
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    return vlt::to_lower(names[0]) == u"page" ? (*ids = 1, S_OK) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != 1 || !p || p->cArgs != 1 || !r) return DISP_E_MEMBERNOTFOUND;
    CComPtr<IEntityset> q;
    q.CoCreateInstance(CLSID_Entityset);
    q->AddNew();
    auto put = [&](const char16_t* n, const CComVariant& v) { q->put_Item(CComVariant(n), vltbase::MissingVariant(), v); };
    put(u"pluginGuid", CComVariant(bench::kType));
    put(u"entityIndex", CComVariant(1L));
    put(u"useCatalog", CComVariant(true));
    put(u"where", CComVariant((u"CatalogId='" + catalog + u"'").c_str()));
    put(u"order", CComVariant(u"a.ItemTitle"));
    put(u"pageIndex", CComVariant(vltbase::VariantToLong(p->rgvarg[0], 1)));
    put(u"pageSize", CComVariant(kPage));
    if (kept >= 0) put(u"recordCount", CComVariant(kept));
    CComPtr<IDispatch> rows;
    HRESULT hr = file->catalog->Items(q, &rows);
    if (FAILED(hr)) return hr;
    V_VT(r) = VT_DISPATCH;
    V_DISPATCH(r) = rows.Detach();
    return S_OK;
  }
};

// A data file of n items filed in one catalog, the rows written in one transaction.
struct Store {
  std::unique_ptr<bench_catalog::CatalogFile> file;
  std::u16string catalog;
  explicit Store(int n) {
    file = std::make_unique<bench_catalog::CatalogFile>("list-" + std::to_string(n) + ".vlt");
    catalog = file->NewCatalog(bench_catalog::kRoot);
    LONG level = 0, done = 0;
    file->agent->BeginTrans(&level);
    for (int i = 0; i < n; ++i) {
      char id[64];
      std::snprintf(id, sizeof id, "{B0000000-0000-0000-0000-%012d}", i);
      std::u16string item = vlt::from_utf8(id), num = vlt::from_utf8(std::to_string((i * 7919L) % n));
      file->agent->ExecuteNonQuery(
          CComBSTR((u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,CreateTime,"
                    u"ModifiedTime,AccessTime,Times,Owner,ItemIcon) values ('" + item + u"','" + bench::kType +
                    u"',1,'Item number " + num + u"',0,'',3,false,45000,45000,45000,0,'','')").c_str()),
          vltbase::MissingVariant(), &done);
      file->agent->ExecuteNonQuery(
          CComBSTR((u"insert into VLT_Catalog_Item (CatalogId,ItemId) values ('" + catalog + u"','" + item + u"')").c_str()),
          vltbase::MissingVariant(), &done);
    }
    // The catalog's kept count, as the catalog service keeps it for the memberships it files.
    file->agent->ExecuteNonQuery(
        CComBSTR((u"insert into VLT_Catalog_Count (CatalogId,PluginGuid,EntityIndex,ItemCount) values ('" + catalog +
                  u"','" + bench::kType + u"',1," + vlt::from_utf8(std::to_string(n)) + u")").c_str()),
        vltbase::MissingVariant(), &done);
    file->agent->CommitTrans();
    vlt::ado::Connection::open(file->file, bench_catalog::kKey)->refresh_statistics();
  }
};
Store& StoreOf(int n) {
  static std::map<int, std::unique_ptr<Store>> made;
  auto& s = made[n];
  if (!s) s = std::make_unique<Store>(n);
  return *s;
}

constexpr char16_t kPageBody[] = uR"(<div id=lv style="width:800px;height:1300px"></div><script>
var L, bench = {};
function attach() { var c = page.CreateControl('lv');
  c.Element.attachEvent('onneedrefresh', function () { L.DataSource = bench.source.Page(L.PageIndex); L.DataBind(); });
  c.AddBehavior('##ListView', '<ListView autoFitRows="false" pageSize="50" showPager="false"><header><cols>'
    + '<button name="title" basic="true"/><button name="flag" basic="true"/><button name="rating" basic="true"/>'
    + '</cols></header></ListView>');
  L = c.GetBehavior('ListView'); }
</script>)";

// Page 1 of the data file's catalog again and again: read through the catalog service, bound, the
// rows torn down and built anew.
void ListViewDataPage(benchmark::State& state, bool kept, bool peer = false) {
  const int n = static_cast<int>(state.range(0));
  Store& store = StoreOf(n);
  bench_behaviors::Page page(kPageBody);
  CComPtr<CSource> source;
  atl::CreateInstance(source);
  source->file = store.file.get();
  source->catalog = store.catalog;
  if (kept) source->kept = n;
  CComVariant holder;
  std::u16string built = u"no page";
  if (page.ok() && SUCCEEDED(page.Value(u"bench", &holder)) && holder.vt == VT_DISPATCH) {
    if (SUCCEEDED(vltbase::PutScriptProperty(holder.pdispVal, u"source", CComVariant(static_cast<IDispatch*>(source.p)))))
      built = page.Eval(u"attach(); L.Refresh(); return L.RowCount;");
  }
  if (built != u"50") {
    state.SkipWithError(("the list was not built: " + vlt::to_utf8(built)).c_str());
    return;
  }
  if (peer) {
    bench_behaviors::TimeListGridInsertion(state, page, u"lv");
    return;
  }
  for (auto _ : state) {
    std::u16string got = page.Eval(u"L.PageIndex = 1; return L.RowCount + ' ' + L.PageCount;");
    if (got != u"50 " + vlt::from_utf8(std::to_string((n + kPage - 1) / kPage))) {
      state.SkipWithError(("no page: " + vlt::to_utf8(got)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPage);
}
void BM_ListViewDataPage(benchmark::State& state) { ListViewDataPage(state, false); }
// The same with the catalog's size given by the caller (the catalog service keeps it too now).
void BM_ListViewDataPageKeptCount(benchmark::State& state) { ListViewDataPage(state, true); }
// The engine alone on the markup the data page's list wrote for its grid, inserted at once.
void BM_InsertListViewDataGrid(benchmark::State& state) { ListViewDataPage(state, false, true); }
BENCHMARK(BM_ListViewDataPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListViewDataPageKeptCount)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertListViewDataGrid)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
