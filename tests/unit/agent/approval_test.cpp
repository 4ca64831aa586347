// Sessions that wait for the host's decision, on a scripted connection and a recording
// host interface (the screen is the test run's X display).
#include "agent/event_loop.h"
#include "agent/session.h"
#include "identity/identity.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <thread>

using namespace zemrix::agent;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Hands the session scripted messages and records what it sends.
class ScriptedConnection : public SessionConnection {
 public:
  explicit ScriptedConnection(asio::io_context& loop) : arrived_(loop) {
    // The timer is set never to expire, so a wait in receive ends only when deliver or hang_up
    // cancels it; as_tuple turns that cancellation into a normal return instead of an exception.
    arrived_.expires_at(asio::steady_timer::time_point::max());
  }

  // Queues a text event and wakes any pending receive. If nothing is waiting, the cancel does
  // nothing and the next receive finds the queue non-empty and returns without waiting.
  void deliver(std::string text) {
    incoming_.push_back({ConnectionEvent::Kind::text, std::move(text)});
    arrived_.cancel();
  }
  // Queues a default ConnectionEvent, which every test uses as the last event to end the session
  // so that run returns.
  void hang_up() {
    incoming_.push_back({});
    arrived_.cancel();
  }

  // Waits only while the queue is empty and hands events out in delivery order. Cancelling leaves
  // the expiry at the far future, so a later wait blocks again until the next deliver or hang_up.
  asio::awaitable<ConnectionEvent> receive() override {
    while (incoming_.empty())
      co_await arrived_.async_wait(asio::as_tuple(asio::use_awaitable));
    ConnectionEvent event = std::move(incoming_.front());
    incoming_.pop_front();
    co_return event;
  }
  // Keeps every outgoing message in send order; the tests read sent and types() to check the
  // session's replies.
  asio::awaitable<void> send_json(const nlohmann::ordered_json& payload) override {
    sent.push_back(payload);
    co_return;
  }
  asio::awaitable<void> send_bytes(std::string) override { co_return; }
  // Only the close code is kept; 0 means close was never called.
  asio::awaitable<void> close(std::uint16_t code, std::string) override {
    closed_with = code;
    co_return;
  }
  // The fixed host string appears as the sender of visitor chat lines in RecordingUi, as the first
  // test's expected chat shows.
  const std::string& host() const override { return host_; }

  std::vector<nlohmann::ordered_json> sent;
  int closed_with = 0;

  // Gives the type field of each sent message in order, so a whole conversation can be compared at
  // once.
  std::vector<std::string> types() const {
    std::vector<std::string> all;
    for (const auto& m : sent) all.push_back(m["type"]);
    return all;
  }

 private:
  asio::steady_timer arrived_;
  std::deque<ConnectionEvent> incoming_;
  std::string host_ = "192.0.2.7";
};

// Records each call from the session to the host interface. An empty visitor is stored as "-", so
// a session's start and end appear as the name followed by "-".
class RecordingUi : public HostUiPort {
 public:
  void set_peer(const std::optional<std::string>& visitor) override { peers.push_back(visitor.value_or("-")); }
  void request_access(const std::string& id, const std::string& what) override { requests.push_back({id, what}); }
  void expire(const std::string& id) override { expired.push_back(id); }
  void add_chat(const std::string& sender, const std::string& text) override { chats.push_back(sender + ": " + text); }

  std::vector<std::string> peers;
  std::vector<std::pair<std::string, std::string>> requests;
  std::vector<std::string> expired;
  std::vector<std::string> chats;
};

