// The shell tools object's actions on a page of the built core library: a document of the HTML
// engine whose window host answers the modal dialogs, the page's real client context talking to a
// stand-in agent (its configuration, data reader and plug-in values), and the desktop model that
// records mail. Item navigation is a table of cases with the effects each one had.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "../../core/client/tests/doubles.h"
#include "VeltraneCoreHost.h"
#include "mshtml/behavior.h"
#include "mshtml/window.h"
#include "testsupport/home.h"
#include "vltbase/browser.h"
#include "win32/desktop.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;
using client_test::Args;
using client_test::Scripted;
using vltbase::MissingVariant;

constexpr char16_t kPlugin[] = u"{3C1D5E7A-0B2F-4A68-9E13-7F5A2B8C4D01}";
constexpr char16_t kRegistryAlert[] = u"{A1E2B3C4-D5E6-4F70-8192-A3B4C5D6E7F8}";
constexpr char16_t kDataAlert[] = u"{B1E2B3C4-D5E6-4F70-8192-A3B4C5D6E7F9}";
constexpr CLSID kHandlerClsid = "5D0C2B1A-7E6F-4A3B-9C8D-1E2F3A4B5C6D"_guid;

std::vector<std::string>* g_log = nullptr;
void Log(const std::u16string& line) {
  if (g_log) g_log->push_back(vlt::to_utf8(line));
}

std::u16string ArgText(const VARIANT& v) {
  if (v.vt == VT_ERROR) return u"<missing>";
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) return v.punkVal ? u"<object>" : u"<null>";
  return vltbase::VariantToString(v);
}

std::u16string FieldText(IDispatch* entity, const char16_t* name) {
  CComVariant v;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, entity, u"Item", {CComVariant(name)});
  return ArgText(v);
}

constexpr char16_t kConfig[] = uR"(<veltrane><plugins>
<plugin guid="{3C1D5E7A-0B2F-4A68-9E13-7F5A2B8C4D01}" __check_error="false">
  <entities>
    <entity index="0" class="">
      <pages>
        <page name="edit" url="edit.htm" useDialog="true" dialogFeatures="dialogWidth:400px"/>
        <page name="view" url="view.htm"/>
        <page name="list" url="list.htm"/>
        <page name="do" class="VltToolsTest.Handler" method="Open"/>
        <page name="broken" class="VltToolsTest.Missing" method="Open"/>
      </pages>
    </entity>
    <entity index="1"/>
    <entity index="2" class="VltToolsTest.Handler"/>
    <entity index="3" class="VltToolsTest.Missing"/>
    <entity index="4">
      <pages>
        <page name="edit" url="editor.htm"/>
      </pages>
    </entity>
  </entities>
  <alerts>
    <alert guid="{A1E2B3C4-D5E6-4F70-8192-A3B4C5D6E7F8}" useData="false"/>
    <alert guid="{B1E2B3C4-D5E6-4F70-8192-A3B4C5D6E7F9}" defaultValue="true"/>
  </alerts>
</plugin>
</plugins></veltrane>)";

// An object whose members are recorded methods and values, and which answers services.
class Obj : public atl::Object<Obj, IDispatch, IServiceProvider> {
 public:
  std::u16string label;
  std::map<std::u16string, CComVariant> values;
  std::vector<std::u16string> methods;
  std::map<std::u16string, CComVariant> answers;  // what a method answers
  std::vector<std::pair<GUID, CComPtr<IUnknown>>> services;

  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n(vlt::view(names[0]));
    int i = 1;
    for (auto& m : methods) {
      if (vlt::iequals(m, n)) return *ids = i, S_OK;
      ++i;
    }
    for (auto& [k, v] : values) {
      if (vlt::iequals(k, n)) return *ids = i, S_OK;
      ++i;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    std::vector<CComVariant> args;
    for (UINT i = p ? p->cArgs : 0; i > 0; --i) args.emplace_back(p->rgvarg[i - 1]);
    size_t i = static_cast<size_t>(id - 1);
    if (i < methods.size()) {
      std::u16string line = label + u"." + methods[i] + u"(";
      for (size_t a = 0; a < args.size(); ++a) line += (a ? u"|" : u"") + ArgText(args[a]);
      Log(line + u")");
      auto a = answers.find(methods[i]);
      if (r && a != answers.end()) VariantCopy(r, &a->second);
      return S_OK;
    }
    i -= methods.size();
    if (i >= values.size()) return DISP_E_MEMBERNOTFOUND;
    auto it = std::next(values.begin(), static_cast<long>(i));
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      Log(label + u"." + it->first + u"=" + ArgText(args.back()));
      it->second = args.back();
      return S_OK;
    }
    if (r) VariantCopy(r, &it->second);
    return S_OK;
  }
  HRESULT QueryService(REFGUID sid, REFIID riid, void** out) override {
    *out = nullptr;
    for (auto& [g, o] : services)
      if (g == sid && o) return o->QueryInterface(riid, out);
    return E_NOINTERFACE;
  }
  void Clear() {
    values.clear();
    answers.clear();
    services.clear();
  }
};

CComPtr<Obj> Make(std::u16string label) {
  auto o = atl::make<Obj>();
  o->label = std::move(label);
  return o;
}

