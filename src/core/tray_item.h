// Tray menu entries that change after start-up, as the core sees them; the shell implements them.
#pragma once

#include <memory>
#include <string>

namespace amb {

// A tray menu entry that can be relabelled or checked after start-up, from any thread.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual void set_label(std::string label) = 0;
  virtual void set_checked(bool checked) = 0;
};

struct TrayItems {
  std::shared_ptr<TrayItem> update_item;
  std::shared_ptr<TrayItem> autostart_item;
};

}  // namespace amb
