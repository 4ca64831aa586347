// The HTTP routes of the agent's port.
#pragma once

#include "agent/agent_state.h"
#include "agent/http_server.h"

namespace zemrix::agent {

void register_routes(HttpServer& server, AgentState& state);

}  // namespace zemrix::agent
