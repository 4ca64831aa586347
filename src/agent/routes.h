// The HTTP surface of the agent's port: the page and its scripts, /api/info, the two
// local endpoints, the private-network gate with CORS, and the session WebSocket.
#pragma once

#include "agent/agent_state.h"
#include "agent/http_server.h"

namespace zemrix::agent {

void register_routes(HttpServer& server, AgentState& state);

}  // namespace zemrix::agent
