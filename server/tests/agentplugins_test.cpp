// The fixture plug-ins in the real agent process, called from the script of a page that the
// core library's default behaviour parsed, through its client context; and the client check
// sweeping a dead client.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "agent_fixture.h"
#include "vltbase/agent.h"

extern char** environ;

namespace data_test {
namespace {

TEST_F(AgentPlugins, PageScriptCallsADataPluginOnTheSharedDataThreadOfTheAgent) {
  std::string r = Script(uR"((function () {
    var p = clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}'), threads = [];
    for (var i = 0; i < 12; ++i) threads.push(p.WriteItem('page' + i));
    for (var i = 1; i < threads.length; ++i) if (threads[i] != threads[0]) return 'moved';
    var other = clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D02}').ThreadId;
    var plain = clientContext.plugin('{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}').ThreadId;
    return (other == threads[0]) + ',' + (plain != threads[0]);
  })())");
  EXPECT_EQ(r, "true,true");
  std::string log = Log();
  EXPECT_EQ(Count(log, "start {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 1) << log;
  // Started by the agent itself: the autorun item hears of the agent, then of the open data file.
  EXPECT_TRUE(PumpUntil([&] { return Count(Log(), "rundataopen page") == 1; })) << Log();
  log = Log();
  EXPECT_LT(log.find("runstart page"), log.find("rundataopen page")) << log;
}

// The refresh and the login page come after the page's call has returned, once the page's loop is
// at rest: the page's script sees the refusal and goes on with its page as it was, and a burst of
// refused calls refreshes it once.
TEST_F(AgentPlugins, AStaleSessionAndNoDataFileAreRefusedWithTheirCodesAndThePageIsRefreshedOrSentToLogin) {
  ASSERT_EQ(Script(u"String(clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}').WriteItem('first') > 0)"),
            "true");
  // Another data file in the agent: the page's session is stale.
  std::string file = home + "/second.vlt";
  MakeCoreFile(file, u"");
  ASSERT_EQ(Script(u"(function () { var dm = clientContext.DataManager; dm.Close(true); "
                   u"return String(dm.Open('" + vlt::from_utf8(file) + u"', '', false)); })()"),
            "true");
  // The engine's refresh: the page unloads and loads again.
  browser->refreshed = [this] {
    win->unload();
    LoadPage();
  };
  std::string code = Script(uR"((function () {
    var codes = [];
    for (var i = 0; i < 3; ++i) {
      try { clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}').WriteItem('stale'); codes.push('ran'); }
      catch (e) { codes.push((e.number >>> 0).toString(16)); }
    }
    return codes.join(' ') + ', page ' + (page != null) + ', context ' + clientContext.GUID.length;
  })())");
  EXPECT_EQ(code, "80040320 80040320 80040320, page true, context 38");
  EXPECT_EQ(browser->log, std::vector<std::u16string>{});
  vlt::test::PumpMessages();
  // Refreshed once, the page takes the new session.
  EXPECT_EQ(browser->log, std::vector<std::u16string>{u"refresh"});
  EXPECT_EQ(Script(u"clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}').WriteItem('fresh') > 0"), "true");
  ASSERT_EQ(Script(u"String(clientContext.DataManager.Close(true))"), "true");
  code = Script(uR"((function () {
    try { clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}').WriteItem('none'); return 'ran'; }
    catch (e) { return (e.number >>> 0).toString(16); }
  })())");
  EXPECT_EQ(code, "80040322");
  // Without a data file the page goes to the login page, which comes back to it.
  EXPECT_EQ(browser->log.size(), 1u);
  vlt::test::PumpMessages();
  ASSERT_EQ(browser->log.size(), 2u);
  EXPECT_EQ(browser->log[1], u"navigate vlt://{system}/login.htm?url=vlt://%7b7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01%7d/items.htm")
      << vlt::to_utf8(browser->log[1]);
  auto c = vlt::ado::Connection::open(file, u"");
  auto rs = c->open_recordset(u"select count(*) from VLT_PluginData where ItemName in ('stale','none')", {});
  EXPECT_EQ(rs->value(0).i, 0);
  rs->close();
  c->close();
}

