#include "platform/gtk/tray_menu_export.h"

#include <set>
#include <stdexcept>

namespace amb {
namespace {

// Runs `change` on the UI thread (at once when called there). Takes over `item_ref`, a
// reference that keeps the item alive until then and is dropped on the UI thread, so a menu
// item is never finalised on another thread.
void change_on_ui_thread(DbusmenuMenuitem* item_ref,
                         std::function<void(DbusmenuMenuitem*)> change) {
  struct Job {
    DbusmenuMenuitem* item;
    std::function<void(DbusmenuMenuitem*)> change;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (job->change) job->change(job->item);
        return G_SOURCE_REMOVE;
      },
      new Job{item_ref, std::move(change)},
      [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        g_object_unref(job->item);
        delete job;
      });
}

// One exported menu entry as the core sees it. The update flow relabels its entry from a
// background task, so every change is carried over to the UI thread.
class DbusmenuTrayItem final : public TrayItem {
 public:
  explicit DbusmenuTrayItem(DbusmenuMenuitem* item)
      : item_(DBUSMENU_MENUITEM(g_object_ref(item))) {}
  ~DbusmenuTrayItem() override { change_on_ui_thread(item_, nullptr); }

  void set_label(std::string label) override {
    change_on_ui_thread(
        DBUSMENU_MENUITEM(g_object_ref(item_)), [label = std::move(label)](DbusmenuMenuitem* item) {
          dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
        });
  }
  void set_checked(bool checked) override {
    change_on_ui_thread(DBUSMENU_MENUITEM(g_object_ref(item_)), [checked](DbusmenuMenuitem* item) {
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    });
  }

 private:
  DbusmenuMenuitem* item_;
};

std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(by); at != std::string_view::npos; at = text.find(by, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

GVariant* dbusmenu_shortcut(std::string_view key_text) {
  // Modifier names as dbusmenu spells them; keys by their X key names, as hosts parse them.
  static const std::map<std::string, std::string, std::less<>> kNames = {
      {"Ctrl", DBUSMENU_MENUITEM_SHORTCUT_CONTROL},
      {"Alt", DBUSMENU_MENUITEM_SHORTCUT_ALT},
      {"Shift", DBUSMENU_MENUITEM_SHORTCUT_SHIFT},
      {"Super", DBUSMENU_MENUITEM_SHORTCUT_SUPER},
      {"Space", "space"},
  };
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  for (std::string part : split(key_text, '+')) {
    if (auto it = kNames.find(part); it != kNames.end())
      part = it->second;
    else if (part.size() == 1)
      part = g_ascii_tolower(part[0]);
    g_variant_builder_add(&keys, "s", part.c_str());
  }
  GVariantBuilder combos;
  g_variant_builder_init(&combos, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&combos, g_variant_builder_end(&keys));
  return g_variant_builder_end(&combos);
}

TrayMenuExport::TrayMenuExport(const std::string& object_path,
                               const std::vector<TrayEntry>& entries,
                               std::function<void(std::string_view)> on_click)
    : on_click_(std::move(on_click)) {
  if (entries.empty()) throw std::runtime_error("the tray menu has no entries");
  std::set<std::string> ids;
  for (const TrayEntry& entry : entries) {
    if (entry.kind == TrayEntryKind::separator) continue;
    if (entry.id.empty() || entry.label.empty())
      throw std::runtime_error("a tray menu entry lacks its id or label");
    if (!ids.insert(entry.id).second)
      throw std::runtime_error("the tray menu has the entry " + entry.id + " twice");
  }

  root_ = dbusmenu_menuitem_new();
  // Numbered from the top, so an entry keeps its number for as long as the menu stays the same.
  gint number = 0;
  for (const TrayEntry& entry : entries) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(++number);
    if (entry.kind == TrayEntryKind::separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      if (!entry.key_text.empty())
        dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               dbusmenu_shortcut(entry.key_text));
      if (entry.kind == TrayEntryKind::check_item) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           entry.checked
                                               ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      auto click = std::make_unique<Click>(Click{this, item, entry.id});
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                       click.get());
      clicks_.push_back(std::move(click));
      items_[entry.id] = std::make_shared<DbusmenuTrayItem>(item);
    }
    dbusmenu_menuitem_child_append(root_, item);
    g_object_unref(item);  // the root holds it
  }

  server_ = dbusmenu_server_new(object_path.c_str());
  dbusmenu_server_set_root(server_, root_);
}

TrayMenuExport::~TrayMenuExport() {
  // Items may outlive the menu in the core's hands; their clicks must not reach it any more.
  for (const auto& click : clicks_) g_signal_handlers_disconnect_by_data(click->item, click.get());
  g_object_unref(server_);
  g_object_unref(root_);
}

void TrayMenuExport::on_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* click = static_cast<Click*>(data);
  if (click->menu->on_click_) click->menu->on_click_(click->id);
}

}  // namespace amb
