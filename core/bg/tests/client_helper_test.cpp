// The client helper: the 300 ms poll on the manual clock turning agent and data file into one
// started state through the host's callbacks, the process switches it sets, its re-entry guards,
// and starting the agent or logging in on request.
#include "fixture.h"
#include "../../../vltbase/testsupport/agent_double.h"
#include "bg.h"
#include "client.h"
#include "entityset.h"
#include "timer.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/sync.h"

using namespace bg_test;
using vlt::test::AgentRegistration;

namespace {

constexpr CLSID kToolsClsid = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
using ToolsDouble = Single<2>;

class ClientHelper : public Apartment {
 protected:
  void SetUp() override {
    Apartment::SetUp();
    vlt::win32::use_manual_clock();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    vlt::client::OverrideRunningInAgent(false);
  }
  void TearDown() override {
    if (helper) helper->Dispose();
    helper.Release();
    SetAgent(false);
    SetDataFile(false);
    ToolsDouble::object.Release();
    vlt::client::OverrideRunningInAgent(std::nullopt);
    vlt::win32::use_system_clock();
    Apartment::TearDown();
  }
  // The agent program and an open data file, as the configuration object probes them.
  void SetAgent(bool on) { Hold(agentMutex_, u"VeltraneAgent", on); }
  void SetDataFile(bool on) { Hold(fileMutex_, vltbase::kDataFileMutex, on); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      vlt::win32::advance_clock(100);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }
  void Make(VARIANT params = vltbase::MissingVariant()) {
    helper = Create<IClientHelper>(CLSID_ClientHelper);
    ASSERT_EQ(helper->Initialize(params), S_OK);
  }
  // A host callback that answers the next of `answers` (the last one again when they run out).
  CComPtr<Scripted> Callback(std::vector<CComVariant> answers) {
    auto fn = atl::make<Scripted>();
    auto list = std::make_shared<std::vector<CComVariant>>(std::move(answers));
    auto n = std::make_shared<size_t>(0);
    fn->On(u"", [list, n](WORD, const Args&, VARIANT* r) {
      size_t i = std::min(*n, list->size() - 1);
      ++*n;
      return Returns(r, (*list)[i]);
    });
    return fn;
  }
  bool Started() {
    VARIANT_BOOL s = VARIANT_FALSE;
    EXPECT_EQ(helper->get_Started(&s), S_OK);
    return s != 0;
  }

  CComPtr<IClientHelper> helper;

