#pragma once
// The shell's asynchronous runtime: an I/O context run by a few worker threads. File commands,
// HTTP and WebSocket I/O and the media server run here; replies go back to the main thread.
#include <cstddef>
#include <memory>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace shell {

class WorkerPool {
 public:
  // Between two and four threads, after the machine's cores.
  WorkerPool();
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::io_context& io();

  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
  };
  void post(std::unique_ptr<Work> work);
  template <class F>
  void spawn(F&& f) {
    struct Fn final : Work {
      explicit Fn(F&& f) : f(std::forward<F>(f)) {}
      void run() override { f(); }
      std::decay_t<F> f;
    };
    post(std::make_unique<Fn>(std::forward<F>(f)));
  }

  // Lets the queued work go, stops the context and joins the threads. Safe to call twice.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shell
