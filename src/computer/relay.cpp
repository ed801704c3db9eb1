#include "computer/relay.h"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "computer/computer_texts.h"
#include "computer/computer_window.h"
#include "core/utf8.h"
#include "core/window_labels.h"

namespace amb {
namespace {

using nlohmann::json;

std::string_view text_field(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

bool is_notifying(std::string_view type) {
  return type == "ask" || type == "approval" || type == "turn.completed";
}

}  // namespace

void apply_flag_rules(std::string_view type, bool& busy, bool& waiting) {
  if (type == "turn.started" || type == "shell.start") {
    busy = true;
  } else if (type == "ask" || type == "approval" || type == "vault.needed") {
    waiting = true;
  } else if (type == "answered") {
    waiting = false;
  } else if (type == "turn.completed" || type == "shell.end" || type == "exit") {
    busy = false;
    waiting = false;
  }
}

bool is_logged(std::string_view type) { return type != "delta" && type != "files"; }

void append_to_log(AgentRecord& record, json message) {
  const auto is_ready = [](const json& m) { return text_field(m, "type") == "ready"; };
  if (is_ready(message)) ++record.readies_logged;
  std::deque<json>& log = record.log;
  log.push_back(std::move(message));
  while (log.size() > kMaxLogMessages) {
    // The oldest go first, except the launch's newest "ready": a page that re-attaches to a long
    // session replays the log, and without it would never learn that the agent is signed in
    // (it would stay on a blank panel while the agent runs). Counted rather than searched for,
    // as a full log with it at its head would otherwise be scanned for every message.
    auto oldest = log.begin();
    if (is_ready(*oldest) && record.readies_logged == 1) ++oldest;
    if (is_ready(*oldest)) --record.readies_logged;
    log.erase(oldest);
  }
}

std::string page_feed_entry(std::string_view compact_message, std::uint64_t seq,
                            std::string_view folder) {
  const std::string folder_json = json(folder).dump(-1, ' ', false, json::error_handler_t::replace);
  const std::string seq_field = "\"seq\":" + std::to_string(seq);
  std::string_view fields = compact_message.substr(1);  // after the object's "{"
  std::string entry;
  entry.reserve(compact_message.size() + folder_json.size() + 32);
  entry += "[{";
  entry += seq_field;
  if (fields != "}") entry += ',';
  entry += fields;
  entry += ',';
  entry += folder_json;
  entry += ']';
  return entry;
}

std::string folder_name(std::string_view folder) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('/');
  std::string_view name = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  if (name == "." || name == "..") return "";
  return std::string(name);
}

std::optional<Notification> notification_for(std::string_view type, const json& message,
                                             std::string_view folder, UiLanguage language) {
  std::string body;
  if (type == "ask") {
    body = text_field(message, "question");
  } else if (type == "approval") {
    body = computer_text::kAllow.in(language) + ": " + std::string(text_field(message, "title"));
  } else if (type == "turn.completed") {
    const std::string_view last = text_field(message, "last");
    body = last.empty() ? computer_text::kDone.in(language) : std::string(last);
  } else {
    return std::nullopt;
  }
  return Notification{"Ambrisa · " + folder_name(folder), cut_to_chars(body, kNotificationChars)};
}

// Carries hook calls to the UI thread. Calls that arrive while the UI thread is busy go
// together in one evaluation, in order, so a flood of messages costs the page one evaluation
// per turn of the UI loop rather than one per message. What waits is bounded for the flood that
// matters, a reply streamed faster than the page takes it: a "delta" carries the whole reply so
// far, so a newer one of the same folder takes the place of one still waiting. Anything else
// waits whole, up to kMaxWaitingBytes; past that all of it is dropped and the page loaded again,
// which replays the log.
class Relay::PageFeed : public std::enable_shared_from_this<Relay::PageFeed> {
 public:
  PageFeed(Shell& shell, UiPoster run_on_ui) : shell_(shell), run_on_ui_(std::move(run_on_ui)) {}

