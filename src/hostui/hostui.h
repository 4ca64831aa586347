// The host user interface: the tray icon with the agent's ID, the password state, who is
// connected and Allow/Deny entries for open access requests; notifications for
// connections, chat messages and requests; and the chat window (conversation, request
// banner, entry line). Every public member may be called from any thread.
//
// The chat window and the tray live on one GTK thread ("zemrix-tk"), or on the GTK loop
// that already runs in this process (the desktop window's) when there is one. Other
// threads reach the chat window only through the window-command queue, polled every 80 ms.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tray/tray.h"

namespace zemrix::hostui {

class HostUI {
 public:
  using ChatSend = std::function<void(const std::string& text)>;
  using Decision = std::function<void(const std::string& request_id, bool granted)>;
  using Quit = std::function<void()>;

  // Starts nothing; becomes TEKUCI(). Commands given before `start` wait for the window.
  HostUI(std::string agent_id, bool has_password, ChatSend on_chat_send, Decision on_decision, Quit on_quit,
         bool auto_show = true);
  // Stops and waits for the GTK side to let go of this object. Called on the GTK thread
  // itself (the tray's exit entry ending the process), it leaves the object to the process.
  ~HostUI();
  HostUI(const HostUI&) = delete;
  HostUI& operator=(const HostUI&) = delete;

  // Makes the notifier ("[ui] notifikacije nedostupne: ..." when it cannot) and starts
  // the GUI thread ("zemrix-tk"): chat window (hidden), then the tray icon ("[ui] tray
  // ikona nije dostupna: ..." when there is none). Without a display the thread ends with
  // an error for the crash guard, and there is neither tray nor notifications. Only the
  // first call does anything.
  void start();
  // Removes the tray icon and ends the chat window at its next poll.
  void stop();

  // A visitor connected (a name) or left (nothing). Leaving drops the open requests
  // without a decision.
  void set_peer(const std::optional<std::string>& peer);
  // A new access request; the decision arrives later through `on_decision`.
  void request_access(const std::string& req_id, const std::string& feature);
  // The host user's decision; only the first for a request reaches `on_decision`, on the
  // calling thread. Unknown, expired or already answered requests are ignored.
  void resolve(const std::string& req_id, bool granted);
  // Withdraws a request that timed out, without a decision.
  void expire(const std::string& req_id);
  // A chat line from the visitor's side; a notification too while the window is hidden.
  void add_chat(const std::string& sender, const std::string& text);
  // Shows the chat window at the user's wish (also when `auto_show` is false).
  void show_chat();
  // A plain notification; does nothing without a notifier.
  void _notify(const std::string& title, const std::string& body);

  // ---- Tests only -------------------------------------------------------------------
  // The tray and notification factories; call before `start`.
  struct Facilities {
    std::function<std::unique_ptr<tray::TrayIcon>(const std::string& name, const std::string& tooltip,
                                                  const tray::Picture& picture,
                                                  std::vector<tray::MenuItem> menu)>
        make_tray_icon = tray::make_tray_icon;
    std::function<std::unique_ptr<tray::Notifier>(const std::string& app_name)> make_notifier =
        tray::make_notifier;
  };
  void _use_facilities_for_tests(Facilities facilities);
  // Each of these waits until the GUI has started (or failed), applies the window
  // commands queued so far and finishes earlier GUI work (tray refreshes), then runs on
  // the GUI thread. Without a running GUI they return false / empty values at once.
  bool _run_on_gui_for_tests(std::function<void()> fn);
  std::string _log_text_for_tests();
  std::string _status_text_for_tests();
  bool _window_visible_for_tests();                     // the widget's own visibility
  std::optional<std::string> _banner_text_for_tests();  // nothing while hidden
  bool _press_banner_button_for_tests(bool allow);
  bool _type_and_enter_for_tests(const std::string& text);
  bool _send_button_for_tests(const std::string& text);  // types, then clicks Send
  bool _close_window_for_tests();                        // as the window's close button

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The HostUI constructed last, or nullptr before the first and after it is destroyed.
HostUI* TEKUCI();

}  // namespace zemrix::hostui
