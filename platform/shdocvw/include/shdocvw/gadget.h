// Gadgets here: no desktop gadget host exists, so a gadget is shown as a window of its own. Its
// folder's manifest (gadget.xml, `hosts/host/base` `src`) names its page, which runs with the
// gadget object model (`System.Gadget`, mshtml/gadget.h) and is shown at the right of the work
// area; its flyout is a second window beside it. Its settings are kept per gadget folder under
// VELTRANE_HOME/gadget-settings, so they outlive the window. Everything runs on the thread that
// opened the gadget, whose messages must be served.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mshtml/gadget.h"
#include "shdocvw/browser.h"
#include "win32/gadgets.h"
#include "win32/screen.h"

namespace vlt::shdocvw {

using desktop::gadgets_folder;
// The gadget folder that `name_or_path` names: a folder of the gadget root by its name, or a
// path to a folder. Raises, with the reason, when it is neither or holds no gadget.
std::string find_gadget_folder(const std::string& name_or_path);

class GadgetWindow final : public BrowserHost, public html::GadgetSite {
 public:
  // Opens the gadget of `folder` (see find_gadget_folder) and shows its page. Raises with the
  // reason when the manifest names no page of the folder or the process shows no windows.
  explicit GadgetWindow(const std::string& folder);
  ~GadgetWindow() override;
  GadgetWindow(const GadgetWindow&) = delete;
  GadgetWindow& operator=(const GadgetWindow&) = delete;

  // Closed: the page closed the gadget, or close() was called; its windows are gone.
  bool closed() const { return closed_; }
  void close();
  // Tells when the gadget closed (on this thread).
  void on_closed(std::function<void()> f) { closed_hook_ = std::move(f); }
  // Tells when the gadget asks to close (its page closed it, the person closed its window): the
  // program then closes it from its own message loop. Asks come in the middle of calls (a nested
  // wait serves them), whose pages must outlive them. Without a hook the gadget closes itself
  // once the asking script has returned.
  void on_close_requested(std::function<void()> f) { close_requested_hook_ = std::move(f); }
  // The person closing the gadget's window in its browser closes the gadget (through the hook
  // above); closing the flyout's hides the flyout.
  // Docks or undocks the gadget, as the person does with its window's dock button: its page hears
  // onDock or onUndock, and its window takes the docked or the floating size of its settings.
  // The state is kept with its settings: the gadget opens again docked or floating as it was.
  void dock(bool docked);
  html::Gadget& gadget() { return *gadget_; }
  WebBrowser* page() const;
  WebBrowser* flyout() const;
  desktop::WindowId window() const { return page_.window; }
  desktop::WindowId flyout_desktop_window() const { return flyout_.window; }
  const std::string& folder() const { return folder_; }

  // ---- the browsers' host
  CComPtr<IWebBrowser2> open_browser(const std::u16string& url, bool activate) override;
  void close_browser(WebBrowser& b) override;
  void browser_changed(WebBrowser& b) override;
  void page_created(WebBrowser& b, html::Window& w) override;
  // A page's modal dialog is a window of its own, centred on the work area, until it closes.
  std::optional<html::Value> show_dialog(WebBrowser& opener, html::Window& w, const DialogRequest& r) override;

  // ---- the gadget object model's site
  html::String read_setting(const html::String& key) override;
  void write_setting(const html::String& key, const html::String& value) override;
  void close_gadget() override;
  void show_flyout(bool show) override;
  html::Window* flyout_window() override;

 private:
  struct Shown {
    CComPtr<IWebBrowser2> browser;
    desktop::WindowId window = 0;
    explicit operator bool() const { return browser != nullptr; }
  };
  void open(Shown& s, const std::u16string& url, const std::u16string& title, const RECT& rect,
            std::function<void()> laid_out = nullptr);
  void end(Shown& s);
  void load_settings();
  void save_settings();
  RECT page_rect();
  // The window at the size of the gadget's state (its settings), its browsers told.
  void place();
  void offer_dock();
  void fit_flyout();

  std::string folder_, name_, page_file_, settings_path_;
  std::unique_ptr<html::Gadget> gadget_;
  std::map<std::u16string, std::u16string> settings_;
  // What the host itself keeps of the gadget (whether it is docked), apart from its page's
  // settings, which its scripts read and write.
  std::map<std::u16string, std::u16string> host_;
  Shown page_, flyout_;
  std::vector<Shown*> dialogs_;  // open modal dialogs, innermost last
  bool closed_ = false;
  std::function<void()> closed_hook_, close_requested_hook_;
  void request_close();
  // What tasks posted for later hold: they do nothing once the window object is gone.
  std::shared_ptr<GadgetWindow*> self_ = std::make_shared<GadgetWindow*>(this);
  void later(std::function<void(GadgetWindow&)> f);
};

}  // namespace vlt::shdocvw
