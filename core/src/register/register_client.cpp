/*
 * Fetches register data over HTTP and turns it into records: JSON answers through `read_record`,
 * header chunks as text handed to `parse_header_chunk`. Both roads pass through `read_text`, which
 * applies the size limit, the status check and the UTF-8 repair, so that transport, status and
 * content failures all come back as an `ApiError`. The client holds two base addresses and a
 * shared HTTP client; nothing here carries over from one request to the next.
 */
#include "orvanta/register_client.h"

#include <algorithm>

#include <fmt/format.h>

#include "backend/answer_memory.h"
#include "orvanta/utf8.h"
#include "orvanta/verify.h"

namespace orvanta {
namespace {

using detail::ReleaseAfterLargeAnswer;

// Removes every slash at the end, since the formats below add their own: "a/b//" becomes "a/b",
// and "a/b/blocks" follows from it.
std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::expected<std::string, ApiError> read_text(const RegisterClient& client, http::Request request,
                                               std::size_t limit,
                                               ReleaseAfterLargeAnswer& release) {
  request.max_body_bytes = limit;
  request.skip_error_body = true;
  auto response = client.client->send(request);
  if (!response) {
    // The bytes read before a failure are reported as well, since a transfer cut off at the limit
    // may have taken much memory.
    release.saw(response.error().body_bytes);
    if (response.error().kind == http::TransportErrorKind::TooLarge) {
      return std::unexpected(ApiError::unreadable("zu groß"));
    }
    return std::unexpected(ApiError::from_transport_error(response.error()));
  }
  // Anything outside 200 to 299 is an error, a 304 included. The status alone is passed on, as the
  // request asked to skip an error's body.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(ApiError::http(response->status));
  }
  // Read before the body may be moved from below; afterwards its size would no longer be known.
  release.saw(response->body.size());
  // Almost every answer is valid UTF-8 already and goes on without a copy.
  std::string text =
      is_valid_utf8(response->body) ? std::move(response->body) : decode_utf8_lossy(response->body);
  // One stray byte grows to the three bytes of the replacement character, so the repaired text can
  // be up to three times as long as the body.
  release.saw(text.size());
  // Replacement characters can make the text longer than the body that passed the limit.
  if (text.size() > limit) return std::unexpected(ApiError::unreadable("zu groß"));
  return text;
}

// The one request of every JSON read from the register.
http::Request json_get(const std::string& url, std::stop_token stop) {
  http::Request request{
      .method = http::Method::Get, .url = url, .headers = {{"accept", "application/json"}}};
  request.stop = std::move(stop);
  return request;
}

// A register answer at `url` read into a record by `read` (a reader taking the text and giving
// the record or the reader's error text).
template <typename Read>
auto read_record(const RegisterClient& client, const std::string& url, Read read,
                 std::stop_token stop = {})
    -> std::expected<typename decltype(read(std::string_view()))::value_type, ApiError> {
  // Declared before the text and the record, so it is destroyed after both, when their memory has
  // been given back.
  ReleaseAfterLargeAnswer release;
  auto text = read_text(client, json_get(url, std::move(stop)), kRegisterAnswerLimit, release);
  if (!text) return std::unexpected(std::move(text.error()));
  auto record = read(*text);
  // The reader's own error text becomes the message of an unreadable answer, which keeps it apart
  // from transport and status errors.
  if (!record) return std::unexpected(ApiError::unreadable(std::move(record.error())));
  return std::move(*record);
}

}  // namespace

RegisterClient::RegisterClient(std::string_view register_url, std::string_view headers_url,
                               std::shared_ptr<const http::HttpClient> client_in)
    : register_base(strip_trailing_slashes(register_url)),
      headers_base(strip_trailing_slashes(headers_url)),
      client(std::move(client_in)) {}

std::expected<RawStats, ApiError> register_read_stats(const RegisterClient& client,
                                                      std::string_view ledger) {
  return read_record(client, fmt::format("{}?ledger={}", client.register_base, ledger),
                     &RawStats::from_json);
}

std::expected<std::vector<Block>, ApiError> fetch_register_blocks(const RegisterClient& client,
                                                                  std::string_view ledger,
                                                                  std::uint64_t from,
                                                                  std::uint64_t page_size,
                                                                  std::stop_token stop) {
  // A larger `page_size` is cut to 100 without an error, so a caller asking for 500 cannot take
  // 100 blocks as the sign of the last page.
  const std::uint64_t limit = std::min<std::uint64_t>(page_size, 100);
  auto page = read_record(client,
                          fmt::format("{}/blocks?ledger={}&from={}&limit={}", client.register_base,
                                      ledger, from, limit),
                          &RawBlocks::from_json, std::move(stop));
  if (!page) return std::unexpected(std::move(page.error()));

  struct Kept {
    std::uint64_t height;
    Block block;
  };
  std::vector<Kept> kept;
  kept.reserve(page->blocks.size());
  for (auto& block : page->blocks) {
    // Blocks of another ledger, with an unreadable height or below `from` are left out without
    // failing the page, so the result may be shorter than the answer, or empty.
    if (block.header.ledger != ledger) continue;
    const auto height = parse_decimal(block.header.height);
    if (!height || *height < from) continue;
    kept.push_back({*height, std::move(block)});
  }
  // Sorted by number, as the text "10" would come before "9". Blocks of equal height are all kept,
  // in the order of the answer.
  std::ranges::stable_sort(kept, {}, &Kept::height);
  std::vector<Block> blocks;
  blocks.reserve(kept.size());
  for (auto& k : kept) blocks.push_back(std::move(k.block));
  return blocks;
}

std::expected<json::Value, ApiError> fetch_register_block(const RegisterClient& client,
                                                          std::string_view ledger,
                                                          std::uint64_t height) {
  return read_record(client,
                     fmt::format("{}/block/{}?ledger={}", client.register_base, height, ledger),
                     &json::parse_value);
}

std::expected<std::vector<Block>, ApiError> fetch_header_chunk(const RegisterClient& client,
                                                               std::string_view ledger,
                                                               std::uint64_t chunk,
                                                               std::stop_token stop) {
  std::string path(ledger);
  // Only the path changes: for a ledger "a:b" the chunk is read below "a-b".
  std::ranges::replace(path, ':', '-');
  http::Request request{.method = http::Method::Get,
                        .url = fmt::format("{}/{}/{}.csv", client.headers_base, path, chunk)};
  request.stop = std::move(stop);
  ReleaseAfterLargeAnswer release;
  auto text = read_text(client, std::move(request), kChunkAnswerLimit, release);
  if (!text) return std::unexpected(std::move(text.error()));
  // The rows have no ledger column, so each block gets the ledger as asked for, with its colons.
  return parse_header_chunk(*text, ledger, kChunkRows);
}

}  // namespace orvanta
