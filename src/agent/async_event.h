// A one-shot event for coroutines on one event loop: wait() resumes once set() was called.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <memory>

namespace zemrix::agent {

class AsyncEvent {
 public:
  explicit AsyncEvent(boost::asio::any_io_executor executor) : timer_(executor) {
    timer_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  void set() {
    set_ = true;
    timer_.cancel();
  }
  bool is_set() const { return set_; }

  boost::asio::awaitable<void> wait() {
    while (!set_) co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }

 private:
  boost::asio::steady_timer timer_;
  bool set_ = false;
};

}  // namespace zemrix::agent

namespace zemrix::agent {

// Mutual exclusion between coroutines of one event loop; waiters get the lock in turn.
class AsyncMutex {
 public:
  boost::asio::awaitable<void> lock(boost::asio::any_io_executor executor) {
    if (!locked_) {
      locked_ = true;
      co_return;
    }
    auto turn = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
    waiters_.push_back(turn);
    co_await turn->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));  // the lock is handed over
  }

  void unlock() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    auto next = waiters_.front();
    waiters_.pop_front();
    next->cancel();
  }

 private:
  bool locked_ = false;
  std::deque<std::shared_ptr<boost::asio::steady_timer>> waiters_;
};

}  // namespace zemrix::agent
