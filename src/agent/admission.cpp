// Admission on /ws/session: origin rule, first-message login, busy rule, password with
// lockout; then the session until it ends, and its clean-up.
#include "agent/event_loop.h"
#include "agent/host_channel.h"
#include "agent/messages.h"
#include "agent/session.h"
#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "identity/identity.h"
#include "local_auth/local_auth.h"

#include <boost/system/system_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

namespace zemrix::agent {

using namespace std::chrono_literals;

namespace {

// Time for the first authenticate message when the query carries auth=1; read_authenticate hands
// it to receive_first together with close code 4401.
constexpr auto kAuthenticateTimeout = 10s;
// Counted in code points by utf8::code_points, not in bytes, so 256 two-byte letters (512 bytes)
// still pass.
constexpr std::size_t kMaxLoginField = 256;
// On the fifth wrong password in a row, locked_until moves 60 seconds ahead and the counter goes
// back to zero, so the visitor gets five more tries once the lock ends.
constexpr int kMaxWrongPasswords = 5;
constexpr double kLockoutSeconds = 60;

struct Login {
  std::optional<std::string> password;
  std::optional<std::string> name;
};

// `password`, `name` and `auth` of the request's query.
Login query_login(const HttpRequest& request, bool& wants_message) {
  // wants_message is cleared first, so a target that fails to parse gives an empty Login and no
  // message. Only the exact value "1" turns it on. A key that appears twice keeps its later value.
  Login login;
  wants_message = false;
  auto url = boost::urls::parse_origin_form(request.target());
  if (!url) return login;
  for (auto param : url->params()) {
    if (param.key == "password") login.password = param.value;
    else if (param.key == "name") login.name = param.value;
    else if (param.key == "auth") wants_message = param.value == "1";
  }
  return login;
}

// A login field of the first message: absent, null or a text of at most 256 characters.
bool read_login_field(const Json& message, const char* key, std::optional<std::string>& out) {
  // An absent field and a null field both clear `out` and count as valid. A non-string value
  // rejects the whole message.
  auto found = message.find(key);
  if (found == message.end() || found->is_null()) {
    out.reset();
    return true;
  }
  if (!found->is_string()) return false;
  const auto& text = found->get_ref<const std::string&>();
  if (utf8::code_points(text) > kMaxLoginField) return false;
  out = text;
  return true;
}

// The visitor's first message when it authenticates that way; nothing when it is
// missing, late or invalid.
asio::awaitable<std::optional<Login>> read_authenticate(std::shared_ptr<SessionConnection> ws) {
  auto first = co_await receive_first(ws, kAuthenticateTimeout, 4401);
  if (!first) co_return std::nullopt;
  const ConnectionEvent& event = *first;
  if (event.kind != ConnectionEvent::Kind::text) co_return std::nullopt;
  // Parsing with exceptions off yields a discarded value for bad JSON, which the is_object test
  // then rejects instead of throwing.
  Json message = Json::parse(event.data, nullptr, false);
  if (!message.is_object()) co_return std::nullopt;
  auto type = message.find("type");
  if (type == message.end() || *type != "authenticate") co_return std::nullopt;
  Login login;
  if (!read_login_field(message, "password", login.password) || !read_login_field(message, "name", login.name))
    co_return std::nullopt;
  co_return login;
}

// The denied message is sent on a best-effort basis: a failing send is swallowed, so the close
// with `code` still happens.
asio::awaitable<void> refuse(SessionConnection& ws, const std::string& reason, std::uint16_t code) {
  try {
    co_await ws.send_json(messages::denied(reason));
  } catch (...) {
  }
  co_await ws.close(code);
}

// Password checks run one at a time, so the lockout counts every attempt, while the
// costly comparison itself runs on the worker pool and never holds up the loop.
AsyncMutex& password_turn() {
  static AsyncMutex turn;
  return turn;
}

// The turn is taken before precheck and held across the co_await on the worker pool. Without it,
// six wrong attempts arriving together could all pass precheck before any was counted. With it,
// the sixth attempt sees locked_until set by the fifth.
asio::awaitable<PasswordCheck> check_password_async(AgentState& state, const std::optional<std::string>& candidate) {
  auto executor = co_await asio::this_coro::executor;
  co_await password_turn().lock(executor);
  PasswordCheck result;
  try {
    if (auto decided = password_precheck(state, candidate)) {
      result = *decided;
    } else {
      // Reached only when precheck returned nothing, so *candidate is present and non-empty; the
      // lambda holds its own copy for the worker thread.
      bool matched = co_await run_blocking([candidate] { return identity::check_unattended_password(*candidate); });
      result = password_outcome(state, matched);
    }
  } catch (...) {
    // AsyncMutex has no guard object, so a throwing comparison must release the turn here, or
    // every later check would wait forever.
    password_turn().unlock();
    throw;
  }
  password_turn().unlock();
  co_return result;
}

}  // namespace

// The lockout is checked first, so even the right password is refused while locked. The remaining
// time is truncated: 59.7 s left shows as 59s.
std::optional<PasswordCheck> password_precheck(AgentState& state, const std::optional<std::string>& candidate) {
  double now = state.monotonic();
  if (now < state.locked_until) {
    long seconds = static_cast<long>(state.locked_until - now);
    return PasswordCheck{false, "Previse pokusaja. Cekaj " + std::to_string(seconds) + "s"};
  }
  // A missing or empty password gives no error and no acceptance, which makes run_session ask the
  // host for approval.
  if (!candidate || candidate->empty()) return PasswordCheck{false, std::nullopt};
  return std::nullopt;
}

PasswordCheck password_outcome(AgentState& state, bool matched) {
  if (matched) {
    state.failed_attempts = 0;
    return {true, std::nullopt};
  }
  // Example: failed_attempts goes from 4 to 5, so locked_until becomes now + 60 and the counter
  // resets to 0.
  if (++state.failed_attempts >= kMaxWrongPasswords) {
    state.locked_until = state.monotonic() + kLockoutSeconds;
    state.failed_attempts = 0;
    return {false, "Previse pogresnih lozinki. Zakljucano na 60s"};
  }
  return {false, "Pogresna lozinka"};
}

// The same steps as check_password_async, but the comparison blocks the caller and no turn is
// taken.
PasswordCheck check_password(AgentState& state, const std::optional<std::string>& candidate) {
  if (auto decided = password_precheck(state, candidate)) return *decided;
  return password_outcome(state, identity::check_unattended_password(*candidate));
}

asio::awaitable<void> session_endpoint(AgentState& state, std::shared_ptr<WebSocket> socket,
                                       const HttpRequest& request) {
  // The origin rule is applied before the upgrade, so a refused origin gets a 403 HTTP answer and
  // never a WebSocket.
  if (!local_auth::origin_dozvoljen(request[http::field::origin], request[http::field::host])) {
    co_await socket->refuse(json_error(request, http::status::forbidden, "Forbidden"));
    co_return;
  }
  try {
    co_await socket->accept();
  } catch (const boost::system::system_error&) {
    co_return;  // the visitor gave up during the handshake
  }
  auto ws = direct_connection(socket);

  bool wants_message = false;
  Login login = query_login(request, wants_message);
  if (wants_message) {
    auto from_message = co_await read_authenticate(ws);
    if (!from_message) {
      co_await ws->close(4401);
      co_return;
    }
    // The message's login replaces the query's completely, including any password given in the
    // query.
    login = *from_message;
  }
  co_await run_session(state, ws, login.password, login.name);
}

asio::awaitable<void> run_session(AgentState& state, std::shared_ptr<SessionConnection> ws,
                                  std::optional<std::string> password_given, std::optional<std::string> name) {
  // The busy rule comes before the password check, so refusals of a busy agent never count toward
  // the lockout.
  if (state.active_sessions > 0 && !state.allow_multi) {
    co_await refuse(*ws, "Agent vec ima aktivnu sesiju", 4409);
    co_return;
  }
  PasswordCheck password = co_await check_password_async(state, password_given);
  if (password.error) {
    co_await refuse(*ws, *password.error, 4401);
    co_return;
  }

  // The count goes up before the session starts, so an admission that arrives meanwhile already
  // sees this session as active.
  ++state.active_sessions;
  auto session = std::make_shared<Session>(state, ws, *state.loop);
  // A blank or whitespace-only name falls back to the connection's host.
  std::string visitor = trim(name.value_or(""));
  session->visitor = visitor.empty() ? ws->host() : visitor;
  state.session = session;
  if (state.ui) state.ui->set_peer(session->visitor);
  _host_broadcast(state, messages::peer_connected(session->visitor));
  log_line("[sesija] " + session->visitor + " se javio sa " + ws->host());

  // The exception is stored because a catch handler cannot contain co_await; clean-up then runs on
  // every path after the try.
  std::exception_ptr failure;
  try {
    co_await session->start();
    if (password.accepted) co_await session->authorize("lozinka za nenadzirani pristup");
    else co_await session->ask_approval();
    co_await session->_receive_loop();
  } catch (...) {
    failure = std::current_exception();
  }

  co_await session->close();
  state.session.reset();
  --state.active_sessions;
  if (state.ui) state.ui->set_peer(std::nullopt);
  _host_broadcast(state, messages::peer_left());
  log_line("[sesija] klijent odjavljen");
  // The failure is rethrown only to log its text; it does not leave run_session, and the final
  // close still runs.
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log_line(std::string("[server] greska u sesiji: ") + e.what());
    } catch (...) {
      log_line("[server] greska u sesiji");
    }
  }
  co_await ws->close(1000);
}

}  // namespace zemrix::agent