// The agent's remote object makes only the classes some plug-in's description lists (the plain
// plug-in lists VltFixture.Helper, the system plug-in the registry object the alert switches
// use): a page could otherwise make any class in the agent.
TEST_F(AgentPlugins, TheRemoteObjectMakesOnlyTheClassesThePluginsDeclare) {
  struct Case {
    const char16_t* call;
    const char* expected;
  } cases[] = {
      {u"Create('VltFixture.Helper').Items()", "helper items"},
      {u"Get('vltfixture.helper').Items()", "helper items"},  // ProgIDs compare without case
      {u"Create('VeltraneCore.Reg') ? 'made' : ''", "made"},
      {u"Create('VeltraneCore.Tools')", "80070005"},
      {u"Get('VeltraneCore.Tools')", "80070005"},
      {u"Create('VeltraneServer.RemoteObject')", "80070005"},
      {u"Create('')", "80070005"},
  };
  for (const Case& c : cases) {
    std::string r = Script(u"(function () { try { return clientContext.RemoteObject." + std::u16string(c.call) +
                           u"; } catch (e) { return (e.number >>> 0).toString(16); } })()");
    EXPECT_EQ(r, c.expected) << vlt::to_utf8(c.call);
  }
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

TEST_F(AgentPlugins, TheDirectCallClassesReachThePluginsOfTheAgent) {
  // An attached client keeps the agent running between the two classes' own page helpers.
  CComPtr<IDispatch> agent = Agent();
  ASSERT_TRUE(agent);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Start"), S_OK);
  CComVariant cookie;
  ASSERT_EQ(Attach(agent, u"test", &cookie), S_OK);
  // The asynchronous plug-in call: a GUID, a member name and its arguments in call order.
  CComPtr<IDispatch> call;
  ASSERT_EQ(call.CoCreateInstance(u"VeltraneGeneral2.EventClassPluginCallA"), S_OK);
  CComVariant r;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, call, u"Action",
                                          {CComVariant(List({CComVariant(u"{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}"),
                                                             CComVariant(u"Echo"), CComVariant(5)}))}),
            S_OK)
      << vlt::to_utf8(ErrorText());
  EXPECT_EQ(vltbase::VariantToString(r), u"5");
  // The agent's own "ondataopen" has started its autorun plug-in already; this process's call
  // below reaches the same running plug-in.
  ASSERT_TRUE(PumpUntil([&] { return Count(Log(), "dataopen {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}") == 1; })) << Log();
  // Thread events: "AUTORUN" starts what the descriptions mark autorun, and only that.
  CComPtr<IDispatch> events;
  ASSERT_EQ(events.CoCreateInstance(u"VeltraneGeneral2.EventClassThreadEvents"), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, events, u"Action",
                                          {CComVariant(List({CComVariant(u"AUTORUN"), CComVariant(u"")}))}),
            S_OK)
      << vlt::to_utf8(ErrorText());
  std::string log = Log();
  // The agent stays attached, so its proxy is the same: started once, told of this file once.
  EXPECT_EQ(Count(log, "start {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}"), 1) << log;
  EXPECT_EQ(Count(log, "dataopen {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}"), 1) << log;
  EXPECT_EQ(Count(log, "start {7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}"), 0) << log;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Detach", {cookie});
}

