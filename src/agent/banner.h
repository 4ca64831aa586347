// The start-up banner.
#pragma once

#include <optional>
#include <string>

namespace zemrix::agent {

// Looks up the Tailscale status, the LAN address, the ID and the password state, then
// prints the banner in one piece and flushes it.
void _banner(const std::string& listen_address, int port, const std::string& reason, bool input_allowed,
             const std::optional<std::string>& tls_name, bool tray_on, const std::string& start_command);

// This computer's host name.
std::string host_name();

}  // namespace zemrix::agent
