/*
 * Compresses bodies with zlib, keeps the results by content, and decides from a request header
 * whether gzip may be sent. compressed() hashes the body and calls gzip() only on a miss, holding
 * the mutex for the lookup and the insertion but not for the compression. A null result means the
 * body could not be compressed.
 */
#include "gzip_cache.h"

#include <zlib.h>

#include "devnet/crypto.h"

namespace devnet {
namespace {

std::optional<std::string> gzip(std::string_view data) {
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper instead of zlib's own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  // A single deflate call with Z_FINISH has to complete the stream, so the buffer is sized for the
  // worst case.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::shared_ptr<const std::string> GzipCache::compressed(const std::string& body) {
  const Digest digest = sha256(body);
  const std::string key(as_bytes(digest));
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
  }
  auto packed = gzip(body);
  if (!packed) return nullptr;
  auto entry = std::make_shared<const std::string>(std::move(*packed));
  std::lock_guard lock(mutex_);
  // Emptying drops only the cache's own references; answers still being sent keep their bodies
  // through their shared_ptr.
  if (bytes_ + entry->size() > kMaxBytes) {
    entries_.clear();
    bytes_ = 0;
  }
  // Two threads can miss on the same body at once; emplace keeps the first entry, and bytes_ grows
  // only if this one went in.
  if (entries_.emplace(key, entry).second) bytes_ += entry->size();
  return entry;
}

bool accepts_gzip(std::string_view accept_encoding) {
  // Tokens separated by commas, each possibly with parameters; "gzip;q=0" refuses it.
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view token = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? "" : accept_encoding.substr(comma + 1);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    const auto semi = token.find(';');
    std::string_view name = token.substr(0, semi);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name != "gzip") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = token.substr(semi + 1);
    while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
    // Refuses when nothing but zeros and dots follows "q=0": q=0.000 is refused, while q=0.5 holds
    // a 5 and is accepted.
    return !(params.starts_with("q=0") && params.find_first_not_of("q=0.") == std::string_view::npos);
  }
  return false;
}

}  // namespace devnet
