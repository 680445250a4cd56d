#include "sni/item.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/thread.h"

namespace vlt::sni {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
 </interface>
</node>)xml";

constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="Status" type="s" access="read"/>
  <method name="GetLayout">
   <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
  </method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
 </interface>
</node>)xml";

GVariant* EntryProperties(const MenuEntry& e) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  if (e.separator) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(e.label.c_str()));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
  }
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

}  // namespace

struct Item::Impl : std::enable_shared_from_this<Item::Impl> {
  std::string id, title, icon = "veltrane", tipTitle, tipText;
  ItemHandlers handlers;
  DWORD owner = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  guint itemReg = 0, menuReg = 0;
  std::thread thread;
  std::mutex mu;  // guards the menu, icon and texts
  std::vector<MenuEntry> menu;
  guint revision = 1;

  // Runs f on the item's own thread (where the bus is served).
  void on_bus(std::function<void()> f) {
    auto* box = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
      (*static_cast<std::function<void()>*>(p))();
      return G_SOURCE_REMOVE;
    }, box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  // Hands a person's action to the starting thread.
  void to_owner(std::function<void()> f) {
    if (!f || !win32::post_task(owner, std::move(f))) return;
    PostThreadMessageW(owner, WM_NULL, 0, 0);  // a loop that waits for messages looks again
  }
  void emit(const char* path, const char* iface, const char* signal, GVariant* args) {
    if (bus) g_dbus_connection_emit_signal(bus, nullptr, path, iface, signal, args, nullptr);
  }

  GVariant* layout() {
    std::lock_guard lk(mu);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (auto& e : menu) {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
      g_variant_builder_add(&children, "v", g_variant_new("(i@a{sv}av)", e.id, EntryProperties(e), &none));
    }
    GVariantBuilder root;
    g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_new("(u(ia{sv}av))", revision, 0, &root, &children);
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string m = method;
    if (m == "Activate" || m == "SecondaryActivate") self->to_owner(self->handlers.activate);
    else if (m == "ContextMenu") self->to_owner(self->handlers.menuOpening);
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                 gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lk(self->mu);
    std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(self->id.c_str());
    if (n == "Title") return g_variant_new_string(self->title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "IconName") return g_variant_new_string(self->icon.c_str());
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "ToolTip") {
      GVariantBuilder pixmaps;
      g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", self->icon.c_str(), &pixmaps, self->tipTitle.c_str(), self->tipText.c_str());
    }
    return nullptr;
  }
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string m = method;
    if (m == "GetLayout") {
      g_dbus_method_invocation_return_value(inv, self->layout());
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* kind = nullptr;
      g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
      bool known = false;
      {
        std::lock_guard lk(self->mu);
        for (auto& e : self->menu) known = known || (e.id == id && e.enabled && !e.separator);
      }
      if (known && kind && std::string(kind) == "clicked" && self->handlers.clicked)
        self->to_owner([h = self->handlers.clicked, id] { h(id); });
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "AboutToShow") {
      self->to_owner(self->handlers.menuOpening);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "GetGroupProperties") {
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      {
        std::lock_guard lk(self->mu);
        for (auto& e : self->menu) g_variant_builder_add(&out, "(i@a{sv})", e.id, EntryProperties(e));
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &out));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported", "not supported");
    }
  }
  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                                 gpointer) {
    std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "Status") return g_variant_new_string("normal");
    return nullptr;
  }
};

std::unique_ptr<Item> Item::start(const std::string& id, const std::string& title, ItemHandlers handlers, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<Item> {
    if (error) *error = why;
    return nullptr;
  };
  auto impl = std::make_shared<Impl>();
  impl->id = id;
  impl->title = title;
  impl->tipTitle = title;
  impl->handlers = std::move(handlers);
  impl->owner = GetCurrentThreadId();
  GError* err = nullptr;
  impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!impl->bus) {
    std::string why = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return fail(why);
  }
  // The bus is served on the item's own context; registration happens there too.
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::string why;
  impl->thread = std::thread([raw = impl.get(), &m, &cv, &ready, &why] {
    g_main_context_push_thread_default(raw->context);
    static const GDBusInterfaceVTable itemTable{&Impl::item_call, &Impl::item_property, nullptr, {}};
    static const GDBusInterfaceVTable menuTable{&Impl::menu_call, &Impl::menu_property, nullptr, {}};
    GDBusNodeInfo* itemInfo = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    GDBusNodeInfo* menuInfo = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    GError* e = nullptr;
    raw->itemReg = g_dbus_connection_register_object(raw->bus, kItemPath, itemInfo->interfaces[0], &itemTable, raw, nullptr, &e);
    if (raw->itemReg)
      raw->menuReg = g_dbus_connection_register_object(raw->bus, kMenuPath, menuInfo->interfaces[0], &menuTable, raw, nullptr, &e);
    g_dbus_node_info_unref(itemInfo);
    g_dbus_node_info_unref(menuInfo);
    std::string problem = e ? e->message : "";
    if (e) g_clear_error(&e);
    if (problem.empty()) {
      GVariant* r = g_dbus_connection_call_sync(raw->bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                                                g_variant_new("(s)", g_dbus_connection_get_unique_name(raw->bus)), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &e);
      if (r) g_variant_unref(r);
      else problem = std::string("no tray host takes the icon: ") + (e ? e->message : "");
      if (e) g_clear_error(&e);
    }
    {
      std::lock_guard lk(m);
      why = problem;
      ready = true;
    }
    cv.notify_all();
    if (problem.empty()) g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return ready; });
  }
  if (!why.empty()) {
    impl->thread.join();
    if (impl->itemReg) g_dbus_connection_unregister_object(impl->bus, impl->itemReg);
    if (impl->menuReg) g_dbus_connection_unregister_object(impl->bus, impl->menuReg);
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    g_object_unref(impl->bus);
    return fail(why);
  }
  return std::unique_ptr<Item>(new Item(impl));
}

Item::~Item() {
  Impl* raw = impl_.get();
  raw->on_bus([raw] {
    if (raw->itemReg) g_dbus_connection_unregister_object(raw->bus, raw->itemReg);
    if (raw->menuReg) g_dbus_connection_unregister_object(raw->bus, raw->menuReg);
    raw->itemReg = raw->menuReg = 0;
    g_main_loop_quit(raw->loop);
  });
  raw->thread.join();
  g_dbus_connection_flush_sync(raw->bus, nullptr, nullptr);
  g_main_loop_unref(raw->loop);
  g_main_context_unref(raw->context);
  g_object_unref(raw->bus);
}

void Item::set_menu(std::vector<MenuEntry> entries) {
  guint rev;
  {
    std::lock_guard lk(impl_->mu);
    impl_->menu = std::move(entries);
    rev = ++impl_->revision;
  }
  Impl* raw = impl_.get();
  raw->on_bus([raw, rev] { raw->emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", rev, 0)); });
}

void Item::set_icon(const std::string& iconName) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->icon = iconName;
  }
  Impl* raw = impl_.get();
  raw->on_bus([raw] { raw->emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr); });
}

void Item::set_tooltip(const std::string& title, const std::string& text) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->tipTitle = title;
    impl_->tipText = text;
  }
  Impl* raw = impl_.get();
  raw->on_bus([raw] { raw->emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr); });
}

std::string Item::bus_name() const { return g_dbus_connection_get_unique_name(impl_->bus); }

}  // namespace vlt::sni
