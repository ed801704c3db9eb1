// The relay: every message of an agent passes here. It keeps the folder's record up to date
// (flags, log), hands the message to the workspace page through its hook, and raises a desktop
// notification when the agent asks something or has finished while the user is not looking.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "computer/agent_table.h"
#include "core/ui_language.h"
#include "platform/shell.h"

namespace amb {

inline constexpr std::size_t kMaxLogMessages = 3000;
inline constexpr std::size_t kNotificationChars = 200;
// Messages waiting for the page beyond this many bytes are dropped, and the page loads again.
inline constexpr std::size_t kMaxWaitingBytes = std::size_t{16} << 20;
// A batch the page has not finished within this time, while its process does not answer, ends
// that process: the window then loads its page again.
inline constexpr std::chrono::seconds kBatchAnswerTime{10};
// How often a batch that is out is looked after.
inline constexpr std::chrono::seconds kBatchWatchTick{1};

// Runs a task on the UI thread (the shell's post; tests queue it).
using UiPoster = std::function<void(std::function<void()>)>;

// The flag rules: what a message of `type` does to busy and waiting.
void apply_flag_rules(std::string_view type, bool& busy, bool& waiting);

// Whether a message of `type` enters the log: streaming updates ("delta") and file lists
// ("files") do not, the final message carries what they did.
bool is_logged(std::string_view type);

// Appends `message` to the record's log, dropping the oldest beyond kMaxLogMessages but never
// the newest "ready", which a page replaying the log needs to show the signed-in agent.
void append_to_log(AgentRecord& record, nlohmann::json message);

// One message numbered `seq` as the page hook gets it: the JSON array "[<message>,<folder>]",
// the message (compact JSON of an object without "seq") with "seq" put first, the folder as a
// JSON string. Messages go to the page as a JSON array of these, the text of kPageFeedBody.
std::string page_feed_entry(std::string_view compact_message, std::uint64_t seq,
                            std::string_view folder);

// The page's side of a batch (Shell::call_then): each message to window.__amb(message, folder),
// in order, each in its own try so that one the page cannot handle loses only itself. The same
// text each time: the page compiles it once, however many messages stream by.
inline constexpr std::string_view kPageFeedBody =
    "for(const[m,f]of JSON.parse(text)){try{window.__amb&&window.__amb(m,f)}"
    "catch(e){console.error(e)}}";

struct Notification {
  std::string title;
  std::string body;
};
// The notification a message raises when nobody watches: for "ask", "approval" and
// "turn.completed"; nullopt for every other type.
std::optional<Notification> notification_for(std::string_view type, const nlohmann::json& message,
                                             std::string_view folder, UiLanguage language);

// The last component of a display path; empty when it has none.
std::string folder_name(std::string_view folder);

class Relay {
 public:
  Relay(Shell& shell, AgentTable& table, UiPoster run_on_ui);

  // Relays one message of launch `generation` of `folder`. Callable from any thread; the
  // messages of one caller reach the page in the order relayed, one batch at a time (the next
  // once the page has finished the last, its page is gone, or it was ended for not answering). Each
  // message that is passed on gets "seq": 1 for the launch's first, one more for each after it, in
  // the log and at the page alike, so that a page replaying the log can tell which live messages it
  // has already seen.
  void relay(const std::string& folder, std::uint64_t generation, nlohmann::json message);

 private:
  class PageFeed;
  Shell& shell_;
  AgentTable& table_;
  UiPoster run_on_ui_;
  std::shared_ptr<PageFeed> feed_;
};

}  // namespace amb
