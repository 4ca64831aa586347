// Test support for the clipboard components: a private X display for the test process
// and xclip playing the local user who copies and pastes. Shared by the clipboard and
// ostava_fajlovi tests (header only).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zemrix::test {

using namespace std::chrono_literals;

// Polls `condition` until it holds or `limit` passes; returns whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A child process, stopped and reaped when this object goes.
class Child {
 public:
  // `stdin_fd` / `stdout_fd` become the child's standard input / output (closed here);
  // -1 means the null device. Standard error always goes to the null device.
  Child(const std::vector<std::string>& argv, int stdin_fd = -1, int stdout_fd = -1,
        int extra_fd = -1, int extra_as = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    redirect(actions, stdin_fd, 0, O_RDONLY);
    redirect(actions, stdout_fd, 1, O_WRONLY);
    redirect(actions, -1, 2, O_WRONLY);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, extra_as);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {stdin_fd, stdout_fd, extra_fd}) {
      if (fd >= 0) ::close(fd);
    }
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
  }

  ~Child() { stop(SIGKILL); }

  // Sends `signal` and reaps the child; after `grace` without an exit, kills it.
  void stop(int signal, std::chrono::milliseconds grace = 0ms) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    if (!eventually([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, grace)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the exit; the exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static void redirect(posix_spawn_file_actions_t& actions, int fd, int target, int flags) {
    if (fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    }
  }

  pid_t pid_ = 0;
};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read = fds[0];
    write = fds[1];
  }
};

// Everything `fd` delivers until its end, or its first line when `one_line`; nothing
// when that takes longer than `limit`. Closes `fd`.
inline std::optional<std::string> read_all(int fd, std::chrono::milliseconds limit = 10s,
                                           bool one_line = false) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string data;
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::close(fd);
      return std::nullopt;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
    if (one_line && data.find('\n') != std::string::npos) break;
  }
  ::close(fd);
  return data;
}

// The test process's own X display (Xvfb), so that tests running at the same time never
// share a clipboard. DISPLAY points at it for the process and the programs it starts.
// -noreset: the tests' clients come and go, and a server that resets whenever its last
// client leaves turns away the next one while it does (a desktop always has clients).
class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    Pipe number;
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "320x240x24",
                                 "-nolisten", "tcp", "-noreset"},
        -1, -1, number.write, 3);
    const auto line = read_all(number.read, 20s, true);
    ASSERT_TRUE(line && !line->empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + line->substr(0, line->find('\n'))).c_str(), 1);
  }
  // A server killed outright leaves its lock file behind, which servers starting at the
  // same time can trip over; this one is given the time to clean up.
  void TearDown() override {
    if (server_) server_->stop(SIGTERM, 5s);
    server_.reset();
  }

 private:
  std::unique_ptr<Child> server_;
};

// What xclip pastes from the CLIPBOARD selection as `target`; nothing when it fails.
inline std::optional<std::string> xclip_read(const std::string& target) {
  Pipe out;
  Child xclip({"xclip", "-selection", "clipboard", "-o", "-t", target}, -1, out.write);
  auto data = read_all(out.read);
  if (xclip.wait() != 0) return std::nullopt;
  return data;
}

// xclip holding the CLIPBOARD selection with `data` as `target`, like a program in
// which the local user copied something. Returns once xclip serves the data.
class XclipOwner {
 public:
  XclipOwner(const std::string& target, const std::string& data) {
    Pipe in;
    xclip_ = std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i"},
        in.read);
    std::size_t written = 0;
    while (written < data.size()) {
      const ssize_t n = ::write(in.write, data.data() + written, data.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(in.write);
    if (!eventually([&] { return xclip_read(target) == data; })) {
      throw std::runtime_error("xclip does not serve the clipboard");
    }
  }

  // Keeps the selection but answers no request any more.
  void freeze() { ::kill(xclip_->pid(), SIGSTOP); }

 private:
  std::unique_ptr<Child> xclip_;
};

inline constexpr const char* UTF8_STRING = "UTF8_STRING";
inline constexpr const char* GNOME_COPIED = "x-special/gnome-copied-files";
inline constexpr const char* URI_LIST = "text/uri-list";

}  // namespace zemrix::test
