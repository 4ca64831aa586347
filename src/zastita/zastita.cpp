/*
 * Builds failure reports from the call chain recorded at the last throw, followed by the
 * exception's demangled type and message, and follows nested exceptions recursively. Each report
 * goes both to log_line and, through zapisi, to the error log file. ukljuci installs on_terminate
 * and on_fatal_signal so that uncaught exceptions and fatal signals also leave a report before the
 * process dies. start_thread and _rukovalac send thread and event-loop failures down the same
 * path. The atomic reporting_fatal flag lets a fatal signal raised during terminate handling skip
 * a second report.
 */
#include "zastita/zastita.h"

#include "common/log.h"
#include "common/paths.h"
#include "zastita/call_chain.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

namespace zemrix::zastita {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : name;
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Kind and message of one failure, and of the failures nested inside it.
void describe(std::exception_ptr failure, std::string& out) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    // This gives the dynamic type of the caught object, such as std::runtime_error rather than
    // std::exception.
    out += demangle(abi::__cxa_current_exception_type()->name());
    out += ": ";
    out += e.what();
    out += '\n';
    try {
      // This throws the inner exception only when e also derives from std::nested_exception, so
      // the recursion appends one section per nesting level.
      std::rethrow_if_nested(e);
    } catch (...) {
      out += "\nDok je obradjivana gornja greska, nastala je ova:\n";
      describe(std::current_exception(), out);
    }
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    out += type ? demangle(type->name()) : "nepoznato";
    out += '\n';
  }
}

void report_text(const std::string& report) {
  log_line("[greska] " + report);
  zapisi(report);
}

std::atomic<bool> reporting_fatal{false};

void on_terminate() {
  reporting_fatal = true;
  if (auto failure = std::current_exception()) prijavi(failure);
  // Restoring the default action first keeps abort from re-entering on_fatal_signal, so the
  // process ends by SIGABRT.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

void on_fatal_signal(int number) {
  // Only the first fatal signal is reported. A crash while building a report, or during terminate
  // handling, goes straight to the default action.
  if (!reporting_fatal.exchange(true)) {
    std::string report = call_chain_text(current_call_chain(2));
    report += "Signal ";
    report += std::to_string(number);
    report += " (";
    report += strsignal(number);
    report += ")\n";
    report_text(report);
  }
  // Re-raising under the default action ends the process by the same signal, so its exit status
  // still names it.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

std::filesystem::path putanja_loga() {
  auto dir = paths::data_dir();
  std::error_code ec;
  // Errors are ignored here: a directory that cannot be created makes the later open fail, and the
  // entry is dropped.
  std::filesystem::create_directories(dir, ec);
  return dir / "greske.log";
}

void zapisi(std::string_view tekst) {
  try {
    std::ofstream log(putanja_loga(), std::ios::app | std::ios::binary);
    if (!log) return;
    log << '\n' << RAZDVOJNIK << '\n' << local_time_text() << '\n' << tekst << '\n';
  } catch (...) {
  }
}

std::string izvjestaj(std::exception_ptr failure) {
  std::string report = call_chain_text(last_throw_call_chain());
  describe(failure, report);
  return report;
}

void prijavi(std::exception_ptr failure) {
  try {
    report_text(izvjestaj(failure));
  } catch (...) {
  }
}

void ukljuci() {
  std::set_terminate(on_terminate);
  for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(number, on_fatal_signal);
}

std::thread start_thread(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    // Linux allows thread names of 16 bytes including the terminator and rejects longer ones.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body();
    } catch (...) {
      prijavi(std::current_exception());
    }
  });
}

void _rukovalac(const LoopFailure& opis) {
  if (opis.failure) {
    prijavi(opis.failure);
    return;
  }
  zapisi(opis.message && !opis.message->empty() ? *opis.message : "nepoznato");
}

}  // namespace zemrix::zastita
