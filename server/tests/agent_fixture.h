// The fixture of the tests that drive pages against the real agent: the fixture plug-ins
// installed, the agent registered, a data plug-in's page parsed by the core library's default
// behaviour (its client context reaches the agent on first use), and, for the journal tests, the
// real general plug-in with a catalog subscriber that records what it hears.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "data_fixture.h"
#include "datafile.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "testsupport/pump.h"
#include "mshtml/window.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"
#include "win32/thread.h"

namespace data_test {

inline constexpr char16_t kData[] = u"{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}";
inline constexpr GUID kSidWebBrowserApp = "0002DF05-0000-0000-C000-000000000046"_guid;
inline constexpr char16_t kPageUrl[] = u"vlt://{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}/items.htm";

inline CComPtr<IDispatch> List(std::initializer_list<CComVariant> items) {
  CComPtr<IDispatch> list;
  EXPECT_EQ(list.CoCreateInstance(u"VeltraneCore.AjaxList"), S_OK);
  for (const CComVariant& v : items)
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, list, u"AddTail", {v});
  return list;
}
inline std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
using vlt::test::PumpUntil;

// The browser that shows the page (no real browser window runs in these tests): records where
// the client context sends the page; `refreshed` does what the engine's refresh does, if set.
class CBrowser final : public atl::Object<CBrowser, IDispatch> {
 public:
  std::vector<std::u16string> log;
  std::function<void()> refreshed;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (vlt::iequals(names[0], u"Refresh")) return *ids = 1, S_OK;
    if (vlt::iequals(names[0], u"Navigate2")) return *ids = 2, S_OK;
    if (vlt::iequals(names[0], u"LocationURL")) return *ids = 3, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 1) log.push_back(u"refresh");
    if (id == 1 && refreshed) refreshed();
    if (id == 2 && p && p->cArgs) {
      CComVariant url;
      VariantCopyInd(&url, &p->rgvarg[p->cArgs - 1]);
      log.push_back(u"navigate " + vltbase::VariantToString(url));
    }
    if (id == 3 && r) CComVariant(kPageUrl).Detach(r);
    return S_OK;
  }
};

