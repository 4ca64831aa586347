// The agent's routes served for real on a free loopback port, on a thread of their own,
// with settings in a temporary folder and the desktop window's page origin registered.
#pragma once

#include "agent/http_server.h"
#include "agent/routes.h"
#include "identity/identity.h"
#include "local_auth/local_auth.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zemrix::agent::testing {

inline constexpr const char* kWindowOrigin = "http://127.0.0.1:7444";

class LiveAgent : public ::testing::Test {
 public:
  std::uint16_t port() const { return port_; }

  // Connects `socket` to the agent, waiting while the server thread is still starting.
  void connect(boost::asio::ip::tcp::socket& socket) const {
    for (int attempt = 0;; ++attempt) {
      boost::system::error_code error;
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, error);
      if (!error || attempt == 100) return;
      socket.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/agent-uzivo-XXXXXX";
    dir_ = mkdtemp(pattern);
    identity::_use_settings_dir_for_tests(dir_);
    setenv("HOME", dir_.c_str(), 1);
    local_auth::allow(kWindowOrigin);

    boost::asio::io_context probe_context;
    boost::asio::ip::tcp::acceptor probe(probe_context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port_ = probe.local_endpoint().port();
    probe.close();
    server_.on_startup([this](boost::asio::io_context& loop) { state_.loop = &loop; });
    register_routes(server_, state_);
    server_thread_ = std::thread([this] { server_.run("127.0.0.1", port_, std::nullopt); });
  }

  void TearDown() override {
    server_.stop();
    server_thread_.join();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  // Never destroyed, like the agent's own loop: a session's capture thread may still
  // hand it a finished grab after the server has stopped.
  boost::asio::io_context& loop_ = *new boost::asio::io_context;
  AgentState state_;
  HttpServer server_{loop_};
  std::uint16_t port_ = 0;
  std::thread server_thread_;
};

}  // namespace zemrix::agent::testing