// Each test gets its own temporary settings folder and HOME, a fresh single-threaded loop, a fresh
// AgentState and a fresh scripted connection.
class Approval : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/odobrenje-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a string
    // literal.
    dir_ = mkdtemp(pattern);
    zemrix::identity::_use_settings_dir_for_tests(dir_);
    setenv("HOME", dir_.c_str(), 1);
    state_.loop = &loop_;
    state_.ui = ui_;
    connection_ = std::make_shared<ScriptedConnection>(loop_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the session until it ends, with `script` run on the loop alongside it.
  void run(std::function<asio::awaitable<void>()> script) {
    bool ended = false;
    // The completion handler runs whether run_session returns or throws, and it ignores the
    // exception_ptr, so a failing session still counts as ended.
    asio::co_spawn(loop_, run_session(state_, connection_, std::nullopt, "Ana"), [&](std::exception_ptr) { ended = true; });
    asio::co_spawn(loop_, script(), asio::detached);
    // Runs one handler at a time until the session ends. If no handler is ready within 20 s,
    // run_one_for returns 0 and the assertion below fails instead of the test hanging.
    while (!ended && loop_.run_one_for(20s)) {
    }
    ASSERT_TRUE(ended);
  }

  // Waits on the loop until the connection has sent a message of `type`.
  asio::awaitable<void> sent(const std::string& type) {
    asio::steady_timer tick(loop_);
    // Polls every 10 ms up to 500 times, which gives the session about 5 s to send the message.
    for (int i = 0; i < 500; ++i) {
      for (const auto& m : connection_->sent)
        if (m["type"] == type) co_return;
      tick.expires_after(10ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
    // Records the failure but still returns, so the script goes on and hang_up can still end the
    // session.
    ADD_FAILURE() << "nothing of type " << type;
  }

  std::filesystem::path dir_;
  asio::io_context loop_;
  AgentState state_;
  std::shared_ptr<RecordingUi> ui_ = std::make_shared<RecordingUi>();
  std::shared_ptr<ScriptedConnection> connection_;
};

// Before approval, the config and request messages get no reply and leave nothing in sent. The
// chat is trimmed and passed to the interface, and ping is answered with pong. The decision then
// arrives from a foreign thread.
TEST_F(Approval, HostApprovesFromAnotherThreadAndOnlyChatAndPingCountBeforeThat) {
  run([this]() -> asio::awaitable<void> {
    co_await sent("awaiting_approval");
    connection_->deliver(R"({"type":"config","quality":20})");
    connection_->deliver(R"({"type":"request","feature":"screen"})");
    connection_->deliver(R"({"type":"chat","text":"  dobar dan  "})");
    connection_->deliver(R"({"type":"ping","t":1})");
    co_await sent("pong");
    std::string id = ui_->requests.at(0).first;
    // The session pointer is copied into the thread and the thread is joined at once. authorized
    // can only be sent later, once the loop runs again, which the next co_await allows.
    std::thread([session = state_.session, id] { session->decide(id, true); }).join();
    co_await sent("authorized");
    state_.session->decide(id, false);  // already decided: nothing happens
    connection_->hang_up();
  });
  EXPECT_EQ(connection_->types(), (std::vector<std::string>{"awaiting_approval", "pong", "authorized"}));
  EXPECT_EQ(connection_->sent[2]["reason"], "odobrio korisnik");
  EXPECT_EQ(ui_->requests.at(0).second, "session");
  // Request ids are checked to be eight characters long.
  EXPECT_EQ(ui_->requests.at(0).first.size(), 8u);
  EXPECT_EQ(ui_->chats, (std::vector<std::string>{"192.0.2.7: dobar dan"}));
  // The visitor name is set when the session starts, and "-" is set when it ends.
  EXPECT_EQ(ui_->peers, (std::vector<std::string>{"Ana", "-"}));
  // Once the session ends, the count of active sessions is back to 0 and state_.session is reset.
  EXPECT_EQ(state_.active_sessions, 0);
  EXPECT_FALSE(state_.session);
}

TEST_F(Approval, HostRefusesAndTheVisitorCloses) {
  run([this]() -> asio::awaitable<void> {
    co_await sent("awaiting_approval");
    // Refusing the request id that the interface received produces a fatal denied message.
    state_.session->decide(ui_->requests.at(0).first, false);
    co_await sent("denied");
    connection_->hang_up();
  });
  EXPECT_EQ(connection_->sent.back()["reason"], "Korisnik je odbio pristup");
  EXPECT_EQ(connection_->sent.back()["fatal"], true);
  // A request that was answered is not expired afterwards.
  EXPECT_TRUE(ui_->expired.empty());
}

TEST_F(Approval, UnansweredRequestExpiresAndALateDecisionIsIgnored) {
  // With a 200 ms limit and no decision, the session itself sends denied. This is the only message
  // the script waits for.
  state_.request_timeout = 200ms;
  run([this]() -> asio::awaitable<void> {
    co_await sent("denied");
    state_.session->decide(ui_->requests.at(0).first, true);
    connection_->hang_up();
  });
  EXPECT_EQ(connection_->types(), (std::vector<std::string>{"awaiting_approval", "denied"}));
  EXPECT_EQ(connection_->sent.back()["reason"], "Niko nije odgovorio na zahtjev");
  // Exactly one expire call arrives, and it carries the id of the unanswered request.
  EXPECT_EQ(ui_->expired, (std::vector<std::string>{ui_->requests.at(0).first}));
}

}  // namespace
