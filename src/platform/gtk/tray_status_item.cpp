/*
 * Puts a tray icon on the session bus as an object that the desktop's tray host reads and clicks.
 * The constructor checks the look, converts the picture and registers the object before it asks
 * for a bus name, so a host that learns the name finds the object in place. Announcing the item
 * takes two events that arrive in either order, owning the name and a watcher being present; each
 * sets its flag and tries to register. Later, property reads are answered from the item's fields
 * and a primary click goes to the activation handler.
 */
#include "platform/gtk/tray_status_item.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace amb {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Serves as the interface name too in the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the callbacks see them, so a
// property or method must be declared here as well as handled there, with matching types.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// The element type is spelled out because an empty array has no child to take it from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Frees `error`, so the caller must not use it afterwards. Null gives a general text.
std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

// Moves alpha from the end of each pixel to its front: the bytes 10 20 30 255 become 255 10 20 30.
// Bytes after the last whole pixel are not converted and stay 0.
std::vector<std::uint8_t> argb_network_order(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> argb(rgba.size());
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    argb[i] = rgba[i + 3];
    argb[i + 1] = rgba[i];
    argb[i + 2] = rgba[i + 1];
    argb[i + 3] = rgba[i + 2];
  }
  return argb;
}

// GDBus callbacks; `data` is the item.
struct StatusItemCallbacks {
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                          gpointer data) {
    auto* item = static_cast<StatusNotifierItem*>(data);
    // Replying first keeps the host from waiting while the click is handled. The declared methods
    // return nothing, so an empty reply fits them all, and those not acted on are still
    // acknowledged.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The right button's menu is the host's business (it reads the Menu property); the program
    // itself answers only the primary click.
    if (g_strcmp0(method, "Activate") == 0 && item->on_activate_) item->on_activate_();
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError** error, gpointer data) {
    auto* item = static_cast<StatusNotifierItem*>(data);
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(item->id_.c_str());
    if (property == "Title") return g_variant_new_string(item->title_.c_str());
    if (property == "Status") return g_variant_new_string("Active");
    if (property == "WindowId") return g_variant_new_int32(0);
    // GDBus drops the reference it is given, so the item hands out an extra one and keeps its own
    // for the next read.
    if (property == "IconPixmap") return g_variant_ref(item->pixmaps_);
    if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return no_pixmaps();
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName")
      return g_variant_new_string("");
    // The text goes in the third field, the tooltip's title; icon name, pictures and description
    // stay empty.
    if (property == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), item->tooltip_.c_str(), "");
    // A host that sees ItemIsMenu opens the menu on every click and never sends Activate.
    if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (property == "Menu") return g_variant_new_object_path(item->menu_path_.c_str());
    // A null result must come with an error set, which GDBus sends to the caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* item = static_cast<StatusNotifierItem*>(data);
    item->name_owned_ = true;
    item->register_with_watcher();
  }

  // Also called when the name could not be had in the first place. With the flag down,
  // register_with_watcher does nothing.
  static void name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* item = static_cast<StatusNotifierItem*>(data);
    item->name_owned_ = false;
    std::fprintf(stderr, "ambrisa: tray icon unavailable: the bus name %s is not ours\n", name);
  }

  // Runs for a watcher that is already there at the start and again for each one that comes later,
  // which puts the icon back after a panel restart.
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* item = static_cast<StatusNotifierItem*>(data);
    item->watcher_present_ = true;
    item->register_with_watcher();
  }

  // A watcher that restarts (the desktop's panel crashed, say) forgets every item.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<StatusNotifierItem*>(data)->watcher_present_ = false;
  }

  // Takes no item pointer, because a cancelled call still completes after the item has been
  // destroyed. That case is expected and stays silent.
  static void registered(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) {
      g_variant_unref(reply);
    } else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      std::fprintf(stderr, "ambrisa: tray icon not registered: %s\n", error->message);
    }
    if (error) g_error_free(error);
  }
};

