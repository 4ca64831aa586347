// The one process-wide agent state: created by the start path, lives for the process.
#pragma once

#include "agent/constants.h"
#include "agent/host_ui_port.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zemrix::agent {

class Session;

struct AgentState {
  std::string agent_id;       // the plain ID, read at construction
  bool allow_input = true;    // false with --view-only: control is never granted
  bool allow_multi = false;   // several sessions at once
  bool auto_approve = false;  // admit without asking the host user
  std::shared_ptr<HostUiPort> ui;  // nothing with --no-ui
  std::shared_ptr<Session> session;  // the session admitted last; cleared when any ends
  boost::asio::io_context* loop = nullptr;  // stored by the start-up hook
  int active_sessions = 0;
  int failed_attempts = 0;
  double locked_until = 0;  // seconds on `monotonic`
  // How long the host has to answer an access request (tests shorten it).
  std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;

  // Seconds on the monotonic clock; tests may replace it.
  std::function<double()> monotonic = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
};

// The result of a password check: accepted, or the reason to refuse (nothing means the
// session needs the host's approval).
struct PasswordCheck {
  bool accepted = false;
  std::optional<std::string> error;
};

// Checks an admission password against the stored one, with the lockout after five
// wrong passwords in a row. Costs the PBKDF2 rounds of the stored record.
PasswordCheck check_password(AgentState& state, const std::optional<std::string>& candidate);

// The steps of check_password before and after the costly comparison, so that the
// comparison can run off the event loop: a result when the lockout or an empty
// candidate decides, else nothing (compare, then call password_outcome).
std::optional<PasswordCheck> password_precheck(AgentState& state, const std::optional<std::string>& candidate);
PasswordCheck password_outcome(AgentState& state, bool matched);

}  // namespace zemrix::agent
