// The tray icon as the desktop shows it on Linux: a StatusNotifierItem with its menu
// (com.canonical.dbusmenu) on the session bus, registered with the desktop's
// StatusNotifierWatcher. The bus is served on a thread of its own; activation and menu clicks are
// handed to the thread that started the item, through its message queue. Without a session bus,
// or with no watcher on it (no tray host), there is no item.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vlt::sni {

struct MenuEntry {
  int id = 0;  // > 0
  std::string label;
  bool enabled = true;
  bool separator = false;
};

struct ItemHandlers {
  std::function<void()> activate;       // the icon was clicked
  std::function<void(int id)> clicked;  // a menu entry was chosen
  std::function<void()> menuOpening;    // the menu is about to be shown (its states may be refreshed)
};

class Item {
 public:
  // Null with a reason when there is no bus or no watcher takes the item.
  static std::unique_ptr<Item> start(const std::string& id, const std::string& title, ItemHandlers handlers,
                                     std::string* error = nullptr);
  ~Item();
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  // Any thread; the bus hears of the change (LayoutUpdated, NewIcon, NewToolTip).
  void set_menu(std::vector<MenuEntry> entries);
  void set_icon(const std::string& iconName);
  void set_tooltip(const std::string& title, const std::string& text);
  std::string bus_name() const;  // the item's unique name on the bus

  struct Impl;

 private:
  explicit Item(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace vlt::sni
