#include "agent/routes.h"

#include "agent/constants.h"
#include "agent/event_loop.h"
#include "common/paths.h"

#include <fstream>
#include <sstream>

namespace zemrix::agent {

namespace {

std::optional<std::string> read_support_file(std::string_view name) {
  std::ifstream file(paths::support_dir() / name, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A GET route answering with one of the support files.
HttpServer::HttpHandler support_file(std::string_view name, std::string content_type) {
  return [name, content_type](const HttpRequest& request, const ClientInfo&) -> asio::awaitable<HttpResponse> {
    auto body = co_await run_blocking([name] { return read_support_file(name); });
    if (!body) co_return json_error(request, http::status::not_found, "Not Found");
    HttpResponse response{http::status::ok, request.version()};
    response.set(http::field::content_type, content_type);
    response.set(http::field::cache_control, "no-cache");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(*body);
    co_return response;
  };
}

}  // namespace

void register_routes(HttpServer& server, AgentState&) {
  server.route(http::verb::get, "/", support_file(VIEWER_PAGE, "text/html; charset=utf-8"));
}

}  // namespace zemrix::agent
