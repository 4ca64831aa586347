/*
 * Keeps the interface language as a short code in a small text file and serves it to callers
 * through a two-second cache guarded by one mutex. `jezik` returns the cached code while it is
 * younger than CACHE_LIFETIME and otherwise rereads the file through `zapamcen`. `postavi` writes
 * the file first and refreshes the cache only when the write succeeds, all under that same lock.
 * `tr` asks `jezik` on every call and maps a Montenegrin text through EN only when English is in
 * force. The test hooks also replace the clock or empty the cache under that lock.
 */
#include "jezik/jezik.h"

#include "common/log.h"
#include "common/paths.h"
#include "common/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace zemrix::jezik {

namespace fs = std::filesystem;

// Values are string literals, so `tr` can copy them out at any time; a text missing from this
// table is shown in Montenegrin even when English is in force.
const std::map<std::string_view, std::string_view, std::less<>> EN = {
    {"Zemrix ID: {}", "Zemrix ID: {}"},
    {"Lozinka: postavljena", "Password: set"},
    {"Lozinka: nema (trazi potvrdu)", "Password: none (asks for approval)"},
    {"Povezan: {}", "Connected: {}"},
    {"Niko nije povezan", "Nobody is connected"},
    {"Dozvoli pristup {}", "Allow access to {}"},
    {"Odbij pristup {}", "Deny access to {}"},
    {"Otvori chat", "Open chat"},
    {"Izlaz", "Exit"},
    {"EKRANU OVOG RACUNARA", "THIS COMPUTER'S SCREEN"},
    {"EKRANU", "THE SCREEN"},
    {"MIŠU I TASTATURI", "MOUSE AND KEYBOARD"},
    {"PRENOSU FAJLOVA", "FILE TRANSFER"},
    {"OSTAVI (KOPIRAJ-ZALIJEPI)", "CLIPBOARD (COPY-PASTE)"},
    {"Veza uspostavljena", "Connection established"},
    {"Povezan {}", "Connected {}"},
    {"korisnik", "user"},
    {"Korisnik", "User"},
    {"Veza prekinuta", "Connection closed"},
    {"{} se odjavio", "{} disconnected"},
    {"{} traži pristup {}", "{} is requesting access to {}"},
    {"{} - odluci preko tray menija", "{} - decide from the tray menu"},
    {"Dozvoli", "Allow"},
    {"Odbij", "Deny"},
    {"ID {}  ·  niko nije povezan", "ID {}  ·  nobody is connected"},
    {"ID {}  ·  povezan {}", "ID {}  ·  connected {}"},
    {"{} trazi pristup {}. Odobri samo ako ocekujes ovu vezu.",
     "{} is requesting access to {}. Approve only if you expect this connection."},
    {"Pošalji", "Send"},
    {"Ja: {}", "Me: {}"},
};

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// Example: a file read at t=10.0 s is reused by every call until just before t=12.0 s, and the
// first call at or after 12.0 s rereads the file.
constexpr auto CACHE_LIFETIME = std::chrono::seconds(2);
constexpr const char* DEFAULT_LANGUAGE = "me";

// The language looked up last and when; the two are always read and replaced together.
struct Cache {
  std::mutex mutex;
  Clock clock;
  TimePoint looked_up{};
  std::optional<std::string> language;
};

Cache& cache() {
  static Cache state;
  return state;
}

// Must be called with the mutex held, since `_use_clock_for_tests` may replace `clock` at any
// time; an empty clock means the real steady clock.
TimePoint now_locked(const Cache& state) {
  return state.clock ? state.clock() : std::chrono::steady_clock::now();
}

fs::path language_file() { return paths::home_dir() / ".config" / "zemrix" / "jezik.txt"; }

// Example: " EN\n" becomes "en", so a file edited by hand with capitals or a trailing newline
// still counts.
std::string normalized(std::string_view text) {
  return ascii_lower(trimmed(text));
}

bool is_known(const std::string& code) { return code == "me" || code == "en"; }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole file in 256-byte pieces; a missing file and a read error both give nothing,
// which callers treat as no stored choice.
std::optional<std::string> read_stored() {
  UniqueFile file(std::fopen(language_file().c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, n);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

std::string error_text(int error, const fs::path& path) {
  return std::error_code(error, std::system_category()).message() + ": " + path.string();
}

// Writes `code` as the whole file; an error text when that fails.
std::optional<std::string> write_stored(const std::string& code) {
  const fs::path path = language_file();
  std::error_code ec;
  // Creating the folder first lets the first `postavi` on a fresh account succeed; a folder that
  // already exists is no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message() + ": " + path.parent_path().string();

  // Mode "wb" truncates the file, so a new code never keeps trailing bytes of an older, longer
  // text.
  UniqueFile file(std::fopen(path.c_str(), "wb"));
  if (!file) return error_text(errno, path);
  if (std::fwrite(code.data(), 1, code.size(), file.get()) != code.size())
    return error_text(errno, path);
  // Buffered data reaches the file at close, so its failure is a failed write too.
  if (std::fclose(file.release()) != 0) return error_text(errno, path);
  return std::nullopt;
}

}  // namespace

// Any other text after trimming and lower-casing, such as "de", counts as no choice, so `jezik`
// falls back to DEFAULT_LANGUAGE.
std::optional<std::string> zapamcen() {
  const auto stored = read_stored();
  if (!stored) return std::nullopt;
  std::string code = normalized(*stored);
  if (!is_known(code)) return std::nullopt;
  return code;
}

std::string jezik() {
  Cache& state = cache();
  std::lock_guard lock(state.mutex);
  const TimePoint now = now_locked(state);
  // An empty `language` forces a read on the first call and after `_reset_cache_for_tests`,
  // whatever the clock says.
  if (state.language && now - state.looked_up < CACHE_LIFETIME) return *state.language;
  // The fallback is cached as well, so a missing file is not looked up again for two seconds.
  state.language = zapamcen().value_or(DEFAULT_LANGUAGE);
  state.looked_up = now;
  return *state.language;
}

// An empty optional becomes "", which fails `is_known` and returns false before any lock is taken
// or anything is written.
bool postavi(std::optional<std::string> j) {
  const std::string code = normalized(j.value_or(""));
  if (!is_known(code)) return false;

  // The write happens under the lock so that two choices made at once leave the file
  // and the cache agreeing on the later one.
  Cache& state = cache();
  std::lock_guard lock(state.mutex);
  if (auto error = write_stored(code)) {
    log_line("[jezik] nije upisan: " + *error);
    return false;
  }
  state.looked_up = now_locked(state);
  state.language = code;
  return true;
}

std::string tr(std::string_view tekst) {
  // `jezik` is asked once per translation, so a choice made in another process reaches `tr` within
  // CACHE_LIFETIME.
  if (jezik() == "en") {
    if (auto it = EN.find(tekst); it != EN.end()) return std::string(it->second);
  }
  return std::string(tekst);
}

void _use_clock_for_tests(Clock clock) {
  Cache& state = cache();
  std::lock_guard lock(state.mutex);
  state.clock = std::move(clock);
}

void _reset_cache_for_tests() {
  Cache& state = cache();
  std::lock_guard lock(state.mutex);
  state.looked_up = TimePoint{};
  state.language.reset();
}

}  // namespace zemrix::jezik
