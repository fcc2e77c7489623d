// The dialog plugin under load, as a page in a hurry and the test seams drive it: many confirm
// calls and scripted answers at once, the page going while dialogs wait, events emitted from
// workers meanwhile. Calls reach the core the way the backend hands them over (posted to the
// main thread from other threads); `make test-sanitize` runs this with the address and thread
// sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/builder.h"
#include "core/platform.h"
#include "plugins/plugins.h"

namespace {

using shell::Json;
using shell::Reply;

// A main thread of its own that runs what is posted to it in order, like the GTK main loop.
class LoopPlatform final : public shell::Platform {
 public:
  LoopPlatform() : loop_([this] { run(); }) {}
  ~LoopPlatform() override { stop(); }

  void post_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    wake_.notify_one();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
  void eval_script(const std::string&, const std::string&) override { ++scripts; }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  void exit(int) override {}

  // Runs `fn` on the main thread and waits for it.
  void on_main(std::function<void()> fn) {
    std::promise<void> done;
    post_main([&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_.notify_one();
    loop_.join();
  }

  std::atomic<std::size_t> scripts{0};

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread loop_;
};

TEST(DialogStress, ConcurrentConfirmsAndAnswersAreEachAnsweredOnceThroughReloads) {
  LoopPlatform platform;
  auto b = shell::Builder::default_builder();
  b.plugin(shell::plugins::dialog::init());
  auto app = std::move(b).into_app(shell::AppContext{});
  app->attach_platform(&platform);
  app->set_automation(true);
  platform.on_main([&] { app->setup_plugins(); });
  platform.on_main([&] { app->events().listen("tick", "main", 1); });  // until the first reload

  std::atomic<int> asked{0}, answered{0}, twice{0}, pushed{0};
  // A call as the backend makes it: read on another thread, handed to the main thread.
  auto send = [&](std::string cmd, Json args, bool is_dialog) {
    shell::Invocation inv;
    inv.cmd = std::move(cmd);
    inv.body.args = std::move(args);
    auto seen = std::make_shared<std::atomic<bool>>(false);
    inv.responder = shell::Responder([&, seen, is_dialog](Reply) {
      if (seen->exchange(true)) ++twice;
      if (is_dialog) ++answered;
    });
    if (is_dialog) ++asked;
    platform.post_main([&app, inv = std::move(inv)]() mutable { app->handle_ipc(std::move(inv)); });
  };

  constexpr int rounds = 30;
  std::vector<std::thread> pages;
  for (int t = 0; t < 4; ++t) {
    pages.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        // 81 answers queued for 40 confirms in flight together (some answers fit no dialog); every
        // other round the confirms come first and outnumber the answers, so that some wait.
        auto answers = [&](int n) {
          for (int k = 0; k < n; ++k) {
            Json answer = k % 7 == 0 ? Json("no fit") : k % 3 == 0 ? Json(nullptr) : Json(k % 2 == 0);
            send("plugin:automation|dialog_push", {{"answer", answer}}, false);
            ++pushed;
          }
        };
        auto confirms = [&] {
          for (int k = 0; k < 40; ++k)
            send("plugin:dialog|confirm", {{"message", "确认结束?"}, {"kind", "warning"}, {"okLabel", "是"}}, true);
        };
        if (r % 2 == 0) {
          answers(81);
          confirms();
        } else {
          confirms();
          answers(30);
        }
        if (r % 5 == t) send("plugin:automation|dialog_calls", Json::object(), false);
        if (r % 9 == t) send("plugin:automation|dialog_reset", Json::object(), false);
        // The page goes now and then with dialogs still open.
        if (r % 4 == t) platform.post_main([&] { app->page_closed("main"); });
      }
    });
  }
  std::thread worker([&] {
    for (int k = 0; k < 2000; ++k) app->emit("tick", {{"n", k}});
  });
  for (auto& p : pages) p.join();
  worker.join();
  // The last page goes: every dialog still open is closed, so every call has had its answer.
  platform.on_main([&] { app->page_closed("main"); });
  platform.on_main([] {});
  EXPECT_EQ(answered.load(), asked.load());
  EXPECT_EQ(twice.load(), 0);
  EXPECT_EQ(pushed.load(), 4 * (rounds / 2) * (81 + 30));
  platform.on_main([&] { app->shutdown(); });
  platform.stop();
}

}  // namespace
