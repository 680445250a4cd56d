// The harness of the behaviour library's page tests: application pages loaded through the built
// core and behaviour libraries, a fake agent, the manual clock, script run in the page.
#pragma once

#include <gtest/gtest.h>
#include <dlfcn.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../../core/client/tests/doubles.h"
#include "library_loader.h"
#include "mshtml/behavior.h"
#include "vltbase/invoke.h"
#include "mshtml/layout.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "testsupport/home.h"
#include "testsupport/page_script.h"
#include "testsupport/recording_server.h"
#include "vltbase/main_program.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace behaviors_test {

using client_test::AgentFactory;
using client_test::FakeAgent;
using client_test::Scripted;

// Records what a page did that would leave it: navigations and form submissions. Serves the
// pages a test gives to the frames that ask for them (the address without its query).
class Host : public vlt::html::WindowHost {
 public:
  std::map<std::u16string, std::u16string> pages;
  // Runs while a page is fetched, as the thread serves other calls while a page loads.
  std::function<void(const vlt::html::String&)> fetching;
  std::optional<vlt::html::String> fetch(vlt::html::Window&, const vlt::html::String& url) override {
    if (fetching) fetching(url);
    auto q = url.find(u'?');
    auto it = pages.find(q == std::u16string::npos ? url : url.substr(0, q));
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
  int browserMenus = 0;  // the browser's own context menu was asked for
  void context_menu(vlt::html::Window&, vlt::html::Element&, int, int) override { ++browserMenus; }
  std::vector<std::string> left;
  void navigate(vlt::html::Window&, const vlt::html::String& url, const vlt::html::String&, bool replace) override {
    left.push_back((replace ? "replace " : "navigate ") + vlt::to_utf8(url));
  }
  void submit(vlt::html::Window&, vlt::html::Element&, const vlt::html::String&, const vlt::html::String& action,
              const std::vector<vlt::html::FormField>& fields) override {
    std::string line = "submit " + vlt::to_utf8(action);
    for (auto& f : fields) line += " " + vlt::to_utf8(f.name) + "=" + vlt::to_utf8(f.value);
    left.push_back(line);
  }
  void error(vlt::html::Window&, const vlt::html::String& message) override { errors.push_back(vlt::to_utf8(message)); }
  std::vector<std::string> errors;
  int closes = 0;  // window.close() and a dialog's own Escape
  void close(vlt::html::Window&) override { ++closes; }
  // The user's answers to the window's questions, and the questions asked ("confirm text",
  // "prompt text|default").
  bool confirmAnswer = false;
  std::optional<vlt::html::String> promptAnswer;
  std::vector<std::string> asked;
  bool confirm(vlt::html::Window&, const vlt::html::String& message) override {
    asked.push_back("confirm " + vlt::to_utf8(message));
    return confirmAnswer;
  }
  std::optional<vlt::html::String> prompt(vlt::html::Window&, const vlt::html::String& message,
                                          const vlt::html::String& def) override {
    asked.push_back("prompt " + vlt::to_utf8(message) + "|" + vlt::to_utf8(def));
    return promptAnswer;
  }
};

class PageTest : public ::testing::Test {
 protected:
  Host host;
  std::shared_ptr<vlt::html::Window> win = vlt::html::Window::create(&host);
  CComPtr<FakeAgent> agent;
  DWORD agentCookie = 0;
  std::u16string pageUrl = u"vlt://{system}/t.htm";  // a restricted address makes a restricted page
  bool frameEnabled = false;  // the page frame's redirect of directly opened pages
  // Addresses handed to the main program: a stand-in registered as it records one start a line.
  std::string mainStarts;

