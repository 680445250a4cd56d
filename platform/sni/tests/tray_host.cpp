// A tray host of a browser test's own: the watcher on the session bus the environment names,
// printing "registered <bus name>" for each item that registers, until its input closes. A line
// "click <id>" of its input clicks that entry of the last item's menu, as the host's menu does
// ("clicked <id>", or "failed <id>"). With --show-icon it first turns the tray icon on in the test
// home's registry, as the person's option.
#include <cstdio>
#include <cstring>

#include "watcher.h"
#include "win32/registry.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--show-icon") == 0 &&
      vlt::reg::set_dword(HKEY_CURRENT_USER, u"Software\\Veltrane", u"ShowTrayIcon", 1) != ERROR_SUCCESS) {
    std::fprintf(stderr, "vlt_tray_host: the registry could not be written\n");
    return 1;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    std::fprintf(stderr, "vlt_tray_host: no session bus\n");
    return 1;
  }
  vlt::test::Watcher watcher(address);
  if (!watcher.conn) {
    std::fprintf(stderr, "vlt_tray_host: the session bus did not answer\n");
    return 1;
  }
  watcher.heard = [](const std::string& name) {
    std::printf("registered %s\n", name.c_str());
    std::fflush(stdout);
  };
  std::printf("watching\n");
  std::fflush(stdout);
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    int id = 0;
    if (std::sscanf(line, "click %d", &id) != 1) continue;
    std::string item;
    {
      std::lock_guard lk(watcher.mu);
      if (!watcher.registered.empty()) item = watcher.registered.back();
    }
    GVariant* r = item.empty() ? nullptr
                               : watcher.Call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    std::printf("%s %d\n", r ? "clicked" : "failed", id);
    std::fflush(stdout);
  }
  return 0;
}
