// The host user interface as the sessions see it: a HostUiPort over hostui::HostUI,
// with the agent's callbacks for the host's chat lines, decisions and the tray's exit.
#pragma once

#include "agent/agent_state.h"
#include "agent/host_ui_port.h"

#include <memory>

namespace zemrix::hostui {
class HostUI;
}

namespace zemrix::agent {

class HostUiBridge : public HostUiPort {
 public:
  // Creates the interface (not started) for `state`; it must outlive the interface.
  explicit HostUiBridge(AgentState& state);
  ~HostUiBridge() override;

  void start();
  void stop();

  void set_peer(const std::optional<std::string>& visitor) override;
  void request_access(const std::string& request_id, const std::string& what) override;
  void expire(const std::string& request_id) override;
  void add_chat(const std::string& sender, const std::string& text) override;

 private:
  std::unique_ptr<hostui::HostUI> ui_;
};

}  // namespace zemrix::agent
