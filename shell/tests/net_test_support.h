#pragma once
// What the network plugin tests share: an application without a display whose page scripts
// are recorded, decoding of what a channel delivered, and a test CA with server certificates
// made by the openssl program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capabilities.h"
#include "core/app.h"
#include "core/base64.h"
#include "core/builder.h"
#include "core/permissions.h"
#include "test_platform.h"

namespace net_test {

using shell::Bytes;
using shell::Json;
using shell::Reply;
using namespace std::chrono_literals;

using Platform = shell::testing::RecordingPlatform;

// {"__bytes": base64} as the page bridge would revive it.
inline Bytes bytes_of(const Json& j) {
  if (!j.is_object() || !j.contains("__bytes")) {
    ADD_FAILURE() << "not bytes: " << j.dump();
    return {};
  }
  auto bytes = shell::base64_decode(j["__bytes"].get<std::string>());
  if (!bytes) ADD_FAILURE() << "not base64: " << j.dump();
  return bytes.value_or(Bytes{});
}

inline std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// What one channel has delivered so far, in index order; `ended` once it was closed.
struct ChannelLog {
  std::vector<Json> messages;
  bool ended = false;
};

// An application with one plugin under test and the shipped capability set.
class Harness {
 public:
  explicit Harness(shell::PluginPtr plugin, const std::function<void(shell::AppContext&)>& configure = {}) {
    auto b = shell::Builder::default_builder();
    b.plugin(std::move(plugin));
    shell::AppContext ctx;
    ctx.config.identifier = "com.vlm.rec";
    if (configure) configure(ctx);
    app = std::move(b).into_app(std::move(ctx));
    app->attach_platform(&platform);
    // The tests trust their own CA through VLM_EXTRA_CA_FILE, which counts only under automation.
    app->set_automation(true);
    auto cap = shell::parse_capability(app::capability_json());
    auto perms = shell::parse_permission_manifests(app::permission_manifests_json());
    EXPECT_TRUE(cap.ok() && perms.ok());
    app->set_permissions(std::make_shared<shell::PermissionChecker>(cap.value(), shell::BaseFolders{}, perms.value()));
    app->setup_plugins();
  }
  ~Harness() { app->shutdown(); }

  // Sends a call as the page would and waits for its answer, running posted main-thread work.
  std::future<Reply> start(const std::string& cmd, Json args) {
    shell::Invocation inv;
    inv.cmd = cmd;
    inv.body.args = std::move(args);
    return dispatch(std::move(inv));
  }
  std::future<Reply> start_bytes(const std::string& cmd, Bytes bytes, std::map<std::string, std::string> headers) {
    shell::Invocation inv;
    inv.cmd = cmd;
    inv.body.is_bytes = true;
    inv.body.bytes = std::move(bytes);
    inv.body.headers = std::move(headers);
    return dispatch(std::move(inv));
  }
  Reply wait(std::future<Reply>& f, std::chrono::milliseconds timeout = 15s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (f.wait_for(2ms) != std::future_status::ready) {
      platform.drain();
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "no answer in time";
        return Reply{Reply::Kind::error, nullptr, {}, "<timed out>"};
      }
    }
    platform.drain();
    return f.get();
  }
  Reply call(const std::string& cmd, Json args) {
    auto f = start(cmd, std::move(args));
    return wait(f);
  }
  Reply call_bytes(const std::string& cmd, Bytes bytes, std::map<std::string, std::string> headers) {
    auto f = start_bytes(cmd, std::move(bytes), std::move(headers));
    return wait(f);
  }

  ChannelLog channel(std::uint32_t id) {
    platform.drain();
    const std::string prefix = "runCallback(" + std::to_string(id) + ",";
    std::map<std::uint64_t, Json> packets;
    for (const auto& s : platform.scripts) {
      auto at = s.find(prefix);
      if (at == std::string::npos) continue;
      auto body = s.substr(at + prefix.size());
      body.pop_back();  // the call's closing parenthesis
      Json p = Json::parse(body);
      packets[p["index"].get<std::uint64_t>()] = p;
    }
    ChannelLog log;
    std::uint64_t next = 0;
    for (auto& [index, p] : packets) {
      if (index != next++) break;  // a later one waits for its predecessor, as in the page
      if (p.value("end", false)) {
        log.ended = true;
        break;
      }
      log.messages.push_back(p["message"]);
    }
    return log;
  }

  // Waits until the channel's log satisfies `done`.
  ChannelLog wait_channel(std::uint32_t id, const std::function<bool(const ChannelLog&)>& done,
                          std::chrono::milliseconds timeout = 15s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto log = channel(id);
      if (done(log)) return log;
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "channel " << id << " did not get there in time; has " << log.messages.size()
                      << " messages, ended " << log.ended;
        return log;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  Platform platform;
  std::unique_ptr<shell::App> app;

 private:
  std::future<Reply> dispatch(shell::Invocation inv) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    inv.responder = shell::Responder([p](Reply r) { p->set_value(std::move(r)); });
    app->handle_ipc(std::move(inv));
    return f;
  }
};

inline std::string channel_arg(std::uint32_t id) { return "__CHANNEL__:" + std::to_string(id); }

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A throw-away CA and two server certificates it signed: one for 127.0.0.1 and localhost, one
// for another name only. Made once per test run.
class TestPki {
 public:
  static const TestPki& get() {
    static TestPki pki;
    return pki;
  }
  std::filesystem::path dir, ca, server_cert, server_key, other_cert, other_key;

 private:
  TestPki() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "shell-pki-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    ca = dir / "ca.pem";
    server_cert = dir / "server.pem";
    server_key = dir / "server.key";
    other_cert = dir / "other.pem";
    other_key = dir / "other.key";
    const std::string d = dir.string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=shell-test-ca"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " +
        d + "/ca.key -out " + ca.string());
    issue("server", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    issue("other", "subjectAltName=DNS:other.example");
  }
  ~TestPki() { std::filesystem::remove_all(dir); }

  void issue(const std::string& name, const std::string& san) {
    const std::string d = dir.string();
    std::ofstream(dir / (name + ".ext")) << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" + name + " -keyout " + d +
        "/" + name + ".key -out " + d + "/" + name + ".csr");
    run("openssl x509 -req -days 2 -in " + d + "/" + name + ".csr -CA " + ca.string() + " -CAkey " + d +
        "/ca.key -CAcreateserial -extfile " + d + "/" + name + ".ext -out " + d + "/" + name + ".pem");
  }

  static void run(const std::string& command) {
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) ADD_FAILURE() << "failed: " << command;
  }
};

}  // namespace net_test
