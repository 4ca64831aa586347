/*
 * Serves the local host windows on a WebSocket and relays the host's actions to the current
 * session. host_endpoint checks where the upgrade request comes from, accepts it and waits up to
 * five seconds for a local_auth hello. serve_host_window then puts the window in the process-wide
 * HostClients set, sends it the current state and handles its messages until it disconnects or
 * sends something that cannot be read. _host_broadcast sends to a snapshot of that set on the
 * event loop, and a window whose send fails is dropped from the set. _ui_chat_send and
 * _ui_decision post their work to the loop, because state.session is read there.
 */
#include "agent/host_channel.h"

#include "agent/banner.h"
#include "agent/event_loop.h"
#include "agent/json_values.h"
#include "agent/messages.h"
#include "agent/session.h"
#include "common/text.h"
#include "identity/identity.h"
#include "local_auth/local_auth.h"

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <set>
#include <vector>

namespace zemrix::agent {

using namespace std::chrono_literals;

namespace {

// receive_first is given this limit together with kRefused.
constexpr auto kHelloTimeout = 5s;
// A WebSocket close code from the 4000–4999 range that RFC 6455 leaves for applications; it is
// used for every rejected hello.
constexpr std::uint16_t kRefused = 4403;

using HostClient = std::shared_ptr<SessionConnection>;

// The open host windows. Changed on the loop; snapshots are taken on any thread.
struct HostClients {
  // Guards open, because snapshot() may run on any thread while the loop adds and removes windows.
  std::mutex mutex;
  // A set of shared_ptr is ordered by pointer, so adding the same connection twice keeps one
  // entry, and removing a missing one does nothing.
  std::set<HostClient> open;

