// The plug-in host with the fixture plug-ins installed into a test install: the manager, the
// proxy's session check, transactions and journal, dispatch over published objects, the context's
// server object, autorun, and the threads ending.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../platform/win32/tests/kernel_wait_helpers.h"
#include "data_fixture.h"
#include "testsupport/pump.h"
#include "VeltraneCore.h"
#include "datafile.h"
#include "events.h"
#include "msxml/com.h"
#include "pluginhost.h"
#include "win32/thread.h"
#include "vltbase/invoke.h"

namespace data_test {
namespace {

using server::CPluginManager;

constexpr char16_t kData[] = u"{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}";
constexpr char16_t kPlain[] = u"{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}";
constexpr char16_t kPlainThread[] = u"{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3AA1}";
constexpr char16_t kAutorun[] = u"{9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}";
constexpr char16_t kUnchecked[] = u"{2A6F8D31-C47B-4E92-95A3-7D1B6E4C8F01}";
constexpr char16_t kNoHandler[] = u"{2A6F8D31-C47B-4E92-95A3-7D1B6E4C8F02}";
constexpr char16_t kSafe[] = u"{00000000-0000-0000-0001-000000000002}";
constexpr CLSID kEventServiceClsid = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

size_t ThreadsOfProcess() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Serves the waiting thread's incoming calls until done() holds or a few seconds pass.
using vlt::test::PumpUntil;

// The event service is another part of the agent: this stands in for it and records what the
// host publishes.
class CEventRecorder final : public atl::Object<CEventRecorder, IDispatch> {
 public:
  static inline std::vector<std::pair<std::u16string, std::u16string>> published;  // class, first item
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (vlt::iequals(names[0], u"Publish")) return *ids = 1, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs < 2) return DISP_E_BADPARAMCOUNT;
    const VARIANT& cls = p->rgvarg[p->cArgs - 1];
    const VARIANT& data = p->rgvarg[p->cArgs - 2];
    std::u16string first;
    if (data.vt == VT_DISPATCH && data.pdispVal) {
      CComVariant v;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, data.pdispVal, u"Item", {CComVariant(0L)});
      if (v.vt == VT_BSTR) first = vlt::view(v.bstrVal);
    }
    published.emplace_back(cls.vt == VT_BSTR ? std::u16string(vlt::view(cls.bstrVal)) : u"", first);
    return S_OK;
  }
};

// What the agent context gives the host; the configuration store's merged document is built
// from the installed plug-ins' config.xml files, each marked as having passed its checks.
class CTestHost final : public atl::Object<CTestHost, IPluginHost> {
 public:
  HRESULT GetNodePlugins(IDispatch** node) override {
    *node = nullptr;
    CComPtr<IXMLDOMNode> n;
    HRESULT hr = doc->selectSingleNode(CComBSTR(u"config/plugins"), &n);
    if (FAILED(hr) || !n) return E_FAIL;
    *node = n.Detach();
    return S_OK;
  }
  HRESULT GetConfigXML(BSTR* xml) override {
    *xml = SysAllocString(text.c_str());
    return S_OK;
  }
  HRESULT GetDataManager(IDataManager_helper** out) override {
    *out = nullptr;
    return data ? data->QueryInterface(IDataManager_helper::iid, reinterpret_cast<void**>(out)) : S_OK;
  }
  HRESULT InvokeDataCloseOnPlugins(BSTR session) override {
    if (manager) manager->InvokeDataClose(session ? std::u16string(vlt::view(session)) : u"");
    return S_OK;
  }
  HRESULT PublishThreadEvent(BSTR, BSTR) override { return S_OK; }
  CComPtr<IXMLDOMDocument2> doc;
  std::u16string text;
  CComPtr<IDataManager> data;
  CPluginManager* manager = nullptr;
};

