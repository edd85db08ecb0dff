// The simulated Belmora network in one object: the register of the two ledgers "cold:zor" and
// "cold:zoc", the header-chunk store and the node service, served over plain HTTP on 127.0.0.1.
//
//   devnet::Devnet net(devnet::Options{.ledger_length = 2500});
//   if (auto started = net.start(); !started) { /* started.error() */ }
//   // register_url(), headers_url(), api_url() are the node's three base addresses.
//
// Construction generates the ledgers (heights 0 to ledger_length - 1) and is all the set-up the
// library API needs; start() only opens the socket. The destructor stops the server. Every
// member is thread-safe: tests call them while the server answers on its own threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "devnet/answer.h"
#include "devnet/faults.h"
#include "devnet/ledger.h"
#include "devnet/node_service.h"
#include "devnet/records.h"

namespace devnet {

inline constexpr const char* kRegisterPath = "/ledger";
inline constexpr const char* kHeadersPath = "/web/v1/node/headers";
inline constexpr const char* kNodePath = "/v1/node/";

struct Options {
  std::uint16_t port = 0;              // 0: a free port chosen by the system
  std::uint64_t seed = 1;              // same seed, same ledgers, keys, ids and codes
  std::uint64_t ledger_length = 2500;  // blocks per ledger at start, at least 1
  // Growth of the register while it runs: one block per ledger every `growth_interval`;
  // zero means no growth.
  std::chrono::milliseconds growth_interval{0};
  NodeServiceSettings service{};  // its `seed` is replaced by the seed above
  std::vector<Fault> faults{};    // active from the start
  // Replaces the wait between two growth steps (only when `growth_interval` is above zero), so
  // that tests can step the growth by hand. Called on the growth thread before every step: true
  // grows every ledger by one block, false ends the growth; once `stop` is requested it must
  // return promptly. Empty: wait `growth_interval` on the steady clock.
  std::function<bool(std::stop_token stop)> growth_wait{};
};

// One answered request, for tests that want to see what the node asked for.
struct RequestRecord {
  std::string method{};
  std::string path{};
  Endpoint endpoint = Endpoint::kAny;
  int status = 0;
  std::string ledger{};  // the "ledger" query parameter; empty when there was none
  std::string argument{};  // asked for: a page's first height, a chunk or block number, an id
};

class Devnet {
 public:
  explicit Devnet(Options options = {});
  ~Devnet();
  Devnet(const Devnet&) = delete;
  Devnet& operator=(const Devnet&) = delete;

  // Listens on 127.0.0.1 and serves on a thread pool of its own. Fails when the ledgers could
  // not be made or the port cannot be bound; a second call fails too.
  std::expected<void, std::string> start();
  // Stops serving and waits for the server threads; delayed answers are cut short. Idempotent.
  void stop();

  std::uint16_t port() const;
  std::string base_url() const;      // "http://127.0.0.1:<port>"
  std::string register_url() const;  // base + "/ledger"
  std::string headers_url() const;   // base + "/web/v1/node/headers"
  std::string api_url() const;       // base; the node appends "/v1/node/..."

  // Answers one request as the server would, answer faults included (the delay and truncation
  // are left to the transport and only marked in the answer).
  Answer handle(const Request& request);

  // Register. Ledger ids are "cold:zor" and "cold:zoc"; unknown ids give none / false.
  std::vector<std::string> ledger_ids() const;
  // The head height of the chain as generated (faults such as kShortenChain aside).
  std::optional<std::uint64_t> head_height(std::string_view ledger) const;
  bool grow(std::string_view ledger, std::uint64_t blocks);
  // The block as generated, with its hash and the operator's signature.
  std::optional<Block> block(std::string_view ledger, std::uint64_t height) const;
  std::optional<std::string> block_hash(std::string_view ledger, std::uint64_t height) const;
  // The block as the register serves it in a page now; none when faults leave it out.
  std::optional<Block> served_block(std::string_view ledger, std::uint64_t height) const;
  std::optional<std::vector<Transaction>> transactions(std::string_view ledger,
                                                       std::uint64_t height) const;
  std::optional<std::string> operator_key_pem(std::string_view ledger) const;
  std::optional<PublicKey> operator_public_key(std::string_view ledger) const;
  // Hashes any header and signs it with the ledger's operator key.
  std::optional<Block> seal(std::string_view ledger, const Header& header) const;

  // The register's answers rendered directly, with the active block and key faults.
  Answer render_stats(std::string_view ledger) const;
  Answer render_page(std::string_view ledger, std::uint64_t from, std::uint64_t limit) const;
  Answer render_block(std::string_view ledger, std::uint64_t height) const;
  Answer render_chunk(std::string_view ledger, std::uint64_t number) const;

  // Faults.
  FaultId add_fault(Fault fault);
  bool remove_fault(FaultId id);
  void clear_faults();
  std::vector<Fault> faults() const;

  // Node service.
  NodeService& service();
  const NodeService& service() const;
  std::vector<RequestRecord> requests() const;
  // Answers of kSlowAnswer faults that waited out their whole delay and went out; an answer cut
  // short by stop() or still waiting does not count.
  std::size_t delayed_answers_sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_{};
};

}  // namespace devnet
