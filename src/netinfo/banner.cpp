// The start-up banner's text, built from facts its caller has gathered.
#include "netinfo/netinfo.h"

namespace zemrix::netinfo {
namespace {

// Labelled values start in column 42.
constexpr std::size_t LABEL_WIDTH = 41;
// A line of 62 '=' signs frames the title and closes the banner.
const std::string RULE(62, '=');

// Pads the label with spaces to LABEL_WIDTH. A longer label is kept whole and its value follows
// with no gap. Example: "  Lozinka:" has 10 characters and gets 31 spaces.
std::string labelled(std::string_view label, std::string_view value) {
  std::string line(label);
  if (line.size() < LABEL_WIDTH) line.resize(LABEL_WIDTH, ' ');
  line += value;
  return line;
}

std::string with_port(const std::string& host, int port) {
  return host + ":" + std::to_string(port);
}

// Exactly one of three groups: the TLS address, the Tailscale address, or the warning
// that Tailscale is not ready together with the LAN address.
void add_address_lines(const BannerInput& in, std::vector<std::string>& lines) {
  const auto& tailscale_ip = in.tailscale.ip;
  // A TLS name takes precedence. The Tailscale address is then listed only as the fallback without
  // TLS, and the MagicDNS name is not shown.
  if (in.tls_name) {
    lines.push_back(labelled("  ADRESA ZA POVEZIVANJE (TLS):", with_port(*in.tls_name, in.port)));
    if (tailscale_ip) {
      lines.push_back(
          labelled("  Tailscale IP (samo bez TLS-a):", with_port(*tailscale_ip, in.port)));
    }
  } else if (tailscale_ip) {
    lines.push_back(
        labelled("  ADRESA ZA POVEZIVANJE (radi svugdje):", with_port(*tailscale_ip, in.port)));
    if (in.tailscale.dns_name) {
      lines.push_back(labelled("  MagicDNS ime:", with_port(*in.tailscale.dns_name, in.port)));
    }
  } else {
    // Without an error text, this line ends right after the colon.
    lines.push_back("  !! Tailscale nije spreman: " + in.tailscale.error.value_or(""));
    lines.push_back(labelled("  Radi samo u lokalnoj mrezi:", with_port(in.lan_address, in.port)));
  }
}

std::string browser_address(const BannerInput& in) {
  const std::string scheme = in.tls_name ? "https" : "http";
  const std::string& host = in.tls_name       ? *in.tls_name
                            : in.tailscale.ip ? *in.tailscale.ip
                                              : in.lan_address;
  return scheme + "://" + with_port(host, in.port) + "/";
}

}  // namespace

// Title, then the address group, ID and password lines, then the fixed block of listening, input,
// encryption, approval and help lines. The caller decides how to print them.
std::vector<std::string> banner_lines(const BannerInput& in) {
  std::vector<std::string> lines = {
      "",
      RULE,
      "  Zemrix Remote Agent " + in.version + "  -  " + in.host_name,
      RULE,
      "",
  };
  add_address_lines(in, lines);
  lines.push_back(labelled("  Zemrix ID:", in.pretty_id));
  if (in.password_set) {
    lines.push_back(labelled("  Lozinka:", "postavljena -> ulaz bez pitanja"));
  } else {
    lines.push_back(labelled("  Lozinka:", "nije postavljena"));
    // An empty label pads out to the value column, so this note lines up under the password
    // status.
    lines.push_back(labelled("", "(svako povezivanje trazi tvoju potvrdu)"));
  }
  lines.insert(
      lines.end(),
      {
          "",
          "  Slusa na:      " + with_port(in.listen_address, in.port) + "  (" + in.reason + ")",
          std::string("  Kontrola misa/tastature: ") +
              (in.input_allowed ? "DA" : "NE (samo gledanje)"),
          std::string("  Sifrovanje:    ") +
              (in.tls_name ? "TLS (wss://)" : "nema (ws://) - Tailscale ipak sifruje WireGuard-om"),
          std::string("  Odobravanje:   ") +
              (in.tray_on ? "tray ikona + notifikacije" : "iskljuceno (--no-ui)"),
          "",
          "  Otvori u pregledniku:  " + browser_address(in),
          "",
          "  Gost unosi samo ID. Ti potvrdis jednom - i ima sve.",
          "  Postavi lozinku pa te ni to nece pitati:  " + in.start_command + " --set-password ...",
          "  Prekid: Ctrl+C",
          RULE,
          "",
      });
  return lines;
}

}  // namespace zemrix::netinfo
