// The simulated node service: pairing, the signed node requests (me, check, challenge answers,
// alarm, logout) and what it recorded of them.
//
// Every signed request is verified as the real service would: the "x-node-token" header names a
// device that is known and not revoked (else 401 NODE_TOKEN_INVALID), the body is a JSON object
// with the request's fields of the right JSON types (else 400 INVALID_BODY), `sig` is an Ed25519
// signature by the device's public key over the request's signed text (else 401
// SIGNATURE_INVALID), and `ts` is strictly greater than every earlier accepted `ts` of that device
// (else 409 TS_NOT_INCREASING). The pairing start is verified the same way against the public key
// it carries, its `ts` counted for that key and handed on to the device it becomes.
//
// The service judges heads and challenge answers against the ledgers as generated, not as the
// register serves them under faults: it is the honest side of the network.
//
// Thread safety: all members may be called from any thread; one mutex guards the state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devnet/answer.h"
#include "devnet/crypto.h"
#include "devnet/ledger.h"

namespace devnet {

// The figures of the `me` answer that the service does not count itself.
struct MeFigures {
  std::uint64_t today_minutes = 95;
  std::uint64_t network_active = 1234;
  std::uint64_t boost_percent = 10;
  std::uint64_t cp_cap_per_day = 120;
  std::uint64_t min_hours_per_day = 4;
  bool payout = false;
  double boost_hours_today = 1.5;
};

struct NodeServiceSettings {
  std::uint64_t seed = 1;                 // ids, codes and tokens are derived from it
  std::uint32_t confirm_after_polls = 1;  // a pairing connects at this poll; 0: only on request
  std::uint64_t poll_seconds = 2;         // `pollSeconds` of a pairing
  // `verifyUrl` with "?code=" and the user code added. On loopback by default, so that a node
  // under test never opens the real web site in a browser.
  std::string verify_url = "http://127.0.0.1/verbinden";
  std::chrono::seconds pairing_lifetime{600};  // `expiresAt` = start + this
  std::string username = "demo";               // user name of devices paired by polling
  std::uint32_t challenge_every = 3;   // every n-th check of a device carries a challenge; 0: none
  std::uint64_t challenge_span = 10;   // heights per challenge
  std::uint64_t next_in_seconds = 60;  // `nextInSeconds` of every check answer
  MeFigures me{};
};

struct Pairing {
  std::string pairing_id{};
  std::string user_code{};
  std::string poll_token{};
  std::string public_key{};  // 64 hex characters as sent
  std::string name{};
  std::string state{};  // "pending", "connected", "expired", "claimed"
  std::uint32_t polls = 0;
  std::string device_id{};   // once connected
  std::string node_token{};  // once connected
};

struct Device {
  std::string device_id{};
  std::string node_token{};
  PublicKey public_key{};
  std::optional<std::string> username{};
  std::uint64_t last_ts = 0;
  bool token_valid = true;
};

struct CheckRecord {
  std::string device_id{};
  std::string ledger{};
  std::uint64_t height = 0;
  std::string head_hash{};
  bool accepted = false;
  std::optional<std::string> challenge_id{};
};

struct ChallengeSpec {
  std::string ledger{};
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::string nonce{};  // hex text as it goes out; empty: made by the service
};

struct ChallengeRecord {
  std::string id{};
  std::string device_id{};
  ChallengeSpec spec{};
  std::string expected{};  // 64 lowercase hex characters; empty when the range is not answerable
  std::vector<std::string> answers{};  // the `result` of each signed answer, in order
  std::uint64_t answered_ok = 0;
};

struct AlarmRecord {
  std::string device_id{};
  std::string ledger{};
  std::uint64_t height = 0;
  std::string kind{};
  std::string details{};
  std::optional<std::string> blocks{};  // the `blocks` array as compact JSON, when sent
  std::uint64_t ts = 0;
  std::string body{};  // the request body as received
};

class NodeService {
 public:
  // `ledgers` (the vector, which may still be filled) must outlive the service.
  NodeService(NodeServiceSettings settings, const std::vector<std::unique_ptr<Ledger>>& ledgers);
  ~NodeService();
  NodeService(const NodeService&) = delete;
  NodeService& operator=(const NodeService&) = delete;

  // HTTP entry points. `token` is the "x-node-token" (or for the poll the "x-node-poll") header,
  // none when absent.
  Answer pairing_start(const std::string& body);
  Answer pairing_poll(const std::string& pairing_id, const std::optional<std::string>& poll_token);
  Answer me(const std::optional<std::string>& token, const std::string& body);
  Answer check(const std::optional<std::string>& token, const std::string& body);
  Answer challenge_answer(const std::string& challenge_id, const std::optional<std::string>& token,
                          const std::string& body);
  Answer alarm(const std::optional<std::string>& token, const std::string& body);
  Answer logout(const std::optional<std::string>& token, const std::string& body);

  // Test side.
  Pairing add_pairing(const std::string& public_key_hex, const std::string& name = "PC");
  bool confirm_pairing(const std::string& pairing_id);
  bool expire_pairing(const std::string& pairing_id);
  bool claim_pairing(const std::string& pairing_id);
  std::vector<Pairing> pairings() const;
  // Registers a device as if a pairing had connected it.
  Device add_device(const PublicKey& public_key, std::optional<std::string> username);
  // Makes a token valid or invalid; false for an unknown token.
  bool set_token_valid(const std::string& node_token, bool valid);
  std::vector<Device> devices() const;
  // The next check answer (of any device) carries this challenge.
  void queue_challenge(ChallengeSpec spec);
  void set_me_figures(const MeFigures& figures);

  std::vector<CheckRecord> checks() const;
  std::vector<ChallengeRecord> challenges() const;
  std::vector<AlarmRecord> alarms() const;

 private:
  struct State;
  std::unique_ptr<State> state_{};
};

}  // namespace devnet
