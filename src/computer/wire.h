// What the desktop writes to an agent: the messages the page may send, one compact JSON object a
// line with its keys in ascending order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "computer/agent_table.h"
#include "core/result.h"

namespace amb {

inline constexpr std::size_t kMaxOutgoingBytes = 40'000'000;

inline constexpr std::array<std::string_view, 20> kOutgoingTypes = {
    "login", "retry",      "prompt", "approval", "answer",   "cancel", "mode",
    "model", "reset",      "resume", "sessions", "command",  "shell",  "set",
    "vault", "vault.lock", "files",  "rewind",   "commands", "noop"};

// The line to write for `msg` (without its "\n"), or "bad message" (not an object, or a type
// that is missing, not a text or not allowed) or "too large" (over kMaxOutgoingBytes).
Result<std::string> encode_outgoing(const nlohmann::json& msg);

// Writes the line and its "\n" to the folder's agent. nullopt when written; else "not running"
// or the system's error text.
std::optional<std::string> send_line(AgentTable& table, const std::string& folder,
                                     std::string_view line);

}  // namespace amb