// The handler class a page element names: records the navigation entity it is handed.
// Also an entity's class: answers an item's icon.
int g_handlers = 0;
class Handler : public atl::Object<Handler, IDispatch> {
 public:
  Handler() { ++g_handlers; }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (vlt::iequals(vlt::view(names[0]), u"GetItemIcon")) return *ids = 2, S_OK;
    return vlt::iequals(vlt::view(names[0]), u"Open") ? (*ids = 1, S_OK) : DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id == 2) {
      if (!p || p->cArgs != 3 || !r) return DISP_E_BADPARAMCOUNT;
      CComVariant icon(u"vlt://images/" + ArgText(p->rgvarg[2]) + u".ico");  // named by the item id
      return VariantCopy(r, &icon);
    }
    if (!p || p->cArgs != 1 || p->rgvarg[0].vt != VT_DISPATCH) return DISP_E_BADPARAMCOUNT;
    IDispatch* e = p->rgvarg[0].pdispVal;
    std::u16string line = u"handler.Open(";
    for (const char16_t* f : {u"viewType", u"itemId", u"tabNew", u"tabNewActive", u"tabName", u"target", u"webBrowser",
                              u"page", u"pageNode"})
      line += std::u16string(f == std::u16string_view(u"viewType") ? u"" : u"|") + FieldText(e, f);
    Log(line + u")");
    return S_OK;
  }
};

class HandlerFactory : public atl::Object<HandlerFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return atl::make<Handler>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The window host: modal dialogs are answered by the test.
struct DialogHost : vlt::html::WindowHost {
  std::function<vlt::html::Value(const vlt::html::String&, const vlt::html::Value&, const vlt::html::String&)> dialog;
  vlt::html::Value show_modal_dialog(vlt::html::Window&, const vlt::html::String& url, const vlt::html::Value& args,
                                     const vlt::html::String& features) override {
    Log(u"dialog(" + url + u"|" + features + u")");
    return dialog ? dialog(url, args, features) : vlt::html::Value();
  }
};

class ToolsActions : public client_test::AgentFixture {
 protected:
  void SetUp() override {
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    AgentFixture::SetUp();
    g_log = &log;
    vlt::desktop::clear();
    agent->started = true;
    // The configuration as the agent's store gives it.
    auto config = atl::make<Scripted>();
    config->On(u"getConfigXML", [](WORD, const Args&, VARIANT* r) { return client_test::Returns(r, CComVariant(kConfig)); });
    agent->config = config.p;
    // The data reader: item-1 is of entity 0 (with pages), item-2 of entity 1 (without), item-3
    // of entity 4 (an edit page alone).
    reader = AddProxy(u"{00000000-0000-1000-0001-000000000001}");
    reader->On(u"ItemById", [](WORD, const Args& a, VARIANT* r) -> HRESULT {
      std::u16string id = vltbase::VariantToString(a.at(0));
      if (id != u"{item-1}" && id != u"{item-2}" && id != u"{item-3}") return S_FALSE;
      CComPtr<IDispatch> es;
      atl::check(es.CoCreateInstance(u"VeltraneCore.Entityset"));
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, es, u"AddNew");
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, es, u"Item", {CComVariant(u"PluginGuid"), CComVariant(kPlugin)});
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, es, u"Item",
                                    {CComVariant(u"EntityIndex"), CComVariant(id == u"{item-1}" ? 0L : id == u"{item-2}" ? 1L : 4L)});
      return client_test::Returns(r, CComVariant(es.p));
    });
    // The general plug-in's named values of the open data file.
    options = AddProxy(u"{00000000-0000-2001-0001-000000000001}");
    options->On(u"item", [this](WORD flags, const Args& a, VARIANT* r) -> HRESULT {
      std::u16string name = vltbase::VariantToString(a.at(0));
      if (flags & DISPATCH_PROPERTYPUT) {
        dataValues[name] = a.back();  // the value (the page's session comes before it)
        return S_OK;
      }
      auto it = dataValues.find(name);
      return client_test::Returns(r, it != dataValues.end() ? it->second : a.at(2));
    });
    // Objects the agent makes on its remote-object thread: here, in this process.
    auto remote = atl::make<Scripted>();
    remote->On(u"create", [](WORD, const Args& a, VARIANT* r) -> HRESULT {
      CComPtr<IDispatch> o;
      HRESULT hr = o.CoCreateInstance(vltbase::VariantToString(a.at(0)).c_str());
      return FAILED(hr) ? hr : client_test::Returns(r, CComVariant(o.p));
    });
    agent->remote = remote.p;
    // The view handler named by a page element, by ProgID.
    ASSERT_EQ(CoRegisterClassObject(kHandlerClsid, static_cast<IClassFactory*>(atl::make<HandlerFactory>().p),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &handlerCookie),
              S_OK);
    vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\VltToolsTest.Handler\\CLSID", u"",
                         u"{5D0C2B1A-7E6F-4A3B-9C8D-1E2F3A4B5C6D}");
    // The page: a document of the engine, its browser, and the page helper's page bound to both.
    browser = Make(u"browser");
    document = Make(u"browser.document");
    window = Make(u"browser.window");
    auto navigator = Make(u"navigator");
    browser->methods = {u"Navigate2"};
    browser->values[u"LocationURL"] = CComVariant(u"vlt://{general}/list.htm");
    browser->values[u"Document"] = CComVariant(static_cast<IDispatch*>(document.p));
    document->values[u"URL"] = CComVariant(u"vlt://{general}/list.htm");
    document->values[u"parentWindow"] = CComVariant(static_cast<IDispatch*>(window.p));
    window->values[u"document"] = CComVariant(static_cast<IDispatch*>(document.p));
    window->values[u"navigator"] = CComVariant(static_cast<IDispatch*>(navigator.p));
    navigator->values[u"userAgent"] = CComVariant(u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1)");
    browser->services = {{vltbase::kSidTopLevelBrowser, static_cast<IServiceProvider*>(browser.p)},
                         {vltbase::kSidWebBrowserApp, static_cast<IDispatch*>(browser.p)}};
    win->load(u"<html><body></body></html>", u"vlt://{general}/list.htm");
    ASSERT_EQ(helper.CoCreateInstance(u"VeltraneCore.PageHelper"), S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize",
                                            {CComVariant(u"ToolsActions"),
                                             CComVariant(static_cast<IDispatch*>(vlt::html::document_com(win->document()).p)),
                                             CComVariant(static_cast<IDispatch*>(browser.p)), CComVariant(u"S-1")}),
              S_OK);
    CComVariant page = vltbase::GetPropertyByName(helper, u"page");
    ASSERT_EQ(page.vt, VT_DISPATCH);
    CComVariant t = vltbase::GetPropertyByName(page.pdispVal, u"VLTTools");
    ASSERT_EQ(t.vt, VT_DISPATCH);
    ASSERT_TRUE(t.pdispVal);
    tools = t.pdispVal;
    log.clear();
  }
  void TearDown() override {
    tools.Release();
    if (helper) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
    helper.Release();
    win->unload();
    for (Obj* o : {browser.p, document.p, window.p})
      if (o) o->Clear();
    CoRevokeClassObject(handlerCookie);
    g_log = nullptr;
    vlt::desktop::clear();
    AgentFixture::TearDown();
  }

  HRESULT Call(const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* result = nullptr) {
    SetErrorInfo(0, nullptr);
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, tools, name, args);
  }
  static std::string ErrorText() { return vlt::to_utf8(atl::TakeErrorDescription()); }
  std::vector<std::string> Mail() {
    std::vector<std::string> out;
    for (auto& r : vlt::desktop::requests()) {
      if (r.kind != "SendMail") continue;
      std::string line;
      for (auto& a : r.args) line += (line.empty() ? "" : "|") + vlt::to_utf8(a);
      out.push_back(line);
    }
    return out;
  }

  DialogHost host;
  std::shared_ptr<vlt::html::Window> win = vlt::html::Window::create(&host);
  std::vector<std::string> log;
  CComPtr<Scripted> reader, options;
  std::map<std::u16string, CComVariant> dataValues;
  CComPtr<Obj> browser, document, window;
  CComPtr<IDispatch> helper, tools;
  DWORD handlerCookie = 0;
};

