/*
 * Decides from header texts alone whether a local HTTP request may go on. A random token made once
 * per process, a mutex-guarded set of registered loopback origins and URL-splitting helpers feed
 * three checks: the origin rule (`origin_dozvoljen`), desktop-window trust (`trusted`) and token
 * equality (`valid`). `private_network_gate` runs these checks in a fixed order and turns the
 * outcome into a refusal, a preflight answer or a pass with CORS headers. The origin set starts
 * empty, so `trusted` stays false until `allow` has registered the window's origin.
 */
#include "local_auth/local_auth.h"

#include "common/text.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>

namespace zemrix::local_auth {

namespace {

constexpr size_t TOKEN_BYTES = 48;

// The parts of a URL that the rules look at, split the way common URL libraries do:
// an optional scheme (lower case), and after "//" the network location up to the first
// "/", "?" or "#", exactly as written.
struct UrlParts {
  std::string scheme;
  std::string_view netloc;
};

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  if (const size_t colon = url.find(':'); colon != std::string_view::npos && colon > 0 &&
                                          std::isalpha(static_cast<unsigned char>(url[0])) &&
                                          std::all_of(url.begin(), url.begin() + colon, is_scheme_char)) {
    parts.scheme = ascii_lower(url.substr(0, colon));
    url.remove_prefix(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    parts.netloc = url.substr(0, url.find_first_of("/?#"));
  }
  return parts;
}

// The host name of a network location: without user information and port, IPv6 without
// brackets, in lower case. Nothing when there is none or the brackets do not pair up.
std::optional<std::string> host_name(std::string_view netloc) {
  // The last '@' ends the user information. Examples: "u@[::1]:8080" gives "::1", "LOCALHOST:80"
  // gives "localhost", and "[::1" gives nothing because only one bracket is present.
  if (const size_t at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);
  const size_t open = netloc.find('[');
  const size_t close = netloc.find(']');
  if ((open == std::string_view::npos) != (close == std::string_view::npos)) return std::nullopt;
  std::string_view host;
  if (open != std::string_view::npos) {
    // A closing bracket placed before the opening one, as in "]x[", is refused.
    if (close < open) return std::nullopt;
    host = netloc.substr(open + 1, close - open - 1);
  } else {
    host = netloc.substr(0, netloc.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return ascii_lower(host);
}

bool is_loopback(std::string_view name) {
  return std::find(LOOPBACK.begin(), LOOPBACK.end(), name) != LOOPBACK.end();
}

// Every three bytes become four characters; a leftover byte gives two characters and two leftover
// bytes give three, with no '=' padding. For 48 bytes that is sixteen full groups, so 64
// characters.
std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned value = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[value >> shift & 0x3F];
  }
  if (const size_t rest = size - i; rest > 0) {
    const unsigned value = data[i] << 16 | (rest == 2 ? data[i + 1] << 8 : 0);
    out += alphabet[value >> 18 & 0x3F];
    out += alphabet[value >> 12 & 0x3F];
    if (rest == 2) out += alphabet[value >> 6 & 0x3F];
  }
  return out;
}

std::string make_token() {
  unsigned char bytes[TOKEN_BYTES];
  // Throwing means no token is made from unrandom bytes; once encoded, the raw bytes are wiped
  // from the stack.
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("siguran izvor slucajnih brojeva nije dostupan");
  std::string token = base64url(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return token;
}

struct Registered {
  std::mutex mutex;
  std::set<std::string> origins;
};

Registered& registered() {
  static Registered state;
  return state;
}

// The view is copied into a std::string because the set's default comparator takes std::string
// keys only.
bool is_registered(std::string_view origin) {
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  return state.origins.find(std::string(origin)) != state.origins.end();
}

nlohmann::ordered_json refusal_body(std::string_view error) {
  return {{"success", false}, {"error", error}};
}

GateDecision refuse(std::string_view error) {
  return {GateDecision::Action::refuse, 403, refusal_body(error), {}};
}

}  // namespace

// A function-local static is initialised once, even when several threads call at the same time; if
// `make_token` throws, nothing is stored and a later call tries again.
const std::string& TOKEN() {
  static const std::string token = make_token();
  return token;
}

// Returns a copy taken under the lock, so callers can walk it while `allow` goes on adding
// origins.
std::set<std::string> ORIGINS() {
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  return state.origins;
}

bool lokalni_origin(std::string_view origin) {
  // The pattern is compiled on first use; regex_match needs the whole text to match, so a trailing
  // "/" or a path fails.
  static const std::regex pattern(LOKALNI_ORIGIN.begin(), LOKALNI_ORIGIN.end());
  return std::regex_match(origin.begin(), origin.end(), pattern);
}

bool origin_dozvoljen(std::string_view origin, std::string_view host) {
  if (origin.empty() || lokalni_origin(origin)) return true;
  return !host.empty() && split_url(origin).netloc == host;
}

void allow(std::string_view origin) {
  const UrlParts parts = split_url(origin);
  // `split_url` has already lower-cased the scheme, but the stored text keeps the caller's
  // spelling, and `trusted` must later match that text exactly.
  if (parts.scheme != "http" && parts.scheme != "https") return;
  const auto host = host_name(parts.netloc);
  if (!host || !is_loopback(*host)) return;
  auto& state = registered();
  std::lock_guard lock(state.mutex);
  state.origins.emplace(origin);
}

bool trusted(std::string_view client_address, std::string_view host, std::string_view origin) {
  if (!is_loopback(client_address)) return false;
  const auto addressed = host_name(host);
  if (!addressed || !is_loopback(*addressed)) return false;
  return !origin.empty() && is_registered(origin);
}

bool valid(std::string_view candidate) {
  const std::string& token = TOKEN();
  // The length is checked first so CRYPTO_memcmp never reads past the shorter text; the comparison
  // time then depends only on the token's length.
  return candidate.size() == token.size() && CRYPTO_memcmp(candidate.data(), token.data(), token.size()) == 0;
}

bool prikazi_dozvoljen(std::string_view client_address) {
  return client_address == "127.0.0.1" || client_address == "::1";
}

std::vector<Header> preflight_headers(std::string_view origin, std::string_view request_headers) {
  return {
      {"Access-Control-Allow-Origin", origin.empty() ? "*" : std::string(origin)},
      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
      {"Access-Control-Allow-Headers", request_headers.empty() ? "*" : std::string(request_headers)},
      {"Access-Control-Max-Age", "600"},
  };
}

std::vector<Header> cors_headers(std::string_view origin) {
  if (!lokalni_origin(origin)) return {};
  return {{"Access-Control-Allow-Origin", std::string(origin)}, {"Vary", "Origin"}};
}

GateDecision private_network_gate(const GateRequest& request) {
  const bool preflight = request.method == "OPTIONS";
  // Set-password is checked before the origin rule, so a refused call there always gets the
  // settings message. A preflight skips the token check because browsers send no custom header
  // values in a preflight.
  if (request.path == "/api/set-password") {
    if (!trusted(request.client_address, request.host, request.origin))
      return refuse("Otvori podesavanja u Zemrix programu.");
    if (!preflight && !valid(request.local_token)) return refuse("Neispravan lokalni token.");
  }
  if (!origin_dozvoljen(request.origin, request.host)) return refuse("Nije dozvoljeno.");

  // The defaults give pass with status 0 and an empty body, which the non-preflight path keeps.
  GateDecision decision;
  if (preflight) {
    decision.action = GateDecision::Action::preflight;
    decision.status = 200;
    decision.body = {{"ok", true}};
    decision.headers = preflight_headers(request.origin, request.request_headers);
  } else {
    decision.headers = cors_headers(request.origin);
  }
  // The agent's consent under Private Network Access, asked for by browsers before a
  // page may call a private address.
  if (request.private_network == "true") decision.headers.push_back({"Access-Control-Allow-Private-Network", "true"});
  return decision;
}

}  // namespace zemrix::local_auth
