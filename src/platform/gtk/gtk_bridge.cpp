// The page bridge's native end: a message from a page's bridge script becomes a BridgeCall for
// the core, and its one answer goes back to the page's promise on the UI thread.
#include <sodium.h>

#include <memory>

#include "platform/gtk/bridge_script.h"
#include "platform/gtk/gtk_shell_internal.h"

namespace amb {
namespace {

std::string property_text(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  if (value) g_object_unref(value);
  return text;
}

// Hands a bridge answer back to the page on the UI thread, whichever thread produced it.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Outcome outcome;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  if (auto* value = std::get_if<nlohmann::ordered_json>(&pending->outcome)) {
    const std::string text = value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* js = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, js);
    g_object_unref(js);
  } else {
    webkit_script_message_reply_return_error_message(
        pending->reply, std::get<Rejection>(pending->outcome).message.c_str());
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  return G_SOURCE_REMOVE;
}

std::string random_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace

void GtkShellCallbacks::renew_bridge_script(GtkShell::Window* w, WebKitUserContentManager* content) {
  w->script_secret = random_secret();
  WebKitUserScript* script = webkit_user_script_new(
      bridge_script(w->script_secret).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The bridge script is the only user script; WebKit sends the change to the page's process
  // before it answers that page's next navigation, so the next document always gets it.
  webkit_user_content_manager_remove_all_scripts(content);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean GtkShellCallbacks::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  GtkShell* shell = w->shell;
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  auto sink = [reply, context](Outcome outcome) {
    // Always through the main loop: answers may come from any thread, and never re-enter
    // the web view from inside its own message callback.
    g_main_context_invoke(nullptr, deliver_reply,
                          new PendingReply{reply, context, std::move(outcome)});
  };
  BridgeCall call;
  call.reply = std::make_shared<Reply>(std::move(sink));
  const bool well_formed =
      jsc_value_is_object(value) && !w->doc_secret.empty() &&
      property_text(value, "secret") == w->doc_secret;
  if (!well_formed) {
    call.reply->reject("bad message");
    return TRUE;
  }
  call.command = property_text(value, "command");
  call.args = nlohmann::json::parse(property_text(value, "args"), nullptr, false);
  if (call.args.is_discarded()) {
    call.reply->reject("bad message");
    return TRUE;
  }
  // Between a load's start and its commit the old document still runs, and WebKit already
  // names the coming page: nobody can be trusted with either's rights then.
  if (w->provisional) {
    call.reply->reject("not ready");
    return TRUE;
  }
  call.caller.label = w->label;
  call.caller.url = w->committed_url;
  if (shell->bridge_handler_)
    shell->bridge_handler_(std::move(call));
  else
    call.reply->reject("not ready");
  return TRUE;
}

}  // namespace amb
