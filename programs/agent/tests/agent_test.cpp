// The agent as a real process: started by the platform's activation for the first client, one
// for every client, counting attachments, quitting only when it may, and ending its data server's
// threads before it exits.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VltBase.h"
#include "atl/ptr.h"
#include "com/com.h"
#include "testsupport/child.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "watcher.h"

extern char** environ;

namespace {

// What an installed system has: the libraries registered, the agent as a local server, the
// install root naming the assembled install tree.
void InstallForTest() {
  ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneServer.so",
                                      "libVeltraneAdmin.so", "libVeltraneSystem.so"}),
            "");
}

using vlt::test::Child;

std::string Cookie(const std::string& answer) { return answer.size() > 3 ? answer.substr(3) : ""; }

// Asks for the attach count until it is `want`, for ten seconds at most: the agent's own page
// helpers attach while its start-time events run (again once the first outside client attached),
// and the client check runs on the event service's worker.
std::string CountBecomes(Child& c, const std::string& want) {
  std::string count;
  for (int i = 0; i < 1000 && (count = c.Ask("count")) != want; ++i) usleep(10000);
  return count;
}

// The attach count once it has stayed the same for a tenth of a second (ten seconds at most).
std::string SettledCount(Child& c) {
  std::string last = c.Ask("count");
  for (int same = 0, i = 0; same < 10 && i < 1000; ++i) {
    usleep(10000);
    std::string now = c.Ask("count");
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

TEST(AgentProcess, TwoClientsShareOneAgentThatQuitsOnlyWhenItMay) {
  InstallForTest();
  Child a("vlt_agent_testclient"), b("vlt_agent_testclient");
  EXPECT_EQ(a.Ask("started"), "ok 0");
  ASSERT_EQ(a.Ask("connect"), "ok ");  // the first activation starts the agent
  EXPECT_EQ(a.Ask("attach"), "err 80004005");  // nobody started it yet
  ASSERT_EQ(a.Ask("start"), "ok ");
  EXPECT_EQ(a.Ask("started"), "ok 1");  // Start holds the agent's mutex
  ASSERT_EQ(b.Ask("connect"), "ok ");
  ASSERT_EQ(b.Ask("start"), "ok ");  // started already: nothing more
  std::string ca = Cookie(a.Ask("attach")), cb = Cookie(b.Ask("attach"));
  EXPECT_NE(ca, cb);
  EXPECT_EQ(CountBecomes(a, "ok 2"), "ok 2");
  EXPECT_EQ(CountBecomes(b, "ok 2"), "ok 2");  // the same agent (its page helpers come and go)
  // The data server runs inside: the configuration copy knows the system's plug-ins.
  EXPECT_EQ(b.Ask("nameguid general"), "ok {00000000-0000-0000-0001-000000000001}");

  EXPECT_EQ(b.Ask("detach " + cb), "ok ");
  EXPECT_EQ(CountBecomes(a, "ok 1"), "ok 1");
  EXPECT_EQ(a.Ask("quit 0"), "ok 1");  // a client is attached: it answers and stays
  EXPECT_EQ(a.Ask("count"), "ok 1");
  EXPECT_EQ(a.Ask("started"), "ok 1");

  EXPECT_EQ(a.Ask("quit 1"), "ok 1");  // forced
  EXPECT_EQ(a.Ask("waitgone"), "ok 1");
  // Disconnected from its clients: answered by the object's disconnection, or by the ended process.
  std::string gone = a.Ask("count");
  EXPECT_TRUE(gone == "err 80010108" || gone == "err 800706BF" || gone == "err 800706BA") << gone;
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
}


// A client killed while attached never detaches: the next detach of another client has the
// event service's client check find its object dead and detach it, and the agent goes on serving.
TEST(AgentProcess, AKilledClientIsDetachedByTheClientCheckAndTheOthersAreServed) {
  InstallForTest();
  setenv("VELTRANE_CLIENT_SWEEP_MS", "0", 1);  // the agent started below looks at every detach
  Child doomed("vlt_agent_testclient"), other("vlt_agent_testclient"), passing("vlt_agent_testclient");
  ASSERT_EQ(doomed.Ask("connect"), "ok ");
  ASSERT_EQ(doomed.Ask("start"), "ok ");
  ASSERT_NE(Cookie(doomed.Ask("attach")), "");
  ASSERT_EQ(other.Ask("connect"), "ok ");
  ASSERT_NE(Cookie(other.Ask("attach")), "");
  // The agent's own page helpers count too (its autorun items stay attached): the count is
  // looked at from where it settles once both are attached.
  std::string before = SettledCount(other);
  ASSERT_EQ(before.rfind("ok ", 0), 0u) << before;
  int attached = std::stoi(before.substr(3));
  ASSERT_GE(attached, 2);
  ASSERT_EQ(kill(doomed.Pid(), SIGKILL), 0);
  EXPECT_EQ(doomed.Wait(), 128 + SIGKILL);
  ASSERT_EQ(passing.Ask("connect"), "ok ");
  std::string cp = Cookie(passing.Ask("attach"));
  ASSERT_NE(cp, "");
  EXPECT_EQ(passing.Ask("detach " + cp), "ok ");
  std::string after = "ok " + std::to_string(attached - 1);
  EXPECT_EQ(CountBecomes(other, after), after);
  // A later look (each detach sweeps here) may still be calling this client while it asks: the
  // agent turns the call away meanwhile, so it is asked again, for ten seconds at most.
  std::string served;
  for (int i = 0; i < 1000 && (served = other.Ask("nameguid general")).rfind("err 8001", 0) == 0; ++i) usleep(10000);
  EXPECT_EQ(served, "ok {00000000-0000-0000-0001-000000000001}");
  EXPECT_EQ(other.Ask("started"), "ok 1");
  EXPECT_EQ(other.Ask("quit 1").rfind("ok ", 0), 0u);  // forced: answers the count and goes
  EXPECT_EQ(other.Ask("waitgone"), "ok 1");
  unsetenv("VELTRANE_CLIENT_SWEEP_MS");
}

TEST(AgentProcess, QuittingEndsEveryThreadOfTheDataServerBeforeTheProcessEnds) {
  InstallForTest();
  // Started as the platform starts it, so that this test is its parent and sees how it ends;
  // activation may then start nothing of its own, only find this agent once it serves.
  ASSERT_EQ(vlt::reg::set_string(HKEY_CLASSES_ROOT, u"CLSID\\{92976EB9-84C8-4C81-9600-224433DF9CB6}\\LocalServer32", u"",
                                 u"/bin/false"),
            ERROR_SUCCESS);
  Child agent("VeltraneAgent", {"-Embedding"});
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    CComPtr<IDispatch> d;
    HRESULT hr = E_FAIL;
    for (int i = 0; i < 1000 && FAILED(hr); ++i)
      hr = CoCreateInstance(CLSID_Agent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d));
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, d, u"Start"), S_OK);
    CComVariant config, language, path;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &config, d, u"Config"), S_OK);
    EXPECT_EQ(config.vt, VT_DISPATCH);
    EXPECT_TRUE(config.pdispVal);
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &language, d, u"Language"), S_OK);
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &path, d, u"GetGuidPath",
                                            {CComVariant(u"general")}),
              S_OK);
    EXPECT_EQ(vltbase::VariantToString(path), vlt::from_utf8(vlt::test::build_dir() + "/install/plugins/general"));
    CComVariant manager, opened;
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &manager, d, u"DataManager"), S_OK);
    ASSERT_EQ(manager.vt, VT_DISPATCH);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &opened, manager.pdispVal, u"Opened"), S_OK);
    EXPECT_FALSE(vltbase::VariantToBool(opened, true));
    manager.Clear();
    CComVariant session;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &session, d, u"SessionId"), S_OK);
    EXPECT_EQ(vltbase::VariantToString(session), u"");  // no data file open
    CComVariant count;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &count, d, u"Quit", {CComVariant(true)}),
              S_OK);
    EXPECT_EQ(count.lVal, 0);
  }
  CoUninitialize();
  // 0 only after ReadyDispose(TRUE) found every thread ended; 4 when they did not end in time.
  EXPECT_EQ(agent.Wait(), 0);
}

