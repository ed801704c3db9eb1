#include "computer/wire.h"

#include <algorithm>

#include "computer/computer_texts.h"
#include "platform/child_process.h"

namespace amb {

Result<std::string> encode_outgoing(const nlohmann::json& msg) {
  using Answer = Result<std::string>;
  const auto type = msg.is_object() ? msg.find("type") : msg.end();
  if (!msg.is_object() || type == msg.end() || !type->is_string() ||
      std::find(kOutgoingTypes.begin(), kOutgoingTypes.end(),
                type->get_ref<const std::string&>()) == kOutgoingTypes.end())
    return Answer::fail(std::string(computer_text::kBadMessage));
  // nlohmann::json keeps object keys sorted, which is the order agents are promised.
  std::string line = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (line.size() > kMaxOutgoingBytes) return Answer::fail(std::string(computer_text::kTooLarge));
  return Answer::ok(std::move(line));
}

std::optional<std::string> send_line(AgentTable& table, const std::string& folder,
                                     std::string_view line) {
  const std::shared_ptr<AgentInput> input = table.input_of(folder);
  if (!input) return std::string(computer_text::kNotRunning);
  std::lock_guard lock(input->mutex);
  if (auto error = write_all(input->fd.get(), line)) return error;
  return write_all(input->fd.get(), "\n");
}

}  // namespace amb
