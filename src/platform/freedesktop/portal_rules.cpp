/*
 * Holds the portal decisions that can be made from plain values, so every function here works from
 * its arguments alone, without a bus, a clock or stored state. One group builds or checks the
 * texts exchanged with the portal: triggers, object paths, tokens and session handles. Another
 * maps a monitor to its pixels in a desktop picture, with desktop_layout giving the rectangle that
 * monitor_in_picture measures against. The rest sorts a screenshot's response into an outcome,
 * words the notification for it and decides whether the picture's file may be removed.
 */
#include "platform/freedesktop/portal_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace amb {
namespace {

// Compares ASCII ranges directly, so the result does not depend on the locale as std::isalnum
// would.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Dots must go because a D-Bus object path element may hold only ASCII letters, digits and "_".
std::string sender_part(std::string_view unique_name) {
  if (!unique_name.empty() && unique_name.front() == ':') unique_name.remove_prefix(1);
  std::string part(unique_name);
  std::replace(part.begin(), part.end(), '.', '_');
  return part;
}

// `lower` must already be in lower case; only the ASCII capitals of `text` are folded.
bool equals_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::optional<std::string> portal_trigger(std::string_view accelerator) {
  // GTK's modifier names, matched as gtk_accelerator_parse matches them (any letter case), and
  // the portal's word for each in the order the portal writes them.
  struct Modifier {
    std::array<std::string_view, 3> gtk_names;
    std::string_view portal;
  };
  static constexpr std::array<Modifier, 4> kModifiers{{
      {{"control", "ctrl", "primary"}, "CTRL"},
      {{"alt", "mod1", ""}, "ALT"},
      {{"shift", "", ""}, "SHIFT"},
      {{"super", "meta", "hyper"}, "LOGO"},
  }};
  // Indexed like kModifiers, so the output follows the table's order and not the input's, and a
  // repeated modifier counts once: "<Shift><Primary>a" gives "CTRL+SHIFT+a".
  std::array<bool, kModifiers.size()> held{};
  while (!accelerator.empty() && accelerator.front() == '<') {
    const std::size_t close = accelerator.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view name = accelerator.substr(1, close - 1);
    bool known = false;
    // Empty names in the table are skipped, so "<>" matches no modifier and the text is refused.
    for (std::size_t i = 0; i < kModifiers.size() && !known; ++i)
      for (std::string_view gtk_name : kModifiers[i].gtk_names)
        if (!gtk_name.empty() && equals_lower(name, gtk_name)) held[i] = known = true;
    if (!known) return std::nullopt;
    accelerator.remove_prefix(close + 1);
  }
  // What follows the modifiers must be a bare key name: "<Control>" alone leaves nothing, and a
  // stray "<" or "+" is not a token character.
  if (accelerator.empty() || !std::all_of(accelerator.begin(), accelerator.end(), token_char))
    return std::nullopt;
  std::string trigger;
  for (std::size_t i = 0; i < kModifiers.size(); ++i)
    if (held[i]) trigger.append(kModifiers[i].portal).append("+");
  trigger.append(accelerator);
  return trigger;
}

std::string portal_request_path(std::string_view unique_name, std::string_view token) {
  return "/org/freedesktop/portal/desktop/request/" + sender_part(unique_name) + "/" +
         std::string(token);
}

std::string portal_session_path(std::string_view unique_name, std::string_view token) {
  return "/org/freedesktop/portal/desktop/session/" + sender_part(unique_name) + "/" +
         std::string(token);
}

bool valid_portal_token(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), token_char);
}

// The type is checked before the text is used, because a value of another type need not carry a
// text.
std::string answered_session_handle(const std::optional<PortalValue>& session_handle,
                                    std::string_view predicted) {
  if (session_handle && (session_handle->type == "s" || session_handle->type == "o") &&
      !session_handle->text.empty())
    return session_handle->text;
  return std::string(predicted);
}

