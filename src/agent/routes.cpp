/*
 * Registers every HTTP and WebSocket route of the agent's port on one HttpServer. Each request
 * first passes through gate, which asks local_auth::private_network_gate for a decision; its
 * headers are carried in the outcome whether or not the request passes, and any non-pass becomes a
 * JSON answer with the gate's status and body. Page and script routes read their support file from
 * disk on every request, on the worker pool; /api/info reports identity and load; the two POST
 * endpoints check the caller through local_auth; the WebSocket routes hand the socket to
 * session_endpoint or host_endpoint with the shared AgentState. Blocking identity and file work
 * goes through run_blocking so the event loop is not held.
 */
#include "agent/routes.h"

#include "agent/banner.h"
#include "agent/constants.h"
#include "agent/event_loop.h"
#include "agent/host_channel.h"
#include "agent/session.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/utf8.h"
#include "identity/identity.h"
#include "local_auth/local_auth.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace zemrix::agent {

namespace {

using Json = nlohmann::ordered_json;

// Password bounds are counted in code points, not bytes, and are inclusive: eight two-byte letters
// are 16 bytes but 8 code points, so they pass.
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 256;

// The response copies the request's HTTP version and keep-alive choice.
HttpResponse answer(const HttpRequest& request, http::status status, std::string content_type, std::string body) {
  HttpResponse response{status, request.version()};
  response.set(http::field::content_type, content_type);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  return response;
}

HttpResponse json_answer(const HttpRequest& request, http::status status, const Json& body) {
  return answer(request, status, "application/json", body.dump());
}

// Returns nullopt when the file cannot be opened or the read fails, which the route turns into a
// 500 answer.
std::optional<std::string> read_support_file(std::string_view name) {
  std::ifstream file(paths::support_dir() / name, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// A GET route answering with a support file read afresh at every request.
HttpServer::HttpHandler support_file(std::string_view name, std::string content_type, std::string missing_body,
                                     std::string missing_type) {
  // The file is read on the worker pool at each request, so edits to the support files show up
  // without a restart; no-cache keeps the browser from reusing an old copy.
  return [=](const HttpRequest& request, const ClientInfo&) -> asio::awaitable<HttpResponse> {
    auto body = co_await run_blocking([name] { return read_support_file(name); });
    if (!body) co_return answer(request, http::status::internal_server_error, missing_type, missing_body);
    HttpResponse response = answer(request, http::status::ok, content_type, std::move(*body));
    response.set(http::field::cache_control, "no-cache");
    co_return response;
  };
}

// Bodies of the answers, built outside the coroutines.
Json outcome_body(bool success) { return {{"success", success}}; }

// The shape every refused set-password call uses: success false plus a human-readable error.
Json failure_body(const char* error) { return {{"success", false}, {"error", error}}; }

Json password_body(bool unattended) { return {{"success", true}, {"unattended", unattended}}; }

// A validation-error body: a detail list with one entry of type dict_type located at ["body"].
Json not_a_dictionary_body() {
  return {{"detail", Json::array({{{"type", "dict_type"}, {"loc", Json::array({"body"})},
                                   {"msg", "Input should be a valid dictionary"}}})}};
}

// busy is true only when at least one session is active and multiple viewers are not allowed.
Json info_body(const AgentState& state, const std::string& agent_id, bool unattended) {
  return {{"app", "zemrix-agent"},
          {"version", VERSION},
          {"hostname", host_name()},
          {"agentId", agent_id},
          {"inputEnabled", state.allow_input},
          {"unattended", unattended},
          {"busy", state.active_sessions > 0 && !state.allow_multi}};
}

// The gate sees method, path, client address, Host, Origin, the local token header and the two
// CORS preflight headers.
HttpServer::FilterOutcome gate(const HttpRequest& request, const ClientInfo& client) {
  auto decision = local_auth::private_network_gate(
      {request.method_string(), target_path(request.target()), client.address, request[http::field::host],
       request[http::field::origin], request[local_auth::TOKEN_HEADER],
       request[http::field::access_control_request_headers], request["access-control-request-private-network"]});

  HttpServer::FilterOutcome outcome;
  for (const auto& h : decision.headers) outcome.headers.emplace_back(h.name, h.value);
  // Only a pass lets the request reach its route; any other action answers here with the gate's
  // status and body.
  if (decision.action != local_auth::GateDecision::Action::pass)
    outcome.answer = json_answer(request, static_cast<http::status>(decision.status), decision.body);
  return outcome;
}

// Both identity lookups run together in one worker-pool task.
asio::awaitable<HttpResponse> info(AgentState& state, const HttpRequest& request) {
  auto facts = co_await run_blocking([] {
    return std::pair{identity::agent_id(), identity::has_unattended_password()};
  });
  Json body = info_body(state, facts.first, facts.second);
  co_return json_answer(request, http::status::ok, body);
}

// A disallowed address gets 403 with success false; an allowed one gets 200 with success true and
// no other effect.
asio::awaitable<HttpResponse> prikazi_prozor(const HttpRequest& request, const ClientInfo& client) {
  if (!local_auth::prikazi_dozvoljen(client.address))
    co_return json_answer(request, http::status::forbidden, outcome_body(false));
  // The desktop window is shown from here once the program has one.
  co_return json_answer(request, http::status::ok, outcome_body(true));
}

asio::awaitable<HttpResponse> set_password(const HttpRequest& request, const ClientInfo& client) {
  // Parsing without exceptions turns malformed JSON into a discarded value, which is not an object
  // and so gets the 422 body. This check comes before the caller check, so a malformed body gets
  // 422 even from an untrusted caller.
  Json body = Json::parse(request.body(), nullptr, false);
  if (!body.is_object()) {
    Json detail = not_a_dictionary_body();
    co_return json_answer(request, http::status::unprocessable_entity, detail);
  }
  // Both must hold: a trusted address, Host and Origin, and a valid local token.
  const bool allowed = local_auth::trusted(client.address, request[http::field::host], request[http::field::origin]) &&
                       local_auth::valid(request[local_auth::TOKEN_HEADER]);
  if (!allowed)
    co_return json_answer(request, http::status::forbidden,
                          failure_body("Lozinku mozes postaviti samo sa ovog racunara."));

  auto field = body.find("password");
  std::string password;
  // A string is trimmed; any other non-null value uses its JSON text, so 12345678 becomes
  // "12345678". A missing or null field leaves the password empty, which removes the stored
  // password.
  if (field != body.end() && field->is_string()) password = trim(field->get<std::string>());
  else if (field != body.end() && !field->is_null()) password = trim(field->dump());
  // Length is checked only for a non-empty password, so removal always passes.
  if (!password.empty() && (utf8::code_points(password) < kMinPassword || utf8::code_points(password) > kMaxPassword))
    co_return json_answer(request, http::status::bad_request,
                          failure_body("Lozinka mora imati 8 do 256 znakova."));

  // The answer reports the state read back after writing, not the request's intent.
  bool now_set = co_await run_blocking([password] {
    identity::set_unattended_password(password.empty() ? std::nullopt : std::optional(password));
    return identity::has_unattended_password();
  });
  co_return json_answer(request, http::status::ok, password_body(now_set));
}

}  // namespace

void register_routes(HttpServer& server, AgentState& state) {
  server.set_filter(gate);
  server.route(http::verb::get, "/",
               support_file(VIEWER_PAGE, "text/html; charset=utf-8", "<h1>viewer.html nedostaje</h1>",
                            "text/html; charset=utf-8"));
  // Each script is served at "/" plus its file name, with a plain-text 500 body when missing.
  for (std::string_view script : {"account.js", "prevod.js", "prevod-app.js"})
    server.route(http::verb::get, "/" + std::string(script),
                 support_file(script, "text/javascript; charset=utf-8", "Internal Server Error", "text/plain"));
  server.route(http::verb::get, "/api/info",
               [&state](const HttpRequest& request, const ClientInfo&) { return info(state, request); });
  server.route(http::verb::post, "/api/prikazi", prikazi_prozor);
  server.route(http::verb::post, "/api/set-password", set_password);
  // Both WebSocket handlers capture state by reference, so the AgentState must outlive the server.
  server.websocket("/ws/session", [&state](std::shared_ptr<WebSocket> socket, const HttpRequest& request) {
    return session_endpoint(state, std::move(socket), request);
  });
  server.websocket("/ws/host", [&state](std::shared_ptr<WebSocket> socket, const HttpRequest& request) {
    return host_endpoint(state, std::move(socket), request);
  });
}

}  // namespace zemrix::agent
