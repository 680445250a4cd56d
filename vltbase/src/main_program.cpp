#include "vltbase/main_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/url_policy.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/thread.h"

extern char** environ;

namespace vltbase {

namespace {

constexpr LONG kOpenInNewTab = 0x800;
// How long a main program that is starting, or busy, is waited for.
// (The real clock: a test's manual clock would never let the wait end.)
constexpr auto kStartLimit = std::chrono::seconds(10);
using Clock = std::chrono::steady_clock;

std::mutex g_overrideMu;
std::function<HRESULT(const std::u16string&)> g_override;

std::string HexCode(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

bool MainProgramRuns() {
  HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMainProgramMutex);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

// The program the class registration names (LocalServer32, as the main program's /RegServer
// writes it: the path, quoted when it holds a blank).
std::string RegisteredProgram() {
  LPOLESTR text = nullptr;
  if (FAILED(StringFromCLSID(kMainProgramClsid, &text))) return {};
  std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\LocalServer32";
  CoTaskMemFree(text);
  std::optional<std::u16string> command = vlt::reg::get_string(HKEY_CLASSES_ROOT, key, u"");
  if (!command || command->empty()) return {};
  std::string s = vlt::to_utf8(*command);
  if (s.front() == '"') {
    std::size_t end = s.find('"', 1);
    return end == std::string::npos ? std::string() : s.substr(1, end - 1);
  }
  return s.substr(0, s.find(' '));
}

// Starts the main program with the argument, detached from this process's session and
// descriptors, and waits until it holds the running program's mutex or ends. One that ended
// having handed the address to a main program started meanwhile took it too.
HRESULT StartMainProgram(const std::u16string& argument) {
  std::string program = RegisteredProgram();
  if (program.empty())
    return atl::SetErrorInfoText(REGDB_E_CLASSNOTREG, u"The main program is not registered (Veltrane /RegServer registers it).");
  std::string arg = vlt::to_utf8(argument);
  char* argv[] = {program.data(), arg.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return atl::SetErrorInfoText(CO_E_SERVER_EXEC_FAILURE, u"The main program " + vlt::from_utf8(program) + u" could not be started.");
  const auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return S_OK;
      std::string how = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                          : "signal " + std::to_string(WTERMSIG(status));
      return atl::SetErrorInfoText(CO_E_SERVER_EXEC_FAILURE, u"The main program ended at its start (" + vlt::from_utf8(how) + u").");
    }
    if (MainProgramRuns()) break;
    if (Clock::now() >= deadline) {
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
      return atl::SetErrorInfoText(CO_E_SERVER_EXEC_FAILURE, u"The main program did not start.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // reaped when it ends
  return S_OK;
}

}  // namespace

namespace {

// One try at the hand-over: S_OK when the first tab took the address; `starting` when the program
// answered but has no tab yet. Across processes the objects answer IDispatch: everything by name.
HRESULT TryHandOver(const std::u16string& url, bool& starting) {
  starting = false;
  CComPtr<IDispatch> app;
  HRESULT hr = CoCreateInstance(kMainProgramClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&app));
  if (FAILED(hr)) return hr;
  CComVariant servo, list, count, first;
  hr = atl::GetPropertyByName(app, u"Servo", &servo);
  if (FAILED(hr)) return hr;
  if (servo.vt != VT_DISPATCH || !servo.pdispVal) return E_NOINTERFACE;
  hr = atl::InvokeByName(servo.pdispVal, u"GetBrowsers", DISPATCH_METHOD, nullptr, 0, &list);
  if (FAILED(hr)) return hr;
  if (list.vt != VT_DISPATCH || !list.pdispVal) return E_NOINTERFACE;
  hr = atl::GetPropertyByName(list.pdispVal, u"Count", &count);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&count, &count, 0, VT_I4);
  if (FAILED(hr)) return hr;
  if (count.lVal <= 0) {
    starting = true;
    return E_NOINTERFACE;
  }
  CComVariant index(0L);
  hr = atl::InvokeByName(list.pdispVal, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, 1, &first);
  if (FAILED(hr)) return hr;
  if (first.vt != VT_DISPATCH || !first.pdispVal) return E_NOINTERFACE;
  CComVariant args[2] = {CComVariant(url.c_str()), CComVariant(kOpenInNewTab)};
  return atl::InvokeByName(first.pdispVal, u"Navigate2", DISPATCH_METHOD, args, 2, nullptr);
}

}  // namespace

HRESULT HandOverToRunningMainProgram(const std::u16string& url) {
  const auto deadline = Clock::now() + kStartLimit;
  const std::u16string limit = vlt::from_utf8(std::to_string(kStartLimit.count()));
  for (;;) {
    bool noTab = false;
    HRESULT hr = TryHandOver(url, noTab);
    if (SUCCEEDED(hr)) return S_OK;
    // What a program still starting answers: the mutex held but no class object offered yet (the
    // copy COM starts for the client finds the mutex and ends), an object without its answers, or
    // no tab yet. One busy inside a call of its own answers later too.
    bool starting = noTab || hr == CO_E_SERVER_EXEC_FAILURE || hr == E_NOINTERFACE;
    bool busy = hr == RPC_E_SERVERCALL_RETRYLATER || hr == RPC_E_CALL_REJECTED;
    std::u16string why = atl::TakeErrorDescription();
    if (starting || busy) {
      if (!MainProgramRuns())
        return atl::SetErrorInfoText(hr, u"The main program ended before it took " + url + u"; start it again.");
      if (Clock::now() >= deadline) {
        if (busy)
          return atl::SetErrorInfoText(hr, u"The main program is busy and did not take " + url + u" within " + limit +
                                               u" seconds; try again when it has finished.");
        return atl::SetErrorInfoText(hr, u"The main program is still starting and did not take " + url + u" within " +
                                             limit + u" seconds; try again once its window shows.");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (why.empty()) why = u"error " + vlt::from_utf8(HexCode(hr));
    if (why.back() != u'.') why += u'.';
    return atl::SetErrorInfoText(hr, u"The running main program did not take " + url + u": " + why);
  }
}

bool IsPageAddress(std::u16string_view url, std::u16string_view page) {
  if (url.size() < page.size() || !vlt::iequals(url.substr(0, page.size()), page)) return false;
  return url.size() == page.size() || url[page.size()] == u'?' || url[page.size()] == u'#';
}

CComPtr<IDispatch> FindMainProgramTab(const std::function<bool(const std::u16string& url)>& match) {
  if (!MainProgramRuns()) return nullptr;
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(u"Veltrane.Application2", &clsid))) return nullptr;
  CComPtr<IDispatch> app;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&app))))
    return nullptr;
  CComVariant servo, list, count;
  if (FAILED(atl::GetPropertyByName(app, u"Servo", &servo)) || servo.vt != VT_DISPATCH || !servo.pdispVal ||
      FAILED(atl::InvokeByName(servo.pdispVal, u"GetBrowsers", DISPATCH_METHOD, nullptr, 0, &list)) ||
      list.vt != VT_DISPATCH || !list.pdispVal || FAILED(atl::GetPropertyByName(list.pdispVal, u"Count", &count)) ||
      FAILED(VariantChangeType(&count, &count, 0, VT_I4)))
    return nullptr;
  for (LONG i = 0; i < count.lVal; ++i) {
    CComVariant index(i), item, url;
    if (FAILED(atl::InvokeByName(list.pdispVal, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &index, 1, &item)) ||
        item.vt != VT_DISPATCH || !item.pdispVal)
      continue;
    if (FAILED(atl::GetPropertyByName(item.pdispVal, u"LocationURL", &url)) || url.vt != VT_BSTR) continue;
    if (match(std::u16string(vlt::bstr_view(url.bstrVal)))) return CComPtr<IDispatch>(item.pdispVal);
  }
  return nullptr;
}

