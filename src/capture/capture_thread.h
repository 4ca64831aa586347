// The one worker thread of a capture source: runs tasks one at a time, in the order
// they were submitted.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace zemrix::capture {

class CaptureThread {
 public:
  struct Task {
    std::function<void()> run;
    std::function<void()> cancel;  // instead of `run`, when the thread closes first
  };

  // Starts the thread (through the crash guard) with the given name.
  explicit CaptureThread(std::string name);
  // close()
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Queues `task`; false (and nothing queued) when the thread was closed.
  bool submit(Task task);

  // Takes no more tasks and returns at once. The running task finishes; the queued ones
  // get their `cancel` on the worker thread, which then ends. A failure escaping a task
  // is reported by the crash guard and does not end the thread.
  void close();

  bool is_current_thread() const;

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace zemrix::capture
