#include "command_bridge.h"

#include <jsc/jsc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_scheme.h"

namespace orvanta {

// Replies travel as one string: "r" and the result's JSON text, or "e" and the error text, so
// that the promise rejects with exactly the command's text.
const char* const kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.orvanta;
  const post = channel.postMessage.bind(channel);
  async function invoke(name, args) {
    let payload;
    if (args instanceof ArrayBuffer) payload = new Uint8Array(args);
    else if (ArrayBuffer.isView(args))
      payload = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    else payload = JSON.stringify(args === undefined ? {} : args);
    const reply = await post([String(name), payload]);
    if (typeof reply === 'string' && reply.startsWith('r')) return JSON.parse(reply.slice(1));
    throw typeof reply === 'string' ? reply.slice(1) : 'invalid reply';
  }
  Object.defineProperty(window, '__ORVANTA__', {
    value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false });
})();)JS";

namespace {

struct BridgeData {
  WebKitWebView* view;  // owns the content manager, so it outlives every message
  CommandDispatcher dispatch;
};

// The page's reply object and the script context its answer is made in. Released on the main
// thread whichever thread lets go of it last.
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() { g_main_context_invoke(nullptr, release, new std::pair(reply_, context_)); }

  // Sends "r…" or "e…" on the main thread; at once when called there.
  void send(std::string text) const {
    g_main_context_invoke(nullptr, send_on_main,
                          new Pending{webkit_script_message_reply_ref(reply_),
                                      JSC_CONTEXT(g_object_ref(context_)), std::move(text)});
  }

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
  };

  static gboolean send_on_main(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
    return G_SOURCE_REMOVE;
  }

  static gboolean release(gpointer data) {
    auto* refs = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
    webkit_script_message_reply_unref(refs->first);
    g_object_unref(refs->second);
    delete refs;
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string js_string(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

std::optional<std::pair<std::string, CommandPayload>> read_call(JSCValue* message) {
  if (!jsc_value_is_array(message)) return std::nullopt;
  JSCValue* name = jsc_value_object_get_property_at_index(message, 0);
  JSCValue* payload = jsc_value_object_get_property_at_index(message, 1);
  std::optional<std::pair<std::string, CommandPayload>> call;
  if (jsc_value_is_string(name)) {
    if (jsc_value_is_string(payload)) {
      call.emplace(js_string(name), CommandPayload(js_string(payload)));
    } else if (jsc_value_is_typed_array(payload)) {
      gsize length = 0;
      const auto* data =
          static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(payload, &length));
      std::vector<std::uint8_t> bytes;
      if (data != nullptr) bytes.assign(data, data + length);
      call.emplace(js_string(name), CommandPayload(std::move(bytes)));
    }
  }
  g_object_unref(name);
  g_object_unref(payload);
  return call;
}

bool from_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(page_address(""));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& bridge = *static_cast<BridgeData*>(user_data);
  auto handle = std::make_shared<const ReplyHandle>(reply, jsc_value_get_context(message));
  if (!from_own_page(bridge.view)) {
    handle->send("eAufruf von fremder Seite");
    return TRUE;
  }
  auto call = read_call(message);
  if (!call) {
    handle->send("eung\u00fcltiger Aufruf");
    return TRUE;
  }
  auto& [name, payload] = *call;
  CommandReply answer = [handle](CommandResult result) {
    handle->send(result ? "r" + *result : "e" + result.error());
  };
  if (!bridge.dispatch(name, payload, std::move(answer))) {
    handle->send("eCommand " + name + " not found");
  }
  return TRUE;
}

}  // namespace

void install_command_bridge(WebKitWebView* view, CommandDispatcher dispatch) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // The bridge is offered to the page's own documents only, never to a document of another
  // origin that might end up in the view.
  const std::string own = page_address("*");
  const gchar* allow[] = {own.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "orvanta",
                                                                         nullptr);
  auto* data = new BridgeData{view, std::move(dispatch)};
  g_signal_connect_data(
      manager, "script-message-with-reply-received::orvanta", G_CALLBACK(on_message), data,
      [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags{});
}

}  // namespace orvanta
