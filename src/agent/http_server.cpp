/*
 * Runs the agent's HTTP and WebSocket server on one io_context. run loads TLS when it is given,
 * binds the listener, hooks SIGINT and SIGTERM to stop, posts the start-up hooks and spawns the
 * accept loop before blocking in run_loop. Each accepted socket gets a connection coroutine, which
 * does an optional TLS handshake and then serve: requests are read one after another with a
 * timeout and a body limit. An upgrade request is handed to the WebSocket handler for its exact
 * path; any other request goes through respond, which applies the filter, the route and a 500
 * fallback. stop is posted to the loop and takes effect only once.
 */
#include "agent/http_server.h"

#include "agent/event_loop.h"
#include "common/log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <csignal>

namespace zemrix::agent {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Bounds each request read, the TLS handshake, TLS shutdown and the WebSocket handshake.
constexpr auto kRequestTimeout = 30s;
// 1 << 20 = 1,048,576 bytes; a larger body makes async_read fail, and the connection is dropped
// without an answer.
constexpr std::size_t kRequestBodyLimit = 1 << 20;
// 64 << 20 = 67,108,864 bytes for any single incoming WebSocket message.
constexpr std::size_t kWebSocketMessageLimit = 64 << 20;
// A ping goes out after half of this much silence; the connection ends after all of it.
constexpr auto kWebSocketIdleTimeout = 40s;

// Errors come back as the first tuple element instead of being thrown.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <class NextLayer>
class BeastWebSocket final : public WebSocket {
 public:
  BeastWebSocket(NextLayer next, HttpRequest request, ClientInfo client)
      : ws_(std::move(next)), request_(std::move(request)), client_(std::move(client)) {}

  asio::awaitable<void> accept() override {
    // The fields are handshake timeout, idle timeout and keep-alive pings: after 20 s of silence
    // Beast sends a ping, and after 40 s it ends the connection.
    websocket::stream_base::timeout timeouts{kRequestTimeout, kWebSocketIdleTimeout, true};
    ws_.set_option(timeouts);
    ws_.read_message_max(kWebSocketMessageLimit);
    ws_.auto_fragment(false);  // a frame is one WebSocket message in one write
    // Uses the request serve already read, rather than reading it again from the stream.
    co_await ws_.async_accept(request_, asio::use_awaitable);
  }

  asio::awaitable<void> refuse(HttpResponse response) override {
    response.prepare_payload();
    // Writes plain HTTP to the layer below the WebSocket; write errors are discarded through the
    // tuple.
    co_await http::async_write(ws_.next_layer(), response, use_tuple);
  }

  asio::awaitable<Message> read() override {
    // Cleared first, so each read returns only the new message.
    buffer_.clear();
    co_await ws_.async_read(buffer_, asio::use_awaitable);
    co_return Message{ws_.got_binary(), beast::buffers_to_string(buffer_.data())};
  }

  asio::awaitable<void> write(std::string_view data, bool binary) override {
    // The frame type is set for each write; this relies on only one write being in flight.
    ws_.binary(binary);
    co_await ws_.async_write(asio::buffer(data), asio::use_awaitable);
  }

  asio::awaitable<void> close(std::uint16_t code, std::string reason) override {
    // Nothing is sent on a closed stream, and async_close errors are discarded, which keeps the
    // promise that close never throws.
    if (!ws_.is_open()) co_return;
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    co_await ws_.async_close(why, use_tuple);
  }

  std::uint16_t peer_close_code() const override { return ws_.reason().code; }
  const ClientInfo& client() const override { return client_; }

 private:
  websocket::stream<NextLayer> ws_;
  beast::flat_buffer buffer_;  // kept for the connection's life: no fresh pages per message
  HttpRequest request_;
  ClientInfo client_;
};

// For example, GET with "/status" gives "GET /status".
std::string route_key(http::verb method, std::string_view path) {
  return std::string(http::to_string(method)) + ' ' + std::string(path);
}

}  // namespace

std::string_view target_path(std::string_view target) {
  // "/ws/host?x=1" gives "/ws/host"; without a '?', find returns npos, and substr keeps the whole
  // target.
  return target.substr(0, target.find('?'));
}

