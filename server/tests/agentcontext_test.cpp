// The agent context loaded from the built library and driven as the agent drives it, the choice
// among the pooled plug-in threads, and the library's registration.
#include <gtest/gtest.h>

#include <filesystem>

#include "VeltraneServer.h"
#include "VltBase.h"
#include "atl/dispatch.h"
#include "com/com.h"
#include "server.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace {

TEST(PluginThreads, SixRequestsForThePooledKeyGoRoundTheFiveThreads) {
  LONG counter = 0;
  const char16_t* expected[] = {u"1001", u"1002", u"1003", u"1004", u"1005", u"1001"};
  for (auto* e : expected) {
    std::u16string key = server::ChoosePluginThread(counter, u"{00000000-0000-1000-0001-000000000001}");
    EXPECT_EQ(key, u"{00000000-0000-" + std::u16string(e) + u"-0001-000000000001}");
  }
  // Other keys are used as given and leave the turn where it is; case does not matter.
  EXPECT_EQ(server::ChoosePluginThread(counter, u"{00000000-0000-0000-0001-000000000001}"),
            u"{00000000-0000-0000-0001-000000000001}");
  EXPECT_EQ(server::ChoosePluginThread(counter, u"{00000000-0000-1000-0001-000000000001}"),
            u"{00000000-0000-1002-0001-000000000001}");
  EXPECT_EQ(server::ChoosePluginThread(counter, u""), u"");
}

// The agent as the context sees it: only its identity matters here.
class StillAgent : public atl::Object<StillAgent, atl::IDispatchImpl<IAgent>> {
 public:
  HRESULT Start() override { return S_OK; }
  HRESULT Attach(VARIANT, VARIANT, VARIANT, LONG* c) override { return *c = 1, S_OK; }
  HRESULT Detach(LONG) override { return S_OK; }
  HRESULT DetachOnly(LONG) override { return S_OK; }
  HRESULT get_AttachCount(LONG* n) override { return *n = 0, S_OK; }
  HRESULT get_PluginProxy(BSTR, IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_PluginProxyTry(BSTR, IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_SessionId(BSTR* o) override { return *o = nullptr, S_OK; }
  HRESULT get_Config(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_Language(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_Event(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_DataManager(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_RemoteObject(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT GetGuidPath(BSTR, BSTR* o) override { return *o = nullptr, S_OK; }
  HRESULT GetNameGuid(BSTR, BSTR* o) override { return *o = nullptr, S_OK; }
  HRESULT Quit(VARIANT, LONG* n) override { return *n = 0, S_OK; }
};

class AgentContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneServer.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    root_ = vlt::from_utf8(vlt::test::build_dir() + "/install");
    ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", root_), ERROR_SUCCESS);
  }
  void TearDown() override { CoUninitialize(); }
  std::u16string root_;
};

TEST_F(AgentContextTest, StartsItsThreadsAnswersOnTheMainThreadAndEndsEveryThread) {
  CComPtr<IAgentContext> ctx;
  ASSERT_EQ(CoCreateInstance(CLSID_AgentContext, nullptr, CLSCTX_ALL, IAgentContext::iid, reinterpret_cast<void**>(&ctx)),
            S_OK);
  CComPtr<IDispatch> none;
  EXPECT_EQ(ctx->get_PluginProxy(CComBSTR(u"{general}"), &none), S_OK);  // before Initialize: nothing
  EXPECT_FALSE(none);
  auto agent = atl::make<StillAgent>();
  VARIANT_BOOL attach = VARIANT_FALSE;
  ASSERT_EQ(ctx->Initialize(static_cast<IDispatch*>(agent.p), &attach), S_OK);
  EXPECT_EQ(attach, VARIANT_TRUE);

  // The live stores live on their own thread and reach this one marshalled.
  CComPtr<IDispatch> config, language;
  ASSERT_EQ(ctx->get_Config(&config), S_OK);
  ASSERT_TRUE(config);
  ASSERT_EQ(ctx->get_Language(&language), S_OK);
  ASSERT_TRUE(language);
  CComVariant version;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &version, config, u"GetValue",
                                          {CComVariant(u"info/@version"), CComVariant(u"{00000000-0000-0000-0001-000000000001}")}),
            S_OK);
  EXPECT_EQ(vltbase::VariantToString(version), u"1.0");
  // Names and folders come from the main thread's copy.
  CComBSTR guid, path, session;
  ASSERT_EQ(ctx->GetNameGuid(CComBSTR(u"safe"), &guid), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(guid)), u"{00000000-0000-0000-0001-000000000002}");
  ASSERT_EQ(ctx->GetGuidPath(CComBSTR(u"{00000000-0000-0000-0001-000000000002}"), &path), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(path)), root_ + u"/plugins/safe");
  ASSERT_EQ(ctx->get_SessionId(&session), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(session)), u"");
  CComPtr<IDispatch> proxy;
  EXPECT_EQ(ctx->get_PluginProxyTry(CComBSTR(u"{00000000-0000-0000-0001-000000000001}"), &proxy), S_OK);
  EXPECT_FALSE(proxy);

