// The receive loop: the visitor's messages, one at a time, in arrival order.
#include "agent/event_loop.h"
#include "agent/host_channel.h"
#include "agent/json_values.h"
#include "agent/messages.h"
#include "agent/session.h"
#include "clipboard/clipboard.h"
#include "common/text.h"
#include "control/control.h"

namespace zemrix::agent {

// Each event is handled to completion before the next receive, so a slow file chunk or input event
// holds back later messages. stop_ is checked only between events, so a stop set elsewhere takes
// effect after the pending receive returns.
asio::awaitable<void> Session::_receive_loop() {
  while (!stop_.is_set()) {
    ConnectionEvent event = co_await ws_->receive();
    switch (event.kind) {
      case ConnectionEvent::Kind::disconnect: co_return;
      case ConnectionEvent::Kind::binary: co_await _file_chunk(event.data); break;
      case ConnectionEvent::Kind::text: co_await handle_text(event.data); break;
    }
  }
}

asio::awaitable<void> Session::handle_text(const std::string& text) {
  // Json::parse throws on invalid text and the exception leaves the receive loop; empty text
  // becomes an empty object, which has no "type" and is then ignored.
  Json message = text.empty() ? Json::object() : Json::parse(text);  // not JSON: the session ends
  // Valid JSON that is not an object, such as an array or number, also ends the session by
  // throwing.
  if (!message.is_object()) throw std::invalid_argument("poruka nije JSON objekat");
  auto type = message.find("type");
  // A missing or non-string "type" is dropped without reply.
  if (type == message.end() || !type->is_string()) co_return;
  const std::string& kind = type->get_ref<const std::string&>();
  // Until authorization only chat and ping get through; every other type is silently ignored.
  if (!authorized_ && kind != "chat" && kind != "ping") co_return;
  co_await handle_message(message, kind);
}

// Types not listed here fall through and are ignored without reply.
asio::awaitable<void> Session::handle_message(const Json& message, const std::string& type) {
  if (type == "ping") {
    // The visitor's "t" is echoed back unchanged, or null when absent.
    co_await send(messages::pong(message.contains("t") ? message["t"] : Json(nullptr)));
  } else if (type == "chat") {
    on_chat(message);
  } else if (type == "ack") {
    give_credit();
  } else if (type == "request" || type == "revoke") {
    // A request or revoke without a string "feature" is ignored.
    auto feature = message.find("feature");
    if (feature == message.end() || !feature->is_string()) co_return;
    if (type == "request") co_await ask_feature(feature->get<std::string>());
    else co_await revoke(feature->get<std::string>());
  } else if (type == "input") {
    co_await on_input(message);
  } else if (type == "config") {
    co_await on_config(message);
  } else if (type == "clipboard") {
    co_await on_clipboard(message);
  } else if (type == "file_begin") {
    co_await _file_begin(message);
  } else if (type == "file_end") {
    co_await _file_end();
  } else if (type == "file_cancel") {
    abort_incoming();
  } else if (type == "ostava_fajlovi_postavi") {
    co_await _ostava_fajlovi_postavi();
  } else if (type == "ostava_fajlovi_preuzmi") {
    _ostava_fajlovi_preuzmi();
  }
}

// Whitespace-only text is dropped; otherwise the line goes to the local UI under the peer address
// and to host windows under the visitor's name.
void Session::on_chat(const Json& message) {
  std::string text = trim(json_text(message, "text"));
  if (text.empty()) return;
  if (state_.ui) state_.ui->add_chat(peer, text);
  _host_broadcast(state_, messages::visitor_chat(visitor, text));
}

asio::awaitable<void> Session::on_input(const Json& message) {
  // Typing a text takes a few milliseconds a character: never on the loop.
  auto problem = co_await run_blocking([controller = controller_, event = nlohmann::json(message)] {
    return controller->apply(event);
  });
  if (problem) co_await send(messages::error(*problem));
}

asio::awaitable<void> Session::on_clipboard(const Json& message) {
  // Without the clipboard grant the visitor gets an error and the remote text is not applied.
  if (!granted("clipboard")) {
    co_await send(messages::error("Ostava (kopiraj-zalijepi) nije odobrena"));
    co_return;
  }
  std::string text = json_text(message, "text");
  co_await run_blocking([clip = clip_, text] { return clip->apply_remote(text); });
}

}  // namespace zemrix::agent
