// A minimal JSON writer for the register's answers, which are built in hot paths (a page of 100
// blocks, a chunk of 1000 rows) where a DOM would cost more than the rest of the work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devnet/records.h"

namespace devnet {

// Appends `text` as a JSON string: quotes, backslash and control characters escaped, every
// other byte (UTF-8 included) as it is.
void append_json_string(std::string& out, std::string_view text);

// {"hash":…,"header":{"height":…,"ledger":…,"merkleRoot":…,"prev":…,"ts":…,"txCount":…,"v":…},
//  "signature":…} with keys in ascending byte order. With `transactions_json` (a JSON array
// text) the member "transactions" follows "signature".
void append_block_json(std::string& out, const Block& block,
                       std::string_view transactions_json = {});

// {"amount":…,"from":…,"id":…,"ledger":…,"memo":…,"nonce":…,"position":N,["signer":…,]
//  "to":…,"ts":…,"type":…,"v":…}; `signer` only for version "2".
void append_transaction_json(std::string& out, const Transaction& tx);

}  // namespace devnet
