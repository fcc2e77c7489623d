/*
 * Turns native data into page scripts and runs them on the main thread. emit and emit_to check the
 * payload's depth and serialise it once, then deliver it right away on the main thread or post it
 * there. deliver builds one runCallback call for each listener the registry returns. run_callback
 * tags each script with a page number from pages_, which new_page raises under pages_mutex_, and
 * drops the script if the window has moved on by the time it runs.
 */
#include "core/page_messages.h"

#include "core/platform.h"

namespace shell {

// The JSON is compact, not ASCII-escaped, and invalid UTF-8 is replaced instead of throwing.
std::string to_script_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void PageMessages::post_main(std::function<void()> fn) {
  if (platform_)
    platform_->post_main(std::move(fn));
  else
    fn();
}

bool PageMessages::emit(const std::string& event, const Json& payload) {
  if (nests_deeper_than(payload, max_event_depth)) return false;
  std::string serialized = to_script_json(payload);
  if (platform_ && platform_->on_main_thread()) {
    deliver(event, serialized, std::nullopt);
    return true;
  }
  // The posted task holds a raw `this`, so this object must outlive every task still queued on the
  // main thread.
  post_main([this, event, serialized = std::move(serialized)] { deliver(event, serialized, std::nullopt); });
  return true;
}

bool PageMessages::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  if (nests_deeper_than(payload, max_event_depth)) return false;
  std::string serialized = to_script_json(payload);
  if (platform_ && platform_->on_main_thread()) {
    deliver(event, serialized, window_label);
    return true;
  }
  post_main(
      [this, event, window_label, serialized = std::move(serialized)] { deliver(event, serialized, window_label); });
  return true;
}

void PageMessages::deliver(const std::string& event, const std::string& serialized,
                           const std::optional<std::string>& window) {
  if (!platform_) return;
  // The event name goes into the script as a JSON string literal, so quotes in a name cannot break
  // the script.
  std::string event_literal = to_script_json(Json(event));
  for (const auto& l : events_.listeners(event, window)) {
    // The `&&` guard makes the call do nothing in a document that has no shell internals.
    std::string script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.runCallback(" +
                         std::to_string(l.handler) + ",{event:" + event_literal + ",id:" + std::to_string(l.id) +
                         ",payload:" + serialized + "})";
    platform_->eval_script(l.window_label, script);
  }
}

std::uint64_t PageMessages::page_of(const std::string& window_label) const {
  std::lock_guard lock(pages_mutex_);
  auto it = pages_.find(window_label);
  // A window that never had new_page called is on page 0; its first new_page moves it to page 1.
  return it == pages_.end() ? 0 : it->second;
}

void PageMessages::new_page(const std::string& window_label) {
  std::lock_guard lock(pages_mutex_);
  ++pages_[window_label];
}

namespace {

// Counts bytes on their way for as long as it lives.
struct QueuedBytes {
  QueuedBytes(std::shared_ptr<std::atomic<std::size_t>> counter, std::size_t n) : counter(std::move(counter)), n(n) {
    if (this->counter) *this->counter += n;
  }
  // The move leaves other.counter null, so only one of the two objects subtracts the bytes.
  QueuedBytes(QueuedBytes&& other) noexcept : counter(std::move(other.counter)), n(other.n) {}
  QueuedBytes(const QueuedBytes&) = delete;
  ~QueuedBytes() {
    if (counter) *counter -= n;
  }
  std::shared_ptr<std::atomic<std::size_t>> counter;
  std::size_t n;
};

}  // namespace

void PageMessages::run_callback(const std::string& window_label, std::uint64_t page, std::uint32_t handler,
                                const Json& data, std::shared_ptr<std::atomic<std::size_t>> queued) {
  std::string script = "window.__SHELL_INTERNALS__&&window.__SHELL_INTERNALS__.runCallback(" + std::to_string(handler) +
                       "," + to_script_json(data) + ")";
  // The counter is held through a shared_ptr because std::function needs a copyable lambda; the
  // bytes are released when the last copy of `run` is destroyed, whether the script ran or was
  // dropped.
  auto held = std::make_shared<QueuedBytes>(std::move(queued), script.size());
  // Checked where the script runs: the page may change between the send and the delivery.
  auto run = [this, window_label, page, script = std::move(script), held] {
    if (platform_ && page_of(window_label) == page) platform_->eval_script(window_label, script);
  };
  if (platform_ && platform_->on_main_thread())
    run();
  else
    post_main(std::move(run));
}

void PageMessages::run_callback(const std::string& window_label, std::uint32_t handler, const Json& data) {
  // The page is read at call time, so if the window moves to a new document before delivery, the
  // script is dropped.
  run_callback(window_label, page_of(window_label), handler, data);
}

}  // namespace shell
