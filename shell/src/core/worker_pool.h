#pragma once
// The shell's asynchronous runtime, in two parts that cannot stall each other:
// - the I/O context, run by a few threads: sockets (HTTP, WebSocket, the media server) and
//   timers, all non-blocking;
// - the blocking pool: work that may block for a while (file commands, a whole download), on
//   threads of its own that grow with the work up to a cap, so that blocked work never holds up
//   the sockets, and a few slow calls never hold up every other.
// Replies go back to the main thread.
#include <cstddef>
#include <memory>
#include <utility>

namespace boost::asio {
class io_context;
}

namespace shell {

class WorkerPool {
 public:
  // I/O: between two and four threads, after the machine's cores. Blocking work: up to
  // `max_blocking` threads at once; work beyond that waits its turn.
  explicit WorkerPool(std::size_t max_blocking = 16);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::io_context& io();

  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
  };
  // Runs the work on the blocking pool.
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

  // Threads of the blocking pool now (busy or idle).
  std::size_t blocking_threads() const;

  // Drops the work that has not started, waits for what runs, stops the context and joins the
  // threads. Safe to call twice.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace shell