// The agent processes of this test's home (other tests' agents run beside them).
std::vector<pid_t> AgentsOfThisHome() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  const std::string mark = "VELTRANE_HOME=" + vlt::test::home();
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string dir = std::string("/proc/") + e->d_name;
    std::ifstream comm(dir + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "VeltraneAgent") continue;
    std::ifstream env(dir + "/environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), {});
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      if (all.compare(at, end - at, mark) == 0) out.push_back(pid);
      at = end + 1;
    }
  }
  closedir(d);
  return out;
}
// The number of this home's agents once it is at most `most`, waited for ten seconds at most.
size_t AgentsBecomeAtMost(size_t most) {
  size_t n = 0;
  for (int i = 0; i < 1000 && (n = AgentsOfThisHome().size()) > most; ++i) usleep(10000);
  return n;
}

struct Env {
  Env(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
  ~Env() { unsetenv(name); }
  const char* name;
};

TEST(AgentProcess, AnAgentNobodyAttachesQuitsAfterItsIdleLimit) {
  InstallForTest();
  Env idle("VELTRANE_AGENT_IDLE_MS", "1500");
  Child c("vlt_agent_testclient");
  ASSERT_EQ(c.Ask("connect"), "ok ");
  ASSERT_EQ(c.Ask("start"), "ok ");
  ASSERT_EQ(AgentsOfThisHome().size(), 1u);
  // Reached, started, never attached: it ends by itself (within ten seconds here).
  EXPECT_EQ(c.Ask("waitgone"), "ok 1");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
  EXPECT_EQ(c.Wait(), 0);
}

// The data file opens while the agent starts, before any outside client could reach a plug-in:
// the notices of the start and of the opening wait for the first client, and none of the agent's
// deliveries fails (the window log tells of every one that does).
TEST(AgentProcess, TheStartUpNoticesWaitForTheFirstClientAndNoDeliveryFails) {
  InstallForTest();
  Env print("VELTRANE_WINDOWS", "print");
  Child c("vlt_agent_testclient");
  ASSERT_EQ(c.Ask("connect"), "ok ");
  ASSERT_EQ(c.Ask("start"), "ok ");
  usleep(500 * 1000);  // what the start queued has long run by now, when nothing held it
  std::string cookie = Cookie(c.Ask("attach"));
  ASSERT_NE(cookie, "");
  EXPECT_EQ(c.Ask("nameguid general"), "ok {00000000-0000-0000-0001-000000000001}");
  EXPECT_EQ(c.Ask("detach " + cookie), "ok ");
  EXPECT_EQ(c.Ask("waitgone"), "ok 1");
  EXPECT_EQ(c.Wait(), 0);
  std::string log = vlt::test::read_file(vlt::reg::home() + "/windows.log");
  EXPECT_EQ(log.find("a delivery of"), std::string::npos) << log;
}

TEST(AgentProcess, AnAgentWhoseTrayAnotherProcessStartedStaysUntilAQuit) {
  InstallForTest();
  Env idle("VELTRANE_AGENT_IDLE_MS", "300");
  Child c("vlt_agent_testclient");
  ASSERT_EQ(c.Ask("connect"), "ok ");
  ASSERT_EQ(c.Ask("start"), "ok ");
  // As the launcher's /tray does: the system plug-in on its tray thread, and nothing attached.
  ASSERT_EQ(c.Ask("proxy {83F8AF17-2468-4ea9-A06B-0AB7C531DAFC}"), "ok 1");
  usleep(1500 * 1000);  // five times the idle limit
  EXPECT_EQ(AgentsOfThisHome().size(), 1u) << "the tray icon went with an idle agent";
  // The tray's Quit: no other program is attached (its own helpers do not count), so it goes unasked.
  EXPECT_EQ(c.Ask("quit 0"), "ok 0");
  EXPECT_EQ(c.Ask("waitgone"), "ok 1");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
  EXPECT_EQ(c.Wait(), 0);
}

// Started as the organiser starts it, with the tray icon switched on and a tray host on the bus:
// the start-up tip brings up the tray thread inside the agent, whose icon registers; the icon
// then holds the agent after the organiser has gone, until the tray's Quit.
TEST(AgentProcess, AnAgentWhoseTrayIconShowsStaysAfterItsLastClientUntilAQuit) {
  InstallForTest();
  ASSERT_FALSE(vlt::test::Bus().address.empty()) << "dbus-daemon did not start";
  vlt::test::Watcher watcher;
  ASSERT_EQ(vlt::reg::set_dword(HKEY_CURRENT_USER, u"Software\\Veltrane", u"ShowTrayIcon", 1), ERROR_SUCCESS);
  Env idle("VELTRANE_AGENT_IDLE_MS", "300");
  Child c("vlt_agent_testclient");
  std::string cookie = Cookie(c.Ask("join"));
  ASSERT_NE(cookie, "");
  bool shown = false;
  for (int i = 0; i < 3000 && !shown; ++i) {
    {
      std::lock_guard lk(watcher.mu);
      shown = !watcher.registered.empty();
    }
    if (!shown) usleep(10000);
  }
  ASSERT_TRUE(shown) << "no tray icon registered";
  EXPECT_EQ(c.Ask("detach " + cookie), "ok ");
  usleep(1500 * 1000);  // five times the wait for a next client
  EXPECT_EQ(AgentsOfThisHome().size(), 1u) << "the agent went while its tray icon showed";
  EXPECT_EQ(c.Ask("quit 0"), "ok 0");
  EXPECT_EQ(c.Ask("waitgone"), "ok 1");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
  EXPECT_EQ(c.Wait(), 0);
}

TEST(AgentProcess, AfterItsLastOutsideClientDetachesTheAgentQuitsByItself) {
  InstallForTest();
  Child a("vlt_agent_testclient"), b("vlt_agent_testclient");
  std::string ca = Cookie(a.Ask("join")), cb = Cookie(b.Ask("join"));
  ASSERT_NE(ca, "");
  ASSERT_NE(cb, "");
  EXPECT_EQ(a.Ask("detach " + ca), "ok ");
  usleep(1500 * 1000);  // past the time a connecting client is waited for
  EXPECT_EQ(AgentsOfThisHome().size(), 1u) << "it quit while a client was attached";
  EXPECT_EQ(b.Ask("nameguid general"), "ok {00000000-0000-0000-0001-000000000001}");
  EXPECT_EQ(b.Ask("detach " + cb), "ok ");  // the last outside client: its own helpers do not count
  EXPECT_EQ(b.Ask("waitgone"), "ok 1");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
}

// A page long in use (its calls went to the data manager, not to the agent) navigates: it detaches
// before the next page attaches, which is waited for as after any other page.
TEST(AgentProcess, APageLongInUseThatNavigatesLeavesTheAgentToTheNextPage) {
  InstallForTest();
  Env idle("VELTRANE_AGENT_IDLE_MS", "1000");  // the wait for a next client, kept short here
  Child page("vlt_agent_testclient"), next("vlt_agent_testclient");
  std::string cookie = Cookie(page.Ask("join"));
  ASSERT_NE(cookie, "");
  const std::vector<pid_t> agents = AgentsOfThisHome();
  ASSERT_EQ(agents.size(), 1u);
  usleep(2000 * 1000);  // in use for longer than the wait
  EXPECT_EQ(page.Ask("detach " + cookie), "ok ");
  usleep(300 * 1000);  // the next page loads
  std::string again = Cookie(next.Ask("join"));
  ASSERT_NE(again, "");
  EXPECT_EQ(AgentsOfThisHome(), agents) << "the agent ended between the two pages";
  // Its last page gone, it ends by itself.
  EXPECT_EQ(next.Ask("detach " + again), "ok ");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
  EXPECT_EQ(page.Wait(), 0);
  EXPECT_EQ(next.Wait(), 0);
}

TEST(AgentProcess, AnAgentWhoseOnlyClientWasKilledQuitsWithoutADetach) {
  InstallForTest();
  Env idle("VELTRANE_AGENT_IDLE_MS", "500");  // the wait for a next client, kept short here
  Child doomed("vlt_agent_testclient");
  ASSERT_EQ(doomed.Ask("connect"), "ok ");
  ASSERT_EQ(doomed.Ask("start"), "ok ");
  ASSERT_NE(Cookie(doomed.Ask("attach")), "");
  ASSERT_EQ(AgentsOfThisHome().size(), 1u);
  ASSERT_EQ(kill(doomed.Pid(), SIGKILL), 0);
  EXPECT_EQ(doomed.Wait(), 128 + SIGKILL);
  // Nobody detaches and nobody calls: the agent notices the ended process by itself.
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
}

TEST(AgentProcess, ClientsJoiningWhileTheAgentQuitsReachALiveAgentAndNoneIsLeftOver) {
  InstallForTest();
  // A short wait for connecting clients: some rounds race the teardown, the others find the agent.
  Env idle("VELTRANE_AGENT_IDLE_MS", "300");
  Child a("vlt_agent_testclient"), b("vlt_agent_testclient");
  Child* holder = &a;
  Child* joiner = &b;
  std::string cookie = Cookie(holder->Ask("join"));
  ASSERT_NE(cookie, "");
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The holder leaves while the other joins.
    joiner->Send("join");
    holder->Send("detach " + cookie);
    std::string joined = joiner->Read(), left = holder->Read();
    ASSERT_EQ(left, "ok ");
    cookie = Cookie(joined);
    ASSERT_NE(cookie, "") << joined;
    // The joiner's agent is alive and it is the only one (one that was quitting ends).
    ASSERT_EQ(joiner->Ask("nameguid general"), "ok {00000000-0000-0000-0001-000000000001}");
    ASSERT_EQ(AgentsBecomeAtMost(1), 1u);
    std::swap(holder, joiner);
  }
  EXPECT_EQ(holder->Ask("detach " + cookie), "ok ");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
}

