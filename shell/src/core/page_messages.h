#pragma once
// Native to page: application events to their listeners and data to page callbacks, as the
// scripts that run them. Delivered in order on the main thread; a payload is serialised once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/events.h"
#include "core/invocation.h"

namespace shell {

class Platform;

class PageMessages {
 public:
  explicit PageMessages(EventRegistry& events) : events_(events) {}
  void attach_platform(Platform* platform) { platform_ = platform; }
  Platform* platform() const { return platform_; }

  // False, and nothing delivered, for a payload that nests deeper than max_event_depth.
  bool emit(const std::string& event, const Json& payload);
  bool emit_to(const std::string& window_label, const std::string& event, const Json& payload);
  // Runs a page callback with data (main thread or not) in the window's current document.
  void run_callback(const std::string& window_label, std::uint32_t handler, const Json& data);
  // The same, only while the window still shows the document `page`: what an old page started
  // never reaches the callback of the page that replaced it.
  // `queued`, when given, counts the script's bytes from now until it has been handed to the page
  // (or dropped): what a sender has on its way.
  void run_callback(const std::string& window_label, std::uint64_t page, std::uint32_t handler, const Json& data,
                    std::shared_ptr<std::atomic<std::size_t>> queued = nullptr);

  // The number of the document a window shows now; a new one starts with new_page().
  std::uint64_t page_of(const std::string& window_label) const;
  void new_page(const std::string& window_label);
  // Runs on the main thread; at once when there is no platform.
  void post_main(std::function<void()> fn);

 private:
  void deliver(const std::string& event, const std::string& serialized, const std::optional<std::string>& window);
  EventRegistry& events_;
  Platform* platform_ = nullptr;
  mutable std::mutex pages_mutex_;
  std::map<std::string, std::uint64_t> pages_;
};

// JSON as a JavaScript expression for a page script; invalid UTF-8 in a text is replaced rather
// than failing the whole delivery.
std::string to_script_json(const Json& j);

}  // namespace shell
