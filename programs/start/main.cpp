// VeltraneStart, the launcher: starts the agent and the main program, and opens what it is given
// (a switch, a URL, a file) in the main program; or runs the set-up steps after installation and
// before removal (the plug-ins' desktop gadgets and context-menu entries).
//   VeltraneStart [/organize | /startpage | /tray | /setup_afterinstall | /setup_beforeuninstall |
//                  /vltx <file> | <URL> | <file>]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "com/com.h"
#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

extern char** environ;

namespace {

constexpr char kOrganize[] = "vlt://{general}/start.htm?mode=organize";
constexpr char kStartPage[] = "vlt://{general}/start.htm";
constexpr char kImport[] = "vlt://{general}/import.htm?filename=";
constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
// The page plug-in's sidebar thread, where its gadget installer runs.
constexpr char16_t kSidebarThread[] = u"{579D63B4-83F0-49db-91C9-0A259E7C8881}";
// The system plug-in's tray thread, which owns the tray icon.
constexpr char16_t kTrayThread[] = u"{83F8AF17-2468-4ea9-A06B-0AB7C531DAFC}";
// What the main program prints once it runs (its last line at start), or once it handed its
// address to the one already running.
constexpr char kStopLine[] = "to stop the organiser";
constexpr char kHandedOver[] = "in the running main program";

std::string Escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Absolute(const std::string& file) {
  std::error_code ec;
  auto p = std::filesystem::absolute(file, ec);
  return ec ? file : p.lexically_normal().string();
}

std::string Failure(HRESULT hr) {
  std::string text = vlt::to_utf8(atl::TakeErrorDescription());
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return text.empty() ? code : text + " (" + code + ")";
}

// The agent is the session's local server; COM starts it when none runs.
bool StartAgent() {
  CComPtr<IUnknown> agent;
  HRESULT hr = CoCreateInstance(vltbase::kAgentClsid, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::iid, reinterpret_cast<void**>(&agent));
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "VeltraneStart: the agent could not be started (0x%08X); pages that need it will say so.\n",
               static_cast<unsigned>(hr));
  return false;
}

// The tray: the agent started with its data server, and the system plug-in started on its tray
// thread, which shows the icon (nothing else starts it there before the first notice).
bool StartTray() {
  CComPtr<IAgent> agent;
  HRESULT hr = vltbase::ConnectAgent(&agent);
  CComPtr<IDispatch> thread;
  if (SUCCEEDED(hr)) hr = vltbase::RetryWhileBusy([&] { return agent->get_PluginProxy(CComBSTR(kTrayThread), &thread); });
  // The plug-in starts on its thread at the first member asked for: the tray service's, which
  // also shows that the service is there.
  LPOLESTR name = const_cast<LPOLESTR>(u"TrayService_Publish");
  DISPID id = 0;
  if (SUCCEEDED(hr)) hr = thread ? thread->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id) : E_NOINTERFACE;
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "VeltraneStart: the tray could not be started: %s\n", Failure(hr).c_str());
  return false;
}