// The old agent is held inside its quit (its class object withdrawn, its data file still open)
// while a client comes: the platform starts a new agent, which must not start its data server
// until the old one has ended, or it finds the data file held and starts without it.
TEST(AgentProcess, AClientComingWhileTheAgentQuitsGetsANewAgentWithTheDataFileOpen) {
  InstallForTest();
  // The agent opens the data file at its start: the general plug-in checks it, with the steps of
  // the shipped data plug-ins.
  for (const char* lib : {"libvltjscript.so", "libVeltraneGeneral.so"})
    ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
  ASSERT_EQ(vlt::test::register_shipped_plugins(), S_OK);
  Env idle("VELTRANE_AGENT_IDLE_MS", "300");
  const std::string hold = vlt::test::home() + "/quit-hold";
  Env held("VELTRANE_AGENT_QUIT_HOLD", hold.c_str());
  struct Release {
    const std::string& file;
    ~Release() { unlink(file.c_str()); }  // a failed step leaves no agent held
  } release{hold};
  Child a("vlt_agent_testclient"), b("vlt_agent_testclient");
  std::string joined = a.Ask("join");
  ASSERT_EQ(joined.substr(0, 3), "ok ") << joined;
  std::string cookie = Cookie(joined);
  ASSERT_EQ(a.Ask("datafile"), "ok 1");
  ASSERT_TRUE(std::ofstream(hold).good());  // from here on a quitting agent is held in its quit
  ASSERT_EQ(a.Ask("detach " + cookie), "ok ");
  struct stat st{};
  int i = 0;
  for (; i < 1000 && stat((hold + ".quitting").c_str(), &st) != 0; ++i) usleep(10000);
  ASSERT_LT(i, 1000) << "the agent did not begin to quit";
  b.Send("join");
  for (i = 0; i < 1000 && AgentsOfThisHome().size() < 2; ++i) usleep(10000);
  ASSERT_EQ(AgentsOfThisHome().size(), 2u) << "the client's activation started no new agent";
  EXPECT_FALSE(b.AnswersWithin(2000)) << "the new agent served a client while the old one still held the data file";
  ASSERT_EQ(unlink(hold.c_str()), 0);
  joined = b.Read();
  ASSERT_EQ(joined.substr(0, 3), "ok ") << joined;
  cookie = Cookie(joined);
  EXPECT_EQ(AgentsBecomeAtMost(1), 1u);
  EXPECT_EQ(b.Ask("datafile"), "ok 1") << "the new agent has no data file open";
  EXPECT_EQ(b.Ask("detach " + cookie), "ok ");
  EXPECT_EQ(AgentsBecomeAtMost(0), 0u);
}

