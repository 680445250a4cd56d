#include "windows/htmlwindow.h"

#include "com/strings.h"
#include "mshtml/behavior.h"
#include "shdocvw/view.h"
#include "shdocvw/windows.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/thread.h"
#include "windows/placement.h"
#include "windows/service.h"
#include "atl/setout.h"

namespace vltsystem {

namespace {

constexpr char16_t kRememberedKey[] = u"Software\\Veltrane\\popupwindowrect";

std::u16string Caption(const std::u16string& title) { return title.empty() ? u"Veltrane" : title + u" - Veltrane"; }

}  // namespace

void CHtmlWindow::Initialize(CWindowService* owner, Kind kind, std::u16string url, const std::u16string& title,
                             WindowOptions options, const VARIANT& argIn) {
  owner_ = owner;
  kind_ = kind;
  url_ = std::move(url);
  title_ = title;
  caption_ = Caption(title);
  options_ = options;
  argIn_ = vlt::html::from_variant(argIn);
}

bool CHtmlWindow::Placement(RECT& rect) {
  LONG width = options_.width, height = options_.height;
  bool normal = true;
  rememberSize_ = width == -1 && height == -1;
  if (rememberSize_) {
    if (auto text = vlt::reg::get_string(HKEY_CURRENT_USER, kRememberedKey, Name()))
      if (auto s = ParseRememberedSize(*text)) {
        width = s->width;
        height = s->height;
        normal = s->normal;
      }
  }
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return normal;
  rect = CentredPlacement(width, height, area);
  return normal;
}

void CHtmlWindow::SaveRememberedSize() {
  if (!rememberSize_ || !doc_.window) return;
  auto w = vlt::desktop::find_window(doc_.window);
  if (!w) return;
  RememberedSize s;
  if (w->maximized) {
    if (auto text = vlt::reg::get_string(HKEY_CURRENT_USER, kRememberedKey, Name()))
      if (auto old = ParseRememberedSize(*text)) s = *old;
    s.normal = false;
  } else {
    s.width = w->rect.right - w->rect.left;
    s.height = w->rect.bottom - w->rect.top;
  }
  vlt::reg::set_string(HKEY_CURRENT_USER, kRememberedKey, Name(), FormatRememberedSize(s));
}

void CHtmlWindow::CreateAndShow() {
  if (doc_) return;
  RECT rect{};
  bool normal = Placement(rect);
  // The page's window closed by the person is its close box: the dialog ends, the window goes.
  doc_.Create(this, url_, caption_, rect, argIn_, [this] { Hide(); });
  argIn_ = {};  // the first page only
  vlt::desktop::show_window(doc_.window, !normal);
}

void CHtmlWindow::RunModal() {
  endRequested_ = false;
  CreateAndShow();
  // The page closes it, or the person closes the window that showed it (both come to Hide).
  vlt::shdocvw::run_modal([&] { return endRequested_ || !doc_; });
}

void CHtmlWindow::Show() { CreateAndShow(); }

void CHtmlWindow::Hide() {
  if (kind_ == Kind::kDialog) {
    returnValue_.Clear();
    if (doc_) vlt::html::to_variant(doc_.Native()->return_value(), &returnValue_);
    endRequested_ = true;
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes the modal loop
    return;
  }
  if (owner_) owner_->RemoveWindow(this, true);
}

void CHtmlWindow::Shutdown(bool selfRelease) {
  // The set's reference goes last: the window is done with everything before it may go.
  CComPtr<CHtmlWindow> keep = this;
  SaveRememberedSize();
  closing_ = true;
  doc_.Destroy();
  owner_ = nullptr;
  if (selfRelease) Release();
}

// ---- IToolsExternalObjects: these windows have no opener page of their own to hand out.

HRESULT CHtmlWindow::GetPage(IDispatch** page) { return atl::SetOut(page, nullptr); }
HRESULT CHtmlWindow::GetWebBrowser(IDispatch** browser) { return atl::SetOut(browser, nullptr); }
HRESULT CHtmlWindow::CloseWindow(VARIANT vForceHide) {
  return atl::guard([&] {
    // A dialog or free window never hides on its own; only a forced close ends it.
    if (vltbase::VariantToBool(vForceHide, false)) Hide();
  });
}
HRESULT CHtmlWindow::GetWindowName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(Name());
  return *name ? S_OK : E_OUTOFMEMORY;
}
HRESULT CHtmlWindow::BeginModal() {
  ++modalCount_;
  return S_OK;
}
HRESULT CHtmlWindow::EndModal(VARIANT) {
  if (modalCount_ > 0) --modalCount_;
  if (auto w = vlt::desktop::find_window(doc_.window)) vlt::desktop::show_window(w->id, w->maximized);
  return S_OK;
}

// ---- the browser's host

CComPtr<IWebBrowser2> CHtmlWindow::open_browser(const std::u16string& url, bool) {
  if (options_.cancelNewWindow || !owner_ || closing_) return nullptr;
  // The address came through the page's navigation rule; a system window opens only what a
  // trusted page may open.
  vltbase::url::Decision d = vltbase::url::Check(url, vltbase::url::Use::kOpen, vltbase::url::Trust::kTrusted);
  if (!d) return nullptr;
  CComPtr<CHtmlWindow> w = owner_->OpenWindow(d.url, {}, {}, vltbase::MissingVariant());
  return w ? CComPtr<IWebBrowser2>(w->Browser()) : nullptr;
}

void CHtmlWindow::close_browser(vlt::shdocvw::WebBrowser&) {
  if (!closing_) Hide();
}

void CHtmlWindow::browser_changed(vlt::shdocvw::WebBrowser& b) {
  std::u16string title = b.title();
  caption_ = title.empty() ? Caption(title_) : title + u" - " + Caption(title_);
  if (!doc_.window) return;
  vlt::desktop::set_window_title(doc_.window, caption_);
  vlt::desktop::set_window_document(doc_.window, b.url());
}

void CHtmlWindow::resize_dialog(vlt::shdocvw::WebBrowser& b, int width, int height) {
  auto w = closing_ ? std::nullopt : vlt::desktop::find_window(doc_.window);
  if (!w) return;
  if (width > 0) options_.width = width;
  if (height > 0) options_.height = height;
  // The size is the page's, not one the person chose: the next dialog does not open at it.
  rememberSize_ = false;
  LONG cx = width > 0 ? width : w->rect.right - w->rect.left, cy = height > 0 ? height : w->rect.bottom - w->rect.top;
  RECT area{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return;
  vlt::desktop::move_window(doc_.window, CentredPlacement(cx, cy, area));
  b.view().size_windows(cx, cy);
}

std::optional<vlt::html::Value> CHtmlWindow::show_dialog(vlt::shdocvw::WebBrowser&, vlt::html::Window&,
                                                          const vlt::shdocvw::DialogRequest& r) {
  if (!owner_ || closing_) return std::nullopt;
  return owner_->ShowDialog(r);
}

HRESULT CHtmlWindow::query_service(REFGUID sid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (sid != IToolsExternalObjects::iid) return E_NOINTERFACE;
  return QueryInterface(riid, ppv);
}

}  // namespace vltsystem
