// HttpClient against an HTTPS server on loopback whose certificate no CA vouches for.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "backend/loopback_server.h"
#include "orvanta/http_client.h"

namespace orvanta::http {
namespace {

using orvanta::testing::expect_no_address;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

struct Credentials {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::unique_ptr<X509, CertDeleter> cert;
};

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A fresh P-256 key and a self-signed server certificate for `alt_names` (subjectAltName
// syntax), valid from an hour ago for a day.
std::optional<Credentials> make_self_signed(const char* common_name, const char* alt_names) {
  Credentials out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  if (!out.key || !out.cert) return std::nullopt;
  X509* cert = out.cert.get();
  X509_NAME* name = X509_get_subject_name(cert);
  const bool ok =
      X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) == 1 &&
      X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, out.key.get()) == 1 &&
      add_extension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(cert, NID_key_usage, "critical,digitalSignature") &&
      add_extension(cert, NID_ext_key_usage, "serverAuth") &&
      add_extension(cert, NID_subject_alt_name, alt_names) &&
      X509_sign(cert, out.key.get(), EVP_sha256()) > 0;
  if (!ok) return std::nullopt;
  return out;
}

// HTTPS on 127.0.0.1 with the given certificate and the routes that `routes` sets; every request
// is counted.
class TlsServer {
 public:
  TlsServer(X509* cert, EVP_PKEY* key, const std::function<void(httplib::Server&)>& routes)
      : server_(cert, key) {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes(server_);
    if (!server_.is_valid()) return;
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TlsServer() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
};

void answer_204(httplib::Server& s) {
  s.Get("/v1/node/me", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
}

// The certificate as PEM text, for a client that is to trust it.
std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

TEST(TlsTest, UntrustedCertificateIsRefusedWithoutNamingThePeer) {
  const auto credentials = make_self_signed("localhost", "DNS:localhost,IP:127.0.0.1");
  ASSERT_TRUE(credentials.has_value());
  TlsServer server(credentials->cert.get(), credentials->key.get(), answer_204);
  ASSERT_GT(server.port(), 0);
  const std::string port = std::to_string(server.port());

  // The server and its certificate are sound for this address once the certificate is trusted,
  // so a refusal below comes from the missing trust and nothing else.
  {
    httplib::SSLClient trusting("127.0.0.1", server.port());
    X509_STORE* store = X509_STORE_new();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(X509_STORE_add_cert(store, credentials->cert.get()), 1);
    trusting.set_ca_cert_store(store);  // the client owns the store from here on
    trusting.enable_server_certificate_verification(true);
    const auto answer = trusting.Get("/v1/node/me");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 204);
  }
  ASSERT_EQ(server.requests(), 1);

  auto client = HttpClient::create();
  ASSERT_TRUE(client.has_value()) << client.error();
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    Request request;
    request.url = "https://" + host + ":" + port + "/v1/node/me";
    const auto response = (*client)->send(request);
    ASSERT_FALSE(response.has_value()) << response->status;
    EXPECT_EQ(response.error().kind, TransportErrorKind::Failed);
    const std::string& text = response.error().description;
    EXPECT_NE(lowered(text).find("certificate"), std::string::npos) << text;
    expect_no_address(text, server.port());
  }
  EXPECT_EQ(server.requests(), 1);
}

// An answer that came over TLS never sends the client on in the clear: a redirect from https to
// http fails without any request reaching the plain server, while one to another https origin that
// the client trusts is followed.
TEST(TlsTest, RedirectNeverLeavesHttpsForHttp) {
  const auto credentials = make_self_signed("localhost", "DNS:localhost,IP:127.0.0.1");
  ASSERT_TRUE(credentials.has_value());
  orvanta::testing::LoopbackServer plain([](httplib::Server& s) {
    s.Get("/land", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  TlsServer secure_target(credentials->cert.get(), credentials->key.get(), [](httplib::Server& s) {
    s.Get("/land", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  });
  ASSERT_GT(secure_target.port(), 0);
  TlsServer server(credentials->cert.get(), credentials->key.get(), [&](httplib::Server& s) {
    s.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain.base() + "/land");
    });
    s.Get("/across", [&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(secure_target.base() + "/land");
    });
  });
  ASSERT_GT(server.port(), 0);

  auto client =
      HttpClient::create(ClientOptions{.trusted_ca_pem = pem_of(credentials->cert.get())});
  ASSERT_TRUE(client.has_value()) << client.error();
  Request across;
  across.url = server.base() + "/across";
  const auto followed = (*client)->send(across);
  ASSERT_TRUE(followed.has_value()) << followed.error().description;
  EXPECT_EQ(followed->status, 204);
  EXPECT_EQ(secure_target.requests(), 1);

  Request down;
  down.url = server.base() + "/down";
  down.credentials = {{"x-node-token", "secret"}};
  const auto refused = (*client)->send(down);
  ASSERT_FALSE(refused.has_value()) << refused->status;
  EXPECT_EQ(refused.error().kind, TransportErrorKind::Failed);
  expect_no_address(refused.error().description, plain.port());
  EXPECT_TRUE(plain.received().empty());
}

}  // namespace
}  // namespace orvanta::http