// What a process's descriptors point at (files by path, sockets as "socket:[inode]").
std::vector<std::string> DescriptorTargets(pid_t pid) {
  std::vector<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char buf[4096];
    ssize_t n = readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
    if (n > 0) out.emplace_back(buf, static_cast<size_t>(n));
  }
  closedir(d);
  return out;
}

TEST(AgentProcess, AnAgentStartedByAClientHoldsNoneOfTheClientsDescriptors) {
  InstallForTest();
  // Descriptors the client inherits without close-on-exec, as a library's file or listening
  // socket would be: a file and a listening TCP socket.
  std::string probe = vlt::test::home() + "/descriptor-probe";
  int file = open(probe.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  struct stat st{};
  ASSERT_EQ(fstat(listener, &st), 0);
  std::string socketName = "socket:[" + std::to_string(st.st_ino) + "]";
  Child c("vlt_agent_testclient");
  close(file);
  close(listener);
  ASSERT_EQ(c.Ask("connect"), "ok ");
  ASSERT_EQ(c.Ask("start"), "ok ");
  auto agents = AgentsOfThisHome();
  ASSERT_EQ(agents.size(), 1u);
  std::vector<std::string> held = DescriptorTargets(agents[0]);
  ASSERT_FALSE(held.empty());
  for (const std::string& t : held) {
    EXPECT_NE(t, probe) << "the agent holds the client's file";
    EXPECT_NE(t, socketName) << "the agent holds the client's listening socket";
  }
  // Its standard streams are its own (/dev/null), not the client's pipes.
  for (const char* fd : {"0", "1", "2"}) {
    char buf[256] = {};
    readlink(("/proc/" + std::to_string(agents[0]) + "/fd/" + fd).c_str(), buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf), "/dev/null") << fd;
  }
  EXPECT_EQ(c.Ask("quit 1"), "ok 0");
  EXPECT_EQ(c.Ask("waitgone"), "ok 1");
}

