#include "shdocvw/gadget.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>

#include "com/strings.h"
#include "msxml/dom.h"
#include "shdocvw/view.h"
#include "shdocvw/windows.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/thread.h"

namespace vlt::shdocvw {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Refuse(const std::string& why) { throw atl::com_error(E_INVALIDARG, vlt::from_utf8(why)); }

// The page's address: the path with what a URL would read otherwise escaped.
std::u16string FileUrl(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '#' || c == '?' || c == '"') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return vlt::from_utf8(out);
}

// Settings file lines are "key=value" with "\\", "\n", "\r" and "=" escaped.
std::string Escape(const std::u16string& s) {
  std::string out;
  for (char c : vlt::to_utf8(s)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '=') out += "\\e";
    else if (c == '!') out += "\\!";  // a line that starts with "!" is the host's own
    else out += c;
  }
  return out;
}
std::u16string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char n = s[++i];
    out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 'e' ? '=' : n;
  }
  return vlt::from_utf8(out);
}

long SizeSetting(const std::u16string& text, long fallback) {
  std::string s = vlt::to_utf8(text);
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return fallback;
  long v = std::stol(s);
  return v >= 40 && v <= 4000 ? v : fallback;
}

}  // namespace

std::string find_gadget_folder(const std::string& name_or_path) {
  if (name_or_path.empty()) Refuse("No gadget was named.");
  fs::path p = name_or_path.find('/') == std::string::npos ? fs::path(desktop::gadgets_folder()) / name_or_path : fs::path(name_or_path);
  if (name_or_path.find('/') == std::string::npos && !desktop::is_plain_step(name_or_path)) Refuse("No gadget is called " + name_or_path + ".");
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec || !fs::is_directory(real, ec)) Refuse("There is no gadget folder " + p.string() + ".");
  if (!fs::is_regular_file(real / "gadget.xml", ec)) Refuse("The folder " + real.string() + " holds no gadget (no gadget.xml).");
  return real.string();
}

GadgetWindow::GadgetWindow(const std::string& folder) : folder_(find_gadget_folder(folder)) {
  name_ = fs::path(folder_).filename().string();
  msxml::Document manifest;
  if (!manifest.load(vlt::from_utf8(folder_ + "/gadget.xml"))) Refuse("The gadget's manifest " + folder_ + "/gadget.xml does not read.");
  msxml::Node base = manifest.select_single(u"/gadget/hosts/host/base");
  std::string src = base ? vlt::to_utf8(base.attribute(u"src").value_or(u"")) : std::string();
  // The page is a file of the gadget's own folder, never a path that leaves it.
  std::error_code ec;
  if (!desktop::is_plain_step(src) || !fs::is_regular_file(fs::path(folder_) / src, ec) || fs::is_symlink(fs::path(folder_) / src, ec))
    Refuse("The gadget's manifest names no page of its folder.");
  page_file_ = src;
  settings_path_ = reg::home() + "/gadget-settings/" + name_;
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // what it does later is posted to this thread
  load_settings();
  gadget_ = std::make_unique<html::Gadget>(this);
  // Docked when it was left docked; the page reads it as it starts (no page hears this).
  if (host_[u"docked"] == u"true") gadget_->set_docked(true);
  open(page_, FileUrl(folder_ + "/" + page_file_), vlt::from_utf8(name_), page_rect());
  offer_dock();
}

void GadgetWindow::offer_dock() {
  if (WebBrowser* b = page()) {
    std::weak_ptr<GadgetWindow*> self = self_;
    b->view().show_dock_control(gadget_->docked(), [self] {
      if (auto p = self.lock(); p && *p) (*p)->dock(!(*p)->gadget_->docked());
    });
  }
}

