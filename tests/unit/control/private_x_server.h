// A private Xvfb for tests that inject input: tests running at the same time on a shared
// display would receive each other's keys and move each other's pointer.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

extern char** environ;

namespace zemrix::control::test {

// Starts `Xvfb -displayfd` with one 1920x1080 screen and points DISPLAY at it; the
// destructor stops it and puts DISPLAY back. The server also ends by itself when its last
// client goes (-terminate), and this object stays its client meanwhile, so a test process
// that dies leaves no server behind.
class PrivateXServer {
 public:
  PrivateXServer() {
    if (const char* display = std::getenv("DISPLAY")) previous_display_ = display;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;  // the child gets only its dup2 copy
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24",
                          "-nolisten", "tcp", "-terminate", nullptr};
    const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) pid_ = -1;
    // Xvfb writes the display number and a line end once it accepts connections.
    std::string number;
    char ch = 0;
    while (pid_ > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty()) return;
    keeper_.reset(XOpenDisplay((":" + number).c_str()));
    if (!keeper_) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
  }

  ~PrivateXServer() {
    keeper_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (previous_display_) {
      setenv("DISPLAY", previous_display_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  struct Closer {
    void operator()(Display* display) const { XCloseDisplay(display); }
  };

  pid_t pid_ = -1;
  std::unique_ptr<Display, Closer> keeper_;
  std::string display_;
  std::optional<std::string> previous_display_;
};

}  // namespace zemrix::control::test