 private:
  static void Hold(HANDLE& h, const char16_t* name, bool on) {
    if (on && !h) h = CreateMutexW(nullptr, FALSE, name);
    if (!on && h) CloseHandle(h), h = nullptr;
  }
  HANDLE agentMutex_ = nullptr, fileMutex_ = nullptr;
};

TEST_F(ClientHelper, ThePollAsksTheHostEvery300Milliseconds) {
  Make();
  auto start = Callback({CComVariant(false), CComVariant(false), CComVariant(true)});
  auto stop = Callback({CComVariant()});  // an empty answer counts as yes
  ASSERT_EQ(helper->put_OnShouldStart(start), S_OK);
  ASSERT_EQ(helper->put_OnShouldStop(stop), S_OK);
  // Agent without a data file: nobody is asked.
  SetAgent(true);
  Ticks(6);
  EXPECT_EQ(start->calls.size(), 0u);
  // Data file open: asked on every third tick, until the host says yes.
  SetDataFile(true);
  Ticks(2);
  EXPECT_EQ(start->calls.size(), 0u);
  Ticks(1);
  EXPECT_EQ(start->calls.size(), 1u);
  EXPECT_FALSE(Started());
  Ticks(3);
  EXPECT_EQ(start->calls.size(), 2u);
  EXPECT_FALSE(Started());
  Ticks(3);
  EXPECT_EQ(start->calls.size(), 3u);
  EXPECT_TRUE(Started());
  Ticks(6);
  EXPECT_EQ(start->calls.size(), 3u);
  EXPECT_EQ(stop->calls.size(), 0u);
  // Data file closed: asked to stop, and stopped.
  SetDataFile(false);
  Ticks(3);
  EXPECT_EQ(stop->calls.size(), 1u);
  EXPECT_FALSE(Started());
  // Agent gone while started: asked to stop too.
  SetDataFile(true);
  Ticks(3);
  EXPECT_TRUE(Started());
  SetAgent(false);
  Ticks(3);
  EXPECT_EQ(stop->calls.size(), 2u);
  EXPECT_FALSE(Started());
}

TEST_F(ClientHelper, AFileSwitchedBetweenTwoPollsStopsAndStartsTheHostAgain) {
  Make();
  auto start = Callback({CComVariant(true)});
  auto stop = Callback({CComVariant(false), CComVariant(true)});
  helper->put_OnShouldStart(start);
  helper->put_OnShouldStop(stop);
  SetAgent(true);
  SetDataFile(true);
  vltbase::CountDataFileOpening();
  Ticks(3);
  ASSERT_TRUE(Started());
  Ticks(6);
  EXPECT_EQ(start->calls.size(), 1u);
  EXPECT_EQ(stop->calls.size(), 0u);
  // Closed and another opened within one poll: the mutex is never seen free, the count moves.
  SetDataFile(false);
  SetDataFile(true);
  vltbase::CountDataFileOpening();
  Ticks(3);
  EXPECT_EQ(stop->calls.size(), 1u);  // the host refused: it stays on the old file, not asked to start
  EXPECT_EQ(start->calls.size(), 1u);
  EXPECT_TRUE(Started());
  Ticks(3);
  EXPECT_EQ(stop->calls.size(), 2u);
  EXPECT_EQ(start->calls.size(), 2u);  // stopped and started on the new file in one poll
  EXPECT_TRUE(Started());
  Ticks(6);
  EXPECT_EQ(stop->calls.size(), 2u);
  EXPECT_EQ(start->calls.size(), 2u);
}

TEST_F(ClientHelper, AFailingCallbackChangesNothingAndIsAskedAgain) {
  Make();
  auto start = atl::make<Scripted>();
  start->On(u"", [](WORD, const Args&, VARIANT*) { return E_UNEXPECTED; });
  helper->put_OnShouldStart(start);
  SetAgent(true);
  SetDataFile(true);
  Ticks(6);
  EXPECT_EQ(start->calls.size(), 2u);
  EXPECT_FALSE(Started());
  // Without callbacks the helper follows the agent on its own.
  helper->put_OnShouldStart(nullptr);
  Ticks(3);
  EXPECT_TRUE(Started());
}

TEST_F(ClientHelper, InitializeSetsTheProcessSwitchesUnlessTold) {
  CComPtr<vlt::core::CEntityset> params = atl::make<vlt::core::CEntityset>();
  ASSERT_EQ(params->AddNew(), S_OK);
  ASSERT_EQ(params->put_Item(CComVariant(u"setConfig"), vltbase::MissingVariant(), CComVariant(false)), S_OK);
  struct Case {
    const char* what;
    CComVariant params;
    LONG frame, login, external;
  } cases[] = {
      {"no params", vltbase::MissingVariant(), 0, 0, -1},
      {"setConfig false", CComVariant(static_cast<IDispatch*>(params)), 5, 6, 7},
  };
  for (auto& c : cases) {
    auto config = Create<IConfig>(CLSID_Config);
    config->put_EnableFrame(5);
    config->put_AutoLogin(6);
    config->put_OpenExternalURL(7);
    Make(c.params);
    CComPtr<IConfig> own;
    ASSERT_EQ(helper->get_Config(&own), S_OK);
    ASSERT_TRUE(own);
    LONG v = 0;
    own->get_EnableFrame(&v);
    EXPECT_EQ(v, c.frame) << c.what;
    own->get_AutoLogin(&v);
    EXPECT_EQ(v, c.login) << c.what;
    own->get_OpenExternalURL(&v);
    EXPECT_EQ(v, c.external) << c.what;
    helper->Dispose();
    helper.Release();
  }
}

TEST_F(ClientHelper, CallbacksThatReenterTheHelperFindItsGuards) {
  Make();
  SetAgent(true);
  SetDataFile(true);
  Ticks(3);
  ASSERT_TRUE(Started());
  // Stop from inside OnShouldStop: no second callback, S_OK, nothing changed by it.
  HRESULT inner = E_FAIL;
  auto stop = atl::make<Scripted>();
  stop->On(u"", [&](WORD, const Args&, VARIANT* r) {
    inner = helper->Stop();
    return Returns(r, CComVariant(true));
  });
  helper->put_OnShouldStop(stop);
  EXPECT_EQ(helper->Stop(), S_OK);
  EXPECT_EQ(inner, S_OK);
  EXPECT_EQ(stop->calls.size(), 1u);
  EXPECT_FALSE(Started());
  // A host that disposes and drops the helper from inside a poll's callback.
  auto start = atl::make<Scripted>();
  start->On(u"", [&](WORD, const Args&, VARIANT* r) {
    helper->Dispose();
    helper.Release();
    return Returns(r, CComVariant(true));
  });
  helper->put_OnShouldStart(start);
  Ticks(3);
  EXPECT_EQ(start->calls.size(), 1u);
  EXPECT_FALSE(helper);
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
}

TEST_F(ClientHelper, DisposeAndReleaseEndThePolling) {
  Make();
  SetAgent(true);
  SetDataFile(true);
  Ticks(3);
  ASSERT_TRUE(Started());
  auto stop = Callback({CComVariant(true)});
  helper->put_OnShouldStop(stop);
  ASSERT_EQ(helper->Dispose(), S_OK);
  EXPECT_EQ(stop->calls.size(), 1u);
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
  Ticks(6);
  EXPECT_EQ(stop->calls.size(), 1u);
  helper.Release();
  // A host that only releases its helper ends the polling as well; initialising twice polls once.
  Make();
  ASSERT_EQ(helper->Initialize(vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(vlt::core::TimerCount(), 1u);
  helper.Release();
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
}

TEST_F(ClientHelper, StartConnectsTheAgentOrLogsIn) {
  AgentRegistration registration;
  Make();
  auto start = Callback({CComVariant(true)});
  helper->put_OnShouldStart(start);
  SetAgent(true);
  SetDataFile(true);
  // Without login: the agent is started, and the state is checked at once.
  ASSERT_EQ(helper->Start(CComVariant(false)), S_OK);
  EXPECT_EQ(registration.agent->startCalls, 1);
  EXPECT_EQ(start->calls.size(), 1u);
  EXPECT_TRUE(Started());
  EXPECT_EQ(helper->Start(CComVariant(false)), S_OK);  // already started: nothing more
  EXPECT_EQ(registration.agent->startCalls, 1);
  helper->Stop();
  ASSERT_FALSE(Started());

  // With login (the default): the Tools object's Login decides whether to check.
  auto tools = atl::make<Scripted>();
  bool accept = false;
  tools->On(u"Login", [&](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(accept)); });
  ToolsDouble::object = static_cast<IDispatch*>(tools);
  classes.Add(kToolsClsid, nullptr, &ToolsDouble::Create);
  EXPECT_EQ(helper->Start(vltbase::MissingVariant()), S_OK);
  EXPECT_EQ(tools->Count(u"Login"), 1u);
  EXPECT_FALSE(Started());
  accept = true;
  EXPECT_EQ(helper->Start(vltbase::MissingVariant()), S_OK);
  EXPECT_TRUE(Started());
  tools->On(u"Login", [](WORD, const Args&, VARIANT*) { return E_ACCESSDENIED; });
  helper->Stop();
  EXPECT_EQ(helper->Start(vltbase::MissingVariant()), E_ACCESSDENIED);
}

// A host written in script hands the helper its own functions.
TEST_F(ClientHelper, ScriptFunctionsServeAsCallbacks) {
  RegisterScriptEngine();
  Make();
  auto engine = Create<IScriptEngineForAsync>(CLSID_ScriptEngineForAsync);
  ASSERT_EQ(engine->Init2(), S_OK);
  CComBSTR name(u"helper");
  ASSERT_EQ(engine->AddNamedItem(name, helper, vltbase::MissingVariant()), S_OK);
  CComBSTR code(u"var asked = 0; helper.OnShouldStart = function () { asked++; return asked > 1; };");
  CComVariant r;
  ASSERT_EQ(engine->ParseScript(code, &r), S_OK);
  SetAgent(true);
  SetDataFile(true);
  Ticks(3);
  EXPECT_FALSE(Started());
  Ticks(3);
  EXPECT_TRUE(Started());
  CComPtr<IDispatch> global;
  ASSERT_EQ(engine->GetScriptDispatch(&global), S_OK);
  CComVariant asked;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &asked, global, u"asked"), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(asked), 2);
  helper->Dispose();
  CComQIPtr<IDisposable>(engine)->Dispose();
}

TEST_F(ClientHelper, MakesPageHelpersUnderTheHostsLogo) {
  Make();
  CComPtr<IPageHelper> ph;
  ASSERT_EQ(helper->CreatePageHelper(CComVariant(u"Band"), &ph), S_OK);
  ASSERT_TRUE(ph);
  CComPtr<IPage> page;
  EXPECT_EQ(ph->get_page(&page), S_OK);
  EXPECT_TRUE(page);
  ph->Dispose();
}

}  // namespace
