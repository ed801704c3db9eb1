#include "platform/freedesktop/wayland_session.h"

#include <gtest/gtest.h>

namespace amb {
namespace {

TEST(WaylandSession, EitherVariableMakesItOne) {
  const struct {
    std::string_view wayland_display, session_type;
    bool wayland;
  } rows[] = {
      {"", "", false},
      {"", "x11", false},
      {"", "tty", false},
      {"", "wayland", true},
      {"wayland-0", "", true},
      {"wayland-0", "wayland", true},
      // A compositor inside an X session still takes the keyboard from us.
      {"wayland-1", "x11", true},
      {"/run/user/1000/wayland-0", "", true},
      // Only the exact value counts; logind writes it in lower case.
      {"", "wayland-0", false},
      {"", " wayland", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.wayland_display) + " / " + std::string(row.session_type));
    EXPECT_EQ(is_wayland_session(row.wayland_display, row.session_type), row.wayland);
  }
}

}  // namespace
}  // namespace amb
