/*
 * Writes blocks and transactions as JSON text by appending to the caller's string. The object
 * writers put out the fixed key names themselves and pass text fields through append_json_string,
 * which does the escaping. Numbers held as text stay JSON strings, while a transaction's position
 * is written bare.
 */
#include "json_text.h"

namespace devnet {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Hex digests and decimal texts need no escape: they go in as one run.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
    // and would be escaped as control characters.
    const auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    // Flushes the plain run before the escape: for a"b it adds a, moves run to 2, writes the
    // escaped quote and leaves b to the append after the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (u) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[u >> 4];
        out += kHex[u & 0x0f];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_block_json(std::string& out, const Block& block, std::string_view transactions_json) {
  out += "{\"hash\":";
  append_json_string(out, block.hash);
  out += ",\"header\":{\"height\":";
  append_json_string(out, block.header.height);
  out += ",\"ledger\":";
  append_json_string(out, block.header.ledger);
  out += ",\"merkleRoot\":";
  append_json_string(out, block.header.merkle_root);
  out += ",\"prev\":";
  append_json_string(out, block.header.prev);
  out += ",\"ts\":";
  append_json_string(out, block.header.ts);
  out += ",\"txCount\":";
  append_json_string(out, block.header.tx_count);
  out += ",\"v\":";
  append_json_string(out, block.header.v);
  out += "},\"signature\":";
  append_json_string(out, block.signature);
  // An empty view leaves the member out; a block shown with no transactions needs "[]" instead.
  // The text goes in unescaped, so it must already be valid JSON.
  if (!transactions_json.empty()) {
    out += ",\"transactions\":";
    out += transactions_json;
  }
  out += '}';
}

void append_transaction_json(std::string& out, const Transaction& tx) {
  out += "{\"amount\":";
  append_json_string(out, tx.amount);
  out += ",\"from\":";
  append_json_string(out, tx.from);
  out += ",\"id\":";
  append_json_string(out, tx.id);
  out += ",\"ledger\":";
  append_json_string(out, tx.ledger);
  out += ",\"memo\":";
  append_json_string(out, tx.memo);
  out += ",\"nonce\":";
  append_json_string(out, tx.nonce);
  out += ",\"position\":";
  out += std::to_string(tx.position);
  // The same condition as in transaction_encoding, so the signer is shown exactly when it is part
  // of the encoded bytes.
  if (tx.v == "2") {
    out += ",\"signer\":";
    append_json_string(out, tx.signer);
  }
  out += ",\"to\":";
  append_json_string(out, tx.to);
  out += ",\"ts\":";
  append_json_string(out, tx.ts);
  out += ",\"type\":";
  append_json_string(out, tx.type);
  out += ",\"v\":";
  append_json_string(out, tx.v);
  out += '}';
}

}  // namespace devnet