// The agent's start-up notice that starts the autorun plug-ins runs on its own threads, and while
// no outside client is attached the agent's pages cannot reach it: a client that attaches only
// after that still finds the autorun plug-in started, and told of the open file, once.
TEST_F(AgentPlugins, AClientThatAttachesAfterTheStartUpFindsTheAutorunPluginStarted) {
  CComPtr<IDispatch> agent = Agent();
  ASSERT_TRUE(agent);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Start"), S_OK);
  // The start-up has run its course: the autorun thread has told its item of the open file.
  ASSERT_TRUE(PumpUntil([&] { return Count(Log(), "rundataopen page") == 1; })) << Log();
  Sleep(50);  // the start-up notices of the event service's workers, queued before it
  EXPECT_EQ(Count(Log(), "start {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}"), 0) << Log();
  CComVariant cookie;
  ASSERT_EQ(Attach(agent, u"test", &cookie), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Count(Log(), "dataopen {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}") == 1; })) << Log();
  // A second client starts nothing again.
  CComVariant second;
  ASSERT_EQ(Attach(agent, u"test2", &second), S_OK);
  CComPtr<IDispatch> events;
  ASSERT_EQ(events.CoCreateInstance(u"VeltraneGeneral2.EventClassThreadEvents"), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, events, u"Action",
                                          {CComVariant(List({CComVariant(u"autorun"), CComVariant(u"")}))}),
            S_OK);
  std::string log = Log();
  EXPECT_EQ(Count(log, "start {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}"), 1) << log;
  EXPECT_EQ(Count(log, "dataopen {9E5D3B28-16F4-4A7C-8D2B-6C1F4E8A7B01}"), 1) << log;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Detach", {second});
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Detach", {cookie});
}

}  // namespace
}  // namespace data_test

namespace data_test {
namespace {

// The shell tools object's asynchronous call: queued on the agent's event service, made by the
// plug-in call class through the plug-in's proxy, answered back to a page script function.
TEST_F(AgentPlugins, CallAReachesAPluginInTheAgentAndAnswersThePageScript) {
  // Call_A with a further argument, Call_A2 with a thread flag, and the proxy's own call_a.
  std::string queued = Script(uR"((function () {
    answers = [];
    var plain = '{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}', tools = page.VLTTools;
    function keep(tag) { return function (list) { answers.push(tag + '=' + list.GetHead() + '/' + (list.GetTail() > 0)); }; }
    var a = tools.Call_A(keep('a'), plain, 'Echo', 'echoed');
    var b = tools.Call_A2(-1, keep('b'), plain, '=ThreadId');
    clientContext.plugin(plain).call_a(keep('c'), 'Echo', 42);
    return (a > 0) + ',' + (b > a);
  })())");
  EXPECT_EQ(queued, "true,true");
  auto answers = [&] { return Script(u"answers.sort().join(' ')"); };
  ASSERT_TRUE(PumpUntil([&] {
    std::string a = answers();
    return std::count(a.begin(), a.end(), '=') >= 3;
  })) << answers();
  std::string got = answers();
  EXPECT_EQ(got.substr(0, 15), "a=echoed/true b");
  EXPECT_NE(got.find(" c=42/true"), std::string::npos) << got;
  // A call that fails answers nobody; calls with thread flag 0 run in order, so once the later one
  // answered the failed one is done.
  Script(uR"((function () {
    answers = [];
    var plain = '{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}';
    page.VLTTools.Call_A(function () { answers.push('failed call answered'); }, plain, 'NoSuchMember');
    page.VLTTools.Call_A(function (list) { answers.push('later=' + list.GetHead()); }, plain, 'Echo', 7);
  })())");
  ASSERT_TRUE(PumpUntil([&] { return answers() != ""; }));
  EXPECT_EQ(answers(), "later=7");
  // Too few arguments are refused before any is read; a plug-in call that fails answers nobody.
  std::string refused = Script(uR"((function () {
    var tools = page.VLTTools, out = [];
    try { tools.Call_A(function () {}, '{4C8A2E17-93D5-4B6F-A1E8-5F7C2D9B3A01}'); } catch (e) { out.push((e.number >>> 0).toString(16)); }
    try { tools.Call_A2(0, function () {}, 'x'); } catch (e) { out.push((e.number >>> 0).toString(16)); }
    try { tools.Call_A(); } catch (e) { out.push((e.number >>> 0).toString(16)); }
    return out.join(',');
  })())");
  EXPECT_EQ(refused, "80070057,80070057,80070057");
}


