#include "shdocvw/windows.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "com/strings.h"
#include "win32/desktop.h"
#include "win32/registry.h"
#include "win32/thread.h"
#include "win32/screen.h"

extern char** environ;

namespace vlt::shdocvw {

namespace {

bool printing() {
  const char* mode = std::getenv("VELTRANE_WINDOWS");
  return mode && std::string(mode) == "print";
}

bool display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The first of the names found on PATH, else empty.
std::string chromium() {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  for (const char* name : {"chromium", "chromium-browser"}) {
    std::size_t start = 0;
    while (start <= p.size()) {
      std::size_t end = p.find(':', start);
      std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      std::string cand = (dir.empty() ? "." : dir) + "/" + name;
      if (access(cand.c_str(), X_OK) == 0) return cand;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return {};
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The browser's own chatter does not go where the program's lines are read.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool own_windows() { return printing() || (display() && !chromium().empty()); }

pid_t open_app_window(const std::string& address, const RECT* rect) {
  std::string program = chromium();
  if (!display() || program.empty()) return -1;
  std::string profile = reg::home() + "/chromium";
  std::error_code ec;
  std::filesystem::create_directories(profile, ec);
  std::vector<std::string> args{program, "--app=" + address, "--user-data-dir=" + profile, "--no-first-run",
                                "--disable-sync", "--no-default-browser-check"};
  if (rect) {
    args.push_back("--window-position=" + std::to_string(rect->left) + "," + std::to_string(rect->top));
    args.push_back("--window-size=" + std::to_string(rect->right - rect->left) + "," + std::to_string(rect->bottom - rect->top));
  }
  return spawn(args);
}

void present_windows() {
  desktop::set_presenter([](const desktop::TopWindow& w, bool shown) {
    if (!shown) {
      // The view asks its browsers to close the window; a reader of the printed lines hears it too.
      if (printing()) desktop::print_line("Veltrane: the window at " + w.address + " is closed");
      return;
    }
    if (!printing()) {
      pid_t pid = open_app_window(w.address, &w.rect);
      if (pid > 0) {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        return;
      }
    }
    const RECT& r = w.rect;
    desktop::print_line("Veltrane: a window is at " + w.address + " at " + std::to_string(r.left) + "," + std::to_string(r.top) +
                      "," + std::to_string(r.right) + "," + std::to_string(r.bottom));
  });
}

void ask_message_boxes_in(std::function<WebBrowser*()> browser) {
  DWORD uiThread = GetCurrentThreadId();
  desktop::respond("MessageBox", [browser = std::move(browser), uiThread](const desktop::Request& r) -> std::u16string {
    WebBrowser* b = GetCurrentThreadId() == uiThread ? browser() : nullptr;
    if (!b || !b->window() || !b->view().connections() || r.args.size() < 3) return u"";
    long type = std::strtol(to_utf8(r.args[2]).c_str(), nullptr, 10) & 0xF;
    bool ok = b->view().ask(*b->window(), type == MB_OK ? "alert" : "confirm", r.args[0], {}).has_value();
    int button = type == MB_OK ? IDOK : (type == MB_YESNO || type == MB_YESNOCANCEL) ? (ok ? IDYES : IDNO) : (ok ? IDOK : IDCANCEL);
    return from_utf8(std::to_string(button));
  });
}

namespace {
std::mutex g_own_mu;
std::unique_ptr<ViewServer> g_own;
}  // namespace

ViewServer* process_server() {
  if (ViewServer* s = ViewServer::of_process()) return s;
  std::lock_guard lk(g_own_mu);
  std::unique_ptr<ViewServer>& own = g_own;
  if (!own) {
    own = ViewServer::start(nullptr);
    if (!own) return nullptr;
    ViewServer::set_process(own.get());
    present_windows();
  }
  return own.get();
}

void stop_process_server() {
  std::unique_ptr<ViewServer> own;
  {
    std::lock_guard lk(g_own_mu);
    own = std::move(g_own);
  }
  if (own && ViewServer::of_process() == own.get()) ViewServer::set_process(nullptr);
  own.reset();  // its thread ends here
}

}  // namespace vlt::shdocvw
