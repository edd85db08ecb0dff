/*
 * Runs the whole simulated network in one process: it generates two ledgers, answers register,
 * chunk and node requests over HTTP, and injects faults. Each request is turned into a route,
 * matched against a snapshot of the faults, answered by the register view or the node service
 * unless a fault replaces the answer, and then recorded. This path also works by direct call,
 * without start(), which only adds the port and the optional growth thread. Faults and request
 * records each have their own mutex. A failure while generating is kept and reported by start().
 */
#include "devnet/devnet.h"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http_server.h"
#include "register_view.h"

namespace devnet {
namespace {

// Stricter than a bare from_chars about what may surround the number: the text must be digits
// throughout. Empty text and values over 64 bits, such as 18446744073709551616, give none, while
// leading zeros are accepted.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// What a request asks for, found from its method and path.
struct Route {
  Endpoint endpoint = Endpoint::kAny;  // kAny: no such path
  std::string ledger;                  // register endpoints: the ledger asked for
  std::string argument;  // height, chunk number, page's first height, pairing or challenge id
};

// Looks at method and path only and hands arguments on as text, so a malformed height still gets
// its route and is refused later in dispatch(). Whatever matches nothing, including a known path
// with the wrong method, stays kAny.
Route route(const Request& r) {
  Route out;
  const std::string_view path = r.path;
  // An absent parameter and an empty one look the same in the route.
  const auto param = [&r](const char* key) -> std::string {
    const auto it = r.params.find(key);
    return it == r.params.end() ? std::string() : it->second;
  };
  if (r.method == "GET") {
    if (path == kRegisterPath) {
      out.endpoint = Endpoint::kStats;
      out.ledger = param("ledger");
    } else if (path == std::string(kRegisterPath) + "/blocks") {
      out.endpoint = Endpoint::kPage;
      out.ledger = param("ledger");
      // Kept for fault matching and the request record; dispatch() reads `from` from the
      // parameters again.
      out.argument = param("from");
    } else if (starts_with(path, std::string(kRegisterPath) + "/block/")) {
      out.endpoint = Endpoint::kBlock;
      out.ledger = param("ledger");
      // 7 is the length of "/block/".
      out.argument = path.substr(std::string_view(kRegisterPath).size() + 7);
    } else if (starts_with(path, std::string(kHeadersPath) + "/")) {
      const std::string_view rest = path.substr(std::string_view(kHeadersPath).size() + 1);
      const std::size_t slash = rest.find('/');
      // For "cold-zor/2.csv" the slash is at 8 and the size is 14, so the argument has 14 - 8 - 1
      // - 4 = 1 character, "2". The ledger stays in its dashed form here, unlike in the register
      // routes.
      if (slash != std::string_view::npos && rest.ends_with(".csv")) {
        out.endpoint = Endpoint::kChunk;
        out.ledger = rest.substr(0, slash);
        out.argument = rest.substr(slash + 1, rest.size() - slash - 1 - 4);
      }
    } else if (starts_with(path, std::string(kNodePath) + "pairing/")) {
      out.endpoint = Endpoint::kPairingPoll;
      // 8 is the length of "pairing/".
      out.argument = path.substr(std::string_view(kNodePath).size() + 8);
    }
  } else if (r.method == "POST" && starts_with(path, kNodePath)) {
    const std::string_view rest = path.substr(std::string_view(kNodePath).size());
    // The names are compared in full and exclude one another, so no else is needed.
    if (rest == "pairing") out.endpoint = Endpoint::kPairingStart;
    if (rest == "me") out.endpoint = Endpoint::kMe;
    if (rest == "check") out.endpoint = Endpoint::kCheck;
    if (rest == "alarm") out.endpoint = Endpoint::kAlarm;
    if (rest == "logout") out.endpoint = Endpoint::kLogout;
    if (starts_with(rest, "challenge/")) {
      out.endpoint = Endpoint::kChallenge;
      // 10 is the length of "challenge/"; an empty id is still routed, with an empty argument.
      out.argument = rest.substr(10);
    }
  }
  return out;
}

// The two pairing endpoints are left out because a node has no token before its pairing is
// connected.
bool carries_token(Endpoint e) {
  return e == Endpoint::kMe || e == Endpoint::kCheck || e == Endpoint::kChallenge ||
         e == Endpoint::kAlarm || e == Endpoint::kLogout;
}

// Every condition the fault sets must hold, and a field left unset matches anything.
// `dashed_ledger` is used for chunk requests alone.
bool fault_matches(const Fault& f, const Route& r, std::string_view dashed_ledger) {
  // The other kinds do not act on a finished answer; they reach the register view through the
  // fault list handed to it.
  if (!is_answer_fault(f.kind)) return false;
  if (f.endpoint != Endpoint::kAny && f.endpoint != r.endpoint) return false;
  // Without this a token fault that names no endpoint would also hit register reads and pairing.
  if (f.kind == FaultKind::kRejectToken && !carries_token(r.endpoint)) return false;
  if (f.from) {
    // Only the one read that begins at `from`: a page asked from there or the chunk holding it
    // first.
    const auto argument = parse_u64(r.argument);
    // A request without a readable number cannot be the one the fault means.
    if (!argument) return false;
    if (r.endpoint == Endpoint::kPage && *argument != *f.from) return false;
    // Chunks hold 1000 headers, so a fault from 2000 matches chunk 2, while one from 2500 matches
    // no chunk because none begins there.
    if (r.endpoint == Endpoint::kChunk && (*f.from % 1000 != 0 || *argument != *f.from / 1000)) {
      return false;
    }
    // A start height has a meaning for pages and chunks only.
    if (r.endpoint != Endpoint::kPage && r.endpoint != Endpoint::kChunk) return false;
  }
  if (!f.ledger.empty()) {
    // The chunk path spells the ledger "cold-zor" where the fault says "cold:zor", so the fault's
    // id is converted before comparing.
    if (r.endpoint == Endpoint::kChunk) {
      std::string d = f.ledger;
      std::replace(d.begin(), d.end(), ':', '-');
      return d == dashed_ledger;
    }
    // Node routes have an empty ledger, so a fault that names a ledger does not match them.
    return f.ledger == r.ledger;
  }
  return true;
}

// Keeps an absent header apart from an empty one, as the service's entry points take an optional.
std::optional<std::string> header(const Request& r, const char* name) {
  const auto it = r.headers.find(name);
  if (it == r.headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The order of the members matters. The view is built on `ledgers` while that is still empty and
// sees it filled later, so `ledgers` must come first. Destruction runs backwards, which ends the
// growth thread and the server before the service and the ledgers they use.
struct Devnet::Impl {
  Options options;
  // Empty when both ledgers were generated; otherwise start() refuses with this text.
  std::string init_error;
  std::vector<std::unique_ptr<Ledger>> ledgers;
  RegisterView view{ledgers};
  std::unique_ptr<NodeService> service;

  mutable std::mutex faults_mutex;
  // In order of insertion, which decides between several faults that match one request.
  std::vector<std::pair<FaultId, Fault>> faults;
  FaultId next_fault_id = 1;

  mutable std::mutex requests_mutex;
  std::vector<RequestRecord> requests;

  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
  std::jthread grower;

  // Copies the list so that one request sees the same faults from start to end and no lock is held
  // while the answer is made. A fault added meanwhile acts from the next request on.
  std::vector<Fault> fault_snapshot() const {
    std::lock_guard lock(faults_mutex);
    std::vector<Fault> out;
    out.reserve(faults.size());
    for (const auto& [id, f] : faults) out.push_back(f);
    return out;
  }

  const Ledger* find(std::string_view id) const { return view.find(id); }

  // Converts the route's text arguments to numbers and calls the view or the service. The full
  // fault list goes to the view only.
  Answer dispatch(const Route& r, const Request& req, const std::vector<Fault>& fs) {
    const auto token = header(req, "x-node-token");
    switch (r.endpoint) {
      case Endpoint::kStats:
        return view.stats(fs, r.ledger);
      case Endpoint::kPage: {
        // A missing `from` becomes empty text and so a 400, whereas a missing `limit` means the
        // largest page. A `limit` that is present but not a number is a 400 as well.
        const auto from = parse_u64(req.params.contains("from") ? req.params.at("from") : "");
        const auto limit =
            req.params.contains("limit") ? parse_u64(req.params.at("limit")) : kMaxPageSize;
        if (!from || !limit)
          return error_answer(400, "BAD_REQUEST", "from and limit must be numbers");
        return view.page(fs, r.ledger, *from, *limit);
      }
      case Endpoint::kBlock: {
        const auto height = parse_u64(r.argument);
        if (!height) return error_answer(400, "BAD_REQUEST", "height must be a number");
        return view.block(fs, r.ledger, *height);
      }
      case Endpoint::kChunk: {
        const auto number = parse_u64(r.argument);
        // A chunk is addressed like a file, so a name that is no number gets a plain-text 404 and
        // not the 400 of the other register reads.
        if (!number) {
          Answer a{.status = 404, .content_type = "text/plain", .body = "not found"};
          return a;
        }
        return view.chunk(fs, r.ledger, *number);
      }
      case Endpoint::kPairingStart:
        return service->pairing_start(req.body);
      case Endpoint::kPairingPoll:
        return service->pairing_poll(r.argument, header(req, "x-node-poll"));
      case Endpoint::kMe:
        return service->me(token, req.body);
      case Endpoint::kCheck:
        return service->check(token, req.body);
      case Endpoint::kChallenge:
        return service->challenge_answer(r.argument, token, req.body);
      case Endpoint::kAlarm:
        return service->alarm(token, req.body);
      case Endpoint::kLogout:
        return service->logout(token, req.body);
      case Endpoint::kAny:
        break;
    }
    return error_answer(404, "NOT_FOUND", "no such path");
  }

  // Makes the complete answer for one request, but does not wait or cut anything itself: delay and
  // truncation are only marked on the answer.
  Answer handle(const Request& req) {
    const Route r = route(req);
    const std::vector<Fault> fs = fault_snapshot();
    const Fault* fault = nullptr;
    // Unknown paths are kept out of fault injection and get the plain 404.
    if (r.endpoint != Endpoint::kAny) {
      for (const Fault& f : fs) {
        // The first match wins and later ones are ignored. `fault` points into `fs`, so the
        // snapshot must live as long as the pointer is used.
        if (fault_matches(f, r, r.ledger)) {
          fault = &f;
          break;
        }
      }
    }

    Answer answer;
    // This kind and the next two replace the answer without calling dispatch(). The node service
    // never sees such a request, so no poll is counted and no `ts` is used up.
    if (fault != nullptr && fault->kind == FaultKind::kHttpStatus) {
      answer.status = fault->status;
      if (fault->code.empty()) {
        answer.content_type = "text/plain";
        answer.body = "devnet: injected status " + std::to_string(fault->status);
      } else {
        answer = error_answer(fault->status, fault->code, "injected");
      }
    } else if (fault != nullptr && fault->kind == FaultKind::kRejectToken) {
      answer = error_answer(401, fault->code.empty() ? kDefaultRejectCode : fault->code,
                            "token rejected");
    } else if (fault != nullptr && fault->kind == FaultKind::kNonJsonBody) {
      // The status is left at the default of Answer; only content type and body differ from what a
      // client expects.
      answer.content_type = "text/html";
      answer.body = "<html><body>Wartungsarbeiten</body></html>";
    } else {
      // From here on the request has taken full effect in the service, even if the client receives
      // the answer late, cut short or padded.
      answer = dispatch(r, req, fs);
      if (fault != nullptr && fault->kind == FaultKind::kSlowAnswer) answer.delay = fault->delay;
      if (fault != nullptr && fault->kind == FaultKind::kTruncatedBody) answer.truncate = true;
      // The body only ever grows; one that already has the wanted size is left alone.
      if (fault != nullptr && fault->kind == FaultKind::kOversizeBody &&
          answer.body.size() < fault->size) {
        answer.body.resize(fault->size, ' ');  // trailing blanks keep the JSON valid
      }
    }

    // Recorded after the answer is made, so concurrent requests appear in the order they finished,
    // and replaced answers are listed with their injected status.
    std::lock_guard lock(requests_mutex);
    // This is the query parameter and not the route's ledger, so it is empty for a chunk, whose
    // ledger can be read from the recorded path.
    const auto ledger = req.params.find("ledger");
    requests.push_back(RequestRecord{
        .method = req.method,
        .path = req.path,
        .endpoint = r.endpoint,
        .status = answer.status,
        .ledger = ledger == req.params.end() ? std::string() : ledger->second,
        .argument = r.argument});
    return answer;
  }
};

// Returns only when both ledgers are complete. A constructor has no result to carry an error, so a
// failure goes into `init_error`.
Devnet::Devnet(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const Options& o = impl_->options;
  // The two ledgers are generated side by side; each also spreads its own work over threads.
  const std::uint64_t length = std::max<std::uint64_t>(1, o.ledger_length);
  const auto make = [&o, length](const char* id) {
    return Ledger::create(LedgerParams{.id = id, .seed = o.seed, .length = length});
  };
  // Declared outside the block because the second thread writes to it and must end before it goes
  // away.
  std::expected<std::unique_ptr<Ledger>, std::string> zoc;
  {
    std::jthread other([&] { zoc = make(kLedgerZoc); });
    auto zor = make(kLedgerZor);
    // `zoc` may be read only once its thread has finished.
    other.join();
    for (auto* ledger : {&zor, &zoc}) {
      if (!*ledger) {
        impl_->init_error = ledger->error();
        // Drops a ledger that did succeed, so that a failed network has no ledgers at all rather
        // than one.
        impl_->ledgers.clear();
        break;
      }
      impl_->ledgers.push_back(std::move(**ledger));
    }
  }
  NodeServiceSettings settings = o.service;
  // The network's seed takes precedence over one set in the service settings.
  settings.seed = o.seed;
  // Built even after a failure, so service() has an object to return in every case.
  impl_->service = std::make_unique<NodeService>(std::move(settings), impl_->ledgers);
  for (const Fault& f : o.faults) add_fault(f);
}

// The server's handler and the growth thread both use this object, so they must end before its
// members go.
Devnet::~Devnet() { stop(); }

// Works once per object: stop() keeps the server, so a later start() is refused as already
// started. If the port cannot be opened nothing is stored, and the call may be repeated.
std::expected<void, std::string> Devnet::start() {
  if (!impl_->init_error.empty()) return std::unexpected(impl_->init_error);
  if (impl_->server) return std::unexpected("devnet already started");
  auto server = std::make_unique<HttpServer>([this](const Request& r) { return handle(r); });
  // With port 0 the system picks a free one, so the port to announce is the returned value and not
  // the option.
  auto port = server->start(impl_->options.port);
  if (!port) return std::unexpected(port.error());
  impl_->port = *port;
  impl_->server = std::move(server);

  const auto interval = impl_->options.growth_interval;
  if (interval.count() > 0) {
    // A wait function from the options replaces the clock: each true adds one block per ledger,
    // and false ends the growth.
    std::function<bool(std::stop_token)> wait = impl_->options.growth_wait;
    if (!wait) {
      wait = [interval](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // Nobody notifies this condition variable; it serves as a sleep that a stop request can
        // interrupt. The predicate that is always false keeps a spurious wakeup from shortening
        // the interval.
        cv.wait_for(lock, stop, interval, [] { return false; });
        return !stop.stop_requested();
      };
    }
    impl_->grower = std::jthread([this, wait = std::move(wait)](std::stop_token stop) {
      // The stop is tested again because a supplied wait function may return true although a stop
      // was requested.
      while (wait(stop) && !stop.stop_requested()) {
        for (const auto& l : impl_->ledgers) l->grow(1);
      }
    });
  }
  return {};
}

// Ends growth first and then the server, and does nothing before start(). The join lasts until the
// wait function returns, so a supplied one has to react to its stop token.
void Devnet::stop() {
  if (impl_->grower.joinable()) {
    impl_->grower.request_stop();
    impl_->grower.join();
  }
  if (impl_->server) impl_->server->stop();
}

// 0 until start() has succeeded, and the addresses built from it are not usable before then.
std::uint16_t Devnet::port() const { return impl_->port; }
std::string Devnet::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string Devnet::register_url() const { return base_url() + kRegisterPath; }
std::string Devnet::headers_url() const { return base_url() + kHeadersPath; }
std::string Devnet::api_url() const { return base_url(); }

Answer Devnet::handle(const Request& request) { return impl_->handle(request); }

std::vector<std::string> Devnet::ledger_ids() const {
  std::vector<std::string> out;
  for (const auto& l : impl_->ledgers) out.push_back(l->id());
  return out;
}

std::optional<std::uint64_t> Devnet::head_height(std::string_view ledger) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  // Cannot wrap below zero, since the constructor asks for at least one block.
  return l->length() - 1;
}

// Searches the owning pointers itself because find() yields a const ledger. False means an unknown
// ledger.
bool Devnet::grow(std::string_view ledger, std::uint64_t blocks) {
  for (const auto& l : impl_->ledgers) {
    if (l->id() == ledger) {
      l->grow(blocks);
      return true;
    }
  }
  return false;
}

// The block as generated, untouched by faults; served_block() gives the one clients see. An
// unknown ledger and a height without a block both give none.
std::optional<Block> Devnet::block(std::string_view ledger, std::uint64_t height) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  auto b = l->block(height);
  if (!b) return std::nullopt;
  return std::move(*b);
}

std::optional<std::string> Devnet::block_hash(std::string_view ledger, std::uint64_t height) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  const auto h = l->hash(height);
  if (!h) return std::nullopt;
  return to_hex(*h);
}

// Applies the faults present at the time of the call, so the result may change when faults are
// added or removed.
std::optional<Block> Devnet::served_block(std::string_view ledger, std::uint64_t height) const {
  auto b = impl_->view.served_block(impl_->fault_snapshot(), ledger, height);
  if (!b) return std::nullopt;
  return std::move(*b);
}

std::optional<std::vector<Transaction>> Devnet::transactions(std::string_view ledger,
                                                             std::uint64_t height) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  return l->transactions(height);
}

