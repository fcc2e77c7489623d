#pragma once
// A display-free platform for driving the core in tests: scripts sent to pages are recorded.
#include <future>
#include <string>
#include <vector>

#include "core/app.h"

namespace app::testing {

class RecordingPlatform final : public shell::Platform {
 public:
  void post_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(fn));
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main; }
  void eval_script(const std::string& label, const std::string& script) override {
    scripts.push_back(label + ":" + script);
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  void exit(int) override {}
  void run_posted() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mutex);
      fns.swap(posted);
    }
    for (auto& f : fns) f();
  }

  std::thread::id main = std::this_thread::get_id();
  std::vector<std::string> scripts;
  std::vector<std::function<void()>> posted;
  std::mutex mutex;
};

// An invocation whose reply can be awaited.
struct Call {
  shell::Invocation inv;
  std::shared_ptr<std::promise<shell::Reply>> reply = std::make_shared<std::promise<shell::Reply>>();

  Call(std::string cmd, shell::Json args, shell::App* app) {
    inv.cmd = std::move(cmd);
    inv.body.args = std::move(args);
    inv.app = app;
    auto p = reply;
    inv.responder = shell::Responder([p](shell::Reply r) { p->set_value(std::move(r)); });
  }
};

}  // namespace app::testing
