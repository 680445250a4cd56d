// A private session bus of the test's own and a small watcher (the tray host's part) on it, for
// the tests of the tray item.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/message.h"

extern char** environ;

namespace vlt::test {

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

inline PrivateBus& Bus() {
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
  std::function<void(const std::string&)> heard;  // each registration, on the watcher's thread
  guint reg = 0, owned = 0;

  explicit Watcher(const std::string& address = Bus().address) {
    conn = g_dbus_connection_new_for_address_sync(address.c_str(),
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
            if (self->heard) self->heard(self->registered.back());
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

}  // namespace vlt::test
