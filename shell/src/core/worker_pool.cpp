#include "core/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace shell {

struct WorkerPool::State {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
      boost::asio::make_work_guard(io)};
  std::vector<std::thread> threads;
};

WorkerPool::WorkerPool() : state_(std::make_unique<State>()) {
  const std::size_t n = std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 4);
  for (std::size_t i = 0; i < n; ++i) state_->threads.emplace_back([s = state_.get()] { s->io.run(); });
}

WorkerPool::~WorkerPool() { stop(); }

boost::asio::io_context& WorkerPool::io() { return state_->io; }

void WorkerPool::post(std::unique_ptr<Work> work) {
  boost::asio::post(state_->io, [w = std::move(work)] {
    // A worker outlives any one piece of work: what it throws ends there, said in the log.
    try {
      w->run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shell: background work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "shell: background work failed\n");
    }
  });
}

void WorkerPool::stop() {
  state_->guard.reset();
  state_->io.stop();
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
}

}  // namespace shell
