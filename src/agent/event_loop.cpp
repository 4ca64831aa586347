/*
 * Creates the process-wide worker pool and event loop as heap objects that are never freed. It
 * also runs a loop: once ukljuci_za_petlju has marked that loop, an exception escaping one of its
 * handlers goes to zastita::_rukovalac and run() is entered again.
 */
#include "agent/event_loop.h"

#include <algorithm>
#include <atomic>

namespace zemrix::agent {

// The work guard keeps each worker's run() from returning while the pool has no work queued.
WorkerPool::WorkerPool(unsigned threads) : work_(context_.get_executor()) {
  for (unsigned i = 0; i < threads; ++i)
    threads_.push_back(zastita::start_thread("zemrix-worker", [this] { context_.run(); }));
}

// Releases the guard and stops the context so every worker's run() returns before it is joined.
WorkerPool::~WorkerPool() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) thread.join();
}

WorkerPool& worker_pool() {
  // Lives until exit; its threads are never joined at exit, like daemon threads.
  static auto* pool = new WorkerPool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::io_context& agent_loop() {
  // Concurrency hint 1: a single thread runs this context.
  static auto* loop = new asio::io_context(1);
  return *loop;
}

namespace {
std::atomic<asio::io_context*> guarded_loop{nullptr};
}

void ukljuci_za_petlju(asio::io_context& petlja) { guarded_loop = &petlja; }

void run_loop(asio::io_context& loop) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (...) {
      // Only the loop marked by ukljuci_za_petlju survives a failure; any other loop passes it on
      // to the caller.
      if (guarded_loop != &loop) throw;
      zastita::_rukovalac({std::current_exception(), std::nullopt});
    }
  }
}

}  // namespace zemrix::agent