void GadgetWindow::dock(bool docked) {
  if (closed_ || docked == gadget_->docked()) return;
  gadget_->set_docked(docked);  // the page's handler may close the gadget
  // Kept as a desktop gadget host keeps it: the gadget opens again as it was left.
  host_[u"docked"] = docked ? u"true" : u"false";
  try {
    save_settings();
  } catch (const atl::com_error& e) {
    desktop::print_line("VeltraneGadget: " + vlt::to_utf8(e.Description()), true);  // it stays docked or not all the same
  }
  if (closed_ || !page_) return;
  place();
  offer_dock();
}

void GadgetWindow::place() {
  RECT r = page_rect();
  auto w = desktop::find_window(page_.window);
  if (!w || (w->rect.right - w->rect.left == r.right - r.left && w->rect.bottom - w->rect.top == r.bottom - r.top)) return;
  desktop::move_window(page_.window, r);
  if (WebBrowser* b = page()) b->view().size_windows(r.right - r.left, r.bottom - r.top);
}

GadgetWindow::~GadgetWindow() {
  close();
  *self_ = nullptr;
  gadget_.reset();
}

void GadgetWindow::later(std::function<void(GadgetWindow&)> f) {
  std::weak_ptr<GadgetWindow*> self = self_;
  win32::post_task(GetCurrentThreadId(), [self, f = std::move(f)] {
    if (auto p = self.lock(); p && *p) f(**p);
  });
}

WebBrowser* GadgetWindow::page() const { return page_ ? BrowserOf(page_.browser) : nullptr; }
WebBrowser* GadgetWindow::flyout() const { return flyout_ ? BrowserOf(flyout_.browser) : nullptr; }

RECT GadgetWindow::page_rect() {
  RECT area = desktop::work_area();
  bool docked = gadget_ && gadget_->docked();
  long width = docked ? SizeSetting(settings_[u"dockedWidth"], 130) : SizeSetting(settings_[u"undockedWidth"], 197);
  long height = docked ? SizeSetting(settings_[u"dockedHeight"], 121) : SizeSetting(settings_[u"undockedHeight"], 200);
  RECT r{};
  r.right = area.right - 16;
  r.left = std::max<long>(area.left, r.right - width);
  r.top = area.top + 16;
  r.bottom = r.top + height;
  return r;
}

void GadgetWindow::open(Shown& s, const std::u16string& url, const std::u16string& title, const RECT& rect,
                        std::function<void()> laid_out) {
  ViewServer* server = process_server();
  if (!server) throw atl::com_error(E_FAIL, u"This program shows no windows of its own.");
  std::uint64_t view = server->new_view_id();
  atl::check(CreateWebBrowser(*server, view, this, &s.browser));
  // Told from the first layout on: the browser may lay the page out while it loads here.
  if (laid_out) BrowserOf(s.browser)->view().on_laid_out(std::move(laid_out));
  // The person closed the window's page: the gadget's closes the gadget, the flyout's hides it.
  WebBrowser* native = BrowserOf(s.browser);
  std::weak_ptr<GadgetWindow*> self = self_;
  native->view().on_windows_closed([self, native] {
    GadgetWindow* g = self.lock() ? *self.lock() : nullptr;
    if (!g) return;
    if (g->page_ && BrowserOf(g->page_.browser) == native) g->request_close();
    else if (g->flyout_ && BrowserOf(g->flyout_.browser) == native) g->show_flyout(false);
  });
  s.window = desktop::create_window(server->view_address(view), title, rect);
  BrowserOf(s.browser)->view().on_resized([id = s.window](int width, int height) { desktop::window_resized(id, width, height); });
  desktop::show_window(s.window);
  CComVariant u(url.c_str());
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  // Kept before it loads: the browser tells its host about the page as it does.
  atl::check(s.browser->Navigate2(u, missing, missing, missing, missing));
}

void GadgetWindow::end(Shown& s) {
  if (CComPtr<IWebBrowser2> b = std::move(s.browser)) {
    WebBrowser* native = BrowserOf(b);
    native->view().on_windows_closed(nullptr);
    native->view().close_windows();
    native->close();
  }
  if (s.window) desktop::destroy_window(s.window);
  s.window = 0;
}

