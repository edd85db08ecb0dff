// Records the node reads from the register and the node service, and the block it writes back
// inside an alarm report.
//
// The readers judge form only (keys, JSON types, presence); what a hash, height or state means is
// judged by their callers. A reader either returns a whole record that owns its texts, or one
// error text and nothing partial. Text readers (`from_json`) read the answer's bytes directly and
// end every error with " at line {} column {}"; value readers (`from_value`) read a value that was
// parsed before and add no position. All readers are pure and thread-agnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/json.h"
#include "orvanta/json_text.h"

namespace orvanta {

// A block header as the register serves it; every field is a JSON string, the numbers too.
struct Header {
  std::string v;
  std::string ledger;
  std::string height;
  std::string prev;
  std::string merkle_root;  // key "merkleRoot"
  std::string tx_count;     // key "txCount"
  std::string ts;

  // Field index of `key` in the order above, or none for a key the header does not define.
  static std::optional<std::size_t> field_index(std::string_view key);
  // Reads the header at the reader's point (the value of a block's "header").
  static json::TextResult<Header> from_json(json::TextReader& reader);
  static std::expected<Header, std::string> from_value(const json::Value& value);
  friend bool operator==(const Header&, const Header&) = default;
};

struct Block {
  Header header;
  std::string hash;       // 64 lowercase hex characters when valid
  std::string signature;  // 128 hex characters when valid

  // Field index of `key` (header, hash, signature), or none.
  static std::optional<std::size_t> field_index(std::string_view key);
  // Reads the array of blocks at the reader's point (the value of a page's "blocks").
  static json::TextResult<std::vector<Block>> list_from_json(json::TextReader& reader);
  static std::expected<Block, std::string> from_value(const json::Value& value);
  // {"hash":..,"header":{..seven strings..},"signature":..}; cannot fail.
  json::Value to_json() const;
  friend bool operator==(const Block&, const Block&) = default;
};

// The register's statistics for one ledger.
struct RawStats {
  std::optional<std::uint64_t> hoehe;
  std::optional<std::string> kopf;
  std::optional<std::string> operator_public_key;  // key "operatorPublicKey", PEM text

  static std::expected<RawStats, std::string> from_json(std::string_view text);
  friend bool operator==(const RawStats&, const RawStats&) = default;
};

// One page of blocks from the register.
struct RawBlocks {
  std::vector<Block> blocks;

  static std::expected<RawBlocks, std::string> from_json(std::string_view text);
  friend bool operator==(const RawBlocks&, const RawBlocks&) = default;
};

struct PairingStarted {
  std::string pairing_id;          // "pairingId"
  std::string user_code;           // "userCode"
  std::string poll_token;          // "pollToken"
  std::string verify_url;          // "verifyUrl"
  std::string expires_at;          // "expiresAt"
  std::uint64_t poll_seconds = 0;  // "pollSeconds"

  static std::optional<std::size_t> field_index(std::string_view key);
  static std::expected<PairingStarted, std::string> from_value(const json::Value& value);
  friend bool operator==(const PairingStarted&, const PairingStarted&) = default;
};

struct PollAnswer {
  std::string state;
  std::optional<std::string> device_id;   // "deviceId"
  std::optional<std::string> node_token;  // "nodeToken"
  std::optional<std::string> username;

  static std::optional<std::size_t> field_index(std::string_view key);
  static std::expected<PollAnswer, std::string> from_value(const json::Value& value);
  friend bool operator==(const PollAnswer&, const PollAnswer&) = default;
};

struct Challenge {
  std::string id;
  std::string ledger;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string nonce;

  static std::optional<std::size_t> field_index(std::string_view key);
  // Null gives no challenge.
  static std::expected<std::optional<Challenge>, std::string> from_value(const json::Value& value);
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

struct CheckAnswer {
  bool accepted = false;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> server_tip;       // "serverTip"
  std::optional<std::uint64_t> next_in_seconds;  // "nextInSeconds"
  std::optional<Challenge> challenge;

  static std::optional<std::size_t> field_index(std::string_view key);
  static std::expected<CheckAnswer, std::string> from_value(const json::Value& value);
  friend bool operator==(const CheckAnswer&, const CheckAnswer&) = default;
};

}  // namespace orvanta
