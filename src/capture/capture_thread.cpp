/*
 * Runs tasks on a single worker thread fed by a mutex-guarded queue. The thread is started through
 * the crash guard and detached. It shares its state with the object through a shared_ptr, so it
 * can outlive the CaptureThread. submit queues and wakes the worker, and close only sets the flag.
 * The worker takes tasks in order until it sees the flag, then runs the cancel of every task left.
 */
#include "capture/capture_thread.h"

#include "zastita/zastita.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zemrix::capture {

struct CaptureThread::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;
  bool closed = false;
  std::thread::id worker;
};

namespace {

// An empty function is skipped; exceptions go to the crash guard, so the worker loop keeps
// running.
void run_guarded(const std::function<void()>& step) {
  if (!step) return;
  try {
    step();
  } catch (...) {
    zastita::prijavi(std::current_exception());
  }
}

}  // namespace

CaptureThread::CaptureThread(std::string name) : shared_(std::make_shared<Shared>()) {
  std::thread thread = zastita::start_thread(std::move(name), [shared = shared_] { work(shared); });
  {
    std::lock_guard lock(shared_->mutex);
    // Written under the mutex because is_current_thread reads it from other threads.
    shared_->worker = thread.get_id();
  }
  thread.detach();
}

CaptureThread::~CaptureThread() { close(); }

bool CaptureThread::submit(Task task) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    shared_->queue.push_back(std::move(task));
  }
  shared_->wake.notify_one();
  return true;
}

void CaptureThread::close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->wake.notify_one();
}

bool CaptureThread::is_current_thread() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->worker == std::this_thread::get_id();
}

void CaptureThread::work(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    CaptureThread::Task task;
    bool closed = false;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->closed || !shared->queue.empty(); });
      // The flag wins over a non-empty queue, so tasks still queued at close get their cancel
      // instead of running.
      closed = shared->closed;
      if (!closed) {
        task = std::move(shared->queue.front());
        shared->queue.pop_front();
      }
    }
    if (closed) break;
    run_guarded(task.run);
  }
  std::deque<CaptureThread::Task> abandoned;
  {
    std::lock_guard lock(shared->mutex);
    // The queue is taken under the lock, and the cancels run after it is released, so a cancel
    // that calls submit gets false instead of blocking on the mutex.
    abandoned.swap(shared->queue);
  }
  for (const CaptureThread::Task& task : abandoned) run_guarded(task.cancel);
}

}  // namespace zemrix::capture