void GadgetWindow::close() {
  if (closed_) return;
  closed_ = true;
  if (flyout_) {
    gadget_->flyout_changed(false);
    end(flyout_);
  }
  end(page_);  // the page unloads here, with the object model still answering
  gadget_->detach();
  if (closed_hook_) closed_hook_();
}

// ---- the browsers' host

CComPtr<IWebBrowser2> GadgetWindow::open_browser(const std::u16string&, bool) {
  return nullptr;  // a gadget opens no windows but its flyout
}

std::optional<html::Value> GadgetWindow::show_dialog(WebBrowser&, html::Window&, const DialogRequest& r) {
  if (!r.modal || closed_) return std::nullopt;
  RECT area = desktop::work_area();
  LONG width = r.width > 0 ? static_cast<LONG>(r.width) : 480, height = r.height > 0 ? static_cast<LONG>(r.height) : 360;
  RECT rect{area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2, 0, 0};
  rect.right = rect.left + width;
  rect.bottom = rect.top + height;
  Shown d;
  dialogs_.push_back(&d);
  struct Pop {
    GadgetWindow* g;
    ~Pop() { g->dialogs_.pop_back(); }
  } pop{this};
  ViewServer* server = process_server();
  if (!server) return std::nullopt;
  std::uint64_t view = server->new_view_id();
  atl::check(CreateWebBrowser(*server, view, this, &d.browser));
  WebBrowser* native = BrowserOf(d.browser);
  native->make_dialog(r.args);
  d.window = desktop::create_window(server->view_address(view), vlt::from_utf8(name_), rect);
  desktop::show_window(d.window);
  CComVariant u(r.url.c_str());
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  CComPtr<IWebBrowser2> keep = d.browser;
  d.browser->Navigate2(u, missing, missing, missing, missing);
  // Until its page closes it, the person closes its window, or the gadget goes.
  bool left = false;
  native->view().on_windows_closed([&left] { left = true; });
  run_modal([&] { return closed_ || !d.browser || left; });
  native->view().on_windows_closed(nullptr);
  html::Value answer = native->return_value();
  d.browser = keep;
  end(d);
  return answer;
}

void GadgetWindow::close_browser(WebBrowser& b) {
  for (Shown* d : dialogs_)
    if (d->browser && BrowserOf(d->browser) == &b) {
      // Its modal loop ends it once the page's script has returned.
      PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
      d->browser.Release();
      return;
    }
  // The page's window.close(): later, when its script has returned.
  if (page_ && BrowserOf(page_.browser) == &b) return request_close();
  later([](GadgetWindow& g) { g.show_flyout(false); });
}

void GadgetWindow::browser_changed(WebBrowser& b) {
  Shown& s = page_ && BrowserOf(page_.browser) == &b ? page_ : flyout_;
  if (!s.window) return;
  std::u16string title = b.title();
  desktop::set_window_title(s.window, title.empty() ? vlt::from_utf8(name_) : title);
  desktop::set_window_document(s.window, b.url());
  // The flyout's page is there: its handlers may read it now.
  if (&s == &flyout_ && !gadget_->flyout_shown()) gadget_->flyout_changed(true);
}

void GadgetWindow::page_created(WebBrowser&, html::Window& w) {
  CComPtr<IDispatch> system = gadget_->system();
  w.expandos[u"System"] = html::Value(static_cast<IUnknown*>(system.p));
}

// ---- the object model's site

html::String GadgetWindow::read_setting(const html::String& key) {
  auto it = settings_.find(key);
  return it == settings_.end() ? html::String() : it->second;
}

void GadgetWindow::write_setting(const html::String& key, const html::String& value) {
  settings_[key] = value;
  save_settings();
  // Its page keeps its sizes here: the window takes the one of its state.
  if (page_ && (key == u"dockedWidth" || key == u"dockedHeight" || key == u"undockedWidth" || key == u"undockedHeight")) place();
}

void GadgetWindow::close_gadget() { request_close(); }

