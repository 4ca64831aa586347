// The host channel as the program's own window uses it: an origin registered in this
// process, the local token, real WebSocket connections to the agent's server, and a
// visitor session on the test run's X display.
#include "agent/banner.h"
#include "agent/host_channel.h"
#include "agent/live_agent.h"
#include "identity/identity.h"
#include "local_auth/local_auth.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/socket.h>

#include <filesystem>
#include <mutex>
#include <thread>

using namespace zemrix;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

using agent::testing::kWindowOrigin;

// A blocking WebSocket client; every read gives up after 15 seconds.
class Client {
 public:
  // Connects through the fixture's retrying connect and then performs the handshake. A refused
  // handshake is stored in error_ rather than thrown, so the tests can inspect it through open()
  // and status().
  Client(const agent::testing::LiveAgent& agent, const std::string& path, const std::string& origin = kWindowOrigin,
         const std::string& host = "") {
    agent.connect(ws_.next_layer());
    timeval limit{15, 0};
    // With a 15 s receive timeout, a blocking read fails and next() returns nothing, instead of
    // the test hanging when the agent stays silent.
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The Origin header is set only when an origin is given, so visitor and "no page" clients send
    // none at all.
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
      if (!origin.empty()) request.set(beast::http::field::origin, origin);
    }));
    // By default the Host header is the loopback address with the agent's port; the LAN refusal
    // case overrides it.
    ws_.handshake(response_, host.empty() ? "127.0.0.1:" + std::to_string(agent.port()) : host, path, error_);
  }

  bool open() const { return !error_; }
  // The HTTP status of the handshake reply, for example 403 when the agent refuses the upgrade.
  int status() const { return response_.result_int(); }

  void send(const Json& message) { ws_.write(asio::buffer(message.dump())); }

  // The next text message, skipping frames; nothing once the connection has ended.
  std::optional<Json> next() {
    for (;;) {
      beast::flat_buffer buffer;
      beast::error_code error;
      ws_.read(buffer, error);
      if (error) return std::nullopt;
      if (ws_.got_binary()) continue;
      return Json::parse(beast::buffers_to_string(buffer.data()));
    }
  }

  // The next text message of `type`, skipping the others.
  Json next_of(const std::string& type) {
    while (auto message = next())
      if ((*message)["type"] == type) return *message;
    ADD_FAILURE() << "connection ended before a message of type " << type;
    // Returns a null Json after the failure, so the caller's comparisons fail instead of crashing.
    return {};
  }

  // Reads until the connection ends and gives the close code the agent sent.
  int close_code() {
    while (next()) {
    }
    // After a read fails, reason() holds the code from the close frame the agent sent.
    return ws_.reason().code;
  }

 private:
  asio::io_context context_;
  websocket::stream<tcp::socket> ws_{context_};
  websocket::response_type response_;
  beast::error_code error_;
};

// request_access runs on the server thread while the test thread reads requests, so both sides
// lock the mutex. first_request gives an empty string while nothing has arrived.
class RecordingUi : public agent::HostUiPort {
 public:
  void set_peer(const std::optional<std::string>&) override {}
  void request_access(const std::string& id, const std::string&) override {
    std::lock_guard lock(mutex);
    requests.push_back(id);
  }
  void expire(const std::string&) override {}
  void add_chat(const std::string&, const std::string&) override {}

  std::string first_request() {
    std::lock_guard lock(mutex);
    return requests.empty() ? "" : requests.front();
  }

  std::mutex mutex;
  std::vector<std::string> requests;
};

class HostChannel : public agent::testing::LiveAgent {
 protected:
  void SetUp() override {
    LiveAgent::SetUp();
    state_.ui = ui_;
  }

  // Opens /ws/host with the registered window origin and sends the local token as the first
  // message. EXPECT is used here because ASSERT cannot return from a function that returns a
  // value.
  std::unique_ptr<Client> host_window() {
    auto window = std::make_unique<Client>(*this, "/ws/host");
    EXPECT_TRUE(window->open());
    window->send({{"type", "local_auth"}, {"token", local_auth::TOKEN()}});
    return window;
  }

  std::unique_ptr<Client> visitor(const std::string& name) {
    // An empty origin makes the visitor connect without an Origin header.
    auto client = std::make_unique<Client>(*this, "/ws/session?name=" + name, "");
    EXPECT_TRUE(client->open());
    return client;
  }

  std::shared_ptr<RecordingUi> ui_ = std::make_shared<RecordingUi>();
};

