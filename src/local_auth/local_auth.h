// Local trust of the agent's HTTP port: which browser pages may talk to the agent at all
// (the origin rule), which requests come from the program's own desktop window (its
// registered page origin plus the process's random token), and the answers of the gate
// that every HTTP request passes first (refusals, preflight answers, CORS and
// private-network headers). Everything here is a plain decision over texts; the HTTP
// layer only reads the headers and applies the decision.
//
// Header values are passed as they arrived; an absent header is passed as an empty text
// and counts as absent. Every function may be called from any thread.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zemrix::local_auth {

// Origins of pages on this computer's loopback addresses: scheme http or https, host
// 127.0.0.1, localhost or [::1], an optional port, nothing more.
inline constexpr std::string_view LOKALNI_ORIGIN = R"(^https?://(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$)";

// Host names (lower case, IPv6 without brackets) and client addresses of this computer.
inline constexpr std::array<std::string_view, 3> LOOPBACK = {"localhost", "::1", "127.0.0.1"};

// Name of the request header that carries the token.
inline constexpr std::string_view TOKEN_HEADER = "x-zemrix-local";

// The process's local token: 48 bytes from a secure random source as 64 characters of
// URL-safe Base64 without padding. Made at the first call (call it once at start), the
// same for the rest of the process; never stored or logged. Throws std::runtime_error
// only when no secure random source is available.
const std::string& TOKEN();

// A snapshot of the registered desktop-window origins (empty at start, only ever grows).
std::set<std::string> ORIGINS();

// Whether `origin` matches LOKALNI_ORIGIN exactly (case-sensitive, whole text).
bool lokalni_origin(std::string_view origin);

// The origin rule for a request's Origin and Host headers. Allowed: no origin (a program,
// not a page); a loopback origin; an origin whose network location (host and port as
// written) equals a non-empty Host header exactly, i.e. a page the agent served itself.
// Everything else is a foreign website.
bool origin_dozvoljen(std::string_view origin, std::string_view host);

// Registers `origin` (exactly as written) as the desktop window's page origin when its
// scheme is http or https and its host name is one of LOOPBACK; anything else is ignored.
void allow(std::string_view origin);

// Whether a request (or WebSocket upgrade) comes from the registered desktop window: the
// client address is one of LOOPBACK, the host name of the Host header (lower case,
// without port and brackets) is one of LOOPBACK, and the Origin header equals a
// registered origin exactly.
bool trusted(std::string_view client_address, std::string_view host, std::string_view origin);

// Whether `candidate` equals TOKEN(), compared in constant time. A value that is not a
// text (e.g. a JSON token of another kind) must be treated as not valid by the caller.
bool valid(std::string_view candidate);

// Whether the client may ask the window to come forward (/api/prikazi): its address is
// exactly "127.0.0.1" or "::1".
bool prikazi_dozvoljen(std::string_view client_address);

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// What the gate sees of an HTTP request.
struct GateRequest {
  std::string_view method;           // "GET", "POST", "OPTIONS", ...
  std::string_view path;             // the path the router matches, without the query
  std::string_view client_address;   // the peer's IP address
  std::string_view host;             // Host
  std::string_view origin;           // Origin
  std::string_view local_token;      // x-zemrix-local
  std::string_view request_headers;  // Access-Control-Request-Headers
  std::string_view private_network;  // Access-Control-Request-Private-Network
};

struct GateDecision {
  enum class Action {
    refuse,     // answer `status` (403) with `body`; no other headers
    preflight,  // answer `status` (200) with `body` and `headers`; the route never runs
    pass,       // run the route and add `headers` to whatever it answers
  };
  Action action = Action::pass;
  int status = 0;                 // refuse and preflight
  nlohmann::ordered_json body;    // refuse and preflight
  std::vector<Header> headers;    // preflight and pass
};

// The gate every HTTP request passes before its route (WebSocket upgrades do not pass
// it). In order: /api/set-password needs `trusted` (403 "Otvori podesavanja u Zemrix
// programu.") and, unless it is a preflight, a `valid` x-zemrix-local (403 "Neispravan
// lokalni token."); the origin rule (403 "Nije dozvoljeno."); an OPTIONS request on any
// path is answered here (200 {"ok": true} with the preflight headers); other requests
// pass with the CORS headers of `cors_headers`. Preflight answers and passing requests
// also get Access-Control-Allow-Private-Network "true" when the request's
// Access-Control-Request-Private-Network is "true" exactly; refusals never do.
GateDecision private_network_gate(const GateRequest& request);

// Headers of a preflight answer: Access-Control-Allow-Origin (the origin, or "*" without
// one), -Allow-Methods "GET, POST, OPTIONS", -Allow-Headers (the requested headers, or
// "*" without them), -Max-Age "600".
std::vector<Header> preflight_headers(std::string_view origin, std::string_view request_headers);

// CORS headers for an answer that is not a preflight: for a loopback origin,
// Access-Control-Allow-Origin with that origin and Vary "Origin"; none for other origins.
std::vector<Header> cors_headers(std::string_view origin);

}  // namespace zemrix::local_auth