void GadgetWindow::request_close() {
  if (closed_) return;
  if (close_requested_hook_) return close_requested_hook_();
  later([](GadgetWindow& g) { g.close(); });
}

void GadgetWindow::show_flyout(bool show) {
  if (closed_) return;
  if (!show) {
    if (!flyout_) return;
    gadget_->flyout_changed(false);
    // Its page may be the one asking: it goes once that script has returned.
    Shown s = std::move(flyout_);
    flyout_ = {};
    later([s](GadgetWindow& g) mutable { g.end(s); });
    return;
  }
  std::string file = vlt::to_utf8(gadget_->flyout_file());
  std::error_code ec;
  if (flyout_ || !desktop::is_plain_step(file) || !fs::is_regular_file(fs::path(folder_) / file, ec))
    throw atl::com_error(E_INVALIDARG, u"The flyout names no page of the gadget's folder.");
  auto w = desktop::find_window(page_.window);
  RECT at = w ? w->rect : page_rect();
  RECT area = desktop::work_area();
  RECT r{};
  r.right = at.left - 8;
  r.left = std::max<long>(area.left, r.right - 360);
  r.top = at.top;
  r.bottom = r.top + 120;  // small at first: it grows to its page once the browser laid that out
  std::weak_ptr<GadgetWindow*> self = self_;
  open(flyout_, FileUrl(folder_ + "/" + file), vlt::from_utf8(name_), r, [self] {
    if (auto p = self.lock(); p && *p) (*p)->fit_flyout();
  });
}

// As a desktop host's flyout, the window takes the size its page needs (with the page that page
// frames), beside the gadget and inside the work area. It only grows while it is shown: a page
// that needs less than its window still fills it, so what it needs then is not known.
void GadgetWindow::fit_flyout() {
  WebBrowser* b = closed_ ? nullptr : flyout();
  auto w = b ? desktop::find_window(flyout_.window) : std::nullopt;
  std::optional<std::pair<int, int>> need = b ? b->view().content_size() : std::nullopt;
  if (!w || !need) return;
  auto [shownWidth, shownHeight] = b->view().viewport_size();
  if (need->first <= shownWidth && need->second <= shownHeight) return;
  RECT area = desktop::work_area(), r = w->rect;
  long width = std::min<long>(need->first, r.right - area.left), height = std::min<long>(need->second, area.bottom - r.top);
  width = std::max<long>(width, r.right - r.left);
  height = std::max<long>(height, r.bottom - r.top);
  if (width != r.right - r.left || height != r.bottom - r.top) {
    r.left = r.right - width;
    r.bottom = r.top + height;
    desktop::move_window(flyout_.window, r);
  }
  // Asked again while the browser shows less: a window may not take a size at the first ask.
  b->view().size_windows(static_cast<int>(width), static_cast<int>(height));
}

html::Window* GadgetWindow::flyout_window() {
  WebBrowser* b = flyout();
  return b ? b->window() : nullptr;
}

void GadgetWindow::load_settings() {
  std::ifstream in(settings_path_);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    bool own = line[0] == '!';
    (own ? host_ : settings_)[Unescape(line.substr(own ? 1 : 0, eq - (own ? 1 : 0)))] = Unescape(line.substr(eq + 1));
  }
}

void GadgetWindow::save_settings() {
  std::error_code ec;
  fs::create_directories(fs::path(settings_path_).parent_path(), ec);
  // Written beside and renamed over: a crash leaves the old settings or the new, never half.
  std::string tmp = settings_path_ + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (auto& [k, v] : settings_) out << Escape(k) << '=' << Escape(v) << '\n';
    for (auto& [k, v] : host_) out << '!' << Escape(k) << '=' << Escape(v) << '\n';
    if (!out.flush()) throw atl::com_error(E_FAIL, u"The gadget's settings could not be written.");
  }
  if (std::rename(tmp.c_str(), settings_path_.c_str()) != 0) throw atl::com_error(E_FAIL, u"The gadget's settings could not be written.");
}

}  // namespace vlt::shdocvw
