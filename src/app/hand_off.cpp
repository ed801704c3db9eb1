#include "app/hand_off.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "app/main_window.h"
#include "app/quick_window.h"
#include "core/config.h"
#include "core/utf8.h"

namespace amb {

std::vector<std::string> accept_pictures(std::vector<std::string> candidates) {
  std::vector<std::string> accepted;
  std::size_t total = 0;
  for (std::string& candidate : candidates) {
    if (accepted.size() == kQuestionMaxPictures) break;
    if (candidate.size() < kPictureMinBytes || !candidate.starts_with(kPicturePrefix) ||
        candidate.size() >= kPictureLimitBytes)
      continue;
    total += candidate.size();
    if (total >= kPicturesLimitBytes) break;
    accepted.push_back(std::move(candidate));
  }
  return accepted;
}

bool shows_chat_page(const std::optional<std::string>& main_url, const Origin& service) {
  if (!main_url) return false;
  const auto url = parse_url(*main_url);
  // A plain prefix test on purpose: "/chat", "/chat/abc" and "/chatty" all count.
  return url && url->host == service.host && url->effective_port() == service.port &&
         url->path.starts_with(config::kChatPath);
}

bool quick_submit(const HandOffContext& context, const Caller& caller, std::string_view text,
                  std::vector<std::string> images, std::optional<std::string> image) {
  if (!window_check(caller, kQuickLabel)) return false;
  std::string kept = cut_to_chars(text, kQuestionMaxChars);
  if (image) images.push_back(std::move(*image));
  std::vector<std::string> pictures = accept_pictures(std::move(images));
  // Nothing to ask: the popup stays as it is, with the user's input.
  if (is_blank(kept) && pictures.empty()) return false;

  {
    std::lock_guard lock(context.state.mutex);
    PendingQuestion question;
    question.text = std::move(kept);
    if (!pictures.empty()) question.image = pictures.front();
    question.images = std::move(pictures);
    question.created = context.now();
    context.state.pending = std::move(question);  // a newer question replaces an older one
  }

  Shell& shell = context.shell;
  hide_quick(shell);
  if (!shell.has_window(kMainLabel)) return true;  // the question waits until the chat page asks
  if (shows_chat_page(shell.current_url(kMainLabel), context.service)) {
    shell.eval(kMainLabel, kPendingEventScript);
    bring_up_main(shell);
  } else {
    // The chat page takes the question itself once it has loaded.
    navigate_main(shell, context.service.to_string() + std::string(config::kChatPath));
  }
  return true;
}

nlohmann::ordered_json take_pending(const HandOffContext& context, const Caller& caller) {
  if (!service_page_check(caller, context.service)) return nullptr;
  std::optional<PendingQuestion> question;
  {
    // Taken out under the lock, so two callers never both receive it.
    std::lock_guard lock(context.state.mutex);
    question = std::exchange(context.state.pending, std::nullopt);
  }
  if (!question || context.now() - question->created >= kPendingLifetime) return nullptr;
  nlohmann::ordered_json answer;
  answer["text"] = std::move(question->text);
  answer["image"] = question->image ? nlohmann::ordered_json(*question->image) : nullptr;
  answer["images"] = std::move(question->images);
  return answer;
}

void register_hand_off_commands(Dispatcher& dispatcher, HandOffContext context) {
  auto ctx = std::make_shared<const HandOffContext>(std::move(context));

  // `images` may be missing or null as well as a list, which the declared argument types cannot
  // say; it is checked here instead.
  dispatcher.add(
      {"quick_submit",
       {{"text", ArgType::text}, {"image", ArgType::text_or_null}},
       [ctx](const BridgeCall& call) {
         std::vector<std::string> images;
         if (auto it = call.args.find("images"); it != call.args.end() && !it->is_null()) {
           const bool texts =
               it->is_array() && std::all_of(it->begin(), it->end(),
                                             [](const auto& item) { return item.is_string(); });
           if (!texts) {
             call.reply->reject(
                 "command quick_submit: argument 'images' must be a list of texts or null");
             return;
           }
           images = it->get<std::vector<std::string>>();
         }
         // The popup clears what it sent only on true; on false it keeps the user's input.
         call.reply->resolve(quick_submit(*ctx, call.caller,
                                          call.args.at("text").get_ref<const std::string&>(),
                                          std::move(images), text_or_null(call.args, "image")));
       }});

  dispatcher.add({"desktop_take_pending", {}, [ctx](const BridgeCall& call) {
                    call.reply->resolve(take_pending(*ctx, call.caller));
                  }});
}

}  // namespace amb
