/*
 * Reads and owns the X11 CLIPBOARD selection over xcb. A read opens a fresh connection with a
 * hidden window, asks the owner to convert the selection into a property of that window for each
 * target in turn, and takes the result whole or in INCR pieces. Owning goes through one Owner per
 * process, whose detached thread keeps its own connection: own() queues a request, wakes the
 * thread through an eventfd and waits for it to be accepted and then done. The thread claims the
 * selection with a server time stamp and then answers readers, including TARGETS, TIMESTAMP,
 * MULTIPLE and INCR transfers.
 */
#include "clipboard/x11_selection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/log.h"
#include "zastita/zastita.h"

namespace zemrix::clipboard::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// How long the owner thread may take to accept a request to own the selection.
constexpr std::chrono::milliseconds ACCEPT_WAIT{2000};
// How long the X server may take to report the time stamp of an ownership.
constexpr std::chrono::milliseconds STAMP_WAIT{2000};
// An incremental transfer whose reader stays silent this long is given up.
constexpr std::chrono::seconds TRANSFER_IDLE{5};

// xcb replies and events are allocated with malloc and must be released with free; Owned frees
// each one on every path out.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;
using Event = Owned<xcb_generic_event_t>;

// Closes the connection when its Link goes, so a Reader's connection lasts just one read.
struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The reply of a request; nothing when the request failed or the connection broke.
template <class Reply, class Cookie>
Owned<Reply> reply_of(xcb_connection_t* c, Cookie cookie,
                      Reply* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
  xcb_generic_error_t* error = nullptr;
  Owned<Reply> reply(get(c, cookie, &error));
  // Any error report is freed and dropped; the caller sees only a missing reply.
  std::free(error);
  return reply;
}

// A connection to the display of DISPLAY with a hidden window of its own, which hears
// about changes of its properties.
struct Link {
  Connection conn;
  xcb_window_t window = XCB_NONE;
};

// Connecting reads the authority file name from a static buffer of libXau, which is not
// safe to use from two threads at once.
Connection connect_display(int& screen_number) {
  static std::mutex connecting;
  std::lock_guard lock(connecting);
  // xcb_connect returns a connection object even when it fails, which open_link then checks;
  // screen_number receives the screen the display name selects.
  return Connection(xcb_connect(nullptr, &screen_number));
}

Link open_link() {
  int screen_number = 0;
  Connection conn = connect_display(screen_number);
  if (const int error = xcb_connection_has_error(conn.get())) {
    const char* display = std::getenv("DISPLAY");
    throw std::runtime_error(std::string("X prikaz \"") + (display ? display : "") +
                             "\" nije dostupan (xcb " + std::to_string(error) + ")");
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
  // Steps to the screen the display name selected; if the roots run out first, rem is zero and the
  // display is refused.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) throw std::runtime_error("X prikaz nema traženi ekran");

  // An input-only 1x1 window placed off screen at -10,-10, used only as the requestor or owner and
  // to hear PropertyNotify for its own properties.
  const xcb_window_t window = xcb_generate_id(conn.get());
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn.get(), XCB_COPY_FROM_PARENT, window, screens.data->root, -10, -10, 1, 1,
                    0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &events);
  return {std::move(conn), window};
}

// Every InternAtom request goes out before any reply is awaited, so the names cost one round trip;
// the atoms come back in the order of names, and a missing reply throws.
std::vector<xcb_atom_t> intern(xcb_connection_t* c, const std::vector<std::string>& names) {
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& name : names) {
    cookies.push_back(xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  std::vector<xcb_atom_t> atoms;
  for (auto cookie : cookies) {
    auto reply = reply_of(c, cookie, xcb_intern_atom_reply);
    if (!reply) throw std::runtime_error("X prikaz ne odgovara");
    atoms.push_back(reply->atom);
  }
  return atoms;
}

// Empty when the server gives no reply.
std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto reply = reply_of(c, xcb_get_atom_name(c, atom), xcb_get_atom_name_reply);
  if (!reply) return {};
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

xcb_window_t selection_owner(xcb_connection_t* c, xcb_atom_t selection) {
  auto reply = reply_of(c, xcb_get_selection_owner(c, selection), xcb_get_selection_owner_reply);
  return reply ? reply->owner : XCB_NONE;
}

// Rounded up so poll does not wake just short of the deadline, and clamped at 0 once it has
// passed: 2.3 ms left gives 3.
int poll_timeout_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The next event (error reports are skipped), or nothing when `deadline` passes first or
// the connection breaks.
Event next_event(xcb_connection_t* c, Clock::time_point deadline) {
  for (;;) {
    while (Event event{xcb_poll_for_event(c)}) {
      // A response_type of 0 marks an error report; these are drained and skipped.
      if (event->response_type != 0) return event;
    }
    // Events already queued are returned before the deadline is checked, so one that has arrived
    // is still delivered late.
    if (xcb_connection_has_error(c) || Clock::now() >= deadline) return nullptr;
    // Sleeps on the connection's socket until data arrives or the time runs out; the loop then
    // drains again.
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&fd, 1, poll_timeout_ms(deadline));
  }
}

