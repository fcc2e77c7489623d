#pragma once
// The asset scope: local files admitted at run time (dropped files), which the page may then
// load by URL (convertFileSrc). Paths are stored absolute with every link followed, so a file
// is admitted under whatever name it is later asked for, and a name that leads elsewhere is not.
// Thread-safe: the media server asks from its workers.
#include <mutex>
#include <set>
#include <string>

namespace shell {

class AssetScope {
 public:
  void admit(const std::string& path);
  bool admitted(const std::string& path) const;
  // For a path already resolved (absolute, links followed).
  bool admitted_resolved(const std::string& resolved) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

}  // namespace shell
