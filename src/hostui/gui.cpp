// The GUI side of HostUI: the GTK thread, the 80 ms poll of the window-command queue,
// the tray's rebuilds and the hand-over of work to the GUI thread.
#include <gtk/gtk.h>

#include <future>
#include <stdexcept>

#include "common/log.h"
#include "hostui/hostui_impl.h"
#include "hostui/ikona.h"
#include "hostui/tekst.h"
#include "jezik/jezik.h"

namespace zemrix::hostui {

namespace {

constexpr guint POLL_MS = 80;
constexpr auto SETTLE_WAIT = std::chrono::seconds(10);

}  // namespace

int HostUI::Impl::poll_queue(void* data) {
  auto* self = static_cast<HostUI::Impl*>(data);
  if (self->apply_queued_commands()) return G_SOURCE_REMOVE;  // torn down; no further poll
  self->check_language();
  return G_SOURCE_CONTINUE;
}

int HostUI::Impl::run_tasks(void* data) {
  static_cast<HostUI::Impl*>(data)->run_gui_tasks();
  return G_SOURCE_REMOVE;
}

int HostUI::Impl::setup_on_shared_loop(void* data) {
  static_cast<HostUI::Impl*>(data)->gui_setup();
  return G_SOURCE_REMOVE;
}

void HostUI::Impl::gui_main() {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) {
    // Another thread already runs GTK's loop (the desktop window): the chat window and
    // the tray join that loop, and this thread has nothing more to do.
    {
      std::lock_guard lock(gui_mutex);
      shared_loop = true;
    }
    g_main_context_invoke(context, setup_on_shared_loop, this);
    return;
  }

  struct Ending {
    Impl* self;
    GMainContext* context;
    ~Ending() {
      g_main_context_release(context);
      self->set_gui(Gui::ended);
    }
  } ending{this, context};

  if (!gtk_init_check(nullptr, nullptr)) {
    // Notification buttons answer through this loop, so without it there are none.
    std::lock_guard lock(facilities_mutex);
    toaster.reset();
    throw std::runtime_error("GTK se ne moze pokrenuti: nema ekrana (DISPLAY)");
  }
  gui_setup();
  gtk_main();
  // Work handed over during the teardown (the tray icon's removal) still gets done.
  for (int round = 0; round < 100 && g_main_context_pending(context); ++round)
    g_main_context_iteration(context, FALSE);
}

void HostUI::Impl::gui_setup() {
  {
    std::lock_guard lock(gui_mutex);
    gui_thread = std::this_thread::get_id();
  }
  ChatWindowHooks hooks;
  hooks.resolve = [this](const std::string& req_id, bool granted) { resolve(req_id, granted); };
  hooks.send = [this](const std::string& text) {
    if (on_chat_send) on_chat_send(text);
  };
  // The language the first texts are made in; a change before the first poll still counts.
  seen_language = jezik::jezik();
  window = std::make_unique<ChatWindow>(auto_show, brand, window_visible, std::move(hooks));
  window->set_status(status_text());
  set_gui(Gui::running);

  std::optional<std::string> present;
  std::vector<std::pair<std::string, std::string>> requests;
  {
    std::lock_guard lock(mutex);
    present = peer;
    requests = pending;
  }
  try {
    tray_logo = load_logo(brand, ICON_LOGO_HEIGHT);
    std::shared_ptr<tray::TrayIcon> made =
        facilities.make_tray_icon("zemrix-agent", "Zemrix Remote", make_icon(tray_logo, present.has_value()),
                                  build_menu(present, requests));
    {
      std::lock_guard lock(facilities_mutex);
      icon = std::move(made);
    }
    refresh_tray();  // whatever changed while the icon was being made
  } catch (const std::exception& error) {
    log_line(std::string("[ui] tray ikona nije dostupna: ") + error.what());
  }
  poll_source = g_timeout_add(POLL_MS, poll_queue, this);
}

