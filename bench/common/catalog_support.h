// What the catalog benchmarks share: a data file with the general plug-in's schema, reached
// through its catalog service, with one item type that does nothing of its own.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "VeltraneCore.h"
#include "VeltraneGeneral.h"
#include "ado/automation.h"
#include "ado/database.h"
#include "com/strings.h"
#include "dataagent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "bench_home.h"
#include "thing_entity.h"

namespace bench_catalog {

constexpr char16_t kKey[] = u"bench password";
using bench::kType;
using CEntity = bench::CThing;
constexpr char16_t kRoot[] = u"{00000000-0000-0000-0000-000000000000}";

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
    dir = bench::BenchHome();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string lib = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/lib/";
    for (const char* name : {"libVeltraneCore.so", "libVeltraneGeneral.so"})
      if (void* h = dlopen((lib + name).c_str(), RTLD_NOW))
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))) reg();
  }
  ~Setup() { std::filesystem::remove_all(dir); }
};
inline Setup& setup() {
  static Setup s;
  return s;
}

// One data file through the catalog service: the schema and the item type's registration.
struct CatalogFile {
  std::string file;
  CComPtr<server::CVeskDataAgent> agent;
  CComPtr<CContext> context;
  CComPtr<ICatalog> catalog;
  explicit CatalogFile(const std::string& name) {
    file = setup().dir + "/" + name;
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
  ~CatalogFile() {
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
};

}  // namespace bench_catalog
