// Test support for the tray component: a desktop of real processes for the test process
// (its own dbus-daemon session bus, an Xvfb when DISPLAY is not set, and a GTK main loop on
// a thread of its own), and BusPeer, a service on that bus with a connection, a thread and
// a main context of its own, on which the fake desktop services are built.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tray/glib_support.h"

extern char** environ;

namespace zemrix::tray::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls `condition` until it holds or `limit` passes; returns whether it held.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zemrix-tray-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A program that announces itself with one line on file descriptor 3 (Xvfb -displayfd,
// dbus-daemon --print-address); stopped with SIGTERM and reaped when this object goes.
class AnnouncingChild {
 public:
  explicit AnnouncingChild(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    char ch = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 20000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') line_ += ch;
    ::close(fds[0]);
    if (line_.empty()) {
      stop();
      throw std::runtime_error(argv[0] + " did not start");
    }
  }
  ~AnnouncingChild() { stop(); }
  AnnouncingChild(const AnnouncingChild&) = delete;
  AnnouncingChild& operator=(const AnnouncingChild&) = delete;

  const std::string& line() const { return line_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
  std::string line_;
};

// A session bus of the test's own, without service activation, so that nothing but the
// test's fakes ever answers on it.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const fs::path& dir) : daemon_(start(dir)) {}
  const std::string& address() const { return daemon_.line(); }

 private:
  static std::vector<std::string> start(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                             "<listen>unix:path="
                          << (dir / "bus").string()
                          << "</listen>\n"
                             "<auth>EXTERNAL</auth>\n"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                             "</busconfig>\n";
    return {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"};
  }

  AnnouncingChild daemon_;
};

// GTK's main loop on a thread of its own: the GUI thread of the code under test.
class GuiThread {
 public:
  GuiThread() {
    std::promise<bool> started;
    auto ready = started.get_future();
    thread_ = std::thread([&started] {
      const bool initialised = gtk_init_check(nullptr, nullptr);
      started.set_value(initialised);
      if (initialised) gtk_main();
    });
    id_ = thread_.get_id();
    if (!ready.get()) {
      thread_.join();
      const char* display = g_getenv("DISPLAY");
      throw std::runtime_error("GTK cannot start (DISPLAY=" + std::string(display ? display : "") + ")");
    }
  }

  ~GuiThread() {
    run([] { gtk_main_quit(); });
    thread_.join();
  }
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  std::thread::id id() const { return id_; }

  // Runs `task` on the GUI thread and waits for its result (or its exception).
  template <class Task>
  auto run(Task task) -> decltype(task()) {
    using Result = decltype(task());
    auto job = std::make_unique<std::packaged_task<Result()>>(std::move(task));
    auto result = job->get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::packaged_task<Result()>> owned(static_cast<std::packaged_task<Result()>*>(data));
          (*owned)();
          return G_SOURCE_REMOVE;
        },
        job.release());
    return result.get();
  }

 private:
  std::thread thread_;
  std::thread::id id_;
};

// The desktop of the test process, made when a test first needs it and taken down after
// the last test. XDG_RUNTIME_DIR points into the test's own folder.
struct Desktop {
  TempDir dir;
  std::unique_ptr<AnnouncingChild> display;  // only when the test run gave no DISPLAY
  std::unique_ptr<PrivateSessionBus> bus;
  GObjectPtr<GDBusConnection> shared_connection;
  std::unique_ptr<GuiThread> gui;

  Desktop() {
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    const char* given_display = std::getenv("DISPLAY");
    if (!given_display || !*given_display) {
      display = std::make_unique<AnnouncingChild>(std::vector<std::string>{
          "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset"});
      ::setenv("DISPLAY", (":" + display->line()).c_str(), 1);
    }
    bus = std::make_unique<PrivateSessionBus>(dir.path());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    // The shared connection would end the process when the bus goes away first.
    shared_connection = session_bus();
    g_dbus_connection_set_exit_on_close(shared_connection.get(), FALSE);
    gui = std::make_unique<GuiThread>();
  }

  ~Desktop() {
    gui.reset();
    shared_connection.reset();
    bus.reset();
    display.reset();
  }
};

inline std::unique_ptr<Desktop>& desktop_instance() {
  static std::unique_ptr<Desktop> instance;
  return instance;
}

