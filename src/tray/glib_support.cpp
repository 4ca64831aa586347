/*
 * Implements the GLib helpers. A task for the GUI thread is moved into a heap-allocated
 * std::function. run_task executes it once through run_guarded, and delete_task frees it when GLib
 * drops the source or the invocation. post_to_gui_thread always goes through an idle source on the
 * default context. invoke_on_gui_thread lets GLib run the task directly when the caller already
 * owns that context. The D-Bus helpers take ownership of any GError and throw std::runtime_error
 * when no result comes back.
 */
#include "tray/glib_support.h"

#include <stdexcept>

#include "zastita/zastita.h"

namespace zemrix::tray {
namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  run_guarded(*static_cast<Task*>(data));
  // Returning G_SOURCE_REMOVE makes each task run at most once, after which GLib calls delete_task
  // on the same pointer.
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

std::string message_of(const ErrorPtr& error) { return error && error->message ? error->message : "nepoznata greska"; }

std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  // g_utf8_make_valid returns a newly allocated copy, and CharPtr frees it once it has been copied
  // into the returned string.
  CharPtr repaired(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return repaired.get();
}

void run_guarded(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    zastita::prijavi(std::current_exception());
  }
}

void post_to_gui_thread(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new Task(std::move(task)), delete_task);
  g_source_attach(source, nullptr);
  // The attached context keeps its own reference, so dropping ours leaves the source alive until
  // it has run.
  g_source_unref(source);
}

void invoke_on_gui_thread(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), delete_task);
}

GObjectPtr<GDBusConnection> session_bus() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  // The error is wrapped before the check so that it is freed on both the throwing and the
  // returning path.
  ErrorPtr error(raw_error);
  if (!bus) throw std::runtime_error("D-Bus sesija nije dostupna: " + message_of(error));
  return bus;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                               G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, DESKTOP_CALL_TIMEOUT_MS,
                                               nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (!reply) throw std::runtime_error("D-Bus sesija ne odgovara: " + message_of(error));
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

}  // namespace zemrix::tray
