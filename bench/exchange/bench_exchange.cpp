// The exchange document through the catalog service: exporting 10,000 items, each full with a
// reference to the next (every other one strong), filed in 100 catalogs below 10 top catalogs;
// and the import assistant's parse and the import of that document into a new data file. Each
// reports the process's peak resident memory. Run in a Release build, one benchmark a run
// (--benchmark_filter), so that each peak is its own.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneGeneral.h"
#include "ado/automation.h"
#include "ado/database.h"
#include "com/strings.h"
#include "dataagent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

constexpr char16_t kKey[] = u"bench password";
constexpr char16_t kType[] = u"{6E1A7F20-3B8C-4D5E-9F01-A2B3C4D5E6F7}";
constexpr char16_t kRoot[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr int kItems = 10000, kTop = 10, kChildren = 9;

class CEntity final : public atl::Object<CEntity, IDispatch, IEntityBase> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT EntityNew(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdatePre(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdate(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityDelete(BSTR) override { return S_OK; }
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntitySelectClause(IDispatch*, BSTR* v) override { return *v = nullptr, S_OK; }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
};

// The plug-in context the catalog service reads (data object, server) and the configuration the
// assistant asks (the item type's plug-in is valid).
class CContext final : public atl::Object<CContext, IDispatch> {
 public:
  CComPtr<IDispatch> data;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n = vlt::to_lower(names[0]);
    static const char16_t* const known[] = {u"veskdata", u"server", u"createobject", u"getconfigxml", u"ispluginvalid"};
    for (int i = 0; i < 5; ++i)
      if (n == known[i]) return *ids = i + 1, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    switch (id) {
      case 3: {
        CComPtr<CEntity> e;
        atl::CreateInstance(e);
        V_VT(r) = VT_DISPATCH;
        V_DISPATCH(r) = static_cast<IDispatch*>(e.Detach());
        return S_OK;
      }
      case 4: {
        std::u16string xml = u"<veltrane><plugins><plugin guid=\"" + std::u16string(kType) +
                             u"\"><entities><entity index=\"1\" name=\"thing\"/></entities></plugin></plugins></veltrane>";
        V_VT(r) = VT_BSTR;
        V_BSTR(r) = SysAllocString(xml.c_str());
        return S_OK;
      }
      case 5:
        V_VT(r) = VT_BOOL;
        V_BOOL(r) = VARIANT_TRUE;
        return S_OK;
    }
    IDispatch* d = id == 1 ? data.p : static_cast<IDispatch*>(this);
    V_VT(r) = VT_DISPATCH;
    V_DISPATCH(r) = d;
    d->AddRef();
    return S_OK;
  }
};

struct Setup {
  std::string dir;
  Setup() {
    char templ[] = "/tmp/vlt-bench-exchange-XXXXXX";
    dir = mkdtemp(templ);
    setenv("VELTRANE_HOME", dir.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string lib = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/lib/";
    for (const char* name : {"libVeltraneCore.so", "libVeltraneGeneral.so"})
      if (void* h = dlopen((lib + name).c_str(), RTLD_NOW))
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))) reg();
  }
  ~Setup() { std::filesystem::remove_all(dir); }
};
Setup& setup() {
  static Setup s;
  return s;
}

CComPtr<IEntityset> NewSet() {
  CComPtr<IEntityset> es;
  es.CoCreateInstance(CLSID_Entityset);
  return es;
}
void Put(IEntityset* es, const char16_t* name, const CComVariant& v) { es->put_Item(CComVariant(name), vltbase::MissingVariant(), v); }

