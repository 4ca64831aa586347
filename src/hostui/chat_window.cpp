#include "hostui/chat_window.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "common/text.h"
#include "hostui/ikona.h"
#include "hostui/tekst.h"
#include "jezik/jezik.h"
#include "tray/glib_support.h"

namespace zemrix::hostui {

namespace {

constexpr int HEADER_HEIGHT = 64;
constexpr int LOGO_HEIGHT = 34;

// The window's colours; the family names are the ones the program uses everywhere,
// GTK falls back to a near font where they are missing.
constexpr const char* CSS = R"css(
#zemrix-chat, #zemrix-log-frame { background-color: #eef6fc; }
#zemrix-header { background-color: #2ea2dd; }
#zemrix-title { color: #ffffff; font-family: "Segoe UI Semibold"; font-size: 13pt; }
#zemrix-status { color: #dcf0fa; font-family: "Segoe UI"; font-size: 9pt; }
#zemrix-banner { background-color: #fff6e0; }
#zemrix-banner-label { color: #8a5a00; font-family: "Segoe UI"; font-size: 9pt; }
#zemrix-log-border { border: 1px solid #d7e7f2; background-color: #ffffff; }
#zemrix-log, #zemrix-log text {
  background-color: #ffffff; color: #0f2635; caret-color: #0f2635;
  font-family: "Segoe UI"; font-size: 10pt;
}
#zemrix-entry {
  background-color: #ffffff; background-image: none; color: #0f2635; caret-color: #0f2635;
  font-family: "Segoe UI"; font-size: 10pt;
  border: 1px solid #d7e7f2; border-radius: 0; box-shadow: none;
  padding-top: 7px; padding-bottom: 7px;
}
#zemrix-entry:focus { border-color: #2ea2dd; }
button.zemrix-dugme {
  background-image: none; border: none; border-radius: 0; box-shadow: none; text-shadow: none;
  outline-style: none; padding: 6px 18px; min-height: 0; min-width: 0;
}
button.zemrix-dugme label { color: #ffffff; font-family: "Segoe UI Semibold"; font-size: 9pt; }
button.plava { background-color: #2ea2dd; }
button.plava:hover, button.plava:active { background-color: #1b7fb4; }
button.da { background-color: #22a06b; }
button.da:hover, button.da:active { background-color: #1a7d53; }
button.ne { background-color: #e05252; }
button.ne:hover, button.ne:active { background-color: #c33e3e; }
)css";

// `_ucitaj_znak`: the logo at `height` pixels as an image widget, or nullptr.
GtkWidget* _ucitaj_znak(const std::filesystem::path& brand, int height) {
  auto logo = load_logo(brand, height);
  if (!logo) return nullptr;
  tray::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, logo->width, logo->height));
  if (!pixbuf) return nullptr;
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < logo->height; ++y)
    std::copy_n(logo->rgba.begin() + static_cast<std::size_t>(y) * logo->width * 4,
                static_cast<std::size_t>(logo->width) * 4, pixels + static_cast<std::size_t>(y) * stride);
  return gtk_image_new_from_pixbuf(pixbuf.get());
}

// `_postavi_ikonu`: zemrix.ico as the window icon when it exists and loads.
void _postavi_ikonu(GtkWidget* window, const std::filesystem::path& brand) {
  const auto icon = brand / "zemrix.ico";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(icon, ec)) return;
  GError* raw_error = nullptr;
  gtk_window_set_icon_from_file(GTK_WINDOW(window), icon.c_str(), &raw_error);
  tray::ErrorPtr error(raw_error);
}

void set_margins(GtkWidget* widget, int across, int down) {
  gtk_widget_set_margin_start(widget, across);
  gtk_widget_set_margin_end(widget, across);
  gtk_widget_set_margin_top(widget, down);
  gtk_widget_set_margin_bottom(widget, down);
}

void on_button_realize(GtkWidget* button, gpointer) {
  GdkWindow* event_window = gtk_button_get_event_window(GTK_BUTTON(button));
  if (!event_window) return;
  GdkCursor* hand = gdk_cursor_new_from_name(gtk_widget_get_display(button), "pointer");
  if (!hand) return;
  gdk_window_set_cursor(event_window, hand);
  g_object_unref(hand);
}

}  // namespace

ChatWindow::ChatWindow(bool auto_show, const std::filesystem::path& brand, std::atomic<bool>& visible,
                       ChatWindowHooks hooks)
    : auto_show_(auto_show), visible_(visible), hooks_(std::move(hooks)) {
  build(brand);
}

ChatWindow::~ChatWindow() {
  visible_ = false;
  if (root_) gtk_widget_destroy(root_);
  if (css_) {
    if (GdkScreen* screen = gdk_screen_get_default())
      gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
  }
}

void ChatWindow::build(const std::filesystem::path& brand) {
  css_ = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css_, CSS, -1, nullptr);
  if (GdkScreen* screen = gdk_screen_get_default())
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  root_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(root_, "zemrix-chat");
  gtk_window_set_title(GTK_WINDOW(root_), "Zemrix Remote");
  gtk_window_set_default_size(GTK_WINDOW(root_), 420, 520);
  GdkGeometry smallest{};
  smallest.min_width = 380;
  smallest.min_height = 420;
  gtk_window_set_geometry_hints(GTK_WINDOW(root_), nullptr, &smallest, GDK_HINT_MIN_SIZE);
  _postavi_ikonu(root_, brand);
  g_signal_connect(root_, "delete-event", G_CALLBACK(on_delete), this);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), build_header(brand), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), build_banner(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), build_log(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), build_bottom_row(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(root_), column);
  gtk_widget_show_all(column);
  // The host answers by typing at once: the entry, not the log, holds the focus.
  gtk_window_set_focus(GTK_WINDOW(root_), entry_);
  gtk_widget_hide(banner_);
}