std::optional<std::string> Devnet::operator_key_pem(std::string_view ledger) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  return l->operator_key_pem();
}

std::optional<PublicKey> Devnet::operator_public_key(std::string_view ledger) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  return l->operator_key();
}

// An unknown ledger and a refused header look the same to the caller: none.
std::optional<Block> Devnet::seal(std::string_view ledger, const Header& header) const {
  const Ledger* l = impl_->find(ledger);
  if (l == nullptr) return std::nullopt;
  auto b = l->seal(header);
  if (!b) return std::nullopt;
  return std::move(*b);
}

// Like the other render functions, this asks the view directly. It passes by the answer faults
// that handle() applies and leaves no request record.
Answer Devnet::render_stats(std::string_view ledger) const {
  return impl_->view.stats(impl_->fault_snapshot(), ledger);
}

Answer Devnet::render_page(std::string_view ledger, std::uint64_t from, std::uint64_t limit) const {
  return impl_->view.page(impl_->fault_snapshot(), ledger, from, limit);
}

Answer Devnet::render_block(std::string_view ledger, std::uint64_t height) const {
  return impl_->view.block(impl_->fault_snapshot(), ledger, height);
}

Answer Devnet::render_chunk(std::string_view ledger, std::uint64_t number) const {
  std::string dashed(ledger);
  // Callers give the id with its colon, while the view expects the dashed form of the chunk path.
  std::replace(dashed.begin(), dashed.end(), ':', '-');
  return impl_->view.chunk(impl_->fault_snapshot(), dashed, number);
}

