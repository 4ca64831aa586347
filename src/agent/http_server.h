// The agent's HTTP and WebSocket server on the event loop: routes, a filter that sees
// every request first, WebSocket upgrades with keep-alive pings, optional TLS from
// certificate and key files, start-up hooks, and stop by Ctrl+C (SIGINT/SIGTERM).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemrix::agent {

namespace asio = boost::asio;
namespace http = boost::beast::http;

using HttpRequest = http::request<http::string_body>;
using HttpResponse = http::response<http::string_body>;

struct ClientInfo {
  std::string address;  // the peer's IP address as text
  std::uint16_t port = 0;
};

struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

// A WebSocket upgrade request, first to be accepted or refused by its handler, then a
// connection carrying whole messages. One read and one write may be outstanding at a
// time; reads and writes throw boost::system::system_error when the connection ends.
class WebSocket {
 public:
  struct Message {
    bool binary = false;
    std::string data;
  };

  virtual ~WebSocket() = default;
  virtual asio::awaitable<void> accept() = 0;
  // Answers the upgrade request with `response` instead (no WebSocket is opened).
  virtual asio::awaitable<void> refuse(HttpResponse response) = 0;
  virtual asio::awaitable<Message> read() = 0;
  virtual asio::awaitable<void> write(std::string_view data, bool binary) = 0;
  // Sends a close frame with `code` and `reason`; never throws.
  virtual asio::awaitable<void> close(std::uint16_t code, std::string reason) = 0;
  // The close code the peer sent, or 0.
  virtual std::uint16_t peer_close_code() const = 0;
  virtual const ClientInfo& client() const = 0;
};

class HttpServer {
 public:
  using HttpHandler = std::function<asio::awaitable<HttpResponse>(const HttpRequest&, const ClientInfo&)>;
  using WebSocketHandler = std::function<asio::awaitable<void>(std::shared_ptr<WebSocket>, const HttpRequest&)>;
  // What a filter decided: an answer that ends the request there (instead of the route's),
  // and headers to add to the answer, whichever it is.
  struct FilterOutcome {
    std::optional<HttpResponse> answer;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Sees every HTTP request before its route (WebSocket upgrades go to their handler).
  using Filter = std::function<FilterOutcome(const HttpRequest&, const ClientInfo&)>;
  // Runs on the loop when the server starts.
  using StartupHook = std::function<void(asio::io_context&)>;

  explicit HttpServer(asio::io_context& loop);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void route(http::verb method, std::string path, HttpHandler handler);
  void websocket(std::string path, WebSocketHandler handler);
  void set_filter(Filter filter);
  void on_startup(StartupHook hook);

  // Listens on address:port and serves until stop() or SIGINT/SIGTERM. Throws
  // boost::system::system_error when it cannot listen, and std::runtime_error when the
  // TLS files cannot be loaded.
  void run(const std::string& address, std::uint16_t port, const std::optional<TlsFiles>& tls);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A response with the request's version and keep-alive, a JSON body {"detail": text}.
HttpResponse json_error(const HttpRequest& request, http::status status, std::string_view detail);

// The path of a request target, without its query.
std::string_view target_path(std::string_view target);

}  // namespace zemrix::agent
