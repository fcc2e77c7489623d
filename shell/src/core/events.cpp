/*
 * Keeps the registry of event listeners in one vector under one mutex, each method holding the
 * lock for its whole run, and also checks event names and payload depth. listen hands out ids
 * counting up from 1. unlisten needs both the event and the id to match. forget_window drops every
 * listener of a window. listeners returns copies, so a caller can use them after the lock is
 * released.
 */
#include "core/events.h"

#include <algorithm>

namespace shell {

std::uint32_t EventRegistry::listen(std::string event, std::string window_label, std::uint32_t handler) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(window_label), handler});
  return id;
}

bool EventRegistry::unlisten(const std::string& event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Ids come from one counter, so at most one entry matches. A wrong event name with a right id
  // removes nothing.
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const EventListener& l) { return l.id == id && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventRegistry::forget_window(const std::string& window_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const EventListener& l) { return l.window_label == window_label; });
}

std::vector<EventListener> EventRegistry::listeners(const std::string& event,
                                                    const std::optional<std::string>& window_label) const {
  std::lock_guard lock(mutex_);
  std::vector<EventListener> out;
  for (const auto& l : listeners_)
    if (l.event == event && (!window_label || *window_label == l.window_label)) out.push_back(l);
  return out;
}

bool EventRegistry::has_listener(const std::string& event, const std::string& window_label) const {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const EventListener& l) { return l.event == event && l.window_label == window_label; });
}

bool is_valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    // Explicit ASCII ranges rather than std::isalnum, so the locale cannot widen the set.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// Walks the value with an explicit stack. For example, {"a":[1]} has the object at depth 0 and the
// array at depth 1; with most = 1, popping the array gives 1 + 1 > 1, so the answer is true.
bool nests_deeper_than(const Json& value, std::size_t most) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    // Scalars add no level; only objects and arrays count.
    if (!v->is_structured()) continue;
    if (depth + 1 > most) return true;
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace shell