void HostUI::Impl::gui_teardown() {
  if (poll_source) {
    g_source_remove(poll_source);
    poll_source = 0;
  }
  {
    std::lock_guard lock(gui_mutex);
    gui = Gui::closing;  // no more GUI tasks are taken
    if (gui_wake) {
      g_source_destroy(gui_wake);
      g_source_unref(gui_wake);
      gui_wake = nullptr;
    }
    gui_tasks.clear();
  }
  std::shared_ptr<tray::TrayIcon> tray_icon;
  {
    std::lock_guard lock(facilities_mutex);
    tray_icon = std::exchange(icon, nullptr);
  }
  if (tray_icon) tray_icon->stop();
  tray_icon.reset();
  window.reset();

  bool own_loop;
  {
    std::lock_guard lock(gui_mutex);
    own_loop = !shared_loop;
  }
  if (own_loop) {
    gtk_main_quit();  // the thread then lets go
    return;
  }
  // On a shared loop the GUI lets go once the callback that got here has returned: the
  // object may be destroyed as soon as it is marked ended.
  g_idle_add(
      [](gpointer self) {
        static_cast<HostUI::Impl*>(self)->set_gui(Gui::ended);
        return G_SOURCE_REMOVE;
      },
      this);
}

bool HostUI::Impl::post_to_gui(std::function<void()> task) {
  std::lock_guard lock(gui_mutex);
  if (gui != Gui::running) return false;
  gui_tasks.push_back(std::move(task));
  if (!gui_wake) {
    gui_wake = g_idle_source_new();
    g_source_set_callback(gui_wake, run_tasks, this, nullptr);
    g_source_attach(gui_wake, g_main_context_default());
  }
  return true;
}

void HostUI::Impl::run_gui_tasks() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(gui_mutex);
    tasks.swap(gui_tasks);
    if (gui_wake) {
      g_source_unref(gui_wake);  // the loop drops its own reference as this returns
      gui_wake = nullptr;
    }
  }
  for (auto& task : tasks) {
    try {
      task();
    } catch (const std::exception& error) {
      log_line(std::string("[ui] greska u prozoru: ") + error.what());
    }
  }
}

bool HostUI::Impl::apply_queued_commands() {
  while (window) {
    std::optional<Command> command = _tk_queue.try_pop();
    if (!command) return false;
    if (command->kind == Command::Kind::quit) {
      gui_teardown();
      return true;
    }
    // A command that fails is reported and skipped; the poll goes on.
    try {
      apply(*command);
    } catch (const std::exception& error) {
      log_line(std::string("[ui] komanda prozora nije izvrsena: ") + error.what());
    }
  }
  return true;
}

void HostUI::Impl::apply(const Command& command) {
  switch (command.kind) {
    case Command::Kind::chat:
      window->append(command.first + ": " + command.second, Style::peer);
      window->show_window();
      break;
    case Command::Kind::system:
      window->append(command.first, Style::system);
      window->set_status(status_text());
      break;
    case Command::Kind::request:
      window->show_request(command.first,
                           popuni(jezik::tr("{} trazi pristup {}. Odobri samo ako ocekujes ovu vezu."),
                                  {command.third, oznaka(command.second)}));
      window->show_window();
      break;
    case Command::Kind::resolved:
      window->hide_banner();
      break;
    case Command::Kind::show:
      window->show_window(true);
      break;
    case Command::Kind::quit:
      break;  // handled by the caller
  }
}

void HostUI::Impl::check_language() {
  const std::string language = jezik::jezik();
  if (seen_language && *seen_language != language) {
    refresh_tray();
    window->set_status(status_text());
  }
  seen_language = language;
}

void HostUI::Impl::update_tray() {
  std::optional<std::string> present;
  std::vector<std::pair<std::string, std::string>> requests;
  {
    std::lock_guard lock(mutex);
    tray_refresh_scheduled = false;
    present = peer;
    requests = pending;
  }
  if (const auto current = tray_icon())
    current->update(make_icon(tray_logo, present.has_value()), build_menu(present, requests));
}

