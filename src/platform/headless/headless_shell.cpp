#include "platform/headless/headless_shell.h"

#include <stdexcept>

namespace amb {

HeadlessShell::Window* HeadlessShell::find(std::string_view label) {
  auto it = windows.find(std::string(label));
  return it == windows.end() ? nullptr : &it->second;
}

void HeadlessShell::create_window(const WindowSpec& spec) {
  if (fail_create) throw std::runtime_error("cannot create the window " + spec.label);
  if (has_window(spec.label))
    throw std::runtime_error("a window labelled " + spec.label + " exists");
  Window w{spec, spec.url, spec.visible, spec.visible, false, {0, 0, spec.width, spec.height}};
  w.page = ++pages_made_;
  windows[spec.label] = w;
  log("create " + spec.label + " " + spec.url + (spec.visible ? " visible" : " hidden"));
}

void HeadlessShell::show(std::string_view label) {
  if (auto* w = find(label)) w->visible = true;
  log("show " + std::string(label));
}

void HeadlessShell::hide(std::string_view label) {
  if (auto* w = find(label)) w->visible = w->focused = false;
  log("hide " + std::string(label));
}

void HeadlessShell::focus(std::string_view label) {
  if (auto* w = find(label)) w->focused = w->visible;
  log("focus " + std::string(label));
}

void HeadlessShell::unminimize(std::string_view label) {
  if (auto* w = find(label)) w->minimized = false;
  log("unminimize " + std::string(label));
}

std::optional<bool> HeadlessShell::is_visible(std::string_view label) {
  auto* w = find(label);
  if (!w || fail_queries) return std::nullopt;
  return w->visible;
}

std::optional<bool> HeadlessShell::is_focused(std::string_view label) {
  auto* w = find(label);
  if (!w || fail_queries) return std::nullopt;
  return w->focused;
}

std::optional<std::string> HeadlessShell::current_url(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->url;
}

bool HeadlessShell::navigate(std::string_view label, std::string_view url) {
  auto* w = find(label);
  if (!w) return false;
  w->url = std::string(url);
  w->page = ++pages_made_;
  log("navigate " + std::string(label) + " " + std::string(url));
  return true;
}

std::optional<std::uint64_t> HeadlessShell::page_serial(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->page;
}

std::optional<bool> HeadlessShell::page_responsive(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->responsive;
}

void HeadlessShell::end_page(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  w->page = ++pages_made_;
  log("end page " + std::string(label));
}

void HeadlessShell::eval(std::string_view label, std::string_view script) {
  scripts.emplace_back(std::string(label), std::string(script));
}

std::optional<ScreenRect> HeadlessShell::outer_bounds(std::string_view label) {
  auto* w = find(label);
  if (!w || fail_bounds) return std::nullopt;
  return w->outer;
}

void HeadlessShell::move_window(std::string_view label, int x, int y) {
  if (auto* w = find(label)) {
    w->outer.x = x;
    w->outer.y = y;
  }
  log("move " + std::string(label) + " " + std::to_string(x) + " " + std::to_string(y));
}

void HeadlessShell::resize_window(std::string_view label, int width, int height) {
  if (auto* w = find(label)) {
    w->outer.width = width;
    w->outer.height = height;
  }
  log("resize " + std::string(label) + " " + std::to_string(width) + " " + std::to_string(height));
}

void HeadlessShell::close_window(std::string_view label) {
  windows.erase(std::string(label));
  log("close " + std::string(label));
}

Result<ScreenPoint> HeadlessShell::pointer_position() {
  if (!pointer) return Result<ScreenPoint>::fail("the mouse pointer cannot be read");
  return Result<ScreenPoint>::ok(*pointer);
}

Result<RgbaImage> HeadlessShell::photograph(const ScreenRect& area) {
  photographed.push_back(area);
  if (!photo) return Result<RgbaImage>::fail(photo_error);
  return Result<RgbaImage>::ok(*photo);
}

std::map<std::string, std::shared_ptr<TrayItem>> HeadlessShell::create_tray(
    const TraySpec& spec, std::function<void(std::string_view)> on_menu,
    std::function<void()> on_activate) {
  tray = spec;
  tray_menu = std::move(on_menu);
  tray_activate = std::move(on_activate);
  std::map<std::string, std::shared_ptr<TrayItem>> items;
  for (const TrayEntry& entry : spec.menu) {
    if (entry.kind == TrayEntryKind::separator) continue;
    auto item = std::make_shared<FakeTrayItem>();
    item->label = entry.label;
    item->checked = entry.checked;
    item->key_text = entry.key_text;
    tray_items[entry.id] = item;
    items[entry.id] = item;
  }
  return items;
}

std::optional<std::string> HeadlessShell::register_shortcut(
    const ShortcutSpec& spec, std::function<void()> on_press,
    std::function<void(std::string keys)> on_bound) {
  auto taken = taken_shortcuts.find(spec.accelerator);
  if (taken != taken_shortcuts.end()) return taken->second;
  shortcuts[spec.accelerator] = std::move(on_press);
  shortcut_specs[spec.accelerator] = spec;
  shortcut_bound[spec.accelerator] = std::move(on_bound);
  return std::nullopt;
}

bool HeadlessShell::notify(std::string_view title, std::string_view body) {
  notifications.emplace_back(title, body);
  return true;
}

bool HeadlessShell::set_autostart(bool enabled) {
  if (!autostart_writes_work) return false;
  if (autostart) autostart = enabled;
  return true;
}

bool HeadlessShell::open_external(std::string_view url) {
  opened.emplace_back(url);
  return true;
}

void HeadlessShell::choose_folder(std::string_view owner, std::function<void(FolderChoice)> done) {
  folder_dialogs.emplace_back(owner);
  if (folder_answers.empty()) return done(FolderChoice::ok(std::nullopt));
  FolderChoice answer = std::move(folder_answers.front());
  folder_answers.erase(folder_answers.begin());
  done(std::move(answer));
}

bool HeadlessShell::navigation(std::string_view label, std::string_view url, NavigationKind kind,
                               Initiator initiator, FrameScope frame) {
  std::optional<std::string> page;
  if (auto* w = find(label)) page = w->url;
  return navigation_handler && navigation_handler({label, url, kind, initiator, frame, page});
}

Outcome HeadlessShell::call(std::string command, nlohmann::json args, std::string label,
                            std::string url) {
  Outcome result = Rejection{"no answer"};
  int answers = 0;
  {
    BridgeCall call;
    call.command = std::move(command);
    call.args = std::move(args);
    call.caller = Caller{std::move(label), std::move(url)};
    call.reply = std::make_shared<Reply>([&](Outcome outcome) {
      ++answers;
      result = std::move(outcome);
    });
    if (bridge) bridge(std::move(call));
  }
  if (answers != 1)
    throw std::logic_error("a bridge call was answered " + std::to_string(answers) + " times");
  return result;
}

}  // namespace amb
