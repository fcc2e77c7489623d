/*
 * Runs the pool's two halves. One is a boost::asio io_context, driven by two to four threads and
 * kept running while idle by a work guard. The other is a queue of Work served by blocking
 * threads, which post starts as needed. All queue state sits behind one mutex: a condition
 * variable wakes waiting threads, and `idle` counts them so post can tell when a new thread is
 * needed. stop shuts the blocking side first, then releases the guard and stops the context.
 */
#include "core/worker_pool.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace shell {

struct WorkerPool::State {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
      boost::asio::make_work_guard(io)};
  std::vector<std::thread> io_threads;

  std::size_t max_blocking = 16;
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<Work>> queue;
  std::vector<std::thread> blocking_threads;
  std::size_t idle = 0;
  bool stopping = false;

  void blocking_loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      // Counted as idle only while waiting, so post knows how many threads can take new work.
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      // Stopping wins over queued work; stop has already emptied the queue.
      if (stopping) return;
      std::unique_ptr<Work> w = std::move(queue.front());
      queue.pop_front();
      // Unlocked while the work runs, so post and the other threads are not held up.
      lock.unlock();
      // A thread outlives any one piece of work: what it throws ends there, said in the log.
      try {
        w->run();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "shell: background work failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "shell: background work failed\n");
      }
      // The work is destroyed outside the lock too.
      w.reset();
      lock.lock();
    }
  }
};

WorkerPool::WorkerPool(std::size_t max_blocking) : state_(std::make_unique<State>()) {
  state_->max_blocking = std::max<std::size_t>(max_blocking, 1);
  // A one-core machine gets 2 I/O threads and an eight-core one 4; a hardware_concurrency of 0,
  // meaning unknown, also gives 2.
  const std::size_t n = std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 4);
  for (std::size_t i = 0; i < n; ++i) state_->io_threads.emplace_back([s = state_.get()] { s->io.run(); });
}

WorkerPool::~WorkerPool() { stop(); }

boost::asio::io_context& WorkerPool::io() { return state_->io; }

void WorkerPool::post(std::unique_ptr<Work> work) {
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  // Work posted after stop is dropped.
  if (s.stopping) return;
  // With two idle threads and three queued items after this push, a third thread starts; at
  // max_blocking threads the work waits in the queue.
  s.queue.push_back(std::move(work));
  // A new thread only when every thread is busy with earlier work.
  if (s.idle < s.queue.size() && s.blocking_threads.size() < s.max_blocking)
    s.blocking_threads.emplace_back([&s] { s.blocking_loop(); });
  s.wake.notify_one();
}

std::size_t WorkerPool::blocking_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->blocking_threads.size();
}

void WorkerPool::stop() {
  State& s = *state_;
  std::vector<std::thread> blocking;
  std::deque<std::unique_ptr<Work>> dropped;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Unstarted work is taken out under the lock and destroyed after the lock is released.
    dropped.swap(s.queue);
    blocking.swap(s.blocking_threads);
  }
  dropped.clear();
  s.wake.notify_all();
  for (auto& t : blocking)
    if (t.joinable()) t.join();
  s.guard.reset();
  // Releasing the guard alone would let run() return only once pending handlers finish; stop()
  // ends it right away.
  s.io.stop();
  for (auto& t : s.io_threads)
    if (t.joinable()) t.join();
}

}  // namespace shell
