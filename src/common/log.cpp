#include "common/log.h"

#include "common/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace zemrix {

namespace {
std::mutex& output_mutex() {
  static std::mutex m;
  return m;
}

bool stream_open(int fd) { return fcntl(fd, F_GETFD) != -1; }
}  // namespace

void log_line(std::string_view line) {
  try {
    std::string whole(line);
    whole += '\n';
    std::lock_guard lock(output_mutex());
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
  } catch (...) {
  }
}

void redirect_missing_streams() {
  const bool out_missing = !stream_open(STDOUT_FILENO);
  const bool err_missing = !stream_open(STDERR_FILENO);
  if (!out_missing && !err_missing) return;

  int fd = -1;
  try {
    auto dir = paths::data_dir();
    std::filesystem::create_directories(dir);
    fd = open((dir / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  } catch (...) {
  }
  if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (out_missing) dup2(fd, STDOUT_FILENO);
  if (err_missing) dup2(fd, STDERR_FILENO);
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO) close(fd);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

}  // namespace zemrix
