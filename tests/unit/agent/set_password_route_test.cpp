// /api/set-password as the desktop window's page would call it: an origin registered in
// this process, the local token, a real HTTP request to the agent's server.
#include "agent/live_agent.h"
#include "identity/identity.h"
#include "local_auth/local_auth.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <filesystem>
#include <thread>

using namespace zemrix;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

using agent::testing::kWindowOrigin;

// The reply's HTTP status and its body parsed as JSON.
struct Answer {
  int status;
  nlohmann::json body;
};

class SetPasswordRoute : public agent::testing::LiveAgent {
 protected:
  // Sends one HTTP/1.1 POST with Host, Origin and the token header, and leaves the header out when
  // the token is empty. Parsing throws if the reply body is not JSON.
  Answer post(const std::string& body, const std::string& token, const char* origin = kWindowOrigin) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    connect(socket);
    http::request<http::string_body> request{http::verb::post, "/api/set-password", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::origin, origin);
    request.set(http::field::content_type, "application/json");
    if (!token.empty()) request.set("x-zemrix-local", token);
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return {static_cast<int>(response.result_int()), nlohmann::json::parse(response.body())};
  }
};

TEST_F(SetPasswordRoute, RefusalsAndTheLengthRule) {
  const std::string token = local_auth::TOKEN();

  // Without the token the reply is 403.
  Answer no_token = post(R"({"password":"dugacka-lozinka"})", "");
  EXPECT_EQ(no_token.status, 403);
  EXPECT_EQ(no_token.body["error"], "Neispravan lokalni token.");

  // With the right token but an unregistered origin, the reply is also 403, with a different
  // message.
  Answer stranger = post(R"({"password":"dugacka-lozinka"})", token, "http://localhost:7444");
  EXPECT_EQ(stranger.status, 403);
  EXPECT_EQ(stranger.body["error"], "Otvori podesavanja u Zemrix programu.");

  // The password is trimmed before its length is checked: seven characters after trimming are
  // refused with 400, and nothing is stored.
  Answer seven = post(R"({"password":"  1234567  "})", token);
  EXPECT_EQ(seven.status, 400);
  EXPECT_EQ(seven.body["error"], "Lozinka mora imati 8 do 256 znakova.");
  EXPECT_FALSE(identity::has_unattended_password());

  // Eight characters after trimming are accepted, and the trimmed value is what gets stored.
  Answer eight = post(R"({"password":" 12345678 "})", token);
  EXPECT_EQ(eight.status, 200);
  EXPECT_EQ(eight.body, (nlohmann::json{{"success", true}, {"unattended", true}}));
  EXPECT_TRUE(identity::check_unattended_password("12345678"));

  // Blanks only trim to an empty string, which removes the password and reports unattended as
  // false.
  Answer blanks = post(R"({"password":"   "})", token);
  EXPECT_EQ(blanks.body, (nlohmann::json{{"success", true}, {"unattended", false}}));

  // A JSON body that is not an object is refused with 422.
  EXPECT_EQ(post(R"(["nije objekat"])", token).status, 422);
}

}  // namespace
