// The LAN address and the choice of listening address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <set>

#include "netinfo/netinfo.h"

namespace zemrix::netinfo {
namespace {

// Collects the text form of every IPv4 address on this computer's interfaces, skipping entries
// with no address; if getifaddrs fails, the set is empty and only the loopback fallback can pass.
std::set<std::string> local_ipv4_addresses() {
  std::set<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (auto* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found.insert(text);
  }
  freeifaddrs(list);
  return found;
}

TEST(LanIp, IsTheLoopbackFallbackOrAnAddressOfThisComputer) {
  const std::string address = lan_ip();
  const auto local = local_ipv4_addresses();
  // Either answer is accepted, so the test holds on a computer with or without a network.
  EXPECT_TRUE(address == "127.0.0.1" || local.count(address) == 1) << address;
}

TEST(ResolveBindAddress, AskedAddressOrLoopback) {
  const struct {
    std::optional<std::string> asked;
    std::string address;
    std::string reason;
  } cases[] = {
      {std::nullopt, "127.0.0.1", "samo ovaj racunar"},
      {"", "127.0.0.1", "samo ovaj racunar"},
      {"0.0.0.0", "0.0.0.0", "rucno zadato"},
      {"100.64.0.1", "100.64.0.1", "rucno zadato"},
      {"127.0.0.1", "127.0.0.1", "rucno zadato"},
      {"::", "::", "rucno zadato"},
  };
  for (const auto& c : cases) {
    const auto [address, reason] = resolve_bind_address(c.asked);
    EXPECT_EQ(address, c.address) << c.asked.value_or("(none)");
    EXPECT_EQ(reason, c.reason) << c.asked.value_or("(none)");
  }
}

}  // namespace
}  // namespace zemrix::netinfo
