#include "agent/start.h"

#include "agent/agent_state.h"
#include "agent/banner.h"
#include "agent/event_loop.h"
#include "agent/host_ui_bridge.h"
#include "agent/http_server.h"
#include "agent/options.h"
#include "agent/routes.h"
#include "certs/certs.h"
#include "common/log.h"
#include "common/paths.h"
#include "identity/identity.h"
#include "netinfo/netinfo.h"
#include "preflight/preflight.h"

#include <boost/system/system_error.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace zemrix::agent {

namespace {

// The single agent state of the process, created by the start path.
std::unique_ptr<AgentState> state;

struct Listening {
  std::string address;
  std::string reason;
};

struct Tls {
  std::optional<TlsFiles> files;
  std::optional<std::string> name;
};

class TlsUnavailable : public std::exception {};

int set_password(const std::optional<std::string>& password) {
  identity::set_unattended_password(password);
  log_line(password->empty() ? "Lozinka uklonjena." : "Lozinka za nenadzirani pristup je postavljena.");
  log_line("Zemrix ID ovog racunara: " + identity::agent_id(true));
  return 0;
}

Listening choose_listening(const Options& options) {
  if (options.lan) return {"0.0.0.0", "svi interfejsi (--lan)"};
  auto [address, reason] = netinfo::resolve_bind_address(options.bind);
  return {address, reason};
}

Tls choose_tls(const Options& options) {
  if (options.cert_file && options.key_file) {
    std::optional<std::string> name = options.bind;
    if (!name) name = netinfo::tailscale_status().dns_name;
    if (!name) name = "localhost";
    return {TlsFiles{*options.cert_file, *options.key_file}, name};
  }
  if (!options.tls) return {};
  try {
    auto cert = certs::ensure_cert();
    return {TlsFiles{cert.cert_file.string(), cert.key_file.string()}, cert.name};
  } catch (const certs::CertError& error) {
    log_line("");
    log_line(std::string("  TLS nije moguc: ") + error.what());
    throw TlsUnavailable();
  }
}

// Runs when the server's loop starts: keeps the loop in the agent state and puts the
// loop under the crash guard.
void _zapamti_petlju(asio::io_context& loop) {
  state->loop = &loop;
  ukljuci_za_petlju(loop);
}

int serve_console(const Options& options, const std::string& program) {
  state = std::make_unique<AgentState>();
  state->agent_id = identity::agent_id();
  state->allow_input = !options.view_only;
  state->allow_multi = options.allow_multi;
  state->auto_approve = options.auto_approve;

  Listening listening = choose_listening(options);
  Tls tls;
  try {
    tls = choose_tls(options);
  } catch (const TlsUnavailable&) {
    std::cerr << "Trazeni TLS nije dostupan. Ispravi certifikat prije pokretanja." << std::endl;
    return 1;
  }

  std::shared_ptr<HostUiBridge> ui;
  if (!options.no_ui) {
    ui = std::make_shared<HostUiBridge>(*state);
    ui->start();
    state->ui = ui;
  }
  const bool tray_on = ui != nullptr;

  _banner(listening.address, options.port, listening.reason, state->allow_input, tls.name, tray_on, program);
  preflight::report();

  asio::io_context& loop = agent_loop();
  HttpServer server(loop);
  register_routes(server, *state);
  server.on_startup(_zapamti_petlju);
  // Unless --no-directory, the directory tasks (registration, relay link, pairing)
  // start here as a second start-up hook.

  int status = 0;
  try {
    server.run(listening.address, options.port, tls.files);
  } catch (const boost::system::system_error& error) {
    log_line("[server] ne mogu da slusam na " + listening.address + ":" + std::to_string(options.port) + ": " +
             error.code().message());
    status = 1;
  } catch (const std::runtime_error& error) {
    log_line(std::string("[server] ") + error.what());
    status = 1;
  }
  // Nothing of a session or of the host interface may be left in the static agent state
  // for the destructors at exit: a session left open by Ctrl+C holds its socket, and the
  // host interface posts decisions to the loop.
  if (ui) ui->stop();
  state->ui.reset();
  ui.reset();
  state->session.reset();
  state->loop = nullptr;
  return status;
}

}  // namespace

int main(const std::string& program, const std::vector<std::string>& args) {
  ParseResult parsed = parse_command_line(args, std::filesystem::path(program).filename().string());
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const Options& options = std::get<Options>(parsed);

  // Window mode (the desktop window in front) and the update step at start are not
  // part of this build: such starts run in console mode.
  if (options.viewer) {
    log_line("[prozor] prozor za gledanje nije dostupan u ovoj verziji");
    return 1;
  }
  if (options.set_password) return set_password(options.set_password);
  return serve_console(options, program);
}

}  // namespace zemrix::agent
