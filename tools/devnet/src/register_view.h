// Renders the register's answers (statistics, block pages, single blocks, header chunks) from the
// generated ledgers with the block and key faults applied. Answer faults (status, delay, size)
// are the caller's business.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/answer.h"
#include "devnet/faults.h"
#include "devnet/ledger.h"

namespace devnet {

inline constexpr std::uint64_t kMaxPageSize = 100;
inline constexpr std::uint64_t kChunkRows = 1000;
inline constexpr const char* kChunkTitle = "height,v,prev,merkleRoot,txCount,ts,hash,signature";

Answer error_answer(int status, std::string_view code, std::string_view message);

// Reads the ledgers it is given (the vector, which may still be filled, must outlive it). Stateless
// otherwise: every call takes the faults that apply now. Thread-safe like the ledgers.
class RegisterView {
 public:
  explicit RegisterView(const std::vector<std::unique_ptr<Ledger>>& ledgers) : ledgers_(ledgers) {}

  const Ledger* find(std::string_view ledger_id) const;
  // The ledger whose id, with every ":" replaced by "-", is `dashed`.
  const Ledger* find_dashed(std::string_view dashed) const;

  // The head height the register shows, after kShortenChain.
  std::optional<std::uint64_t> served_head(std::span<const Fault> faults,
                                           std::string_view ledger_id) const;
  // The block as a page serves it at `height`; none when faults leave it out or it lies above
  // the served head.
  std::expected<std::optional<Block>, std::string> served_block(std::span<const Fault> faults,
                                                                std::string_view ledger_id,
                                                                std::uint64_t height) const;

  Answer stats(std::span<const Fault> faults, std::string_view ledger_id) const;
  Answer page(std::span<const Fault> faults, std::string_view ledger_id, std::uint64_t from,
              std::uint64_t limit) const;
  Answer block(std::span<const Fault> faults, std::string_view ledger_id,
               std::uint64_t height) const;
  Answer chunk(std::span<const Fault> faults, std::string_view dashed_ledger,
               std::uint64_t number) const;

 private:
  const std::vector<std::unique_ptr<Ledger>>& ledgers_;
};

}  // namespace devnet
