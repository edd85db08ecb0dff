// The JSON records the page commands answer with: the status record, the pairing info and the
// settings info.
//
// Every record is compact JSON with its keys in its own fixed order and every key present (an
// absent value is null). Texts are JSON strings with the quotation mark and the reverse solidus
// escaped, 0x08, 0x09, 0x0A, 0x0C and 0x0D as \b, \t, \n, \f and \r, the other control characters
// below 0x20 as \u00xx, everything else as plain UTF-8 (bytes that are not UTF-8 become U+FFFD,
// so the answer is always UTF-8). Numbers are unsigned decimals. The `me` value is written from its
// parsed form with the keys of every object in ascending byte order. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "orvanta/node_state.h"

namespace orvanta {

struct SettingsInfo {
  bool autostart = false;
  std::string version;
};

// state, username, ledgers (ledger, register_tip, verified_tip, verified_hash, blocks,
// content_checked, problem, last_report_ok, last_report_at), me, events (at, kind, text; newest
// first), last_error, pairing.
std::string status_record_json(const StatusSnapshot& status);

// user_code, verify_url, expires_at.
std::string pairing_info_json(const PairingInfo& info);

// autostart, version.
std::string settings_info_json(const SettingsInfo& info);

}  // namespace orvanta