// One set-up step: the gadgets of every plug-in installed (or removed) by the page plug-in's
// installer on its sidebar thread, and the plug-ins' context-menu entries written (or removed).
// The installer's thread takes calls only while a data file is open; a refusal is reported and
// fails the step, never passed over.
int SetUp(bool install) {
  const char* what = install ? "/setup_afterinstall" : "/setup_beforeuninstall";
  int failed = 0;
  CComPtr<IDispatch> helper;
  HRESULT hr = CoCreateInstance(kPageHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&helper));
  if (SUCCEEDED(hr)) hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize", {CComVariant(u"Setup")});
  if (FAILED(hr)) {
    std::fprintf(stderr, "VeltraneStart %s: the core library cannot be used: %s\n", what, Failure(hr).c_str());
    return 1;
  }
  {
    CComPtr<IDispatch> package = vltbase::DispatchProperty(helper, u"o");
    CComPtr<IDispatch> client = package ? vltbase::DispatchProperty(package, u"ClientContext") : nullptr;
    CComVariant plugin;
    hr = client ? vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &plugin, client, u"Plugin", {CComVariant(kSidebarThread)})
                : E_FAIL;
    CComPtr<IDispatch> installer = SUCCEEDED(hr) ? vltbase::QueryDispatchIn(plugin) : nullptr;
    if (SUCCEEDED(hr) && !installer) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr))
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, installer,
                                         install ? u"InstallAllPlugins" : u"UninstallAllPlugins");
    if (FAILED(hr)) {
      std::fprintf(stderr, "VeltraneStart %s: the desktop gadgets were not %s: %s\n", what, install ? "installed" : "removed",
                   Failure(hr).c_str());
      failed = 1;
    }
    CLSID clsid;
    CComPtr<IDispatch> menus;
    hr = CLSIDFromProgID(u"VeltraneBars.MenuExtManager", &clsid);
    if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&menus));
    if (SUCCEEDED(hr)) hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, menus, install ? u"Register" : u"Unregister");
    if (FAILED(hr)) {
      std::fprintf(stderr, "VeltraneStart %s: the context-menu entries were not %s: %s\n", what, install ? "written" : "removed",
                   Failure(hr).c_str());
      failed = 1;
    }
  }
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose", {});
  if (!failed) std::printf("VeltraneStart: %s\n", install ? "the desktop gadgets and context-menu entries are installed"
                                                           : "the desktop gadgets and context-menu entries are removed");
  return failed;
}

// Veltrane's first lines (its window's address, how to stop it, or the hand-over to a running
// one) are passed on before the launcher ends, so that they come before the shell's prompt.
int StartMain(const std::string& address) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string program = (ec ? std::filesystem::path(".") : self.parent_path()) / "Veltrane";
  std::vector<char*> argv{program.data(), const_cast<char*>(address.c_str()), nullptr};
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    std::fprintf(stderr, "VeltraneStart: %s could not be started\n", program.c_str());
    return 1;
  }
  std::string pending;
  bool started = false;
  char buf[1024];
  for (ssize_t n; !started && (n = read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      std::fputs(line.c_str(), stdout);
      if (line.find(kStopLine) != std::string::npos || line.find(kHandedOver) != std::string::npos) started = true;
    }
  }
  std::fputs(pending.c_str(), stdout);
  std::fflush(stdout);
  // Later lines of the main program find the pipe closed and are dropped.
  close(out[0]);
  if (started) return 0;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string address = kOrganize;
  bool agentOnly = false;
  int setUp = 0;  // 1 after installation, -1 before removal
  if (!args.empty()) {
    const std::string& a = args[0];
    if (a == "/organize") address = kOrganize;
    else if (a == "/setup_afterinstall") setUp = 1;
    else if (a == "/setup_beforeuninstall") setUp = -1;
    else if (a == "/startpage") address = kStartPage;
    else if (a == "/tray") agentOnly = true;  // the tray belongs to the agent's system plug-in
    else if (a == "/vltx" && args.size() == 2) address = kImport + Escape(Absolute(args[1]));
    else if (a.size() > 1 && a[0] == '/' && !std::filesystem::exists(a)) {
      std::fprintf(stderr, "VeltraneStart: unknown switch %s\n"
                           "usage: VeltraneStart [/organize | /startpage | /tray | /setup_afterinstall | /setup_beforeuninstall |\n"
                           "                     /vltx <file> | <URL> | <file>]\n",
                   a.c_str());
      return 2;
    } else if (a.find("://") != std::string::npos) address = a;
    else if (std::filesystem::path(a).extension() == ".vlt")
      address = "vlt://{system}/login.htm?filename=" + Escape(Absolute(a));
    else if (std::filesystem::path(a).extension() == ".vltx")
      address = kImport + Escape(Absolute(a));
    else address = "file://" + Escape(Absolute(a));
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (agentOnly) {
    bool tray = StartTray();
    CoUninitialize();
    return tray ? 0 : 1;
  }
  bool agent = StartAgent();
  int rc = setUp == 0 ? 0 : agent ? SetUp(setUp > 0) : 1;
  CoUninitialize();
  if (setUp != 0) return rc;
  return StartMain(address);
}
