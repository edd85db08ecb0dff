// The records the simulated register serves: block headers, blocks and transactions, all texts
// exactly as they go onto the wire.
#pragma once

#include <cstdint>
#include <string>

namespace devnet {

inline constexpr const char* kLedgerZor = "cold:zor";
inline constexpr const char* kLedgerZoc = "cold:zoc";

struct Header {
  std::string v{};
  std::string ledger{};
  std::string height{};
  std::string prev{};
  std::string merkle_root{};
  std::string tx_count{};
  std::string ts{};

  friend bool operator==(const Header&, const Header&) = default;
};

struct Block {
  Header header{};
  std::string hash{};       // 64 lowercase hex characters of the header digest
  std::string signature{};  // 128 lowercase hex characters: the operator's signature

  friend bool operator==(const Block&, const Block&) = default;
};

struct Transaction {
  std::uint64_t position = 0;  // served as the JSON number `position`
  std::string v{};             // "1" or "2"
  std::string type{};
  std::string ledger{};
  std::string from{};
  std::string to{};
  std::string amount{};
  std::string nonce{};
  std::string ts{};
  std::string memo{};
  std::string signer{};  // encoded and served only when v is "2"
  std::string id{};      // 64 lowercase hex characters of the SHA-256 of the encoding

  friend bool operator==(const Transaction&, const Transaction&) = default;
};

}  // namespace devnet
