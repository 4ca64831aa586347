// Notifications on Linux: libnotify, which speaks to the desktop's notification server
// (org.freedesktop.Notifications) on the session bus. Buttons are notification actions;
// a click on the body is the action "default".
#include <libnotify/notify.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tray/glib_support.h"
#include "tray/tray.h"

namespace zemrix::tray {
namespace {

namespace fs = std::filesystem;

constexpr const char* SERVER_NAME = "org.freedesktop.Notifications";

// libnotify keeps process-wide state (its server proxy, the name given to notify_init)
// without a lock of its own.
std::mutex& libnotify_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool server_has_capability(const char* capability) {
  GList* capabilities = notify_get_server_caps();
  bool found = false;
  for (GList* item = capabilities; item; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), capability) == 0) found = true;
  }
  g_list_free_full(capabilities, g_free);
  return found;
}

// The body as the server should get it: servers that announce "body-markup" read the
// body as markup, so it is escaped there and shows exactly as written.
std::string body_for_server(const std::string& body) {
  const std::string text = valid_utf8(body);
  if (!server_has_capability("body-markup")) return text;
  CharPtr escaped(g_markup_escape_text(text.c_str(), -1));
  return escaped.get();
}

// The "image-path" hint wants a file:// URI (or an icon name).
std::optional<std::string> image_uri(const fs::path& logo) {
  std::error_code error;
  const fs::path absolute = fs::absolute(logo, error);
  if (error) return std::nullopt;
  CharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
  if (!uri) return std::nullopt;
  return std::string(uri.get());
}

// The unique bus name of the notification server, followed in the same order as the
// signals that carry actions: a server that starts anew counts its notification ids from
// the beginning again, and libnotify matches actions by id alone.
class ServerOwner {
 public:
  static ServerOwner& instance() {
    static ServerOwner owner;
    return owner;
  }

  // Starts following; later calls do nothing. Call where libnotify made its proxy, so
  // that both are told about the server in the same main context.
  void follow(GDBusConnection* bus) {
    std::lock_guard lock(mutex_);
    if (watch_ != 0) return;
    watch_ = g_bus_watch_name_on_connection(bus, SERVER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished, this,
                                            nullptr);
  }

  std::string current() const {
    std::lock_guard lock(mutex_);
    return owner_;
  }

 private:
  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    auto* watcher = static_cast<ServerOwner*>(self);
    std::lock_guard lock(watcher->mutex_);
    watcher->owner_ = owner;
  }
  static void vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* watcher = static_cast<ServerOwner*>(self);
    std::lock_guard lock(watcher->mutex_);
    watcher->owner_.clear();
  }

  mutable std::mutex mutex_;
  std::string owner_;
  guint watch_ = 0;
};