const std::string kViewUrl = "vlt://{3C1D5E7A-0B2F-4A68-9E13-7F5A2B8C4D01}/view.htm?ItemId=%7bitem-1%7d";

TEST_F(ToolsActions, GotoItemChoosesDialogHandlerOrNavigationByThePageElement) {
  const CComVariant M = MissingVariant();
  struct Case {
    const char* name;
    const char16_t *view, *item;
    CComVariant tabNew, tabActive, tabName;
    HRESULT hr;
    std::vector<std::string> effects;
  } cases[] = {
      {"a dialog page is shown as a modal HTML dialog of the page's window", u"edit", u"{item-1}", M, M, M, S_OK,
       {"dialog(vlt://{3C1D5E7A-0B2F-4A68-9E13-7F5A2B8C4D01}/edit.htm?ItemId=%7bitem-1%7d|dialogWidth:400px)"}},
      {"a plain page opens in a new tab by default", u"view", u"{item-1}", M, M, M, S_OK,
       {"browser.Navigate2(" + kViewUrl + "|<missing>|_blank|<missing>|<missing>)"}},
      {"without a new tab the page loads in the frame", u"view", u"{item-1}", CComVariant(false), M, M, S_OK,
       {"browser.document.URL=" + kViewUrl}},
      {"a page with a class hands the view to that object", u"do", u"{item-1}", CComVariant(false), M,
       CComVariant(u"tab"), S_OK,
       {"handler.Open(do|{item-1}|0|0|tab|<missing>|<object>|<object>|<object>)"}},
      {"a class that cannot be created fails", u"broken", u"{item-1}", M, M, M, E_FAIL, {}},
      {"a view type the entity does not offer", u"preview", u"{item-1}", M, M, M, S_FALSE, {}},
      {"an item without a page to view is viewed in its editor", u"view", u"{item-3}", M, M, M, S_OK,
       {"browser.Navigate2(vlt://{3C1D5E7A-0B2F-4A68-9E13-7F5A2B8C4D01}/editor.htm?ItemId=%7bitem-3%7d|<missing>|_blank|<missing>|"
        "<missing>)"}},
      {"a view type holding a quote names no page", u"view\"] | //page[@name=\"do", u"{item-1}", M, M, M, S_FALSE, {}},
      {"an entity without pages", u"view", u"{item-2}", M, M, M, E_POINTER, {}},
      {"an item the data file does not know", u"view", u"{nothing}", M, M, M, E_POINTER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    HRESULT hr = Call(u"GotoItem", {CComVariant(c.view), CComVariant(c.item), c.tabNew, c.tabActive, c.tabName});
    EXPECT_EQ(hr, c.hr) << ErrorText();
    std::vector<std::string> effects;
    for (auto& l : log)
      if (l.rfind("browser.", 0) == 0 || l.rfind("handler.", 0) == 0 || l.rfind("dialog(", 0) == 0) effects.push_back(l);
    EXPECT_EQ(effects, c.effects);
  }
}

TEST_F(ToolsActions, ItemEntityInfoGivesThePageUrlsOfTheItemsEntity) {
  CComVariant info;
  ASSERT_EQ(Call(u"GetItemEntityInfo", {CComVariant(u"{item-1}")}, &info), S_OK) << ErrorText();
  ASSERT_EQ(info.vt, VT_DISPATCH);
  EXPECT_EQ(vlt::to_utf8(FieldText(info.pdispVal, u"page.view")), kViewUrl);
  EXPECT_EQ(vlt::to_utf8(FieldText(info.pdispVal, u"page.list")), "vlt://{3C1D5E7A-0B2F-4A68-9E13-7F5A2B8C4D01}/list.htm");
  EXPECT_EQ(vlt::to_utf8(FieldText(info.pdispVal, u"page.preview")), "");
  EXPECT_EQ(vlt::to_utf8(FieldText(info.pdispVal, u"pagesNode")), "<object>");
  // No item and no entity: nothing is selected.
  info.Clear();
  ASSERT_EQ(Call(u"GetItemEntityInfo", {CComVariant(u"")}, &info), S_OK) << ErrorText();
  EXPECT_EQ(vlt::to_utf8(FieldText(info.pdispVal, u"page.view")), "");
  EXPECT_EQ(vlt::to_utf8(FieldText(info.pdispVal, u"pagesNode")), "<null>");
}

TEST_F(ToolsActions, AlertSwitchesLiveInTheDataFileOrTheRegistryAsDeclared) {
  CComVariant v;
  // Never written: the declared default (false when none is declared).
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, tools, u"AlertEnabled", {CComVariant(kRegistryAlert)}), S_OK)
      << ErrorText();
  EXPECT_FALSE(vltbase::VariantToBool(v, true));
  v.Clear();
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, tools, u"AlertEnabled", {CComVariant(kDataAlert)}), S_OK);
  EXPECT_TRUE(vltbase::VariantToBool(v, false));

  // useData false: the user's registry, as -1 / 0, and nothing in the data file.
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, tools, u"AlertEnabled",
                                          {CComVariant(kRegistryAlert), CComVariant(true)}),
            S_OK)
      << ErrorText();
  auto stored = vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Veltrane\\alerts", kRegistryAlert);
  ASSERT_TRUE(stored);
  EXPECT_EQ(static_cast<LONG>(*stored), -1);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, tools, u"AlertEnabled",
                                          {CComVariant(kRegistryAlert), CComVariant(false)}),
            S_OK);
  EXPECT_EQ(*vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Veltrane\\alerts", kRegistryAlert), 0u);
  v.Clear();
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, tools, u"AlertEnabled", {CComVariant(kRegistryAlert)});
  EXPECT_FALSE(vltbase::VariantToBool(v, true));
  EXPECT_TRUE(dataValues.empty());

  // Declared without useData: the open data file's named values, and nothing in the registry. A
  // missing value switches the alert on.
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, tools, u"AlertEnabled",
                                          {CComVariant(kDataAlert), CComVariant(false)}),
            S_OK)
      << ErrorText();
  ASSERT_EQ(dataValues.count(kDataAlert), 1u);
  EXPECT_FALSE(vltbase::VariantToBool(dataValues[kDataAlert], true));
  v.Clear();
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, tools, u"AlertEnabled", {CComVariant(kDataAlert)});
  EXPECT_FALSE(vltbase::VariantToBool(v, true));
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, tools, u"AlertEnabled",
                                          {CComVariant(kDataAlert), MissingVariant()}),
            S_OK);
  EXPECT_TRUE(vltbase::VariantToBool(dataValues[kDataAlert], false));
  EXPECT_FALSE(vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Veltrane\\alerts", kDataAlert));

  // An alert no plug-in declares, and a text that is no GUID (it would reach an XPath).
  for (const char16_t* guid : {u"{C1E2B3C4-D5E6-4F70-8192-A3B4C5D6E7F0}", u"x\"] | //*[@guid=\"y"}) {
    SCOPED_TRACE(vlt::to_utf8(guid));
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, tools, u"AlertEnabled", {CComVariant(guid)}),
              E_INVALIDARG);
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, tools, u"AlertEnabled",
                                            {CComVariant(guid), CComVariant(true)}),
              E_INVALIDARG);
  }
}

