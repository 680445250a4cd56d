// What the general plug-in's tests share: a real data file behind the data server's data object,
// the plug-in library loaded from the build, and a plug-in context with a language of fixed
// texts and a server that makes any class (the host's context makes only declared classes, and
// its configuration and language need the agent).
#pragma once

#include <algorithm>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneGeneral.h"
#include "ado/automation.h"
#include "atl/module.h"
#include "com/strings.h"
#include "dataagent.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace general_test {

inline constexpr char16_t kType[] = u"{6E1A7F20-3B8C-4D5E-9F01-A2B3C4D5E6F7}";
inline constexpr char16_t kGeneralPluginGuidForTests[] = u"{00000000-0000-0000-0001-000000000001}";

// An object that answers named members from a table (what a plug-in context, a language or a
// server is to the plug-in: names called through IDispatch).
class CNamed : public atl::Object<CNamed, IDispatch> {
 public:
  using Member = std::function<HRESULT(const std::vector<CComVariant>& args, VARIANT* result)>;
  std::map<std::u16string, Member> members;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n = vlt::to_lower(names[0]);
    int i = 1;
    for (auto& [k, v] : members) {
      if (vlt::to_lower(k) == n) return *ids = i, S_OK;
      ++i;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    int i = 1;
    for (auto& [k, v] : members) {
      if (i++ != id) continue;
      std::vector<CComVariant> args;
      for (UINT a = p ? p->cArgs : 0; a > 0; --a) args.emplace_back(p->rgvarg[a - 1]);
      CComVariant out;
      HRESULT hr = v(args, &out);
      if (r) out.Detach(r);
      return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// The fixture item type: counts its callbacks.
class CEntity final : public atl::Object<CEntity, IDispatch, IEntityBase> {
 public:
  static inline int deletes = 0, saves = 0;
  static inline std::vector<std::u16string> deleted;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT EntityNew(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdatePre(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdate(IDispatch*, IDispatch*) override { return ++saves, S_OK; }
  HRESULT EntityDelete(BSTR id) override {
    deleted.push_back(std::u16string(vlt::view(id)));
    return ++deletes, S_OK;
  }
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntitySelectClause(IDispatch*, BSTR* v) override { return *v = nullptr, S_OK; }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
};
constexpr CLSID CLSID_TestEntity = "4B2C6D1E-8F70-4A13-B5C2-D9E0F1A2B3C4"_guid;

// The data object with every statement text it was given recorded (the engine still runs them).
class CRecorder final
    : public atl::Object<CRecorder, atl::IDispatchImpl<IVeskData>, IVeskData_readonly, IVeskData_paging> {
 public:
  CComPtr<IVeskData> inner;
  std::vector<std::u16string> texts;
  HRESULT get_Item(BSTR n, VARIANT g, VARIANT d, VARIANT* v) override { return inner->get_Item(n, g, d, v); }
  HRESULT put_Item(BSTR n, VARIANT g, VARIANT d, VARIANT v) override { return inner->put_Item(n, g, d, v); }
  HRESULT ExecuteNonQuery(BSTR t, VARIANT o, LONG* r) override { return texts.push_back(vlt::bstr_text(t)), inner->ExecuteNonQuery(t, o, r); }
  HRESULT ExecuteScalar(BSTR t, VARIANT d, VARIANT o, VARIANT* v) override {
    return texts.push_back(vlt::bstr_text(t)), inner->ExecuteScalar(t, d, o, v);
  }
  HRESULT OpenRecordset(BSTR t, VARIANT o, VARIANT c, VARIANT l, VARIANT loc, IDispatch** r) override {
    return texts.push_back(vlt::bstr_text(t)), inner->OpenRecordset(t, o, c, l, loc, r);
  }
  HRESULT AddObject(BSTR n) override { return inner->AddObject(n); }
  HRESULT DeleteObject(BSTR n) override { return inner->DeleteObject(n); }
  HRESULT BeginTrans(LONG* l) override { return inner->BeginTrans(l); }
  HRESULT CommitTrans() override { return inner->CommitTrans(); }
  HRESULT RollbackTrans() override { return inner->RollbackTrans(); }
  HRESULT OpenEntityset(BSTR t, VARIANT o, VARIANT i, VARIANT s, IDispatch** e) override {
    return texts.push_back(vlt::bstr_text(t)), inner->OpenEntityset(t, o, i, s, e);
  }
  HRESULT ExecuteNonQueryWith(BSTR t, VARIANT v, LONG* r) override {
    return texts.push_back(vlt::bstr_text(t)), inner->ExecuteNonQueryWith(t, v, r);
  }
  HRESULT OpenRecordsetWith(BSTR t, VARIANT v, VARIANT c, VARIANT l, IDispatch** r) override {
    return texts.push_back(vlt::bstr_text(t)), inner->OpenRecordsetWith(t, v, c, l, r);
  }
  HRESULT PublishEvent(BSTR g, LONG i, BSTR n, BSTR s, BSTR t, VARIANT c) override {
    return inner->PublishEvent(g, i, n, s, t, c);
  }
  HRESULT SetReadOnly(VARIANT_BOOL on, VARIANT_BOOL* was) override {
    CComQIPtr<IVeskData_readonly> r(inner);
    return r->SetReadOnly(on, was);
  }
  HRESULT OpenEntitysetPage(BSTR t, LONG i, LONG s, LONG n, IDispatch** e) override {
    CComQIPtr<IVeskData_paging> p(inner);
    return texts.push_back(vlt::bstr_text(t)), p->OpenEntitysetPage(t, i, s, n, e);
  }
};

class GeneralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    static bool registered = SUCCEEDED(vlt::test::register_built_library("libVeltraneCore.so")) &&
                             SUCCEEDED(vlt::test::register_built_library("libVeltraneGeneral.so"));
    ASSERT_TRUE(registered);
    CComPtr<IUnknown> factory;
    atl::CreateClassFactory(&atl::CreateAndQuery<CEntity>, IUnknown::iid, reinterpret_cast<void**>(&factory));
    CoRegisterClassObject(CLSID_TestEntity, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &entityCookie);
    LPOLESTR text = nullptr;
    StringFromCLSID(CLSID_TestEntity, &text);
    vlt::reg::set_string(HKEY_CLASSES_ROOT, u"GeneralTest.Entity\\CLSID", u"", text);
    CoTaskMemFree(text);
    CEntity::deletes = CEntity::saves = 0;
    CEntity::deleted.clear();
    texts = {{u"catalog/root", u"l'arbre"}, {u"catalog/copy", u"Copy of"},
             {u"listView/flagText/flagInit", u"1,,3"}, {u"listView/flagText/flagColor", u"Red,Blue,Green"}};
    // A parameterised test's name holds '/': the file is named without it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path = vlt::test::home() + "/" + name + ".vlt";
    vlt::ado::create_file(path, u"pw");
    CComPtr<_Connection> c;
    ASSERT_EQ(vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(path, u"pw"), u"", &c), S_OK);
    ASSERT_EQ(atl::CreateInstance(agent), S_OK);
    agent->SetConnection(c, false);
    ASSERT_EQ(atl::CreateInstance(recorder), S_OK);
    recorder->inner = static_cast<IVeskData*>(static_cast<IVeskDataAgent*>(agent.p));
    context = MakeContext();
  }
  void TearDown() override {
    if (catalog) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, catalog, u"OnStartPage", {CComVariant()});
    catalog.Release();
    if (context) context->members.clear();
    context.Release();
    recorder.Release();
    agent->SetConnection(nullptr, true);
    agent.Release();
    CoRevokeClassObject(entityCookie);
    vlt::ado::pool_flush();
    CoUninitialize();
  }

  CComPtr<CNamed> MakeContext() {
    CComPtr<CNamed> ctx, language, server;
    atl::CreateInstance(ctx);
    atl::CreateInstance(language);
    atl::CreateInstance(server);
    language->members[u"GetValue"] = [this](const std::vector<CComVariant>& a, VARIANT* r) {
      auto it = texts.find(vltbase::VariantToString(a.at(0)));
      V_VT(r) = VT_BSTR;
      V_BSTR(r) = SysAllocString(it == texts.end() ? u"" : it->second.c_str());
      return S_OK;
    };
    CNamed* self = ctx;
    server->members[u"CreateObject"] = [self](const std::vector<CComVariant>& a, VARIANT* r) {
      CComPtr<IDispatch> o;
      std::u16string id = vltbase::VariantToString(a.at(0));
      HRESULT hr = o.CoCreateInstance(id.c_str());
      if (FAILED(hr)) return hr;
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, o, u"OnStartPage",
                                    {CComVariant(static_cast<IDispatch*>(self))});
      V_VT(r) = VT_DISPATCH;
      V_DISPATCH(r) = o.Detach();
      return S_OK;
    };
    auto give = [](IDispatch* d) {
      CComPtr<IDispatch> keep(d);
      return [keep](const std::vector<CComVariant>&, VARIANT* r) {
        if (!keep) return E_FAIL;
        V_VT(r) = VT_DISPATCH;
        V_DISPATCH(r) = keep;
        keep.p->AddRef();
        return S_OK;
      };
    };
    ctx->members[u"VeskData"] = give(static_cast<IVeskData*>(recorder.p));
    ctx->members[u"Language"] = give(language);
    ctx->members[u"Server"] = give(server);
    ctx->members[u"Catalog"] = [this](const std::vector<CComVariant>&, VARIANT* r) {
      if (!catalog) {
        catalog.CoCreateInstance(u"VeltraneGeneral.Catalog");
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, catalog, u"OnStartPage",
                                      {CComVariant(static_cast<IDispatch*>(context.p))});
      }
      V_VT(r) = VT_DISPATCH;
      V_DISPATCH(r) = catalog;
      catalog.p->AddRef();
      return S_OK;
    };
    ctx->members[u"IsMainThread"] = [](const std::vector<CComVariant>&, VARIANT* r) {
      V_VT(r) = VT_BOOL;
      V_BOOL(r) = VARIANT_TRUE;
      return S_OK;
    };
    ctx->members[u"AddObject"] = [this](const std::vector<CComVariant>& a, VARIANT*) {
      published[vltbase::VariantToString(a.at(0))] = a.at(1);
      return S_OK;
    };
    return ctx;
  }

  HRESULT CheckData() {
    CComPtr<IDispatch> tools;
    HRESULT hr = tools.CoCreateInstance(u"VeltraneGeneral.Tools");
    if (FAILED(hr)) return hr;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"CheckData",
                                         {CComVariant(static_cast<IDispatch*>(context.p)), CComVariant(static_cast<IDispatch*>(nullptr)),
                                          CComVariant(static_cast<IDispatch*>(nullptr))});
  }
  // A file with the core schema and the fixture item type registered.
  void Ready() {
    ASSERT_EQ(CheckData(), S_OK);
    Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(kType) +
        u"',1,'GeneralTest.Entity')");
  }
  ICatalog* Catalog() {
    CComVariant v = vltbase::GetPropertyByName(context, u"Catalog");
    return static_cast<ICatalog*>(v.pdispVal);
  }  // A catalog of the test's item type under `parent`; its id.
  std::u16string NewCatalog(const std::u16string& parent, const std::u16string& name = u"c") {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->CatalogNew(CComBSTR(kType), 1, CComVariant(parent.c_str()), &es), S_OK);
    vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(name.c_str()));
    CComBSTR id;
    EXPECT_EQ(Catalog()->CatalogUpdate(es, &id), S_OK);
    return std::u16string(vlt::view(id));
  }

  void Sql(const std::u16string& s) {
    LONG n = 0;
    ASSERT_EQ(agent->ExecuteNonQuery(CComBSTR(s.c_str()), vltbase::MissingVariant(), &n), S_OK) << vlt::to_utf8(s);
  }
  CComVariant Scalar(const std::u16string& s) {
    CComVariant v;
    EXPECT_EQ(agent->ExecuteScalar(CComBSTR(s.c_str()), vltbase::MissingVariant(), vltbase::MissingVariant(), &v), S_OK)
        << vlt::to_utf8(s);
    return v;
  }
  LONG Count(const std::u16string& s) { return vltbase::VariantToLong(Scalar(s), -1); }
  // The kept counts of each catalog's items of each type equal those counted from its memberships.
  void ExpectKeptItemCounts(const char* after) {
    auto sorted = [&](const std::u16string& sql) {
      auto rows = Rows(sql);
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    EXPECT_EQ(sorted(u"select CatalogId,PluginGuid,EntityIndex,ItemCount from VLT_Catalog_Count where ItemCount<>0"),
              sorted(u"select b.CatalogId,a.PluginGuid,a.EntityIndex,count(*) from VLT_Item a,VLT_Catalog_Item b where "
                     u"a.ItemId=b.ItemId group by b.CatalogId,a.PluginGuid,a.EntityIndex"))
        << after;
  }
  std::vector<std::vector<std::u16string>> Rows(const std::u16string& sql) {
    std::vector<std::vector<std::u16string>> out;
    auto c = vlt::ado::Connection::open(path, u"pw");
    auto rs = c->open_recordset(sql);
    for (; !rs->eof(); rs->move_next()) {
      std::vector<std::u16string> row;
      for (long i = 0; i < rs->field_count(); ++i) {
        CComVariant v;
        vlt::ado::to_variant(rs->value(i), &v);
        row.push_back(vltbase::VariantToString(v));
      }
      out.push_back(row);
    }
    return out;
  }

  std::string path;
  std::map<std::u16string, std::u16string> texts;
  std::map<std::u16string, CComVariant> published;
  CComPtr<server::CVeskDataAgent> agent;
  CComPtr<CRecorder> recorder;
  CComPtr<CNamed> context;
  CComPtr<IDispatch> catalog;
  DWORD entityCookie = 0;
};

}  // namespace general_test
