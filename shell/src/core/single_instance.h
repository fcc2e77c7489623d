#pragma once
// One running copy of the program per user and data folder. The first start holds a lock in the
// program's data folder and listens on a socket beside it; a later start on the same folder hands
// the files it was started with to the running copy, which brings its window to the front and
// takes them as dropped files, and ends without writing anything of its own. Two copies on one
// data folder would share the web engine's database and storage, and lose each other's writes.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "os/fd.h"

namespace shell {

class SingleInstance {
 public:
  // Runs on the listener's thread for each start that handed over; true once the running copy has
  // taken the files (false while it is closing, so that the other start waits for its end).
  using Receive = std::function<bool(const std::vector<std::string>& paths)>;

  enum class Role { first, handed_over };

  // Claims `folder` (made when missing). With the lock free this process is the first copy.
  // Otherwise `paths` go to the copy that runs; while it cannot take them (it is starting, or
  // closing and not yet gone) the claim tries again until `patience` has passed, and then fails.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::string& folder, const std::vector<std::string>& paths,
                                                       std::chrono::milliseconds patience);
  ~SingleInstance();

  Role role() const { return role_; }
  // The lock's descriptor (first copy only): a helper process that keeps it open keeps the
  // folder claimed until it ends too.
  int lock_fd() const { return lock_.get(); }
  // The first copy starts hearing later starts; `receive` runs on a thread of the listener's own.
  void listen(Receive receive);
  // No later start is heard from now on (they wait for the lock instead). Safe to call twice.
  void stop();
  bool stopping() const { return stopping_; }

  static constexpr const char* lock_name = "instance.lock";
  static constexpr const char* socket_name = "instance.sock";

 private:
  SingleInstance() = default;
  void serve();
  void answer(os::UniqueFd connection);

  Role role_ = Role::first;
  os::UniqueFd lock_;
  os::UniqueFd listener_;
  os::UniqueFd wake_read_, wake_write_;
  Receive receive_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// The files among a start's arguments (its own name first): those that are no options, made
// absolute from `cwd`, that name an existing regular file.
std::vector<std::string> hand_over_paths(const std::vector<std::string>& args, const std::string& cwd);

}  // namespace shell