class PluginHost : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(vlt::test::register_built_library(VLT_FIXTURE_LIBRARY), S_OK);
    CoRevokeClassObject(cookie);
    cookie = RegisterFakeGeneral();  // the data tests' own schema check, not the library's copy
    std::filesystem::remove(home + "/fixture.log");
    Install();
    CComPtr<IUnknown> factory;
    atl::CreateClassFactory(&atl::CreateAndQuery<CEventRecorder>, IUnknown::iid, reinterpret_cast<void**>(&factory));
    CoRegisterClassObject(kEventServiceClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &eventCookie);
    CEventRecorder::published.clear();
    host = atl::make<CTestHost>();
    host->doc = doc;
    host->text = xml;
    manager = std::make_unique<CPluginManager>(host, [this](server::IActiveThread* t) { threads.push_back(t); });
    host->manager = manager.get();
  }
  void TearDown() override {
    if (data) Close(data);
    EndThreads();
    autorunThread.reset();
    host->manager = nullptr;
    manager.reset();
    host->data.Release();
    data.Release();
    host.Release();
    CoRevokeClassObject(eventCookie);
    DataTest::TearDown();
  }

  // The test install: each fixture plug-in's folder with its config.xml under install/plugins.
  void Install(const std::string& extra = "") {
    std::string merged = "<config><plugins>";
    for (const char* name : {"dataplugin", "plainplugin", "autorunplugin"}) {
      std::string folder = home + "/install/plugins/" + name;
      std::filesystem::create_directories(folder);
      std::filesystem::copy_file(std::string(VLT_FIXTURE_PLUGINS) + "/" + name + "/config.xml", folder + "/config.xml",
                                 std::filesystem::copy_options::overwrite_existing);
      std::string text = Slurp(folder + "/config.xml");
      text = text.substr(text.find("<plugin"));
      text.insert(text.find("<plugin") + 7, " rootPath=\"" + folder + "\" __check_error=\"false\"");
      merged += text;
    }
    merged += "<plugin guid=\"{2A6F8D31-C47B-4E92-95A3-7D1B6E4C8F01}\"><handler progid=\"VltFixture.PlainPlugin\"/></plugin>";
    merged += "<plugin guid=\"{2A6F8D31-C47B-4E92-95A3-7D1B6E4C8F02}\" __check_error=\"false\"><info/></plugin>";
    merged += "<plugin guid=\"{00000000-0000-0000-0001-000000000002}\" __check_error=\"false\">"
              "<handler progid=\"VltFixture.PlainPlugin\"/></plugin>";
    merged += extra + "</plugins></config>";
    xml = vlt::from_utf8(merged);
    doc.Release();
    ASSERT_EQ(msxml::CreateDocument(&doc), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(CComBSTR(xml.c_str()), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
  }

  // The data manager with a data file open; the session of the open file.
  std::u16string OpenData(const char* name = "a.vlt") {
    if (!data) {
      data = Manager();
      host->data = data;
      CComQIPtr<IDataManager_helper> h(data);
      h->Init(static_cast<IPluginHost*>(host.p));
      Close(data);  // the default file Init opens
    }
    MakeCoreFile(Path(name), u"");
    EXPECT_TRUE(Open(data, File(name), u""));
    return Session();
  }
  std::u16string Session() {
    CComQIPtr<IDataManager_helper> h(data);
    CComBSTR s;
    h->GetSessionId(&s);
    return s ? std::u16string(vlt::view(s)) : u"";
  }

  CComPtr<IDispatch> Proxy(const char16_t* guid) {
    CComPtr<IDispatch> p;
    EXPECT_EQ(manager->GetProxy(guid, true, &p), S_OK);
    return p;
  }
  // A page's call: the arguments, then the page's session. A plug-in's own failure arrives as an
  // exception; its code is what a page sees.
  static HRESULT CallWith(IDispatch* proxy, const char16_t* name, std::vector<CComVariant> args, VARIANT* result = nullptr,
                          int kind = vltbase::kInvokeMethod) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT hr = proxy->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> a(args.rbegin(), args.rend());
    DISPPARAMS dp{a.empty() ? nullptr : a.data(), nullptr, static_cast<UINT>(a.size()), 0};
    EXCEPINFO ex{};
    CComVariant r;
    hr = proxy->Invoke(id, IID_NULL, 0, static_cast<WORD>(kind), &dp, &r, &ex, nullptr);
    if (hr == DISP_E_EXCEPTION) hr = ex.scode;
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    if (result) {
      VariantClear(result);
      r.Detach(result);
    }
    return hr;
  }

  std::string LogText() { return Slurp(home + "/fixture.log"); }

  LONG Rows(const char* file, const char16_t* table) {
    auto c = vlt::ado::Connection::open(Path(file), u"");
    auto rs = c->open_recordset(std::u16string(u"select count(*) from ") + table, {});
    LONG n = static_cast<LONG>(rs->value(0).i);
    rs->close();
    c->close();
    return n;
  }

  // What the agent context's ReadyDispose does: ask every thread to end, then wait until all have.
  // The autorun thread with the agent as its input, ended with the other threads.
  server::CAutoRunThread& StartAutorun(IAgent* agent) {
    autorunThread = std::make_unique<server::CAutoRunThread>();
    auto* params = new server::CComThreadParam;
    params->AddInput(agent);
    EXPECT_TRUE(autorunThread->Start(params));
    threads.push_back(autorunThread.get());
    return *autorunThread;
  }
  void EndThreads() {
    for (auto* t : threads) t->Stop(false);
    EXPECT_TRUE(PumpUntil([&] {
      for (auto* t : threads)
        if (!t->Finished()) return false;
      return true;
    }));
    threads.clear();
  }

  std::u16string xml;
  CComPtr<IXMLDOMDocument2> doc;
  CComPtr<CTestHost> host;
  CComPtr<IDataManager> data;
  std::unique_ptr<CPluginManager> manager;
  std::vector<server::IActiveThread*> threads;
  std::unique_ptr<server::CAutoRunThread> autorunThread;
  DWORD eventCookie = 0;
};