TEST(AgentProcess, RegistrationNamesTheProgramAsTheAgentsLocalServer) {
  InstallForTest();
  auto server = vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\{92976EB9-84C8-4C81-9600-224433DF9CB6}\\LocalServer32", u"");
  ASSERT_TRUE(server);
  EXPECT_NE(server->find(u"/VeltraneAgent"), std::u16string::npos);
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneAgent.Agent", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Agent);
  ASSERT_EQ(vlt::test::run_built_program("VeltraneAgent", {"-UnregServer"}), 0);
  EXPECT_FALSE(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\{92976EB9-84C8-4C81-9600-224433DF9CB6}\\LocalServer32", u""));
}

}  // namespace

// Each round starts an agent for one client, which joins and detaches; the agent must be gone
// within the bound of AgentsBecomeAtMost, far above its wait for a next client (300 ms here).
TEST(AgentProcess, FiftyDetachRoundsEachEndTheAgentByItself) {
  InstallForTest();
  Env idle("VELTRANE_AGENT_IDLE_MS", "300");
  // Every detach (the agent's own helpers' too) also runs the client check, which must never
  // take the round's client, busy in a call of its own, for dead.
  Env sweep("VELTRANE_CLIENT_SWEEP_MS", "0");
  for (int round = 0; round < 50; ++round) {
    Child a("vlt_agent_testclient");
    std::string cookie = Cookie(a.Ask("join"));
    ASSERT_NE(cookie, "") << "round " << round;
    EXPECT_EQ(a.Ask("nameguid general"), "ok {00000000-0000-0000-0001-000000000001}") << "round " << round;
    ASSERT_EQ(a.Ask("detach " + cookie), "ok ") << "round " << round;
    ASSERT_EQ(AgentsBecomeAtMost(0), 0u) << "the agent stayed after its last client, round " << round;
    EXPECT_EQ(a.Wait(), 0);
  }
}
