#pragma once
// A display-free platform for driving the core in tests: scripts sent to pages are recorded,
// work posted to the main thread waits until the test drains it.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/platform.h"

namespace shell::testing {

class RecordingPlatform final : public Platform {
 public:
  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void eval_script(const std::string& label, const std::string& script) override {
    std::lock_guard lock(scripts_mutex_);
    scripts.push_back(label + "|" + script);
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  void exit(int) override {}

  // Runs what was posted to the main thread so far.
  void drain() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mutex_);
      fns.swap(posted_);
    }
    for (auto& f : fns) f();
  }

  // How much posted work waits for drain().
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

  std::vector<std::string> scripts;

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::vector<std::function<void()>> posted_;
  std::mutex mutex_;
  std::mutex scripts_mutex_;
};

}  // namespace shell::testing