GtkWidget* ChatWindow::build_header(const std::filesystem::path& brand) {
  GtkWidget* header = gtk_event_box_new();
  gtk_widget_set_name(header, "zemrix-header");
  gtk_widget_set_size_request(header, -1, HEADER_HEIGHT);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_valign(row, GTK_ALIGN_CENTER);
  if (GtkWidget* logo = _ucitaj_znak(brand, LOGO_HEIGHT)) {
    gtk_widget_set_margin_start(logo, 14);
    gtk_widget_set_margin_end(logo, 10);
    gtk_widget_set_margin_top(logo, 12);
    gtk_widget_set_margin_bottom(logo, 12);
    gtk_box_pack_start(GTK_BOX(row), logo, FALSE, FALSE, 0);
  } else {
    gtk_widget_set_margin_start(row, 14);
  }

  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(lines, GTK_ALIGN_CENTER);
  GtkWidget* title = gtk_label_new("Zemrix Remote");
  gtk_widget_set_name(title, "zemrix-title");
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  status_ = gtk_label_new("");
  gtk_widget_set_name(status_, "zemrix-status");
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(lines), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(lines), status_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);

  gtk_container_add(GTK_CONTAINER(header), row);
  return header;
}

GtkWidget* ChatWindow::build_banner() {
  banner_ = gtk_event_box_new();
  gtk_widget_set_name(banner_, "zemrix-banner");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

  banner_label_ = gtk_label_new("");
  gtk_widget_set_name(banner_label_, "zemrix-banner-label");
  gtk_label_set_xalign(GTK_LABEL(banner_label_), 0);
  gtk_label_set_line_wrap(GTK_LABEL(banner_label_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(banner_label_), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(banner_label_), 50);
  set_margins(banner_label_, 14, 10);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_margin_bottom(buttons, 10);
  allow_button_ = _dugme(jezik::tr("Dozvoli"), "da");
  deny_button_ = _dugme(jezik::tr("Odbij"), "ne");
  for (GtkWidget* button : {allow_button_, deny_button_}) {
    gtk_widget_set_margin_start(button, 6);
    gtk_widget_set_margin_end(button, 6);
    gtk_box_pack_start(GTK_BOX(buttons), button, FALSE, FALSE, 0);
  }
  g_signal_connect(allow_button_, "clicked", G_CALLBACK(on_allow), this);
  g_signal_connect(deny_button_, "clicked", G_CALLBACK(on_deny), this);

  gtk_box_pack_start(GTK_BOX(column), banner_label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(banner_), column);
  return banner_;
}

GtkWidget* ChatWindow::build_log() {
  GtkWidget* frame = gtk_event_box_new();
  gtk_widget_set_name(frame, "zemrix-log-frame");

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_name(scroller, "zemrix-log-border");
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
  set_margins(scroller, 10, 8);

  log_ = gtk_text_view_new();
  gtk_widget_set_name(log_, "zemrix-log");
  GtkTextView* view = GTK_TEXT_VIEW(log_);
  gtk_text_view_set_editable(view, FALSE);
  gtk_text_view_set_cursor_visible(view, FALSE);
  gtk_text_view_set_wrap_mode(view, GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(view, 12);
  gtk_text_view_set_right_margin(view, 12);
  gtk_text_view_set_top_margin(view, 10);
  gtk_text_view_set_bottom_margin(view, 10);

  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  gtk_text_buffer_create_tag(buffer, "system", "foreground", "#5b7387", nullptr);
  gtk_text_buffer_create_tag(buffer, "peer", "foreground", "#1b7fb4", nullptr);
  gtk_text_buffer_create_tag(buffer, "me", "foreground", "#1f9d55", nullptr);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_create_mark(buffer, "kraj", &end, FALSE);

  gtk_container_add(GTK_CONTAINER(scroller), log_);
  gtk_container_add(GTK_CONTAINER(frame), scroller);
  return frame;
}

GtkWidget* ChatWindow::build_bottom_row() {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(row, 10);
  gtk_widget_set_margin_end(row, 10);
  gtk_widget_set_margin_bottom(row, 10);

  entry_ = gtk_entry_new();
  gtk_widget_set_name(entry_, "zemrix-entry");
  gtk_entry_set_has_frame(GTK_ENTRY(entry_), FALSE);
  g_signal_connect(entry_, "activate", G_CALLBACK(on_send), this);

  send_button_ = _dugme(jezik::tr("Pošalji"), "plava");
  g_signal_connect(send_button_, "clicked", G_CALLBACK(on_send), this);

  gtk_box_pack_start(GTK_BOX(row), entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), send_button_, FALSE, FALSE, 0);
  return row;
}

// `_dugme`: a flat button in `colour_class` (plava, da, ne); CSS gives it the darker
// shade while hovered or pressed.
GtkWidget* ChatWindow::_dugme(const std::string& text, const char* colour_class) {
  GtkWidget* button = gtk_button_new_with_label(text.c_str());
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  gtk_style_context_add_class(style, "zemrix-dugme");
  gtk_style_context_add_class(style, colour_class);
  g_signal_connect(button, "realize", G_CALLBACK(on_button_realize), nullptr);
  return button;
}

void ChatWindow::append(const std::string& text, Style style) {
  static constexpr const char* TAGS[] = {"system", "peer", "me"};
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_));
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  const std::string line = text + "\n";
  gtk_text_buffer_insert_with_tags_by_name(buffer, &end, line.c_str(), static_cast<gint>(line.size()),
                                           TAGS[static_cast<int>(style)], nullptr);
  GtkTextMark* mark = gtk_text_buffer_get_mark(buffer, "kraj");
  gtk_text_buffer_get_end_iter(buffer, &end);
  gtk_text_buffer_move_mark(buffer, mark, &end);
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(log_), mark);
}

