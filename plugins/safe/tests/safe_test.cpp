// The safe plug-in in the real agent process: a restricted page reaches it alone, and reads and
// removes through it the session value a trusted page handed over with the system plug-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "atl/ptr.h"
#include "com/com.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/window.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "VltBase.h"

namespace {

constexpr CLSID kPage = "06DDEC95-2672-4009-83A1-57EF379D3B79"_guid;
constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr CLSID kAgent = "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid;
constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr char16_t kSafe[] = u"{00000000-0000-0000-0001-000000000002}";

CComVariant Call(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args = {},
                 int kind = vltbase::kInvokeMethod) {
  CComVariant r;
  EXPECT_EQ(vltbase::InvokeDispatchByName(kind, false, &r, target, name, args), S_OK) << vlt::to_utf8(name);
  return r;
}

class SafePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    home = vlt::test::home();
    setenv("HOME", home.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                                        "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneSystem.so",
                                        "libVeltraneBehaviors.so", "libVeltraneSafe.so"}),
              "");
  }
  void TearDown() override {
    for (auto& h : helpers) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, h, u"Dispose");
    helpers.clear();
    for (auto& p : pages) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, p, u"Dispose");
    pages.clear();
    for (auto& w : windows) w->unload();
    windows.clear();
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance(kAgent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent))))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Quit", {CComVariant(true)});
    agent.Release();
    CoUninitialize();
  }
  // The client context of an application page loaded from the address, which decides whether the
  // page is restricted.
  CComPtr<IDispatch> ContextOf(const char16_t* url) {
    auto window = vlt::html::Window::create();
    EXPECT_EQ(vlt::html::enable_script(*window), S_OK);
    window->load(u"<html><body enableFrame=\"false\"><xml><page><root/></page></xml></body></html>", url);
    windows.push_back(window);
    CComPtr<IDispatch> page, helper;
    EXPECT_EQ(CoCreateInstance(kPage, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&page)), S_OK);
    Call(page, u"Parse", {CComVariant(u"__logo_rootbehavior"), CComVariant(vlt::html::document_com(window->document()).p),
                          CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(u"")});
    pages.push_back(page);
    EXPECT_EQ(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper)), S_OK);
    Call(helper, u"Initialize2", {CComVariant(page.p)});
    helpers.push_back(helper);
    CComVariant context = Call(helper, u"ClientContext", {}, vltbase::kInvokeGet);
    return context.vt == VT_DISPATCH ? CComPtr<IDispatch>(context.pdispVal) : nullptr;
  }
  static CComPtr<IDispatch> Plugin(IDispatch* context, const char16_t* guid) {
    CComVariant p = Call(context, u"Plugin", {CComVariant(guid)}, vltbase::kInvokeGet);
    return p.vt == VT_DISPATCH ? CComPtr<IDispatch>(p.pdispVal) : nullptr;
  }

  std::string home;
  std::vector<std::shared_ptr<vlt::html::Window>> windows;
  std::vector<CComPtr<IDispatch>> pages, helpers;
};

TEST_F(SafePlugin, ARestrictedPageReadsAndRemovesATrustedPagesValueAndReachesNothingElse) {
  CComPtr<IDispatch> trusted = ContextOf(u"vlt://{system}/start.htm");
  ASSERT_TRUE(trusted);
  CComPtr<IDispatch> system = Plugin(trusted, kSystem);
  ASSERT_TRUE(system);
  CComVariant key = Call(system, u"CreateSessionValue", {CComVariant(u"handed over")});
  ASSERT_EQ(key.vt, VT_BSTR);
  CComVariant url = Call(system, u"CreateSessionValueAndCombineURL",
                         {CComVariant(u"second"), CComVariant(u"vlt://{safe}/blank.htm")});
  std::u16string combined = vltbase::VariantToString(url);
  auto at = combined.find(u"pageCallId=");
  ASSERT_NE(at, std::u16string::npos) << vlt::to_utf8(combined);
  std::u16string callId = combined.substr(at + 11);

  // Restricted pages: the safe plug-in's own page and a web page.
  for (const char16_t* address : {u"vlt://{safe}/blank.htm", u"http://example.org/page.htm"}) {
    SCOPED_TRACE(vlt::to_utf8(address));
    CComPtr<IDispatch> restricted = ContextOf(address);
    ASSERT_TRUE(restricted);
    for (const char16_t* other : {kSystem, kGeneral, u"{00000000-0000-0000-0002-000000000006}"})
      EXPECT_FALSE(Plugin(restricted, other)) << vlt::to_utf8(other);
    CComPtr<IDispatch> safe = Plugin(restricted, kSafe);
    ASSERT_TRUE(safe);
    // The data server's own operations are not offered on this plug-in.
    EXPECT_NE(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, safe, u"GetTextFromLanguage",
                                            {CComVariant(u"basic/safe")}),
              S_OK);
    if (address[0] == u'v') {
      EXPECT_EQ(vltbase::VariantToString(Call(safe, u"GetSessionValueAndRemove", {key})), u"handed over");
      EXPECT_EQ(vltbase::VariantToString(Call(safe, u"GetSessionValueAndRemove", {CComVariant(callId.c_str())})),
                u"second");
    }
    // Read once: gone for every page afterwards, the trusted one included.
    CComVariant again = Call(safe, u"GetSessionValueAndRemove", {key});
    EXPECT_EQ(vltbase::VariantToString(again), u"");
  }
  CComVariant gone = Call(system, u"GetSessionValue", {key});
  EXPECT_TRUE(gone.vt == VT_EMPTY || gone.vt == VT_NULL || vltbase::VariantToString(gone).empty());
}

}  // namespace

namespace {

// The entry object alone: it takes no part in data-file events, whatever the version.
TEST(SafePluginEntry, DataEventsChangeNothingAndAMissingContextIsRefused) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneSafe.so"), S_OK);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneSafe.Plugin", &clsid), S_OK);
  CComPtr<IPluginEvents> events;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IPluginEvents::iid, reinterpret_cast<void**>(&events)), S_OK);
  for (LONG version : {0L, 1L, 7L, -1L}) EXPECT_EQ(events->OnDataChange(nullptr, version), S_OK) << version;
  EXPECT_EQ(events->OnDataOpen(), S_OK);
  EXPECT_EQ(events->OnDataClose(), S_OK);
  EXPECT_EQ(events->OnPluginStart(nullptr), E_POINTER);
  EXPECT_EQ(events->OnPluginStop(), S_OK);
  events.Release();
  CoUninitialize();
}

}  // namespace
