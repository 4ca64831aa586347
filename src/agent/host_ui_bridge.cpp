#include "agent/host_ui_bridge.h"

#include "agent/host_channel.h"
#include "hostui/hostui.h"
#include "identity/identity.h"

#include <unistd.h>

namespace zemrix::agent {

struct HostUiBridge::Impl {
  hostui::HostUI ui;
};

HostUiBridge::HostUiBridge(AgentState& state)
    : impl_(new Impl{hostui::HostUI(
          identity::agent_id(true), identity::has_unattended_password(),
          [&state](const std::string& text) { _ui_chat_send(state, text); },
          [&state](const std::string& request_id, bool granted) { _ui_decision(state, request_id, granted); },
          [] { _exit(0); })}) {}

HostUiBridge::~HostUiBridge() = default;

void HostUiBridge::start() { impl_->ui.start(); }
void HostUiBridge::stop() { impl_->ui.stop(); }

void HostUiBridge::set_peer(const std::optional<std::string>& visitor) { impl_->ui.set_peer(visitor); }

void HostUiBridge::request_access(const std::string& request_id, const std::string& what) {
  impl_->ui.request_access(request_id, what);
}

void HostUiBridge::expire(const std::string& request_id) { impl_->ui.expire(request_id); }

void HostUiBridge::add_chat(const std::string& sender, const std::string& text) { impl_->ui.add_chat(sender, text); }

}  // namespace zemrix::agent