  void push(const std::string& folder, bool delta, std::string entry) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      Waiting* replaced = delta ? waiting_delta(folder) : nullptr;
      if (replaced) {
        waiting_bytes_ = waiting_bytes_ - replaced->entry.size() + entry.size();
        replaced->entry = std::move(entry);
      } else {
        waiting_bytes_ += entry.size();
        pending_.push_back({folder, delta, std::move(entry)});
      }
      // A lone message goes out however large it is: only a pile-up is cut.
      if (waiting_bytes_ > kMaxWaitingBytes && pending_.size() > 1) {
        pending_.clear();
        waiting_bytes_ = 0;
        reload_ = true;
      }
      schedule = !scheduled_ && !in_flight_;
      if (schedule) scheduled_ = true;
    }
    if (schedule) run_on_ui_([self = shared_from_this()] { self->flush(); });
  }

 private:
  struct Waiting {
    std::string folder;
    bool delta;
    std::string entry;
  };

  // The folder's last waiting call when it is a delta: replacing it keeps the folder's order.
  Waiting* waiting_delta(const std::string& folder) {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
      if (it->folder == folder) return it->delta ? &*it : nullptr;
    return nullptr;
  }

  void flush() {
    std::vector<Waiting> batch;
    bool reload = false;
    {
      std::lock_guard lock(mutex_);
      scheduled_ = false;
      // One batch at a time: while the page works through it, what arrives waits here, where a
      // newer delta replaces an older one, instead of queueing up in front of the page.
      if (in_flight_) return;
      batch.swap(pending_);
      waiting_bytes_ = 0;
      reload = std::exchange(reload_, false);
    }
    // Before the window exists nothing is evaluated; the log lets the page catch up.
    if (!shell_.has_window(kComputerLabel)) return;
    if (reload) {
      // Messages were dropped: rather than go on with a gap, the page loads again and replays the
      // log, as a page does that re-attaches. What came since is in the log too.
      std::fprintf(stderr,
                   "ambrisa: over %zu MiB of messages waited for the Computer window; loading "
                   "its page again\n",
                   kMaxWaitingBytes >> 20);
      shell_.navigate(kComputerLabel, computer_window_spec().url);
      return;
    }
    if (batch.empty()) return;
    std::size_t size = 2;
    for (const Waiting& call : batch) size += call.entry.size() + 1;
    std::string text;
    text.reserve(size);
    text += '[';
    for (const Waiting& call : batch) {
      if (text.size() > 1) text += ',';
      text += call.entry;
    }
    text += ']';
    std::uint64_t number = 0;
    bool watch = false;
    {
      std::lock_guard lock(mutex_);
      in_flight_ = true;
      number = ++batches_;
      watch = !watching_;
      watching_ = true;
    }
    batch_page_ = shell_.page_serial(kComputerLabel);
    shell_.call_then(kComputerLabel, kPageFeedBody, text,
                     [self = shared_from_this(), number] { self->evaluated(number); });
    if (watch) watch_later();
  }

  void evaluated(std::uint64_t batch) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      if (!in_flight_ || batch != batches_) return;  // a batch given up on, answering late
      in_flight_ = false;
      schedule = (!pending_.empty() || reload_) && !scheduled_;
      if (schedule) scheduled_ = true;
    }
    if (schedule) run_on_ui_([self = shared_from_this()] { self->flush(); });
  }

  void watch_later() {
    shell_.post_after(kBatchWatchTick, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->watch();
    });
  }

  // Every kBatchWatchTick while a batch is out, on the UI thread. Its answer may never come: the
  // page it went to may be gone (the window destroyed, the page's process ended, another document
  // loaded), and a page stuck in a script that never ends does not answer at all. A page that is
  // only slow gets all the time it needs; one whose process has not answered the engine either
  // is stuck for good, and ending its process is the only way to a working window: the window
  // then loads its page again, which replays the log.
  void watch() {
    bool schedule = false;
    bool end = false;
    bool again = false;
    {
      std::lock_guard lock(mutex_);
      if (!in_flight_) {
        watching_ = false;
        return;
      }
      if (watched_batch_ != batches_) {
        watched_batch_ = batches_;
        ticks_ = 0;
      }
      ++ticks_;  // the batch has been out for at least ticks_ - 1 of them
      const bool gone = shell_.page_serial(kComputerLabel) != batch_page_;
      end = !gone && (ticks_ - 1) * kBatchWatchTick >= kBatchAnswerTime &&
            shell_.page_responsive(kComputerLabel) == false;
      if (gone || end) {
        in_flight_ = false;
        watching_ = false;
        // A page we end comes back from the log. One that changed by itself may have replayed
        // the log before what was dropped reached it: a reload still due stays due.
        if (end) reload_ = false;
        schedule = (!pending_.empty() || reload_) && !scheduled_;
        if (schedule) scheduled_ = true;
      } else {
        again = true;
      }
    }
    if (end) {
      std::fprintf(stderr,
                   "ambrisa: the Computer window's page has not taken messages for %lld s and "
                   "does not answer; ending its process\n",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::seconds>(kBatchAnswerTime).count()));
      shell_.end_page(kComputerLabel);
    }
    if (schedule) run_on_ui_([self = shared_from_this()] { self->flush(); });
    if (again) watch_later();
  }

  Shell& shell_;
  UiPoster run_on_ui_;
  std::mutex mutex_;
  std::vector<Waiting> pending_;
  std::size_t waiting_bytes_ = 0;  // of the entries in pending_
  bool scheduled_ = false;
  bool reload_ = false;        // waiting messages were dropped; the page must replay the log
  bool in_flight_ = false;     // a batch the page has not finished yet
  std::uint64_t batches_ = 0;  // the number of the last batch sent
  bool watching_ = false;      // watch() is due
  // The UI thread's own: the page the last batch went to (Shell::page_serial), and the batch
  // watch() saw last with how often it saw it.
  std::optional<std::uint64_t> batch_page_;
  std::uint64_t watched_batch_ = 0;
  long ticks_ = 0;
};