struct Service {
  CComPtr<server::CVeskDataAgent> agent;
  CComPtr<CContext> context;
  CComPtr<ICatalog> catalog;
  std::vector<std::u16string> items;
  explicit Service(const std::string& name) {
    std::string file = setup().dir + "/" + name;
    vlt::ado::create_file(file, kKey);
    CComPtr<_Connection> c;
    vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(file, kKey), u"", &c);
    atl::CreateInstance(agent);
    agent->SetConnection(c, false);
    atl::CreateInstance(context);
    context->data = static_cast<IDispatch*>(static_cast<IVeskDataAgent*>(agent.p));
    CComPtr<IDispatch> tools;
    tools.CoCreateInstance(u"VeltraneGeneral.Tools");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"CheckData",
                                  {CComVariant(static_cast<IDispatch*>(context.p)), CComVariant(static_cast<IDispatch*>(nullptr)),
                                   CComVariant(static_cast<IDispatch*>(nullptr))});
    LONG n = 0;
    agent->ExecuteNonQuery(CComBSTR((u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" +
                                     std::u16string(kType) + u"',1,'x')").c_str()),
                           vltbase::MissingVariant(), &n);
    CComPtr<IDispatch> cat;
    cat.CoCreateInstance(u"VeltraneGeneral.Catalog");
    catalog = CComQIPtr<ICatalog>(cat);
    catalog->OnStartPage(context);
  }
  ~Service() {
    catalog->OnStartPage(nullptr);
    catalog.Release();
    agent->SetConnection(nullptr, true);
  }
  std::u16string NewCatalog(const std::u16string& parent) {
    CComPtr<IDispatch> es;
    catalog->CatalogNew(CComBSTR(kType), 1, CComVariant(parent.c_str()), &es);
    vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(u"c"));
    CComBSTR id;
    catalog->CatalogUpdate(es, &id);
    return std::u16string(vlt::view(id));
  }
  void Fill() {
    LONG level = 0;
    agent->BeginTrans(&level);
    std::vector<std::u16string> catalogs;
    for (int t = 0; t < kTop; ++t) {
      catalogs.push_back(NewCatalog(kRoot));
      std::u16string top = catalogs.back();
      for (int c = 0; c < kChildren; ++c) catalogs.push_back(NewCatalog(top));
    }
    for (int i = 0; i < kItems; ++i) {
      CComPtr<IDispatch> es;
      catalog->ItemNew(CComBSTR(kType), 1, vltbase::MissingVariant(), &es);
      vltbase::PutPropertyByName(es, u"ItemTitle", CComVariant(vlt::from_utf8("item " + std::to_string(i)).c_str()));
      CComBSTR id;
      catalog->ItemUpdate(es, vltbase::MissingVariant(), &id);
      catalog->MoveItemToCatalogs(id, CComVariant(catalogs[i % catalogs.size()].c_str()), vltbase::MissingVariant());
      items.emplace_back(vlt::view(id));
    }
    for (int i = 0; i + 1 < kItems; ++i)
      catalog->AddItemRef(CComBSTR(items[i].c_str()), CComBSTR(items[i + 1].c_str()), CComVariant(false), CComVariant(i % 2 == 0));
    agent->CommitTrans();
  }
  // Every item full, with its reference below it (written basic by its own node).
  CComPtr<IEntityset> Tree() {
    CComPtr<IEntityset> tree = NewSet();
    for (int i = 0; i < kItems; ++i) {
      tree->AddNew();
      Put(tree, u"__type", CComVariant(u"item"));
      Put(tree, u"__itemId", CComVariant(items[i].c_str()));
      Put(tree, u"__basic", CComVariant(false));
      Put(tree, u"__pluginGuid", CComVariant(kType));
      Put(tree, u"__entityIndex", CComVariant(LONG(1)));
      if (i + 1 < kItems) {
        CComPtr<IEntityset> refs = NewSet();
        refs->AddNew();
        Put(refs, u"__type", CComVariant(u"item"));
        Put(refs, u"__itemId", CComVariant(items[i + 1].c_str()));
        Put(refs, u"__pluginGuid", CComVariant(kType));
        Put(refs, u"__entityIndex", CComVariant(LONG(1)));
        Put(refs, u"__refStrong", CComVariant(i % 2 == 0));
        Put(tree, u"__items", CComVariant(static_cast<IDispatch*>(refs.p)));
      }
    }
    return tree;
  }
  HRESULT Export(const std::u16string& file) {
    CComPtr<IEntityset> p = NewSet();
    p->AddNew();
    Put(p, u"filename", CComVariant(file.c_str()));
    Put(p, u"items", CComVariant(static_cast<IDispatch*>(Tree().p)));
    Put(p, u"count", CComVariant(LONG(kItems)));
    return catalog->Export(CComVariant(static_cast<IDispatch*>(p.p)));
  }
};

std::string Failure(HRESULT hr) {
  CComPtr<IErrorInfo> e;
  GetErrorInfo(0, &e);
  CComBSTR d;
  if (e) e->GetDescription(&d);
  char code[16];
  snprintf(code, sizeof code, "0x%08X ", static_cast<unsigned>(hr));
  return code + (d ? vlt::to_utf8(vlt::view(d)) : std::string());
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

Service& source() {
  static Service s("a.vlt");
  static bool once = (s.Fill(), true);
  (void)once;
  return s;
}
std::u16string document() {
  static std::u16string file = vlt::from_utf8(setup().dir + "/a.vltx");
  static bool once = (source().Export(file), true);
  (void)once;
  return file;
}

void BM_Export10000(benchmark::State& state) {
  Service& s = source();
  double before = PeakMiB();
  std::u16string file = vlt::from_utf8(setup().dir + "/export.vltx");
  for (auto _ : state) {
    HRESULT hr = s.Export(file);
    if (FAILED(hr)) {
      state.SkipWithError(Failure(hr).c_str());
      break;
    }
  }
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["peak_rise_MiB"] = PeakMiB() - before;
  state.counters["document_MiB"] = std::filesystem::file_size(vlt::to_utf8(file)) / 1048576.0;
}

void BM_ParseAndImport10000(benchmark::State& state) {
  std::u16string file = document();
  double before = PeakMiB();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* target = new Service("b" + std::to_string(round++) + ".vlt");
    state.ResumeTiming();
    CComPtr<IImportAssist> a;
    a.CoCreateInstance(u"VeltraneGeneral.ImportAssist");
    a->Initialize(target->catalog, target->catalog, target->context, nullptr, nullptr);
    HRESULT hr = a->Parse(CComVariant(file.c_str()));
    if (SUCCEEDED(hr)) hr = a->Import(vltbase::MissingVariant());
    if (FAILED(hr)) {
      state.SkipWithError(Failure(hr).c_str());
      delete target;
      break;
    }
    state.PauseTiming();
    delete target;
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["peak_rise_MiB"] = PeakMiB() - before;
}

}  // namespace

BENCHMARK(BM_Export10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseAndImport10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
