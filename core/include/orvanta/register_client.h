// Reads from the operator's register (JSON) and its header-chunk store (CSV).
//
// Every function blocks its caller for the network, takes no lock and writes nothing but its
// result; callers decide what a failure means. A read given a `stop` token that is stopped while it
// runs is abandoned and fails as a Network error. Addresses carry the ledger id unescaped, as the
// register expects ("ledger=cold:zor").
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/api_client.h"
#include "orvanta/http_client.h"
#include "orvanta/json.h"
#include "orvanta/records.h"

namespace orvanta {

// The largest JSON answer the register may give, counted on the decoded text.
inline constexpr std::size_t kRegisterAnswerLimit = 4'194'304;
// The rows of a whole header chunk.
inline constexpr std::size_t kChunkRows = 1000;
// The largest header chunk, counted on the decoded text like a JSON answer. A chunk of 1000 rows
// is about 350 KB, so this leaves room for rows ten times as long, and a chunk read holds no more
// memory than any other register answer.
inline constexpr std::size_t kChunkAnswerLimit = kRegisterAnswerLimit;

struct RegisterClient {
  // `register_url` and `headers_url` lose every trailing "/".
  RegisterClient(std::string_view register_url, std::string_view headers_url,
                 std::shared_ptr<const http::HttpClient> client);

  std::string register_base;
  std::string headers_base;
  std::shared_ptr<const http::HttpClient> client;
};

// The statistics of `ledger` ("{register}?ledger={ledger}").
std::expected<RawStats, ApiError> register_read_stats(const RegisterClient& client,
                                                      std::string_view ledger);

// One page from height `from` with at most min(page_size, 100) blocks. Keeps only blocks of
// `ledger` whose height reads and is at least `from`, sorted by height (stable).
std::expected<std::vector<Block>, ApiError> fetch_register_blocks(const RegisterClient& client,
                                                                  std::string_view ledger,
                                                                  std::uint64_t from,
                                                                  std::uint64_t page_size,
                                                                  std::stop_token stop = {});

// The single block at `height` with its transactions, as a parsed JSON value.
std::expected<json::Value, ApiError> fetch_register_block(const RegisterClient& client,
                                                          std::string_view ledger,
                                                          std::uint64_t height);

// Chunk `chunk` of `ledger` ("{headers}/{ledger with - for :}/{chunk}.csv"), parsed. A text over
// kChunkAnswerLimit bytes, or with more than kChunkRows rows, is Unreadable "zu groß": no whole
// chunk, and never read further than that.
std::expected<std::vector<Block>, ApiError> fetch_header_chunk(const RegisterClient& client,
                                                               std::string_view ledger,
                                                               std::uint64_t chunk,
                                                               std::stop_token stop = {});

// Reads the eight-column CSV of a header chunk into blocks of `ledger`, in file order. Lines end
// at LF (one CR before it is dropped); each line is trimmed of white space, empty lines are
// skipped, a first line starting with "height" is the title row. A line with other than eight
// fields is Unreadable "Zeile {n}" (n counts every line from 1). A row past `max_rows` is
// Unreadable "zu groß" at once, so that what is built stays bounded whatever the text. Pure.
std::expected<std::vector<Block>, ApiError> parse_header_chunk(
    std::string_view text, std::string_view ledger,
    std::size_t max_rows = std::numeric_limits<std::size_t>::max());

// `bytes` as UTF-8 with each invalid sequence replaced by U+FFFD (the maximal-subpart rule).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace orvanta