// The unique bus name that owns SERVER_NAME now, or an empty text.
std::string server_owner_now() {
  const auto bus = session_bus();
  VariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetNameOwner",
                                               g_variant_new("(s)", SERVER_NAME), G_VARIANT_TYPE("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, DESKTOP_CALL_TIMEOUT_MS, nullptr, nullptr));
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

struct Activation {
  std::function<void(const std::string& argument)> on_activate;
  std::string server;  // the server that was asked to show the notification
};

// The user data of one action: what its callback hands to `on_activate`.
struct ActionTarget {
  std::shared_ptr<Activation> activation;
  std::string argument;
};

void on_action(NotifyNotification*, char*, gpointer data) {
  const auto* target = static_cast<const ActionTarget*>(data);
  // An action of another server than the one that showed this notification belongs to
  // another notification that happens to have the same id.
  if (target->activation->server != ServerOwner::instance().current()) return;
  invoke_on_gui_thread(
      [activation = target->activation, argument = target->argument] { activation->on_activate(argument); });
}

void delete_action_target(gpointer data) { delete static_cast<ActionTarget*>(data); }

// The notifications with buttons that are on the desktop, by tag, so that they can be
// withdrawn.
struct Tagged {
  std::mutex mutex;
  std::multimap<std::string, NotifyNotification*> shown;

  void forget(NotifyNotification* notification) {
    std::lock_guard lock(mutex);
    std::erase_if(shown, [&](const auto& entry) { return entry.second == notification; });
  }
};

struct ClosedContext {
  std::shared_ptr<Tagged> tagged;
};

// A notification with buttons keeps itself until the server reports it closed, so that
// its actions still reach their callbacks meanwhile.
void release_when_closed(NotifyNotification* notification, gpointer data) {
  static_cast<ClosedContext*>(data)->tagged->forget(notification);
  g_object_unref(notification);
}

void delete_closed_context(gpointer data, GClosure*) { delete static_cast<ClosedContext*>(data); }

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(valid_utf8(app_name)) {}

  void show(const std::string& title, const std::string& body, const std::optional<fs::path>& logo) override {
    std::lock_guard lock(libnotify_mutex());
    const auto notification = build(title, body, logo);
    display(notification.get());
  }

  void show_with_buttons(const std::string& title, const std::string& body, const std::optional<fs::path>& logo,
                         std::vector<NotificationButton> buttons,
                         std::function<void(const std::string& argument)> on_activate,
                         const std::string& tag) override {
    std::lock_guard lock(libnotify_mutex());
    auto notification = build(title, body, logo);
    const auto activation = std::make_shared<Activation>(Activation{std::move(on_activate), server_owner_now()});
    // Actions get keys of their own rather than their arguments: an argument may be
    // empty, repeat another one or read "default", the key of a click on the body.
    for (std::size_t index = 0; index < buttons.size(); ++index) {
      const std::string key = "button-" + std::to_string(index);
      notify_notification_add_action(notification.get(), key.c_str(), valid_utf8(buttons[index].label).c_str(),
                                     on_action, new ActionTarget{activation, std::move(buttons[index].argument)},
                                     delete_action_target);
    }
    notify_notification_add_action(notification.get(), "default", valid_utf8(title).c_str(), on_action,
                                   new ActionTarget{activation, std::string()}, delete_action_target);
    const gulong closed_handler =
        g_signal_connect_data(notification.get(), "closed", G_CALLBACK(release_when_closed),
                              new ClosedContext{tagged_}, delete_closed_context, GConnectFlags{});
    try {
      display(notification.get());
    } catch (...) {
      g_signal_handler_disconnect(notification.get(), closed_handler);
      throw;
    }
    if (!tag.empty()) {
      std::lock_guard tagged_lock(tagged_->mutex);
      tagged_->shown.emplace(tag, notification.get());
    }
    notification.release();  // now held until "closed"
  }

  void withdraw(const std::string& tag) override {
    std::vector<GObjectPtr<NotifyNotification>> closing;
    {
      std::lock_guard lock(tagged_->mutex);
      auto [first, last] = tagged_->shown.equal_range(tag);
      for (auto entry = first; entry != last; ++entry)
        closing.emplace_back(static_cast<NotifyNotification*>(g_object_ref(entry->second)));
      tagged_->shown.erase(first, last);
    }
    std::lock_guard lock(libnotify_mutex());
    for (const auto& notification : closing) {
      GError* raw_error = nullptr;
      notify_notification_close(notification.get(), &raw_error);
      ErrorPtr error(raw_error);  // a server that already closed it has nothing to withdraw
    }
  }

 private:
  GObjectPtr<NotifyNotification> build(const std::string& title, const std::string& body,
                                       const std::optional<fs::path>& logo) const {
    GObjectPtr<NotifyNotification> notification(
        notify_notification_new(valid_utf8(title).c_str(), body_for_server(body).c_str(), nullptr));
    notify_notification_set_app_name(notification.get(), app_name_.c_str());
    if (logo) {
      if (const auto uri = image_uri(*logo)) {
        notify_notification_set_hint(notification.get(), "image-path", g_variant_new_string(uri->c_str()));
      }
    }
    return notification;
  }

  static void display(NotifyNotification* notification) {
    GError* raw_error = nullptr;
    const bool shown = notify_notification_show(notification, &raw_error);
    ErrorPtr error(raw_error);
    if (!shown) throw std::runtime_error(message_of(error));
  }

  std::string app_name_;
  std::shared_ptr<Tagged> tagged_ = std::make_shared<Tagged>();
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(const std::string& app_name) {
  std::lock_guard lock(libnotify_mutex());
  const auto bus = session_bus();  // the clearer reason when there is no session bus at all
  if (!notify_is_initted() && !notify_init(valid_utf8(app_name).c_str())) {
    throw std::runtime_error("notify_init nije uspio");
  }
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* spec_version = nullptr;
  const bool answered = notify_get_server_info(&name, &vendor, &version, &spec_version);
  for (char* text : {name, vendor, version, spec_version}) g_free(text);
  if (!answered) {
    throw std::runtime_error("server notifikacija (org.freedesktop.Notifications) ne odgovara na D-Bus sesiji");
  }
  ServerOwner::instance().follow(bus.get());
  return std::make_unique<LibnotifyNotifier>(app_name);
}

}  // namespace zemrix::tray
