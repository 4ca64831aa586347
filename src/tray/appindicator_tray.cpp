// The tray icon on Linux: an Ayatana AppIndicator, which publishes itself as a
// StatusNotifierItem on the session bus and its GtkMenu through dbusmenu. The panel (the
// StatusNotifier host) draws both. AppIndicator takes its picture as an icon name looked
// up in a folder, so every picture is written as a PNG file into a private folder, under a
// new name each time: hosts cache pictures by name.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/log.h"
#include "tray/glib_support.h"
#include "tray/tray.h"

namespace zemrix::tray {
namespace {

namespace fs = std::filesystem;

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// What the watcher says about hosts: true or false, or nothing when it does not say.
std::optional<bool> host_registered(GDBusConnection* bus) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, DESKTOP_CALL_TIMEOUT_MS, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) return std::nullopt;
  VariantPtr value;
  {
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    value.reset(inner);
  }
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

// AppIndicator quietly falls back to an old-style X tray icon that nothing may show when
// no StatusNotifier host runs; this tells the caller instead.
void require_status_notifier_host() {
  const auto bus = session_bus();
  if (!name_has_owner(bus.get(), WATCHER_NAME)) {
    throw std::runtime_error(std::string("na D-Bus sesiji nema StatusNotifier posmatraca (") + WATCHER_NAME + ")");
  }
  if (host_registered(bus.get()) == false) {
    throw std::runtime_error("nijedan StatusNotifier domacin (panel) nije prijavljen");
  }
}

void require_valid(const Picture& picture) {
  const bool sized =
      picture.width > 0 && picture.height > 0 &&
      picture.rgba.size() == static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
  if (!sized) {
    throw std::invalid_argument("slika tray ikone nije ispravna (" + std::to_string(picture.width) + " x " +
                                std::to_string(picture.height) + ", " + std::to_string(picture.rgba.size()) +
                                " bajtova)");
  }
}

bool same_picture(const Picture& a, const Picture& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// A new folder only this user can enter: in the per-user runtime folder when there is
// one, else in the temporary folder.
fs::path make_private_folder() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  const bool usable_runtime = runtime && g_path_is_absolute(runtime) && fs::is_directory(runtime, error);
  std::string pattern = (fs::path(usable_runtime ? runtime : g_get_tmp_dir()) / "zemrix-tray-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("folder za sliku tray ikone se ne moze napraviti: " + std::string(g_strerror(errno)));
  }
  return pattern;
}

void write_png(const Picture& picture, const fs::path& file) {
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                                        picture.height, picture.width * 4, nullptr, nullptr));
  GError* raw_error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw_error, nullptr);
  ErrorPtr error(raw_error);
  if (!saved) throw std::runtime_error("slika tray ikone nije zapisana: " + message_of(error));
}

// The start of the pictures' icon names: the icon's name with only letters, digits, '-'
// and '_' kept, so that it is a plain file name.
std::string icon_name_base(const std::string& name) {
  std::string base;
  for (const char ch : name) {
    const bool plain = g_ascii_isalnum(ch) || ch == '-' || ch == '_';
    base += plain ? ch : '_';
  }
  return base;
}

void on_menu_item_activate(GtkMenuItem*, gpointer data) { run_guarded(*static_cast<std::function<void()>*>(data)); }

void delete_click_handler(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

// A GtkMenu of `items`, with a reference of its own (a new GtkMenu is floating). A
// disabled entry gets no handler at all: dbusmenu passes clicks on to GTK without looking
// at the entry's state. The handlers live as long as their menu entries.
GObjectPtr<GtkWidget> build_menu(std::vector<MenuItem> items) {
  GObjectPtr<GtkWidget> menu(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
  for (auto& item : items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(valid_utf8(item.label).c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      if (item.enabled && item.on_click) {
        g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_item_activate),
                              new std::function<void()>(std::move(item.on_click)), delete_click_handler,
                              GConnectFlags{});
      }
    }
    gtk_widget_show(entry);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), entry);
  }
  return menu;
}

void destroy_menu(GObjectPtr<GtkWidget> menu) {
  if (menu) gtk_widget_destroy(menu.get());
}

