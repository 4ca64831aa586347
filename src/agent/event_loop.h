// The event loop and the worker pool. One io_context run by one thread carries every
// route, session and background task; blocking work goes to the worker pool and the
// awaiting coroutine resumes on the loop.
#pragma once

#include "zastita/zastita.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace zemrix::agent {

namespace asio = boost::asio;

// Worker threads for blocking work, started through the crash guard.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// The process's worker pool (created on first use).
WorkerPool& worker_pool();

// The agent's event loop (created on first use). Like the worker pool it lives until the
// process ends: capture, clipboard and worker threads are daemon threads, and one of them
// may hand the loop a completion at any moment, also after the loop has stopped.
asio::io_context& agent_loop();

// Runs `fn` on the worker pool; the caller resumes on its own executor with the result
// (or the exception `fn` threw).
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> run_blocking(Fn fn) {
  using Result = std::invoke_result_t<Fn>;
  co_return co_await asio::co_spawn(
      worker_pool().executor(),
      [fn = std::move(fn)]() mutable -> asio::awaitable<Result> { co_return fn(); },
      asio::use_awaitable);
}

// Installs the crash guard's handler on `petlja`: from now on run_loop reports a failure
// that escapes one of its handlers and keeps the loop running.
void ukljuci_za_petlju(asio::io_context& petlja);

// Runs `loop` until it stops. Without the guard installed, a failure ends the run.
void run_loop(asio::io_context& loop);

// Starts a task on `executor`; a failure that escapes it reaches the crash guard's loop
// handler and the loop goes on.
template <class Executor, class Task>
void spawn(Executor executor, Task task) {
  asio::co_spawn(executor, std::move(task), [](std::exception_ptr failure) {
    if (failure) zastita::_rukovalac({failure, std::nullopt});
  });
}

}  // namespace zemrix::agent