HttpResponse json_error(const HttpRequest& request, http::status status, std::string_view detail) {
  HttpResponse response{status, request.version()};
  response.set(http::field::content_type, "application/json");
  response.keep_alive(request.keep_alive());
  // For example, detail "Not Found" gives the body {"detail":"Not Found"}.
  response.body() = nlohmann::json{{"detail", detail}}.dump();
  response.prepare_payload();
  return response;
}

struct HttpServer::Impl {
  explicit Impl(asio::io_context& loop) : loop(loop), acceptor(loop), signals(loop) {}

  asio::io_context& loop;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::optional<asio::ssl::context> tls;
  std::map<std::string, HttpHandler> routes;
  // The transparent std::less<> lets find take the string_view path without building a
  // std::string.
  std::map<std::string, WebSocketHandler, std::less<>> websockets;
  Filter filter;
  std::vector<StartupHook> hooks;
  bool stopping = false;

  asio::awaitable<HttpResponse> respond(const HttpRequest& request, const ClientInfo& client) {
    FilterOutcome outcome;
    // Without a filter, the outcome has no answer and no headers.
    if (filter) outcome = filter(request, client);
    std::optional<HttpResponse> response = std::move(outcome.answer);
    if (!response) {
      try {
        // A handler that throws is logged, and the request falls through to the 500 below.
        response = co_await route(request, client);
      } catch (const std::exception& e) {
        log_line(std::string("[server] ") + std::string(request.target()) + ": " + e.what());
      }
    }
    if (!response) response = json_error(request, http::status::internal_server_error, "Internal Server Error");
    // The filter's headers are added to every response (its own answer, the route's or the 500)
    // and replace any header of the same name.
    for (const auto& [name, value] : outcome.headers) response->set(name, value);
    co_return std::move(*response);
  }

  asio::awaitable<HttpResponse> route(const HttpRequest& request, const ClientInfo& client) {
    auto path = target_path(request.target());
    auto found = routes.find(route_key(request.method(), path));
    if (found != routes.end()) co_return co_await found->second(request, client);
    // Linear scan: if only GET /a exists, a POST to /a gets 405 instead of 404.
    for (const auto& [key, handler] : routes)
      if (std::string_view(key).substr(key.find(' ') + 1) == path)
        co_return json_error(request, http::status::method_not_allowed, "Method Not Allowed");
    co_return json_error(request, http::status::not_found, "Not Found");
  }

  template <class Stream>
  asio::awaitable<void> upgrade(Stream stream, HttpRequest request, ClientInfo client) {
    // The socket is built before the lookup, so a 404 can still be written through refuse on the
    // same stream.
    auto socket = std::make_shared<BeastWebSocket<Stream>>(std::move(stream), request, client);
    auto found = websockets.find(target_path(request.target()));
    if (found == websockets.end()) {
      co_await socket->refuse(json_error(request, http::status::not_found, "Not Found"));
      co_return;
    }
    co_await found->second(socket, request);
  }