// The high bit marks an event sent by another client with SendEvent; masking it lets such events
// match their type.
std::uint8_t event_type(const Event& event) { return event->response_type & 0x7f; }

// ---------------------------------------------------------------------------------------
// Reading

struct Piece {
  xcb_atom_t type = XCB_NONE;
  std::uint8_t format = 0;
  std::string data;
  // Set when the property held more than could be kept.
  bool truncated = false;
};

// Reads a whole property of `window`, keeping at most `limit` bytes, and deletes it
// (which, during an incremental transfer, asks the owner for the next piece).
std::optional<Piece> take_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                   std::size_t limit) {
  constexpr std::size_t MAX_UNITS_PER_REQUEST = 1u << 20;  // 4 MiB
  Piece piece;
  std::uint32_t offset = 0;  // in units of 4 bytes
  for (;;) {
    const std::size_t wanted = limit - piece.data.size();
    // Asks for one unit more than the bytes still wanted, so a property just over the limit shows
    // as longer than what is kept: with limit 10 and nothing kept, 3 units, 12 bytes, are
    // requested.
    const auto units = static_cast<std::uint32_t>(std::min(wanted / 4 + 1, MAX_UNITS_PER_REQUEST));
    auto reply = reply_of(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY,
                                              offset, units),
                          xcb_get_property_reply);
    if (!reply) return std::nullopt;
    piece.type = reply->type;
    piece.format = reply->format;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    const std::size_t kept = std::min(length, wanted);
    piece.data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), kept);
    // Cut short when bytes were dropped, or when the limit is reached with more still on the
    // server; reading stops there.
    if (kept < length || (reply->bytes_after > 0 && piece.data.size() >= limit)) {
      piece.truncated = true;
      break;
    }
    if (reply->bytes_after == 0) break;
    // When bytes_after is non-zero the server returned all the units asked for, so length / 4
    // moves the offset exactly.
    offset += static_cast<std::uint32_t>(length / 4);
  }
  // The delete follows every read, truncated or not, and the flush sends it at once.
  xcb_delete_property(c, window, property);
  xcb_flush(c);
  return piece;
}

// One read of the selection on its own connection: read() interns the atoms, tries the targets in
// order, and the Link closes when the Reader goes.
class Reader {
 public:
  Reader() : link_(open_link()) {}

