#include "agent/start.h"
#include "common/log.h"
#include "zastita/zastita.h"

#include <X11/Xlib.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <string>

namespace {

// A request the X server refuses (a window gone away, say) is reported and the caller's
// own check decides; Xlib's default handler would end the whole program.
int report_x_error(Display* display, XErrorEvent* error) {
  char text[160] = {};
  XGetErrorText(display, error->error_code, text, sizeof text - 1);
  zemrix::log_line(std::string("[program] X greska: ") + text);
  return 0;
}

// Until the server takes over Ctrl+C, an interrupt ends the start quietly.
void interrupted_during_start(int) {
  constexpr char text[] = "\nAgent zaustavljen.\n";
  [[maybe_unused]] auto written = write(STDOUT_FILENO, text, sizeof text - 1);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Keep large message buffers in the heap instead of mapping and returning fresh pages
  // for every file chunk and frame; the kernel would fault in and zero them each time.
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  zemrix::zastita::ukljuci();
  zemrix::redirect_missing_streams();
  std::signal(SIGINT, interrupted_during_start);
  std::signal(SIGPIPE, SIG_IGN);
  XInitThreads();  // capture, input and clipboard each use Xlib from threads of their own
  XSetErrorHandler(report_x_error);

  try {
    return zemrix::agent::main(argv[0], std::vector<std::string>(argv + 1, argv + argc));
  } catch (...) {
    zemrix::zastita::prijavi(std::current_exception());
    return 1;
  }
}