class ExportByMail : public ToolsActions {
 protected:
  void SetUp() override {
    ToolsActions::SetUp();
    outside = fs::path(vlt::test::home()) / "keep.vltx";
    std::ofstream(outside) << "mine";
    // The export page: writes its file into the folder it is given and lists it with a file of the
    // user's that lies elsewhere.
    host.dialog = [this](const vlt::html::String& url, const vlt::html::Value& args, const vlt::html::String&) {
      CComQIPtr<IDispatch> props(args.object());
      folder = vlt::to_utf8(FieldText(props, u"exportFolder"));
      targetType = vlt::to_utf8(FieldText(props, u"targetType"));
      exported = fs::path(folder) / "items.vltx";
      if (!folder.empty()) std::ofstream(exported) << "<veltrane/>";
      CComPtr<IDispatch> result;
      result.CoCreateInstance(u"VeltraneCore.Entityset");
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, result, u"AddNew");
      std::u16string files = vlt::from_utf8(exported.string() + "," + outside.string());
      for (auto [k, v] : {std::pair{u"files", files}, {u"body", std::u16string(u"The items")}, {u"subject", std::u16string(u"Export")}})
        vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, result, u"Item", {CComVariant(k), CComVariant(v.c_str())});
      return vlt::html::Value(static_cast<IUnknown*>(result.p));
    };
  }
  CComVariant Properties(const char16_t* target) {
    CComPtr<IDispatch> p;
    p.CoCreateInstance(u"VeltraneCore.Entityset");
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, p, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, p, u"Item", {CComVariant(u"targetType"), CComVariant(target)});
    return CComVariant(p.p);
  }
  fs::path outside, exported;
  std::string folder, targetType;
};

