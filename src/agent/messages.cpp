/*
 * Builds the JSON messages the agent sends, each as a new object. typed creates the object with
 * its "type" key, and each builder then adds its own fields. Most builders serve visitors:
 * authorisation, denial, grants, configuration, clipboard and file transfer. stanje, host_pong,
 * peer_connected, peer_left, request, resolved and visitor_chat build the messages for host
 * windows. Some types are shared with different shapes: "chat" carries the sender under "from" in
 * chat and under "od" in visitor_chat, and "pong" echoes "t" in pong but carries nothing more in
 * host_pong.
 */
#include "agent/messages.h"

#include "agent/constants.h"
#include "capture/capture.h"

namespace zemrix::agent::messages {

namespace {
Json typed(const char* type) {
  // Starts as an explicit object, so a builder that adds no fields still produces {"type": ...}.
  Json message = Json::object();
  message["type"] = type;
  return message;
}
}  // namespace

Json authorized(const Authorized& facts) {
  Json grants = Json::object();
  // Pairs by position: facts.grants[i] is the grant of FEATURES[i], and each feature name becomes
  // a key.
  for (std::size_t i = 0; i < FEATURES.size(); ++i) grants[std::string(FEATURES[i])] = facts.grants[i];
  Json monitors = Json::array();
  // Each monitor becomes one object with its index, label, top-left corner and size.
  for (const auto& m : facts.monitors)
    monitors.push_back({{"index", m.index}, {"label", m.label}, {"left", m.left}, {"top", m.top},
                        {"width", m.width}, {"height", m.height}});
  Json message = typed("authorized");
  message["reason"] = facts.reason;
  message["grants"] = grants;
  message["hostname"] = facts.hostname;
  message["monitors"] = monitors;
  message["monitor"] = facts.monitor;
  message["inputEnabled"] = facts.input_enabled;
  message["agentId"] = facts.agent_id;
  message["inbox"] = facts.inbox;
  message["version"] = facts.version;
  return message;
}

Json awaiting_approval(const std::string& hostname) {
  Json message = typed("awaiting_approval");
  message["hostname"] = hostname;
  return message;
}

Json denied(const std::string& reason) {
  Json message = typed("denied");
  // Always true for a denial.
  message["fatal"] = true;
  message["reason"] = reason;
  return message;
}

Json grant(const std::string& feature, bool granted) {
  Json message = typed("grant");
  message["feature"] = feature;
  message["granted"] = granted;
  return message;
}

Json error(const std::string& text) {
  Json message = typed("error");
  message["message"] = text;
  return message;
}

Json config(int monitor, int quality, int max_width) {
  Json message = typed("config");
  message["monitor"] = monitor;
  message["quality"] = quality;
  message["maxWidth"] = max_width;
  return message;
}

Json clipboard(const std::string& text) {
  Json message = typed("clipboard");
  message["text"] = text;
  return message;
}

Json pong(const Json& t) {
  Json message = typed("pong");
  // Echoes t back in whatever JSON kind it arrived.
  message["t"] = t;
  return message;
}

Json file_ready(const std::string& name) {
  Json message = typed("file_ready");
  message["name"] = name;
  return message;
}

Json file_error(const std::string& text) {
  Json message = typed("file_error");
  message["message"] = text;
  return message;
}

Json file_done(const std::string& name, std::int64_t size, const std::string& path) {
  Json message = typed("file_done");
  message["name"] = name;
  // A signed 64-bit size.
  message["size"] = size;
  message["path"] = path;
  return message;
}

Json ostava_fajlovi(const Json& fajlovi) {
  Json message = typed("ostava_fajlovi");
  // The fajlovi value is inserted as given, without checks.
  message["fajlovi"] = fajlovi;
  return message;
}

Json ostava_fajlovi_spremni(std::size_t broj) {
  Json message = typed("ostava_fajlovi_spremni");
  message["broj"] = broj;
  return message;
}

Json fajlovi_poc(std::size_t broj) {
  Json message = typed("fajlovi_poc");
  message["broj"] = broj;
  return message;
}

Json fajl_poc(std::size_t redni, std::size_t broj, const std::string& ime, std::uint64_t velicina,
              const std::string& sha256) {
  Json message = typed("fajl_poc");
  message["redni"] = redni;
  message["broj"] = broj;
  message["ime"] = ime;
  message["velicina"] = velicina;
  message["sha256"] = sha256;
  return message;
}

// Only the type; fajlovi_kraj below has the same shape.
Json fajl_kraj() { return typed("fajl_kraj"); }

Json fajl_greska(const std::string& ime, const std::string& poruka) {
  Json message = typed("fajl_greska");
  message["ime"] = ime;
  message["poruka"] = poruka;
  return message;
}

Json fajlovi_kraj() { return typed("fajlovi_kraj"); }

Json chat(const std::string& from, const std::string& text) {
  Json message = typed("chat");
  message["from"] = from;
  message["text"] = text;
  return message;
}

Json stanje(const std::string& agent_id, const std::optional<std::string>& peer, bool authorized) {
  Json message = typed("stanje");
  message["agentId"] = agent_id;
  // nullopt becomes JSON null; for example, no session gives
  // {"type":"stanje","agentId":…,"peer":null,"authorized":false}.
  message["peer"] = peer ? Json(*peer) : Json(nullptr);
  message["authorized"] = authorized;
  return message;
}

// Unlike pong, it has no "t" field.
Json host_pong() { return typed("pong"); }

Json peer_connected(const std::string& peer) {
  Json message = typed("peer");
  message["peer"] = peer;
  message["povezan"] = true;
  return message;
}

Json peer_left() {
  Json message = typed("peer");
  // Same type "peer" as peer_connected, but with peer set to null and povezan set to false.
  message["peer"] = nullptr;
  message["povezan"] = false;
  return message;
}

Json request(const std::string& id, const std::string& peer) {
  Json message = typed("request");
  message["id"] = id;
  message["peer"] = peer;
  return message;
}

Json resolved(const std::string& id, bool granted) {
  Json message = typed("resolved");
  message["id"] = id;
  message["granted"] = granted;
  return message;
}

Json visitor_chat(const std::string& od, const std::string& text) {
  Json message = typed("chat");
  // Same type "chat" as chat, but the sender is under "od" instead of "from".
  message["od"] = od;
  message["text"] = text;
  return message;
}

}  // namespace zemrix::agent::messages
