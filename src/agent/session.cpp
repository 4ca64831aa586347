/*
 * Implements a visitor Session's life on its event loop. start builds the screen source, input
 * controller and clipboard poller; ask_approval then authorizes at once, denies, or registers a
 * pending request that decide or _expire settles; authorize fills the grants, sends the authorized
 * facts and starts the frame stream. grants_ is indexed like FEATURES, and apply_grant_effects
 * pushes it into the controller and clipboard after each change. pending_ is guarded by a mutex
 * because decide may come from any thread, and take_pending lets only the first of decide and
 * _expire act on a request. Poller callbacks hold a weak pointer and post their work to the loop.
 */
#include "agent/messages.h"
#include "agent/session.h"

#include "agent/banner.h"
#include "common/text.h"
#include "agent/event_loop.h"
#include "agent/host_channel.h"
#include "capture/capture.h"
#include "clipboard/clipboard.h"
#include "common/log.h"
#include "control/control.h"
#include "identity/identity.h"
#include "transfer/transfer.h"

#include <boost/asio/post.hpp>
#include <openssl/rand.h>

#include <filesystem>

namespace zemrix::agent {

namespace {

// Linear search; an unknown name gives nullopt, so granted returns false and ask_feature and
// revoke ignore it.
std::optional<std::size_t> feature_index(std::string_view feature) {
  for (std::size_t i = 0; i < FEATURES.size(); ++i)
    if (FEATURES[i] == feature) return i;
  return std::nullopt;
}

// The first 8 lowercase hexadecimal digits of a random (version 4) UUID.
std::string new_request_id() {
  // Four random bytes are hex-encoded for the request id.
  unsigned char bytes[4];
  RAND_bytes(bytes, sizeof bytes);
  return lower_hex(bytes, sizeof bytes);
}

control::Geometry to_control(const capture::Geometry& g) { return {g.left, g.top, g.width, g.height}; }

}  // namespace

// peer is the connection's host; stop_ is bound to the loop's executor so waiters resume there.
Session::Session(AgentState& state, std::shared_ptr<SessionConnection> ws, asio::io_context& loop)
    : peer(ws->host()), state_(state), ws_(std::move(ws)), loop_(loop), credit_signal_(loop), stop_(loop.get_executor()) {}

Session::~Session() = default;

// Geometry must be known before the controller is built. The clipboard callbacks capture a weak
// pointer so the poller does not keep a closed session alive, and start is called only after the
// object exists.
asio::awaitable<void> Session::start() {
  source_ = std::make_shared<capture::ScreenSource>();
  auto geometry = co_await run_blocking([source = source_] { return source->geometry(); });
  controller_ = std::make_shared<control::InputController>(to_control(geometry), false);
  std::weak_ptr<Session> weak = weak_from_this();
  clip_ = co_await run_blocking([weak] {
    return std::make_shared<clipboard::ClipboardSync>(
        [weak](const std::string& text) {
          if (auto self = weak.lock()) self->_clipboard_changed(text);
        },
        [weak](const std::vector<std::string>& paths) {
          if (auto self = weak.lock()) self->_ostava_fajlovi(paths);
        });
  });
  clip_->start();
}

// Unknown features count as not granted.
bool Session::granted(std::string_view feature) const {
  auto index = feature_index(feature);
  return index && grants_[*index];
}

// The null checks let this run before start has built the controller or clipboard.
void Session::apply_grant_effects() {
  if (controller_) controller_->set_enabled(granted("control"));
  if (clip_) clip_->set_enabled(granted("clipboard"));
}

// Every feature is granted except control, which follows allow_input: with input disabled, control
// is false and all others true. The authorized message is sent before streaming starts, and the
// source is invalidated first.
asio::awaitable<void> Session::authorize(std::string reason) {
  authorized_ = true;
  for (std::size_t i = 0; i < FEATURES.size(); ++i)
    grants_[i] = FEATURES[i] != "control" || state_.allow_input;
  apply_grant_effects();

  messages::Authorized facts;
  facts.reason = reason;
  facts.grants = grants_;
  facts.hostname = host_name();
  facts.monitors = co_await run_blocking([] { return capture::list_monitors(); });
  facts.monitor = source_->monitor();
  facts.input_enabled = state_.allow_input;
  facts.agent_id = identity::agent_id(true);
  facts.inbox = co_await run_blocking([] { return transfer::inbox().string(); });
  facts.version = std::string(VERSION);
  co_await send(messages::authorized(facts));
  source_->invalidate();
  start_stream();
}

asio::awaitable<void> Session::ask_approval() {
  // auto_approve is checked before the UI, so it works with --no-ui.
  if (state_.auto_approve) {
    co_await authorize("automatski odobreno");
    co_return;
  }
  if (!state_.ui) {
    co_await deny("Agent nema interfejs za odobravanje (--no-ui)");
    co_return;
  }
  std::string id = new_request_id();
  {
    std::lock_guard lock(pending_mutex_);
    // The id is recorded before the UI and host windows hear of it, so an immediate decide finds
    // it.
    pending_.insert(id);
  }
  co_await send(messages::awaiting_approval(host_name()));
  state_.ui->request_access(id, "session");
  _host_broadcast(state_, messages::request(id, visitor));
  // The expiry task holds a shared pointer, so the session lives at least until the timeout.
  spawn(loop_.get_executor(), [self = shared_from_this(), id]() { return self->_expire(id); });
}

bool Session::take_pending(const std::string& request_id) {
  std::lock_guard lock(pending_mutex_);
  return pending_.erase(request_id) > 0;
}

// as_tuple keeps a cancelled wait from throwing; if decide already took the id, expiry does
// nothing.
asio::awaitable<void> Session::_expire(std::string request_id) {
  asio::steady_timer timer(loop_, state_.request_timeout);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!take_pending(request_id)) co_return;
  if (state_.ui) state_.ui->expire(request_id);
  co_await deny("Niko nije odgovorio na zahtjev");
}

