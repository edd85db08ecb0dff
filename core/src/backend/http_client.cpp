#include "orvanta/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <stop_token>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>
#include <strings.h>

#ifndef ORVANTA_VERSION
#error "ORVANTA_VERSION must be defined by the build"
#endif
#ifndef ORVANTA_SITE_ORIGIN
#error "ORVANTA_SITE_ORIGIN must be defined by the build"
#endif

namespace orvanta::http {
namespace {

constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The statuses whose Location is followed; 303, and 301 and 302 after a POST, continue as a GET
// without the body, 307 and 308 repeat the request as it was.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the answer of `easy` sends the client next, when it is a redirect that names a place.
std::optional<std::string> redirect_target(CURL* easy) {
  long status = 0;
  char* target = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
      !is_redirect(status) || curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
      target == nullptr) {
    return std::nullopt;
  }
  return std::string(target);
}

// What the write callback needs to know about the transfer it fills.
struct BodySink {
  CURL* easy = nullptr;
  std::optional<std::size_t> limit;
  bool skip_error_body = false;
  bool status_checked = false;
  bool skipped = false;  // an error answer's body, or a redirect's, left unread
  bool too_large = false;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<BodySink*>(user);
  const std::size_t length = size * count;
  if (!sink.status_checked) {
    sink.status_checked = true;
    long status = 0;
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &status);
    if ((sink.skip_error_body && (status < 200 || status > 299)) || redirect_target(sink.easy)) {
      sink.skipped = true;
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
  }
  // libcurl hands over content-decoded bytes, so the limit counts the decoded body.
  if (sink.limit && length > *sink.limit - sink.body.size()) {
    sink.too_large = true;
    return 0;
  }
  sink.body.append(data, length);
  return length;
}

// libcurl's progress callback: a non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Runs the transfer of `easy` to its end, like curl_easy_perform, but wakes from the wait for the
// peer as soon as `stop` is requested, so that the progress callback ends an abandoned transfer
// at once rather than at libcurl's next idle check, up to a second later.
CURLcode perform(CURL* easy, const std::stop_token& stop) {
  if (!stop.stop_possible()) return curl_easy_perform(easy);
  if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  {
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (running > 0) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> host_of(const char* url) {
  if (!url || !*url) return std::nullopt;
  CURLU* parsed = curl_url();
  if (!parsed) return std::nullopt;
  std::optional<std::string> host;
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

// The scheme, host and port of an absolute http or https URL, lower case, the port filled in from
// the scheme when the URL names none; none for anything else.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
      return std::nullopt;
    }
    std::string out = to_lower(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// libcurl's error buffer is the most precise one-line description, but it often names the host,
// the address it resolved to or the URL. Such a text is replaced by the generic description of
// the error code, with the operating system's reason when there is one.
std::string describe_failure(CURL* easy, CURLcode code, const char* error_buffer,
                             std::string_view url) {
  std::vector<std::string> forbidden{to_lower(url)};
  const std::string url_text(url);
  if (auto host = host_of(url_text.c_str())) forbidden.push_back(to_lower(*host));
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    forbidden.push_back(to_lower(effective));
    if (auto host = host_of(effective)) forbidden.push_back(to_lower(*host));
  }
  char* ip = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) {
    forbidden.push_back(to_lower(ip));
  }
  forbidden.push_back("://");
  // Hosts in brackets ("[::1]") are also named without them.
  for (std::size_t i = 0, n = forbidden.size(); i < n; ++i) {
    const std::string& f = forbidden[i];
    if (f.size() > 2 && f.front() == '[' && f.back() == ']') {
      forbidden.push_back(f.substr(1, f.size() - 2));
    }
  }

  std::string detail(error_buffer ? error_buffer : "");
  if (const auto end = detail.find_first_of("\r\n"); end != std::string::npos) detail.resize(end);
  const std::string lowered = to_lower(detail);
  const bool clean = std::none_of(forbidden.begin(), forbidden.end(), [&](const std::string& f) {
    return !f.empty() && lowered.find(f) != std::string::npos;
  });
  if (!detail.empty() && clean) return detail;

  std::string text = curl_easy_strerror(code);
  long os_errno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    text += ": " + std::generic_category().message(static_cast<int>(os_errno));
  }
  return text;
}

std::string header_line(const std::string& name, const std::string& value) {
  // "Name:" with nothing after it would make libcurl drop the header; "Name;" sends it empty.
  return value.empty() ? name + ";" : name + ": " + value;
}

TransportError failed(std::string description) {
  return TransportError{.kind = TransportErrorKind::Failed, .description = std::move(description)};
}

}  // namespace

