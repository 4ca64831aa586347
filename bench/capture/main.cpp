// Benchmark of screen capture, on an Xvfb of its own with a drawing client in a child
// process that changes the whole screen (a scrolling picture of gradients, noise and
// text-like marks):
//   - our CPU per frame while every grab finds a changed screen, against ffmpeg's
//     (x11grab + mjpeg, one thread) per frame on the same screen;
//   - our CPU per grab on a still screen, at the session's pace of 30 grabs a second,
//     against a changing grab.
// CPU times come from getrusage (ours) and wait4 (ffmpeg's). ffmpeg's start-up is taken
// out by timing two runs of different length.
#include "capture/capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int SCENE_WIDTH = WIDTH + 640;
constexpr int SCROLL_STEP = 7;

constexpr int FFMPEG_SHORT_RUN = 30;
constexpr int FFMPEG_LONG_RUN = 230;
constexpr int CHANGING_FRAMES = 200;
constexpr int STILL_GRABS = 150;  // 5 s at 30 grabs a second, two full checks included

// Drawer commands.
constexpr char STEP = 's';
constexpr char RUN = 'r';
constexpr char PAUSE = 'p';
constexpr char QUIT = 'q';

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

pid_t spawn(std::vector<std::string> args, int keep_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    if (keep_fd < 0) dup2(null_fd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) fail("fork");
  return pid;
}

// Starts Xvfb and returns its pid; `display` gets its name.
pid_t start_xvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) fail("pipe");
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24", "-nolisten", "tcp"});
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) fail("Xvfb did not start");
  display = ":" + number;
  return pid;
}

// The scene: smooth colour fields, a band of noise and rows of text-like marks.
void paint_scene(XImage* image) {
  std::mt19937 random(42);
  for (int y = 0; y < HEIGHT; ++y) {
    for (int x = 0; x < SCENE_WIDTH; ++x) {
      unsigned r = static_cast<unsigned>(127 + 127 * std::sin(x / 97.0 + y / 151.0));
      unsigned g = static_cast<unsigned>(127 + 127 * std::sin(x / 53.0 - y / 89.0));
      unsigned b = (x * 255 / SCENE_WIDTH + y / 8) & 0xFF;
      if (y > 300 && y < 500) {
        const unsigned n = random();
        r = (r + (n & 0x7F)) & 0xFF;
        g = (g + ((n >> 8) & 0x7F)) & 0xFF;
        b = (b + ((n >> 16) & 0x7F)) & 0xFF;
      }
      if (y > 650 && y < 1000 && (y / 24) % 2 == 0 && (random() % 5 == 0)) r = g = b = 20;
      XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
    }
  }
}

// The drawing client: a child process with its own connection. Reads commands from
// `commands`: STEP draws the next scroll position and answers on `answers` once the
// server has drawn it; RUN draws continuously until PAUSE (answered); QUIT ends.
[[noreturn]] void drawer(const std::string& display_name, int commands, int answers) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) _exit(2);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  GC gc = XCreateGC(display, root, 0, nullptr);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                  ZPixmap, nullptr, &segment, SCENE_WIDTH, HEIGHT);
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * HEIGHT, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  shmctl(segment.shmid, IPC_RMID, nullptr);
  XShmAttach(display, &segment);
  paint_scene(image);

  int offset = 0;
  auto draw = [&] {
    offset = (offset + SCROLL_STEP) % (SCENE_WIDTH - WIDTH);
    XShmPutImage(display, root, gc, image, offset, 0, 0, 0, WIDTH, HEIGHT, False);
    XSync(display, False);
  };
  const char ok = 'k';
  for (;;) {
    char command = 0;
    if (read(commands, &command, 1) != 1 || command == QUIT) break;
    if (command == STEP) {
      draw();
      if (write(answers, &ok, 1) != 1) break;
    } else if (command == RUN) {
      fcntl(commands, F_SETFL, O_NONBLOCK);
      while (read(commands, &command, 1) != 1) draw();
      fcntl(commands, F_SETFL, 0);
      if (write(answers, &ok, 1) != 1) break;
    }
  }
  XShmDetach(display, &segment);
  XCloseDisplay(display);
  _exit(0);
}

struct Drawer {
  pid_t pid = -1;
  int commands = -1;
  int answers = -1;

  void send(char command) const {
    if (write(commands, &command, 1) != 1) fail("drawer gone");
    if (command == QUIT) return;
    char answer;
    if (command != RUN && read(answers, &answer, 1) != 1) fail("drawer gone");
  }
};

