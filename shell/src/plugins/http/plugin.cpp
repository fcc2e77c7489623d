// The HTTP plugin: the page's fetch, run by libcurl outside the web view.
//   fetch {clientConfig}            -> rid of the request (a body comes as the bytes payload);
//                                      clientConfig.timeout (ms) bounds the whole exchange
//   fetch_send {rid}                -> {status, statusText, url, headers, rid of the response}
//   fetch_read_body {rid, streamChannel} streams the body's chunks, then closes the channel
//   fetch_cancel {rid}
// Addresses are checked against the command scopes of "fetch" before anything is sent.
// Redirects are followed, compressed bodies decoded, and TLS always verified against the
// system's trusted certificates plus any extra CA file named by the installation setting
// plugins.tls.extra_ca_file or, under automation, by the environment variable VLM_EXTRA_CA_FILE.
//
// Nothing here logs: headers and bodies carry keys and tokens.
#include <cstdlib>

#include "core/app.h"
#include "core/args.h"
#include "core/channel.h"
#include "core/command_table.h"
#include "core/permissions.h"
#include "core/tls.h"
#include "plugins/http/engine.h"
#include "plugins/plugins.h"

namespace shell::plugins::http {

namespace {

using shell::extra_ca_files;

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "http"; }

  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<Plugin> commands = {
        {"fetch", &Plugin::fetch},
        {"fetch_send", &Plugin::fetch_send},
        {"fetch_read_body", &Plugin::fetch_read_body},
        {"fetch_cancel", &Plugin::fetch_cancel},
    };
    return commands.dispatch(*this, command, inv);
  }

  void shutdown() override {
    if (engine_) engine_->stop();
  }

 private:
  CommandResult fetch(Invocation& inv) {
    auto spec = parse_client_config(inv);
    if (!spec) return err(spec.error());
    const PermissionChecker* permissions = inv.app->permissions();
    if (!permissions || !permissions->url_allowed("plugin:http|fetch", inv.window_label, spec.value().url))
      return err("url not allowed on the configured scope: " + spec.value().url);
    auto rid = engine(*inv.app).prepare(std::move(spec).value());
    if (!rid) return err(rid.error());
    return rid.value();
  }

  // The engine answers these once the transfer has got there.
  CommandResult fetch_send(Invocation& inv) {
    ArgReader args(inv);
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    engine(*inv.app).send(*rid, inv.responder);
    return CommandResult::answered();
  }

  CommandResult fetch_read_body(Invocation& inv) {
    ArgReader args(inv);
    auto rid = args.get<std::uint32_t>("rid");
    auto channel = args.get<Channel>("streamChannel");
    if (!args) return err(args.error());
    engine(*inv.app).read_body(*rid, std::move(*channel), inv.responder);
    return CommandResult::answered();
  }

  CommandResult fetch_cancel(Invocation& inv) {
    ArgReader args(inv);
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    engine(*inv.app).cancel(*rid, inv.responder);
    return CommandResult::answered();
  }

  // Started at the first call, with the application the calls come from.
  Engine& engine(App& app) {
    if (!engine_) engine_ = Engine::start(app, extra_ca_files(app.context(), app.automation()));
    return *engine_;
  }

  std::shared_ptr<Engine> engine_;
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::http
