#include "clipboard/clipboard.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "clipboard/text_facility.h"
#include "clipboard/utf8.h"
#include "common/log.h"
#include "common/utf8.h"
#include "ostava_fajlovi/ostava_fajlovi.h"
#include "zastita/zastita.h"

namespace zemrix::clipboard {

// Shared by the object and its poller thread, which may outlive the object.
struct ClipboardSync::State {
  State(OnChange change, OnFiles files)
      : on_change(std::move(change)), on_files(std::move(files)) {}

  const OnChange on_change;
  const OnFiles on_files;

  mutable std::mutex mutex;  // guards everything below, never held across I/O or callbacks
  std::condition_variable stop_signal;
  std::string last;
  std::optional<std::string> suppress;
  std::vector<std::string> last_files;
  std::optional<std::vector<std::string>> suppress_files;
  bool enabled = false;
  bool started = false;
  bool stopped = false;
  std::thread::id poller;
  // Moves on whenever a write from the peer starts or ends; a clipboard read that
  // overlapped such a write may show the clipboard from before it, and is dropped.
  std::uint64_t peer_writes = 0;
  int peer_writes_running = 0;

  std::mutex callback_mutex;  // held while a callback runs
  std::atomic<std::uint64_t> polls{0};
};

namespace {

using State = ClipboardSync::State;

// Enough bytes for any text of MAX_CHARS code points and then some: a longer text is
// read only that far, which still shows it as too long and as different from the rest.
constexpr std::size_t TEXT_READ_LIMIT = 4 * MAX_CHARS + 4;

std::string read_text() {
  try {
    return _read_text(TEXT_READ_LIMIT);
  } catch (...) {
    return {};
  }
}

// Marks the span of a write from the peer for the poller.
class PeerWrite {
 public:
  explicit PeerWrite(State& state) : state_(state) {
    std::lock_guard lock(state_.mutex);
    ++state_.peer_writes;
    ++state_.peer_writes_running;
  }
  ~PeerWrite() {
    std::lock_guard lock(state_.mutex);
    ++state_.peer_writes;
    --state_.peer_writes_running;
  }
  PeerWrite(const PeerWrite&) = delete;
  PeerWrite& operator=(const PeerWrite&) = delete;

 private:
  State& state_;
};

// The mark to compare after a read, or nothing when a write from the peer is running.
std::optional<std::uint64_t> begin_read(State& state) {
  std::lock_guard lock(state.mutex);
  if (state.peer_writes_running > 0) return std::nullopt;
  return state.peer_writes;
}

// Call with the lock held.
bool read_undisturbed(const State& state, std::uint64_t mark) {
  return state.peer_writes == mark && state.peer_writes_running == 0;
}

template <class Callback, class Value>
void deliver(State& state, const Callback& callback, const Value& value,
             std::string_view failure_line) {
  std::lock_guard running(state.callback_mutex);
  {
    std::lock_guard lock(state.mutex);
    if (state.stopped) return;
  }
  try {
    callback(value);
  } catch (const std::exception& e) {
    log_line(std::string(failure_line) + e.what());
  } catch (...) {
    log_line(std::string(failure_line) + "nepoznata greška");
  }
}

void check_text(State& state) {
  const auto mark = begin_read(state);
  if (!mark) return;
  std::string text = read_text();
  {
    std::lock_guard lock(state.mutex);
    if (!read_undisturbed(state, *mark)) return;
    if (text.empty() || text == state.last) return;
    state.last = text;
    if (state.suppress && text == *state.suppress) {
      state.suppress.reset();  // the echo of the peer's write, swallowed once
      return;
    }
    if (zemrix::utf8::code_points(text) > MAX_CHARS) return;
  }
  deliver(state, state.on_change, text, "[clipboard] slanje nije uspjelo: ");
}

void check_files(State& state) {
  const auto mark = begin_read(state);
  if (!mark) return;
  std::vector<std::string> files = ostava_fajlovi::citaj();
  {
    std::lock_guard lock(state.mutex);
    if (!read_undisturbed(state, *mark)) return;
    if (files == state.last_files) return;
    state.last_files = files;
    if (files.empty() || (state.suppress_files && files == *state.suppress_files)) return;
  }
  deliver(state, state.on_files, files, "[clipboard] javljanje fajlova nije uspjelo: ");
}

void poll_loop(const std::shared_ptr<State>& state) {
  {
    std::lock_guard lock(state->mutex);
    state->poller = std::this_thread::get_id();
  }
  for (;;) {
    bool enabled;
    {
      std::unique_lock lock(state->mutex);
      if (state->stop_signal.wait_for(lock, POLL_INTERVAL, [&] { return state->stopped; })) return;
      enabled = state->enabled;
    }
    if (enabled) {
      check_text(*state);
      if (state->on_files) check_files(*state);
    }
    ++state->polls;
  }
}

}  // namespace

ClipboardSync::ClipboardSync(OnChange on_change, OnFiles on_files)
    : state_(std::make_shared<State>(std::move(on_change), std::move(on_files))) {
  state_->last = read_text();
  if (state_->on_files) state_->last_files = ostava_fajlovi::citaj();
}

ClipboardSync::~ClipboardSync() { stop(); }

void ClipboardSync::start() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started) return;
    state_->started = true;
  }
  zastita::start_thread("zemrix-clipboard", [state = state_] { poll_loop(state); }).detach();
}

void ClipboardSync::stop() {
  bool on_poller;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    on_poller = state_->poller == std::this_thread::get_id();
  }
  state_->stop_signal.notify_all();
  // A callback that already passed its check finishes before stop() returns.
  if (!on_poller) {
    std::lock_guard wait_for_callback(state_->callback_mutex);
  }
}

void ClipboardSync::set_enabled(bool enabled) {
  std::lock_guard lock(state_->mutex);
  state_->enabled = enabled;
}

bool ClipboardSync::enabled() const {
  std::lock_guard lock(state_->mutex);
  return state_->enabled;
}

bool ClipboardSync::apply_remote(const std::string& text) {
  if (text.empty() || zemrix::utf8::code_points(text) > MAX_CHARS) return false;
  if (!utf8::valid(text)) {
    log_line("[clipboard] upis nije uspio: tekst nije ispravan UTF-8");
    return false;
  }
  PeerWrite write(*state_);
  {
    // Set before the write, so that no poll, during or after it, sends the text back.
    std::lock_guard lock(state_->mutex);
    state_->suppress = text;
    state_->last = text;
  }
  try {
    _write_text(text);
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("[clipboard] upis nije uspio: ") + e.what());
    return false;
  }
}

bool ClipboardSync::apply_remote_files(const std::vector<std::string>& paths) {
  PeerWrite write(*state_);
  if (!ostava_fajlovi::upisi(paths)) return false;
  // The clipboard's own form of the paths is what later polls compare with.
  auto placed = ostava_fajlovi::citaj();
  std::lock_guard lock(state_->mutex);
  state_->last_files = placed;
  state_->suppress_files = std::move(placed);
  return true;
}

std::uint64_t ClipboardSync::_polls_done() const { return state_->polls.load(); }

}  // namespace zemrix::clipboard
