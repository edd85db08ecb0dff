/*
 * Answers the requests of simulated nodes (pairing, own figures, head checks, challenge answers,
 * alarms, logout) and keeps what they sent in memory for later inspection. A pairing starts as
 * pending and becomes connected through enough polls or through confirm_pairing; that step creates
 * a device, whose token opens the signed requests. Those requests share one path: take the lock,
 * test the token, parse the body, rebuild the signed text, verify signature and time stamp, and
 * only then act. One mutex guards the shared State, and its serial number feeds the derived ids,
 * so the same seed and the same order of calls give the same ids.
 */
#include "devnet/node_service.h"

#include <ctime>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>

#include "register_view.h"

namespace devnet {
namespace {

using nlohmann::json;

// A missing key and a value of another type both give nullopt, so a handler can refuse either with
// one message.
std::optional<std::string> string_field(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Takes only what the parser stored as an unsigned integer: 7 passes, while -1, 7.0 and a quoted 7
// give nullopt. So does an integer too large for 64 bits, which the parser keeps as a
// floating-point number.
std::optional<std::uint64_t> unsigned_field(const json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// The parts every signed body carries.
struct SignedBody {
  json value;
  std::uint64_t ts = 0;
  Signature sig{};
};

Answer invalid_body(std::string_view why) { return error_answer(400, "INVALID_BODY", why); }

// Turns the body into its JSON value, ts and signature, or into the 400 answer to send back. It
// tests the form only; State::verify decides whether the signature fits, because the signed text
// differs from request to request.
std::expected<SignedBody, Answer> parse_signed(const std::string& text) {
  SignedBody out;
  // With exceptions off, a syntax error yields a discarded value. That is not an object either, so
  // the next test catches broken JSON as well as a bare array or number.
  out.value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!out.value.is_object()) return std::unexpected(invalid_body("body is not a JSON object"));
  const auto ts = unsigned_field(out.value, "ts");
  if (!ts) return std::unexpected(invalid_body("ts missing or not an unsigned number"));
  out.ts = *ts;
  const auto sig_hex = string_field(out.value, "sig");
  const auto sig = sig_hex ? from_hex_array<64>(*sig_hex) : std::nullopt;
  if (!sig) return std::unexpected(invalid_body("sig missing or not 128 hex characters"));
  out.sig = *sig;
  return out;
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Answer json_answer(const json& value) {
  Answer a;
  a.body = value.dump();
  return a;
}

Answer ok_answer() { return json_answer(json{{"ok", true}}); }

}  // namespace

// The helpers in here take no lock, and the mutex is not recursive: the caller must already hold
// it, and code in here must not call back into a public method of NodeService.
struct NodeService::State {
  State(NodeServiceSettings s, const std::vector<std::unique_ptr<Ledger>>& l)
      : settings(std::move(s)), ledgers(l) {}

  NodeServiceSettings settings;
  // A reference, not a copy, so the vector of ledgers must outlive the service.
  const std::vector<std::unique_ptr<Ledger>>& ledgers;

  std::mutex mutex;
  // Raised before each use by derive, user_code and next_challenge, which gives each hash its own
  // input. An additional draw anywhere shifts the ids and codes drawn after it.
  std::uint64_t serial = 0;
  std::vector<Pairing> pairings;
  std::vector<std::pair<PublicKey, std::uint64_t>> pairing_ts;  // last ts per pairing key
  // Devices are appended and never removed, not even by logout. Pointers and references into the
  // vector hold until the next append.
  std::vector<Device> devices;
  std::vector<std::uint64_t> device_checks;  // checks per device, same index as `devices`
  // Waiting challenges, served first in, first out, to whichever device checks next.
  std::vector<ChallengeSpec> queued;
  std::vector<CheckRecord> checks;
  std::vector<ChallengeRecord> challenges;
  std::vector<AlarmRecord> alarms;

  // Ids, codes and tokens: derived from the seed and a running number, so a run is repeatable.
  std::string derive(std::string_view purpose, std::size_t hex_chars) {
    // A SHA-256 digest gives 64 hex characters, so that is the upper limit for hex_chars; the
    // nonce uses all of them.
    const Digest d = sha256("orvanta-devnet|node|" + std::to_string(settings.seed) + "|" +
                            std::string(purpose) + "|" + std::to_string(++serial));
    return to_hex(d).substr(0, hex_chars);
  }

  // Eight characters in two groups of four with a dash between. The alphabet has 32 entries and
  // leaves out I, O, 0 and 1, which are easily confused. Since 256 is a multiple of 32, the
  // remainder favours no character; a byte of 37 gives 37 % 32 = 5, which is 'F'.
  std::string user_code() {
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const Digest d = sha256("orvanta-devnet|code|" + std::to_string(settings.seed) + "|" +
                            std::to_string(++serial));
    std::string code;
    for (int i = 0; i < 8; ++i) {
      if (i == 4) code += '-';
      code += kAlphabet[d[i] % 32];
    }
    return code;
  }

  const Ledger* find(std::string_view id) const {
    for (const auto& l : ledgers) {
      if (l->id() == id) return l.get();
    }
    return nullptr;
  }

  // Finds revoked tokens as well. authorize tests validity itself, and set_token_valid needs to
  // find a revoked token to turn it on again.
  Device* device_by_token(const std::string& token) {
    for (Device& d : devices) {
      if (d.node_token == token) return &d;
    }
    return nullptr;
  }

  Pairing* pairing_by_id(const std::string& id) {
    for (Pairing& p : pairings) {
      if (p.pairing_id == id) return &p;
    }
    return nullptr;
  }

  // Adds an entry with 0 for a key not seen before, so the first ts must be at least 1. The
  // reference points into the vector and is good only until another key is added.
  std::uint64_t& pairing_ts_of(const PublicKey& key) {
    for (auto& [k, ts] : pairing_ts) {
      if (k == key) return ts;
    }
    return pairing_ts.emplace_back(key, 0).second;
  }

  // Appends to `devices` and `device_checks` together, which keeps their indices in step. A key
  // that already has a device gets a further one with its own id and token. The returned reference
  // holds until the next call.
  Device& add_device(const PublicKey& key, std::optional<std::string> username,
                     std::uint64_t last_ts) {
    Device d;
    d.device_id = "device-" + derive("device", 12);
    d.node_token = "nt-" + derive("token", 40);
    d.public_key = key;
    d.username = std::move(username);
    d.last_ts = last_ts;
    devices.push_back(std::move(d));
    device_checks.push_back(0);
    return devices.back();
  }

  // Creates the device for a pairing and copies its id and token back for the next poll answer.
  // The caller checks that the pairing is still pending, as a second call would create a second
  // device.
  void connect(Pairing& p) {
    const auto key = from_hex_array<32>(p.public_key);
    // The device carries on from the last ts its key used for pairing. After a pairing request
    // with ts 1000, the first device request needs 1001 or more.
    const std::uint64_t ts = key ? pairing_ts_of(*key) : 0;
    Device& d = add_device(key.value_or(PublicKey{}), settings.username, ts);
    p.state = "connected";
    p.device_id = d.device_id;
    p.node_token = d.node_token;
  }

  // The token test of every signed node request.
  std::expected<Device*, Answer> authorize(const std::optional<std::string>& token) {
    // The pointer leads into `devices`, so it holds while the caller keeps the lock and adds no
    // device.
    Device* d = token ? device_by_token(*token) : nullptr;
    if (d == nullptr || !d->token_valid) {
      return std::unexpected(error_answer(401, "NODE_TOKEN_INVALID", "unknown or revoked token"));
    }
    return d;
  }

  // Signature and time-stamp tests; `text` is the signed text rebuilt from the body. The
  // signature is tested first so that a forged request cannot move the device's time stamp.
  std::optional<Answer> verify(const PublicKey& key, std::uint64_t& last_ts,
                               const std::string& text, const SignedBody& body) {
    if (!ed25519_verify(key, text, body.sig)) {
      return error_answer(401, "SIGNATURE_INVALID", "signature does not verify");
    }
    // An equal ts is refused too, so sending the same request twice fails the second time although
    // its signature is valid.
    if (body.ts <= last_ts) {
      return error_answer(409, "TS_NOT_INCREASING", "ts not above the previous request's");
    }
    // From here the ts is used up, even if the handler then refuses the request, as check does for
    // an unknown ledger.
    last_ts = body.ts;
    return std::nullopt;
  }

  // The challenge digest over the chain as generated; none when the range cannot be answered.
  std::optional<std::string> expected_digest(const ChallengeSpec& spec) const {
    const Ledger* ledger = find(spec.ledger);
    const auto nonce = from_hex(spec.nonce);
    if (ledger == nullptr || !nonce) return std::nullopt;
    Sha256 h;
    // The nonce goes in first, then the raw block hashes in ascending height; a node must hash in
    // the same order to get the same digest.
    h.update(*nonce);
    if (spec.from <= spec.to) {
      // Tested before rows() is asked, and with `to` inside the chain the count to - from + 1
      // cannot overflow.
      if (spec.to >= ledger->length()) return std::nullopt;
      for (const BlockRow& row : ledger->rows(spec.from, spec.to - spec.from + 1)) {
        h.update(row.hash);
      }
    } else if (spec.from != spec.to + 1) {
      // A range with from == to + 1, such as 5 to 4, is the valid empty range and hashes the nonce
      // alone. A larger gap, such as 6 to 4, has no answer.
      return std::nullopt;
    }
    return to_hex(h.finish());
  }

  std::optional<ChallengeSpec> next_challenge(std::size_t device_index, const Ledger* ledger,
                                              std::uint64_t height) {
    // A queued challenge goes out before the regular ones and leaves the device's count as it was,
    // so it does not shift the regular rhythm.
    if (!queued.empty()) {
      ChallengeSpec spec = std::move(queued.front());
      queued.erase(queued.begin());
      return spec;
    }
    const std::uint64_t count = ++device_checks[device_index];
    // With challenge_every at 3, a device gets a challenge on its counted checks 3, 6, 9 and so
    // on. Zero turns regular challenges off, and testing it first keeps it out of the remainder.
    if (settings.challenge_every == 0 || count % settings.challenge_every != 0 ||
        ledger == nullptr) {
      return std::nullopt;
    }
    // The range must lie within both what the device says it holds and what the ledger has, so the
    // lower of the two heights limits it.
    const std::uint64_t base = std::min(height, ledger->length() - 1);
    const Digest pick = sha256("orvanta-devnet|pick|" + std::to_string(settings.seed) + "|" +
                               std::to_string(++serial));
    std::uint64_t r = 0;
    // Reads the first eight digest bytes as one big-endian number.
    for (int i = 0; i < 8; ++i) r = r << 8 | pick[i];
    const std::uint64_t span = std::max<std::uint64_t>(1, settings.challenge_span);
    const std::uint64_t to = r % (base + 1);
    // The range ends at `to` and reaches back span - 1 blocks, cut off at 0. With base 9, r % 10 =
    // 7 and span 3 it is 5 to 7; with `to` at 1 it is 0 to 1. The comparison comes first because
    // the unsigned subtraction would wrap. The nonce stays empty for check to fill.
    const std::uint64_t from = to >= span - 1 ? to - (span - 1) : 0;
    return ChallengeSpec{.ledger = ledger->id(), .from = from, .to = to, .nonce = {}};
  }
};

NodeService::NodeService(NodeServiceSettings settings,
                         const std::vector<std::unique_ptr<Ledger>>& ledgers)
    : state_(std::make_unique<State>(std::move(settings), ledgers)) {}

// Defaulted here, where State is a complete type, because unique_ptr needs the full definition to
// delete it.
NodeService::~NodeService() = default;

// The request is signed with the key it brings along, which shows that the sender holds the
// private half. Parsing touches no shared state, so the lock is taken only afterwards.
Answer NodeService::pairing_start(const std::string& body) {
  auto parsed = parse_signed(body);
  if (!parsed) return parsed.error();
  const json& v = parsed->value;
  const auto name = string_field(v, "name");
  const auto os = string_field(v, "os");
  const auto public_key = string_field(v, "publicKey");
  const auto version = string_field(v, "version");
  if (!name || !os || !public_key || !version) {
    return invalid_body("name, os, publicKey and version must be strings");
  }
  const auto key = from_hex_array<32>(*public_key);
  if (!key) return invalid_body("publicKey is not 64 hex characters");

  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  // Uses the key text exactly as it was sent, not a re-encoded form, so the client's own spelling
  // of the hex is what gets verified.
  const std::string text = "orvanta1|pair|" + *public_key + "|" + std::to_string(parsed->ts);
  if (auto refused = s.verify(*key, s.pairing_ts_of(*key), text, *parsed)) return *refused;

  Pairing p;
  p.pairing_id = "pair-" + s.derive("pairing", 16);
  p.user_code = s.user_code();
  p.poll_token = "poll-" + s.derive("poll", 32);
  p.public_key = *public_key;
  p.name = *name;
  p.state = "pending";
  s.pairings.push_back(p);
  // expiresAt is only announced to the client. No clock is watched here; expire_pairing is what
  // sets the state to expired.
  return json_answer(json{
      {"pairingId", p.pairing_id},
      {"userCode", p.user_code},
      {"pollToken", p.poll_token},
      {"verifyUrl", s.settings.verify_url + "?code=" + p.user_code},
      {"expiresAt", iso_time(std::chrono::system_clock::now() + s.settings.pairing_lifetime)},
      {"pollSeconds", s.settings.poll_seconds},
  });
}

Answer NodeService::pairing_poll(const std::string& pairing_id,
                                 const std::optional<std::string>& poll_token) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  Pairing* p = s.pairing_by_id(pairing_id);
  if (p == nullptr) return error_answer(404, "PAIRING_UNKNOWN", "no such pairing");
  if (!poll_token || *poll_token != p->poll_token) {
    return error_answer(401, "POLL_TOKEN_INVALID", "wrong poll token");
  }
  // Polls with a wrong token have already returned and do not count.
  ++p->polls;
  // With confirm_after_polls at 3, the third poll connects the pairing and its own answer already
  // carries the token. At 0, only confirm_pairing connects it.
  if (p->state == "pending" && s.settings.confirm_after_polls > 0 &&
      p->polls >= s.settings.confirm_after_polls) {
    s.connect(*p);
  }
  // Pending, expired and claimed pairings report their state and nothing else. A connected one
  // returns the same id and token on each further poll.
  if (p->state != "connected") return json_answer(json{{"state", p->state}});
  json answer{{"state", "connected"}, {"deviceId", p->device_id}, {"nodeToken", p->node_token}};
  for (const Device& d : s.devices) {
    if (d.device_id == p->device_id && d.username) answer["username"] = *d.username;
  }
  return json_answer(answer);
}

// The token is tested before the body is parsed, so a bad token gives 401 even with a malformed
// body. The device id in the signed text comes from the stored device, not from the request.
Answer NodeService::me(const std::optional<std::string>& token, const std::string& body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  auto device = s.authorize(token);
  if (!device) return device.error();
  auto parsed = parse_signed(body);
  if (!parsed) return parsed.error();
  Device& d = **device;
  const std::string text = "orvanta1|me|" + d.device_id + "|" + std::to_string(parsed->ts);
  if (auto refused = s.verify(d.public_key, d.last_ts, text, *parsed)) return *refused;

  std::uint64_t total = 0;
  std::uint64_t ok = 0;
  // Counts over the whole run, not by calendar day. A challenge counts towards the total as soon
  // as it is handed out, and towards ok once, however often it was answered correctly.
  for (const ChallengeRecord& c : s.challenges) {
    if (c.device_id != d.device_id) continue;
    ++total;
    if (c.answered_ok > 0) ++ok;
  }
  const MeFigures& f = s.settings.me;
  json answer{
      {"todayMinutes", f.today_minutes},
      {"challengesToday", {{"ok", ok}, {"total", total}}},
      {"network", {{"active", f.network_active}}},
      {"reward",
       {{"boostPercent", f.boost_percent},
        {"cpCapPerDay", f.cp_cap_per_day},
        {"minHoursPerDay", f.min_hours_per_day},
        {"payout", f.payout}}},
      {"boostHoursToday", f.boost_hours_today},
  };
  if (d.username) answer["username"] = *d.username;
  return json_answer(answer);
}

Answer NodeService::check(const std::optional<std::string>& token, const std::string& body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  auto device = s.authorize(token);
  if (!device) return device.error();
  auto parsed = parse_signed(body);
  if (!parsed) return parsed.error();
  const auto ledger_id = string_field(parsed->value, "ledger");
  const auto height = unsigned_field(parsed->value, "height");
  const auto head_hash = string_field(parsed->value, "headHash");
  if (!ledger_id || !height || !head_hash) {
    return invalid_body("ledger and headHash must be strings, height an unsigned number");
  }
  Device& d = **device;
  const std::string text = "orvanta1|check|" + d.device_id + "|" + *ledger_id + "|" +
                           std::to_string(*height) + "|" + *head_hash + "|" +
                           std::to_string(parsed->ts);
  if (auto refused = s.verify(d.public_key, d.last_ts, text, *parsed)) return *refused;

  const Ledger* ledger = s.find(*ledger_id);
  if (ledger == nullptr) return error_answer(400, "LEDGER_UNKNOWN", "unknown ledger");
  // Compares with the chain as generated, as text in the form to_hex writes. A height without a
  // hash counts as not accepted.
  const auto own = ledger->hash(*height);
  const bool accepted = own && to_hex(*own) == *head_hash;

  json answer{{"accepted", accepted},
              {"serverTip", ledger->length() - 1},
              {"nextInSeconds", s.settings.next_in_seconds}};
  if (!accepted) answer["reason"] = "hash_mismatch";

  CheckRecord record{.device_id = d.device_id,
                     .ledger = *ledger_id,
                     .height = *height,
                     .head_hash = *head_hash,
                     .accepted = accepted,
                     .challenge_id = std::nullopt};
  // `d` is an element of the vector, so the distance from its start is its index, which
  // `device_checks` shares.
  const auto index = static_cast<std::size_t>(&d - s.devices.data());
  // Runs for refused checks too, so a device with a wrong head can still receive a challenge. A
  // queued one may name a different ledger from the one just checked.
  if (auto spec = s.next_challenge(index, ledger, *height)) {
    ChallengeRecord c;
    c.id = "ch-" + s.derive("challenge", 16);
    c.device_id = d.device_id;
    // Must come before expected_digest, which hashes the nonce.
    if (spec->nonce.empty()) spec->nonce = s.derive("nonce", 64);
    c.spec = *spec;
    // An empty string marks a challenge without a valid answer; challenge_answer then says ok =
    // false to whatever is sent.
    c.expected = s.expected_digest(c.spec).value_or("");
    answer["challenge"] = json{{"id", c.id},
                               {"ledger", c.spec.ledger},
                               {"from", c.spec.from},
                               {"to", c.spec.to},
                               {"nonce", c.spec.nonce}};
    // Copied before `c` is moved into the list on the next line.
    record.challenge_id = c.id;
    s.challenges.push_back(std::move(c));
  }
  s.checks.push_back(std::move(record));
  return json_answer(answer);
}

Answer NodeService::challenge_answer(const std::string& challenge_id,
                                     const std::optional<std::string>& token,
                                     const std::string& body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  auto device = s.authorize(token);
  if (!device) return device.error();
  Device& d = **device;
  ChallengeRecord* challenge = nullptr;
  for (ChallengeRecord& c : s.challenges) {
    // The device must match as well, so the id of another device's challenge gives the same 404 as
    // an unknown id.
    if (c.id == challenge_id && c.device_id == d.device_id) challenge = &c;
  }
  if (challenge == nullptr) return error_answer(404, "CHALLENGE_UNKNOWN", "no such challenge");
  auto parsed = parse_signed(body);
  if (!parsed) return parsed.error();
  const auto result = string_field(parsed->value, "result");
  if (!result) return invalid_body("result must be a string");
  const std::string text = "orvanta1|answer|" + d.device_id + "|" + challenge_id + "|" + *result +
                           "|" + std::to_string(parsed->ts);
  if (auto refused = s.verify(d.public_key, d.last_ts, text, *parsed)) return *refused;

  // A wrong result is still a regular answer with ok = false. Each verified attempt is recorded,
  // and the device may try again.
  const bool ok = !challenge->expected.empty() && *result == challenge->expected;
  challenge->answers.push_back(*result);
  if (ok) ++challenge->answered_ok;
  return json_answer(json{{"ok", ok}});
}

Answer NodeService::alarm(const std::optional<std::string>& token, const std::string& body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  auto device = s.authorize(token);
  if (!device) return device.error();
  auto parsed = parse_signed(body);
  if (!parsed) return parsed.error();
  const json& v = parsed->value;
  const auto ledger = string_field(v, "ledger");
  const auto height = unsigned_field(v, "height");
  const auto kind = string_field(v, "kind");
  const auto details = string_field(v, "details");
  // `blocks` is optional: absent is fine and stored as nullopt, but if present it must be an
  // array.
  const auto blocks = v.find("blocks");
  if (!ledger || !height || !kind || !details) {
    return invalid_body("ledger, kind and details must be strings, height an unsigned number");
  }
  if (blocks != v.end() && !blocks->is_array()) return invalid_body("blocks must be an array");
  Device& d = **device;
  const std::string text = "orvanta1|alarm|" + d.device_id + "|" + *ledger + "|" +
                           std::to_string(*height) + "|" + *kind + "|" + std::to_string(parsed->ts);
  if (auto refused = s.verify(d.public_key, d.last_ts, text, *parsed)) return *refused;

  // The ledger name is stored as sent, without a lookup. `blocks` is kept as re-serialised JSON,
  // while `body` holds the request text unchanged.
  s.alarms.push_back(AlarmRecord{
      .device_id = d.device_id,
      .ledger = *ledger,
      .height = *height,
      .kind = *kind,
      .details = *details,
      .blocks = blocks != v.end() ? std::optional<std::string>(blocks->dump()) : std::nullopt,
      .ts = parsed->ts,
      .body = body});
  return ok_answer();
}

Answer NodeService::logout(const std::optional<std::string>& token, const std::string& body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  auto device = s.authorize(token);
  if (!device) return device.error();
  auto parsed = parse_signed(body);
  if (!parsed) return parsed.error();
  Device& d = **device;
  const std::string text = "orvanta1|logout|" + d.device_id + "|" + std::to_string(parsed->ts);
  if (auto refused = s.verify(d.public_key, d.last_ts, text, *parsed)) return *refused;
  // The device and its records stay; later requests with this token get 401 until set_token_valid
  // turns it on again.
  d.token_valid = false;
  return ok_answer();
}

// Creates a pending pairing without a signed request. It draws pairing id, user code and poll
// token in the same order as pairing_start, so both use up three serial numbers.
Pairing NodeService::add_pairing(const std::string& public_key_hex, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  Pairing p;
  p.pairing_id = "pair-" + s.derive("pairing", 16);
  p.user_code = s.user_code();
  p.poll_token = "poll-" + s.derive("poll", 32);
  p.public_key = public_key_hex;
  p.name = name;
  p.state = "pending";
  s.pairings.push_back(p);
  return p;
}

// Refuses a pairing that is not pending, so confirming twice returns false and creates no second
// device.
bool NodeService::confirm_pairing(const std::string& pairing_id) {
  std::lock_guard lock(state_->mutex);
  Pairing* p = state_->pairing_by_id(pairing_id);
  if (p == nullptr || p->state != "pending") return false;
  state_->connect(*p);
  return true;
}

// Works from whatever state the pairing is in. If it was already connected, its device and token
// remain usable; only the poll answer changes.
bool NodeService::expire_pairing(const std::string& pairing_id) {
  std::lock_guard lock(state_->mutex);
  Pairing* p = state_->pairing_by_id(pairing_id);
  if (p == nullptr) return false;
  p->state = "expired";
  return true;
}

bool NodeService::claim_pairing(const std::string& pairing_id) {
  std::lock_guard lock(state_->mutex);
  Pairing* p = state_->pairing_by_id(pairing_id);
  if (p == nullptr) return false;
  p->state = "claimed";
  return true;
}

// Returns a copy made under the lock, so the caller can read it while requests go on; devices,
// checks, challenges and alarms do the same.
std::vector<Pairing> NodeService::pairings() const {
  std::lock_guard lock(state_->mutex);
  return state_->pairings;
}

// Skips pairing altogether. The last ts starts at 0, so the first request needs a ts of at least
// 1, whatever the key used before.
Device NodeService::add_device(const PublicKey& public_key, std::optional<std::string> username) {
  std::lock_guard lock(state_->mutex);
  return state_->add_device(public_key, std::move(username), 0);
}

bool NodeService::set_token_valid(const std::string& node_token, bool valid) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->device_by_token(node_token);
  if (d == nullptr) return false;
  d->token_valid = valid;
  return true;
}

std::vector<Device> NodeService::devices() const {
  std::lock_guard lock(state_->mutex);
  return state_->devices;
}

// An empty nonce is allowed; check fills it in when the challenge goes out.
void NodeService::queue_challenge(ChallengeSpec spec) {
  std::lock_guard lock(state_->mutex);
  state_->queued.push_back(std::move(spec));
}

void NodeService::set_me_figures(const MeFigures& figures) {
  std::lock_guard lock(state_->mutex);
  state_->settings.me = figures;
}

std::vector<CheckRecord> NodeService::checks() const {
  std::lock_guard lock(state_->mutex);
  return state_->checks;
}

std::vector<ChallengeRecord> NodeService::challenges() const {
  std::lock_guard lock(state_->mutex);
  return state_->challenges;
}

std::vector<AlarmRecord> NodeService::alarms() const {
  std::lock_guard lock(state_->mutex);
  return state_->alarms;
}

}  // namespace devnet
