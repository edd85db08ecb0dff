#include "command_bridge.h"

#include <jsc/jsc.h>
#include <sodium.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_scheme.h"

namespace orvanta {

// Replies travel as one string: "r" and the result's JSON text, or "e" and the error text, so
// that the promise rejects with exactly the command's text. Every call carries the bridge's key,
// which only this script holds (in its closure, out of reach of the page's own code): a message
// without it did not come through the bridge of the page's document.
std::string bridge_script(std::string_view key) {
  std::string script = R"JS((() => {
  const key = ')JS";
  script += key;
  script += R"JS(';
  const channel = window.webkit.messageHandlers.orvanta;
  const post = channel.postMessage.bind(channel);
  async function invoke(name, args) {
    let payload;
    if (args instanceof ArrayBuffer) payload = new Uint8Array(args);
    else if (ArrayBuffer.isView(args))
      payload = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    else payload = JSON.stringify(args === undefined ? {} : args);
    const reply = await post([key, String(name), payload]);
    if (typeof reply === 'string' && reply.startsWith('r')) return JSON.parse(reply.slice(1));
    throw typeof reply === 'string' ? reply.slice(1) : 'invalid reply';
  }
  Object.defineProperty(window, '__ORVANTA__', {
    value: Object.freeze({ invoke }), enumerable: false, writable: false, configurable: false });
})();)JS";
  return script;
}

namespace {

struct BridgeData {
  WebKitWebView* view;  // owns the content manager, so it outlives every message
  std::string key;
  CommandDispatcher dispatch;
};

// A fresh key for each run: 32 random bytes in hex.
std::string new_bridge_key() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  std::string key(2 * sizeof raw, '\0');
  sodium_bin2hex(key.data(), key.size() + 1, raw, sizeof raw);
  return key;
}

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
    // The text may hold NUL characters (a command name quoted in an error): it goes over whole.
    GBytes* bytes = g_bytes_new(pending->text.data(), pending->text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(pending->context, bytes);
    g_bytes_unref(bytes);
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

// The whole string in UTF-8, NUL characters included: a name is compared by its full length, so
// "status\0x" must not arrive as "status".
std::string js_string(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data != nullptr ? data : "", data != nullptr ? size : 0);
  g_bytes_unref(bytes);
  return out;
}

// Whether `message` carries the bridge's key as its first element.
bool carries_key(JSCValue* message, const std::string& key) {
  if (!jsc_value_is_array(message)) return false;
  JSCValue* first = jsc_value_object_get_property_at_index(message, 0);
  const bool same = jsc_value_is_string(first) && js_string(first) == key;
  g_object_unref(first);
  return same;
}

// The call after the key: [key, name, payload].
std::optional<std::pair<std::string, CommandPayload>> read_call(JSCValue* message) {
  JSCValue* name = jsc_value_object_get_property_at_index(message, 1);
  JSCValue* payload = jsc_value_object_get_property_at_index(message, 2);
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

bool shows_the_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && uri == page_document_address();
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
  auto& bridge = *static_cast<BridgeData*>(user_data);
  auto handle = std::make_shared<const ReplyHandle>(reply, jsc_value_get_context(message));
  // Only the page's own document holds the key; another document of the view (an address other
  // than the page, a frame) never reaches a command.
  if (!shows_the_page(bridge.view) || !carries_key(message, bridge.key)) {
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
  auto* data = new BridgeData{view, new_bridge_key(), std::move(dispatch)};
  // The bridge is offered to the page's document only, never to another document of the scheme
  // or of another origin that might end up in the view.
  const std::string own = page_document_address();
  const gchar* allow[] = {own.c_str(), nullptr};
  const std::string source = bridge_script(data->key);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "orvanta",
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::orvanta", G_CALLBACK(on_message), data,
      [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, GConnectFlags{});
}

}  // namespace orvanta
