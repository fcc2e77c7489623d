#include "plugins/http/engine.h"

#include "os/tls_trust.h"
#include "plugins/cloexec_socket.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace shell::plugins::http {

namespace {

constexpr long default_max_redirections = 20;
// Body bytes gathered before they go to the page as one chunk; whatever arrived in one turn
// of the loop goes out at the end of that turn anyway.
constexpr std::size_t chunk_bytes = 1 << 20;
constexpr long receive_buffer_bytes = 256 * 1024;
// At most this much of a body on its way to the page (sent, not yet handed over): past it the
// transfer waits, so a fast server and a busy page do not pile a whole body up in memory.
constexpr std::size_t queued_limit = 4u << 20;
// How often a transfer that waits for the page looks whether it may go on.
constexpr int page_wait_ms = 10;

const char* canceled_text = "Request canceled";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header bytes are read as the web platform reads them: each byte one character (U+0000 to U+00FF).
std::string isomorphic(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  explicit Transfer(Engine& engine) : engine(&engine) { error[0] = '\0'; }
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    static_cast<Transfer*>(self)->header_line(std::string_view(data, size * n));
    return size * n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (!t.head_final) t.engine->finalize_head(t);
    // Held by libcurl until the page asks for the body.
    if (!t.reading) {
      t.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t.pending.empty() && t.channel.queued_bytes() >= queued_limit) {
      t.waiting_for_page = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t.pending.insert(t.pending.end(), data, data + size * n);
    if (t.pending.size() >= chunk_bytes) t.flush();
    return size * n;
  }

  void header_line(std::string_view line) {
    if (head_final) return;  // trailers of a chunked body
    std::string_view content = trim(line);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response: the first, an interim one, or the next after a redirect.
      headers = Json::array();
      status_text.clear();
      auto sp = content.find(' ');
      if (sp != std::string_view::npos) {
        auto rest = content.substr(sp + 1);
        auto sp2 = rest.find(' ');
        if (sp2 != std::string_view::npos) status_text = isomorphic(trim(rest.substr(sp2 + 1)));
      }
      return;
    }
    if (content.empty()) {
      end_of_head();
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      // An old-style continuation of the previous field.
      auto& value = headers.back()[1].get_ref<std::string&>();
      value += " " + isomorphic(content);
      return;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return;
    headers.push_back(
        Json::array({isomorphic(trim(content.substr(0, colon))), isomorphic(trim(content.substr(colon + 1)))}));
  }

  // The head just read is the response the page gets unless it is an interim response or a
  // redirect that libcurl is about to follow.
  void end_of_head() {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return;
    // libcurl follows any 3xx that names a Location (or fails the transfer at the limit).
    if (follow && code >= 300 && code < 400 && has_location()) return;
    engine->finalize_head(*this);
  }

  bool has_location() const {
    for (const auto& pair : headers)
      if (lower(pair[0].get_ref<const std::string&>()) == "location") return true;
    return false;
  }

  void flush() {
    if (pending.empty() || !reading) return;
    channel.send_bytes(pending);
    pending.clear();
  }

  Engine* engine;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Bytes body;
  char error[CURL_ERROR_SIZE];
  bool follow = true;

  // From here on: engine thread only.
  enum class Stage { prepared, running, finished };
  Stage stage = Stage::prepared;
  Responder send_responder, read_responder;
  Channel channel;
  bool reading = false, paused = false, head_final = false;
  bool waiting_for_page = false;       // paused while too much of the body is on its way to the page
  std::optional<std::string> failure;  // a failure after the head, before the body was asked for
  std::string status_text;
  Json headers = Json::array();
  Bytes pending;
  std::uint32_t request_rid = 0, response_rid = 0;
};

// What the page holds: either rid of a transfer.
class Handle final : public Resource {
 public:
  Handle(std::weak_ptr<Engine> engine, std::shared_ptr<Transfer> transfer)
      : engine_(std::move(engine)), transfer_(std::move(transfer)) {}
  void close() override {
    // The task holds the engine by pointer: the engine runs its tasks and is joined before it goes.
    if (auto e = engine_.lock()) e->post([raw = e.get(), t = transfer_] { raw->cancel_transfer(t); });
  }
  const std::shared_ptr<Transfer>& transfer() const { return transfer_; }

