#include "win32/screen.h"

#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>

#include <unistd.h>

#include "com/strings.h"
#include "win32/desktop.h"
#include "win32/registry.h"

namespace vlt::desktop {

namespace {

struct Screen {
  std::mutex lock;
  std::optional<RECT> area;
  std::map<WindowId, TopWindow> windows;
  std::vector<WindowId> shown;  // visible windows, the last activated last
  WindowId next = 1;
  Presenter presenter;
};

Screen& screen() {
  static auto* s = new Screen();
  return *s;
}

std::u16string rect_text(const RECT& r) {
  return from_utf8(std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                   std::to_string(r.bottom));
}

void note(const char* kind, const TopWindow& w) {
  record({kind, {from_utf8(w.address), rect_text(w.rect), w.title, w.maximized ? u"maximized" : u"normal"}});
}

// Changes a window under the lock, records the change, then tells the presenter (outside the lock).
template <class F>
void change(WindowId id, const char* kind, std::optional<bool> tell, F f) {
  TopWindow copy;
  Presenter p;
  {
    std::lock_guard<std::mutex> l(screen().lock);
    auto it = screen().windows.find(id);
    if (it == screen().windows.end()) return;
    if (!f(it->second)) return;
    copy = it->second;
    p = screen().presenter;
  }
  note(kind, copy);
  if (tell && p) p(copy, *tell);
}

void forget_shown(WindowId id) {
  auto& v = screen().shown;
  std::erase(v, id);
}

}  // namespace

RECT work_area() {
  std::lock_guard<std::mutex> l(screen().lock);
  if (screen().area) return *screen().area;
  RECT r{0, 0, 1280, 1024};
  if (const char* e = std::getenv("VELTRANE_WORK_AREA")) {
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(e, "%d,%d,%d,%d", &x, &y, &w, &h) == 4 && w > 0 && h > 0) r = {x, y, x + w, y + h};
  }
  return r;
}

void set_work_area(const RECT& r) {
  std::lock_guard<std::mutex> l(screen().lock);
  screen().area = r;
}

WindowId create_window(const std::string& address, const std::u16string& title, const RECT& rect) {
  TopWindow w;
  {
    std::lock_guard<std::mutex> l(screen().lock);
    w.id = screen().next++;
    w.address = address;
    w.title = title;
    w.rect = rect;
    screen().windows[w.id] = w;
  }
  note("CreateWindow", w);
  return w.id;
}

void show_window(WindowId id, bool maximized) {
  change(id, "ShowWindow", true, [&](TopWindow& w) {
    w.visible = true;
    w.maximized = maximized;
    forget_shown(id);
    screen().shown.push_back(id);
    return true;
  });
}

void hide_window(WindowId id) {
  change(id, "HideWindow", false, [&](TopWindow& w) {
    if (!w.visible) return false;
    w.visible = false;
    forget_shown(id);
    return true;
  });
}

void move_window(WindowId id, const RECT& rect) {
  change(id, "MoveWindow", std::nullopt, [&](TopWindow& w) {
    w.rect = rect;
    return true;
  });
}

void set_window_title(WindowId id, const std::u16string& title) {
  change(id, "SetWindowText", std::nullopt, [&](TopWindow& w) {
    if (w.title == title) return false;
    w.title = title;
    return true;
  });
}

void set_window_document(WindowId id, const std::u16string& url) {
  TopWindow copy;
  {
    std::lock_guard<std::mutex> l(screen().lock);
    auto it = screen().windows.find(id);
    if (it == screen().windows.end()) return;
    it->second.document = url;
    copy = it->second;
  }
  record({"WindowDocument", {from_utf8(copy.address), rect_text(copy.rect), copy.title, url}});
}

void window_resized(WindowId id, int width, int height) {
  change(id, "WindowResized", std::nullopt, [&](TopWindow& w) {
    if (width <= 0 || height <= 0) return false;
    if (w.rect.right - w.rect.left == width && w.rect.bottom - w.rect.top == height) return false;
    w.rect.right = w.rect.left + width;
    w.rect.bottom = w.rect.top + height;
    return true;
  });
}

void destroy_window(WindowId id) {
  TopWindow copy;
  Presenter p;
  {
    std::lock_guard<std::mutex> l(screen().lock);
    auto it = screen().windows.find(id);
    if (it == screen().windows.end()) return;
    copy = it->second;
    screen().windows.erase(it);
    forget_shown(id);
    p = screen().presenter;
  }
  note("DestroyWindow", copy);
  if (copy.visible && p) p(copy, false);
}

std::optional<TopWindow> find_window(WindowId id) {
  std::lock_guard<std::mutex> l(screen().lock);
  auto it = screen().windows.find(id);
  if (it == screen().windows.end()) return std::nullopt;
  return it->second;
}

std::vector<TopWindow> top_windows() {
  std::lock_guard<std::mutex> l(screen().lock);
  std::vector<TopWindow> out;
  for (auto& [id, w] : screen().windows) out.push_back(w);
  return out;
}

WindowId active_window() {
  std::lock_guard<std::mutex> l(screen().lock);
  return screen().shown.empty() ? 0 : screen().shown.back();
}

void set_presenter(Presenter p) {
  std::lock_guard<std::mutex> l(screen().lock);
  screen().presenter = std::move(p);
}

void print_line(const std::string& line, bool error) {
  std::fprintf(error ? stderr : stdout, "%s\n", line.c_str());
  std::fflush(error ? stderr : stdout);
  const char* mode = std::getenv("VELTRANE_WINDOWS");
  if (!mode || std::string(mode) != "print") return;
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (FILE* f = std::fopen((reg::home() + "/windows.log").c_str(), "a")) {
    std::fprintf(f, "%d %s\n", static_cast<int>(getpid()), line.c_str());
    std::fclose(f);
  }
}

}  // namespace vlt::desktop

BOOL SystemParametersInfoW(UINT action, UINT, void* value, UINT) {
  if (action != SPI_GETWORKAREA || !value) return FALSE;
  *static_cast<RECT*>(value) = vlt::desktop::work_area();
  return TRUE;
}