  std::optional<Content> read(const std::vector<std::string>& targets, std::size_t max_bytes,
                              const Acceptable& acceptable) {
    // The first three atoms are fixed; atoms[3 + i] belongs to targets[i].
    std::vector<std::string> names{"CLIPBOARD", "INCR", "_ZEMRIX_SELEKCIJA"};
    names.insert(names.end(), targets.begin(), targets.end());
    const auto atoms = intern(c(), names);
    clipboard_ = atoms[0];
    incr_ = atoms[1];
    property_ = atoms[2];
    // No owner means no content, and no conversion is tried.
    if (selection_owner(c(), clipboard_) == XCB_NONE) return std::nullopt;

    for (std::size_t i = 0; i < targets.size(); ++i) {
      Content content;
      // A refused target or content the caller rejects moves on to the next target; an owner that
      // stays silent ends the whole read instead of costing a wait per target.
      switch (convert(atoms[3 + i], max_bytes, content)) {
        case Answer::delivered:
          content.target = targets[i];
          if (acceptable(content)) return content;
          continue;
        case Answer::refused:
          continue;
        case Answer::silent:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  enum class Answer { delivered, refused, silent };

  xcb_connection_t* c() const { return link_.conn.get(); }

  Answer convert(xcb_atom_t target, std::size_t max_bytes, Content& out) {
    // CurrentTime asks for the selection as it is now; the answer must come as SelectionNotify for
    // this window within ANSWER_WAIT.
    xcb_convert_selection(c(), link_.window, clipboard_, target, property_, XCB_CURRENT_TIME);
    xcb_flush(c());
    const auto deadline = Clock::now() + ANSWER_WAIT;
    for (;;) {
      Event event = next_event(c(), deadline);
      if (!event) return Answer::silent;
      if (event_type(event) != XCB_SELECTION_NOTIFY) continue;
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get());
      // Notifications for another window or selection are skipped while waiting.
      if (notify->requestor != link_.window || notify->selection != clipboard_) continue;
      // A property of None is the owner's refusal of this target.
      if (notify->property == XCB_NONE) return Answer::refused;
      return receive(max_bytes, out);
    }
  }

  Answer receive(std::size_t max_bytes, Content& out) {
    auto first = take_property(c(), link_.window, property_, max_bytes);
    // A failed read or a property without a type counts as a refusal of this target.
    if (!first || first->type == XCB_NONE) return Answer::refused;
    // An INCR property starts an incremental transfer; take_property has already deleted it, which
    // asks the owner for the first piece.
    if (first->type != incr_) {
      // Only data in 8-bit units is taken as content.
      if (first->format != 8) return Answer::refused;
      out.type = atom_name(c(), first->type);
      out.data = std::move(first->data);
      out.truncated = first->truncated;
      return Answer::delivered;
    }
    return receive_pieces(max_bytes, out);
  }

  // An incremental transfer: each new value of the property is the next piece; an empty
  // piece ends it.
  Answer receive_pieces(std::size_t max_bytes, Content& out) {
    xcb_atom_t type = XCB_NONE;
    for (;;) {
      if (!wait_for_new_value()) return Answer::silent;
      // Each piece may use only the room still left under max_bytes, so the total never exceeds
      // it.
      auto piece = take_property(c(), link_.window, property_, max_bytes - out.data.size());
      if (!piece) return Answer::silent;
      // The type comes from the pieces, since the INCR property itself carries only the size; a
      // piece without a type keeps the last one seen.
      if (piece->type != XCB_NONE) type = piece->type;
      out.data += piece->data;
      if (piece->truncated) {
        out.truncated = true;
        break;
      }
      if (piece->data.empty()) break;
    }
    out.type = atom_name(c(), type);
    return Answer::delivered;
  }

  bool wait_for_new_value() {
    // Each piece gets its own PIECE_WAIT, so a long transfer is bounded per piece, not as a whole.
    const auto deadline = Clock::now() + PIECE_WAIT;
    for (;;) {
      Event event = next_event(c(), deadline);
      if (!event) return false;
      if (event_type(event) != XCB_PROPERTY_NOTIFY) continue;
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      // Only a new value of our property counts; the deletes made by take_property also notify and
      // are skipped.
      if (notify->window == link_.window && notify->atom == property_ &&
          notify->state == XCB_PROPERTY_NEW_VALUE) {
        return true;
      }
    }
  }

  Link link_;
  // Atoms of the current read, set by read() before convert() uses them.
  xcb_atom_t clipboard_ = XCB_NONE;
  xcb_atom_t incr_ = XCB_NONE;
  xcb_atom_t property_ = XCB_NONE;
};

// ---------------------------------------------------------------------------------------
// Owning

struct Served {
  xcb_atom_t type = XCB_NONE;
  // Shared, so a running transfer keeps its value after the offers are replaced or cleared.
  std::shared_ptr<const std::string> data;
};

// One large value on its way to a reader, a piece each time the reader deletes the
// property.
struct Transfer {
  xcb_window_t requestor = XCB_NONE;
  xcb_atom_t property = XCB_NONE;
  Served value;
  // Bytes already handed out; the next piece starts here.
  std::size_t sent = 0;
  // Renewed with each piece; once passed, expire() ends the transfer.
  Clock::time_point expires;
};

// The owning side on a thread of its own: callers hand over offers only through queue_ and
// wake_fd_, and link_, offers_, pending_ and transfers_ are touched only by that thread.
class Owner {
 public:
  // The one owner of the process. It is never destroyed: its thread may serve readers
  // until the process ends.
  static Owner& instance() {
    // Construction starts the thread; a function-local static is initialised once even when first
    // calls race.
    static Owner* owner = new Owner;
    return *owner;
  }

  // Waits in two stages on the request's own mutex: first for the thread to accept it within
  // ACCEPT_WAIT, then for it to be done. A request not yet accepted is marked abandoned so the
  // thread skips it, while an accepted one is still finished by the thread after the caller gives
  // up. An error the thread recorded is thrown here.
  void own(std::vector<Offer> offers) {
    auto request = std::make_shared<Request>();
    request->offers = std::move(offers);
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(request);
    }
    wake();

    std::unique_lock lock(request->mutex);
    if (!request->changed.wait_for(lock, ACCEPT_WAIT,
                                   [&] { return request->state != State::waiting; })) {
      request->state = State::abandoned;
      throw std::runtime_error("vlasnik ostave ne odgovara");
    }
    // Accepted requests finish within STAMP_WAIT unless the X server itself hangs.
    if (!request->changed.wait_for(lock, STAMP_WAIT + ACCEPT_WAIT,
                                   [&] { return request->state == State::done; })) {
      throw std::runtime_error("X prikaz ne odgovara");
    }
    if (!request->error.empty()) throw std::runtime_error(request->error);
  }

 private:
  // waiting until the thread takes it, accepted while it waits for a time stamp, abandoned when
  // the caller gave up first, done once finish() recorded the outcome.
  enum class State { waiting, accepted, abandoned, done };

  // Held through shared_ptr by both the caller and the owner thread, so whichever lets go last
  // frees it.
  struct Request {
    std::vector<Offer> offers;
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::waiting;
    std::string error;
  };

  struct Atoms {
    // stamp is the property on our own window whose change yields a server time.
    xcb_atom_t clipboard, targets, timestamp, multiple, incr, atom_pair, stamp;
  };

  // Non-blocking, so the read in run() returns at once when no wake is pending; a failed eventfd
  // throws before the thread starts.
  Owner() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) throw std::runtime_error("eventfd nije uspio");
    zastita::start_thread("zemrix-x11sel", [this] { run(); }).detach();
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      std::uint64_t count = 0;
      // Reading resets the eventfd counter, so several wakes are consumed at once.
      [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
      // Only one request is in flight at a time; the rest stay queued until it gets its time stamp
      // or fails.
      if (!pending_) accept_next_request();
      try {
        expire();
        // Last before waiting, so that no event is left in the connection's queue.
        if (link_) serve_events();
      } catch (const std::exception& e) {
        log_line(std::string("[clipboard] ostava X prikaza je izgubljena: ") + e.what());
        // Any connection error drops the whole link; the next request opens a new one.
        drop_link(e.what());
      }
      // Sleeps only when nothing can be accepted now, a request being in flight or the queue
      // empty; otherwise the loop goes round at once.
      if (pending_ || !requests_waiting()) wait_for_activity();
    }
  }

  bool requests_waiting() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }

  // Valid only while link_ holds a connection.
  xcb_connection_t* c() const { return link_->conn.get(); }
  xcb_window_t window() const { return link_->window; }

  void accept_next_request() {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(mutex_);
      // Abandoned requests are dropped without an answer; their callers have already thrown.
      while (!request && !queue_.empty()) {
        auto next = std::move(queue_.front());
        queue_.pop_front();
        std::lock_guard request_lock(next->mutex);
        if (next->state == State::waiting) {
          next->state = State::accepted;
          request = std::move(next);
        }
      }
    }
    if (!request) return;
    try {
      ensure_link();
      // Interned now but served only once the claim succeeds, so a failed claim leaves the current
      // offers in place.
      pending_offers_ = intern_offers(request->offers);
      // A change of one of our own properties brings the server's time, which the
      // ownership is then claimed with.
      xcb_change_property(c(), XCB_PROP_MODE_APPEND, window(), atoms_.stamp, XCB_ATOM_INTEGER,
                          32, 0, nullptr);
      xcb_flush(c());
      pending_ = std::move(request);
      // With no time stamp by then, expire() finishes the request with an error.
      pending_deadline_ = Clock::now() + STAMP_WAIT;
    } catch (const std::exception& e) {
      finish(*request, e.what());  // its caller reports it
      drop_link(e.what());
    }
  }

  void ensure_link() {
    if (link_) return;
    // Opened on the first request, and again after a drop; the atoms are interned once per
    // connection.
    link_ = open_link();
    const auto atoms = intern(c(), {"CLIPBOARD", "TARGETS", "TIMESTAMP", "MULTIPLE", "INCR",
                                    "ATOM_PAIR", "_ZEMRIX_VRIJEME"});
    atoms_ = {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6]};
    const std::size_t max_request = std::size_t{xcb_get_maximum_request_length(c())} * 4;
    // Pieces stay below the server's largest request, given in 4-byte units, less 1024 bytes for
    // the rest of the request: 65535 units are 262140 bytes, so chunk_ becomes the smaller of
    // INCR_CHUNK and 261116.
    chunk_ = std::min(INCR_CHUNK, max_request > 1024 ? max_request - 1024 : max_request / 2);
  }

  // Maps each offered target atom to the type it is served as and its data; a target offered twice
  // keeps the last offer.
  std::map<xcb_atom_t, Served> intern_offers(const std::vector<Offer>& offers) {
    std::vector<std::string> names;
    for (const auto& offer : offers) {
      names.push_back(offer.target);
      names.push_back(offer.type);
    }
    const auto atoms = intern(c(), names);
    std::map<xcb_atom_t, Served> served;
    for (std::size_t i = 0; i < offers.size(); ++i) {
      auto data = std::make_shared<const std::string>(offers[i].data);
      served[atoms[2 * i]] = {atoms[2 * i + 1], std::move(data)};
    }
    return served;
  }

  // Records the outcome and wakes the caller in own(); an empty error means success.
  void finish(Request& request, std::string error) {
    std::lock_guard lock(request.mutex);
    request.error = std::move(error);
    request.state = State::done;
    request.changed.notify_all();
  }

  // Without a connection nothing can be served, so offers and transfers go with it, and a request
  // awaiting its time stamp fails with the reason.
  void drop_link(const std::string& reason) {
    link_.reset();
    offers_.clear();
    transfers_.clear();
    if (pending_) finish(*pending_, reason);
    pending_.reset();
  }

  void serve_events() {
    xcb_flush(c());
    while (Event event{xcb_poll_for_event(c())}) {
      switch (event_type(event)) {
        case XCB_PROPERTY_NOTIFY:
          on_property(*reinterpret_cast<const xcb_property_notify_event_t*>(event.get()));
          break;
        case XCB_SELECTION_REQUEST:
          answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
          break;
        case XCB_SELECTION_CLEAR:
          on_clear(*reinterpret_cast<const xcb_selection_clear_event_t*>(event.get()));
          break;
        default:
          break;  // error reports (e.g. a reader's window already gone) and the rest
      }
    }
    // A broken connection is noticed here, after draining; the throw takes run() to drop_link.
    if (xcb_connection_has_error(c())) throw std::runtime_error("veza s X prikazom je prekinuta");
  }

  void on_property(const xcb_property_notify_event_t& event) {
    // Our stamp property changing while a request is pending carries the time to claim with; any
    // other deletion may be a reader asking for its next INCR piece.
    if (event.window == window() && event.atom == atoms_.stamp && pending_) {
      claim(event.time);
    } else if (event.state == XCB_PROPERTY_DELETE) {
      send_next_piece(event.window, event.atom);
    }
  }

  // Claims CLIPBOARD at the server's time and then asks for the owner, since setting ownership has
  // no reply; only on success do the pending offers replace the current ones and the time become
  // the TIMESTAMP answer.
  void claim(xcb_timestamp_t time) {
    auto request = std::move(pending_);
    xcb_set_selection_owner(c(), window(), atoms_.clipboard, time);
    if (selection_owner(c(), atoms_.clipboard) != window()) {
      finish(*request, "X server nije predao ostavu");
      return;
    }
    offers_ = std::move(pending_offers_);
    owned_since_ = time;
    finish(*request, {});
  }

  // Another client took the selection (unless we took it back in the meantime).
  void on_clear(const xcb_selection_clear_event_t& event) {
    if (event.selection != atoms_.clipboard) return;
    if (selection_owner(c(), atoms_.clipboard) != window()) offers_.clear();
  }

  // Answers every SelectionRequest with a SelectionNotify whose property is None when nothing was
  // converted, which is also the answer for another selection or while we own nothing.
  void answer(const xcb_selection_request_event_t& request) {
    // Clients from before ICCCM name no property: the target then serves as one.
    const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    const bool served = request.selection == atoms_.clipboard && !offers_.empty() &&
                        convert(request.requestor, request.target, property, true);
    // Events always travel as 32 bytes; the notification itself uses the first 24.
    union {
      xcb_selection_notify_event_t notify;
      char wire[32];
    } event{};
    event.notify.response_type = XCB_SELECTION_NOTIFY;
    event.notify.time = request.time;
    event.notify.requestor = request.requestor;
    event.notify.selection = request.selection;
    event.notify.target = request.target;
    event.notify.property = served ? property : XCB_NONE;
    // With an empty event mask the event goes to the client that created the requestor window.
    xcb_send_event(c(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event.wire);
    xcb_flush(c());
  }

  // Writes the value of one target into the requestor's property and reports whether it did.
  // TARGETS lists the three fixed targets and every offer, TIMESTAMP gives the time of the claim,
  // and MULTIPLE is honoured only at the top level, so a pair cannot nest another MULTIPLE.
  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property,
               bool multiple_allowed) {
    if (target == atoms_.targets) {
      std::vector<xcb_atom_t> targets{atoms_.targets, atoms_.timestamp, atoms_.multiple};
      for (const auto& [offered, value] : offers_) targets.push_back(offered);
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(targets.size()), targets.data());
      return true;
    }
    if (target == atoms_.timestamp) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32,
                          1, &owned_since_);
      return true;
    }
    if (target == atoms_.multiple) {
      return multiple_allowed && convert_each(requestor, property);
    }
    const auto offered = offers_.find(target);
    if (offered == offers_.end()) return false;
    send(requestor, property, offered->second);
    return true;
  }

  // MULTIPLE: the property holds pairs of target and property; each pair is converted,
  // and a pair that fails gets None as its property.
  bool convert_each(xcb_window_t requestor, xcb_atom_t property) {
    // Reads at most 1 << 16 values of the pair list; a list that is not in 32-bit units is refused
    // whole.
    auto reply = reply_of(c(), xcb_get_property(c(), 0, requestor, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16),
                          xcb_get_property_reply);
    if (!reply || reply->format != 32) return false;
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    // A trailing odd value is dropped so only whole pairs remain: 5 values keep 4.
    std::vector<xcb_atom_t> pairs(values, values + count - count % 2);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i + 1] == XCB_NONE || !convert(requestor, pairs[i], pairs[i + 1], false)) {
        pairs[i + 1] = XCB_NONE;
      }
    }
    // Written back with failed pairs set to None, which tells the reader which targets were not
    // converted.
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.atom_pair, 32,
                        static_cast<std::uint32_t>(pairs.size()), pairs.data());
    return true;
  }

  // Writes a small value in one property; a larger one starts an INCR transfer, which needs
  // PropertyNotify events from the requestor's window, asked for here.
  void send(xcb_window_t requestor, xcb_atom_t property, const Served& value) {
    const std::string& data = *value.data;
    if (data.size() <= chunk_) {
      xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, value.type, 8,
                          static_cast<std::uint32_t>(data.size()), data.data());
      return;
    }
    // Too large for one property: announce the size with INCR and hand out a piece
    // each time the reader deletes the property.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &events);
    // The announced size is capped at what 32 bits hold; the pieces still carry all the data.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), UINT32_MAX));
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1,
                        &size);
    // A new request on the same window and property replaces a transfer still running there.
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back({requestor, property, value, 0, Clock::now() + TRANSFER_IDLE});
  }

  // Runs on every PropertyDelete the link hears; only a matching transfer gets its next piece,
  // which is empty once all is sent: 10 bytes with chunk_ 4 go out as 4, 4, 2 and then 0.
  void send_next_piece(xcb_window_t requestor, xcb_atom_t property) {
    auto transfer = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    if (transfer == transfers_.end()) return;
    const std::string& data = *transfer->value.data;
    const std::size_t length = std::min(chunk_, data.size() - transfer->sent);
    xcb_change_property(c(), XCB_PROP_MODE_REPLACE, requestor, property, transfer->value.type, 8,
                        static_cast<std::uint32_t>(length), data.data() + transfer->sent);
    transfer->sent += length;
    transfer->expires = Clock::now() + TRANSFER_IDLE;
    if (length == 0) end_transfer(transfer);  // the empty piece closes the transfer
    xcb_flush(c());
  }

  // Removes the transfer and stops listening to the requestor's window once no other transfer uses
  // it.
  void end_transfer(std::vector<Transfer>::iterator transfer) {
    const xcb_window_t requestor = transfer->requestor;
    transfers_.erase(transfer);
    const bool still_used = std::any_of(
        transfers_.begin(), transfers_.end(),
        [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) {
      const std::uint32_t no_events = 0;
      xcb_change_window_attributes(c(), requestor, XCB_CW_EVENT_MASK, &no_events);
    }
  }

  // Fails the pending request when its stamp deadline passes and ends idle transfers; run() calls
  // it on every turn.
  void expire() {
    const auto now = Clock::now();
    if (pending_ && now >= pending_deadline_) {
      finish(*pending_, "X server ne javlja vrijeme");
      pending_.reset();
    }
    if (!link_) return;
    for (auto t = transfers_.begin(); t != transfers_.end();) {
      if (now >= t->expires) {
        end_transfer(t);
        // Erasing invalidates the iterator, so the scan starts again from the front.
        t = transfers_.begin();
      } else {
        ++t;
      }
    }
    // Sends the event-mask changes made by end_transfer.
    xcb_flush(c());
  }

  // Sleeps until a wake, data on the connection, or the earliest of the stamp deadline and the
  // transfer expiries; with none of these deadlines it waits without limit.
  void wait_for_activity() {
    std::optional<Clock::time_point> deadline;
    auto earliest = [&](Clock::time_point t) { deadline = deadline ? std::min(*deadline, t) : t; };
    if (pending_) earliest(pending_deadline_);
    for (const auto& t : transfers_) earliest(t.expires);

    // Without a link only the eventfd is watched.
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (link_) fds[1].fd = xcb_get_file_descriptor(c());
    ::poll(fds, link_ ? 2 : 1, deadline ? poll_timeout_ms(*deadline) : -1);
  }

  // Shared with the callers of own().
  std::mutex mutex_;
  // Requests in the order own() queued them, guarded by mutex_.
  std::deque<std::shared_ptr<Request>> queue_;
  const int wake_fd_;

  // The owner thread's own.
  std::optional<Link> link_;
  Atoms atoms_{};
  // Largest piece of an INCR transfer, set per connection by ensure_link().
  std::size_t chunk_ = INCR_CHUNK;
  std::map<xcb_atom_t, Served> offers_;  // empty while another client owns the selection
  // Time of the last successful claim, the answer to TIMESTAMP.
  xcb_timestamp_t owned_since_ = 0;
  std::shared_ptr<Request> pending_;     // accepted, waiting for its time stamp
  // Offers of pending_, moved into offers_ only when the claim succeeds.
  std::map<xcb_atom_t, Served> pending_offers_;
  Clock::time_point pending_deadline_;
  std::vector<Transfer> transfers_;
};

}  // namespace

// Each call builds a Reader, and with it a new connection that closes on return; a display that
// cannot be reached or does not answer the atom requests yields nothing instead of an error.
std::optional<Content> read(const std::vector<std::string>& targets, std::size_t max_bytes,
                            const Acceptable& acceptable) {
  try {
    return Reader().read(targets, max_bytes, acceptable);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Blocks the caller until the owner thread has claimed the selection or failed; a failure arrives
// as an exception.
void own(std::vector<Offer> offers) { Owner::instance().own(std::move(offers)); }

}  // namespace zemrix::clipboard::x11
