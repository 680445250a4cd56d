// The browser event sink over a browser double that sources DWebBrowserEvents2.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atl/enum.h"
#include "browser_events.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include <fstream>

#include "shdocvw/browser.h"
#include "win32/registry.h"

namespace {

using vlt::page::DIID_DWebBrowserEvents2;

class FakeBrowser : public atl::Object<FakeBrowser, IConnectionPointContainer> {
 public:
  atl::ConnectionPoints points;
  HRESULT FinalConstruct() { return points.Add(this, DIID_DWebBrowserEvents2); }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return points.EnumConnectionPoints(out); }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override { return points.FindConnectionPoint(iid, out); }
  atl::ConnectionPoint* events() { return points.Find(DIID_DWebBrowserEvents2); }
};

class Host : public atl::Object<Host, IWebBrowserEventHandler_Callback> {
 public:
  std::vector<std::string> heard;
  bool cancels = true;  // BeforeNavigate2
  HRESULT NavigateComplete2(IDispatch* frame, VARIANT* url) override { return Note("navigated", frame, url); }
  HRESULT DocumentComplete(IDispatch* frame, VARIANT* url) override { return Note("complete", frame, url); }
  HRESULT DefaultEvents(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    heard.push_back("event " + std::to_string(id) + " args " + std::to_string(params ? params->cArgs : 0));
    // BeforeNavigate2's last argument (slot 0) is the cancel flag, by reference.
    if (cancels && id == vlt::page::kDispidBeforeNavigate2 && params && params->cArgs && params->rgvarg[0].vt == (VT_BYREF | VT_BOOL))
      *params->rgvarg[0].pboolVal = VARIANT_TRUE;
    return S_OK;
  }

 private:
  HRESULT Note(const char* what, IDispatch* frame, VARIANT* url) {
    std::string u = url && url->vt == VT_BSTR ? vlt::to_utf8(vlt::view(url->bstrVal)) : "?";
    heard.push_back(std::string(what) + (frame ? " frame " : " none ") + u);
    return S_OK;
  }
};

class BrowserEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(atl::CreateInstance(browser), S_OK);
    host = atl::make<Host>();
    ASSERT_EQ(vlt::page::CreateWebBrowserEventHandler(&sink), S_OK);
  }
  void TearDown() override {
    sink.Release();
    host.Release();
    browser.Release();
    CoUninitialize();
  }
  CComPtr<FakeBrowser> browser;
  CComPtr<Host> host;
  CComPtr<IWebBrowserEventHandler> sink;
};

TEST_F(BrowserEventsTest, ForwardsTypedAndRawEventsUntilDetached) {
  EXPECT_EQ(sink->DetachBrowserEvents(), S_OK);  // nothing connected: nothing to do
  EXPECT_EQ(sink->Init(nullptr, static_cast<IConnectionPointContainer*>(browser.p)), E_INVALIDARG);
  EXPECT_EQ(sink->Init(static_cast<IWebBrowserEventHandler_Callback*>(host.p), nullptr), E_INVALIDARG);
  ASSERT_EQ(sink->Init(static_cast<IWebBrowserEventHandler_Callback*>(host.p), static_cast<IConnectionPointContainer*>(browser.p)), S_OK);
  ASSERT_EQ(sink->AttachBrowserEvents(), S_OK);
  ASSERT_EQ(sink->AttachBrowserEvents(), S_OK);  // still one connection
  EXPECT_EQ(browser->events()->Sinks().size(), 1u);

  CComPtr<IDispatch> frame = static_cast<IDispatch*>(sink.p);  // any dispatch object stands for the frame
  struct Case {
    DISPID id;
    const char* want;
  } cases[] = {{vlt::page::kDispidNavigateComplete2, "navigated frame vlt://{system}/a.htm"},
               {vlt::page::kDispidDocumentComplete, "complete frame vlt://{system}/a.htm"},
               {271, "event 271 args 2"}};
  for (const Case& c : cases) {
    host->heard.clear();
    browser->events()->Fire(c.id, {CComVariant(frame.p), CComVariant(u"vlt://{system}/a.htm")});
    EXPECT_EQ(host->heard, std::vector<std::string>{c.want}) << c.id;
  }

  // BeforeNavigate2 arrives untouched, so the host can cancel the navigation.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  CComVariant cancelRef;
  cancelRef.vt = VT_BYREF | VT_BOOL;
  cancelRef.pboolVal = &cancel;
  browser->events()->Fire(vlt::page::kDispidBeforeNavigate2, {CComVariant(frame.p), CComVariant(u"x"), cancelRef});
  EXPECT_EQ(cancel, VARIANT_TRUE);
  cancelRef.vt = VT_EMPTY;

  EXPECT_EQ(sink->Dispose(), S_OK);
  EXPECT_TRUE(browser->events()->Sinks().empty());
  host->heard.clear();
  browser->events()->Fire(vlt::page::kDispidDocumentComplete, {CComVariant(frame.p), CComVariant(u"y")});
  EXPECT_TRUE(host->heard.empty());
}

TEST_F(BrowserEventsTest, ReachedByItsProgIds) {
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK) << "the core library must load";
  for (const char16_t* progId : {u"VeltraneBehaviors.WebBrowserEventHdr", u"VeltraneBehaviors.WebBrowserEventHdr.1"}) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << vlt::to_utf8(progId);
    EXPECT_TRUE(clsid == CLSID_WebBrowserEventHdr);
  }
}

// The sink on a real browser object: the navigation it does is what the host hears.
TEST_F(BrowserEventsTest, HearsARealBrowsersNavigation) {
  auto server = vlt::shdocvw::ViewServer::start(nullptr);
  ASSERT_TRUE(server);
  std::string file = vlt::reg::home() + "/a.htm";
  std::ofstream(file) << "<html><head><title>A</title></head><body>a</body></html>";
  CComPtr<IWebBrowser2> real;
  ASSERT_EQ(vlt::shdocvw::CreateWebBrowser(*server, 1, nullptr, &real), S_OK);
  ASSERT_EQ(sink->Init(static_cast<IWebBrowserEventHandler_Callback*>(host.p), real), S_OK);
  ASSERT_EQ(sink->AttachBrowserEvents(), S_OK);
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  std::string url = "file://" + file;
  CComVariant to(vlt::from_utf8(url).c_str());
  // The host's cancel through the sink stops the navigation.
  EXPECT_EQ(real->Navigate2(to, missing, missing, missing, missing), S_FALSE);
  EXPECT_EQ(host->heard, std::vector<std::string>{"event 250 args 7"});
  host->heard.clear();
  host->cancels = false;
  ASSERT_EQ(real->Navigate2(to, missing, missing, missing, missing), S_OK);
  // BeforeNavigate2 (7 arguments) and TitleChange (1) arrive raw, the other two typed.
  EXPECT_EQ(host->heard, (std::vector<std::string>{"event 250 args 7", "navigated frame " + url, "complete frame " + url,
                                                   "event 113 args 1"}));
  sink->Dispose();
  real->Quit();
}

}  // namespace