inline Desktop& desktop() {
  auto& instance = desktop_instance();
  if (!instance) instance = std::make_unique<Desktop>();
  return *instance;
}

class DesktopEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { desktop_instance().reset(); }
};
inline const auto* const desktop_environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Lets the process's shared connection catch up with the bus: a round trip on it, then a
// turn of the GUI thread, which handles its signals (the name-owner changes that tell
// libnotify and AppIndicator where a service now lives).
inline void settle_shared_connection() {
  name_has_owner(session_bus().get(), "org.freedesktop.DBus");
  desktop().gui->run([] {});
}

// A service on the test's session bus: `name` with one object at `path`. Method calls
// and property reads are answered on the peer's own thread.
class BusPeer {
 public:
  // The reply to a method call (a tuple), or nothing with `error` set.
  using MethodHandler = std::function<GVariant*(const std::string& method, GVariant* parameters,
                                                const std::string& sender, std::string& error)>;
  using PropertyHandler = std::function<GVariant*(const std::string& property)>;

  BusPeer(const std::string& name, const std::string& path, const std::string& introspection, MethodHandler on_method,
          PropertyHandler on_property)
      : name_(name), path_(path), on_method_(std::move(on_method)), on_property_(std::move(on_property)) {
    GError* raw_error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection.c_str(), &raw_error);
    ErrorPtr error(raw_error);
    if (!node) throw std::runtime_error("bad introspection: " + message_of(error));
    node_.reset(node);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] { serve(started); });
    const std::string failure = ready.get();
    if (!failure.empty()) {
      thread_.join();
      throw std::runtime_error("fake service " + name + ": " + failure);
    }
    settle_shared_connection();
  }

  ~BusPeer() {
    g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    // The next fake of the same service needs the name free.
    eventually([&] { return !name_has_owner(session_bus().get(), name_.c_str()); });
    settle_shared_connection();
    // Through the peer's context: the loop may not run yet, and a quit before the run is lost.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  void emit(const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, path_.c_str(), node_->interfaces[0]->name, signal,
                                  parameters, nullptr);
  }

  // A synchronous call from this peer; std::runtime_error with the error message.
  VariantPtr call(const std::string& destination, const std::string& path, const char* interface, const char* method,
                  GVariant* parameters, const char* reply_type) {
    GError* raw_error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), destination.c_str(), path.c_str(), interface,
                                                 method, parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                 5000, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!reply) throw std::runtime_error(message_of(error));
    return reply;
  }

 private:
  struct NodeUnref {
    void operator()(GDBusNodeInfo* node) const { g_dbus_node_info_unref(node); }
  };

  void serve(std::promise<std::string>& started) {
    g_main_context_push_thread_default(context_);
    const std::string failure = connect();
    started.set_value(failure);
    if (failure.empty()) g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  std::string connect() {
    GError* raw_error = nullptr;
    connection_.reset(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (!connection_) return message_of(error);
    static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_.get(), path_.c_str(), node_->interfaces[0], &vtable,
                                                      this, nullptr, &raw_error);
    error.reset(raw_error);
    if (registration_ == 0) return message_of(error);
    VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &raw_error));
    error.reset(raw_error);
    if (!reply) return message_of(error);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    return result == 1 ? "" : "name is taken";
  }

  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BusPeer*>(data);
    std::string error;
    GVariant* reply = self->on_method_(method, parameters, sender ? sender : "", error);
    if (reply || error.empty()) {
      g_dbus_method_invocation_return_value(invocation, reply);
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", error.c_str());
    }
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError** error, gpointer data) {
    GVariant* value = static_cast<BusPeer*>(data)->on_property_(property);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return value;
  }

  std::string name_;
  std::string path_;
  MethodHandler on_method_;
  PropertyHandler on_property_;
  std::unique_ptr<GDBusNodeInfo, NodeUnref> node_;
  GObjectPtr<GDBusConnection> connection_;
  guint registration_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

// The strings of an "as" value.
inline std::vector<std::string> strings_of(GVariant* value) {
  std::vector<std::string> strings;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) strings.emplace_back(text);
  return strings;
}

}  // namespace zemrix::tray::test
