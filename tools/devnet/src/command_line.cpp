/*
 * Turns the program's arguments into the options a Devnet is built from and supplies the help
 * text. The parser walks the arguments once from left to right, finds each option's value, and
 * returns either a complete result or the text of the first error. Numbers go through one template
 * whose range is that of the field being filled. Options that are not given keep the defaults of
 * the options structs, while the figures in the help text are written by hand and must be changed
 * together with those defaults.
 */
#include "devnet/command_line.h"

#include <charconv>
#include <limits>
#include <optional>

namespace devnet {
namespace {

// Accepts plain decimal text that fits T and nothing else: for an unsigned T "-1" is refused, and
// for a 16-bit one so is 65536.
template <typename T>
std::expected<T, std::string> number(std::string_view option, std::string_view value) {
  T out{};
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // pointer has to be compared: "12x" would otherwise pass as 12.
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    return std::unexpected(std::string(option) + ": not a number: " + std::string(value));
  }
  return out;
}

}  // namespace

std::string usage() {
  return R"(orvanta-devnet: a simulated Belmora network on 127.0.0.1 for tests and the demo.
Serves the register of the ledgers cold:zor and cold:zoc, their header chunks and the node
service over plain HTTP, prints the three base addresses and runs until SIGINT or SIGTERM.

Options:
  --port N             port to listen on (default 0: any free port)
  --seed N             seed of the ledgers, operator keys, ids and codes (default 1)
  --length N           blocks per ledger at start, heights 0 to N-1 (default 2500, minimum 1)
  --grow-every MS      add one block to each ledger every MS milliseconds (default 0: never)
  --confirm-after N    a pairing connects at its N-th poll (default 1; 0: never)
  --poll-seconds N     pollSeconds of a pairing (default 2)
  --verify-url URL     verifyUrl of a pairing, "?code=" and the user code appended
                       (default http://127.0.0.1/verbinden)
  --username NAME      user name of paired devices (default demo)
  --challenge-every N  every N-th check of a device carries a challenge (default 3; 0: never)
  --challenge-span N   heights per challenge (default 10)
  --next-in N          nextInSeconds of every check answer (default 60)
  --fault SPEC         inject a fault; may be repeated. SPEC is a kind, then key=value pairs
                       separated by commas, e.g.
                         bad-hash,ledger=cold:zor,height=500
                         shorten-chain,ledger=cold:zoc,height=1999
                         http,endpoint=stats,status=503
                         slow,endpoint=page,delay-ms=1500
                         reject-token,code=NODE_TOKEN_EXPIRED
                       keys: ledger, height, endpoint, status, code, delay-ms, size
  --help               show this text

)" + fault_help();
}

// `args` must not contain the program name, since the first element is already read as an option.
// When an option is repeated the last value wins, except for --fault, which collects.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  CommandLine out;
  Options& o = out.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view opt = args[i];
    std::optional<std::string_view> inline_value;
    // The split is at the first '=', so "--fault=http,status=503" becomes the option "--fault"
    // with the value "http,status=503". "--username=" gives an empty value, which is not the same
    // as a missing one.
    if (const std::size_t eq = opt.find('='); opt.starts_with("--") && eq != opt.npos) {
      inline_value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
    }
    // Handled before a value is looked for because it takes none. Parsing goes on, so a bad option
    // later in the line is still an error.
    if (opt == "--help" || opt == "-h") {
      out.help = true;
      continue;
    }
    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even when it begins with dashes, and `++i` keeps
      // the loop from reading it again as an option.
      value = args[++i];
    } else {
      return std::unexpected(std::string(opt) + ": value missing");
    }

    std::expected<void, std::string> ok;
    // A lambda cannot return from the parser, so it leaves its error in `ok`, which is tested once
    // after the chain of options. The target keeps its old value on failure.
    const auto set = [&](auto& target) {
      using T = std::remove_reference_t<decltype(target)>;
      auto n = number<T>(opt, value);
      if (!n) {
        ok = std::unexpected(n.error());
      } else {
        target = *n;
      }
    };
    if (opt == "--port") {
      set(o.port);
    } else if (opt == "--seed") {
      set(o.seed);
      o.service.seed = o.seed;
    } else if (opt == "--length") {
      set(o.ledger_length);
      // Testing `ok` first keeps the "not a number" text for input that did not parse.
      if (ok && o.ledger_length == 0) ok = std::unexpected("--length: at least 1");
    } else if (opt == "--grow-every") {
      // The field is a duration, so the number is read into a plain integer first.
      std::uint64_t ms = 0;
      set(ms);
      o.growth_interval = std::chrono::milliseconds(ms);
    } else if (opt == "--confirm-after") {
      set(o.service.confirm_after_polls);
    } else if (opt == "--poll-seconds") {
      set(o.service.poll_seconds);
    } else if (opt == "--verify-url") {
      o.service.verify_url = value;
    } else if (opt == "--username") {
      o.service.username = value;
    } else if (opt == "--challenge-every") {
      set(o.service.challenge_every);
    } else if (opt == "--challenge-span") {
      set(o.service.challenge_span);
    } else if (opt == "--next-in") {
      set(o.service.next_in_seconds);
    } else if (opt == "--fault") {
      auto fault = parse_fault(value);
      if (!fault) return std::unexpected(fault.error());
      o.faults.push_back(std::move(*fault));
    } else {
      // An unknown option is noticed only after its value was fetched, so as the last argument
      // without '=' it is reported as having no value.
      return std::unexpected("unknown option: " + std::string(opt));
    }
    if (!ok) return std::unexpected(ok.error());
  }
  return out;
}

}  // namespace devnet
