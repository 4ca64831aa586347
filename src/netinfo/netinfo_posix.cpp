// POSIX side of the lookups: finding and running the Tailscale tool, and the LAN address.
#include "netinfo/netinfo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/paths.h"

extern char** environ;

namespace zemrix::netinfo {
namespace {

using Clock = std::chrono::steady_clock;

// Any globally routable address: connecting a UDP socket sends nothing, it only picks
// the route and with it the local address.
constexpr const char* ROUTE_PROBE_ADDRESS = "8.8.8.8";
constexpr std::uint16_t ROUTE_PROBE_PORT = 80;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The child gets default signal handling, an empty signal mask and a process group of
// its own, so that a time-out can kill it together with anything it started.
bool prepare_attributes(SpawnAttributes& spawn) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  auto* a = &spawn.attributes;
  return posix_spawnattr_setflags(a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                         POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setpgroup(a, 0) == 0 && posix_spawnattr_setsigmask(a, &none) == 0 &&
         posix_spawnattr_setsigdefault(a, &all) == 0;
}

// Standard input from the null device, standard output into the pipe, standard error
// discarded.
bool prepare_actions(SpawnActions& spawn, int stdout_fd) {
  auto* a = &spawn.actions;
  return posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(a, stdout_fd, STDOUT_FILENO) == 0 &&
         posix_spawn_file_actions_addopen(a, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// Reads the pipe until end of file; false when the deadline passes first or reading fails.
bool read_all(int fd, Clock::time_point deadline, std::string& out) {
  char buffer[16384];
  for (;;) {
    if (Clock::now() >= deadline) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, millis_until(deadline));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return false;
    if (polled == 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

enum class Ending { succeeded, failed, still_running };

// How the child ended, waiting for it at most until the deadline. A child that is
// already gone without a status (SIGCHLD ignored) counts as failed; a child still
// running stays unreaped.
Ending wait_until(pid_t pid, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ending::succeeded : Ending::failed;
    }
    if (done < 0 && errno != EINTR) return Ending::failed;
    if (Clock::now() >= deadline) return Ending::still_running;
    std::this_thread::sleep_for(std::min(pause, std::chrono::ceil<std::chrono::milliseconds>(
                                                    deadline - Clock::now())));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<std::string> _tailscale_cli() {
  const std::string search = paths::env("PATH").value_or("/usr/bin:/bin");
  std::string_view rest = search;
  while (true) {
    const auto end = rest.find(':');
    const auto dir = rest.substr(0, end);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += "tailscale";
      if (is_executable_file(candidate)) return candidate;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::optional<std::string> _run(std::vector<std::string> argv, double timeout_s) {
  if (argv.empty() || argv.front().empty()) return std::nullopt;
  if (!(timeout_s > 0)) timeout_s = 0;  // also NaN
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::min(timeout_s, 1e6)));

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!prepare_actions(actions, write_end.get()) || !prepare_attributes(attributes)) {
    return std::nullopt;
  }
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], &actions.actions, &attributes.attributes, args.data(),
                     environ) != 0) {
    return std::nullopt;
  }
  write_end.reset();

  std::string output;
  const bool complete = read_all(read_end.get(), deadline, output);
  const Ending ending = complete ? wait_until(pid, deadline) : Ending::still_running;
  if (ending == Ending::still_running) kill_and_reap(pid);
  if (ending != Ending::succeeded) return std::nullopt;
  return output;
}

std::string lan_ip() {
  const std::string fallback = "127.0.0.1";
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fallback;

  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(ROUTE_PROBE_PORT);
  if (::inet_pton(AF_INET, ROUTE_PROBE_ADDRESS, &probe.sin_addr) != 1) return fallback;
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) {
    return fallback;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return fallback;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
  return text;
}

}  // namespace zemrix::netinfo