TEST_F(ExportByMail, OneMailWithTheExportedFileWhichStaysForTheMailProgram) {
  ASSERT_EQ(Call(u"ExportAndEmail", {Properties(u"email")}), S_OK) << ErrorText();
  EXPECT_EQ(log.front(), "dialog(vlt://{general}/export.htm|)");
  ASSERT_FALSE(folder.empty());
  // One mail, with both listed files attached, the subject and the body.
  std::vector<std::string> mail = Mail();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_NE(mail[0].find("Export"), std::string::npos) << mail[0];
  EXPECT_NE(mail[0].find("The items"), std::string::npos) << mail[0];
  EXPECT_NE(mail[0].find(exported.string()), std::string::npos) << mail[0];
  EXPECT_NE(mail[0].find(outside.string()), std::string::npos) << mail[0];
  // The mail program reads the attachments after the hand-off: nothing is removed.
  EXPECT_TRUE(fs::exists(exported));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove_all(folder);
}

TEST_F(ExportByMail, AFailedMailKeepsTheFilesAndSaysWhere) {
  vlt::desktop::answer("SendMail", 2L);  // MAPI_E_FAILURE
  // The person reads it (the dialog has closed and the menus that export show no failure), and a
  // failure told so throws nothing into the page's script.
  EXPECT_EQ(Call(u"ExportAndEmail", {Properties(u"email")}), S_FALSE);
  std::vector<std::string> boxes;
  for (auto& r : vlt::desktop::requests())
    if (r.kind == "MessageBox") boxes.push_back(vlt::to_utf8(r.args[0]));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("not mailed"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find(folder), std::string::npos) << boxes[0];
  EXPECT_TRUE(fs::exists(exported));
  EXPECT_TRUE(fs::exists(outside));
  fs::remove_all(folder);
}

TEST_F(ExportByMail, OtherTargetsOnlyShowTheDialog) {
  // "email" is compared exactly: another case is another target, given no folder of this run.
  ASSERT_EQ(Call(u"ExportAndEmail", {Properties(u"Email")}), S_OK) << ErrorText();
  EXPECT_EQ(targetType, "Email");
  EXPECT_EQ(folder, "");
  EXPECT_TRUE(Mail().empty());
  EXPECT_TRUE(fs::exists(outside));
  // Not an entity set: refused before the dialog.
  log.clear();
  EXPECT_EQ(Call(u"ExportAndEmail", {CComVariant(static_cast<IDispatch*>(browser.p))}), E_POINTER);
  EXPECT_TRUE(log.empty());
}

}  // namespace

namespace {

// The system window that hosts a browser: its name, the opener's page and browser, and what the
// shell tools object asks of it.
class HostWindow : public atl::Object<HostWindow, IToolsExternalObjects> {
 public:
  std::u16string name;
  CComPtr<IDispatch> page, browser;
  HRESULT GetPage(IDispatch** p) override { return page.CopyTo(p); }
  HRESULT GetWebBrowser(IDispatch** b) override { return browser.CopyTo(b); }
  HRESULT CloseWindow(VARIANT force) override { return Log(u"host.CloseWindow(" + ArgText(force) + u")"), S_OK; }
  HRESULT GetWindowName(BSTR* n) override { return (*n = SysAllocString(name.c_str())) ? S_OK : E_OUTOFMEMORY; }
  HRESULT BeginModal() override { return Log(u"host.BeginModal()"), S_OK; }
  HRESULT EndModal(VARIANT force) override { return Log(u"host.EndModal(" + ArgText(force) + u")"), S_OK; }
};

// The text of a queued list: its items joined with ",", an entity as {field=value ...}.
std::u16string ListText(IDispatch* list) {
  CComVariant n = vltbase::GetPropertyByName(list, u"Count");
  std::u16string out;
  for (LONG i = 0; i < vltbase::VariantToLong(n); ++i) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {CComVariant(i)});
    std::u16string item = ArgText(v);
    if (v.vt == VT_DISPATCH && v.pdispVal) {
      item = u"{";
      for (const char16_t* f : {u"showEmbedded", u"positionMode", u"showMode", u"bandGuid", u"externalContext"}) {
        CComVariant fv;
        if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &fv, v.pdispVal, u"Item", {CComVariant(f)})) &&
            fv.vt != VT_EMPTY)
          item += std::u16string(item.size() > 1 ? u" " : u"") + f + u"=" + ArgText(fv);
      }
      item += u"}";
    }
    out += (i ? u"," : u"") + item;
  }
  return out;
}