TEST_F(PluginHost, DataCallsRunOnTheSharedDataThreadAndStartTheirPluginOnce) {
  std::u16string session = OpenData();
  CComPtr<IDispatch> p = Proxy(kData);
  ASSERT_TRUE(p);
  for (int i = 0; i < 20; ++i) {
    CComVariant tid;
    ASSERT_EQ(CallWith(p, u"WriteItem", {CComVariant((u"item" + vlt::from_utf8(std::to_string(i))).c_str()),
                                         CComVariant(session.c_str())},
                       &tid),
              S_OK);
    // Its own threadRef does not take a data plug-in off the shared data thread.
    EXPECT_EQ(static_cast<DWORD>(tid.lVal), manager->ThreadIdOf(server::kDataThreadKey));
  }
  EXPECT_NE(manager->ThreadIdOf(server::kDataThreadKey), GetCurrentThreadId());
  EXPECT_EQ(Rows("a.vlt", u"VLT_PluginData where ItemName like 'item%'"), 20);
  std::string log = LogText();
  EXPECT_EQ(Count(log, "start {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 1) << log;
  EXPECT_EQ(Count(log, "dataopen {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 1) << log;
  // The cached proxy is the same object on every request.
  CComPtr<IDispatch> again = Proxy(kData);
  EXPECT_EQ(again.p, p.p);
}

TEST_F(PluginHost, PageCallsWithAWrongSessionOrNoFileAreRefusedBeforeThePluginRuns) {
  CComPtr<IDispatch> p = Proxy(kData);
  // No data file open.
  EXPECT_EQ(CallWith(p, u"WriteItem", {CComVariant(u"x"), CComVariant(u"{ANY}")}), VLT_E_NO_DATA_FILE);
  std::u16string session = OpenData();
  struct Case {
    const char* what;
    std::vector<CComVariant> args;
    HRESULT expected;
  } cases[] = {
      {"stale session", {CComVariant(u"x"), CComVariant(u"{11111111-2222-3333-4444-555555555555}")}, VLT_E_SESSION_CHANGED},
      {"empty session", {CComVariant(u"x"), CComVariant(u"")}, VLT_E_SESSION_CHANGED},
      {"last argument not a text", {CComVariant(u"x"), CComVariant(5)}, E_INVALIDARG},
      {"no arguments", {}, E_INVALIDARG},
  };
  for (auto& c : cases) EXPECT_EQ(CallWith(p, u"WriteItem", c.args), c.expected) << c.what;
  EXPECT_EQ(Rows("a.vlt", u"VLT_PluginData where ItemName='x'"), 0);
  EXPECT_EQ(CallWith(p, u"noop", {CComVariant(session.c_str())}), S_OK);
  EXPECT_EQ(CallWith(p, u"noop", {CComVariant(u"{stale}")}), VLT_E_SESSION_CHANGED);
}

TEST_F(PluginHost, AFailedCallLeavesNoRowsNorEventAndACommittedOnePublishesOne) {
  std::u16string session = OpenData();
  CEventRecorder::published.clear();  // the default file's new flags were announced when it was made
  CComPtr<IDispatch> p = Proxy(kData);
  EXPECT_EQ(CallWith(p, u"WriteThenFail", {CComVariant(u"lost"), CComVariant(session.c_str())}), E_UNEXPECTED);
  EXPECT_EQ(Rows("a.vlt", u"VLT_PluginData where ItemName='lost'"), 0);
  EXPECT_EQ(Rows("a.vlt", u"VLT_CatalogEvent"), 0);
  EXPECT_TRUE(CEventRecorder::published.empty());

  CComVariant tid;
  EXPECT_EQ(CallWith(p, u"WriteItem", {CComVariant(u"kept"), CComVariant(session.c_str())}, &tid), S_OK);
  EXPECT_EQ(Rows("a.vlt", u"VLT_PluginData where ItemName='kept'"), 1);
  ASSERT_EQ(CEventRecorder::published.size(), 1u);
  EXPECT_EQ(CEventRecorder::published[0].first, u"VeltraneGeneral2.EventClassCatalog");
  // The publication names the call's journal rows.
  std::u16string cookie = CEventRecorder::published[0].second;
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(Rows("a.vlt", (u"VLT_CatalogEvent where CookieId='" + cookie + u"'").c_str()), 1);
  // A read-only call publishes nothing.
  EXPECT_EQ(CallWith(p, u"noop", {CComVariant(session.c_str())}), S_OK);
  EXPECT_EQ(CEventRecorder::published.size(), 1u);
}

TEST_F(PluginHost, DataEventsFollowTheDataSession) {
  std::u16string first = OpenData("a.vlt");
  CComPtr<IDispatch> p = Proxy(kData);
  EXPECT_EQ(CallWith(p, u"noop", {CComVariant(first.c_str())}), S_OK);
  // Closing the file tells the data plug-in through InvokeDataClose with that file's session.
  ASSERT_TRUE(Close(data));
  std::string log = LogText();
  EXPECT_EQ(Count(log, "dataclose {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 1) << log;
  std::u16string second = OpenData("b.vlt");
  ASSERT_NE(first, second);
  EXPECT_EQ(CallWith(p, u"noop", {CComVariant(first.c_str())}), VLT_E_SESSION_CHANGED);
  EXPECT_EQ(CallWith(p, u"noop", {CComVariant(second.c_str())}), S_OK);
  log = LogText();
  EXPECT_EQ(Count(log, "dataopen {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 2) << log;
  // A close of a session the plug-in never saw delivers nothing.
  EXPECT_EQ(CallWith(p, u"InvokeDataClose", {CComVariant(first.c_str())}), S_OK);
  EXPECT_EQ(Count(LogText(), "dataclose {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 1);
}

TEST_F(PluginHost, RefusedDescriptionsCacheNothing) {
  struct Case {
    const char16_t* guid;
    const char* why;
  } cases[] = {{u"{2A6F8D31-C47B-4E92-95A3-7D1B6E4C8FEE}", "unknown"},
               {kUnchecked, "no check attribute"},
               {kNoHandler, "no handler"},
               {u"{F1C70000\"]|//*[\"x}", "quote in the GUID"}};
  for (auto& c : cases) {
    CComPtr<IDispatch> p;
    EXPECT_EQ(manager->GetProxy(c.guid, true, &p), E_FAIL) << c.why;
    EXPECT_FALSE(p) << c.why;
    EXPECT_EQ(manager->GetProxy(c.guid, false, &p), S_OK) << c.why;
    EXPECT_FALSE(p) << c.why;
  }
  // A running plug-in is found without being started again; one never requested is not started.
  CComPtr<IDispatch> none;
  EXPECT_EQ(manager->GetProxy(kPlain, false, &none), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(manager->ThreadCount(), 0u);
}

TEST_F(PluginHost, NamesResolveOverTheHandlerAndItsPublishedObjects) {
  CComPtr<IDispatch> p = Proxy(kPlain);
  CComBSTR session(u"");
  CComVariant r;
  // Handler first; "object.member" reaches the object itself.
  EXPECT_EQ(CallWith(p, u"Refresh", {CComVariant(session)}, &r), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"plugin");
  EXPECT_EQ(CallWith(p, u"extra.Refresh", {CComVariant(session)}, &r), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"extra");
  EXPECT_EQ(CallWith(p, u"Items", {CComVariant(session)}, &r), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"helper items");
  // Dynamic ids from 10001; the session argument does not reach the plug-in.
  DISPID a = 0, b = 0, c = 0;
  LPOLESTR n1 = const_cast<LPOLESTR>(u"Echo"), n2 = const_cast<LPOLESTR>(u"echo"), n3 = const_cast<LPOLESTR>(u"Echo");
  ASSERT_EQ(p->GetIDsOfNames(IID_NULL, &n1, 1, 0, &a), S_OK);
  ASSERT_EQ(p->GetIDsOfNames(IID_NULL, &n2, 1, 0, &b), S_OK);
  ASSERT_EQ(p->GetIDsOfNames(IID_NULL, &n3, 1, 0, &c), S_OK);
  EXPECT_GT(a, 10000);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(CallWith(p, u"Echo", {CComVariant(7), CComVariant(session)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 7);
  // call: the member name first; "=name" reads, "name=" writes.
  EXPECT_EQ(CallWith(p, u"call", {CComVariant(u"Echo"), CComVariant(5), CComVariant(session)}, &r), S_OK);
  EXPECT_EQ(r.lVal, 5);
  EXPECT_EQ(CallWith(p, u"call", {CComVariant(u"=ThreadId"), CComVariant(session)}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(CallWith(p, u"call", {CComVariant(3), CComVariant(session)}), E_INVALIDARG);
  EXPECT_EQ(CallWith(p, u"call", {CComVariant(u"x")}), E_INVALIDARG);
  EXPECT_EQ(CallWith(p, u"call", {}), E_INVALIDARG);
  // Unknown names fail at look-up.
  DISPID d;
  LPOLESTR unknown = const_cast<LPOLESTR>(u"NoSuchMember");
  EXPECT_EQ(p->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &d), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(Count(LogText(), "start {4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}"), 1);
}

// getobject through a page's proxy is the session check alone: it answers no object, so a page
// never holds a published object outside the proxy's check, transaction and journal. Pages reach
// the published objects' members through the proxy; the plug-in's own code has its context's
// GetObject.
TEST_F(PluginHost, GetobjectChecksThePagesSessionAndHandsNoPublishedObjectOut) {
  std::u16string session = OpenData();
  CComPtr<IDispatch> data = Proxy(kData);
  CComVariant r;
  EXPECT_EQ(CallWith(data, u"getobject", {CComVariant(u"Catalog"), CComVariant(session.c_str())}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_EMPTY);
  EXPECT_EQ(CallWith(data, u"getobject", {CComVariant(u"Catalog"), CComVariant(u"{A0000000-0000-0000-0000-00000000000F}")}, &r),
            VLT_E_SESSION_CHANGED);
  EXPECT_EQ(CallWith(data, u"Catalog.Items", {CComVariant(session.c_str())}, &r), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"catalog items");
  EXPECT_EQ(CallWith(data, u"Items", {CComVariant(session.c_str())}, &r), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"catalog items");
  CComPtr<IDispatch> plain = Proxy(kPlain);
  r.Clear();
  EXPECT_EQ(CallWith(plain, u"getobject", {CComVariant(u"extra"), CComVariant(u"")}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_EMPTY);
  CComVariant context, extra;
  ASSERT_EQ(CallWith(plain, u"Context", {CComVariant(u"")}, &context, vltbase::kInvokeGet), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &extra, context.pdispVal, u"GetObject",
                                          {CComVariant(u"EXTRA")}),
            S_OK);
  ASSERT_EQ(extra.vt, VT_DISPATCH);
  ASSERT_TRUE(extra.pdispVal);
  r.Clear();
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, extra.pdispVal, u"Refresh"), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"extra");
}

TEST_F(PluginHost, PagesPublishOnlyTheClassesTheDescriptionDeclares) {
  CComPtr<IDispatch> p = Proxy(kPlain);
  EXPECT_EQ(CallWith(p, u"addObject", {CComVariant(u"Tools"), CComVariant(u"VltFixture.Helper")}), S_OK);
  EXPECT_EQ(CallWith(p, u"addObject", {CComVariant(u"TOOLS"), CComVariant(u"VltFixture.Helper")}), E_FAIL);
  // A class the description does not declare is refused, however harmless it looks.
  EXPECT_EQ(CallWith(p, u"addObject", {CComVariant(u"reg"), CComVariant(u"VeltraneCore.Reg")}), E_ACCESSDENIED);
  EXPECT_EQ(CallWith(p, u"addObject", {CComVariant(u"n"), CComVariant(5)}), E_INVALIDARG);
  EXPECT_EQ(CallWith(p, u"addObject", {CComVariant(u"only")}), E_INVALIDARG);
  CComVariant r;
  EXPECT_EQ(CallWith(p, u"tools.Refresh", {CComVariant(u"")}, &r), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"extra");
  // Objects made for a call hear OnEndPage after it.
  EXPECT_GE(Count(LogText(), "endpage helper"), 1);
  EXPECT_EQ(CallWith(p, u"removeObject", {CComVariant(u"tools")}), S_OK);
  EXPECT_EQ(CallWith(p, u"tools.Refresh", {CComVariant(u"")}, &r), DISP_E_UNKNOWNNAME);
  // The same rule holds for the plug-in's own Server.CreateObject.
  EXPECT_EQ(CallWith(p, u"Make", {CComVariant(u"VeltraneCore.Reg"), CComVariant(u"")}), E_ACCESSDENIED);
  EXPECT_EQ(CallWith(p, u"Make", {CComVariant(u"VltFixture.Helper"), CComVariant(u"")}, &r), S_OK);
  // The safe plug-in offers no built-in members.
  CComPtr<IDispatch> safe = Proxy(kSafe);
  DISPID d;
  LPOLESTR noop = const_cast<LPOLESTR>(u"noop");
  EXPECT_EQ(safe->GetIDsOfNames(IID_NULL, &noop, 1, 0, &d), DISP_E_UNKNOWNNAME);
}

TEST_F(PluginHost, MapPathStaysInsideThePluginFolder) {
  CComPtr<IDispatch> p = Proxy(kPlain);
  std::u16string root = vlt::from_utf8(home + "/install/plugins/plainplugin");
  struct Case {
    const char16_t* path;
    HRESULT hr;
    std::u16string expected;
  } cases[] = {
      {u"images/a.png", S_OK, root + u"\\images\\a.png"},
      {u"\\images\\a.png", S_OK, root + u"\\images\\a.png"},
      {u"a/./b.htm", S_OK, root + u"\\a\\b.htm"},
      {u"../x", E_FAIL, {}},
      {u"a\\..\\..\\x", E_FAIL, {}},
      {u"images/..", E_FAIL, {}},  // a parent step at the end
      {u"...\\x", E_FAIL, {}},
  };
  for (auto& c : cases) {
    CComVariant r;
    EXPECT_EQ(CallWith(p, u"MapPath", {CComVariant(c.path), CComVariant(u"")}, &r), c.hr) << vlt::to_utf8(c.path);
    if (c.hr == S_OK) {
      EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), c.expected);
    }
  }
}

TEST_F(PluginHost, PluginsAndTheirThreadsShareThreadsByKey) {
  std::u16string session = OpenData();
  size_t before = ThreadsOfProcess();
  CComPtr<IDispatch> plain = Proxy(kPlain), thread = Proxy(kPlainThread), dataProxy = Proxy(kData);
  CComVariant t1, t2, t3;
  ASSERT_EQ(CallWith(plain, u"ThreadId", {CComVariant(u"")}, &t1, vltbase::kInvokeGet), S_OK);
  ASSERT_EQ(CallWith(thread, u"ThreadId", {CComVariant(u"")}, &t2, vltbase::kInvokeGet), S_OK);
  ASSERT_EQ(CallWith(dataProxy, u"ThreadId", {CComVariant(session.c_str())}, &t3, vltbase::kInvokeGet), S_OK);
  EXPECT_EQ(t1.lVal, t2.lVal);  // the thread entry's threadRef names its plug-in
  EXPECT_NE(t1.lVal, t3.lVal);
  EXPECT_EQ(manager->ThreadCount(), 2u);
  // Each requested GUID has its own proxy, handler and context.
  CComVariant c1, c2, g;
  ASSERT_EQ(CallWith(thread, u"Context", {CComVariant(u"")}, &c2, vltbase::kInvokeGet), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &g, c2.pdispVal, u"ThreadGuid"), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(g.bstrVal)), kPlainThread);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &g, c2.pdispVal, u"IsMainThread"), S_OK);
  EXPECT_EQ(g.boolVal, VARIANT_FALSE);
  c2.Clear();
  g.Clear();

  // The agent's shutdown: every plug-in thread ends, after OnPluginStop, and none is left.
  EndThreads();
  std::string log = LogText();
  EXPECT_EQ(Count(log, "stop {4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}"), 2) << log;
  EXPECT_EQ(Count(log, "stop {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 1) << log;
  plain.Release();
  thread.Release();
  dataProxy.Release();
  host->manager = nullptr;
  manager.reset();
  EXPECT_TRUE(PumpUntil([&] { return ThreadsOfProcess() <= before; })) << ThreadsOfProcess() << " > " << before;
}

// The agent as autorun sees it: its configuration and its data session.
class CAgentDouble final : public atl::Object<CAgentDouble, atl::IDispatchImpl<IAgent>> {
 public:
  class CConfig final : public atl::Object<CConfig, IDispatch> {
   public:
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
      return vlt::iequals(names[0], u"getConfigXML") ? (*ids = 1, S_OK) : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
      r->vt = VT_BSTR;
      r->bstrVal = SysAllocString(xml.c_str());
      return S_OK;
    }
    std::u16string xml;
  };
  HRESULT Start() override { return S_OK; }
  HRESULT Attach(VARIANT, VARIANT, VARIANT, LONG* c) override { return *c = 0, E_NOTIMPL; }
  HRESULT Detach(LONG) override { return E_NOTIMPL; }
  HRESULT DetachOnly(LONG) override { return E_NOTIMPL; }
  HRESULT get_AttachCount(LONG* n) override { return *n = 0, S_OK; }
  HRESULT get_PluginProxy(BSTR, IDispatch** p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT get_PluginProxyTry(BSTR, IDispatch** p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT get_SessionId(BSTR* s) override {
    if (onSession) onSession();
    return *s = SysAllocString(session.c_str()), S_OK;
  }
  HRESULT get_Config(IDispatch** p) override {
    *p = config;
    config->AddRef();
    return S_OK;
  }
  HRESULT get_Language(IDispatch** p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT get_Event(IDispatch** p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT get_DataManager(IDispatch** p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT get_RemoteObject(IDispatch** p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT GetGuidPath(BSTR, BSTR* p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT GetNameGuid(BSTR, BSTR* p) override { return *p = nullptr, E_NOTIMPL; }
  HRESULT Quit(VARIANT, LONG* n) override { return *n = 0, E_NOTIMPL; }
  std::u16string session;
  std::function<void()> onSession;  // runs on the agent's thread inside each SessionId call
  CComPtr<CConfig> config = atl::make<CConfig>();
};

TEST_F(PluginHost, AutorunItemsHearOfTheAgentAndOfDataFiles) {
  auto agent = atl::make<CAgentDouble>();
  agent->config->xml = xml;
  agent->session = u"{A0000000-0000-0000-0000-000000000001}";  // a file is already open
  server::CAutoRunThread& autorun = StartAutorun(agent);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 1; })) << LogText();
  EXPECT_EQ(LogText().rfind("runstart page", 0), 0u) << LogText();
  // Another file: close, then open with a new page.
  agent->session = u"{A0000000-0000-0000-0000-000000000002}";
  autorun.PostMessage(server::kMsgDataState, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 2; })) << LogText();
  EXPECT_EQ(Count(LogText(), "rundataclose"), 1);
  agent->session.clear();
  autorun.PostMessage(server::kMsgDataState, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataclose") == 2; })) << LogText();
  EndThreads();
  std::string log = LogText();
  EXPECT_EQ(Count(log, "runstop"), 1) << log;
  EXPECT_EQ(Count(log, "rundataclose"), 2) << log;  // nothing open at the stop: no further close
}

// A close met while this thread serves a call of the autorun thread (the data manager's Close taken
// in while the agent's thread waits inside the autorun thread's call): the autorun thread waits
// for that call and cannot answer from its loop, so the notice gives up at once instead of
// holding both threads until its time-out.
TEST_F(PluginHost, ACloseMetWhileServingACallOfTheAutorunThreadDoesNotWaitForIt) {
  auto agent = atl::make<CAgentDouble>();
  agent->config->xml = xml;
  agent->session = u"{A0000000-0000-0000-0000-000000000006}";
  HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> calls{0};
  bool answered = true;
  agent->onSession = [&] {
    if (calls++ != 0) return;
    SetEvent(inside);
    answered = server::NotifyAutorunDataClosing();
    SetEvent(returned);
  };
  std::atomic<bool> quick{false};
  std::thread watch([&] {
    if (vlt::test::signalled_within(inside, std::chrono::seconds(20)))
      quick = vlt::test::signalled_within(returned, std::chrono::seconds(5));
  });
  StartAutorun(agent);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 1; })) << LogText();
  watch.join();
  EXPECT_TRUE(quick.load());
  EXPECT_FALSE(answered);
  // The thread was not left a notice to answer later: a close now is heard of once, as ever.
  ASSERT_TRUE(server::NotifyAutorunDataClosing());
  EXPECT_EQ(Count(LogText(), "rundataclose"), 1) << LogText();
  EndThreads();
  CloseHandle(inside);
  CloseHandle(returned);
}

// A file opened after the agent started: the data manager's notice reaches the thread without the
// event service.
TEST_F(PluginHost, AutorunItemsHearOfAFileOpenedLaterThroughTheDataManagersNotice) {
  auto agent = atl::make<CAgentDouble>();
  agent->config->xml = xml;
  StartAutorun(agent);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "runstart page") == 1; })) << LogText();
  agent->session = u"{A0000000-0000-0000-0000-000000000003}";
  server::NotifyAutorunDataState();
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 1; })) << LogText();
  agent->session.clear();
  server::NotifyAutorunDataState();
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataclose") == 1; })) << LogText();
  EndThreads();
}

// The data manager's notice before a close: the items have heard of the close when it returns,
// while the file is still open, and the close itself tells them nothing more.
TEST_F(PluginHost, AutorunItemsHearOfACloseBeforeTheFileGoesAndOnlyOnce) {
  EXPECT_FALSE(server::NotifyAutorunDataClosing());  // no autorun thread: nobody to wait for
  auto agent = atl::make<CAgentDouble>();
  agent->config->xml = xml;
  agent->session = u"{A0000000-0000-0000-0000-000000000004}";
  StartAutorun(agent);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 1; })) << LogText();
  ASSERT_TRUE(server::NotifyAutorunDataClosing());
  EXPECT_EQ(Count(LogText(), "rundataclose"), 1) << LogText();
  // Notices while the file is still open, then once it closed, change nothing (each notice of a
  // close is answered after what was posted before it).
  server::NotifyAutorunDataState();
  ASSERT_TRUE(server::NotifyAutorunDataClosing());
  agent->session.clear();
  server::NotifyAutorunDataState();
  ASSERT_TRUE(server::NotifyAutorunDataClosing());
  EXPECT_EQ(Count(LogText(), "rundataclose"), 1) << LogText();
  EXPECT_EQ(Count(LogText(), "rundataopen"), 1) << LogText();
  // The next file is heard of as ever.
  agent->session = u"{A0000000-0000-0000-0000-000000000005}";
  server::NotifyAutorunDataState();
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 2; })) << LogText();
  EndThreads();
  EXPECT_EQ(Count(LogText(), "rundataclose"), 2) << LogText();
}

