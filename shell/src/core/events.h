#pragma once
// Who listens to which application event: listeners live in the page (a callback id there),
// the registry keeps the window each belongs to, in registration order.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/invocation.h"

namespace shell {

struct EventListener {
  std::uint32_t id;
  std::string event;
  std::string window_label;
  std::uint32_t handler;  // the page's callback id
};

class EventRegistry {
 public:
  std::uint32_t listen(std::string event, std::string window_label, std::uint32_t handler);
  bool unlisten(const std::string& event, std::uint32_t id);
  // Drop every listener of a window (its page reloaded or closed).
  void forget_window(const std::string& window_label);
  // Listeners of an event, optionally limited to one window, in registration order.
  std::vector<EventListener> listeners(const std::string& event,
                                       const std::optional<std::string>& window_label = {}) const;
  bool has_listener(const std::string& event, const std::string& window_label) const;

 private:
  mutable std::mutex mutex_;
  std::vector<EventListener> listeners_;
  std::uint32_t next_id_ = 1;
};

// Event names are limited to letters, digits and "-/:_" so they can never break out of a script.
bool is_valid_event_name(const std::string& name);

// An event's payload nests at most this deep: serialising it for the page, like copying it,
// recurses once per level, and no listener needs more than a call's own arguments may hold.
inline constexpr std::size_t max_event_depth = 128;

// Whether `value` nests deeper than `most` levels (a scalar is 0 deep), found without recursion
// and without copying, so that a value of any depth can be asked.
bool nests_deeper_than(const Json& value, std::size_t most);

}  // namespace shell
