// The gadget object model that gadget pages script: `System.Gadget` with `docked`, `onDock`,
// `onUndock`, `close`, `Settings` (`readString`, `writeString`) and `Flyout` (`file`, `show`,
// `document`, `onShow`, `onHide`). The program that shows the gadget is its site and does what
// the members ask; every window of the gadget (its page, its flyout) gets a `System` of the same
// gadget. Everything runs on the thread that shows the gadget.
#pragma once

#include <memory>

#include "mshtml/window.h"

namespace vlt::html {

class GadgetSite {
 public:
  virtual ~GadgetSite() = default;
  // The gadget's settings: text by key, "" for a key never written.
  virtual String read_setting(const String& key) = 0;
  virtual void write_setting(const String& key, const String& value) = 0;
  // `System.Gadget.close()`: the gadget's windows go.
  virtual void close_gadget() = 0;
  // `Flyout.show` was set: opens the flyout on `Flyout.file`, or closes it.
  virtual void show_flyout(bool show) = 0;
  // The flyout's window while it is shown, else null.
  virtual Window* flyout_window() = 0;
};

class Gadget {
 public:
  explicit Gadget(GadgetSite* site);
  ~Gadget();
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  // A new `System` object of this gadget, for one of its windows.
  CComPtr<IDispatch> system();
  bool docked() const;
  // Docks or undocks the gadget and raises `onDock` or `onUndock` when that changes it.
  void set_docked(bool docked);
  const String& flyout_file() const;
  bool flyout_shown() const;
  // The site opened the flyout (raises `onShow`) or is about to close it (raises `onHide` while
  // its page is still there).
  void flyout_changed(bool shown);
  // The site goes: the objects pages still hold ask it nothing more.
  void detach();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vlt::html