Drawer start_drawer(const std::string& display) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) fail("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(to_child[1]);
    close(from_child[0]);
    drawer(display, to_child[0], from_child[1]);
  }
  close(to_child[0]);
  close(from_child[1]);
  return {pid, to_child[1], from_child[0]};
}

// CPU seconds of one ffmpeg run of `frames` frames.
double ffmpeg_cpu(const std::string& display, int frames) {
  const pid_t pid = spawn({"ffmpeg",
                           "-nostdin",
                           "-loglevel",
                           "error",
                           "-f",
                           "x11grab",
                           "-framerate",
                           "1000",
                           "-video_size",
                           std::to_string(WIDTH) + "x" + std::to_string(HEIGHT),
                           "-i",
                           display,
                           "-frames:v",
                           std::to_string(frames),
                           "-c:v",
                           "mjpeg",
                           "-threads",
                           "1",
                           "-f",
                           "null",
                           "-"},
                          STDERR_FILENO);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("ffmpeg failed");
  }
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Standard output carries only the figures: the library's log lines go to stderr.
int figures_fd = STDOUT_FILENO;

void keep_stdout_for_figures() {
  std::fflush(stdout);
  figures_fd = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

void print(const char* name, double value, const char* unit) {
  dprintf(figures_fd, "%s: %.3f%s%s\n", name, value, *unit ? " " : "", unit);
}

// Stops what the benchmark started, however it ends.
struct Started {
  pid_t xvfb = -1;
  Drawer drawer;

  ~Started() {
    if (drawer.pid > 0) {
      const char quit = QUIT;
      if (write(drawer.commands, &quit, 1) != 1) kill(drawer.pid, SIGTERM);
      waitpid(drawer.pid, nullptr, 0);
    }
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }
};

void run(Started& started) {
  std::string display;
  started.xvfb = start_xvfb(display);
  setenv("DISPLAY", display.c_str(), 1);
  // The drawer is forked before this process has any thread.
  started.drawer = start_drawer(display);
  const Drawer& drawer = started.drawer;
  drawer.send(STEP);

  drawer.send(RUN);
  const double ffmpeg_short = ffmpeg_cpu(display, FFMPEG_SHORT_RUN);
  const double ffmpeg_long = ffmpeg_cpu(display, FFMPEG_LONG_RUN);
  drawer.send(PAUSE);
  const double ffmpeg_per_frame = (ffmpeg_long - ffmpeg_short) / (FFMPEG_LONG_RUN - FFMPEG_SHORT_RUN);

  zemrix::capture::ScreenSource source(1, 1920, 65);
  for (int i = 0; i < 10; ++i) {
    drawer.send(STEP);
    source.grab();
  }
  int frames = 0;
  std::size_t jpeg_bytes = 0;
  const double changing_start = own_cpu_seconds();
  for (int i = 0; i < CHANGING_FRAMES; ++i) {
    drawer.send(STEP);
    if (auto frame = source.grab()) {
      ++frames;
      jpeg_bytes += frame->jpeg.size();
    }
  }
  const double changing_cpu = own_cpu_seconds() - changing_start;
  if (frames != CHANGING_FRAMES) fail("a changed screen gave no frame");
  const double ours_per_frame = changing_cpu / frames;

  source.grab();
  int still_frames = 0;
  auto next = std::chrono::steady_clock::now();
  const double still_start = own_cpu_seconds();
  for (int i = 0; i < STILL_GRABS; ++i) {
    next += std::chrono::microseconds(33333);
    std::this_thread::sleep_until(next);
    if (source.grab()) ++still_frames;
  }
  const double still_per_grab = (own_cpu_seconds() - still_start) / STILL_GRABS;
  if (still_frames != 0) fail("a still screen gave frames");

  print("ffmpeg_cpu_per_frame", ffmpeg_per_frame * 1e3, "ms");
  print("capture_cpu_per_frame", ours_per_frame * 1e3, "ms");
  print("capture_jpeg_size_per_frame", jpeg_bytes / 1024.0 / frames, "KiB");
  print("ratio_vs_ffmpeg_cpu_per_frame", ffmpeg_per_frame / ours_per_frame, "");
  print("still_cpu_per_grab", still_per_grab * 1e3, "ms");
  print("ratio_still_vs_changing", still_per_grab / ours_per_frame, "");
}

}  // namespace

int main() {
  keep_stdout_for_figures();
  Started started;
  try {
    run(started);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
