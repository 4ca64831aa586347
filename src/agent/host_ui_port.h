// What sessions tell the host user interface (tray, notifications, chat window):
// HostUiBridge in the running agent, a recording stand-in in tests.
#pragma once

#include <optional>
#include <string>

namespace zemrix::agent {

class HostUiPort {
 public:
  virtual ~HostUiPort() = default;
  virtual void set_peer(const std::optional<std::string>& visitor) = 0;
  virtual void request_access(const std::string& request_id, const std::string& what) = 0;
  virtual void expire(const std::string& request_id) = 0;
  virtual void add_chat(const std::string& sender, const std::string& text) = 0;
};

}  // namespace zemrix::agent
