// Tailscale status: the address rule, the JSON rules, and the whole lookup against a
// fake `tailscale` tool on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "netinfo/fake_tailscale.h"
#include "netinfo/netinfo.h"

namespace zemrix::netinfo {
namespace {

using testing::FakeTailscale;
using testing::ScopedPath;
using testing::TempDir;

const std::string NOT_ACTIVE_PREFIX = "Tailscale je instaliran ali nije aktivan (state: ";
const std::string NO_ADDRESS = "Tailscale nema dodijeljenu IPv4 adresu. Pokreni: tailscale up";
const std::string NOT_INSTALLED = "Tailscale nije instaliran (https://tailscale.com/download)";

// Builds the not-running message around the state exactly as reported, so an empty state gives
// empty parentheses.
std::string not_active(const std::string& state) {
  return NOT_ACTIVE_PREFIX + state + "). Pokreni: tailscale up";
}

TEST(IsTailscaleV4, AcceptsOnlyIpv4InsideTheCgnatRange) {
  const struct {
    const char* text;
    bool expected;
  } cases[] = {
      {"100.64.0.0", true},
      {"100.64.0.1", true},
      {"100.101.102.103", true},
      {"100.127.255.255", true},
      {" \t100.100.1.1\r\n", true},
      {"100.63.255.255", false},
      {"100.128.0.1", false},
      {"192.168.1.5", false},
      {"10.0.0.1", false},
      {"", false},
      {"   ", false},
      {"tailscale", false},
      {"100.64.1", false},
      {"100.64.0.256", false},
      {"100.064.0.1", false},
      {"100.64.0.1/32", false},
      {"100.64.0.1 junk", false},
      {"fd7a:115c:a1e0::1", false},
      {"::ffff:100.64.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_is_tailscale_v4(c.text), c.expected) << '"' << c.text << '"';
  }
  // The view is 12 bytes, with a NUL after a valid address; rejecting it shows the whole view is
  // read, not a C string.
  EXPECT_FALSE(_is_tailscale_v4(std::string_view("100.64.0.1\0x", 12)));
}

struct JsonCase {
  const char* name;
  const char* json;
  std::optional<TailscaleStatus> expected;  // nothing: fall back to `tailscale ip -4`
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class ParseStatusJson : public ::testing::TestWithParam<JsonCase> {};

// Both must agree on whether a decision was made; only then are the three fields compared.
TEST_P(ParseStatusJson, DecidesOrFallsBack) {
  const auto result = parse_status_json(GetParam().json);
  const auto& expected = GetParam().expected;
  ASSERT_EQ(result.has_value(), expected.has_value());
  if (!expected) return;
  EXPECT_EQ(result->ip, expected->ip);
  EXPECT_EQ(result->dns_name, expected->dns_name);
  EXPECT_EQ(result->error, expected->error);
}

// Builders for the two shapes a decision takes: an address with an optional name, or an error with
// neither.
TailscaleStatus found(const char* ip, std::optional<std::string> name) {
  return {ip, std::move(name), std::nullopt};
}
TailscaleStatus error(std::string text) { return {std::nullopt, std::nullopt, std::move(text)}; }

// BackendState is checked first. Any value other than exactly Running, including empty and
// lowercase running, gives the not-running error even with good addresses; a missing or null state
// lets the addresses decide. The address is the first string in Self.TailscaleIPs that passes the
// range check after trimming. The name loses all trailing dots and is dropped when only a dot
// remains or it is not text. Anything that yields no address, is malformed or is not an object
// gives nothing, meaning fall back to ip -4.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStatusJson,
    ::testing::Values(
        JsonCase{"Ipv6FirstThenIpv4",
                 R"({"BackendState":"Running","Self":{"TailscaleIPs":["fd7a:115c:a1e0::1",
                   "100.101.102.103"],"DNSName":"pc.tail1234.ts.net."}})",
                 found("100.101.102.103", "pc.tail1234.ts.net")},
        JsonCase{"SkipsAddressesOutsideTheRange",
                 R"({"Self":{"TailscaleIPs":["192.168.1.5","100.128.0.1","100.127.255.255"]}})",
                 found("100.127.255.255", std::nullopt)},
        JsonCase{"NoBackendStateButAddresses",
                 R"({"Self":{"TailscaleIPs":["100.64.0.7"],"DNSName":"a.b.ts.net."}})",
                 found("100.64.0.7", "a.b.ts.net")},
        JsonCase{"NullBackendStateCountsAsMissing",
                 R"({"BackendState":null,"Self":{"TailscaleIPs":["100.64.0.7"]}})",
                 found("100.64.0.7", std::nullopt)},
        JsonCase{"DnsNameOfOneDotIsNoName",
                 R"({"BackendState":"Running",
                     "Self":{"TailscaleIPs":["100.64.0.7"],"DNSName":"."}})",
                 found("100.64.0.7", std::nullopt)},
        JsonCase{"AllTrailingDotsRemoved",
                 R"({"Self":{"TailscaleIPs":["100.64.0.7"],"DNSName":"pc.ts.net.."}})",
                 found("100.64.0.7", "pc.ts.net")},
        JsonCase{"NonTextDnsNameIsNoName",
                 R"({"Self":{"TailscaleIPs":["100.64.0.7"],"DNSName":42}})",
                 found("100.64.0.7", std::nullopt)},
        JsonCase{"AddressIsTrimmed", R"({"Self":{"TailscaleIPs":[" 100.64.0.9\n"]}})",
                 found("100.64.0.9", std::nullopt)},
        JsonCase{"NonTextEntriesSkipped",
                 R"({"Self":{"TailscaleIPs":[null,100,["100.64.0.1"],"100.64.0.2"]}})",
                 found("100.64.0.2", std::nullopt)},
        JsonCase{"Stopped",
                 R"({"BackendState":"Stopped","Self":{"TailscaleIPs":["100.64.0.7"]}})",
                 error(not_active("Stopped"))},
        JsonCase{"NeedsLogin", R"({"BackendState":"NeedsLogin"})",
                 error(not_active("NeedsLogin"))},
        JsonCase{"EmptyStateText", R"({"BackendState":""})", error(not_active(""))},
        JsonCase{"CaseMatters", R"({"BackendState":"running"})", error(not_active("running"))},
        JsonCase{"RunningWithoutTailscaleAddress",
                 R"({"BackendState":"Running","Self":{"TailscaleIPs":["192.168.1.5"],
                   "DNSName":"pc.ts.net."}})",
                 std::nullopt},
        JsonCase{"RunningWithoutSelf", R"({"BackendState":"Running"})", std::nullopt},
        JsonCase{"SelfNotAnObject", R"({"BackendState":"Running","Self":[1]})", std::nullopt},
        JsonCase{"AddressesNotAList",
                 R"({"BackendState":"Running","Self":{"TailscaleIPs":"100.64.0.1"}})",
                 std::nullopt},
        JsonCase{"EmptyObject", "{}", std::nullopt},
        JsonCase{"NotAnObject", R"(["BackendState","Stopped"])", std::nullopt},
        JsonCase{"Garbage", "tailscale: daemon not running", std::nullopt},
        JsonCase{"Truncated", R"({"BackendState":"Stopped")", std::nullopt},
        JsonCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(ParseIpOutput, FirstTailscaleLineTrimmed) {
  EXPECT_EQ(parse_ip_output("100.64.1.2\n"), "100.64.1.2");
  EXPECT_EQ(parse_ip_output("\n  192.168.1.4\n\t100.90.0.1  \r\n100.64.0.2\n"), "100.90.0.1");
  EXPECT_EQ(parse_ip_output("100.64.1.3"), "100.64.1.3");
  EXPECT_EQ(parse_ip_output(""), std::nullopt);
  // Addresses outside the range are never returned, even when they are the only lines.
  EXPECT_EQ(parse_ip_output("192.168.1.5\n100.128.0.1\n"), std::nullopt);
}

