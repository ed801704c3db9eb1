// One call from a page through the bridge, and its single answer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/caller.h"

namespace amb {

struct Rejection {
  std::string message;
};
// Results keep their key order (some answers fix it); arguments need not.
using Outcome = std::variant<nlohmann::ordered_json, Rejection>;

// Delivers an outcome to the page exactly once. The first resolve/reject wins; later ones are
// dropped. A reply that is destroyed unanswered rejects, so no page promise is left hanging.
// Safe to answer from any thread: the sink (supplied by the shell) carries it to the UI thread.
class Reply {
 public:
  explicit Reply(std::function<void(Outcome)> sink) : sink_(std::move(sink)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (!answered_.exchange(true)) sink_(Rejection{"the call ended without an answer"});
  }

  void resolve(nlohmann::ordered_json value) { deliver(std::move(value)); }
  void reject(std::string message) { deliver(Rejection{std::move(message)}); }
  bool answered() const { return answered_.load(); }

 private:
  void deliver(Outcome outcome) {
    if (!answered_.exchange(true)) sink_(std::move(outcome));
  }
  std::function<void(Outcome)> sink_;
  std::atomic<bool> answered_{false};
};
using ReplyPtr = std::shared_ptr<Reply>;

struct BridgeCall {
  std::string command;
  nlohmann::json args;  // the argument object as the page sent it
  Caller caller;
  ReplyPtr reply;
};

}  // namespace amb