// An item whose OnDataOpen fails (its page cannot reach the agent while the organiser changes
// pages) is told again until it succeeds, and no longer once the file is closed.
TEST_F(PluginHost, AutorunItemsThatFailTheOpenAreToldAgainWhileTheFileIsOpen) {
  auto agent = atl::make<CAgentDouble>();
  agent->config->xml = xml;
  agent->session = u"{A0000000-0000-0000-0000-000000000004}";
  setenv("VLT_FIXTURE_OPEN_FAILURES", "2", 1);
  server::CAutoRunThread& autorun = StartAutorun(agent);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen page") == 1; })) << LogText();
  EXPECT_EQ(Count(LogText(), "rundataopen refused"), 2) << LogText();
  Sleep(600);  // past two further retry periods: an item that succeeded is not told again
  EXPECT_EQ(Count(LogText(), "rundataopen"), 3) << LogText();
  // Another file whose items keep failing, then closed: the retries end with it.
  setenv("VLT_FIXTURE_OPEN_FAILURES", "1000", 1);
  agent->session = u"{A0000000-0000-0000-0000-000000000005}";
  autorun.PostMessage(server::kMsgDataState, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataopen refused") >= 4; })) << LogText();
  agent->session.clear();
  autorun.PostMessage(server::kMsgDataState, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(LogText(), "rundataclose") == 2; })) << LogText();
  int refused = Count(LogText(), "rundataopen refused");
  Sleep(600);
  EXPECT_EQ(Count(LogText(), "rundataopen refused"), refused) << LogText();
  EndThreads();
  unsetenv("VLT_FIXTURE_OPEN_FAILURES");
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

