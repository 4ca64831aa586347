// Tailscale status rules, the listening address choice and the address checks.
#include "netinfo/netinfo.h"

#include "common/text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

#include <nlohmann/json.hpp>

namespace zemrix::netinfo {
namespace {

using nlohmann::json;

// 100.64.0.0/10, the carrier-grade NAT range Tailscale assigns its IPv4 addresses from.
constexpr std::uint32_t TAILSCALE_NET = 0x64400000u;
constexpr std::uint32_t TAILSCALE_MASK = 0xFFC00000u;

// Sets neither ip nor dns_name, so the header's rule that ip is set exactly when error is not
// holds for every failure.
TailscaleStatus failure(std::string text) {
  return TailscaleStatus{std::nullopt, std::nullopt, std::move(text)};
}

// Trailing dots are stripped, so "host.tailnet.ts.net." gives "host.tailnet.ts.net"; a name that
// is empty or only dots gives nothing, so dns_name is never an empty string.
std::optional<std::string> magic_dns_name(const json& self) {
  const auto it = self.find("DNSName");
  if (it == self.end() || !it->is_string()) return std::nullopt;
  std::string name = it->get<std::string>();
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return std::nullopt;
  return name;
}

// Non-string entries and IPv6 addresses are skipped; the first entry that passes the range check
// is returned trimmed.
std::optional<std::string> first_tailscale_ip(const json& self) {
  const auto ips = self.find("TailscaleIPs");
  if (ips == self.end() || !ips->is_array()) return std::nullopt;
  for (const auto& entry : *ips) {
    if (!entry.is_string()) continue;
    const auto& text = entry.get_ref<const std::string&>();
    if (_is_tailscale_v4(text)) return trim(text);
  }
  return std::nullopt;
}

}  // namespace

bool _is_tailscale_v4(std::string_view text) {
  const std::string address = trim(text);
  if (address.find('\0') != std::string::npos) return false;
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  // s_addr is in network byte order, so it is converted before masking.
  return (ntohl(parsed.s_addr) & TAILSCALE_MASK) == TAILSCALE_NET;
}

std::optional<TailscaleStatus> parse_status_json(std::string_view json_text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // caller falls back to ip -4 instead of failing.
  const json status = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!status.is_object() || status.empty()) return std::nullopt;

  // Only a present, non-null state other than "Running" decides; a non-string state is shown as
  // its JSON text, e.g. 5 as "5".
  if (const auto state = status.find("BackendState");
      state != status.end() && !state->is_null()) {
    const std::string text = state->is_string() ? state->get<std::string>() : state->dump();
    if (text != "Running") {
      return failure("Tailscale je instaliran ali nije aktivan (state: " + text +
                     "). Pokreni: tailscale up");
    }
  }

  // Static so the reference below always binds to a lasting object; a missing or non-object Self
  // then yields no address and the fallback.
  static const json no_self = json::object();
  const auto self_it = status.find("Self");
  const json& self = (self_it != status.end() && self_it->is_object()) ? *self_it : no_self;
  auto ip = first_tailscale_ip(self);
  if (!ip) return std::nullopt;
  return TailscaleStatus{std::move(ip), magic_dns_name(self), std::nullopt};
}

// Each line is trimmed by the range check, so CRLF endings still match; a final newline leaves an
// empty rest that ends the loop.
std::optional<std::string> parse_ip_output(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    if (_is_tailscale_v4(line)) return trim(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

TailscaleStatus tailscale_status() {
  const auto cli = _tailscale_cli();
  if (!cli) {
    return failure("Tailscale nije instaliran (" + std::string(TAILSCALE_DOWNLOAD_URL) + ")");
  }
  // A failed run and an undecided result both fall through to ip -4.
  if (const auto out = _run({*cli, "status", "--json"})) {
    if (auto decided = parse_status_json(*out)) return std::move(*decided);
  }
  if (const auto out = _run({*cli, "ip", "-4"})) {
    if (auto ip = parse_ip_output(*out)) {
      // ip -4 supplies no MagicDNS name.
      return TailscaleStatus{std::move(ip), std::nullopt, std::nullopt};
    }
  }
  return failure("Tailscale nema dodijeljenu IPv4 adresu. Pokreni: tailscale up");
}

std::pair<std::string, std::string> resolve_bind_address(std::optional<std::string> asked) {
  // An empty text counts as not asked and gives the loopback default.
  if (asked && !asked->empty()) return {std::move(*asked), "rucno zadato"};
  return {"127.0.0.1", "samo ovaj racunar"};
}

}  // namespace zemrix::netinfo