std::vector<tray::MenuItem> HostUI::Impl::build_menu(
    const std::optional<std::string>& present,
    const std::vector<std::pair<std::string, std::string>>& requests) {
  auto info = [](std::string label) { return tray::MenuItem{std::move(label), false, false, {}}; };
  auto action = [](std::string label, std::function<void()> on_click) {
    return tray::MenuItem{std::move(label), true, false, std::move(on_click)};
  };
  const tray::MenuItem separator{{}, false, true, {}};

  std::vector<tray::MenuItem> menu;
  menu.push_back(info(popuni(jezik::tr("Zemrix ID: {}"), {agent_id})));
  menu.push_back(info(jezik::tr(has_password ? "Lozinka: postavljena" : "Lozinka: nema (trazi potvrdu)")));
  menu.push_back(
      info(present ? popuni(jezik::tr("Povezan: {}"), {*present}) : jezik::tr("Niko nije povezan")));
  menu.push_back(separator);
  for (const auto& [req_id, feature] : requests) {
    const std::string label = oznaka(feature);
    menu.push_back(action(popuni(jezik::tr("Dozvoli pristup {}"), {label}),
                          guarded([id = req_id](Impl& self) { self.resolve(id, true); })));
    menu.push_back(action(popuni(jezik::tr("Odbij pristup {}"), {label}),
                          guarded([id = req_id](Impl& self) { self.resolve(id, false); })));
  }
  if (!requests.empty()) menu.push_back(separator);
  menu.push_back(action(jezik::tr("Otvori chat"), guarded([](Impl& self) { self.show_chat(); })));
  menu.push_back(separator);
  menu.push_back(action(jezik::tr("Izlaz"), guarded([](Impl& self) {
                          if (self.on_quit) self.on_quit();
                        })));
  return menu;
}

void HostUI::Impl::set_gui(Gui state) {
  // Notified under the lock: a waiting destructor may free both as soon as it is released.
  std::lock_guard lock(gui_mutex);
  gui = state;
  gui_changed.notify_all();
}

HostUI::Impl::Gui HostUI::Impl::settled_gui(std::chrono::milliseconds limit) {
  std::unique_lock lock(gui_mutex);
  gui_changed.wait_for(lock, limit, [&] { return gui != Gui::starting; });
  return gui;
}

bool HostUI::Impl::on_gui_thread() {
  std::lock_guard lock(gui_mutex);
  return gui_thread == std::this_thread::get_id();
}

bool HostUI::Impl::run_on_gui(std::function<void()> fn) {
  if (settled_gui(SETTLE_WAIT) != Gui::running) return false;
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  auto task = [this, fn = std::move(fn), done] {
    if (apply_queued_commands()) {
      done->set_value(false);
      return;
    }
    fn();
    done->set_value(true);
  };
  if (!post_to_gui(std::move(task))) return false;
  // A task dropped by the teardown breaks its promise: no value, no GUI. Waiting without
  // a limit keeps `fn`'s references valid until it has run or been dropped.
  done.reset();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;
  }
}

// ---- HostUI's test helpers

void HostUI::_use_facilities_for_tests(Facilities facilities) { impl_->facilities = std::move(facilities); }

bool HostUI::_run_on_gui_for_tests(std::function<void()> fn) { return impl_->run_on_gui(std::move(fn)); }

std::string HostUI::_log_text_for_tests() {
  std::string text;
  impl_->run_on_gui([&] { text = impl_->window->log_text(); });
  return text;
}

std::string HostUI::_status_text_for_tests() {
  std::string text;
  impl_->run_on_gui([&] { text = impl_->window->status_text(); });
  return text;
}

bool HostUI::_window_visible_for_tests() {
  bool shown = false;
  impl_->run_on_gui([&] { shown = impl_->window->shown(); });
  return shown;
}

std::optional<std::string> HostUI::_banner_text_for_tests() {
  std::optional<std::string> text;
  impl_->run_on_gui([&] { text = impl_->window->banner_text(); });
  return text;
}

bool HostUI::_press_banner_button_for_tests(bool allow) {
  return impl_->run_on_gui([&] { impl_->window->press_banner_button(allow); });
}

bool HostUI::_type_and_enter_for_tests(const std::string& text) {
  return impl_->run_on_gui([&] {
    impl_->window->type(text);
    impl_->window->press_enter();
  });
}

bool HostUI::_send_button_for_tests(const std::string& text) {
  return impl_->run_on_gui([&] {
    impl_->window->type(text);
    impl_->window->click_send();
  });
}

bool HostUI::_close_window_for_tests() {
  return impl_->run_on_gui([&] { impl_->window->close(); });
}

}  // namespace zemrix::hostui