// The destructor does not run when a constructor throws, so each failing step below releases by
// hand what the steps before it acquired.
StatusNotifierItem::StatusNotifierItem(const StatusItemLook& look,
                                       std::function<void()> on_activate)
    : id_(look.id),
      title_(look.title),
      tooltip_(look.tooltip),
      menu_path_(look.menu_path),
      on_activate_(std::move(on_activate)) {
  // Four bytes per pixel: a size of 32 needs 32 * 32 * 4 = 4096 bytes. Zero and negative sizes are
  // turned away first, before the conversion to size_t would make a negative one huge.
  if (look.size <= 0 || look.rgba.size() != static_cast<size_t>(look.size) * look.size * 4)
    throw std::runtime_error("the tray picture is not " + std::to_string(look.size) + " x " +
                             std::to_string(look.size) + " RGBA");
  // The Menu property is built from this path on each read, and GVariant accepts only valid object
  // paths there.
  if (!g_variant_is_object_path(menu_path_.c_str()))
    throw std::runtime_error("the tray menu path " + menu_path_ + " is not an object path");

  const std::vector<std::uint8_t> argb = argb_network_order(look.rgba);
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(
      &pixmaps, "(ii@ay)", look.size, look.size,
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  // The builder's result is floating; sinking it gives the item a reference of its own, so the
  // picture is built once and reused.
  pixmaps_ = g_variant_ref_sink(g_variant_builder_end(&pixmaps));

  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    g_variant_unref(pixmaps_);
    throw std::runtime_error("no session bus for the tray icon: " + take_message(error));
  }

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (!node) {
    g_variant_unref(pixmaps_);
    g_object_unref(bus_);
    throw std::runtime_error("the tray icon's interface does not parse: " + take_message(error));
  }
  static const GDBusInterfaceVTable vtable = {
      StatusItemCallbacks::method_call, StatusItemCallbacks::get_property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(
      bus_, kItemPath, g_dbus_node_info_lookup_interface(node, kItemInterface), &vtable, this,
      nullptr, &error);
  // The registration holds its own reference to the interface description, so the parsed tree can
  // go whether it succeeded or not.
  g_dbus_node_info_unref(node);
  if (object_id_ == 0) {
    g_variant_unref(pixmaps_);
    g_object_unref(bus_);
    throw std::runtime_error("the tray icon cannot be put on the bus: " + take_message(error));
  }

  // Must exist before the name and the watcher are asked for, since their callbacks pass it to the
  // registration call.
  cancellable_ = g_cancellable_new();
  // The name form hosts expect from an item: the interface, the process id and an instance.
  bus_name_ = std::string(kItemInterface) + "-" + std::to_string(getpid()) + "-1";
  // Process 4321 asks for org.kde.StatusNotifierItem-4321-1. Without queueing, a name that is
  // taken is reported as lost at once instead of being waited for. The callbacks come from the
  // main loop, not from inside this call.
  name_id_ = g_bus_own_name_on_connection(
      bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      StatusItemCallbacks::name_acquired, StatusItemCallbacks::name_lost, this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             StatusItemCallbacks::watcher_appeared,
                                             StatusItemCallbacks::watcher_vanished, this, nullptr);
}

// Cancels and unsubscribes first, because the callbacks hold a plain pointer to this item; the
// references go last, as the calls before them still need the connection.
StatusNotifierItem::~StatusNotifierItem() {
  g_cancellable_cancel(cancellable_);
  g_bus_unwatch_name(watch_id_);
  g_bus_unown_name(name_id_);
  g_dbus_connection_unregister_object(bus_, object_id_);
  g_object_unref(cancellable_);
  g_object_unref(bus_);
  g_variant_unref(pixmaps_);
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  if (tooltip == tooltip_) return;
  // Stored before the signal goes out, since hosts answer it by reading ToolTip, which
  // get_property builds from this field.
  tooltip_ = std::move(tooltip);
  // Hosts read the property again when told; one that is not listening yet reads it anyway.
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, "NewToolTip",
                                     nullptr, &error))
    std::fprintf(stderr, "ambrisa: tray tooltip change not announced: %s\n",
                 take_message(error).c_str());
}

// Called from both name_acquired and watcher_appeared; whichever comes second gets past the check.
// If the watcher is seen first, the call returns because the name is not owned yet, and
// name_acquired then sends the request. The watcher is therefore not told a name before it is
// owned. The call is asynchronous, so a slow watcher does not block the UI.
void StatusNotifierItem::register_with_watcher() {
  if (!name_owned_ || !watcher_present_) return;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         StatusItemCallbacks::registered, nullptr);
}

}  // namespace amb
