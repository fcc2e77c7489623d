#pragma once
// One call from the page: the command name, its arguments (a JSON object or raw bytes),
// the window it came from, and a responder that can be answered from any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

class App;

struct Reply {
  enum class Kind { json, bytes, error };
  Kind kind = Kind::json;
  Json value;         // kind == json
  Bytes bytes;        // kind == bytes
  std::string error;  // kind == error
};

// Answers one call exactly once. Copies share the same call; later answers are dropped.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(Json value) const { send(Reply{Reply::Kind::json, std::move(value), {}, {}}); }
  void resolve_bytes(Bytes bytes) const { send(Reply{Reply::Kind::bytes, nullptr, std::move(bytes), {}}); }
  void reject(std::string error) const { send(Reply{Reply::Kind::error, nullptr, {}, std::move(error)}); }
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void send(Reply r) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(std::move(r));
  }
  std::shared_ptr<State> state_;
};

struct InvokeBody {
  bool is_bytes = false;
  Json args = Json::object();                  // when !is_bytes
  Bytes bytes;                                 // when is_bytes
  std::map<std::string, std::string> headers;  // sent with a bytes payload
};

struct Invocation {
  std::string cmd;
  InvokeBody body;
  Responder responder;
  std::string window_label = "main";
  std::uint64_t page = 0;    // which document of the window made the call (PageMessages::page_of)
  bool local_origin = true;  // the page was served from the embedded assets
  App* app = nullptr;        // the application handle; supplied by the shell, never by the caller
};

// The program's own command handler: returns true when it took the call (and will answer it).
using CommandHandler = std::function<bool(Invocation&&)>;

}  // namespace shell
