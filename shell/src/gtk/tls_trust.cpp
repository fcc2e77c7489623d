/*
 * Verifies server chains against extra authority files, each loaded as a GTlsDatabase, and hooks a
 * web view so that a certificate passing that check is allowed for its host in the web context.
 * Navigations pass through on_decide_policy to before_navigation, which probes each new host:port
 * once with a blocking handshake. Each resource gets a handler for TLS failures that checks the
 * chain it presented. The probed_ set and context_ are shared by these paths, and watch must run
 * before a resource failure can use context_.
 */
#include "gtk/tls_trust.h"

namespace shell::gtk {

namespace {

// Handed by pointer to one probe's signal handlers; it lives on probe's stack for the length of
// its synchronous connect.
struct ProbeState {
  const ExtraCaTrust* trust;
  std::string host;
  std::uint16_t port;
};

// Only a chain the extra authorities vouch for is accepted when the system store has none.
gboolean on_probe_accept(GTlsConnection*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
  // Returning TRUE accepts the peer whatever flags GIO reported; the chain is judged only by the
  // extra databases, for the probed host and port.
  auto* state = static_cast<ProbeState*>(data);
  return state->trust->verifies(peer, state->host, state->port);
}

// The client emits TLS_HANDSHAKING just before the handshake, the last moment to hook
// accept-certificate onto the TLS connection it built.
void on_probe_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                    gpointer data) {
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection))
    g_signal_connect(connection, "accept-certificate", G_CALLBACK(on_probe_accept), data);
}

struct HttpsTarget {
  std::string host;
  std::uint16_t port = 443;
};

bool https_target(const char* uri, HttpsTarget& out) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
  if (ok) {
    out.host = host;
    int port = g_uri_get_port(parsed);
    // g_uri_get_port gives -1 when the URI names no port, which maps to 443.
    out.port = port > 0 ? static_cast<std::uint16_t>(port) : 443;
  }
  g_uri_unref(parsed);
  return ok;
}

}  // namespace

// Files that do not load are skipped silently, so three paths with one unreadable give two
// databases.
std::unique_ptr<ExtraCaTrust> ExtraCaTrust::create(const std::vector<std::string>& ca_files) {
  std::vector<GTlsDatabase*> databases;
  for (const auto& file : ca_files) {
    if (GTlsDatabase* db = g_tls_file_database_new(file.c_str(), nullptr)) databases.push_back(db);
  }
  if (databases.empty()) return nullptr;
  return std::unique_ptr<ExtraCaTrust>(new ExtraCaTrust(std::move(databases)));
}

ExtraCaTrust::~ExtraCaTrust() {
  for (GTlsDatabase* db : databases_) g_object_unref(db);
}

// Trusted when any single database reports no flags at all. Host:port is the identity, so a
// certificate for another name fails. A null certificate or empty host is rejected before any
// lookup.
bool ExtraCaTrust::verifies(GTlsCertificate* certificate, const std::string& host, std::uint16_t port) const {
  if (!certificate || host.empty()) return false;
  GSocketConnectable* identity = g_network_address_new(host.c_str(), port);
  bool trusted = false;
  for (GTlsDatabase* db : databases_) {
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(db, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                    G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    if (flags == 0) {
      trusted = true;
      break;
    }
  }
  g_object_unref(identity);
  return trusted;
}

// The connect is synchronous with TLS on, so the handshake ends before it returns, bounded by the
// timeout.
GTlsCertificate* ExtraCaTrust::probe(const std::string& host, std::uint16_t port, unsigned timeout_seconds) const {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, timeout_seconds);
  ProbeState state{this, host, port};
  g_signal_connect(client, "event", G_CALLBACK(on_probe_event), &state);
  GSocketConnection* connection = g_socket_client_connect_to_host(client, host.c_str(), port, nullptr, nullptr);
  GTlsCertificate* result = nullptr;
  if (connection) {
    // With TLS on, the client wraps the TLS stream in a TCP wrapper connection; the TLS connection
    // is its base stream.
    GIOStream* stream = G_IS_TCP_WRAPPER_CONNECTION(connection)
                            ? g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection))
                            : G_IO_STREAM(connection);
    if (G_IS_TLS_CONNECTION(stream)) {
      GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(stream));
      // Checked again because the system store may have accepted the peer without the handler
      // running. The extra reference returned belongs to the caller.
      if (peer && verifies(peer, host, port)) result = G_TLS_CERTIFICATE(g_object_ref(peer));
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
  }
  g_object_unref(client);
  return result;
}

void ExtraCaTrust::watch(WebKitWebView* view) {
  // The shell's views share one web context; failed resources do not name their view.
  context_ = webkit_web_view_get_context(view);
  // Both handlers get this object as data, so it must outlive the view's signals.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&ExtraCaTrust::on_decide_policy), this);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(&ExtraCaTrust::on_resource_load_started), this);
}

void ExtraCaTrust::allow(WebKitWebContext* context, GTlsCertificate* certificate, const std::string& host) {
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
}

void ExtraCaTrust::before_navigation(WebKitWebContext* context, const char* uri) {
  HttpsTarget target;
  if (!https_target(uri, target)) return;
  std::string key = target.host + ":" + std::to_string(target.port);
  // Keyed by host:port, so example.org:443 and example.org:8443 are probed separately. The key
  // stays after a failed probe too, so no host:port is probed twice in a run.
  if (!probed_.insert(key).second) return;
  if (GTlsCertificate* certificate = probe(target.host, target.port)) {
    allow(context, certificate, target.host);
    g_object_unref(certificate);
  }
}

// Never decides: the probe runs before whatever policy the other handlers apply.
gboolean ExtraCaTrust::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  // Only navigation decisions carry a request to probe; other decision types pass untouched.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  if (request)
    static_cast<ExtraCaTrust*>(self)->before_navigation(webkit_web_view_get_context(view),
                                                        webkit_uri_request_get_uri(request));
  // FALSE leaves the decision to the other handlers.
  return FALSE;
}

void ExtraCaTrust::on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                                            gpointer self) {
  // The TLS failure signal belongs to the resource, not the view, so each resource gets its own
  // handler.
  g_signal_connect(resource, "failed-with-tls-errors", G_CALLBACK(&ExtraCaTrust::on_resource_tls_errors), self);
}

// Allowing the certificate does not rescue this load; it lets later loads of the same host
// succeed.
void ExtraCaTrust::on_resource_tls_errors(WebKitWebResource* resource, GTlsCertificate* certificate,
                                          GTlsCertificateFlags, gpointer self) {
  auto* trust = static_cast<ExtraCaTrust*>(self);
  HttpsTarget target;
  if (!https_target(webkit_web_resource_get_uri(resource), target)) return;
  if (!trust->verifies(certificate, target.host, target.port)) return;
  // context_ stays null until watch has run.
  if (trust->context_) trust->allow(trust->context_, certificate, target.host);
}

}  // namespace shell::gtk
