// The tray item against a private session bus of the test's own and a small watcher (the tray
// host's part): registration, the menu's layout, clicks and activation back on the item's thread.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "sni/item.h"
#include "win32/message.h"

extern char** environ;

namespace {

// A dbus-daemon of the test's own; ended with the test.
struct PrivateBus {
  pid_t pid = -1;
  std::string address;
  PrivateBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile", nullptr};
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

PrivateBus& Bus() {
  static PrivateBus bus;
  return bus;
}

// The tray host's watcher: takes registrations on a connection and a thread of its own.
struct Watcher {
  GDBusConnection* conn = nullptr;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  std::mutex mu;
  std::vector<std::string> registered;
  guint reg = 0, owned = 0;

  Watcher() {
    conn = g_dbus_connection_new_for_address_sync(Bus().address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread = std::thread([&] {
      g_main_context_push_thread_default(context);
      static const char* xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method></interface></node>)";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable table{
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* inv, gpointer data) {
            auto* self = static_cast<Watcher*>(data);
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            std::lock_guard lk(self->mu);
            self->registered.push_back(service ? service : sender);
            g_dbus_method_invocation_return_value(inv, nullptr);
          },
          nullptr, nullptr, {}};
      reg = g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &table, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
      {
        std::lock_guard lk(m);
        ready = true;
      }
      cv.notify_all();
      g_main_loop_run(loop);
      g_dbus_connection_unregister_object(conn, reg);
      g_main_context_pop_thread_default(context);
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return ready; });
  }
  ~Watcher() {
    g_main_context_invoke(context, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
    thread.join();
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  GVariant* Call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(conn, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                       nullptr, nullptr);
  }
};

// Serves this thread's messages until done holds (the item's handlers arrive as posted tasks).
template <class F>
void Pump(F done) {
  MSG m;
  while (!done() && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
}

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
