#pragma once
// The web view's trust in the installation's extra certificate authorities (core/tls.h), which
// the web engine cannot be given as a file. Certificate checks stay on: a server certificate is
// allowed for a host only when its chain verifies against one of those authorities for that
// very host, and then only for that host.
//
// - Before a frame navigates to an https host it has not seen, the host is probed once: a TLS
//   handshake that accepts only a chain verifying against the extra authorities, whose server
//   certificate is then allowed for the host. The probe is synchronous and bounded, so the
//   navigation that follows already finds the certificate allowed.
// - A subresource that fails with TLS errors has its presented chain verified the same way and,
//   when it verifies, the certificate is allowed so that the next attempt succeeds.
// With no extra authorities configured nothing is watched.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace shell::gtk {

class ExtraCaTrust {
 public:
  // Null when none of the files holds a readable certificate authority.
  static std::unique_ptr<ExtraCaTrust> create(const std::vector<std::string>& ca_files);
  ~ExtraCaTrust();
  ExtraCaTrust(const ExtraCaTrust&) = delete;
  ExtraCaTrust& operator=(const ExtraCaTrust&) = delete;

  // True when the chain of `certificate` verifies against an extra authority for host:port.
  bool verifies(GTlsCertificate* certificate, const std::string& host, std::uint16_t port) const;
  // Handshakes with host:port (bounded by `timeout_seconds`) and gives the server certificate
  // when its chain verifies against an extra authority; null otherwise (owned by the caller).
  GTlsCertificate* probe(const std::string& host, std::uint16_t port, unsigned timeout_seconds = 3) const;

  // Applies the rules above to a web view.
  void watch(WebKitWebView* view);

 private:
  explicit ExtraCaTrust(std::vector<GTlsDatabase*> databases) : databases_(std::move(databases)) {}
  void allow(WebKitWebContext* context, GTlsCertificate* certificate, const std::string& host);
  void before_navigation(WebKitWebContext* context, const char* uri);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_resource_load_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
  static void on_resource_tls_errors(WebKitWebResource*, GTlsCertificate*, GTlsCertificateFlags, gpointer self);

  std::vector<GTlsDatabase*> databases_;
  WebKitWebContext* context_ = nullptr;
  std::set<std::string> probed_;  // host:port already probed this run
};

}  // namespace shell::gtk