// The general plug-in as the host runs it: pages reach its handler and its data object
// through its proxy, and that data object reads and never writes.
TEST_F(PluginHost, TheGeneralPluginServesPagesWhoseSqlOnlyReads) {
  const char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";
  Install("<plugin guid=\"{00000000-0000-0000-0001-000000000001}\" __check_error=\"false\">"
          "<info handleData=\"true\" fileVersion=\"2\"/><handler progid=\"VeltraneGeneral.Plugin\"/></plugin>");
  host->doc = doc;
  host->text = xml;
  std::u16string session = OpenData();
  CComPtr<IDispatch> p = Proxy(kGeneral);
  ASSERT_TRUE(p);
  CComVariant r;
  // The handler's own members and the data object it publishes.
  ASSERT_EQ(CallWith(p, u"DataFileGUID", {CComVariant(session.c_str())}, &r, vltbase::kInvokeGet), S_OK);
  EXPECT_EQ(vltbase::VariantToString(r).size(), 38u);
  ASSERT_EQ(CallWith(p, u"OpenEntityset", {CComVariant(u"select * from VLT_Catalog"), CComVariant(session.c_str())}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  for (const char16_t* sql : {u"delete from VLT_Catalog", u"select 1; delete from VLT_Catalog", u"drop table VLT_Item"})
    EXPECT_TRUE(FAILED(CallWith(p, u"ExecuteNonQuery", {CComVariant(sql), CComVariant(session.c_str())}))) << vlt::to_utf8(sql);
  EXPECT_TRUE(FAILED(CallWith(p, u"OpenEntityset", {CComVariant(u"select 1; delete from VLT_Catalog"), CComVariant(session.c_str())})));
  EXPECT_EQ(Rows("a.vlt", u"VLT_Catalog"), 1);
  EXPECT_EQ(Rows("a.vlt", u"VLT_Item"), 0);
}

// The client check: dead clients (their apartment is gone) are detached, live ones kept; a failing
// detach ends the sweep.
class CDetachRecorder final : public atl::Object<CDetachRecorder, IDispatch> {
 public:
  std::vector<LONG> detached;
  LONG failOn = -1;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    return vlt::iequals(names[0], u"DetachOnly") ? (*ids = 1, S_OK) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs != 1 || p->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
    if (p->rgvarg[0].lVal == failOn) return E_ACCESSDENIED;
    detached.push_back(p->rgvarg[0].lVal);
    return S_OK;
  }
};

class ToolsThread : public server::CComThread {
 public:
  ToolsThread() : CComThread(u"ClientOfTest") {}

 protected:
  const CLSID* GetClassIds() override {
    static const CLSID ids[] = {"9447249A-DEC6-4162-9151-681E8ABE5E47"_guid, GUID_NULL};
    return ids;
  }
};

TEST_F(PluginHost, TheClientCheckDetachesClientsWhoseProcessIsGone) {
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral2.so"), S_OK);
  // A client whose apartment ended answers as a killed process's object does: disconnected.
  ToolsThread gone;
  ASSERT_TRUE(gone.Start());
  CComPtr<IDispatch> dead;
  ASSERT_EQ(gone.GetResult(0, &dead), S_OK);
  ASSERT_TRUE(dead);
  gone.Stop(true);
  CComPtr<IDispatch> live;
  ASSERT_EQ(CoCreateInstance("9447249A-DEC6-4162-9151-681E8ABE5E47"_guid, nullptr, CLSCTX_ALL, IDispatch::iid,
                             reinterpret_cast<void**>(&live)),
            S_OK);
  struct Case {
    const char* what;
    std::vector<CComVariant> after;  // what follows the agent
    LONG failOn;
    std::vector<LONG> detached;
    HRESULT hr;
  } cases[] = {
      {"one dead among live", {CComVariant(1), CComVariant(live), CComVariant(2), CComVariant(dead), CComVariant(3),
                               CComVariant(live)}, -1, {2}, S_OK},
      {"a last unpaired element is ignored", {CComVariant(1), CComVariant(dead), CComVariant(7)}, -1, {1}, S_OK},
      {"a failing detach ends the sweep", {CComVariant(4), CComVariant(dead), CComVariant(5), CComVariant(dead)}, 4, {},
       E_ACCESSDENIED},
  };
  for (auto& c : cases) {
    auto agent = atl::make<CDetachRecorder>();
    agent->failOn = c.failOn;
    CComPtr<IDispatch> list = server::MakeList({CComVariant(static_cast<IDispatch*>(agent))});
    for (auto& v : c.after) {
      LONGLONG pos = 0;
      CComQIPtr<IAjaxList>(list)->AddTail(v, &pos);
    }
    CComPtr<IDispatch> check;
    ASSERT_EQ(check.CoCreateInstance(u"VeltraneGeneral2.EventClassCheckClient"), S_OK);
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, check, u"Action", {CComVariant(list)}),
              c.hr)
        << c.what;
    EXPECT_EQ(agent->detached, c.detached) << c.what;
  }
}

}  // namespace
}  // namespace data_test
