// Clipboard synchronisation of one session: the host's clipboard text goes to the
// visitor whenever it changes, the visitor's text is written here, and files copied on
// the host are reported so that the session can offer them. The clipboard is polled;
// what arrives from the visitor is never sent straight back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemrix::clipboard {

// Pause between the end of one poll and the start of the next.
inline constexpr std::chrono::milliseconds POLL_INTERVAL{600};

// The longest text sent or written, in Unicode code points.
inline constexpr std::size_t MAX_CHARS = 100000;

class ClipboardSync {
 public:
  // Receives each new local clipboard text (valid UTF-8, 1 to MAX_CHARS code points).
  using OnChange = std::function<void(const std::string& text)>;
  // Receives each new, non-empty list of locally copied files (full paths).
  using OnFiles = std::function<void(const std::vector<std::string>& paths)>;

  // Reads the clipboard text, and when `on_files` is given the copied files, at once, so
  // that what is on the clipboard when the session starts is never sent. May block up
  // to about a second when the clipboard's owner does not answer. No thread runs yet and
  // the synchronisation starts disabled.
  explicit ClipboardSync(OnChange on_change, OnFiles on_files = nullptr);

  // Stops the poller (see stop()).
  ~ClipboardSync();

  ClipboardSync(const ClipboardSync&) = delete;
  ClipboardSync& operator=(const ClipboardSync&) = delete;

  // Starts the poller thread "zemrix-clipboard". Every POLL_INTERVAL it checks the text
  // and then the files, while enabled; the callbacks run on that thread and must only
  // hand their value on (e.g. post it to an event loop). A second call does nothing.
  void start();

  // Ends the poller when its current wait returns, without waiting for the thread.
  // When stop() returns no callback is running and none will start, unless stop() was
  // called from within a callback.
  void stop();

  // Whether polls look at the clipboard (false at construction). Any thread.
  void set_enabled(bool enabled);
  bool enabled() const;

  // Writes text from the visitor to the clipboard; true when written. Empty texts and
  // texts longer than MAX_CHARS are refused (false). The text is not sent back, also not
  // when it shows up again before the clipboard holds anything else.
  bool apply_remote(const std::string& text);

  // Places files received from the visitor on the clipboard as copied files; true when
  // placed (see ostava_fajlovi::upisi). These files are never reported back, also not
  // when copied again later, until the next call. Blocking: call it off the event loop.
  bool apply_remote_files(const std::vector<std::string>& paths);

  // Number of poll cycles the poller has completed (enabled or not); a caller that saw
  // it grow by two knows that a whole poll ran after the moment it first read it.
  std::uint64_t _polls_done() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zemrix::clipboard
