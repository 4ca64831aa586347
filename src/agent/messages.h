// The agent's messages to the visitor, built outside coroutines (plain functions keep
// the JSON building out of coroutine frames and in one place).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemrix::capture {
struct Monitor;
}

namespace zemrix::agent::messages {

using Json = nlohmann::ordered_json;

struct Authorized {
  std::string reason;
  std::array<bool, 4> grants{};  // in the order of FEATURES
  std::string hostname;
  std::vector<capture::Monitor> monitors;
  int monitor = 1;
  bool input_enabled = true;
  std::string agent_id;  // pretty form
  std::string inbox;
  std::string version;
};

Json authorized(const Authorized& facts);
Json awaiting_approval(const std::string& hostname);
Json denied(const std::string& reason);
Json grant(const std::string& feature, bool granted);
Json error(const std::string& message);
Json config(int monitor, int quality, int max_width);
Json clipboard(const std::string& text);
Json pong(const Json& t);
Json file_ready(const std::string& name);
Json file_error(const std::string& message);
Json file_done(const std::string& name, std::int64_t size, const std::string& path);
Json ostava_fajlovi(const Json& fajlovi);
Json ostava_fajlovi_spremni(std::size_t broj);
Json fajlovi_poc(std::size_t broj);
Json fajl_poc(std::size_t redni, std::size_t broj, const std::string& ime, std::uint64_t velicina,
              const std::string& sha256);
Json fajl_kraj();
Json fajl_greska(const std::string& ime, const std::string& poruka);
Json fajlovi_kraj();
// The host's chat line to the visitor.
Json chat(const std::string& from, const std::string& text);

// To host windows.
Json stanje(const std::string& agent_id, const std::optional<std::string>& peer, bool authorized);
Json host_pong();
Json peer_connected(const std::string& peer);
Json peer_left();
Json request(const std::string& id, const std::string& peer);
Json resolved(const std::string& id, bool granted);
Json visitor_chat(const std::string& od, const std::string& text);

}  // namespace zemrix::agent::messages