// The page's window: its browser is the recorder; the page's script errors are kept.
struct PageHost : vlt::html::WindowHost {
  CComPtr<IDispatch> browser;
  std::vector<std::u16string> errors;
  void error(vlt::html::Window&, const std::u16string& message) override { errors.push_back(message); }
  HRESULT query_service(vlt::html::Window&, REFGUID sid, REFIID riid, void** ppv) override {
    return sid == kSidWebBrowserApp && browser ? browser->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
};

class AgentPlugins : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    CoRevokeClassObject(cookie);  // the agent runs the schema check of the test install's library
    cookie = 0;
    // The system plug-in as installed: the language store every plug-in context lends is its.
    for (const char* lib : {"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneServer.so",
                            "libVeltraneAdmin.so", "libVeltraneSystem.so", "libVeltraneBehaviors.so", VLT_FIXTURE_LIBRARY})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    ASSERT_EQ(vlt::test::run_built_program("VeltraneAgent", {"-RegServer"}), 0);
    // These pages are opened directly and stay so: no redirect into the frame page.
    {
      CComPtr<IDispatch> config;
      if (SUCCEEDED(CoCreateInstance("8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                     reinterpret_cast<void**>(&config))))
        vltbase::PutPropertyByName(config, u"EnableFrame", CComVariant(0L));
    }
    SetRoot(vlt::test::build_dir() + "/install");  // registration names the library's folder
    for (const char* name : {"dataplugin", "dataplugin2", "plainplugin", "autorunplugin"}) {
      std::string folder = home + "/plugins/" + name;
      std::filesystem::create_directories(folder);
      std::string cfg = std::string(VLT_FIXTURE_PLUGINS) + "/" + name + "/config.xml";
      std::filesystem::copy_file(cfg, folder + "/config.xml", std::filesystem::copy_options::overwrite_existing);
      std::string text = Slurp(cfg);
      auto at = text.find("guid=\"") + 6;
      std::u16string guid = vlt::from_utf8(text.substr(at, text.find('"', at) - at));
      vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + guid, u"", vlt::from_utf8(folder));
    }
    browser = atl::make<CBrowser>();
    host.browser = static_cast<IDispatch*>(browser.p);
  }
  // The data plug-in's page, parsed by the core library's default behaviour as the browser
  // attaches it; its client context reaches the agent on first use.
  // `body` is more markup and script of the page's body.
  void LoadPage(std::u16string_view body = u"") { LoadMarkup(PageMarkup(body), kPageUrl); }
  static std::u16string PageMarkup(std::u16string_view body) {
    return u"<html><body>" + std::u16string(body) + u"<xml><page><root/></page></xml></body></html>";
  }
  // `markup` as the page at `url`, with the core library's default behaviour attached.
  void LoadMarkup(std::u16string_view markup, const std::u16string& url) {
    win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    win->load(markup, url);
    ASSERT_EQ(vlt::html::attach_default_behavior(win->document(), u"VELTRANE", nullptr, nullptr), S_OK);
  }
  void TearDown() override {
    if (win) win->unload();
    win.reset();
    QuitAgent();
    DataTest::TearDown();
  }
  // The page's client context, as native code of the page reaches it.
  CComVariant PageClientContext() {
    if (!win) LoadPage();
    vlt::html::Value v;
    CComVariant cc;
    CComPtr<IDispatch> d;
    if (win && SUCCEEDED(win->exec_script(u"clientContext", u"javascript", &v)) && v.is_object())
      v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    if (d) cc = d.p;
    return cc;
  }
  // Page script: the value of the expression, as text.
  std::string Script(const std::u16string& code) {
    if (!win) LoadPage();
    vlt::html::Value v;
    HRESULT hr = win->exec_script(u"String(" + code + u")", u"javascript", &v);
    EXPECT_EQ(hr, S_OK) << vlt::to_utf8(code) << " " << vlt::to_utf8(atl::TakeErrorDescription());
    return vlt::to_utf8(v.to_string());
  }
  // The agent, as an outside client activates it (null when it cannot be reached).
  static CComPtr<IDispatch> Agent() {
    CComPtr<IDispatch> agent;
    CoCreateInstance("92976EB9-84C8-4C81-9600-224433DF9CB6"_guid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                     reinterpret_cast<void**>(&agent));
    return agent;
  }
  // Attaches this process to the agent as the client `name`; its cookie goes to `cookie`.
  static HRESULT Attach(IDispatch* agent, const char16_t* name, VARIANT* cookie) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, cookie, agent, u"Attach",
                                         {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(name),
                                          CComVariant(static_cast<LONG>(getpid()))});
  }
  std::string Log() { return Slurp(home + "/fixture.log"); }

  CComPtr<CBrowser> browser;
  PageHost host;
  std::shared_ptr<vlt::html::Window> win;
};

// A catalog subscriber of the page: each callback's rows as "name source type" texts.
class CCatalogSubscriber final : public atl::Object<CCatalogSubscriber, IDispatch> {
 public:
  std::vector<std::vector<std::string>> calls;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return *ids = DISPID_VALUE, S_OK; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs != 1 || p->rgvarg[0].vt != VT_DISPATCH) return DISP_E_BADPARAMCOUNT;
    CComVariant rows;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &rows, p->rgvarg[0].pdispVal, u"Item",
                                               {CComVariant(0L)});
    if (FAILED(hr) || rows.vt != VT_DISPATCH) return E_INVALIDARG;
    std::vector<std::string> call;
    IDispatch* es = rows.pdispVal;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"MoveFirst");
    for (;;) {
      if (vltbase::VariantToBool(vltbase::GetPropertyByName(es, u"End"), true)) break;
      std::string row;
      for (const char16_t* f : {u"Name", u"Source", u"Type"}) {
        CComVariant v;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, es, u"Item", {CComVariant(f)});
        row += (row.empty() ? "" : " ") + vlt::to_utf8(vltbase::VariantToString(v));
      }
      call.push_back(row);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"MoveNext");
    }
    calls.push_back(call);
    return S_OK;
  }
};

