/*
 * Turns a Block into a JSON object with its header nested inside; the keys must match those read
 * by Block and Header, while the order of assignment does not affect the output.
 */
#include "orvanta/records.h"

namespace orvanta {

json::Value Block::to_json() const {
  json::Value written_header = json::Value::object();
  written_header["v"] = header.v;
  written_header["ledger"] = header.ledger;
  written_header["height"] = header.height;
  written_header["prev"] = header.prev;
  written_header["merkleRoot"] = header.merkle_root;
  written_header["txCount"] = header.tx_count;
  written_header["ts"] = header.ts;

  json::Value block = json::Value::object();
  block["header"] = std::move(written_header);
  block["hash"] = hash;
  block["signature"] = signature;
  return block;
}

}  // namespace orvanta
