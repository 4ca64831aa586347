/*
 * Checks the local_auth rules table by table: which origins count as loopback, which origin a
 * request may carry for its Host, what allow registers, when a request is trusted, the
 * process-wide token, and the gate that turns each request into pass, refuse or preflight before
 * its route runs. Origins registered through allow last for the process and are shared by every
 * test. Each test that needs WINDOW therefore registers it itself, and the exact ORIGINS set
 * checked below holds only while no test registers anything else.
 */
#include "local_auth/local_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zemrix;
using local_auth::GateDecision;
using local_auth::GateRequest;
using local_auth::Header;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

// The desktop window's page origin, registered by every test that needs it. Registration
// lasts for the process, so tests never rely on an origin being absent unless no test
// registers it.
constexpr const char* WINDOW = "http://127.0.0.1:7444";

TEST(LokalniOrigin, LoopbackSchemesHostsAndPortsOnly) {
  struct Case {
    const char* origin;
    bool local;
  };
  const Case cases[] = {
      {"http://127.0.0.1", true},
      {"https://127.0.0.1:7443", true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"https://localhost:1", true},
      {"http://[::1]", true},
      {"https://[::1]:7443", true},
      {"http://localhost/", false},
      {"http://localhost:7443/viewer", false},
      {"http://localhost:7443?x=1", false},
      {"http://localhost:", false},
      {"http://localhost:port", false},
      {"ftp://localhost", false},
      {"ws://localhost", false},
      {"HTTP://localhost", false},
      {"http://LOCALHOST", false},
      {"http://::1", false},
      {"http://[::1", false},
      {"http://127.0.0.2", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://evil.example", false},
      {"http://user@localhost", false},
      {"http://localhost:7443\n", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(local_auth::lokalni_origin(c.origin), c.local) << c.origin;
}

TEST(OriginDozvoljen, ProgramsLoopbackPagesAndPagesServedHere) {
  struct Case {
    const char* origin;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"", "", true},                                      // a program, not a page
      {"", "100.64.1.2:7443", true},
      {"http://localhost:5173", "100.64.1.2:7443", true},  // any loopback page
      {"https://[::1]:9000", "", true},
      {"https://100.64.1.2:7443", "100.64.1.2:7443", true},  // served by the agent itself
      {"https://pc.tailnet.ts.net:7443", "pc.tailnet.ts.net:7443", true},
      {"http://192.168.1.5:7443", "192.168.1.5:7443", true},
      {"https://evil.example", "127.0.0.1:7443", false},
      {"https://evil.example", "", false},
      {"https://PC.tailnet.ts.net:7443", "pc.tailnet.ts.net:7443", false},  // exactly as written
      {"https://100.64.1.2:7443", "100.64.1.2", false},
      {"https://100.64.1.2", "100.64.1.2:7443", false},
      {"https://evil.example/100.64.1.2:7443", "100.64.1.2:7443", false},
      {"http://evil.example@100.64.1.2:7443", "100.64.1.2:7443", false},
      {"null", "null", false},
      {"http://localhost/", "127.0.0.1:7443", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(local_auth::origin_dozvoljen(c.origin, c.host), c.allowed) << c.origin << " / " << c.host;
}

TEST(Allow, RegistersOnlyLoopbackHttpOriginsExactlyAsWritten) {
  for (const char* ignored : {"http://192.168.1.5:7444", "https://evil.example", "ftp://127.0.0.1:7444",
                              "127.0.0.1:7444", "http://127.0.0.2:7444", "http://[::1:7444", "", "null"})
    local_auth::allow(ignored);
  for (const char* registered : {WINDOW, "http://[::1]:7445", "HTTP://LocalHost:7446"}) local_auth::allow(registered);

  const auto origins = local_auth::ORIGINS();
  // Equality with the whole set means every origin any test here registers must be listed; the
  // other tests only register WINDOW again.
  EXPECT_EQ(origins, (std::set<std::string>{WINDOW, "http://[::1]:7445", "HTTP://LocalHost:7446"}));
}

TEST(Trusted, OnlyTheRegisteredPageOnLoopbackReachingALoopbackName) {
  // Registered here too because test order is not fixed; registering the same origin again adds
  // nothing to the set.
  local_auth::allow(WINDOW);
  struct Case {
    const char* client;
    const char* host;
    const char* origin;
    bool trusted;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:7443", WINDOW, true},
      {"::1", "localhost:7443", WINDOW, true},
      {"127.0.0.1", "[::1]:7443", WINDOW, true},
      {"127.0.0.1", "LOCALHOST", WINDOW, true},
      {"192.168.1.7", "127.0.0.1:7443", WINDOW, false},  // a client on the network
      {"127.0.0.1", "192.168.1.5:7443", WINDOW, false},  // addressed to a network name
      {"127.0.0.1", "", WINDOW, false},
      {"127.0.0.1", "127.0.0.1:7443", "http://localhost:7444", false},  // same page reached as localhost
      {"127.0.0.1", "127.0.0.1:7443", "http://127.0.0.1:7444/", false},
      {"127.0.0.1", "127.0.0.1:7443", "http://127.0.0.1:5173", false},  // a loopback page never registered
      {"127.0.0.1", "127.0.0.1:7443", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(local_auth::trusted(c.client, c.host, c.origin), c.trusted)
        << c.client << " / " << c.host << " / " << c.origin;
}

TEST(Token, SixtyFourUrlSafeCharactersForTheWholeProcess) {
  const std::string& token = local_auth::TOKEN();
  // MatchesRegex must match the whole string, so this also fixes the length at 64; the second call
  // shows the token is chosen once and then kept.
  EXPECT_THAT(token, MatchesRegex("[A-Za-z0-9_-]{64}"));
  EXPECT_EQ(local_auth::TOKEN(), token);
}

TEST(Valid, OnlyTheExactToken) {
  const std::string token = local_auth::TOKEN();
  std::string changed = token;
  // Swapping index 10 for A, or for B when it already is A, always changes it while keeping length
  // and alphabet, so only the content differs.
  changed[10] = changed[10] == 'A' ? 'B' : 'A';
  EXPECT_TRUE(local_auth::valid(token));
  EXPECT_FALSE(local_auth::valid(""));
  EXPECT_FALSE(local_auth::valid(changed));
  EXPECT_FALSE(local_auth::valid(token.substr(0, 63)));
  EXPECT_FALSE(local_auth::valid(token + "A"));
  // Appending a NUL gives 65 bytes whose first 64 are the token; rejecting it shows the full
  // length is compared rather than stopping at the NUL.
  EXPECT_FALSE(local_auth::valid(token + std::string(1, '\0')));
}

// Only the two literal client addresses pass; a name, another 127.x address, the IPv4-mapped form
// and empty text do not.
TEST(PrikaziDozvoljen, OnlyTheTwoLoopbackAddressesAsWritten) {
  EXPECT_TRUE(local_auth::prikazi_dozvoljen("127.0.0.1"));
  EXPECT_TRUE(local_auth::prikazi_dozvoljen("::1"));
  for (const char* other : {"192.168.1.5", "127.0.0.2", "localhost", "::ffff:127.0.0.1", ""})
    EXPECT_FALSE(local_auth::prikazi_dozvoljen(other)) << other;
}

// One gate row; the first eight text fields feed GateRequest in this order, and status and body
// are checked only when the action is not pass.
struct GateCase {
  const char* label;
  std::string method;
  std::string path;
  std::string client;
  std::string host;
  std::string origin;
  std::string token;
  std::string request_headers;
  std::string private_network;
  GateDecision::Action action;
  int status;
  std::string body;  // compact JSON; empty for pass
  std::vector<Header> headers;
};

const std::string REFUSED = R"({"success":false,"error":"Nije dozvoljeno."})";
const std::string NOT_WINDOW = R"({"success":false,"error":"Otvori podesavanja u Zemrix programu."})";
const std::string BAD_TOKEN = R"({"success":false,"error":"Neispravan lokalni token."})";
const std::string PREFLIGHT_OK = R"({"ok":true})";
constexpr auto PASS = GateDecision::Action::pass;
constexpr auto REFUSE = GateDecision::Action::refuse;
constexpr auto PREFLIGHT = GateDecision::Action::preflight;
const std::string LOCAL_PAGE = "http://localhost:5173";
const std::string AGENT = "127.0.0.1:7443";
const std::string PASSWORD = "/api/set-password";

// The gate's preflight headers in the required order, since vectors are compared whole: the echoed
// origin or *, fixed methods, the echoed request headers or *, and a max age of 600 seconds (ten
// minutes).
std::vector<Header> preflight(const std::string& origin, const std::string& headers) {
  return {{"Access-Control-Allow-Origin", origin},
          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
          {"Access-Control-Allow-Headers", headers},
          {"Access-Control-Max-Age", "600"}};
}

std::vector<Header> with_private_network(std::vector<Header> headers) {
  headers.push_back({"Access-Control-Allow-Private-Network", "true"});
  return headers;
}

std::vector<Header> cors(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin}, {"Vary", "Origin"}};
}

// The token is filled in by the test where a case says "<token>".
std::vector<GateCase> gate_cases() {
  // Off the password path, a request with no origin passes bare. A foreign origin is refused, a
  // loopback page passes with CORS headers, a page served at the agent's own Host passes without
  // them, and consent is added only for the exact text true. On the password path the window check
  // comes first: a foreign site or network client with the right token still gets NOT_WINDOW. Only
  // a trusted request reaches the token check, which a preflight skips.
  return {
      {"info_from_a_program", "GET", "/api/info", "127.0.0.1", AGENT, "", "", "", "", PASS, 0, "", {}},
      {"info_from_a_foreign_site", "GET", "/api/info", "127.0.0.1", AGENT, "https://evil.example", "", "", "", REFUSE, 403, REFUSED, {}},
      {"info_from_a_localhost_page", "GET", "/api/info", "127.0.0.1", AGENT, LOCAL_PAGE, "", "", "", PASS, 0, "", cors(LOCAL_PAGE)},
      {"info_from_a_page_served_at_tailscale", "GET", "/api/info", "100.64.1.9", "100.64.1.2:7443", "https://100.64.1.2:7443", "", "", "", PASS, 0, "", {}},
      {"info_asking_private_network", "GET", "/api/info", "127.0.0.1", AGENT, LOCAL_PAGE, "", "", "true", PASS, 0, "", with_private_network(cors(LOCAL_PAGE))},
      {"preflight_with_private_network", "OPTIONS", "/api/info", "127.0.0.1", AGENT, LOCAL_PAGE, "", "content-type", "true", PREFLIGHT, 200, PREFLIGHT_OK, with_private_network(preflight(LOCAL_PAGE, "content-type"))},
      {"preflight_without_origin_or_headers", "OPTIONS", "/", "127.0.0.1", AGENT, "", "", "", "", PREFLIGHT, 200, PREFLIGHT_OK, preflight("*", "*")},
      {"private_network_must_be_exactly_true", "OPTIONS", "/", "127.0.0.1", AGENT, "", "", "", "TRUE", PREFLIGHT, 200, PREFLIGHT_OK, preflight("*", "*")},
      {"foreign_preflight_refused_without_consent", "OPTIONS", "/api/info", "127.0.0.1", AGENT, "https://evil.example", "", "", "true", REFUSE, 403, REFUSED, {}},
      {"password_preflight_from_unregistered_page", "OPTIONS", PASSWORD, "127.0.0.1", AGENT, LOCAL_PAGE, "", "", "true", REFUSE, 403, NOT_WINDOW, {}},
      {"password_from_a_foreign_site", "POST", PASSWORD, "127.0.0.1", AGENT, "https://evil.example", "<token>", "", "", REFUSE, 403, NOT_WINDOW, {}},
      {"password_from_the_network", "POST", PASSWORD, "192.168.1.7", AGENT, WINDOW, "<token>", "", "", REFUSE, 403, NOT_WINDOW, {}},
      {"password_without_token", "POST", PASSWORD, "127.0.0.1", AGENT, WINDOW, "", "", "", REFUSE, 403, BAD_TOKEN, {}},
      {"password_with_wrong_token", "POST", PASSWORD, "127.0.0.1", AGENT, WINDOW, "falsch", "", "", REFUSE, 403, BAD_TOKEN, {}},
      {"password_preflight_needs_no_token", "OPTIONS", PASSWORD, "::1", "localhost:7443", WINDOW, "", "x-zemrix-local", "", PREFLIGHT, 200, PREFLIGHT_OK, preflight(WINDOW, "x-zemrix-local")},
      {"password_from_the_window", "POST", PASSWORD, "127.0.0.1", AGENT, WINDOW, "<token>", "", "", PASS, 0, "", cors(WINDOW)},
  };
}

TEST(PrivateNetworkGate, DecidesEveryRequestBeforeItsRoute) {
  local_auth::allow(WINDOW);
  for (GateCase c : gate_cases()) {
    SCOPED_TRACE(c.label);
    // The real token exists only at run time, so rows name it with a placeholder and each row is a
    // copy.
    if (c.token == "<token>") c.token = local_auth::TOKEN();
    const GateDecision decision = local_auth::private_network_gate(
        GateRequest{c.method, c.path, c.client, c.host, c.origin, c.token, c.request_headers, c.private_network});
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.headers, c.headers);
    // Pass rows hold status 0 and an empty body, which the pass decision is not compared against.
    if (c.action != PASS) {
      EXPECT_EQ(decision.status, c.status);
      EXPECT_EQ(decision.body.dump(), c.body);
    }
  }
}

// cors_headers gives the two headers only for loopback origins. A page served at the agent's own
// address, a foreign site, an empty origin and a loopback origin with a path all get none,
// matching the gate rows.
TEST(CorsHeaders, OnlyForLoopbackOrigins) {
  EXPECT_EQ(local_auth::cors_headers("https://[::1]:8080"), cors("https://[::1]:8080"));
  for (const char* other : {"", "https://100.64.1.2:7443", "https://evil.example", "http://localhost/x"})
    EXPECT_THAT(local_auth::cors_headers(other), IsEmpty()) << other;
}

}  // namespace