struct LookupCase {
  const char* name;
  std::optional<std::string> status_json;  // nothing: `status --json` exits 1
  std::optional<std::string> ip4;          // nothing: `ip -4` exits 1
  TailscaleStatus expected;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class TailscaleLookup : public ::testing::TestWithParam<LookupCase> {};

// FakeTailscale puts its script first on PATH for this scope; each subcommand either prints the
// row's text and succeeds, or exits with 1.
TEST_P(TailscaleLookup, FollowsTheToolsAnswers) {
  FakeTailscale tool;
  const auto& c = GetParam();
  // The conditionals run only for their calls; both branches return nothing.
  c.status_json ? tool.prints("status", *c.status_json) : tool.fails("status");
  c.ip4 ? tool.prints("ip", *c.ip4) : tool.fails("ip");

  const auto status = tailscale_status();
  EXPECT_EQ(status.ip, c.expected.ip);
  EXPECT_EQ(status.dns_name, c.expected.dns_name);
  EXPECT_EQ(status.error, c.expected.error);
}

const char* RUNNING_WITH_NAME =
    R"({"BackendState":"Running","Self":{"TailscaleIPs":["fd7a:115c:a1e0::5","100.70.1.2"],
        "DNSName":"host.tail9.ts.net."}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, TailscaleLookup,
    ::testing::Values(
        LookupCase{"StatusGivesAddressAndName", RUNNING_WITH_NAME, "100.99.99.99\n",
                   found("100.70.1.2", "host.tail9.ts.net")},
        LookupCase{"NotRunningWinsOverIp4",
                   R"({"BackendState":"Starting","Self":{"TailscaleIPs":["100.70.1.2"]}})",
                   "100.70.1.2\n", error(not_active("Starting"))},
        LookupCase{"OnlyIp4FindsItSoNoName",
                   R"({"BackendState":"Running","Self":{"TailscaleIPs":["fd7a::1"],
                       "DNSName":"host.tail9.ts.net."}})",
                   "100.80.0.1\n", found("100.80.0.1", std::nullopt)},
        LookupCase{"StatusFailsIp4Answers", std::nullopt, "100.80.0.2\n",
                   found("100.80.0.2", std::nullopt)},
        LookupCase{"GarbageFallsBackToIp4", "not json at all {", " \n192.168.1.1\n 100.64.0.1 \n",
                   found("100.64.0.1", std::nullopt)},
        LookupCase{"ToolFailsEverywhere", std::nullopt, std::nullopt, error(NO_ADDRESS)},
        LookupCase{"Ip4PrintsNoTailscaleAddress", "{}", "192.168.1.5\n100.128.0.1\n",
                   error(NO_ADDRESS)}),
    [](const auto& info) { return info.param.name; });