 private:
  std::weak_ptr<Engine> engine_;
  std::shared_ptr<Transfer> transfer_;
};

Engine::Engine(App& app, std::vector<std::string> extra_ca_files)
    : app_(app), extra_ca_files_(std::move(extra_ca_files)) {
  global_init();
  multi_ = curl_multi_init();
}

std::shared_ptr<Engine> Engine::start(App& app, std::vector<std::string> extra_ca_files) {
  std::shared_ptr<Engine> engine(new Engine(app, std::move(extra_ca_files)));
  engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
  return engine;
}

Engine::~Engine() {
  stop();
  curl_multi_cleanup(multi_);
}

void Engine::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
}

bool Engine::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  curl_multi_wakeup(multi_);
  return true;
}

void Engine::run() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    bool stop = false;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
      stop = stopping_;
    }
    for (auto& task : tasks) task();
    if (stop) break;

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      auto t = it->second;
      CURLcode result = msg->data.result;
      finish(*t, result);
    }
    bool waiting = false;
    for (auto& [_, t] : active_) {
      t->flush();
      if (t->waiting_for_page && t->channel.queued_bytes() < queued_limit / 2) {
        t->waiting_for_page = false;
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }
      waiting |= t->waiting_for_page;
    }

    {
      std::lock_guard lock(mutex_);
      if (!tasks_.empty() || stopping_) continue;
    }
    curl_multi_poll(multi_, nullptr, 0, waiting ? page_wait_ms : 1000, nullptr);
  }
  auto active = std::move(active_);
  for (auto& [easy, t] : active) {
    curl_multi_remove_handle(multi_, easy);
    fail(*t, canceled_text);
  }
}

