// Inside HostUI: the state shared by every thread (visitor, open requests, facilities),
// the window-command queue, and the GUI side that lives on the GTK thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostui/chat_window.h"
#include "hostui/hostui.h"

typedef struct _GSource GSource;

namespace zemrix::hostui {

// One entry of `_tk_queue`.
struct Command {
  enum class Kind { chat, system, request, resolved, show, quit };
  Kind kind;
  std::string first;   // chat: sender; system: text; request, resolved: request id
  std::string second;  // chat: text; request: feature
  std::string third;   // request: who asks
};

// Unbounded first-in-first-out queue, safe between threads; never blocks.
class CommandQueue {
 public:
  void push(Command command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
  }
  std::optional<Command> try_pop() {
    std::lock_guard lock(mutex_);
    if (commands_.empty()) return std::nullopt;
    Command command = std::move(commands_.front());
    commands_.pop_front();
    return command;
  }

 private:
  std::mutex mutex_;
  std::deque<Command> commands_;
};

struct HostUI::Impl {
  // What handlers kept by the shell (menu entries, notification buttons) reach this object
  // through: they may be called after it is gone, and then do nothing.
  struct Lifeline {
    std::mutex mutex;
    Impl* impl = nullptr;
  };

  Impl(std::string agent_id, bool has_password, ChatSend on_chat_send, Decision on_decision, Quit on_quit,
       bool auto_show);

  // ---- any thread (hostui.cpp)
  void start();
  void stop();
  void set_peer(const std::optional<std::string>& peer);
  void request_access(const std::string& req_id, const std::string& feature);
  void resolve(const std::string& req_id, bool granted);
  // Takes `req_id` out of `pending` in one step; false when it was not there.
  bool take_pending(const std::string& req_id);
  // Takes `req_id` out of `pending`, the tray, the banner and the desktop; false when it
  // was not open.
  bool drop(const std::string& req_id);
  void expire(const std::string& req_id);
  void add_chat(const std::string& sender, const std::string& text);
  void show_chat();
  void notify(const std::string& title, const std::string& body);
  void notify_request(const std::string& req_id, const std::string& body);
  // Hides the banner of `req_id` and takes its notification off the desktop.
  void withdraw_request(const std::string& req_id);
  void on_toast_click(const std::string& argument);
  // Hands a rebuild of the tray's picture and menu to the GUI thread, when there is a tray.
  void refresh_tray();
  std::string status_text();
  // The facilities as they are now (nullptr when there is none).
  std::shared_ptr<tray::Notifier> notifier();
  std::shared_ptr<tray::TrayIcon> tray_icon();
  // A handler that runs `action(impl, arguments...)` while this object lives.
  template <class Action>
  auto guarded(Action action) {
    return [life = lifeline, action = std::move(action)](auto&&... arguments) {
      std::lock_guard lock(life->mutex);
      if (life->impl) action(*life->impl, std::forward<decltype(arguments)>(arguments)...);
    };
  }

  // ---- GUI lifecycle (gui.cpp)
  // running: takes GUI tasks; closing: torn down; ended: the GUI no longer uses this object.
  enum class Gui { not_started, starting, running, closing, ended };
  void gui_main();                              // body of the "zemrix-tk" thread
  static int poll_queue(void* self);            // the 80 ms timer
  static int run_tasks(void* self);             // idle source of `post_to_gui`
  static int setup_on_shared_loop(void* self);  // gui_setup on another thread's loop
  void gui_setup();
  void gui_teardown();
  // Queues `task` for the GUI thread; false when the GUI does not run.
  bool post_to_gui(std::function<void()> task);
  void run_gui_tasks();
  // True when the queue held "quit" (the GUI is then torn down).
  bool apply_queued_commands();
  void apply(const Command& command);
  void check_language();
  void update_tray();
  std::vector<tray::MenuItem> build_menu(const std::optional<std::string>& peer,
                                         const std::vector<std::pair<std::string, std::string>>& pending);
  void set_gui(Gui state);
  // Waits while the GUI is starting (at most `limit`); the state then.
  Gui settled_gui(std::chrono::milliseconds limit);
  bool on_gui_thread();
  // Runs `fn` on the GUI thread after the queued window commands; false without a GUI.
  bool run_on_gui(std::function<void()> fn);

  // ---- fixed at construction
  const std::string agent_id;
  const bool has_password;
  const ChatSend on_chat_send;
  const Decision on_decision;
  const Quit on_quit;
  const bool auto_show;
  const std::filesystem::path brand;
  const std::optional<std::filesystem::path> notification_logo;
  Facilities facilities;
  const std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();

  // ---- shared; guarded by `mutex`, never held during callbacks, notifications or tray updates
  std::mutex mutex;
  std::optional<std::string> peer;
  std::vector<std::pair<std::string, std::string>> pending;  // request id, feature; in order of arrival
  bool tray_refresh_scheduled = false;

  CommandQueue _tk_queue;
  std::atomic<bool> window_visible{false};
  std::atomic<bool> started{false};

  // ---- facilities; guarded by `facilities_mutex`, used outside it
  std::mutex facilities_mutex;
  std::shared_ptr<tray::TrayIcon> icon;
  std::shared_ptr<tray::Notifier> toaster;

  // ---- GUI lifecycle; guarded by `gui_mutex`
  std::mutex gui_mutex;
  std::condition_variable gui_changed;
  Gui gui = Gui::not_started;
  bool shared_loop = false;  // the GTK loop of another thread (the desktop window) carries the GUI
  std::thread::id gui_thread;
  std::vector<std::function<void()>> gui_tasks;
  GSource* gui_wake = nullptr;
  std::vector<std::thread> threads;

  // ---- GUI thread only
  std::unique_ptr<ChatWindow> window;
  std::optional<tray::Picture> tray_logo;  // read once, when the GUI starts
  unsigned poll_source = 0;
  std::optional<std::string> seen_language;
};

}  // namespace zemrix::hostui
