// The updater plugin: asks the update feeds for a newer release, downloads its package with
// progress, checks the package against the maker's public key and installs it.
//
// Commands (all answered from the worker pool; the main thread only reads the arguments):
//   check {headers?, timeout?, proxy?, target?} -> null or {rid, currentVersion, version, date, body, rawJson}
//   download {rid, onEvent}            the package, verified, kept in the resource
//   install {rid}                      replaces the running executable with the downloaded package
//   download_and_install {rid, onEvent}
// Progress reaches the channel as {event: "Started", data: {contentLength}},
// {event: "Progress", data: {chunkLength}} and {event: "Finished"}.
//
// On Linux the package is the new executable itself (not an archive). The Windows install mode
// of the settings ("passive") is what a Windows build hands to the downloaded installer; this
// build never runs an installer.
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/app.h"
#include "core/args.h"
#include "core/channel.h"
#include "core/command_table.h"
#include "core/tls.h"
#include "plugins/plugins.h"
#include "plugins/updater/fetch.h"
#include "plugins/updater/install.h"
#include "plugins/updater/manifest.h"
#include "plugins/updater/minisign.h"

namespace shell::plugins::updater {

namespace {

struct Settings {
  std::vector<std::string> endpoints;
  bool allow_insecure = false;
  std::string pubkey;
  std::vector<std::string> extra_ca_files;
};

Settings read_settings(const AppContext& context, bool automation) {
  Settings s;
  const auto& plugins = context.config.plugins;
  if (auto u = plugins.find("updater"); u != plugins.end() && u->is_object()) {
    if (auto e = u->find("endpoints"); e != u->end() && e->is_array())
      for (const auto& item : *e)
        if (item.is_string()) s.endpoints.push_back(item.get<std::string>());
    if (auto d = u->find("dangerousInsecureTransportProtocol"); d != u->end() && d->is_boolean())
      s.allow_insecure = d->get<bool>();
    if (auto k = u->find("pubkey"); k != u->end() && k->is_string()) s.pubkey = k->get<std::string>();
  }
  s.extra_ca_files = extra_ca_files(context, automation);
  return s;
}

// One update found by a check, held for the page under a resource id until it is closed.
class PendingUpdate final : public Resource {
 public:
  PendingUpdate(Release release, SemVer current, FetchOptions options, std::string pubkey,
                std::shared_ptr<std::atomic<bool>> stopping)
      : release(std::move(release)),
        current(std::move(current)),
        options(std::move(options)),
        pubkey(std::move(pubkey)),
        stopping(std::move(stopping)) {}

  const Release release;
  const SemVer current;  // the running version
  const FetchOptions options;
  const std::string pubkey;
  const std::shared_ptr<std::atomic<bool>> stopping;  // what options.cancelled points at

  // Closed by the page, by the page's end or by the shell's: a download under way stops.
  void close() override { closed = true; }
  std::atomic<bool> closed{false};

  std::mutex mutex;
  bool busy = false;               // a download or an install is running
  std::shared_ptr<Bytes> package;  // set only once its signature has been verified
};

Json event(const char* name, Json data = nullptr) {
  Json e = {{"event", name}};
  if (!data.is_null()) e["data"] = std::move(data);
  return e;
}

// The largest update manifest and package the updater takes: both are held in memory whole.
constexpr std::uint64_t manifest_limit = std::uint64_t(4) << 20;
constexpr std::uint64_t package_limit = std::uint64_t(512) << 20;

// Downloads the package, reporting progress, and keeps it once its signature holds.
Result<void> download(PendingUpdate& update, const Channel& channel) {
  // The network hands over pieces of a few kilobytes; the page hears of them in pieces of at
  // least this size, so a large package does not flood it with messages.
  constexpr std::size_t progress_step = 64 * 1024;
  std::size_t unreported = 0;
  auto report = [&] {
    if (unreported == 0) return;
    channel.send(event("Progress", {{"chunkLength", unreported}}));
    unreported = 0;
  };
  FetchProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) {
    channel.send(event("Started", {{"contentLength", length ? Json(*length) : Json(nullptr)}}));
  };
  progress.chunk = [&](std::size_t length) {
    unreported += length;
    if (unreported >= progress_step) report();
  };
  FetchOptions options = update.options;
  options.connect_timeout_ms = connect_bound_ms;
  options.stall_timeout_ms = stall_bound_ms;
  options.max_bytes = package_limit;
  options.cancelled = &update.closed;
  auto response = http_get(update.release.url, options, progress);
  if (!response) return err(response.error());
  if (response.value().status < 200 || response.value().status >= 300)
    return err("the update package could not be downloaded: the server answered with status " +
               std::to_string(response.value().status));
  report();
  channel.send(event("Finished"));

