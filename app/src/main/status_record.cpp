/*
 * Serialises the node's snapshot, the pairing info and the settings by appending to a single
 * string. A RecordWriter holds a reference to that string and remembers only whether its object
 * has begun, so the order of calls is the order of keys. Nested objects and arrays go into the
 * same buffer through raw(), and each must be complete before the outer writer starts its next
 * key. Every writer has to end with close(), which supplies the final brace.
 */
#include "status_record.h"

#include <charconv>
#include <optional>

#include "orvanta/json.h"
#include "orvanta/register_client.h"
#include "orvanta/utf8.h"

namespace orvanta {
namespace {

// Builds one compact JSON object key by key into a growing buffer.
class RecordWriter {
 public:
  // Keeps a reference, so the string must outlive the writer. Several writers may share one buffer
  // because each tracks its own first key.
  explicit RecordWriter(std::string& out) : out_(out) {}

  RecordWriter& text(std::string_view key, std::string_view value) {
    begin(key);
    string(value);
    return *this;
  }
  RecordWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
    begin(key);
    if (value) {
      string(*value);
    } else {
      out_ += "null";
    }
    return *this;
  }
  RecordWriter& number(std::string_view key, std::uint64_t value) {
    begin(key);
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars cannot run
    // out of room and its error code needs no check.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
  }
  RecordWriter& optional_number(std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) return number(key, *value);
    begin(key);
    out_ += "null";
    return *this;
  }
  RecordWriter& boolean(std::string_view key, const std::optional<bool>& value) {
    begin(key);
    // The first test asks whether there is a value, the second reads it: an unset optional gives
    // null, which the page can tell apart from false.
    out_ += !value ? "null" : *value ? "true" : "false";
    return *this;
  }
  // Starts the value of `key`; the caller writes it into out().
  std::string& raw(std::string_view key) {
    // The returned reference is the whole buffer, not just the value's part. The caller must
    // append exactly one JSON value and must not assign to it, or everything written so far is
    // lost.
    begin(key);
    return out_;
  }
  // The opening brace is written along with the first key, so an object without keys still lacks
  // it here and needs both.
  void close() { out_ += first_ ? "{}" : "}"; }

 private:
  void begin(std::string_view key) {
    // The opening brace takes the place of the first separator: keys a and b give {"a":1,"b":2},
    // with "{" written before a and "," before b.
    out_ += first_ ? '{' : ',';
    first_ = false;
    string(key);
    out_ += ':';
  }
  // Texts of the node are UTF-8 already; the check keeps a stray byte from reaching the page.
  void string(std::string_view value) {
    if (is_valid_utf8(value)) {
      json::append_string(out_, value);
    } else {
      json::append_string(out_, decode_utf8_lossy(value));
    }
  }

  std::string& out_;
  bool first_ = true;
};

void append_ledger(std::string& out, const LedgerStatus& row) {
  RecordWriter w(out);
  w.text("ledger", row.ledger)
      .optional_number("register_tip", row.register_tip)
      .optional_number("verified_tip", row.verified_tip)
      .optional_text("verified_hash", row.verified_hash)
      .number("blocks", row.blocks)
      .number("content_checked", row.content_checked)
      .optional_text("problem", row.problem)
      .boolean("last_report_ok", row.last_report_ok)
      .optional_number("last_report_at", row.last_report_at)
      .close();
}

void append_event(std::string& out, const EventEntry& event) {
  RecordWriter(out)
      .number("at", event.at)
      .text("kind", event.kind)
      .text("text", event.text)
      .close();
}

void append_pairing(std::string& out, const PairingInfo& info) {
  RecordWriter(out)
      .text("user_code", info.user_code)
      .text("verify_url", info.verify_url)
      .text("expires_at", info.expires_at)
      .close();
}

// The comma goes before each element except the first, so no trailing one has to be removed; an
// empty vector gives "[]".
template <typename T, typename Append>
void append_array(std::string& out, const std::vector<T>& items, Append append) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string status_record_json(const StatusSnapshot& status) {
  std::string out;
  // Room for the usual record with a full event log, so the buffer grows once or not at all.
  out.reserve(1024 + 128 * status.events.size());
  RecordWriter w(out);
  w.text("state", status.state).optional_text("username", status.username);
  append_array(w.raw("ledgers"), status.ledgers, append_ledger);
  // This is another name for `out`, so the value lands directly after its key. The same holds for
  // `pairing` below.
  std::string& me = w.raw("me");
  me += status.me ? json::write_compact(*status.me) : "null";
  append_array(w.raw("events"), status.events, append_event);
  w.optional_text("last_error", status.last_error);
  std::string& pairing = w.raw("pairing");
  if (status.pairing) {
    // Writes with a writer of its own, so the braces and commas of the nested object leave the
    // state of `w` untouched.
    append_pairing(pairing, *status.pairing);
  } else {
    pairing += "null";
  }
  w.close();
  return out;
}

std::string pairing_info_json(const PairingInfo& info) {
  std::string out;
  append_pairing(out, info);
  return out;
}

std::string settings_info_json(const SettingsInfo& info) {
  std::string out;
  RecordWriter w(out);
  // After raw() the same writer goes on as usual: the next key sees that the object has begun and
  // puts a comma first.
  w.raw("autostart") += info.autostart ? "true" : "false";
  w.text("version", info.version).close();
  return out;
}

}  // namespace orvanta