// A page's filtered catalog subscriber hears once, after the commit, of the rows it asked for;
// a call that rolled back journals nothing and publishes nothing; the delivered rows are deleted
// by the agent afterwards, while the page's own SQL still cannot write.
// The agent process of this test's home, found by its program and its VELTRANE_HOME; 0 when none.
pid_t AgentOfHome(const std::string& home) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    if (pid <= 0) continue;
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "VeltraneAgent") continue;
    std::ifstream env(e.path() / "environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), {});
    if (all.find(std::string("VELTRANE_HOME=") + home + '\0') != std::string::npos) return pid;
  }
  return 0;
}

// The agent's own background work (here an autorun item that calls it every 20 ms, as a service
// refreshing in the background does) never keeps it once its last outside client has left.
TEST_F(AgentPlugins, TheAgentsOwnBackgroundCallsDoNotKeepItAfterItsLastClientLeft) {
  struct Env {
    Env() {
      setenv("VLT_FIXTURE_TICK_MS", "20", 1);
      setenv("VELTRANE_AGENT_IDLE_MS", "300", 1);  // the wait for a next client, kept short here
    }
    ~Env() {
      unsetenv("VLT_FIXTURE_TICK_MS");
      unsetenv("VELTRANE_AGENT_IDLE_MS");
    }
  } env;
  ASSERT_EQ(Script(u"clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}').Echo(1)"), "1");
  pid_t agent = AgentOfHome(home);
  ASSERT_GT(agent, 0);
  ASSERT_TRUE(PumpUntil([&] { return Count(Log(), "tick") >= 5; })) << Log();
  win->unload();  // the page's client context detaches: no outside client is left
  win.reset();
  bool ended = PumpUntil([&] { return kill(agent, 0) != 0 || AgentOfHome(home) != agent; });
  EXPECT_TRUE(ended) << "the agent stayed while its own helpers called it";
  EXPECT_GT(Count(Log(), "tick"), 5) << "the helper never called it after the page left";
}

// A page whose agent was killed under it: its next call says so in words, to native callers
// through the error information and to the page's script as the exception's message.
TEST_F(AgentPlugins, AClientWhoseAgentWasKilledSaysSoInWordsThatThePageShows) {
  ASSERT_EQ(Script(u"(kept = clientContext.plugin('{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}')).Echo(7)"), "7");
  CComVariant plugin;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &plugin, PageClientContext().pdispVal, u"Plugin",
                                          {CComVariant(u"{7B3E91C4-5D2A-4F86-B0C7-1E9A3D5F2D01}")}),
            S_OK);
  ASSERT_EQ(plugin.vt, VT_DISPATCH);
  pid_t agent = AgentOfHome(home);
  ASSERT_GT(agent, 0);
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  for (int i = 0; i < 500 && kill(agent, 0) == 0; ++i) usleep(10000);
  std::string shown = Script(u"(function () { try { kept.Echo(8); return 'answered'; } catch (e) { return e.message; } })()");
  EXPECT_NE(shown.find("background service stopped"), std::string::npos) << shown;
  SetErrorInfo(0, nullptr);
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, plugin.pdispVal, u"Echo", {CComVariant(9L)});
  EXPECT_TRUE(vltbase::IsAgentGone(hr)) << std::hex << hr;
  EXPECT_NE(vlt::to_utf8(ErrorText()).find("background service stopped"), std::string::npos) << vlt::to_utf8(ErrorText());
}