TEST_F(HostChannel, OnlyTheRegisteredWindowWithTheTokenGetsIn) {
  const std::string port = std::to_string(port_);
  struct Refused {
    const char* origin;
    std::string host;
  };
  // The first three attempts are refused with 403 during the handshake: an unregistered origin, no
  // origin at all, and the right origin reached through a non-loopback Host.
  for (const Refused& attempt : {Refused{"http://127.0.0.1:9999", ""},       // a page never registered
                                 Refused{"", ""},                               // no page at all
                                 Refused{kWindowOrigin, "192.168.1.20:" + port}}) {  // reached over the LAN
    Client refused(*this, "/ws/host", attempt.origin, attempt.host);
    EXPECT_FALSE(refused.open()) << attempt.origin << " " << attempt.host;
    EXPECT_EQ(refused.status(), 403) << attempt.origin << " " << attempt.host;
  }

  // A wrong token, a token that is not a string, and a first message that is not local_auth are
  // all accepted at the handshake and then closed with 4403.
  for (const Json& hello : {Json{{"type", "local_auth"}, {"token", "nije-token"}},
                            Json{{"type", "local_auth"}, {"token", 7}},
                            Json{{"type", "ping"}}}) {
    Client window(*this, "/ws/host");
    ASSERT_TRUE(window.open());
    window.send(hello);
    EXPECT_EQ(window.close_code(), 4403) << hello.dump();
  }

  Client silent(*this, "/ws/host");
  ASSERT_TRUE(silent.open());
  EXPECT_EQ(silent.close_code(), 4403);  // nothing within 5 seconds

  auto window = host_window();
  // After the token is accepted, the first message is a state snapshot with the agent id, no peer
  // and authorized false.
  EXPECT_EQ(window->next(), (Json{{"type", "stanje"}, {"agentId", identity::agent_id(true)},
                                  {"peer", nullptr}, {"authorized", false}}));
  window->send({{"type", "ping"}});
  EXPECT_EQ(window->next(), (Json{{"type", "pong"}}));
  // Without a session these do nothing and the channel stays open.
  window->send({{"type", "disconnect"}});
  window->send({{"type", "chat"}, {"text", "ima li koga"}});
  window->send({{"type", "decision"}, {"id", "abcd1234"}, {"granted", true}});
  window->send({{"type", "nepoznato"}});
  window->send({{"type", "ping"}});
  EXPECT_EQ(window->next(), (Json{{"type", "pong"}}));
}

TEST_F(HostChannel, WindowsFollowAnApprovedSessionChatAndEndIt) {
  auto first = host_window();
  first->next_of("stanje");

  auto ana = visitor("Ana");
  ana->next_of("awaiting_approval");
  // The visitor's arrival reaches an open window as a peer message first and a request second.
  EXPECT_EQ(first->next(), (Json{{"type", "peer"}, {"peer", "Ana"}, {"povezan", true}}));
  Json request = first->next().value_or(Json());
  // The window's request carries the same id that the host interface received.
  const std::string id = ui_->first_request();
  EXPECT_EQ(request, (Json{{"type", "request"}, {"id", id}, {"peer", "Ana"}}));

  // A window that arrives now learns the visitor but not the request.
  auto second = host_window();
  EXPECT_EQ(second->next(), (Json{{"type", "stanje"}, {"agentId", identity::agent_id(true)},
                                  {"peer", "Ana"}, {"authorized", false}}));

  // A granted value of 1 is taken as true. The resolved message goes to every open window, not
  // only the one that decided.
  second->send({{"type", "decision"}, {"id", id}, {"granted", 1}});
  const Json resolved{{"type", "resolved"}, {"id", id}, {"granted", true}};
  EXPECT_EQ(first->next(), resolved);
  EXPECT_EQ(second->next(), resolved);
  EXPECT_EQ(ana->next_of("authorized")["reason"], "odobrio korisnik");
  agent::_ui_decision(state_, id, false);  // the tray answering late: nothing happens

  ana->send({{"type", "chat"}, {"text", "  treba mi pomoc  "}});
  // Visitor chat reaches the windows trimmed, with the visitor's name in the od field.
  EXPECT_EQ(first->next(), (Json{{"type", "chat"}, {"od", "Ana"}, {"text", "treba mi pomoc"}}));
  first->send({{"type", "chat"}, {"text", "  evo me  "}});
  // Host chat from a window reaches the visitor trimmed, with host_name() as the sender.
  EXPECT_EQ(ana->next_of("chat"), (Json{{"type", "chat"}, {"from", agent::host_name()}, {"text", "evo me"}}));

  auto third = host_window();
  // A window that joins after approval sees authorized true in its snapshot.
  EXPECT_EQ(third->next_of("stanje")["authorized"], true);

  // A disconnect from any window ends the session. The visitor gets denied and then a normal 1000
  // close, and every window gets a peer message with a null peer.
  second->send({{"type", "disconnect"}});
  Json denied = ana->next_of("denied");
  EXPECT_EQ(denied["reason"], "Domacin je prekinuo sesiju");
  EXPECT_EQ(ana->close_code(), 1000);
  const Json left{{"type", "peer"}, {"peer", nullptr}, {"povezan", false}};
  EXPECT_EQ(first->next_of("peer"), left);
  EXPECT_EQ(third->next_of("peer"), left);
}

TEST_F(HostChannel, RefusalFromAWindowReachesTheVisitor) {
  auto window = host_window();
  window->next_of("stanje");
  auto ana = visitor("Ana");
  ana->next_of("awaiting_approval");
  Json request = window->next_of("request");
  // An empty string for granted counts as a refusal, both in the resolved message and for the
  // visitor.
  window->send({{"type", "decision"}, {"id", request["id"]}, {"granted", ""}});
  EXPECT_EQ(window->next_of("resolved")["granted"], false);
  EXPECT_EQ(ana->next_of("denied")["reason"], "Korisnik je odbio pristup");
  // Destroying the client closes its socket, and the window is then told the peer has left.
  ana.reset();  // the page leaves on a refusal
  EXPECT_EQ(window->next_of("peer")["povezan"], false);
}

}  // namespace