  void add(const HostClient& client) {
    std::lock_guard lock(mutex);
    open.insert(client);
  }
  void remove(const HostClient& client) {
    std::lock_guard lock(mutex);
    open.erase(client);
  }
  // Copies the set under the lock so callers can send without holding it; a window removed after
  // the copy can still be sent to once.
  std::vector<HostClient> snapshot() {
    std::lock_guard lock(mutex);
    return {open.begin(), open.end()};
  }
};

HostClients& host_clients() {
  // A function-local static is built on first use, and C++11 makes that first construction
  // thread-safe.
  static HostClients clients;
  return clients;
}

// Swallows every send error and drops that window from the set, so later broadcasts skip it and
// callers never see a failure.
asio::awaitable<void> _host_send(HostClient client, Json payload) {
  try {
    co_await client->send_json(payload);
  } catch (...) {
    host_clients().remove(client);
  }
}

// The first message must be {"type": "local_auth", "token": <the local token>}.
bool valid_hello(const std::optional<ConnectionEvent>& first) {
  if (!first || first->kind != ConnectionEvent::Kind::text) return false;
  // With allow_exceptions set to false, malformed text yields a discarded value, which is not an
  // object, so the next check rejects it.
  Json hello = Json::parse(first->data, nullptr, false);
  if (!hello.is_object() || hello.value("type", Json()) != "local_auth") return false;
  auto token = hello.find("token");
  // A token that is not a string, for example 42, is refused before local_auth::valid is reached.
  return token != hello.end() && token->is_string() && local_auth::valid(token->get_ref<const std::string&>());
}

// How a JSON value reads as yes or no: false, null, zero, and empty texts, lists and
// objects are no.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // Compared as a double: 0 and 0.0 read as no, and -1 reads as yes.
  if (value.is_number()) return value.get<double>() != 0;
  // Any non-empty text is yes, so "false" and "0" read as yes.
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

Json current_state(AgentState& state) {
  // Stays empty without a session, so stanje reports peer as JSON null with authorized false.
  std::optional<std::string> peer;
  bool authorized = false;
  if (state.session) {
    peer = state.session->visitor;
    authorized = state.session->authorized();
  }
  return messages::stanje(identity::agent_id(true), peer, authorized);
}

asio::awaitable<void> end_current_session(AgentState& state) {
  // The session is taken into a local before the first suspension, so if state.session changes
  // while deny is awaited, the same session is still the one closed.
  auto session = state.session;
  if (!session) co_return;
  co_await session->deny("Domacin je prekinuo sesiju");
  co_await session->close_connection();
}

// Acts on one message of a host window; false when the channel should end.
asio::awaitable<bool> handle_host_message(AgentState& state, HostClient client, const ConnectionEvent& event) {
  // A binary message ends the channel.
  if (event.kind != ConnectionEvent::Kind::text) co_return false;
  Json message = Json::parse(event.data, nullptr, false);
  // Unreadable JSON ends the channel, whereas an unknown type is ignored below.
  if (!message.is_object()) co_return false;
  // A missing or non-string type becomes "", which matches no branch.
  const std::string type = message.value("type", Json()).is_string() ? message["type"].get<std::string>() : "";
  if (type == "chat") {
    // json_text throws when text is not a string; the exception reaches serve_host_window's catch
    // and ends this window's channel.
    _ui_chat_send(state, trim(json_text(message, "text")));
  } else if (type == "decision") {
    Json id = message.value("id", Json());
    // A string id is passed as it is; any other id is serialised, so 7 becomes "7" and a missing
    // id becomes "null".
    _ui_decision(state, id.is_string() ? id.get<std::string>() : id.dump(), truthy(message.value("granted", Json())));
  } else if (type == "ping") {
    // Answers only this window, not every window.
    co_await _host_send(client, messages::host_pong());
  } else if (type == "disconnect") {
    co_await end_current_session(state);
  }
  co_return true;
}

// Membership of one window, ended however its coroutine ends (also when the loop is
// torn down with the coroutine suspended).
struct Membership {
  explicit Membership(HostClient c) : client(std::move(c)) { host_clients().add(client); }
  ~Membership() { host_clients().remove(client); }
  Membership(const Membership&) = delete;
  Membership& operator=(const Membership&) = delete;
  HostClient client;
};

asio::awaitable<void> serve_host_window(AgentState& state, HostClient client) {
  {
    // The inner scope removes the window from the set before close is awaited, so broadcasts stop
    // aiming at a window that is closing.
    Membership member(client);
    try {
      co_await _host_send(client, current_state(state));
      for (;;) {
        ConnectionEvent event = co_await client->receive();
        if (event.kind == ConnectionEvent::Kind::disconnect) break;
        if (!co_await handle_host_message(state, client, event)) break;
      }
    } catch (...) {
      // A failing action ends this window's channel quietly.
    }
  }
  // 1000 is the normal-closure code. It is reached on every exit from the loop, but not when the
  // frame is destroyed while suspended.
  co_await client->close(1000);
}

}  // namespace

asio::awaitable<void> host_endpoint(AgentState& state, std::shared_ptr<WebSocket> socket,
                                    const HttpRequest& request) {
  // The check runs before the upgrade; a refused request gets an HTTP 403 JSON reply, and no
  // WebSocket is opened.
  if (!local_auth::trusted(socket->client().address, request[http::field::host], request[http::field::origin])) {
    co_await socket->refuse(json_error(request, http::status::forbidden, "Forbidden"));
    co_return;
  }
  try {
    co_await socket->accept();
  } catch (const boost::system::system_error&) {
    co_return;
  }
  auto client = direct_connection(socket);
  auto hello = co_await receive_first(client, kHelloTimeout, kRefused);
  // A missing, late, non-text or wrong hello is closed with kRefused.
  if (!valid_hello(hello)) {
    co_await client->close(kRefused);
    co_return;
  }
  co_await serve_host_window(state, client);
}

void _host_broadcast(AgentState& state, nlohmann::ordered_json payload) {
  // The snapshot is taken on the calling thread; a window that registers afterwards misses this
  // payload.
  auto clients = host_clients().snapshot();
  if (clients.empty() || !state.loop) return;
  for (auto& client : clients)
    spawn(state.loop->get_executor(), [client, payload] { return _host_send(client, payload); });
}

void _ui_chat_send(AgentState& state, std::string text) {
  if (!state.loop) return;
  // The current session is read on the loop, where it is written.
  asio::post(*state.loop, [&state, text = std::move(text)] {
    auto session = state.session;
    if (!session) return;
    // The send is spawned, so the posted handler returns at once; the lambda keeps its own copy of
    // the session pointer.
    spawn(state.loop->get_executor(),
          [session, text] { return session->send(messages::chat(host_name(), text)); });
  });
}

void _ui_decision(AgentState& state, std::string request_id, bool granted) {
  if (!state.loop) return;
  asio::post(*state.loop, [&state, request_id = std::move(request_id), granted] {
    // Without a current session, the decision is dropped.
    if (auto session = state.session) session->decide(request_id, granted);
  });
}

}  // namespace zemrix::agent
