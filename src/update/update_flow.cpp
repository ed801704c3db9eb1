#include "update/update_flow.h"

#include <memory>
#include <sstream>

#include "core/window_labels.h"
#include "update/update_errors.h"
#include "update/update_messages.h"

namespace amb {
namespace {

// The "update failed" line, in one write so other threads' output cannot tear it.
void write_failure(std::ostream& errors, const std::string& error) {
  std::ostringstream line;
  line << update_text::kUpdateFailedLine << error << '\n';
  errors << line.str() << std::flush;
}

}  // namespace

void UpdateFlows::relabel(const std::string& label) {
  if (ctx_.tray.update_item) ctx_.tray.update_item->set_label(label);
}

void UpdateFlows::dispatch_update_event() {
  Shell& shell = ctx_.shell;
  shell.post([&shell] { shell.eval(kMainLabel, update_text::kUpdateEventScript); });
}

void UpdateFlows::notify(std::string title, std::string body) {
  Shell& shell = ctx_.shell;
  shell.post(
      [&shell, title = std::move(title), body = std::move(body)] { shell.notify(title, body); });
}

bool UpdateFlows::replaced() const {
  return ctx_.delivery == UpdateDelivery::package_manager && ctx_.replaced_on_disk &&
         ctx_.replaced_on_disk();
}

void UpdateFlows::check(CheckMode mode) {
  const UiLanguage lang = ui_language(ctx_.shell.preferred_language());
  // The package manager has installed a new program already: all that is left is to start it.
  if (replaced()) {
    relabel(update_text::restart_label(lang));
    return;
  }
  auto updater = ctx_.make_updater ? ctx_.make_updater() : nullptr;
  if (!updater) return;

  auto answer = updater->check();
  if (!answer) {
    if (mode == CheckMode::on_demand) {
      // One write, so the line is not torn by other threads' output.
      std::ostringstream line;
      line << update_text::kCheckFailedLine << answer.error() << '\n';
      ctx_.errors << line.str() << std::flush;
      auto notice = update_text::check_failed(lang);
      notify(std::move(notice.title), std::move(notice.body));
    }
    return;
  }
  const auto* found = std::get_if<FoundUpdate>(&answer.value());
  if (!found) {
    if (mode == CheckMode::on_demand) {
      auto notice = update_text::up_to_date(lang, ctx_.running_version);
      notify(std::move(notice.title), std::move(notice.body));
    }
    return;
  }

  const bool differs = ctx_.state.store_available(found->version);
  const bool by_package = ctx_.delivery == UpdateDelivery::package_manager;
  relabel(by_package ? update_text::available_label(lang, found->version)
                     : update_text::install_label(lang, found->version));
  dispatch_update_event();
  if (differs || mode == CheckMode::on_demand) {
    auto notice = by_package ? update_text::package_available(lang, found->version)
                             : update_text::available(lang, found->version);
    notify(std::move(notice.title), std::move(notice.body));
  }
}

void UpdateFlows::restart_into_installed(UiLanguage lang) {
  ctx_.shell.restart(ctx_.installed_program, [lang, &errors = ctx_.errors,
                                              host = ctx_.service_host](std::string reason) {
    write_failure(errors, std::string(update_error::kRestartFailed) + reason);
    auto notice = update_text::update_failed(lang, host);
    return NotificationText{std::move(notice.title), std::move(notice.body)};
  });
}

void UpdateFlows::finish_flow() {
  ctx_.state.set_updating(false);
  dispatch_update_event();
}

void UpdateFlows::run_flow() {
  if (ctx_.delivery == UpdateDelivery::package_manager) {
    // Nothing is downloaded: the package manager installs, the user is shown where and how.
    if (replaced()) return restart_into_installed(ui_language(ctx_.shell.preferred_language()));
    if (ctx_.state.available()) {
      Shell& shell = ctx_.shell;
      shell.post([&shell, page = ctx_.download_page] { shell.open_external(page); });
      return;
    }
  }
  if (!ctx_.state.begin_updating()) return;
  dispatch_update_event();

  if (!ctx_.state.available() || ctx_.delivery == UpdateDelivery::package_manager) {
    check(CheckMode::on_demand);
    finish_flow();
    return;
  }

  const UiLanguage lang = ui_language(ctx_.shell.preferred_language());
  auto updater = ctx_.make_updater ? ctx_.make_updater() : nullptr;
  if (!updater) return finish_flow();
  auto answer = updater->check();
  // The server may have withdrawn the update since: nothing to say, the stored version stays.
  const FoundUpdate* found = answer ? std::get_if<FoundUpdate>(&answer.value()) : nullptr;
  if (!found) return finish_flow();

  relabel(update_text::downloading_label(lang));
  auto installed = updater->download_and_install(*found);
  if (installed) {
    // The flag stays set: the program is about to end. Should the new program not start, the
    // shell runs this once the loop has ended, shows the notice it answers, and starts this
    // program again.
    // It holds what it needs itself: nothing says these flows still exist by then.
    std::shared_ptr<Updater> undo = std::move(updater);
    ctx_.shell.restart(installed.value().string(), [undo, lang, &errors = ctx_.errors,
                                                    host = ctx_.service_host](std::string reason) {
      std::string error = std::string(update_error::kRestartFailed) + reason;
      if (auto undo_error = undo->roll_back())
        error += std::string(update_error::kRollBackFailed) + *undo_error;
      write_failure(errors, error);
      auto notice = update_text::update_failed(lang, host);
      return NotificationText{std::move(notice.title), std::move(notice.body)};
    });
    return;
  }
  write_failure(ctx_.errors, installed.error());
  auto notice = update_text::update_failed(lang, ctx_.service_host);
  notify(std::move(notice.title), std::move(notice.body));
  finish_flow();
}

}  // namespace amb
