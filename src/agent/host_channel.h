// The host channel /ws/host: the program's own windows on this computer hear of
// sessions (who is connected, access requests, the visitor's chat) and can chat with
// the visitor, decide requests and end the session. Only a page the program registered
// in this process, holding the local token, may open it: whoever holds it can approve
// access.
#pragma once

#include "agent/agent_state.h"
#include "agent/http_server.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zemrix::agent {

// The WebSocket route /ws/host.
asio::awaitable<void> host_endpoint(AgentState& state, std::shared_ptr<WebSocket> socket,
                                    const HttpRequest& request);

// Sends `payload` to every open host window. Any thread; never fails, never waits.
// Windows that connect later never see it.
void _host_broadcast(AgentState& state, nlohmann::ordered_json payload);

// The host's chat line for the current session's visitor. Any thread; nothing happens
// without a current session.
void _ui_chat_send(AgentState& state, std::string text);

// The host's decision on an access request of the current session. Any thread;
// nothing happens without a current session.
void _ui_decision(AgentState& state, std::string request_id, bool granted);

}  // namespace zemrix::agent
