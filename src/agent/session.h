// One admitted visitor connection: grants, approval, frame stream, input, clipboard and
// files. Everything here runs on the session's event loop, except where a member says
// it may be called from any thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/async_event.h"
#include "agent/constants.h"
#include "agent/session_connection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zemrix::capture {
class ScreenSource;
}
namespace zemrix::control {
class InputController;
}
namespace zemrix::clipboard {
class ClipboardSync;
}
namespace zemrix::transfer {
class IncomingFile;
}

namespace zemrix::agent {

using Json = nlohmann::ordered_json;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(AgentState& state, std::shared_ptr<SessionConnection> ws, asio::io_context& loop);
  ~Session();

  // Creates the capture source, the input controller and the clipboard poller. Blocking
  // parts run on the worker pool. Throws when the screen cannot be reached.
  asio::awaitable<void> start();

  asio::awaitable<void> ask_approval();
  asio::awaitable<void> authorize(std::string reason);
  asio::awaitable<void> ask_feature(const std::string& feature);
  asio::awaitable<void> revoke(const std::string& feature);
  asio::awaitable<void> deny(std::string reason);
  // Sends on the connection; a failure only sets `stop`. Never throws.
  asio::awaitable<void> send(Json payload);
  asio::awaitable<void> _stop_stream();
  // Ends everything the session owns. Never throws.
  asio::awaitable<void> close();

  // Runs until `stop` is set or the connection ends.
  asio::awaitable<void> _receive_loop();

  // The host's answer to request `request_id`. Any thread.
  void decide(const std::string& request_id, bool granted);

  bool granted(std::string_view feature) const;
  bool authorized() const { return authorized_; }
  // Closes the visitor's connection; the receive loop then ends. Never throws.
  asio::awaitable<void> close_connection();

  std::string peer;
  std::string visitor;

 private:
  struct StreamTask;

  asio::awaitable<void> _expire(std::string request_id);
  bool take_pending(const std::string& request_id);
  void apply_grant_effects();
  void start_stream();
  asio::awaitable<void> _stream(std::shared_ptr<StreamTask> task);
  asio::awaitable<bool> take_credit(StreamTask& task);
  void give_credit();
  void adapt_quality(bool credited);

  asio::awaitable<void> handle_text(const std::string& text);
  asio::awaitable<void> handle_message(const Json& message, const std::string& type);
  asio::awaitable<void> on_input(const Json& message);
  asio::awaitable<void> on_config(const Json& message);
  asio::awaitable<void> on_clipboard(const Json& message);
  void on_chat(const Json& message);

  asio::awaitable<void> _file_begin(const Json& message);
  asio::awaitable<void> _file_chunk(const std::string& bytes);
  asio::awaitable<void> _file_end();
  void abort_incoming();
  asio::awaitable<void> _ostava_fajlovi_postavi();
  void _ostava_fajlovi_preuzmi();
  asio::awaitable<void> _posalji_ostavu(std::vector<std::string> paths);

  // Clipboard poller callbacks (its thread): hand the news to the loop.
  void _clipboard_changed(const std::string& text);
  void _ostava_fajlovi(const std::vector<std::string>& paths);

  AgentState& state_;
  std::shared_ptr<SessionConnection> ws_;
  asio::io_context& loop_;
  std::array<bool, FEATURES.size()> grants_{};
  std::mutex pending_mutex_;
  std::set<std::string> pending_;
  std::shared_ptr<capture::ScreenSource> source_;
  std::shared_ptr<control::InputController> controller_;
  int credits_ = MAX_FRAMES_IN_FLIGHT;
  asio::steady_timer credit_signal_;
  AsyncEvent stop_;
  std::shared_ptr<StreamTask> streaming_;
  bool authorized_ = false;
  std::unique_ptr<transfer::IncomingFile> incoming_;
  std::shared_ptr<clipboard::ClipboardSync> clip_;
  std::vector<std::string> ponudjeni_;  // the host's copied files on offer; loop only
  std::vector<std::string> serija_;
  std::optional<std::vector<std::string>> zadnja_serija_;
  int _gusenje = 0;
  int _mirno = 0;
};

// The WebSocket route /ws/session: origin rule and login, then run_session.
asio::awaitable<void> session_endpoint(AgentState& state, std::shared_ptr<WebSocket> socket,
                                       const HttpRequest& request);

// A visitor's session on an open connection, whatever kind it is: busy rule, password,
// admission, approval or opening, the receive loop, and the clean-up however it ends.
asio::awaitable<void> run_session(AgentState& state, std::shared_ptr<SessionConnection> connection,
                                  std::optional<std::string> password, std::optional<std::string> name);

}  // namespace zemrix::agent