  void SetUp() override {
    auto reg = Export("libVeltraneCore.so", "DllRegisterServer");
    auto reg2 = Export("libVeltraneBehaviors.so", "DllRegisterServer");
    auto reg3 = Export("libvltmsxml.so", "DllRegisterServer");
    // A library that does not load fails the test: a page without its behaviours proves nothing.
    ASSERT_TRUE(reg && reg2 && reg3) << "the core, behaviour and XML libraries must load";
    ASSERT_EQ(reg(), S_OK);
    ASSERT_EQ(reg2(), S_OK);
    ASSERT_EQ(reg3(), S_OK);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    mainStarts = vlt::test::register_recording_server(vltbase::kMainProgramClsid);
    ASSERT_FALSE(mainStarts.empty());
    // Pages here are opened directly and stay so unless a fixture says otherwise: no redirect into the frame page.
    {
      CComPtr<IDispatch> config;
      if (SUCCEEDED(CoCreateInstance("8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                     reinterpret_cast<void**>(&config))))
        vltbase::PutPropertyByName(config, u"EnableFrame", CComVariant(frameEnabled ? 1L : 0L));
    }
    vlt::win32::use_manual_clock(1000);
    agent = atl::make<FakeAgent>();
    auto f = atl::make<AgentFactory>();
    f->agent = agent;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Agent, static_cast<IClassFactory*>(f.p), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &agentCookie),
              S_OK);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  }
  // The addresses the main program was started with, in order.
  std::vector<std::string> MainStarts() const {
    std::vector<std::string> out;
    std::string line;
    for (char ch : vlt::test::read_file(mainStarts))
      if (ch == '\n') out.push_back(std::exchange(line, {}));
      else line += ch;
    return out;
  }
  void ClearMainStarts() const { vlt::test::write_file(mainStarts, ""); }
  void TearDown() override {
    if (!agent) return;
    win->unload();
    win.reset();
    CoRevokeClassObject(agentCookie);
    agent.Release();
    vlt::win32::use_system_clock();
    CoUninitialize();
  }

  // An application page of the body's markup (its script and elements), on a trusted URL.
  // `rootMarkup` is the page markup's root element; empty, the page brings no markup of its own.
  void Load(std::u16string_view body, int width = 800, int height = 600, std::u16string_view rootMarkup = u"<root/>") {
    std::u16string markup = rootMarkup.empty() ? u"" : u"<xml><page>" + std::u16string(rootMarkup) + u"</page></xml>";
    std::u16string html = u"<html><body>" + std::u16string(body) + markup + u"</body></html>";
    win->load(html, pageUrl);
    doc().layout().set_viewport(width, height);
    ASSERT_EQ(vlt::html::attach_default_behavior(doc(), u"VELTRANE", nullptr, nullptr), S_OK);
    ASSERT_EQ(eval(u"typeof root.CreatePopup"), "function") << eval(u"typeof root");
  }
  vlt::html::Document& doc() { return win->document(); }
  vlt::html::Element* el(const char16_t* id) { return doc().get_element_by_id(id); }
  vlt::html::Element* el(const std::u16string& id) { return doc().get_element_by_id(id); }
  std::string eval(std::u16string_view code) { return vlt::test::ScriptTextUtf8(*win, code); }
  void run(std::u16string_view code) { ASSERT_EQ(eval(u"(function () { " + std::u16string(code) + u" })()"), "undefined"); }
  // Puts a window global that holds the extras of a profile-backed control (a toolbar, a list
  // view): a profile that is switched on and the stock XML.
  void ProfileExtras(const char16_t* global, std::u16string_view stockXml) {
    CComPtr<IDispatch> set;
    ASSERT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&set)),
              S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"AddNew"), S_OK);
    vlt::html::Value profile;
    ASSERT_EQ(win->exec_script(u"({enabled: true})", u"javascript", &profile), S_OK);
    CComPtr<IDispatch> p;
    ASSERT_TRUE(profile.object());
    profile.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&p));
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                            {CComVariant(u"Profile"), vltbase::MissingVariant(), CComVariant(p.p)}),
              S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                            {CComVariant(u"XMLStock"), vltbase::MissingVariant(),
                                             CComVariant(std::u16string(stockXml).c_str())}),
              S_OK);
    Global(global, set);
  }
  // Puts a native object in a window global of the page.
  void Global(const char16_t* global, IDispatch* value) {
    vlt::html::Value setter;
    ASSERT_EQ(win->exec_script(u"(function (x) { " + std::u16string(global) + u" = x; })", u"javascript", &setter), S_OK);
    CComPtr<IDispatch> fn;
    ASSERT_TRUE(setter.object());
    setter.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&fn));
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, fn, nullptr, {CComVariant(value)}), S_OK);
  }
  // Moves the page's cursor into the middle of an element's box and sends it the event there.
  void MouseAt(vlt::html::Element* e, const char16_t* type = u"click") {
    ASSERT_NE(e, nullptr);
    auto r = doc().layout().bounding_rect(*e);
    doc().mouse(e, u"mousemove", r.left + r.width / 2, r.top + r.height / 2);
    doc().mouse(e, type, r.left + r.width / 2, r.top + r.height / 2);
  }
  // The element of a control named by a script expression.
  vlt::html::Element* ElementOf(std::u16string_view controlExpr) {
    return el(vlt::from_utf8(eval(std::u16string(controlExpr) + u".Id")).c_str());
  }
  void run_for(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 10) {
      vlt::win32::advance_clock(10);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }
};

}  // namespace behaviors_test
