/*
 * Public HostUI calls are forwarded to Impl, which keeps the connected peer and the pending access
 * requests under `mutex`. Each change refreshes the tray, pushes a command onto the window queue
 * that the GUI thread's poll applies, and shows or withdraws a desktop notification. start() makes
 * the notifier and launches the GUI thread. stop() stops the tray icon and queues a quit command,
 * whose handling tears the GUI down. The destructor then waits for the GUI to reach `ended` before
 * joining threads. A request reaches on_decision only when take_pending removes it, so a banner,
 * tray or notification answer to an already removed request does nothing.
 */
#include "hostui/hostui.h"

#include <algorithm>
#include <exception>

#include "common/log.h"
#include "hostui/hostui_impl.h"
#include "hostui/ikona.h"
#include "hostui/tekst.h"
#include "jezik/jezik.h"
#include "zastita/zastita.h"

namespace zemrix::hostui {

namespace {

// The most recently constructed HostUI, or null once that instance is destroyed.
std::atomic<HostUI*> tekuci{nullptr};

// How long the destructor waits for the GUI to let go; after that the threads are detached and
// Impl is kept alive.
constexpr auto TEARDOWN_WAIT = std::chrono::seconds(5);

// zemrix.png, else logo.png of the brand folder; nothing when neither exists.
std::optional<std::filesystem::path> find_notification_logo(const std::filesystem::path& brand) {
  // With the error_code form, an unreadable folder counts as no file instead of throwing.
  std::error_code ec;
  for (const char* name : {"zemrix.png", "logo.png"})
    if (std::filesystem::is_regular_file(brand / name, ec)) return brand / name;
  return std::nullopt;
}

}  // namespace

HostUI* TEKUCI() { return tekuci.load(); }

HostUI::HostUI(std::string agent_id, bool has_password, ChatSend on_chat_send, Decision on_decision,
               Quit on_quit, bool auto_show)
    : impl_(std::make_unique<Impl>(std::move(agent_id), has_password, std::move(on_chat_send),
                                   std::move(on_decision), std::move(on_quit), auto_show)) {
  tekuci.store(this);
}

HostUI::~HostUI() {
  HostUI* self = this;
  // Clears the pointer only if it still names this object, so destroying an older instance leaves
  // a newer one registered.
  tekuci.compare_exchange_strong(self, nullptr);
  impl_->stop();

  // On the GUI thread (the tray's exit entry ending the process) the teardown cannot be
  // waited for; the GUI keeps the object, and the process ends soon after.
  bool gui_let_go = !impl_->on_gui_thread();
  if (gui_let_go) {
    std::unique_lock lock(impl_->gui_mutex);
    // `not_started` covers a HostUI whose start() was never called; `ended` is set by gui_main's
    // exit or, on a shared loop, by the idle callback queued in gui_teardown.
    gui_let_go = impl_->gui_changed.wait_for(lock, TEARDOWN_WAIT, [&] {
      return impl_->gui == Impl::Gui::not_started || impl_->gui == Impl::Gui::ended;
    });
  }
  for (std::thread& thread : impl_->threads) {
    if (!thread.joinable()) continue;
    // A thread cannot join itself, so the calling thread's own entry is detached.
    if (gui_let_go && thread.get_id() != std::this_thread::get_id())
      thread.join();
    else
      thread.detach();
  }
  // Impl is deliberately leaked so that GUI callbacks still running keep valid memory.
  if (!gui_let_go) {
    if (!impl_->on_gui_thread()) log_line("[ui] prozor nije zatvoren na vrijeme; ostaje do kraja programa");
    (void)impl_.release();
    return;
  }
  // The lifeline outlives Impl; nulling its pointer under its own mutex cuts its link to the
  // object about to be freed.
  std::lock_guard lock(impl_->lifeline->mutex);
  impl_->lifeline->impl = nullptr;
}

void HostUI::start() { impl_->start(); }
void HostUI::stop() { impl_->stop(); }
void HostUI::set_peer(const std::optional<std::string>& peer) { impl_->set_peer(peer); }
void HostUI::request_access(const std::string& req_id, const std::string& feature) {
  impl_->request_access(req_id, feature);
}
void HostUI::resolve(const std::string& req_id, bool granted) { impl_->resolve(req_id, granted); }
void HostUI::expire(const std::string& req_id) { impl_->expire(req_id); }
void HostUI::add_chat(const std::string& sender, const std::string& text) { impl_->add_chat(sender, text); }
void HostUI::show_chat() { impl_->show_chat(); }
void HostUI::_notify(const std::string& title, const std::string& body) { impl_->notify(title, body); }

HostUI::Impl::Impl(std::string agent_id, bool has_password, ChatSend on_chat_send, Decision on_decision,
                   Quit on_quit, bool auto_show)
    : agent_id(std::move(agent_id)),
      has_password(has_password),
      on_chat_send(std::move(on_chat_send)),
      on_decision(std::move(on_decision)),
      on_quit(std::move(on_quit)),
      auto_show(auto_show),
      brand(brand_dir()),
      notification_logo(find_notification_logo(brand)) {
  lifeline->impl = this;
}

void HostUI::Impl::start() {
  // exchange makes start() run once; later calls return at once.
  if (started.exchange(true)) return;
  try {
    std::shared_ptr<tray::Notifier> made = facilities.make_notifier("Zemrix Remote");
    std::lock_guard lock(facilities_mutex);
    toaster = std::move(made);
  } catch (const std::exception& error) {
    log_line(std::string("[ui] notifikacije nedostupne: ") + error.what());
  }
  // Marked before the thread exists, so run_on_gui waits for the outcome instead of failing on
  // `not_started`.
  set_gui(Gui::starting);
  std::lock_guard lock(gui_mutex);
  threads.push_back(zastita::start_thread("zemrix-tk", [this] { gui_main(); }));
}

void HostUI::Impl::stop() {
  if (const auto current = tray_icon()) current->stop();
  _tk_queue.push({Command::Kind::quit, {}, {}, {}});
}

void HostUI::Impl::set_peer(const std::optional<std::string>& new_peer) {
  std::optional<std::string> previous;
  std::vector<std::pair<std::string, std::string>> dropped;
  {
    std::lock_guard lock(mutex);
    previous = std::exchange(peer, new_peer);
    // A disconnect empties the pending list; a new connection keeps it.
    if (!new_peer) dropped = std::exchange(pending, {});
  }
  refresh_tray();
  if (new_peer) {
    const std::string connected = popuni(jezik::tr("Povezan {}"), {*new_peer});
    notify(jezik::tr("Veza uspostavljena"), connected);
    _tk_queue.push({Command::Kind::system, connected, {}, {}});
    return;
  }
  // A previous peer that is missing or empty, e.g. "", is reported as the translated word for
  // "user".
  const std::string who = previous && !previous->empty() ? *previous : jezik::tr("korisnik");
  notify(jezik::tr("Veza prekinuta"), popuni(jezik::tr("{} se odjavio"), {who}));
  _tk_queue.push({Command::Kind::system, jezik::tr("Veza prekinuta"), {}, {}});
  // The dropped requests can no longer be answered, so their banner goes too.
  for (const auto& [req_id, feature] : dropped) withdraw_request(req_id);
}

void HostUI::Impl::request_access(const std::string& req_id, const std::string& feature) {
  std::string who;
  {
    std::lock_guard lock(mutex);
    // A repeated req_id updates its feature in place, so the tray shows no duplicate entries.
    auto known = std::find_if(pending.begin(), pending.end(),
                              [&](const auto& entry) { return entry.first == req_id; });
    if (known != pending.end())
      known->second = feature;
    else
      pending.emplace_back(req_id, feature);
    who = peer ? *peer : std::string();
  }
  refresh_tray();
  if (who.empty()) who = jezik::tr("Korisnik");
  // apply() reads `first` as the request id, `second` as the feature and `third` as the name shown
  // in the banner.
  _tk_queue.push({Command::Kind::request, req_id, feature, who});
  notify_request(req_id, popuni(jezik::tr("{} traži pristup {}"), {who, oznaka(feature)}));
}

bool HostUI::Impl::take_pending(const std::string& req_id) {
  std::lock_guard lock(mutex);
  auto entry = std::find_if(pending.begin(), pending.end(), [&](const auto& e) { return e.first == req_id; });
  if (entry == pending.end()) return false;
  pending.erase(entry);
  return true;
}

bool HostUI::Impl::drop(const std::string& req_id) {
  // False when the request is already gone, so a second resolve or expire changes nothing and
  // sends no decision.
  if (!take_pending(req_id)) return false;
  refresh_tray();
  withdraw_request(req_id);
  return true;
}

void HostUI::Impl::resolve(const std::string& req_id, bool granted) {
  if (!drop(req_id)) return;  // already decided, expired or dropped
  if (on_decision) on_decision(req_id, granted);
}

void HostUI::Impl::expire(const std::string& req_id) { drop(req_id); }

void HostUI::Impl::add_chat(const std::string& sender, const std::string& text) {
  _tk_queue.push({Command::Kind::chat, sender, text, {}});
  // A notification is shown only while the window is hidden; `window_visible` is the atomic the
  // window keeps up to date.
  if (!window_visible) notify(sender, text);
}

void HostUI::Impl::show_chat() { _tk_queue.push({Command::Kind::show, {}, {}, {}}); }

void HostUI::Impl::notify(const std::string& title, const std::string& body) {
  const auto current = notifier();
  if (!current) return;
  try {
    current->show(title, body, notification_logo);
  } catch (const std::exception& error) {
    log_line(std::string("[ui] notifikacija nije prikazana: ") + error.what());
  }
}

void HostUI::Impl::notify_request(const std::string& req_id, const std::string& body) {
  const auto current = notifier();
  if (!current) {
    log_line("[ui] " + body + " - odluci preko tray menija");
    return;
  }
  try {
    // Buttons carry "allow:<id>" or "deny:<id>"; req_id is also the notification's own id, which
    // withdraw_request uses to remove it.
    current->show_with_buttons(
        "Zemrix Remote", body, notification_logo,
        {{jezik::tr("Dozvoli"), "allow:" + req_id}, {jezik::tr("Odbij"), "deny:" + req_id}},
        guarded([](Impl& self, const std::string& argument) { self.on_toast_click(argument); }), req_id);
  } catch (const std::exception& error) {
    log_line(std::string("[ui] notifikacija nije prikazana (") + error.what() + ") - koristi tray meni");
  }
}

// An answered, expired or dropped request leaves the window and the desktop.
void HostUI::Impl::withdraw_request(const std::string& req_id) {
  _tk_queue.push({Command::Kind::resolved, req_id, {}, {}});
  if (const auto current = notifier()) current->withdraw(req_id);
}

void HostUI::Impl::on_toast_click(const std::string& argument) {
  // E.g. "deny:r7": the colon is at index 4, the id is "r7", and granted is false because only an
  // "allow" prefix grants.
  const std::size_t colon = argument.find(':');
  if (colon == std::string::npos) {
    show_chat();  // the body, not a button
    return;
  }
  resolve(argument.substr(colon + 1), argument.substr(0, colon) == "allow");
}

void HostUI::Impl::refresh_tray() {
  {
    std::lock_guard lock(facilities_mutex);
    // Before the icon exists nothing is posted; gui_setup calls refresh_tray after storing it,
    // which picks up changes made in between.
    if (!icon) return;
  }
  {
    std::lock_guard lock(mutex);
    if (tray_refresh_scheduled) return;  // the rebuild already queued reads the latest state
    tray_refresh_scheduled = true;
  }
  // Posting fails once the GUI is not running; the flag is reset so a later refresh can schedule
  // again. update_tray clears it itself when it runs.
  if (!post_to_gui([this] { update_tray(); })) {
    std::lock_guard lock(mutex);
    tray_refresh_scheduled = false;
  }
}

// A copy of the pointer is returned, so the caller uses the notifier outside the lock and keeps it
// alive even if it is reset meanwhile.
std::shared_ptr<tray::Notifier> HostUI::Impl::notifier() {
  std::lock_guard lock(facilities_mutex);
  return toaster;
}

std::shared_ptr<tray::TrayIcon> HostUI::Impl::tray_icon() {
  std::lock_guard lock(facilities_mutex);
  return icon;
}

std::string HostUI::Impl::status_text() {
  std::optional<std::string> present;
  {
    std::lock_guard lock(mutex);
    present = peer;
  }
  // `peer` is copied under the lock and formatted after it is released.
  if (present) return popuni(jezik::tr("ID {}  ·  povezan {}"), {agent_id, *present});
  return popuni(jezik::tr("ID {}  ·  niko nije povezan"), {agent_id});
}

}  // namespace zemrix::hostui
