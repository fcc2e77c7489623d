#pragma once
// Objects the page holds by number (open files, pending updates): added by a plugin, looked up
// by later calls, released by "plugin:resources|close".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace shell {

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> r) {
    std::lock_guard lock(mutex_);
    std::uint32_t rid = next_++;
    table_[rid] = std::move(r);
    return rid;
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
