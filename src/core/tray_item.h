// Tray menu entries that change after start-up, as the core sees them; the shell implements them.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace amb {

// A tray menu entry that can be relabelled, checked or given other keys after start-up, from
// any thread.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual void set_label(std::string label) = 0;
  virtual void set_checked(bool checked) = 0;
  // The key text shown beside the label (as TrayEntry::key_text); binds nothing.
  virtual void set_key_text(std::string key_text) = 0;
};

struct TrayItems {
  std::shared_ptr<TrayItem> update_item;
  std::shared_ptr<TrayItem> autostart_item;
  // The entries that name a shortcut's keys, by entry id: a desktop may bind other keys.
  std::map<std::string, std::shared_ptr<TrayItem>, std::less<>> key_items;
};

}  // namespace amb