// The indicator itself; lives on the GUI thread only.
class Indicator {
 public:
  Indicator(const std::string& name, const std::string& tooltip, const Picture& picture, std::vector<MenuItem> menu)
      : folder_(make_private_folder()), icon_base_(icon_name_base(name)), tooltip_(valid_utf8(tooltip)) {
    try {
      const std::string icon = write_picture(picture);
      indicator_.reset(app_indicator_new_with_path(valid_utf8(name).c_str(), icon.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder_.c_str()));
      // AppIndicator has no tooltip of its own: hosts show the title, and readers the
      // picture's description.
      app_indicator_set_title(indicator_.get(), tooltip_.c_str());
      app_indicator_set_icon_full(indicator_.get(), icon.c_str(), tooltip_.c_str());
      set_menu(std::move(menu));
      app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    } catch (...) {
      remove_files();
      throw;
    }
  }

  ~Indicator() {
    // Passive first: the host hides the item before it leaves the bus.
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
    destroy_menu(std::move(menu_));
    remove_files();
  }

  Indicator(const Indicator&) = delete;
  Indicator& operator=(const Indicator&) = delete;

  // Shows `picture`; the previous picture stays when it cannot be written. The picture
  // shown already is not written again, so the panel does not reload it.
  void set_picture(const Picture& picture) {
    if (same_picture(picture, current_picture_)) return;
    const fs::path previous = current_file_;
    const std::string icon = write_picture(picture);
    app_indicator_set_icon_full(indicator_.get(), icon.c_str(), tooltip_.c_str());
    std::error_code ignored;
    fs::remove(previous, ignored);
  }

  void set_menu(std::vector<MenuItem> items) {
    auto previous = std::move(menu_);
    menu_ = build_menu(std::move(items));
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
    destroy_menu(std::move(previous));
  }

 private:
  // Writes `picture` under a new name; returns that icon name.
  std::string write_picture(const Picture& picture) {
    const std::string icon = icon_base_ + "-" + std::to_string(++serial_);
    const fs::path file = folder_ / (icon + ".png");
    write_png(picture, file);
    current_file_ = file;
    current_picture_ = picture;
    return icon;
  }

  void remove_files() noexcept {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
  std::string icon_base_;
  std::string tooltip_;
  unsigned serial_ = 0;
  fs::path current_file_;
  Picture current_picture_;
  GObjectPtr<AppIndicator> indicator_;
  GObjectPtr<GtkWidget> menu_;
};

struct Pending {
  Picture picture;
  std::vector<MenuItem> menu;
};

// What the handle and the GUI thread share. `indicator` is touched on the GUI thread only;
// the tasks that touch it hold this state, so the indicator also ends there.
struct Shared {
  std::mutex mutex;
  bool stopped = false;            // guarded by mutex
  std::optional<Pending> pending;  // the newest update not shown yet; guarded by mutex
  std::unique_ptr<Indicator> indicator;
};

void show_pending(Shared& shared) {
  std::optional<Pending> pending;
  {
    std::lock_guard lock(shared.mutex);
    pending.swap(shared.pending);
  }
  if (!pending || !shared.indicator) return;
  try {
    shared.indicator->set_picture(pending->picture);
  } catch (const std::exception& e) {
    log_line(std::string("[tray] slika nije zamijenjena: ") + e.what());
  }
  shared.indicator->set_menu(std::move(pending->menu));
}

class AppIndicatorTray final : public TrayIcon {
 public:
  explicit AppIndicatorTray(std::unique_ptr<Indicator> indicator) : shared_(std::make_shared<Shared>()) {
    shared_->indicator = std::move(indicator);
  }

  ~AppIndicatorTray() override { stop(); }

  void update(const Picture& picture, std::vector<MenuItem> menu) override {
    try {
      require_valid(picture);
      Pending pending{picture, std::move(menu)};
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) return;
        // Only the newest update matters; an older one still queued is replaced.
        shared_->pending = std::move(pending);
      }
      post_to_gui_thread([shared = shared_] { show_pending(*shared); });
    } catch (const std::exception& e) {
      log_line(std::string("[tray] izmjena ikone nije uspjela: ") + e.what());
    }
  }

  void stop() override {
    try {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) return;
        shared_->stopped = true;
        shared_->pending.reset();
      }
      post_to_gui_thread([shared = shared_] { shared->indicator.reset(); });
    } catch (const std::exception& e) {
      log_line(std::string("[tray] uklanjanje ikone nije uspjelo: ") + e.what());
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(const std::string& name, const std::string& tooltip, const Picture& picture,
                                         std::vector<MenuItem> menu) {
  if (name.empty()) throw std::invalid_argument("ime tray ikone je prazno");
  require_valid(picture);
  require_status_notifier_host();
  return std::make_unique<AppIndicatorTray>(std::make_unique<Indicator>(name, tooltip, picture, std::move(menu)));
}

}  // namespace zemrix::tray