  // Serves one connection: requests in turn until it closes or upgrades to a WebSocket.
  template <class Stream>
  asio::awaitable<void> serve(Stream stream, ClientInfo client) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kRequestBodyLimit);
      // Reset for each request, so an idle keep-alive connection is also dropped after 30 s.
      beast::get_lowest_layer(stream).expires_after(kRequestTimeout);
      auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (read_error) co_return;  // closed, timed out or not HTTP: nothing to answer
      HttpRequest request = parser.release();

      if (websocket::is_upgrade(request)) {
        // From here the WebSocket keeps its own timeouts; the stream timer would otherwise cut the
        // connection after 30 s.
        beast::get_lowest_layer(stream).expires_never();
        // The stream has been moved away, so finish is not called; the handler now owns the
        // connection.
        co_await upgrade(std::move(stream), std::move(request), std::move(client));
        co_return;
      }
      HttpResponse response = co_await respond(request, client);
      // Sets Content-Length from the body.
      response.prepare_payload();
      const bool keep_alive = response.keep_alive();
      auto [write_error, written] = co_await http::async_write(stream, response, use_tuple);
      if (write_error || !keep_alive) break;
    }
    // The overload is chosen by stream type: a TCP half-close or a TLS shutdown.
    co_await finish(stream);
  }

  asio::awaitable<void> finish(beast::tcp_stream& stream) {
    beast::error_code ignored;
    // Only the sending side is shut down, and errors are ignored; the socket closes when the
    // stream is destroyed.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }

  asio::awaitable<void> finish(asio::ssl::stream<beast::tcp_stream>& stream) {
    // The TLS close_notify exchange is bounded by the timeout, and its error is discarded.
    beast::get_lowest_layer(stream).expires_after(kRequestTimeout);
    co_await stream.async_shutdown(use_tuple);
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    beast::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    // If the peer is already gone, remote_endpoint fails and the client is recorded as an empty
    // address with port 0.
    ClientInfo client{ec ? std::string() : remote.address().to_string(), ec ? std::uint16_t(0) : remote.port()};
    beast::tcp_stream stream(std::move(socket));
    if (!tls) {
      co_await serve(std::move(stream), std::move(client));
      co_return;
    }
    asio::ssl::stream<beast::tcp_stream> secure(std::move(stream), *tls);
    beast::get_lowest_layer(secure).expires_after(kRequestTimeout);
    // A failed handshake drops the connection without an answer.
    auto [handshake_error] = co_await secure.async_handshake(asio::ssl::stream_base::server, use_tuple);
    if (handshake_error) co_return;
    co_await serve(std::move(secure), std::move(client));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      // stop() closes the acceptor, which makes the pending accept return operation_aborted and
      // ends the loop.
      if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (error) continue;  // e.g. the peer gave up before we accepted; keep serving
      // Frames and replies go out at once: Nagle's algorithm would hold a frame's tail
      // until the peer's delayed acknowledgement (about 40 ms).
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // Each connection runs as its own coroutine, so the loop goes straight back to accepting.
      spawn(loop.get_executor(), connection(std::move(socket)));
    }
  }

  void listen(const std::string& address, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor.open(endpoint.protocol());
    // Lets a restart bind the port while old connections are still in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  }

  void load_tls(const TlsFiles& files) {
    tls.emplace(asio::ssl::context::tls_server);
    // With SSLv2, SSLv3, TLS 1.0 and TLS 1.1 turned off, only TLS 1.2 and later are accepted.
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    try {
      tls->use_certificate_chain_file(files.cert_file);
      tls->use_private_key_file(files.key_file, asio::ssl::context::pem);
    } catch (const boost::system::system_error& e) {
      // Rethrows as std::runtime_error naming both files and the system's message, as run's
      // contract states.
      throw std::runtime_error("TLS datoteke se ne mogu ucitati (" + files.cert_file + ", " +
                               files.key_file + "): " + e.code().message());
    }
  }
};

HttpServer::HttpServer(asio::io_context& loop) : impl_(std::make_unique<Impl>(loop)) {}
HttpServer::~HttpServer() = default;

void HttpServer::route(http::verb method, std::string path, HttpHandler handler) {
  // Registering the same method and path again replaces the earlier handler.
  impl_->routes[route_key(method, path)] = std::move(handler);
}

void HttpServer::websocket(std::string path, WebSocketHandler handler) {
  impl_->websockets[std::move(path)] = std::move(handler);
}

void HttpServer::set_filter(Filter filter) { impl_->filter = std::move(filter); }

void HttpServer::on_startup(StartupHook hook) { impl_->hooks.push_back(std::move(hook)); }

void HttpServer::run(const std::string& address, std::uint16_t port, const std::optional<TlsFiles>& tls) {
  // TLS files are loaded before listening, so bad files throw before the port is taken.
  if (tls) impl_->load_tls(*tls);
  impl_->listen(address, port);

  impl_->signals.add(SIGINT);
  impl_->signals.add(SIGTERM);
  impl_->signals.async_wait([this](const beast::error_code& error, int) {
    // Cancelling the wait, as stop() does, delivers an error, so stop is not called a second time.
    if (!error) stop();
  });
  asio::post(impl_->loop, [this] {
    // Hooks run in registration order on the loop thread once run_loop starts.
    for (auto& hook : impl_->hooks) hook(impl_->loop);
  });
  spawn(impl_->loop.get_executor(), impl_->accept_loop());
  // Blocks until the loop is stopped.
  run_loop(impl_->loop);
}

void HttpServer::stop() {
  asio::post(impl_->loop, [this] {
    // A second stop, for example a signal after an explicit call, does nothing.
    if (impl_->stopping) return;
    impl_->stopping = true;
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->signals.cancel(ignored);
    // Stopping the loop returns from run_loop without waiting for open connections to finish.
    impl_->loop.stop();
  });
}

}  // namespace zemrix::agent
