// Crash guard: every failure that reaches the top of a thread or of the event loop is
// printed as "[greska] <report>" and appended to the error log `greske.log`.
// The guard only reports: it keeps nothing alive and restarts nothing.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zemrix::zastita {

inline constexpr std::string_view RAZDVOJNIK =
    "============================================================";

// Path of the error log; creates its directory (with parents). Never throws.
std::filesystem::path putanja_loga();

// Appends one entry: an empty line, RAZDVOJNIK, the local time and `tekst`.
// Never fails towards its caller: an entry that cannot be written is lost.
void zapisi(std::string_view tekst);

// Installs the handlers for failures reaching the top of the main thread or of any
// thread started with start_thread, and for fatal signals. Call once, early.
void ukljuci();

// Starts a thread through the guard: a failure escaping `body` is reported and ends
// only that thread. `name` becomes the thread's name (at most 15 characters are kept).
std::thread start_thread(std::string name, std::function<void()> body);

// What the event loop hands the guard when a task fails.
struct LoopFailure {
  std::exception_ptr failure;          // the failure, when there is one
  std::optional<std::string> message;  // the loop's own description, when there is one
};

// The event loop's failure handler: a failure is reported; otherwise only the message
// (or "nepoznato") is appended to the error log, without printing.
void _rukovalac(const LoopFailure& opis);

// Prints and logs the report of `failure` ("[greska] " + report). Never throws.
void prijavi(std::exception_ptr failure);

// The failure report: call chain (as far as the platform gives it), then kind and message.
std::string izvjestaj(std::exception_ptr failure);

}  // namespace zemrix::zastita