bool ShowMainProgramTab(const std::function<bool(const std::u16string& url)>& match) {
  CComPtr<IDispatch> browser = FindMainProgramTab(match);
  if (!browser) return false;
  return SUCCEEDED(atl::PutPropertyByName(browser, u"Visible", CComVariant(true)));
}

HRESULT OpenUrlInMainProgram(std::u16string_view url) {
  // Quotes around the address are a caller's quoting, not part of it.
  while (!url.empty() && url.front() == u'"') url.remove_prefix(1);
  while (!url.empty() && url.back() == u'"') url.remove_suffix(1);
  std::u16string argument = MainProgramArgument(url);
  if (argument.empty())
    return atl::SetErrorInfoText(E_INVALIDARG, u"The main program opens only addresses of " +
                                                   url::AllowedSchemes(url::Use::kOpen, url::Trust::kTrusted) + u".");
  std::function<HRESULT(const std::u16string&)> opener;
  {
    std::lock_guard lk(g_overrideMu);
    opener = g_override;
  }
  if (opener) return opener(argument);
  if (MainProgramRuns()) return HandOverToRunningMainProgram(argument);
  return StartMainProgram(argument);
}

void OverrideMainProgramOpener(std::function<HRESULT(const std::u16string& argument)> opener) {
  std::lock_guard lk(g_overrideMu);
  g_override = std::move(opener);
}

}  // namespace vltbase
