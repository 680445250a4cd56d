// The tray item against a private session bus of the test's own and a small watcher (the tray
// host's part): registration, the menu's layout, clicks and activation back on the item's thread.
#include <gtest/gtest.h>

#include "sni/item.h"
#include "watcher.h"

namespace {

using vlt::test::Bus;
using vlt::test::Pump;
using vlt::test::Watcher;

TEST(TrayItem, WithNoTrayHostThereIsNoItem) {
  ASSERT_FALSE(Bus().address.empty()) << "dbus-daemon did not start";
  std::string why;
  EXPECT_EQ(vlt::sni::Item::start("veltrane", "Veltrane", {}, &why), nullptr);
  EXPECT_NE(why.find("no tray host"), std::string::npos) << why;
}

TEST(TrayItem, RegistersListsItsMenuAndHandsClicksBack) {
  ASSERT_FALSE(Bus().address.empty());
  Watcher watcher;
  std::vector<int> clicked;
  int activated = 0;
  MSG peek;
  PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for the handlers
  vlt::sni::ItemHandlers h;
  h.activate = [&] { ++activated; };
  h.clicked = [&](int id) { clicked.push_back(id); };
  std::string why;
  auto item = vlt::sni::Item::start("veltrane", "Veltrane", h, &why);
  ASSERT_TRUE(item) << why;
  {
    std::lock_guard lk(watcher.mu);
    EXPECT_EQ(watcher.registered, std::vector<std::string>{item->bus_name()});
  }
  item->set_menu({{1, "Open", true, false}, {0, "", true, true}, {2, "Close", false, false}});
  const gchar* allProperties[] = {nullptr};
  GVariant* layout = watcher.Call(item->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, allProperties));
  ASSERT_TRUE(layout);
  gchar* text = g_variant_print(layout, FALSE);
  std::string shown = text;
  g_free(text);
  g_variant_unref(layout);
  EXPECT_NE(shown.find("'label': <'Open'>, 'enabled': <true>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("'type': <'separator'>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("'label': <'Close'>, 'enabled': <false>"), std::string::npos) << shown;
  // A click on a disabled entry does nothing; on an enabled one it reaches this thread.
  for (int id : {2, 1}) {
    GVariant* r = watcher.Call(item->bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(r);
    g_variant_unref(r);
  }
  Pump([&] { return !clicked.empty(); });
  EXPECT_EQ(clicked, std::vector<int>{1});
  GVariant* r = watcher.Call(item->bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(r);
  g_variant_unref(r);
  Pump([&] { return activated == 1; });
  item.reset();
}

}  // namespace
