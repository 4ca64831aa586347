// What a session needs of the connection under it: the direct WebSocket of /ws/session
// now, a relayed connection later. Nothing in the session depends on which one it is.
#pragma once

#include "agent/http_server.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <optional>
#include <memory>
#include <string>

namespace zemrix::agent {

struct ConnectionEvent {
  enum class Kind { text, binary, disconnect };
  Kind kind = Kind::disconnect;
  std::string data;  // the payload of a text or binary message
  int code = 1000;   // the close code of a disconnect (1000 when the connection gave none)
};

class SessionConnection {
 public:
  virtual ~SessionConnection() = default;
  // The next message, or a disconnect once the connection has ended. Never throws.
  virtual asio::awaitable<ConnectionEvent> receive() = 0;
  // Each message goes out whole and in the order of the calls, whichever task sends it.
  // Throws when the connection is gone.
  virtual asio::awaitable<void> send_json(const nlohmann::ordered_json& payload) = 0;
  virtual asio::awaitable<void> send_bytes(std::string data) = 0;
  // Closes with `code`; a pending receive then yields a disconnect. Never throws.
  virtual asio::awaitable<void> close(std::uint16_t code = 1000, std::string reason = {}) = 0;
  // The other end as people read it: the visitor's address for a direct connection.
  virtual const std::string& host() const = 0;
};

// A session connection over an accepted WebSocket of this server.
std::shared_ptr<SessionConnection> direct_connection(std::shared_ptr<WebSocket> socket);

// The connection's first message when it arrives within `timeout`; otherwise the
// connection is closed with `close_code` and the result is nothing.
asio::awaitable<std::optional<ConnectionEvent>> receive_first(std::shared_ptr<SessionConnection> connection,
                                                              std::chrono::milliseconds timeout,
                                                              std::uint16_t close_code);

}  // namespace zemrix::agent
