/*
 * Wraps an accepted WebSocket as a session connection. Reads go straight to the socket, and a
 * failed read becomes a disconnect event. Sends and closes become queue items. Whichever coroutine
 * finds no drain running becomes the writer and writes the queued items one by one; the others
 * wait on their own Waiter and get back their own item's failure. Once a write fails or a close
 * has been written, the connection is broken and every queued or later item fails without touching
 * the socket. receive_first races a first read against a timer that closes the connection.
 */
#include "agent/session_connection.h"

#include "agent/async_event.h"
#include "agent/event_loop.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace zemrix::agent {

namespace {

// One writer at a time: the first sender drains the queue, later senders wait for
// their own message to be written.
class DirectConnection final : public SessionConnection {
 public:
  explicit DirectConnection(std::shared_ptr<WebSocket> socket)
      : socket_(std::move(socket)), host_(socket_->client().address) {}

  asio::awaitable<ConnectionEvent> receive() override {
    // After a failed read the socket is not read again; every later call returns the default
    // event, a disconnect with code 1000.
    if (closed_) co_return ConnectionEvent{};
    try {
      auto message = co_await socket_->read();
      co_return ConnectionEvent{message.binary ? ConnectionEvent::Kind::binary : ConnectionEvent::Kind::text,
                                std::move(message.data)};
    } catch (const boost::system::system_error&) {
      closed_ = true;
      std::uint16_t code = socket_->peer_close_code();
      // A close code of 0 means the peer gave none, so 1000 is reported instead.
      co_return ConnectionEvent{ConnectionEvent::Kind::disconnect, {}, code ? code : 1000};
    }
  }

  asio::awaitable<void> send_json(const nlohmann::ordered_json& payload) override {
    // Compact dump; the replace handler puts substitutes in place of invalid UTF-8 instead of
    // throwing. The code field is unused for text items.
    co_await enqueue({Item::Kind::text, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 1000, nullptr});
  }

  asio::awaitable<void> send_bytes(std::string data) override {
    co_await enqueue({Item::Kind::binary, std::move(data), 1000, nullptr});
  }

  asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
    try {
      // When the connection is already broken, enqueue throws at once; the catch below swallows
      // that and any write failure.
      co_await enqueue({Item::Kind::close, std::move(reason), code, nullptr});
    } catch (...) {
    }
  }

  const std::string& host() const override { return host_; }

 private:
  // Shared between the sender and the draining writer: `done` is set once the item has been
  // handled, and `failure` carries the write's exception back to the sender.
  struct Waiter {
    explicit Waiter(asio::any_io_executor executor) : done(executor) {}
    AsyncEvent done;
    std::exception_ptr failure;
  };

  struct Item {
    enum class Kind { text, binary, close };
    Kind kind;
    std::string data;
    std::uint16_t code = 1000;
    std::shared_ptr<Waiter> waiter;
  };

  // The broken check comes before queueing, so a refused item never reaches the queue. Items
  // pushed by others while this caller is suspended in drain() are written by this same drain, in
  // push order.
  asio::awaitable<void> enqueue(Item item) {
    if (broken_) throw std::runtime_error("veza je zatvorena");
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    item.waiter = waiter;
    queue_.push_back(std::move(item));
    if (writing_) {
      co_await waiter->done.wait();
    } else {
      writing_ = true;
      co_await drain();
      writing_ = false;
    }
    // Each caller rethrows only the failure of its own item.
    if (waiter->failure) std::rethrow_exception(waiter->failure);
  }

  asio::awaitable<void> drain() {
    while (!queue_.empty()) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      // Once broken, the remaining items are failed without writing, but each one still gets its
      // waiter released below.
      if (broken_) {
        item.waiter->failure = std::make_exception_ptr(std::runtime_error("veza je zatvorena"));
      } else {
        try {
          co_await write(item);
        } catch (...) {
          broken_ = true;
          item.waiter->failure = std::current_exception();
        }
      }
      // Set on success and failure alike, so no waiting sender is left suspended.
      item.waiter->done.set();
    }
  }

  asio::awaitable<void> write(const Item& item) {
    switch (item.kind) {
      case Item::Kind::text: co_await socket_->write(item.data, false); break;
      case Item::Kind::binary: co_await socket_->write(item.data, true); break;
      case Item::Kind::close:
        // Marked broken before the close is awaited, so items queued during the close fail instead
        // of going out after the close frame.
        broken_ = true;
        co_await socket_->close(item.code, item.data);
        break;
    }
  }

  std::shared_ptr<WebSocket> socket_;
  std::string host_;
  std::deque<Item> queue_;
  // True while some coroutine is inside drain().
  bool writing_ = false;
  bool broken_ = false;
  // Only receive() sets and reads this: reads have ended.
  bool closed_ = false;
};

}  // namespace

std::shared_ptr<SessionConnection> direct_connection(std::shared_ptr<WebSocket> socket) {
  return std::make_shared<DirectConnection>(std::move(socket));
}

// The timer handler holds its own copies of the connection, the flag and the timer, which keeps
// the timer alive until the handler has run. Cancelling after the read makes the handler run with
// an error and return early. If the timer fired first, whatever the read returned (usually the
// disconnect caused by the close) is dropped.
asio::awaitable<std::optional<ConnectionEvent>> receive_first(std::shared_ptr<SessionConnection> connection,
                                                              std::chrono::milliseconds timeout,
                                                              std::uint16_t close_code) {
  // When the time is up, closing the connection ends the pending receive.
  auto expired = std::make_shared<bool>(false);
  auto deadline = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, timeout);
  deadline->async_wait([connection, expired, deadline, close_code](const boost::system::error_code& error) {
    if (error) return;
    *expired = true;
    // The handler is a plain callback, so the close runs as a coroutine of its own.
    spawn(deadline->get_executor(), [connection, close_code] { return connection->close(close_code); });
  });
  ConnectionEvent event = co_await connection->receive();
  deadline->cancel();
  if (*expired) co_return std::nullopt;
  co_return event;
}

}  // namespace zemrix::agent