  auto package = std::make_shared<Bytes>(std::move(response.value().body));
  auto verified = verify_package(*package, update.release.signature, update.pubkey);
  if (!verified) return err(verified.error());
  // The signature holds, so its trusted comment is the maker's word: it must vouch for this
  // release, not an older one served under a newer manifest.
  auto signature = parse_signature(update.release.signature);
  if (!signature) return err(signature.error());
  auto vouched = check_signed_release(signature.value().trusted_comment, update.release, update.current);
  if (!vouched) return err(vouched.error());
  std::lock_guard lock(update.mutex);
  update.package = std::move(package);
  return ok();
}

Result<void> install(PendingUpdate& update) {
  std::shared_ptr<Bytes> package;
  {
    std::lock_guard lock(update.mutex);
    package = update.package;
  }
  if (!package) return err("the update has not been downloaded yet");
  auto target = running_executable();
  if (!target) return err(target.error());
  return replace_executable(*package, target.value());
}

class Plugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  void setup(App& app) override {
    app_ = &app;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    settings_ = read_settings(app.context(), app.automation());
    configured_endpoints_ = settings_.endpoints;
    if (app.automation()) {
      // Lets a test point the check at other feeds (an http one, a closed port) for the rest of
      // the run; without endpoints the configured ones return.
      app.add_automation_command("updater_endpoints", [this](Invocation&& inv) {
        ArgReader args(inv);
        auto endpoints = args.optional<std::vector<std::string>>("endpoints");
        if (!args) return inv.responder.reject(args.error());
        settings_.endpoints = endpoints->value_or(configured_endpoints_);
        inv.responder.resolve(nullptr);
      });
    }
  }

  void shutdown() override { stopping_->store(true); }

  bool handle(std::string_view command, Invocation&& inv) override {
    static const CommandTable<Plugin> commands = {
        {"check", &Plugin::check},
        {"download", [](Plugin& p, Invocation& inv) { return p.run(inv, true, false); }},
        {"install", [](Plugin& p, Invocation& inv) { return p.run(inv, false, true); }},
        {"download_and_install", [](Plugin& p, Invocation& inv) { return p.run(inv, true, true); }},
    };
    return commands.dispatch(*this, command, inv);
  }