TEST(TailscaleLookup, NoToolOnPathSaysNotInstalled) {
  FakeTailscale tool;
  // Removing the script and leaving only its empty folder on PATH separates a missing tool, which
  // gives the not-installed error, from a tool that runs but finds nothing.
  tool.uninstall();
  const auto status = tailscale_status();
  EXPECT_EQ(status.ip, std::nullopt);
  EXPECT_EQ(status.dns_name, std::nullopt);
  EXPECT_EQ(status.error, NOT_INSTALLED);
}

// PATH entries are tried in order and the first tailscale that is an executable regular file wins.
// A missing folder, a file without execute permission and a folder named tailscale are passed
// over, and each ScopedPath block restores PATH at its closing brace.
TEST(TailscaleCli, FirstExecutableRegularFileOnPath) {
  TempDir dir;
  const auto make = [&](const std::string& sub, mode_t mode) {
    std::filesystem::create_directories(dir.path() / sub);
    const auto file = dir.path() / sub / "tailscale";
    testing::write_file(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), mode);
    return file.string();
  };
  make("not-executable", 0644);
  std::filesystem::create_directories(dir.path() / "is-a-folder" / "tailscale");
  const auto first = make("first", 0755);
  make("second", 0755);
  const auto p = [&](const char* sub) { return (dir.path() / sub).string(); };

  {
    // Empty entries from the leading and doubled colons come before the real candidates, and the
    // second executable is never reached.
    ScopedPath path(":" + p("missing") + "::" + p("not-executable") + ":" + p("is-a-folder") +
                    ":" + p("first") + ":" + p("second"));
    EXPECT_EQ(_tailscale_cli(), first);
  }
  {
    // An entry ending in a slash must still give the path with a single slash.
    ScopedPath path(p("first") + "/");
    EXPECT_EQ(_tailscale_cli(), first);
  }
  {
    // With no usable candidate, the trailing empty entry included, the answer is nothing.
    ScopedPath path(p("not-executable") + ":" + p("is-a-folder") + ":");
    EXPECT_EQ(_tailscale_cli(), std::nullopt);
  }
}

}  // namespace
}  // namespace zemrix::netinfo
