// Where this computer can be reached: the Tailscale address and MagicDNS name (from the
// Tailscale command-line tool), the LAN address, the default listening address, and the
// lines of the start-up banner that tells the person at the host about them.
//
// Every call is synchronous and keeps no state: each lookup runs afresh and blocks its
// caller while the tool runs (at most about 10 seconds for tailscale_status()).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemrix::netinfo {

inline constexpr std::string_view TAILSCALE_DOWNLOAD_URL = "https://tailscale.com/download";

// The Tailscale facts for people and callers. `ip` is set exactly when `error` is not.
struct TailscaleStatus {
  std::optional<std::string> ip;        // the Tailscale IPv4 address (inside 100.64.0.0/10)
  std::optional<std::string> dns_name;  // the MagicDNS name without trailing dot
  std::optional<std::string> error;     // what the person at the host should do
};

// Path of the Tailscale tool: the first executable regular file named `tailscale` in a
// directory of $PATH (empty entries are skipped; /usr/bin:/bin when PATH is unset); on
// Windows also the two usual install locations. Nothing when none exists.
std::optional<std::string> _tailscale_cli();

// Runs argv[0] (searched on $PATH when it has no slash) with the other entries as its
// arguments, no shell. Standard input is the null device, standard error is discarded.
// Returns the captured standard output when the program exits with status 0 within
// `timeout_s` seconds; nothing when it cannot be started, exits otherwise or runs out of
// time. On time-out the program and everything it started in its process group is
// killed; the program is always reaped before this returns.
std::optional<std::string> _run(std::vector<std::string> argv, double timeout_s = 5);

// True when `text`, with surrounding white space removed, is an IPv4 address in dotted
// decimal form inside 100.64.0.0/10. Anything else (IPv6, garbage, CIDR) gives false.
bool _is_tailscale_v4(std::string_view text);

// Decides from the output of `tailscale status --json` alone. Returns the final status
// when that output settles it (an address was found, or the back end is not "Running");
// nothing when the caller must fall back to `tailscale ip -4` (output not a JSON object,
// or no Tailscale IPv4 address in Self.TailscaleIPs).
std::optional<TailscaleStatus> parse_status_json(std::string_view json_text);

// The first line of `tailscale ip -4` output that is a Tailscale address (trimmed).
std::optional<std::string> parse_ip_output(std::string_view text);

// Looks up the Tailscale status with the tool (status --json, then ip -4). Never throws.
TailscaleStatus tailscale_status();

// The IPv4 address of the interface that leads to the default route, found without
// sending anything; "127.0.0.1" when there is no route or any socket call fails.
std::string lan_ip();

// {listening address, reason}: the address asked for with "rucno zadato", or
// "127.0.0.1" with "samo ovaj racunar" when none (or an empty text) was asked for.
std::pair<std::string, std::string> resolve_bind_address(std::optional<std::string> asked);

// Everything the start-up banner shows, gathered by its caller.
struct BannerInput {
  std::string version;
  std::string host_name;
  std::string listen_address;
  int port = 0;
  std::string reason;                   // why the agent listens on listen_address
  bool input_allowed = true;            // remote mouse and keyboard
  std::optional<std::string> tls_name;  // set only when TLS is actually served
  bool tray_on = true;
  TailscaleStatus tailscale;
  std::string lan_address;
  std::string pretty_id;                // "123 456 789"
  bool password_set = false;
  std::string start_command;            // how the person starts this agent
};

// The banner's lines in order, without line ends (empty strings are empty lines).
// Pure: prints nothing and looks nothing up.
std::vector<std::string> banner_lines(const BannerInput& in);

}  // namespace zemrix::netinfo