  // Thread messages of the event service are the context's; window messages and others are not.
  CComQIPtr<IAgentContext_helper> helper(ctx);
  ASSERT_TRUE(helper);
  MSG purge{nullptr, server::kMsgPurgeRequest, 0, 0, 0, {}};
  MSG purgeNow{nullptr, server::kMsgPurge, 0, 0, 0, {}};
  MSG windowed{reinterpret_cast<HWND>(1), server::kMsgPurgeRequest, 0, 0, 0, {}};
  MSG other{nullptr, WM_USER + 7, 0, 0, 0, {}};
  EXPECT_EQ(helper->PreTranslateMessage(&purge), S_FALSE);
  EXPECT_EQ(helper->PreTranslateMessage(&purgeNow), S_FALSE);
  EXPECT_EQ(helper->PreTranslateMessage(&windowed), S_OK);
  EXPECT_EQ(helper->PreTranslateMessage(&other), S_OK);

  // ReadyDispose(TRUE) alone already asks every thread to end; the answer turns TRUE once all have.
  VARIANT_BOOL ready = VARIANT_FALSE;
  for (int i = 0; i < 100000 && !ready; ++i) {
    ASSERT_EQ(ctx->ReadyDispose(VARIANT_TRUE, &ready), S_OK);
    // As the agent does between tries: threads still calling the agent (autorun) are served.
    MSG m;
    while (!ready && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    if (!ready) Sleep(0);
  }
  EXPECT_EQ(ready, VARIANT_TRUE);
  CComVariant after;
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &after, config, u"GetNameGuid",
                                          {CComVariant(u"safe")}),
            RPC_E_DISCONNECTED);  // its thread has ended
  ASSERT_EQ(ctx->ReadyDispose(VARIANT_FALSE, &ready), S_OK);
  ASSERT_EQ(ctx->Dispose(), S_OK);
  ASSERT_EQ(ctx->Dispose(), S_OK);  // a second finds nothing left
  CComBSTR gone;
  EXPECT_EQ(ctx->GetGuidPath(CComBSTR(u"safe"), &gone), E_FAIL);
  CComPtr<IDispatch> noConfig;
  EXPECT_EQ(ctx->get_Config(&noConfig), S_OK);
  EXPECT_FALSE(noConfig);
}

TEST_F(AgentContextTest, RegistrationWritesTheRootTheFileTypesAndTheDesktopDeclaration) {
  namespace fs = std::filesystem;
  fs::path data = std::string(std::getenv("XDG_DATA_HOME"));
  // Other programs' values where the browser keeps its user-agent words stay as they are.
  constexpr char16_t kPostPlatform[] =
      u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\User Agent\\Post Platform";
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, kPostPlatform, u"NeedChangeOtherProgram", u""), ERROR_SUCCESS);
  for (int pass = 0; pass < 2; ++pass) ASSERT_EQ(vlt::test::register_built_library("libVeltraneServer.so"), S_OK);
  // The library sits in <root>/lib: the root is the folder above it.
  std::u16string build = vlt::from_utf8(fs::canonical(vlt::test::build_dir()).string());
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root").value_or(u""), build);
  EXPECT_EQ(vlt::reg::get_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Version").value_or(u""), u"2011.0410");
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u".vltx", u"").value_or(u""), u"Veltrane.VLTX");
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u".vltx", u"Content Type").value_or(u""), u"text/xml");
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"Veltrane.VLT\\shell\\open\\command", u"").value_or(u""),
            u"\"" + build + u"/bin/VeltraneStart\" \"vlt://{system}/login.htm?filename=%1\"");
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"AppID\\VeltraneServer.DLL", u"AppID").value_or(u""),
            u"{E7B99EF6-7064-4B21-994E-6EEEDF048611}");
  EXPECT_TRUE(fs::exists(data / "applications/veltrane.desktop"));
  EXPECT_TRUE(fs::exists(data / "mime/packages/veltrane.xml"));
  EXPECT_TRUE(vlt::reg::get_string(HKEY_LOCAL_MACHINE, kPostPlatform, u"NeedChangeOtherProgram"));

  ASSERT_EQ(vlt::test::run_built_program("vltregister", {"--unregister", vlt::test::build_dir() + "/lib/libVeltraneServer.so"}), 0);
  EXPECT_FALSE(vlt::reg::get_string(HKEY_CLASSES_ROOT, u".vltx", u""));
  EXPECT_FALSE(fs::exists(data / "applications/veltrane.desktop"));
  EXPECT_FALSE(fs::exists(data / "mime/packages/veltrane.xml"));
  HKEY mru = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Veltrane\\MRU", 0, KEY_READ, &mru), ERROR_SUCCESS);  // kept
  if (mru) RegCloseKey(mru);
}

}  // namespace