void ChatWindow::set_status(const std::string& text) { gtk_label_set_text(GTK_LABEL(status_), text.c_str()); }

void ChatWindow::show_request(const std::string& req_id, const std::string& text) {
  banner_request_ = req_id;
  gtk_label_set_text(GTK_LABEL(banner_label_), text.c_str());
  gtk_button_set_label(GTK_BUTTON(allow_button_), jezik::tr("Dozvoli").c_str());
  gtk_button_set_label(GTK_BUTTON(deny_button_), jezik::tr("Odbij").c_str());
  gtk_widget_show(banner_);
}

void ChatWindow::hide_banner() { gtk_widget_hide(banner_); }

void ChatWindow::show_window(bool user_wish) {
  if (!auto_show_ && !user_wish) return;
  gtk_window_present(GTK_WINDOW(root_));
  visible_ = true;
}

void ChatWindow::hide_window() {
  gtk_widget_hide(root_);
  visible_ = false;
}

void ChatWindow::send_from_entry() {
  const std::string text = trim(gtk_entry_get_text(GTK_ENTRY(entry_)));
  if (text.empty()) return;
  gtk_entry_set_text(GTK_ENTRY(entry_), "");
  append(popuni(jezik::tr("Ja: {}"), {text}), Style::me);
  if (hooks_.send) hooks_.send(text);
}

int ChatWindow::on_delete(GtkWidget*, void*, void* self) {
  static_cast<ChatWindow*>(self)->hide_window();
  return TRUE;  // hidden, not destroyed
}

void ChatWindow::on_send(GtkWidget*, void* self) { static_cast<ChatWindow*>(self)->send_from_entry(); }

void ChatWindow::on_allow(GtkWidget*, void* self) {
  auto* window = static_cast<ChatWindow*>(self);
  if (window->hooks_.resolve) window->hooks_.resolve(window->banner_request_, true);
}

void ChatWindow::on_deny(GtkWidget*, void* self) {
  auto* window = static_cast<ChatWindow*>(self);
  if (window->hooks_.resolve) window->hooks_.resolve(window->banner_request_, false);
}

std::string ChatWindow::log_text() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  tray::CharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  return text ? text.get() : "";
}

std::string ChatWindow::status_text() const { return gtk_label_get_text(GTK_LABEL(status_)); }

bool ChatWindow::shown() const { return gtk_widget_get_visible(root_); }

std::optional<std::string> ChatWindow::banner_text() const {
  if (!gtk_widget_get_visible(banner_)) return std::nullopt;
  return std::string(gtk_label_get_text(GTK_LABEL(banner_label_)));
}

void ChatWindow::press_banner_button(bool allow) {
  gtk_button_clicked(GTK_BUTTON(allow ? allow_button_ : deny_button_));
}

void ChatWindow::type(const std::string& text) { gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str()); }

void ChatWindow::press_enter() { g_signal_emit_by_name(entry_, "activate"); }

void ChatWindow::click_send() { gtk_button_clicked(GTK_BUTTON(send_button_)); }

void ChatWindow::close() {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  if (GdkWindow* window = gtk_widget_get_window(root_)) event->any.window = GDK_WINDOW(g_object_ref(window));
  event->any.send_event = TRUE;
  gboolean handled = FALSE;
  g_signal_emit_by_name(root_, "delete-event", event, &handled);
  gdk_event_free(event);
}

}  // namespace zemrix::hostui
