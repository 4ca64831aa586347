// The chat window: header with the status line, request banner with Allow/Deny, the
// conversation log and the entry line. GTK widgets; every member runs on the GUI thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;

namespace zemrix::hostui {

// The log's text styles: status lines, the visitor's lines, the host user's own lines.
enum class Style { system, peer, me };

struct ChatWindowHooks {
  std::function<void(const std::string& req_id, bool granted)> resolve;  // banner buttons
  std::function<void(const std::string& text)> send;                     // entry line
};

class ChatWindow {
 public:
  // Builds the window hidden. `visible` mirrors whether it is shown, for other threads.
  ChatWindow(bool auto_show, const std::filesystem::path& brand, std::atomic<bool>& visible,
             ChatWindowHooks hooks);
  ~ChatWindow();
  ChatWindow(const ChatWindow&) = delete;
  ChatWindow& operator=(const ChatWindow&) = delete;

  // Adds `text` and a line end in `style` and scrolls to the end.
  void append(const std::string& text, Style style);
  void set_status(const std::string& text);
  // Shows the banner for request `req_id` with `text`; its buttons answer that request.
  void show_request(const std::string& req_id, const std::string& text);
  void hide_banner();
  // Shows and raises the window when `auto_show` is on or the user asked for it.
  void show_window(bool user_wish = false);
  void hide_window();

  // Tests only.
  std::string log_text() const;
  std::string status_text() const;
  bool shown() const;
  std::optional<std::string> banner_text() const;
  void press_banner_button(bool allow);
  void type(const std::string& text);
  void press_enter();
  void click_send();
  void close();  // as the window manager's close button

 private:
  void build(const std::filesystem::path& brand);
  GtkWidget* build_header(const std::filesystem::path& brand);
  GtkWidget* build_banner();
  GtkWidget* build_log();
  GtkWidget* build_bottom_row();
  void send_from_entry();

  static GtkWidget* _dugme(const std::string& text, const char* colour_class);
  static int on_delete(GtkWidget* widget, void* event, void* self);
  static void on_send(GtkWidget* widget, void* self);
  static void on_allow(GtkWidget* widget, void* self);
  static void on_deny(GtkWidget* widget, void* self);

  const bool auto_show_;
  std::atomic<bool>& visible_;
  ChatWindowHooks hooks_;
  GtkCssProvider* css_ = nullptr;
  GtkWidget* root_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* banner_ = nullptr;
  GtkWidget* banner_label_ = nullptr;
  GtkWidget* allow_button_ = nullptr;
  GtkWidget* deny_button_ = nullptr;
  GtkWidget* log_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GtkWidget* send_button_ = nullptr;
  std::string banner_request_;
};

}  // namespace zemrix::hostui