TEST_F(AgentJournal, ACatalogSubscriberHearsOnceOfACommittedCallAndNeverOfOneRolledBack) {
  CComPtr<IDispatch> events = Get(u"Event"), data = Get(u"Plugin", {CComVariant(kData)}),
                     general = Get(u"Plugin", {CComVariant(kGeneral)}), manager = Get(u"DataManager");
  ASSERT_TRUE(events && data && general && manager);
  std::string file = vlt::to_utf8(vltbase::VariantToString(vltbase::GetPropertyByName(manager, u"FileName")));
  ASSERT_FALSE(file.empty());
  auto items = Subscribe(events, Filters({{u"item", u"'{5A1E0000-0000-0000-0000-0000000000C1}'"}}));
  auto others = Subscribe(events, Filters({{u"item", u"'{5A1E0000-0000-0000-0000-0000000000C2}'"}, {u"log", u""}}));
  CComVariant fresh;
  ASSERT_EQ(Call(general, u"CatalogNew", {CComVariant(kData), CComVariant(1L), vltbase::MissingVariant()}, &fresh), S_OK)
      << vlt::to_utf8(ErrorText());
  std::u16string catalog = vltbase::VariantToString(vltbase::InvokeMemberByName(fresh.pdispVal, u"Item", {CComVariant(u"CatalogId")},
                                                                                vltbase::kInvokeGet));
  auto catalogs = Subscribe(events, Filters({{u"catalog", (u"'" + catalog + u"'").c_str()}}));

  // Rolled back: its journal row is gone when the call returns, and nobody is told.
  EXPECT_EQ(Call(data, u"WriteThenFail", {CComVariant(u"failed")}), E_UNEXPECTED);
  EXPECT_EQ(Journal(general), 0);
  // Committed: the item filter's subscriber gets its one row.
  CComVariant thread;
  ASSERT_EQ(Call(data, u"WriteItem", {CComVariant(u"kept")}, &thread), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !items->calls.empty(); }));
  // The catalog service's own call: the catalog filter's subscriber gets the new catalog's row.
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, fresh.pdispVal, u"Item",
                                {CComVariant(u"CatalogName"), CComVariant(u"Books")});
  CComVariant id;
  ASSERT_EQ(Call(general, u"CatalogUpdate", {fresh}, &id), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_TRUE(PumpUntil([&] { return !catalogs->calls.empty(); }));
  // Each delivered cookie's rows are deleted by the agent after its deliveries.
  EXPECT_TRUE(PumpUntil([&] { return Journal(general) == 0; })) << Journal(general);

  ASSERT_EQ(items->calls.size(), 1u);
  EXPECT_EQ(items->calls[0], std::vector<std::string>{"item {5A1E0000-0000-0000-0000-0000000000C1} ,new,"});
  ASSERT_EQ(catalogs->calls.size(), 1u);
  EXPECT_EQ(catalogs->calls[0], std::vector<std::string>{"catalog " + vlt::to_utf8(catalog) + " ,update,"});
  EXPECT_TRUE(others->calls.empty());

  // The page's SQL reads and never writes; the journal's clean-up takes a cookie GUID only.
  for (const char16_t* sql : {u"delete from VLT_Catalog", u"select 1; delete from VLT_Catalog"})
    EXPECT_TRUE(FAILED(Call(general, u"ExecuteNonQuery", {CComVariant(sql)}))) << vlt::to_utf8(sql);
  EXPECT_EQ(Call(general, u"DeleteCatalogEvents", {CComVariant(u"x' or 1=1 --")}), E_INVALIDARG);
  CComVariant rows;
  ASSERT_EQ(Call(general, u"OpenEntityset", {CComVariant(u"select CatalogName from VLT_Catalog where CatalogId='" + catalog + u"'")},
                 &rows),
            S_OK);
  EXPECT_EQ(vltbase::VariantToLong(vltbase::GetPropertyByName(rows.pdispVal, u"RecordCount"), -1), 1);
}

