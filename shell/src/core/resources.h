#pragma once
// Objects the page holds by number (open files, pending updates): added by a plugin, looked up
// by later calls, released by "plugin:resources|close".
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"

namespace shell {

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

// A page holds at most `limit` objects at once (open files take descriptors, transfers take
// sockets): one more is refused, and closed at once, rather than let the process run out.
class ResourceTable {
 public:
  static constexpr std::size_t limit = 256;

  static std::string full_text() {
    return "too many open resources (" + std::to_string(limit) + "): close some before opening more";
  }

  // The object's number, or the refusal when the table is full (the object is then closed).
  Result<std::uint32_t> try_add(std::shared_ptr<Resource> r) {
    {
      std::lock_guard lock(mutex_);
      if (table_.size() < limit) {
        std::uint32_t rid = next_++;
        table_[rid] = std::move(r);
        return rid;
      }
    }
    r->close();
    return err(full_text());
  }
  // The same, 0 (a number no object has) when the table is full.
  std::uint32_t add(std::shared_ptr<Resource> r) {
    auto rid = try_add(std::move(r));
    return rid ? rid.value() : 0;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return table_.size();
  }
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(rid);
    return it == table_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::uint32_t rid) {
    std::shared_ptr<Resource> r;
    {
      std::lock_guard lock(mutex_);
      auto it = table_.find(rid);
      if (it == table_.end()) return false;
      r = std::move(it->second);
      table_.erase(it);
    }
    r->close();
    return true;
  }
  void clear() {
    std::map<std::uint32_t, std::shared_ptr<Resource>> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(table_);
    }
    for (auto& [_, r] : old) r->close();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> table_;
  std::uint32_t next_ = 1;
};

}  // namespace shell