class PopupWindows : public ToolsActions {
 protected:
  void SetUp() override {
    ToolsActions::SetUp();
    auto events = atl::make<Scripted>();
    events->On(u"AsyncMethod", [](WORD, const Args& a, VARIANT* r) -> HRESULT {
      Log(u"AsyncMethod(" + ListText(a.at(0).pdispVal) + u"|" + ArgText(a.at(1)) + u")");
      return client_test::Returns(r, CComVariant(5L));
    });
    agent->event = events.p;
    auto manager = atl::make<Scripted>();
    manager->On(u"Opened", [](WORD, const Args&, VARIANT* r) { return client_test::Returns(r, CComVariant(true)); });
    agent->dataManager = manager.p;
    opener = Make(u"opener");
    openerTools = Make(u"openerTools");
    openerTools->methods = {u"ShowStartPage", u"ShowBand"};
    opener->values[u"VLTTools"] = CComVariant(static_cast<IDispatch*>(openerTools.p));
    body = Make(u"body");
    body->methods = {u"ShowBand"};
  }
  void TearDown() override {
    for (Obj* o : {opener.p, openerTools.p, body.p}) o->Clear();
    if (hostWindow) hostWindow->page.Release();
    ToolsActions::TearDown();
  }
  // The page's browser shown in a system window of that name.
  void HostedIn(const char16_t* name) {
    hostWindow = atl::make<HostWindow>();
    hostWindow->name = name;
    hostWindow->page = static_cast<IDispatch*>(opener.p);
    hostWindow->browser = static_cast<IDispatch*>(browser.p);
    browser->services.emplace_back(IToolsExternalObjects::iid, static_cast<IToolsExternalObjects*>(hostWindow.p));
  }
  CComPtr<Obj> opener, openerTools, body;
  CComPtr<HostWindow> hostWindow;
};

const std::string kPopupCall = "AsyncMethod(VeltraneGeneral2.EventClassPluginCallA,Action,4,{8814743C-D909-46af-B9EC-C43DBDB027A8},PopupServices_OpenPopup,";

