#include "platform/gtk/tray_menu_export.h"

#include <set>
#include <stdexcept>

#include "platform/freedesktop/key_combinations.h"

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

// The shortcut property where `key_text` reads as key combinations, else the text written after
// the label, so that a desktop's own words for the keys are shown as it wrote them.
void show_text(DbusmenuMenuitem* item, const std::string& label, const std::string& key_text) {
  GVariant* shortcut = key_text.empty() ? nullptr : dbusmenu_shortcut(key_text);
  const std::string shown = key_text.empty() || shortcut ? label : label + "  (" + key_text + ")";
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, shown.c_str());
  if (shortcut)
    dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT, shortcut);
  else
    dbusmenu_menuitem_property_remove(item, DBUSMENU_MENUITEM_PROP_SHORTCUT);
}

// One exported menu entry as the core sees it. The update flow relabels its entry from a
// background task, so every change is carried over to the UI thread; the texts it shows live
// there too.
class DbusmenuTrayItem final : public TrayItem {
 public:
  DbusmenuTrayItem(DbusmenuMenuitem* item, const TrayEntry& entry)
      : item_(DBUSMENU_MENUITEM(g_object_ref(item))),
        text_(std::make_shared<Text>(Text{entry.label, entry.key_text})) {
    show_text(item_, text_->label, text_->key_text);
  }
  ~DbusmenuTrayItem() override { change_on_ui_thread(item_, nullptr); }

  void set_label(std::string label) override {
    change_on_ui_thread(DBUSMENU_MENUITEM(g_object_ref(item_)),
                        [text = text_, label = std::move(label)](DbusmenuMenuitem* item) {
                          text->label = label;
                          show_text(item, text->label, text->key_text);
                        });
  }
  void set_checked(bool checked) override {
    change_on_ui_thread(DBUSMENU_MENUITEM(g_object_ref(item_)), [checked](DbusmenuMenuitem* item) {
      dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                 : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    });
  }
  void set_key_text(std::string key_text) override {
    change_on_ui_thread(DBUSMENU_MENUITEM(g_object_ref(item_)),
                        [text = text_, key_text = std::move(key_text)](DbusmenuMenuitem* item) {
                          if (text->key_text == key_text) return;
                          text->key_text = key_text;
                          show_text(item, text->label, text->key_text);
                        });
  }

 private:
  struct Text {
    std::string label, key_text;
  };
  DbusmenuMenuitem* item_;
  std::shared_ptr<Text> text_;  // read and written on the UI thread only
};

}  // namespace

GVariant* dbusmenu_shortcut(std::string_view key_text) {
  const auto combinations = key_combinations(key_text);
  if (!combinations) return nullptr;
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  for (const KeyCombination& combination : *combinations) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    for (const std::string& key : combination) g_variant_builder_add(&keys, "s", key.c_str());
    g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  }
  return g_variant_builder_end(&all);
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
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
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
      // Shows the label and the key text.
      items_[entry.id] = std::make_shared<DbusmenuTrayItem>(item, entry);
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