FaultId Devnet::add_fault(Fault fault) {
  std::lock_guard lock(impl_->faults_mutex);
  // Numbers are handed out once and not reused, even after clear_faults(), so an old id cannot
  // remove a newer fault.
  const FaultId id = impl_->next_fault_id++;
  impl_->faults.emplace_back(id, std::move(fault));
  return id;
}

// False when the id is unknown or its fault is already gone.
bool Devnet::remove_fault(FaultId id) {
  std::lock_guard lock(impl_->faults_mutex);
  const auto n = std::erase_if(impl_->faults, [id](const auto& p) { return p.first == id; });
  return n > 0;
}

void Devnet::clear_faults() {
  std::lock_guard lock(impl_->faults_mutex);
  impl_->faults.clear();
}

std::vector<Fault> Devnet::faults() const { return impl_->fault_snapshot(); }

NodeService& Devnet::service() { return *impl_->service; }
const NodeService& Devnet::service() const { return *impl_->service; }

std::size_t Devnet::delayed_answers_sent() const {
  // Still readable after stop(), which keeps the server object.
  return impl_->server ? impl_->server->delayed_answers_sent() : 0;
}

std::vector<RequestRecord> Devnet::requests() const {
  std::lock_guard lock(impl_->requests_mutex);
  return impl_->requests;
}

}  // namespace devnet