TEST_F(PopupWindows, StartPageAndBandsGoToTheOpenerOrAPopupAsTheHostingWindowSays) {
  const CComVariant M = MissingVariant();
  struct Case {
    const char* name;
    const char16_t* hostedIn;  // null: no system window
    bool frameBody;
    const char16_t* member;
    std::vector<std::string> effects;
  } cases[] = {
      {"a page of no system window opens the start page popup, embedded over its browser", nullptr, false,
       u"ShowStartPage",
       {kPopupCall + "startpage,{showEmbedded=-1 positionMode=TopLeft showMode=2 externalContext=<object>},,,0|<missing>)"}},
      {"the start page window shows the start page already", u"startpage", false, u"ShowStartPage", {}},
      {"another popup closes and asks its opener", u"search", false, u"ShowStartPage",
       {"host.CloseWindow(<missing>)", "openerTools.ShowStartPage(<object>)"}},
      {"a band of no system window opens the organiser popup with the band", nullptr, false, u"ShowBand",
       {kPopupCall + "organize,{showEmbedded=-1 positionMode=TopLeft showMode=2 bandGuid={band} externalContext=<object>},,,0|<missing>)"}},
      {"the organiser's frame body shows the band", u"organize", true, u"ShowBand", {"body.ShowBand({band})"}},
      {"an organiser without a frame body goes to its start page", u"organize", false, u"ShowBand",
       {"browser.document.URL=vlt://{general}/start.htm?mode=organize"}},
      {"another popup hands the band to its opener", u"today", false, u"ShowBand",
       {"host.CloseWindow(<missing>)", "openerTools.ShowBand({band}|<object>)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    browser->services.resize(2);
    if (c.hostedIn) HostedIn(c.hostedIn);
    document->values[u"body"] = c.frameBody ? CComVariant(static_cast<IDispatch*>(body.p)) : CComVariant();
    body->values[u"IsFrame"] = CComVariant(c.frameBody);
    log.clear();
    HRESULT hr = std::u16string_view(c.member) == u"ShowBand" ? Call(c.member, {CComVariant(u"{band}")})
                                                               : Call(c.member, {});
    EXPECT_EQ(hr, S_OK) << ErrorText();
    EXPECT_EQ(log, c.effects);
    if (hostWindow) hostWindow->page.Release();
    hostWindow.Release();
  }
}

TEST_F(PopupWindows, TheHostingWindowIsHeldAndHiddenOnlyWhenThereIsOne) {
  for (const char16_t* m : {u"LockPopupWindow", u"UnlockPopupWindow", u"HidePopupWindow"}) EXPECT_EQ(Call(m, {}), S_OK);
  EXPECT_TRUE(log.empty());
  HostedIn(u"search");
  EXPECT_EQ(Call(u"LockPopupWindow", {}), S_OK);
  EXPECT_EQ(Call(u"UnlockPopupWindow", {CComVariant(true)}), S_OK);
  EXPECT_EQ(Call(u"HidePopupWindow", {}), S_OK);
  EXPECT_EQ(log, (std::vector<std::string>{"host.BeginModal()", "host.EndModal(-1)", "host.CloseWindow(<missing>)"}));
}

TEST_F(PopupWindows, TrayMessagesAndBandUrls) {
  CComVariant url;
  ASSERT_EQ(Call(u"CombineURLByBandGuid", {CComVariant()}, &url), S_OK);
  EXPECT_EQ(vltbase::VariantToString(url), u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm?bandGuid=");
  url.Clear();
  ASSERT_EQ(Call(u"CombineURLByBandGuid", {CComVariant(u"{a b}")}, &url), S_OK);
  EXPECT_EQ(vltbase::VariantToString(url), u"vlt://{00000000-0000-0000-0001-000000000001}/start.htm?bandGuid=%7ba%20b%7d");
  ASSERT_EQ(Call(u"PublishTrayMessage", {CComVariant(u"message")}), S_OK) << ErrorText();
  EXPECT_EQ(log, (std::vector<std::string>{"AsyncMethod(VeltraneGeneral2.EventClassPluginCallA,Action,3,{83F8AF17-2468-4ea9-A06B-0AB7C531DAFC},TrayService_Publish,message,,,0|<missing>)"}));
}

}  // namespace

namespace {

TEST_F(ToolsActions, TheClientIdIsTheDigestOfTheOpenDataFilesGuid) {
  CComVariant id;
  // No data file known: the general plug-in's options answer no GUID.
  ASSERT_EQ(Call(u"GetClientId", {}, &id), S_OK) << ErrorText();
  EXPECT_EQ(vltbase::VariantToString(id), u"");
  options->On(u"DataFileGUID", [](WORD, const Args&, VARIANT* r) {
    return client_test::Returns(r, CComVariant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  });
  id.Clear();
  ASSERT_EQ(Call(u"GetClientId", {}, &id), S_OK) << ErrorText();
  CComPtr<IDispatch> core;
  ASSERT_EQ(core.CoCreateInstance(u"VeltraneCore.Tools"), S_OK);
  CComVariant md5;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &md5, core, u"CreateMD5",
                                          {CComVariant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}")}),
            S_OK);
  std::u16string text = vltbase::VariantToString(id);
  EXPECT_EQ(text, vltbase::VariantToString(md5));
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), u'{');
  EXPECT_EQ(text[9], u'-');
}

// Outlook's automation as a local server of this process: the application, its mail item and the
// item's attachments record what they are asked.
class OutlookFactory : public atl::Object<OutlookFactory, IClassFactory> {
 public:
  CComPtr<Obj> app = Make(u"outlook"), item = Make(u"item"), attachments = Make(u"attachments");
  OutlookFactory() {
    app->methods = {u"CreateItem"};
    app->answers[u"CreateItem"] = CComVariant(static_cast<IDispatch*>(item.p));
    item->methods = {u"Display"};
    item->values = {{u"Subject", CComVariant()}, {u"Body", CComVariant()}, {u"To", CComVariant()},
                    {u"Attachments", CComVariant(static_cast<IDispatch*>(attachments.p))}};
    attachments->methods = {u"Add"};
  }
  ~OutlookFactory() {
    for (Obj* o : {app.p, item.p, attachments.p}) o->Clear();
  }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return app->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

TEST_F(ToolsActions, MailGoesToOutlookWhenItIsInstalledElseToTheDesktopsMail) {
  auto send = [&] {
    return Call(u"MAPISendMail", {MissingVariant(), CComVariant(u"Subject"), CComVariant(u"Body"), MissingVariant(),
                                  CComVariant(u"/tmp/a.txt,/tmp/b.txt")});
  };
  // Without Outlook: the desktop's mail, with the arguments as given.
  ASSERT_EQ(send(), S_OK) << ErrorText();
  ASSERT_EQ(Mail().size(), 1u);
  EXPECT_NE(Mail()[0].find("/tmp/b.txt"), std::string::npos) << Mail()[0];
  // With Outlook: a message shown with both attachments and no recipient; no desktop mail.
  vlt::desktop::clear();
  auto outlook = atl::make<OutlookFactory>();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject("0006F03A-0000-0000-C000-000000000046"_guid, static_cast<IClassFactory*>(outlook.p),
                                  CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\Outlook.Application\\CLSID", u"",
                       u"{0006F03A-0000-0000-C000-000000000046}");
  log.clear();
  EXPECT_EQ(send(), S_OK) << ErrorText();
  EXPECT_EQ(log, (std::vector<std::string>{"outlook.CreateItem(0)", "item.Subject=Subject", "item.Body=Body",
                                           "attachments.Add(/tmp/a.txt|1|1)", "attachments.Add(/tmp/b.txt|1|1)",
                                           "item.Display()"}));
  EXPECT_TRUE(Mail().empty());
  // Installed but not startable: a failure, and no fall back to the desktop's mail.
  CoRevokeClassObject(cookie);
  EXPECT_EQ(send(), E_FAIL);
  EXPECT_TRUE(Mail().empty());
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\Outlook.Application");
}

}  // namespace

namespace {

TEST_F(ToolsActions, ItemIconsComeFromTheEntitysClassMadeOncePerPluginAndEntity) {
  auto icon = [&](const char16_t* guid, LONG index) {
    CComVariant v;
    EXPECT_EQ(Call(u"GetItemIcon", {CComVariant(guid), CComVariant(index), CComVariant(u"note"), CComVariant()}, &v), S_OK)
        << ErrorText();
    return vlt::to_utf8(vltbase::VariantToString(v));
  };
  g_handlers = 0;
  EXPECT_EQ(icon(kPlugin, 2), "vlt://images/note.ico");
  EXPECT_EQ(icon(kPlugin, 2), "vlt://images/note.ico");
  EXPECT_EQ(g_handlers, 1);
  // The cache and the configuration take the GUID as given: in another letter case it is another
  // key, and names no entity.
  EXPECT_EQ(icon(u"{3c1d5e7a-0b2f-4a68-9e13-7f5a2b8c4d01}", 2), "vlt://images/empty.ico");
  EXPECT_EQ(g_handlers, 1);
  // No class, a class that cannot be made, and a GUID that could change the XPath: the empty icon.
  for (auto [guid, index] : {std::pair{kPlugin, 0L}, {kPlugin, 3L}, {u"x\"] | //entity[@index=\"2", 2L}})
    EXPECT_EQ(icon(guid, index), "vlt://images/empty.ico");
  EXPECT_EQ(g_handlers, 1);
}

}  // namespace

namespace {

TEST_F(ToolsActions, ServiceWindowsAreAskedOfTheSystemPluginsPopupThread) {
  auto popup = AddProxy(u"{8814743C-D909-46af-B9EC-C43DBDB027A8}");
  for (const char16_t* m : {u"WindowService_OpenDialog", u"WindowService_OpenWindow"})
    popup->On(m, [m](WORD, const Args& a, VARIANT* r) {
      std::u16string line = std::u16string(m) + u"(";
      for (size_t i = 0; i < a.size(); ++i) line += (i ? u"|" : u"") + ArgText(a[i]);
      return client_test::Returns(r, CComVariant((line + u")").c_str()));
    });
  CComVariant r;
  ASSERT_EQ(Call(u"WindowService_OpenDialog", {CComVariant(u"vlt://{system}/about.htm"), CComVariant(u"About")}, &r), S_OK)
      << ErrorText();
  // The page's session goes last, after the arguments left missing.
  EXPECT_EQ(vltbase::VariantToString(r), u"WindowService_OpenDialog(vlt://{system}/about.htm|About|<missing>|<missing>|S-1)");
  r.Clear();
  ASSERT_EQ(Call(u"WindowService_OpenWindow", {CComVariant(u"x.htm"), MissingVariant(), CComVariant(7)}, &r), S_OK);
  EXPECT_EQ(vltbase::VariantToString(r), u"WindowService_OpenWindow(x.htm|<missing>|7|<missing>|S-1)");
  // The window service in this process is the system plug-in's, which is not installed here.
  r.Clear();
  EXPECT_EQ(Call(u"Local_OpenDialog", {CComVariant(u"x.htm")}, &r), static_cast<HRESULT>(0x800401F3));  // CO_E_CLASSSTRING
}

}  // namespace

namespace {

TEST_F(ToolsActions, PickersAreModalDialogsOfThePagesWindow) {
  host.dialog = [](const vlt::html::String& url, const vlt::html::Value& args, const vlt::html::String&) {
    return vlt::html::Value(url + u" " + (args.object() ? u"with properties" : u"without"));
  };
  CComPtr<IDispatch> props;
  ASSERT_EQ(props.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
  CComVariant r;
  ASSERT_EQ(Call(u"SelectCatalog", {CComVariant(props.p)}, &r), S_OK) << ErrorText();
  EXPECT_EQ(vltbase::VariantToString(r), u"vlt://{general}/selectcatalog.htm with properties");
  r.Clear();
  ASSERT_EQ(Call(u"SelectItem", {CComVariant(props.p)}, &r), S_OK) << ErrorText();
  EXPECT_EQ(vltbase::VariantToString(r), u"vlt://{general}/selectitem.htm with properties");
  EXPECT_EQ(log, (std::vector<std::string>{"dialog(vlt://{general}/selectcatalog.htm|)",
                                           "dialog(vlt://{general}/selectitem.htm|dialogHeight:500px;dialogWidth:800px;resizable:yes;)"}));
  // The HTML editor is an HTML dialog of the same window: its content goes in, the answer comes back.
  r.Clear();
  log.clear();
  vlt::html::Value given;
  host.dialog = [&](const vlt::html::String&, const vlt::html::Value& args, const vlt::html::String&) {
    given = args;
    return vlt::html::Value(vlt::html::String(u"<i>y</i>"));
  };
  ASSERT_EQ(Call(u"ShowHTMLEditorDialog", {CComVariant(u"<b>x</b>")}, &r), S_OK) << ErrorText();
  EXPECT_EQ(vltbase::VariantToString(r), u"<i>y</i>");
  EXPECT_EQ(given.to_string(), u"<b>x</b>");
  EXPECT_EQ(log, (std::vector<std::string>{"dialog(vlt://{general}/tools/htmleditor.htm|dialogHeight:500px;dialogWidth:800px;resizable:yes;)"}));
}

}  // namespace