// Each item kind of the shipped plug-ins that a person adds is made and stored through the
// catalog service, its entity started in the agent with what the plug-in context lends (the
// language store among it). Articles are made by their feed's merge, not here.
TEST_F(AgentJournal, TheCatalogServiceMakesAndStoresAnItemOfEachShippedKind) {
  CComPtr<IDispatch> general = Get(u"Plugin", {CComVariant(kGeneral)});
  ASSERT_TRUE(general);
  static constexpr std::pair<const char16_t*, LONG> kKinds[] = {
      {u"{00000000-0000-0000-0002-000000000002}", 0}, {u"{00000000-0000-0000-0002-000000000003}", 0},
      {u"{00000000-0000-0000-0002-000000000004}", 0}, {u"{00000000-0000-0000-0002-000000000005}", 0},
      {u"{00000000-0000-0000-0002-000000000006}", 0}, {u"{00000000-0000-0000-0002-000000000008}", 0}};
  for (auto [plugin, index] : kKinds) {
    SCOPED_TRACE(vlt::to_utf8(plugin) + " " + std::to_string(index));
    CComVariant record;
    ASSERT_EQ(Call(general, u"ItemNew", {CComVariant(plugin), CComVariant(index)}, &record), S_OK) << vlt::to_utf8(ErrorText());
    ASSERT_EQ(record.vt, VT_DISPATCH);
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record.pdispVal, u"Item",
                                  {CComVariant(u"ItemTitle"), CComVariant(u"Made")});
    CComVariant id;
    ASSERT_EQ(Call(general, u"ItemUpdate", {record}, &id), S_OK) << vlt::to_utf8(ErrorText());
    std::u16string where = u"ItemId='" + vltbase::VariantToString(id) + u"' and PluginGuid='" + plugin +
                           u"' and EntityIndex=" + vlt::from_utf8(std::to_string(index));
    CComVariant n;
    ASSERT_EQ(Call(general, u"ExecuteScalar", {CComVariant((u"select count(*) from VLT_Item where " + where).c_str())}, &n), S_OK);
    EXPECT_EQ(vltbase::VariantToLong(n, -1), 1);
  }
  // Page script reaches the same service through the reading threads.
  EXPECT_EQ(Script(u"clientContext.DataRead.ItemNew('{00000000-0000-0000-0002-000000000004}', 0).Item('PluginGuid')"),
            "{00000000-0000-0000-0002-000000000004}");
}

// A test of the agent run as a person runs it (its own temporary folder, no check after it):
// when it has ended, its agent has ended too and its home is gone for good.
TEST(AgentTestHomes, ATestEndsItsAgentBeforeItsHomeIsRemovedAndNothingOfItStays) {
  std::filesystem::path tmp = vlt::test::home() + "/child-tmp";
  std::filesystem::create_directories(tmp);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("TMPDIR=", 0) == 0 || v.rfind("VLT_NOTHING_LEFT=", 0) == 0 || v.rfind("VLT_KEEP_HOME=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("TMPDIR=" + tmp.string());
  // Its agent holds in its quit until let go: a test that does not wait for it is over by then.
  std::string hold = vlt::test::home() + "/quit-hold";
  vlt::test::write_file(hold, "");
  env.push_back("VELTRANE_AGENT_QUIT_HOLD=" + hold);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(len, 0);
  std::string program(self, static_cast<size_t>(len));
  std::string filter = "--gtest_filter=AgentPlugins.PageScriptCallsADataPluginOnTheSharedDataThreadOfTheAgent";
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // Its home, as soon as it has made it.
  std::string childHome;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       childHome.empty() && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(tmp, ec)) childHome = e.path().string();
    if (childHome.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int status = 0;
  bool ended = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && !std::filesystem::exists(hold + ".quitting") && std::chrono::steady_clock::now() < until) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1); !ended && std::chrono::steady_clock::now() < grace;) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // What still runs of its home once it has ended, before its agent is let go.
  auto early = ended && !childHome.empty() ? vlt::test::processes_of_home(childHome) : std::vector<vlt::test::HomeProcess>{};
  std::filesystem::remove(hold);
  if (!ended) ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(childHome.empty()) << "the child test made no home";
  EXPECT_TRUE(early.empty()) << "still running after its test: " << early.front().command;
  auto left = vlt::test::processes_of_home(childHome);
  // Whatever still ran is given its time to end (and then ended), then the leftovers are looked for.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !left.empty() && std::chrono::steady_clock::now() < until; left = vlt::test::processes_of_home(childHome))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& p : left) kill(p.pid, SIGKILL);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(std::filesystem::exists(childHome)) << "left behind: " << childHome;
}

}  // namespace
}  // namespace data_test
