// The one process-wide agent state: created by the start path, lives for the process.
#pragma once

#include <boost/asio/io_context.hpp>

namespace zemrix::agent {

struct AgentState {
  bool input_allowed = true;  // false with --view-only
  bool allow_multi = false;   // several sessions at once
  bool auto_approve = false;  // admit without asking the host user
  // The server's event loop, stored by the start-up hook once the server runs.
  boost::asio::io_context* loop = nullptr;
};

}  // namespace zemrix::agent