// Safe to call twice: only the first call for an id finds it pending. Authorizing or denying is
// posted to the loop, where grants live.
void Session::decide(const std::string& request_id, bool granted) {
  if (!take_pending(request_id)) return;
  _host_broadcast(state_, messages::resolved(request_id, granted));
  asio::post(loop_, [self = shared_from_this(), granted] {
    if (granted)
      spawn(self->loop_.get_executor(), [self] { return self->authorize("odobrio korisnik"); });
    else
      spawn(self->loop_.get_executor(), [self] { return self->deny("Korisnik je odbio pristup"); });
  });
}

asio::awaitable<void> Session::ask_feature(const std::string& feature) {
  auto index = feature_index(feature);
  if (!index || !authorized_) co_return;
  // An already granted feature, or control while input is disabled, is answered with its current
  // state and nothing changes: asking for control with input off replies granted false.
  if (grants_[*index] || (feature == "control" && !state_.allow_input)) {
    co_await send(messages::grant(feature, grants_[*index]));
    co_return;
  }
  grants_[*index] = true;
  apply_grant_effects();
  if (feature == "screen") start_stream();
  co_await send(messages::grant(feature, true));
}

asio::awaitable<void> Session::revoke(const std::string& feature) {
  auto index = feature_index(feature);
  // Revoking an unknown or ungranted feature sends nothing.
  if (!index || !grants_[*index]) co_return;
  grants_[*index] = false;
  apply_grant_effects();
  if (feature == "screen") co_await _stop_stream();
  if (feature == "files") abort_incoming();
  co_await send(messages::grant(feature, false));
}

asio::awaitable<void> Session::deny(std::string reason) {
  // stop_ is set only after the denial is sent, so the visitor receives the reason first.
  co_await send(messages::denied(std::move(reason)));
  stop_.set();
}

asio::awaitable<void> Session::send(Json payload) {
  try {
    co_await ws_->send_json(payload);
  } catch (...) {
    // Any send failure is swallowed and only ends the session through stop_.
    stop_.set();
  }
}

// 1000 is the WebSocket normal-closure code.
asio::awaitable<void> Session::close_connection() { co_await ws_->close(1000); }

// stop_ is set first so the loops wind down; each step is wrapped separately so one failure is
// logged without skipping the rest.
asio::awaitable<void> Session::close() {
  stop_.set();
  auto step = [](auto&& action) {
    try {
      action();
    } catch (const std::exception& e) {
      log_line(std::string("[sesija] gasenje: ") + e.what());
    } catch (...) {
      log_line("[sesija] gasenje: nepoznata greska");
    }
  };
  step([&] {
    if (clip_) clip_->stop();
  });
  step([&] { abort_incoming(); });
  step([&] {
    if (source_) source_->close();
  });
  incoming_.reset();
  try {
    co_await _stop_stream();
  } catch (const std::exception& e) {
    log_line(std::string("[sesija] gasenje toka: ") + e.what());
  }
}

// Called on the poller's thread; posting moves the send onto the loop.
void Session::_clipboard_changed(const std::string& text) {
  asio::post(loop_, [self = shared_from_this(), text] {
    spawn(self->loop_.get_executor(), [self, text] { return self->send(messages::clipboard(text)); });
  });
}

// Files whose size cannot be read are left out of the offer, but ponudjeni_ keeps every path
// given. If no file is readable, nothing is sent and the previous offer stays.
void Session::_ostava_fajlovi(const std::vector<std::string>& paths) {
  // Grants belong to the loop: decide there, together with replacing the offer.
  asio::post(loop_, [self = shared_from_this(), paths] {
    if (!self->granted("files")) return;
    Json list = Json::array();
    for (const auto& path : paths) {
      std::error_code error;
      auto size = std::filesystem::file_size(path, error);
      if (error) continue;
      list.push_back({{"ime", std::filesystem::path(path).filename().string()}, {"velicina", size}});
    }
    if (list.empty()) return;
    self->ponudjeni_ = paths;
    spawn(self->loop_.get_executor(),
          [self, list] { return self->send(messages::ostava_fajlovi(list)); });
  });
}

}  // namespace zemrix::agent