 private:
  CommandResult check(Invocation& inv) {
    ArgReader args(inv);
    auto headers = args.optional<std::map<std::string, std::string>>("headers");
    auto timeout = args.optional<std::uint64_t>("timeout");
    auto proxy = args.optional<std::string>("proxy");
    auto target = args.optional<std::string>("target");
    if (!args) return err(args.error());

    FetchOptions options;
    if (*headers) options.headers = std::move(**headers);
    options.timeout_ms = *timeout;
    options.proxy = *proxy;
    options.extra_ca_files = settings_.extra_ca_files;
    options.https_only = !settings_.allow_insecure;
    options.cancelled = stopping_.get();

    std::string platform = target->value_or(std::string(platform_key()));
    app_->spawn([app = app_, settings = settings_, options = std::move(options), platform, stopping = stopping_,
                 responder = inv.responder]() mutable {
      auto found = find_release(settings, options, platform, app->context().package.version);
      if (!found) return responder.reject(found.error());
      if (!found.value()) return responder.resolve(nullptr);
      Release& release = *found.value();
      Json answer = {{"currentVersion", app->context().package.version.to_string()},
                     {"version", release.version},
                     {"date", release.date ? Json(*release.date) : Json(nullptr)},
                     {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                     {"rawJson", release.raw}};
      auto rid = app->resources().try_add(std::make_shared<PendingUpdate>(
          std::move(release), app->context().package.version, options, settings.pubkey, stopping));
      if (!rid) return responder.reject(rid.error());
      answer["rid"] = rid.value();
      responder.resolve(std::move(answer));
    });
    return CommandResult::answered();
  }

  // The configured endpoints in order; the first that gives a readable manifest decides.
  static Result<std::optional<Release>> find_release(const Settings& settings, FetchOptions options,
                                                     const std::string& platform, const SemVer& current) {
    auto secure = check_endpoints(settings.endpoints, settings.allow_insecure);
    if (!secure) return err(secure.error());
    if (options.headers.find("Accept") == options.headers.end()) options.headers["Accept"] = "application/json";
    options.max_bytes = manifest_limit;
    options.connect_timeout_ms = connect_bound_ms;
    if (!options.timeout_ms) options.timeout_ms = manifest_bound_ms;
    std::string reasons;
    for (const auto& endpoint : settings.endpoints) {
      auto reason = [&](const std::string& why) { reasons += (reasons.empty() ? "" : "; ") + endpoint + ": " + why; };
      auto response = http_get(endpoint, options);
      if (!response) {
        reason(response.error());
        if (options.cancelled && options.cancelled->load()) break;
        continue;
      }
      if (response.value().status < 200 || response.value().status >= 300) {
        reason("the server answered with status " + std::to_string(response.value().status));
        continue;
      }
      const auto& body = response.value().body;
      Json manifest = Json::parse(body.begin(), body.end(), nullptr, false);
      if (manifest.is_discarded()) {
        reason("the reply is not JSON");
        continue;
      }
      auto release = release_for(manifest, current, platform);
      if (!release) {
        reason(release.error());
        continue;
      }
      if (release.value() && !settings.allow_insecure && !is_https(release.value()->url)) {
        reason("the package address does not use https");
        continue;
      }
      return release;
    }
    return err("Could not fetch a valid release JSON from the remote (" + reasons + ")");
  }

  CommandResult run(Invocation& inv, bool do_download, bool do_install) {
    ArgReader args(inv);
    auto rid = args.get<std::uint32_t>("rid");
    if (!args) return err(args.error());
    Channel channel;
    if (do_download) {
      auto c = args.get<Channel>("onEvent");
      if (!args) return err(args.error());
      channel = *c;
    }
    auto update = app_->resources().get<PendingUpdate>(*rid);
    if (!update) return err("no pending update with resource id " + std::to_string(*rid));
    {
      std::lock_guard lock(update->mutex);
      if (update->busy) return err("the update is already being downloaded or installed");
      update->busy = true;
    }
    app_->spawn([update, channel, do_download, do_install, responder = inv.responder] {
      Result<void> result = ok();
      if (do_download) result = download(*update, channel);
      if (result && do_install) result = install(*update);
      {
        std::lock_guard lock(update->mutex);
        update->busy = false;
      }
      if (channel.valid()) channel.close();
      if (result)
        responder.resolve(nullptr);
      else
        responder.reject(result.error());
    });
    return CommandResult::answered();
  }

  App* app_ = nullptr;
  Settings settings_;
  std::vector<std::string> configured_endpoints_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

PluginPtr init() { return std::make_unique<Plugin>(); }

}  // namespace shell::plugins::updater
