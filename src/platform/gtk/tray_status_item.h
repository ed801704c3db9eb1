// The tray icon as a StatusNotifierItem on the session bus: its properties, the primary click,
// and its registration with the desktop's StatusNotifierWatcher, now or whenever one appears.
// Without a watcher the item waits on the bus and the program works on.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace amb {

struct StatusItemLook {
  std::string id;
  std::string title;
  std::string tooltip;
  std::string menu_path;               // dbusmenu object of the right-click menu
  std::span<const std::uint8_t> rgba;  // size x size, straight RGBA
  int size = 0;
};

class StatusNotifierItem {
 public:
  // on_activate runs on the UI thread for the icon's primary (left) click. Throws when the
  // picture is not size x size RGBA or the item cannot be put on the session bus.
  StatusNotifierItem(const StatusItemLook& look, std::function<void()> on_activate);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Replaces the tooltip and tells the hosts (NewToolTip); on the UI thread.
  void set_tooltip(std::string tooltip);

 private:
  friend struct StatusItemCallbacks;
  void register_with_watcher();

  std::string id_, title_, tooltip_, menu_path_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), kept for every property read
  std::function<void()> on_activate_;
  std::string bus_name_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
};

// Straight RGBA pixels as the item's pixmaps carry them: ARGB32 in network byte order.
std::vector<std::uint8_t> argb_network_order(std::span<const std::uint8_t> rgba);

}  // namespace amb