std::string default_user_agent() {
  return fmt::format("Orvanta/{} (+{}/knoten)", ORVANTA_VERSION, ORVANTA_SITE_ORIGIN);
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool is_valid_header_name(std::string_view name) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

std::string encode_path_segment(std::string_view text) {
  const bool only_dots =
      !text.empty() && text.size() <= 2 && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep =
        std::isalnum(b) || c == '-' || c == '_' || c == '~' || (c == '.' && !only_dots);
    if (keep && b < 0x80) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

// One lock per kind of shared data, so DNS, connection and TLS session lookups of different
// threads do not wait for each other.
struct HttpClient::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  ~Shared() {
    if (handle) curl_share_cleanup(handle);
  }
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(ClientOptions options) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));

  auto shared = std::make_unique<Shared>();
  shared->handle = curl_share_init();
  if (!shared->handle) return std::unexpected(std::string("curl_share_init failed"));
  CURLSHcode rc = curl_share_setopt(shared->handle, CURLSHOPT_LOCKFUNC, &Shared::lock);
  if (rc == CURLSHE_OK)
    rc = curl_share_setopt(shared->handle, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(shared->handle, CURLSHOPT_USERDATA, shared.get());
  for (const curl_lock_data data :
       {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (rc == CURLSHE_OK) rc = curl_share_setopt(shared->handle, CURLSHOPT_SHARE, data);
  }
  if (rc != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(rc)));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

HttpClient::HttpClient(ClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

namespace {

// One request of a send: the first, or one that a redirect asked for.
struct Hop {
  Method method = Method::Get;
  std::string url;
  bool with_credentials = true;
};

// The header lines of a hop; none when a header cannot be carried or memory runs out.
std::expected<std::unique_ptr<curl_slist, SlistDeleter>, TransportError> header_lines(
    const Request& request, const Hop& hop) {
  std::unique_ptr<curl_slist, SlistDeleter> lines;
  const auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(lines.get(), line.c_str());
    if (!next) return false;
    (void)lines.release();
    lines.reset(next);
    return true;
  };
  const auto add_all = [&](const auto& headers) -> std::optional<TransportError> {
    for (const auto& [name, value] : headers) {
      if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
        return failed("invalid header");
      }
      if (!add(header_line(name, value))) return failed("out of memory");
    }
    return std::nullopt;
  };
  if (auto error = add_all(request.headers)) return std::unexpected(std::move(*error));
  if (hop.with_credentials) {
    if (auto error = add_all(request.credentials)) return std::unexpected(std::move(*error));
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (hop.method == Method::Post && !add("Expect:"))
    return std::unexpected(failed("out of memory"));
  // libcurl would add "Accept: */*"; a request that names no accept header sends none.
  const bool names_accept = std::ranges::any_of(request.headers, [](const auto& header) {
    return header.first.size() == 6 && strncasecmp(header.first.c_str(), "accept", 6) == 0;
  });
  if (!names_accept && !add("Accept:")) return std::unexpected(failed("out of memory"));
  return lines;
}

// The answer of one hop, or where its redirect leads.
struct HopOutcome {
  Response response;
  long status = 0;
  std::optional<std::string> redirect;
};

}  // namespace

namespace {

// One request of a send, its redirect not followed.
std::expected<HopOutcome, TransportError> send_hop(const ClientOptions& options, CURLSH* share,
                                                   const Request& request, const Hop& hop,
                                                   std::chrono::milliseconds time_left) {
  auto headers = header_lines(request, hop);
  if (!headers) return std::unexpected(std::move(headers.error()));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(failed("curl_easy_init failed"));
  CURL* e = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = "";
  BodySink sink{.easy = e,
                .limit = request.max_body_bytes,
                .skip_error_body = request.skip_error_body,
                .status_checked = false,
                .skipped = false,
                .too_large = false,
                .body = {}};
  const curl_blob trusted{.data = const_cast<char*>(options.trusted_ca_pem.data()),
                          .len = options.trusted_ca_pem.size(),
                          .flags = CURL_BLOB_COPY};

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, hop.url.c_str());
  set(CURLOPT_SHARE, share);
  set(CURLOPT_NOSIGNAL, 1L);  // several threads send at once; no SIGALRM for resolver time-outs
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(time_left.count()));
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.trusted_ca_pem.empty()) set(CURLOPT_CAINFO_BLOB, &trusted);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by `send`, which decides per hop what goes along.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &sink);
  if (*headers) set(CURLOPT_HTTPHEADER, headers->get());
  if (request.stop.stop_possible()) {
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &request.stop);
    set(CURLOPT_NOPROGRESS, 0L);
  }
  if (hop.method == Method::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (rc != CURLE_OK) {
    return std::unexpected(failed(describe_failure(e, rc, error_buffer, hop.url)));
  }

  rc = perform(e, request.stop);
  if (sink.too_large) {
    return std::unexpected(TransportError{.kind = TransportErrorKind::TooLarge,
                                          .description = "body exceeds the size limit",
                                          .body_bytes = sink.body.size()});
  }
  if (rc != CURLE_OK && !sink.skipped) {
    TransportError error = failed(describe_failure(e, rc, error_buffer, hop.url));
    error.body_bytes = sink.body.size();
    return std::unexpected(std::move(error));
  }
  HopOutcome outcome;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.redirect = redirect_target(e);
  outcome.response.status = static_cast<std::uint16_t>(std::clamp(outcome.status, 0L, 65535L));
  if (!sink.skipped) outcome.response.body = std::move(sink.body);
  return outcome;
}

}  // namespace

