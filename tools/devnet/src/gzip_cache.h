// Gzip bodies for the devnet's answers, remembered by content, the way a static file store keeps
// its files compressed once instead of compressing them on every request. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace devnet {

class GzipCache {
 public:
  // The gzip member of `body`, compressed on first sight; none when zlib fails.
  std::shared_ptr<const std::string> compressed(const std::string& body);

 private:
  // Compressed bytes kept at most; a full cache starts afresh.
  static constexpr std::size_t kMaxBytes = 256u << 20;

  std::mutex mutex_;
  std::size_t bytes_ = 0;
  // Keyed by the SHA-256 of the uncompressed body.
  std::unordered_map<std::string, std::shared_ptr<const std::string>> entries_;
};

// Whether an Accept-Encoding header value lets the answer go out as gzip.
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace devnet