Result<std::uint32_t> Engine::prepare(RequestSpec spec) {
  auto t = std::make_shared<Transfer>(*this);
  t->easy = curl_easy_init();
  if (!t->easy) return err("error sending request: the HTTP client could not be created");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  use_cloexec_sockets(e);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  // Every encoding libcurl can decode is offered, and the page gets the decoded body.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  os::verify_tls(e, extra_ca_files_);
  long redirects = spec.max_redirections.value_or(default_max_redirections);
  t->follow = redirects > 0;
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->follow ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, redirects);
  if (spec.connect_timeout_ms) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, *spec.connect_timeout_ms);
  if (spec.timeout_ms && *spec.timeout_ms > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, *spec.timeout_ms);

  // POST and PUT without a body still say "Content-Length: 0", as browsers send them.
  bool sends_body = spec.body.has_value() || spec.method == "POST" || spec.method == "PUT";
  if (spec.body) t->body = std::move(*spec.body);
  if (!sends_body) {
    if (spec.method == "HEAD")
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (spec.method != "GET" && spec.method != "HEAD") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  } else {
    // The body is sent from the transfer's own copy, never copied again. POST stays a plain POST so
    // that a 301, 302 or 303 turns it into a GET, as browsers do.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.empty() ? "" : reinterpret_cast<const char*>(t->body.data()));
    if (spec.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  }

  bool content_type = false, expect = false;
  for (const auto& [name, value] : spec.headers) {
    std::string n = lower(name);
    content_type |= n == "content-type";
    expect |= n == "expect";
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // A body goes with the type the page gave it and no other, and without waiting for a
  // "100 Continue" first.
  if (sends_body && !content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  if (!expect) t->header_list = curl_slist_append(t->header_list, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  auto rid = app_.resources().try_add(std::make_shared<Handle>(weak_from_this(), t));
  if (!rid) return err(rid.error());
  t->request_rid = rid.value();
  return t->request_rid;
}

std::shared_ptr<Transfer> Engine::lookup(std::uint32_t rid, const Responder& responder) const {
  auto handle = app_.resources().get<Handle>(rid);
  if (!handle) {
    responder.reject("resource id " + std::to_string(rid) + " is invalid");
    return nullptr;
  }
  return handle->transfer();
}

void Engine::send(std::uint32_t rid, Responder responder) {
  auto t = lookup(rid, responder);
  if (!t) return;
  bool posted = post([this, t, responder] {
    if (t->stage != Transfer::Stage::prepared)
      return responder.reject(t->stage == Transfer::Stage::finished ? canceled_text : "the request was already sent");
    t->send_responder = responder;
    t->stage = Transfer::Stage::running;
    active_[t->easy] = t;
    curl_multi_add_handle(multi_, t->easy);
  });
  if (!posted) responder.reject(canceled_text);
}

void Engine::read_body(std::uint32_t rid, Channel channel, Responder responder) {
  auto t = lookup(rid, responder);
  if (!t) return;
  bool posted = post([this, t, channel, responder] {
    if (t->reading) return responder.reject("the body is already being read");
    t->reading = true;
    t->channel = channel;
    t->read_responder = responder;
    if (t->stage == Transfer::Stage::finished) {
      if (t->failure) {
        responder.reject(*t->failure);
      } else {
        t->flush();
        responder.resolve(nullptr);
      }
      channel.close();
      release(*t);
      return;
    }
    if (t->paused) {
      t->paused = false;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
  });
  if (!posted) {
    responder.reject(canceled_text);
    channel.close();
  }
}

void Engine::cancel(std::uint32_t rid, Responder responder) {
  auto t = lookup(rid, responder);
  if (!t) return;
  post([this, t] { cancel_transfer(t); });
  responder.resolve(nullptr);
}

void Engine::cancel_transfer(const std::shared_ptr<Transfer>& t) {
  if (t->stage == Transfer::Stage::finished) {
    release(*t);
    return;
  }
  if (t->stage == Transfer::Stage::running) {
    curl_multi_remove_handle(multi_, t->easy);
    active_.erase(t->easy);
  }
  t->pending.clear();
  fail(*t, canceled_text);
  release(*t);
}

void Engine::finalize_head(Transfer& t) {
  t.head_final = true;
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  char* url = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
  // The response is one more object the page holds: past the page's limit the send is refused, and
  // the refused handle, closed at once, ends the transfer.
  auto rid = app_.resources().try_add(std::make_shared<Handle>(weak_from_this(), t.shared_from_this()));
  if (!rid) {
    t.headers = Json::array();
    t.send_responder.reject(rid.error());
    return;
  }
  t.response_rid = rid.value();
  t.send_responder.resolve(Json{{"status", code},
                                {"statusText", t.status_text},
                                {"url", url ? url : ""},
                                {"headers", std::move(t.headers)},
                                {"rid", t.response_rid}});
  t.headers = Json::array();
}

void Engine::finish(Transfer& t, CURLcode result) {
  auto keep = t.shared_from_this();  // active_ may hold the last reference
  curl_multi_remove_handle(multi_, t.easy);
  active_.erase(t.easy);
  if (result != CURLE_OK) {
    std::string detail = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(result));
    fail(t, "error sending request: " + detail);
    return;
  }
  if (!t.head_final) finalize_head(t);
  t.stage = Transfer::Stage::finished;
  if (t.reading) {
    t.flush();
    t.channel.close();
    t.read_responder.resolve(nullptr);
    release(t);
  }
  // Otherwise the (empty) body is delivered, and the rids released, when the page asks for it.
}

void Engine::fail(Transfer& t, const std::string& text) {
  t.stage = Transfer::Stage::finished;
  if (!t.head_final) {
    t.send_responder.reject(text);
    release(t);
  } else if (t.reading) {
    t.flush();  // what arrived before the failure
    t.read_responder.reject(text);
    t.channel.close();
    release(t);
  } else {
    t.failure = text;
  }
}

void Engine::release(Transfer& t) {
  for (std::uint32_t* rid : {&t.request_rid, &t.response_rid}) {
    std::uint32_t r = *rid;
    *rid = 0;
    if (r) app_.resources().close(r);
  }
}

}  // namespace shell::plugins::http
