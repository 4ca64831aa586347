// The frame stream: credits, pacing, quality adaptation, and the `ack` and `config`
// messages that steer it.
#include "agent/event_loop.h"
#include "agent/json_values.h"
#include "agent/messages.h"
#include "agent/session.h"
#include "capture/capture.h"
#include "common/log.h"
#include "control/control.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace zemrix::agent {

using namespace std::chrono_literals;

namespace {

// 1'000'000 / 30 gives 33333 µs, which caps the stream at about 30 frames per second.
constexpr auto kFrameInterval = std::chrono::microseconds(1'000'000 / 30);
constexpr auto kIdlePause = 20ms;
constexpr auto kCreditWait = 1s;
constexpr auto kCapturePause = 500ms;
// Bounds for adapt_quality only; on_config allows 20..90.
constexpr int kLowestQuality = 40;
constexpr int kHighestQuality = 65;

// Runs one grab on the source's capture thread; resumes on the caller's executor.
asio::awaitable<std::optional<capture::Frame>> grab_on_capture_thread(std::shared_ptr<capture::ScreenSource> source) {
  // Taken before initiation so that the completion can be posted back to this executor.
  auto executor = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                          void(std::exception_ptr, std::optional<capture::Frame>)>(
      [source, executor](auto handler) {
        // The completion handler is move-only and GrabDone is a std::function, which needs a
        // copyable callable, so the handler is kept behind a shared_ptr.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        source->grab_async([shared, executor](std::exception_ptr failure, std::optional<capture::Frame> frame) {
          // Resumes the coroutine on its own executor instead of on the capture thread.
          asio::post(executor, [shared, failure, frame = std::move(frame)]() mutable {
            (*shared)(failure, std::move(frame));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace

// `cancelled` asks the loop to stop, `done` is set when the stream coroutine ends either way, and
// `pause` is the timer that _stop_stream cancels to cut a sleep short.
struct Session::StreamTask {
  explicit StreamTask(asio::any_io_executor executor) : done(executor), pause(executor) {}
  bool cancelled = false;
  AsyncEvent done;
  asio::steady_timer pause;

  asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
    pause.expires_after(duration);
    // as_tuple keeps a cancelled wait from throwing, so the sleep simply ends early.
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
};

void Session::start_stream() {
  // At most one stream task runs per session.
  if (streaming_) return;
  auto task = std::make_shared<StreamTask>(loop_.get_executor());
  streaming_ = task;
  spawn(loop_.get_executor(), [self = shared_from_this(), task]() -> asio::awaitable<void> {
    try {
      co_await self->_stream(task);
    } catch (...) {
      // done is set before rethrowing so that _stop_stream, waiting on it, is never left hanging.
      task->done.set();
      throw;
    }
    task->done.set();
  });
}

asio::awaitable<void> Session::_stop_stream() {
  auto task = std::move(streaming_);
  streaming_.reset();
  if (!task) co_return;
  task->cancelled = true;
  // Cancelling both timers wakes a task that is sleeping or waiting for credit, so it sees
  // `cancelled` at once; the wait below then lasts until the task has returned.
  task->pause.cancel();
  credit_signal_.cancel();
  co_await task->done.wait();
}

// With no credit, waits up to 1 s; give_credit cancels the timer to end the wait early. False
// means no credit by then or cancelled, but _stream still sends the frame uncredited. So with no
// acks at all, about one frame per second still goes out, and each counts as congestion.
asio::awaitable<bool> Session::take_credit(StreamTask& task) {
  if (credits_ == 0) {
    credit_signal_.expires_after(kCreditWait);
    co_await credit_signal_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (credits_ == 0 || task.cancelled) co_return false;
  --credits_;
  co_return true;
}

void Session::give_credit() {
  // Capped at MAX_FRAMES_IN_FLIGHT, so surplus or repeated acks cannot raise credit beyond the
  // window.
  if (credits_ >= MAX_FRAMES_IN_FLIGHT) return;
  ++credits_;
  credit_signal_.cancel();
}

// Three uncredited frames in a row lower quality by 10, floored at 40; a credited frame resets
// that count. 90 credited frames since the last raise add 5, capped at 65; uncredited frames do
// not reset that count. Example: 65 → 55 → 45 → 40. Quality set above 65 by config is never raised
// further but can be lowered.
void Session::adapt_quality(bool credited) {
  int quality = source_->quality();
  if (!credited) {
    if (++_gusenje >= 3 && quality > kLowestQuality) {
      quality = std::max(kLowestQuality, quality - 10);
      source_->set_quality(quality);
      _gusenje = 0;
      log_line("[kvalitet] veza ne stize -> " + std::to_string(quality));
    }
    return;
  }
  ++_mirno;
  _gusenje = 0;
  if (_mirno >= 90 && quality < kHighestQuality) {
    quality = std::min(kHighestQuality, quality + 5);
    source_->set_quality(quality);
    _mirno = 0;
    log_line("[kvalitet] veza stize -> " + std::to_string(quality));
  }
}

asio::awaitable<void> Session::_stream(std::shared_ptr<StreamTask> task) {
  while (!stop_.is_set() && !task->cancelled) {
    const bool credited = co_await take_credit(*task);
    if (stop_.is_set() || task->cancelled || !granted("screen")) {
      // Any credit taken is returned when the loop ends without sending, so the count stays right
      // for the next stream.
      if (credited) give_credit();
      co_return;
    }
    const auto started = std::chrono::steady_clock::now();

    std::optional<capture::Frame> frame;
    bool failed = false;
    try {
      frame = co_await grab_on_capture_thread(source_);
    } catch (const std::exception& e) {
      log_line(std::string("[capture] greska: ") + e.what());
      failed = true;
    }
    // A grab failure waits 500 ms before trying again; an unchanged screen (no frame) waits only
    // 20 ms.
    if (failed) {
      if (credited) give_credit();
      co_await task->sleep(kCapturePause);
      continue;
    }
    if (!frame) {
      if (credited) give_credit();
      co_await task->sleep(kIdlePause);
      continue;
    }
    if (task->cancelled) co_return;  // the session no longer wants frames

    adapt_quality(credited);
    try {
      // A failed send sets stop_, which the loop condition checks, and ends this task.
      co_await ws_->send_bytes(std::move(frame->jpeg));
    } catch (...) {
      stop_.set();
      co_return;
    }
    // Timing starts before the grab, so grab and send count toward the 33 ms: 20 ms spent leaves a
    // 13 ms sleep.
    auto spent = std::chrono::steady_clock::now() - started;
    if (spent < kFrameInterval) co_await task->sleep(kFrameInterval - spent);
  }
}

asio::awaitable<void> Session::on_config(const Json& message) {
  if (message.contains("monitor")) {
    source_->set_monitor(static_cast<int>(json_integer(message["monitor"])));
    try {
      // geometry() opens its own screen connection, so it runs off the loop. The controller gets
      // the new rectangle so that input lands on the monitor now shared; on failure the rest of
      // the config is still applied.
      auto geometry = co_await run_blocking([source = source_] { return source->geometry(); });
      controller_->set_geometry({geometry.left, geometry.top, geometry.width, geometry.height});
    } catch (const std::exception& e) {
      log_line(std::string("[capture] greska: ") + e.what());
    }
  }
  if (message.contains("quality"))
    source_->set_quality(static_cast<int>(std::clamp<long long>(json_integer(message["quality"]), 20, 90)));
  if (message.contains("maxWidth"))
    source_->set_max_width(static_cast<int>(std::clamp<long long>(json_integer(message["maxWidth"]), 640, 3840)));
  // Forces the next grab to hand out a frame, so the client sees the new settings even on a still
  // screen.
  source_->invalidate();
  // The reply carries the values as the source holds them, after its own range handling.
  co_await send(messages::config(source_->monitor(), source_->quality(), source_->max_width()));
}

}  // namespace zemrix::agent
