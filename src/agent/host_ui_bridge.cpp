/*
 * Adapts hostui::HostUI to HostUiPort: each port method forwards to the interface one to one, and
 * the constructor gives the interface three callbacks. Two of them route the host's chat lines and
 * decisions into the host channel functions, and the third ends the process.
 */
#include "agent/host_ui_bridge.h"

#include "agent/host_channel.h"
#include "hostui/hostui.h"
#include "identity/identity.h"

#include <unistd.h>

namespace zemrix::agent {

HostUiBridge::HostUiBridge(AgentState& state)
    : ui_(std::make_unique<hostui::HostUI>(
          identity::agent_id(true), identity::has_unattended_password(),
          [&state](const std::string& text) { _ui_chat_send(state, text); },
          [&state](const std::string& request_id, bool granted) { _ui_decision(state, request_id, granted); },
          [] { _exit(0); })) {}

// Defaulted here, where HostUI is a complete type, so unique_ptr can destroy it.
HostUiBridge::~HostUiBridge() = default;

void HostUiBridge::start() { ui_->start(); }
void HostUiBridge::stop() { ui_->stop(); }

void HostUiBridge::set_peer(const std::optional<std::string>& visitor) { ui_->set_peer(visitor); }

void HostUiBridge::request_access(const std::string& request_id, const std::string& what) {
  ui_->request_access(request_id, what);
}

void HostUiBridge::expire(const std::string& request_id) { ui_->expire(request_id); }

void HostUiBridge::add_chat(const std::string& sender, const std::string& text) { ui_->add_chat(sender, text); }

}  // namespace zemrix::agent
