/*
 * Builds the start-up banner: host_name reads the system's host name with a fallback, and _banner
 * fills a netinfo::BannerInput from its arguments and from lookups of the network, the ID and the
 * password state. It then has netinfo::banner_lines format that input and logs the joined lines
 * through one log_line call.
 */
#include "agent/banner.h"

#include "agent/constants.h"
#include "common/log.h"
#include "identity/identity.h"
#include "netinfo/netinfo.h"

#include <unistd.h>

namespace zemrix::agent {

std::string host_name() {
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even if it is truncated; on failure the banner shows "localhost".
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

void _banner(const std::string& listen_address, int port, const std::string& reason, bool input_allowed,
             const std::optional<std::string>& tls_name, bool tray_on, const std::string& start_command) {
  netinfo::BannerInput input;
  input.version = std::string(VERSION);
  input.host_name = host_name();
  input.listen_address = listen_address;
  input.port = port;
  input.reason = reason;
  input.input_allowed = input_allowed;
  input.tls_name = tls_name;
  input.tray_on = tray_on;
  input.tailscale = netinfo::tailscale_status();
  input.lan_address = netinfo::lan_ip();
  input.pretty_id = identity::agent_id(true);
  input.password_set = identity::has_unattended_password();
  input.start_command = start_command;

  std::string text;
  for (const auto& line : netinfo::banner_lines(input)) text += line + '\n';
  // Drops the newline after the last line.
  text.pop_back();
  log_line(text);
}

}  // namespace zemrix::agent
