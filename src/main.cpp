// Entry: read the start options, assemble the program on the real shell, run the loop.
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/build_config.h"
#include "core/config.h"
#include "core/ui_language.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/no_gl_driver.h"
#include "platform/gtk/portal_screenshot.h"
#include "platform/gtk/screen_photo.h"
#include "platform/files.h"
#include "platform/posix/malloc_tuning.h"

namespace {

[[noreturn]] void could_not_start(const char* error) {
  std::fprintf(stderr, "Ambrisa could not start: %s\n", error);
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv) {
  amb::tune_malloc();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string_view> views(args.begin(), args.end());
  const amb::StartOptions options = amb::parse_start_options(views);

  if (sodium_init() < 0) could_not_start("the crypto library failed to start");
  if (!amb::home_dir()) could_not_start(amb::kNoHomeError);
  auto service = amb::parse_service_origin(amb::build::kServiceOrigin);
  if (!service)
    could_not_start("the built-in service origin is not an https origin");

  // Window placement needs X11; under Wayland this runs through XWayland.
  gdk_set_allowed_backends("x11");
  amb::open_display_without_gl_driver();

  amb::GtkShell shell(
      {std::string(amb::config::kIdentifier), service->to_string(), amb::build::kDevCaPem});
  // Said once per refused or failed photograph; the capture itself then ends as any failed one
  // does.
  amb::on_screenshot_trouble([&shell](amb::ScreenshotOutcome outcome) {
    shell.post([&shell, outcome] {
      const amb::NotificationText text =
          amb::screenshot_trouble_text(outcome, amb::ui_language(shell.preferred_language()));
      shell.notify(text.title, text.body);
    });
  });
  amb::App app(shell, *service, options);
  const int exit_code = shell.run(
      args,
      [&](const std::vector<std::string>& start_args) {
        try {
          app.setup(start_args);
        } catch (const std::exception& e) {
          could_not_start(e.what());
        }
      },
      [&](const std::vector<std::string>& more_args) { app.second_start(more_args); });
  // Before the app joins its workers: one may be waiting for the desktop's screenshot.
  amb::abandon_portal_screenshots();
  return exit_code;
}
