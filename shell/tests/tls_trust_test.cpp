// The web view's trust in the extra certificate authorities: which presented chains verify,
// and the probe that fetches a server's certificate before a frame loads from it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gtk/tls_trust.h"
#include "loopback_server.h"
#include "net_test_support.h"

using net_test::TestPki;
using shell::gtk::ExtraCaTrust;

namespace {

// Accepts TLS connections on 127.0.0.1 with the given certificate and completes handshakes.
class TlsServer {
 public:
  // Starts a loopback TLS server that presents the given certificate and key and counts completed
  // handshakes. The port is read back once the server is running.
  TlsServer(const std::filesystem::path& cert, const std::filesystem::path& key)
      : server_([this](auto&, int) { ++handshakes; }, net_test::LoopbackServer::Certificate{cert, key}) {
    port = server_.port();
  }
  std::uint16_t port = 0;
  std::atomic<int> handshakes{0};

 private:
  net_test::LoopbackServer server_;
};

// The caller owns the returned reference and must unref it. On failure the check is recorded, but
// null is still returned.
GTlsCertificate* load(const std::filesystem::path& file) {
  GTlsCertificate* c = g_tls_certificate_new_from_file(file.string().c_str(), nullptr);
  EXPECT_NE(c, nullptr) << file;
  return c;
}

// A self-signed server certificate for 127.0.0.1 that no extra authority issued.
std::filesystem::path self_signed(const TestPki& pki) {
  // The certificate and key are made once per test PKI folder and reused by later calls. The key
  // is written beside the certificate as self.key, which the probe test hands to its server.
  auto cert = pki.dir / "self.pem";
  if (!std::filesystem::exists(cert)) {
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=self"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        (pki.dir / "self.key").string() + " -out " + cert.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  return cert;
}

}  // namespace

// create gives an object only when at least one authority file can be read; unreadable paths
// listed with a readable one are passed over.
TEST(ExtraCaTrust, NothingToWatchWithoutAReadableAuthority) {
  EXPECT_EQ(ExtraCaTrust::create({}), nullptr);
  EXPECT_EQ(ExtraCaTrust::create({"/nonexistent/ca.pem"}), nullptr);
  const auto& pki = TestPki::get();
  EXPECT_NE(ExtraCaTrust::create({"/nonexistent/ca.pem", pki.ca.string()}), nullptr);
}

// verifies needs a chain issued by the authority and a certificate valid for the host. The port
// plays no part, and a null certificate or an empty host is refused.
TEST(ExtraCaTrust, OnlyAChainOfTheAuthorityForItsOwnHostVerifies) {
  const auto& pki = TestPki::get();
  auto trust = ExtraCaTrust::create({pki.ca.string()});
  ASSERT_TRUE(trust);
  GTlsCertificate* server = load(pki.server_cert);
  GTlsCertificate* other = load(pki.other_cert);
  GTlsCertificate* foreign = load(self_signed(pki));
  EXPECT_TRUE(trust->verifies(server, "127.0.0.1", 443));
  EXPECT_TRUE(trust->verifies(server, "localhost", 8443));
  EXPECT_FALSE(trust->verifies(server, "example.com", 443)) << "a certificate is not good for another host";
  EXPECT_FALSE(trust->verifies(other, "127.0.0.1", 443));
  EXPECT_TRUE(trust->verifies(other, "other.example", 443));
  EXPECT_FALSE(trust->verifies(foreign, "127.0.0.1", 443)) << "a chain the authority did not sign";
  EXPECT_FALSE(trust->verifies(nullptr, "127.0.0.1", 443));
  EXPECT_FALSE(trust->verifies(server, "", 443));
  for (auto* c : {server, other, foreign}) g_object_unref(c);
}

// probe connects, takes the certificate the server presents, and returns it only if it verifies
// for the host; the caller owns what is returned.
TEST(ExtraCaTrust, TheProbeGivesTheServerCertificateOnlyWhenTheAuthorityVouchesForIt) {
  const auto& pki = TestPki::get();
  auto trust = ExtraCaTrust::create({pki.ca.string()});
  ASSERT_TRUE(trust);

  TlsServer good(pki.server_cert, pki.server_key);
  GTlsCertificate* got = trust->probe("127.0.0.1", good.port);
  ASSERT_NE(got, nullptr);
  GTlsCertificate* expected = load(pki.server_cert);
  EXPECT_TRUE(g_tls_certificate_is_same(got, expected));
  g_object_unref(got);
  g_object_unref(expected);

  TlsServer wrong_name(pki.other_cert, pki.other_key);
  EXPECT_EQ(trust->probe("127.0.0.1", wrong_name.port), nullptr);

  TlsServer foreign(self_signed(pki), pki.dir / "self.key");
  EXPECT_EQ(trust->probe("127.0.0.1", foreign.port), nullptr);

  // Nothing listening: refused at once, no certificate.
  std::uint16_t closed = 0;
  {
    // This server is destroyed at the end of the block, so nothing listens on its port when the
    // probe runs.
    TlsServer gone(pki.server_cert, pki.server_key);
    closed = gone.port;
  }
  EXPECT_EQ(trust->probe("127.0.0.1", closed, 1), nullptr);
}
