// The start-up banner's lines: the three address groups, the password lines, and the
// exact text and columns of every line.
#include <gtest/gtest.h>

#include <set>

#include "netinfo/netinfo.h"

namespace zemrix::netinfo {
namespace {

const std::string RULE(62, '=');

// Baseline input: Tailscale has an address and a name, with no TLS name, no password, and input
// and tray on. Each test changes only what it checks.
BannerInput base_input() {
  BannerInput in;
  in.version = "3.1.19";
  in.host_name = "racunar";
  in.listen_address = "127.0.0.1";
  in.port = 7443;
  in.reason = "samo ovaj racunar";
  in.input_allowed = true;
  in.tray_on = true;
  in.tailscale = {"100.70.1.2", "host.tail9.ts.net", std::nullopt};
  in.lan_address = "192.168.1.20";
  in.pretty_id = "123 456 789";
  in.password_set = false;
  in.start_command = "ZemrixAgent";
  return in;
}

// With no TLS name, the Tailscale address leads and the MagicDNS line follows, and the browser
// link is plain http to that address. An unset password takes a second line indented to the value
// column.
TEST(BannerLines, TailscaleAddressWithoutTls) {
  const std::vector<std::string> expected = {
      "",
      RULE,
      "  Zemrix Remote Agent 3.1.19  -  racunar",
      RULE,
      "",
      "  ADRESA ZA POVEZIVANJE (radi svugdje):  100.70.1.2:7443",
      "  MagicDNS ime:                          host.tail9.ts.net:7443",
      "  Zemrix ID:                             123 456 789",
      "  Lozinka:                               nije postavljena",
      "                                         (svako povezivanje trazi tvoju potvrdu)",
      "",
      "  Slusa na:      127.0.0.1:7443  (samo ovaj racunar)",
      "  Kontrola misa/tastature: DA",
      "  Sifrovanje:    nema (ws://) - Tailscale ipak sifruje WireGuard-om",
      "  Odobravanje:   tray ikona + notifikacije",
      "",
      "  Otvori u pregledniku:  http://100.70.1.2:7443/",
      "",
      "  Gost unosi samo ID. Ti potvrdis jednom - i ima sve.",
      "  Postavi lozinku pa te ni to nece pitati:  ZemrixAgent --set-password ...",
      "  Prekid: Ctrl+C",
      RULE,
      "",
  };
  EXPECT_EQ(banner_lines(base_input()), expected);
}

// A TLS name takes the lead line and the browser link becomes https to that name and port. The
// Tailscale address drops to the second line, and a set password fits on one line, so this banner
// is one line shorter than the baseline.
TEST(BannerLines, TlsWithPasswordViewOnlyAndNoUi) {
  BannerInput in = base_input();
  in.tls_name = "host.tail9.ts.net";
  in.password_set = true;
  in.input_allowed = false;
  in.tray_on = false;
  in.listen_address = "0.0.0.0";
  in.port = 8443;
  in.reason = "svi interfejsi (--lan)";
  in.start_command = "/opt/zemrix/ZemrixAgent";
  const std::vector<std::string> expected = {
      "",
      RULE,
      "  Zemrix Remote Agent 3.1.19  -  racunar",
      RULE,
      "",
      "  ADRESA ZA POVEZIVANJE (TLS):           host.tail9.ts.net:8443",
      "  Tailscale IP (samo bez TLS-a):         100.70.1.2:8443",
      "  Zemrix ID:                             123 456 789",
      "  Lozinka:                               postavljena -> ulaz bez pitanja",
      "",
      "  Slusa na:      0.0.0.0:8443  (svi interfejsi (--lan))",
      "  Kontrola misa/tastature: NE (samo gledanje)",
      "  Sifrovanje:    TLS (wss://)",
      "  Odobravanje:   iskljuceno (--no-ui)",
      "",
      "  Otvori u pregledniku:  https://host.tail9.ts.net:8443/",
      "",
      "  Gost unosi samo ID. Ti potvrdis jednom - i ima sve.",
      "  Postavi lozinku pa te ni to nece pitati:  /opt/zemrix/ZemrixAgent --set-password ...",
      "  Prekid: Ctrl+C",
      RULE,
      "",
  };
  EXPECT_EQ(banner_lines(in), expected);
}

// The address group is everything between the header (5 lines) and the ID line.
std::vector<std::string> address_group(const std::vector<std::string>& lines) {
  std::vector<std::string> group;
  // Index 5 skips blank, rule, title, rule and blank; rfind(prefix, 0) == 0 is a starts-with test,
  // and the loop also stops at the end if no ID line exists.
  for (std::size_t i = 5; i < lines.size() && lines[i].rfind("  Zemrix ID:", 0) != 0; ++i) {
    group.push_back(lines[i]);
  }
  return group;
}

std::string browser_line(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("  Otvori u pregledniku:  ", 0) == 0) return line;
  }
  // An empty result fails the comparison in the test, since the expected text always carries the
  // prefix.
  return "";
}

struct GroupCase {
  const char* name;
  std::optional<std::string> tls_name;
  TailscaleStatus tailscale;
  std::vector<std::string> group;
  std::string browser;
};

// Lets gtest print a failing case by its name instead of by its bytes.
void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

class BannerAddressGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(BannerAddressGroup, ExactlyOneGroupAndTheMatchingBrowserAddress) {
  BannerInput in = base_input();
  in.tls_name = GetParam().tls_name;
  in.tailscale = GetParam().tailscale;
  const auto lines = banner_lines(in);
  EXPECT_EQ(address_group(lines), GetParam().group);
  EXPECT_EQ(browser_line(lines), "  Otvori u pregledniku:  " + GetParam().browser);
  // With the baseline's unset password, the banner has 21 fixed lines plus the group; the first
  // test's 23 lines hold a two-line group.
  EXPECT_EQ(lines.size(), 21 + GetParam().group.size());
}

const std::string NOT_INSTALLED = "Tailscale nije instaliran (https://tailscale.com/download)";

// A TLS name leads and adds the Tailscale address only when one exists. Without TLS, the address
// leads and adds the MagicDNS line only with a name. With neither, the status error follows a
// warning prefix and the LAN line comes next. The browser link uses whichever address leads, and
// the last argument names each instance after its name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, BannerAddressGroup,
    ::testing::Values(
        GroupCase{"TlsAndTailscale",
                  "pc.ts.net",
                  {"100.64.0.1", "pc.ts.net", std::nullopt},
                  {"  ADRESA ZA POVEZIVANJE (TLS):           pc.ts.net:7443",
                   "  Tailscale IP (samo bez TLS-a):         100.64.0.1:7443"},
                  "https://pc.ts.net:7443/"},
        GroupCase{"TlsWithoutTailscaleAddress",
                  "pc.ts.net",
                  {std::nullopt, std::nullopt, NOT_INSTALLED},
                  {"  ADRESA ZA POVEZIVANJE (TLS):           pc.ts.net:7443"},
                  "https://pc.ts.net:7443/"},
        GroupCase{"TailscaleWithName",
                  std::nullopt,
                  {"100.64.0.1", "pc.ts.net", std::nullopt},
                  {"  ADRESA ZA POVEZIVANJE (radi svugdje):  100.64.0.1:7443",
                   "  MagicDNS ime:                          pc.ts.net:7443"},
                  "http://100.64.0.1:7443/"},
        GroupCase{"TailscaleWithoutName",
                  std::nullopt,
                  {"100.64.0.1", std::nullopt, std::nullopt},
                  {"  ADRESA ZA POVEZIVANJE (radi svugdje):  100.64.0.1:7443"},
                  "http://100.64.0.1:7443/"},
        GroupCase{"NoTailscale",
                  std::nullopt,
                  {std::nullopt, std::nullopt, NOT_INSTALLED},
                  {"  !! Tailscale nije spreman: " + NOT_INSTALLED,
                   "  Radi samo u lokalnoj mrezi:            192.168.1.20:7443"},
                  "http://192.168.1.20:7443/"},
        GroupCase{"TailscaleNotActive",
                  std::nullopt,
                  {std::nullopt, std::nullopt,
                   "Tailscale je instaliran ali nije aktivan (state: Stopped). "
                   "Pokreni: tailscale up"},
                  {"  !! Tailscale nije spreman: Tailscale je instaliran ali nije aktivan (state: "
                   "Stopped). Pokreni: tailscale up",
                   "  Radi samo u lokalnoj mrezi:            192.168.1.20:7443"},
                  "http://192.168.1.20:7443/"}),
    [](const auto& info) { return info.param.name; });

TEST(BannerLines, LabelledValuesStartInColumn42) {
  // The four-space label matches the password's second line, whose text also starts in the value
  // column.
  const std::vector<std::string> labels = {
      "  ADRESA ZA POVEZIVANJE (TLS):", "  Tailscale IP (samo bez TLS-a):",
      "  ADRESA ZA POVEZIVANJE (radi svugdje):", "  MagicDNS ime:",
      "  Radi samo u lokalnoj mrezi:", "  Zemrix ID:", "  Lozinka:", "    "};
  std::set<std::string> seen;
  BannerInput in = base_input();
  // variant % 3 gives TLS plus address (0), address only (1) and neither (2), and even variants
  // set the password, so every label, including the LAN line and the password's second line,
  // appears at least once.
  for (int variant = 0; variant < 6; ++variant) {
    in.tls_name = variant % 3 == 0 ? std::optional<std::string>("pc.ts.net") : std::nullopt;
    in.tailscale.ip = variant % 3 != 2 ? std::optional<std::string>("100.64.0.1") : std::nullopt;
    in.password_set = variant % 2 == 0;
    for (const auto& line : banner_lines(in)) {
      for (const auto& label : labels) {
        if (line.rfind(label, 0) != 0) continue;
        seen.insert(label);
        // ASSERT stops the test before find_first_not_of looks past a line too short to reach
        // index 41.
        ASSERT_GT(line.size(), 41u) << line;
        // Index 41 is column 42: after the label only spaces may come until the value.
        EXPECT_EQ(line.find_first_not_of(' ', label.size()), 41u) << line;
      }
    }
  }
  // Requiring every label to have been seen keeps a label the banner stops printing from passing
  // unchecked.
  EXPECT_EQ(seen.size(), labels.size());
}

TEST(BannerLines, RulesAreSixtyTwoEqualsSigns) {
  const auto lines = banner_lines(base_input());
  EXPECT_EQ(lines[1], std::string(62, '='));
  EXPECT_EQ(lines[3], lines[1]);
  // The last line is blank, so the closing rule is second to last.
  EXPECT_EQ(lines[lines.size() - 2], lines[1]);
}

}  // namespace
}  // namespace zemrix::netinfo