Relay::Relay(Shell& shell, AgentTable& table, UiPoster run_on_ui)
    : shell_(shell),
      table_(table),
      run_on_ui_(std::move(run_on_ui)),
      feed_(std::make_shared<PageFeed>(shell_, run_on_ui_)) {}

void Relay::relay(const std::string& folder, std::uint64_t generation, json message) {
  if (!message.is_object()) return;  // not a message; the readers pass only objects
  const std::string type(text_field(message, "type"));
  const auto quiet_field = message.find("quiet");
  const bool quiet = quiet_field != message.end() && *quiet_field == true;
  std::optional<json> notify_about;
  if (!quiet && is_notifying(type)) notify_about = message;
  // The number is the relay's, whatever the agent wrote. The message is written before the lock
  // without it, so the lock covers only the record's own change; the number goes in after.
  message.erase("seq");
  const std::string compact = message.dump(-1, ' ', false, json::error_handler_t::replace);

  std::uint64_t seq = 0;
  const bool current = table_.update_if_current(folder, generation, [&](AgentRecord& record) {
    seq = ++record.relayed;
    apply_flag_rules(type, record.busy, record.waiting);
    if (!is_logged(type)) return;
    message["seq"] = seq;
    append_to_log(record, std::move(message));
  });
  if (!current) return;

  feed_->push(folder, type == "delta", page_feed_entry(compact, seq, folder));
  if (!notify_about) return;
  run_on_ui_([&shell = shell_, type, folder, message = std::move(*notify_about)] {
    const bool watched = shell.has_window(kComputerLabel) &&
                         shell.is_visible(kComputerLabel).value_or(false) &&
                         shell.is_focused(kComputerLabel).value_or(false);
    if (watched) return;
    const UiLanguage language = ui_language(shell.preferred_language());
    if (auto shown = notification_for(type, message, folder, language))
      shell.notify(shown->title, shown->body);
  });
}

}  // namespace amb