class AgentJournal : public AgentPlugins {
 protected:
  void SetUp() override {
    AgentPlugins::SetUp();
    if (HasFatalFailure()) return;
    // The real general plug-in (catalog service, reading threads, journal clean-up) in place of
    // the fixture library's stand-ins, which registered their ProgIDs first.
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral.so"), S_OK);
    // The install's configuration holds the shipped data plug-ins: the data file's check runs their steps.
    ASSERT_EQ(vlt::test::register_shipped_plugins(), S_OK);
    client = PageClientContext();
    ASSERT_EQ(client.vt, VT_DISPATCH);
    ASSERT_TRUE(client.pdispVal);
  }
  CComPtr<IDispatch> Get(const char16_t* name, std::initializer_list<VARIANT> args = {}) {
    CComVariant v;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, client.pdispVal, name, args), S_OK)
        << vlt::to_utf8(name) << " " << vlt::to_utf8(ErrorText());
    return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
  }
  HRESULT Call(IDispatch* o, const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* r = nullptr) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, r, o, name, args);
  }
  // One filter record: name and source.
  static CComPtr<IDispatch> Filters(std::initializer_list<std::pair<const char16_t*, const char16_t*>> filters) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(es.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    for (auto& [name, source] : filters) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"AddNew");
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, es, u"Item", {CComVariant(u"name"), CComVariant(name)});
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, es, u"Item",
                                    {CComVariant(u"source"), CComVariant(source)});
    }
    return es;
  }
  CComPtr<CCatalogSubscriber> Subscribe(IDispatch* events, IDispatch* filters) {
    auto s = atl::make<CCatalogSubscriber>();
    CComPtr<IDispatch> list = List({CComVariant(filters), CComVariant(static_cast<IDispatch*>(s.p))});
    // The subscription's parameters travel to the agent by value, the callback as a reference.
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, list, u"AsDCOM", {CComVariant(true)});
    CComVariant cookie;
    EXPECT_EQ(Call(events, u"AddSubscription", {CComVariant(5L), CComVariant(list)}, &cookie), S_OK) << vlt::to_utf8(ErrorText());
    return s;
  }
  // The journal's rows, read through a plug-in of the agent (which holds the data file).
  LONG Journal(IDispatch* plugin, const char* where = "1=1") {
    CComVariant n;
    std::u16string sql = u"select count(*) from VLT_CatalogEvent where " + vlt::from_utf8(where);
    EXPECT_EQ(Call(plugin, u"ExecuteScalar", {CComVariant(sql.c_str())}, &n), S_OK);
    return vltbase::VariantToLong(n, -1);
  }
  CComVariant client;
};

inline constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";

// The journal fixture for pages of the policy library: the library registered as the install
// registers it (the page runtime creates its factory) and the general plug-in's catalog service.
class PolicyPages : public AgentJournal {
 protected:
  void SetUp() override {
    AgentJournal::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(vlt::test::register_built_library("libVeltranePolicy.so"), S_OK);
    general = Get(u"Plugin", {CComVariant(kGeneral)});
    ASSERT_TRUE(general);
  }
  // `body` as the page, in place of the page before it; the proxies of that page went with it.
  void ReloadPage(std::u16string_view body) { ReloadMarkup(PageMarkup(body), kPageUrl); }
  void ReloadMarkup(std::u16string_view markup, const std::u16string& url) {
    if (win) win->unload();
    win.reset();
    LoadMarkup(markup, url);
    if (HasFatalFailure()) return;
    client = PageClientContext();
    general = Get(u"Plugin", {CComVariant(kGeneral)});
  }
  // A new catalog of the plug-in's entity `index` under `parent` (the root when empty).
  std::u16string NewCatalog(const char16_t* plugin, LONG index, const std::u16string& name, const std::u16string& parent = u"") {
    CComVariant fresh;
    EXPECT_EQ(Call(general, u"CatalogNew",
                   {CComVariant(plugin), CComVariant(index), parent.empty() ? vltbase::MissingVariant() : CComVariant(parent.c_str())},
                   &fresh),
              S_OK)
        << vlt::to_utf8(ErrorText());
    if (fresh.vt != VT_DISPATCH) return {};
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, fresh.pdispVal, u"Item",
                                  {CComVariant(u"CatalogName"), CComVariant(name.c_str())});
    CComVariant id;
    EXPECT_EQ(Call(general, u"CatalogUpdate", {fresh}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  // Page script run as a function's body: its return value, as text.
  std::string Page(const std::u16string& code) { return Script(u"(function () { " + code + u" })()"); }
  // Waits (pumping the page's messages, where the change records arrive) for a script condition.
  bool Until(const std::u16string& condition) {
    return PumpUntil([&] { return Page(u"return " + condition) == "true"; });
  }
  CComPtr<IDispatch> general;
};

}  // namespace data_test