std::optional<ScreenRect> monitor_in_picture(int picture_width, int picture_height,
                                             const ScreenRect& layout, const ScreenRect& monitor) {
  if (picture_width <= 0 || picture_height <= 0 || layout.width <= 0 || layout.height <= 0)
    return std::nullopt;
  // The width alone sets the scale for both axes. With a layout 3840 wide and a picture 1920 wide
  // it is 0.5, so a monitor at x 1920 and 1920 wide covers pixels 960 to 1920.
  const double scale = static_cast<double>(picture_width) / layout.width;
  // Each edge on its own, so neighbouring monitors share their border pixel column exactly.
  const auto edge = [scale](int offset, int limit) {
    return std::clamp(static_cast<int>(std::lround(offset * scale)), 0, limit);
  };
  // Subtracting the layout's origin moves its corner to pixel 0, also when monitors lie at
  // negative coordinates.
  const int left = edge(monitor.x - layout.x, picture_width);
  const int right = edge(monitor.x + monitor.width - layout.x, picture_width);
  const int top = edge(monitor.y - layout.y, picture_height);
  const int bottom = edge(monitor.y + monitor.height - layout.y, picture_height);
  // Clamping gives a monitor wholly outside the picture two equal edges, so it is caught here, as
  // is one that rounds to no pixels.
  if (right <= left || bottom <= top) return std::nullopt;
  return ScreenRect{left, top, right - left, bottom - top};
}

ScreenRect desktop_layout(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return {};
  // Starts from the first monitor and not from 0, so that a layout away from the origin is not
  // stretched to it. Monitors at x -1280 (1280 wide) and x 0 (1920 wide) give left -1280 and width
  // 3200.
  int left = monitors.front().area.x, top = monitors.front().area.y;
  int right = left + monitors.front().area.width, bottom = top + monitors.front().area.height;
  for (const MonitorInfo& monitor : monitors) {
    left = std::min(left, monitor.area.x);
    top = std::min(top, monitor.area.y);
    right = std::max(right, monitor.area.x + monitor.area.width);
    bottom = std::max(bottom, monitor.area.y + monitor.area.height);
  }
  return {left, top, right - left, bottom - top};
}

ScreenshotOutcome screenshot_outcome(unsigned response, bool timed_out_or_failed) {
  // Checked first, so that `response` is ignored when no valid answer came, even if it is 0.
  if (timed_out_or_failed) return ScreenshotOutcome::failed;
  if (response == 0) return ScreenshotOutcome::taken;
  if (response == 1) return ScreenshotOutcome::refused;
  return ScreenshotOutcome::failed;
}

// Any outcome but `refused` gets the failure text, and any language but German gets English.
NotificationText screenshot_trouble_text(ScreenshotOutcome outcome, UiLanguage language) {
  const bool german = language == UiLanguage::german;
  if (outcome == ScreenshotOutcome::refused) {
    if (german)
      return {"Ambrisa darf den Bildschirm nicht aufnehmen",
              "Der Desktop hat das Bildschirmfoto abgelehnt. Erlaube Ambrisa Bildschirmfotos in "
              "den Systemeinstellungen (Datenschutz, Bildschirmfotos oder App-Berechtigungen) und "
              "versuche es noch einmal."};
    return {"Ambrisa may not take a screenshot",
            "The desktop refused the screenshot. Allow screenshots for Ambrisa in the system "
            "settings (Privacy, Screenshots or app permissions) and try again."};
  }
  if (german)
    return {"Ambrisa konnte kein Bildschirmfoto aufnehmen",
            "Der Desktop hat nicht rechtzeitig geantwortet oder konnte das Bildschirmfoto nicht "
            "aufnehmen. Versuche es gleich noch einmal."};
  return {"Ambrisa could not take a screenshot",
          "The desktop did not answer in time or could not take the screenshot. Try again in a "
          "moment."};
}

bool screenshot_file_removable(const ScreenshotFile& file, std::int64_t requested_ns) {
  if (!file.regular) return false;
  // Equality counts as new: the clock is coarse, so a file made just after the request can carry
  // the same time.
  return file.born_ns.value_or(file.changed_ns) >= requested_ns;
}

}  // namespace amb