std::expected<Response, TransportError> HttpClient::send(const Request& request) const {
  if (request.invalid) return std::unexpected(failed(*request.invalid));
  const auto asked = origin_of(request.url);
  // The whole request, redirects included, ends at the client's request time-out.
  const auto deadline = std::chrono::steady_clock::now() + options_.request_timeout;

  Hop hop{.method = request.method, .url = request.url, .with_credentials = true};
  for (long redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto outcome = send_hop(options_, shared_->handle, request, hop,
                            std::max(left, std::chrono::milliseconds(1)));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (!outcome->redirect) return std::move(outcome->response);
    if (redirects == kMaxRedirects) {
      return std::unexpected(failed(fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
    }
    const auto from = origin_of(hop.url);
    const auto to = origin_of(*outcome->redirect);
    if (!from || !to) return std::unexpected(failed("redirect to an unsupported address"));
    // An answer that came over TLS never sends the client on in the clear.
    if (from->scheme == "https" && to->scheme == "http") {
      return std::unexpected(failed("redirect from https to http refused"));
    }
    // Tokens go to the origin that was asked and nowhere else; once dropped they stay dropped.
    hop.with_credentials = hop.with_credentials && asked && *to == *asked;
    if (outcome->status == 303 ||
        (hop.method == Method::Post && (outcome->status == 301 || outcome->status == 302))) {
      hop.method = Method::Get;
    }
    hop.url = std::move(*outcome->redirect);
  }
}

}  // namespace orvanta::http
