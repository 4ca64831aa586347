// The CLIPBOARD selection of the X display named by DISPLAY, shared by the text
// clipboard and the file clipboard: reading a target from whoever owns the selection,
// and owning it with a set of offered targets.
//
// The process has one owner: a thread with its own X connection and a hidden window
// that answers conversion requests (large data incrementally, INCR) for as long as no
// other client takes the selection. A new `own` replaces what was offered before, so
// the last write wins, as with any clipboard.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemrix::clipboard::x11 {

// How long a reader waits for the owner's answer to a conversion request.
inline constexpr std::chrono::milliseconds ANSWER_WAIT{400};

// How long a reader waits for each further piece of an incremental transfer.
inline constexpr std::chrono::milliseconds PIECE_WAIT{2000};

// Data above this size is served incrementally, in pieces of this size.
inline constexpr std::size_t INCR_CHUNK = 64 * 1024;

struct Offer {
  std::string target;  // the target a reader asks for, e.g. "UTF8_STRING"
  std::string type;    // the type the data is delivered as
  std::string data;
};

struct Content {
  std::string target;      // the requested target the owner delivered
  std::string type;        // the type it delivered the data as
  std::string data;
  bool truncated = false;  // the data went on beyond the reader's limit
};

// Tells whether delivered content is usable; some owners answer every target with
// whatever they hold, under its own type.
using Acceptable = std::function<bool(const Content&)>;

// Asks the owner of CLIPBOARD for the first of `targets` (in order of preference) that
// it delivers in an acceptable form, keeping at most `max_bytes` of the data. Returns
// nothing when the selection has no owner, the owner refuses every target, the owner
// does not answer within ANSWER_WAIT, or the display cannot be reached. Blocks the
// calling thread (it uses a connection of its own); never throws.
std::optional<Content> read(const std::vector<std::string>& targets, std::size_t max_bytes,
                            const Acceptable& acceptable);

// Makes this process the owner of CLIPBOARD with `offers` (TARGETS, TIMESTAMP and
// MULTIPLE are answered as well). Returns once the X server has recorded the ownership;
// throws std::runtime_error with the reason when the display cannot be reached or the
// ownership was not granted in time.
void own(std::vector<Offer> offers);

}  // namespace zemrix::clipboard::x11
