#include "hostui/ikona.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/paths.h"
#include "tray/glib_support.h"

namespace zemrix::hostui {

namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba MONITOR_BLUE = {46, 162, 221, 255};
constexpr Rgba CONNECTED_GREEN = {34, 160, 107, 255};
using PixbufPtr = tray::GObjectPtr<GdkPixbuf>;

// Python-style division: rounds towards minus infinity, so a logo wider than the icon
// is centred too.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

tray::Picture transparent(int width, int height) {
  tray::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return picture;
}

void put(tray::Picture& picture, int x, int y, const Rgba& colour) {
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
  std::copy(colour.begin(), colour.end(),
            picture.rgba.begin() + (static_cast<std::size_t>(y) * picture.width + x) * 4);
}

// Every point from (x0, y0) to (x1, y1), both corners included.
void fill_rect(tray::Picture& picture, int x0, int y0, int x1, int y1, const Rgba& colour) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) put(picture, x, y, colour);
}

void fill_rounded_rect(tray::Picture& picture, int x0, int y0, int x1, int y1, int radius,
                       const Rgba& colour) {
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // Distance from the centre of the corner's quarter circle, zero outside the corners.
      const int dx = x < x0 + radius ? x0 + radius - x : (x > x1 - radius ? x - (x1 - radius) : 0);
      const int dy = y < y0 + radius ? y0 + radius - y : (y > y1 - radius ? y - (y1 - radius) : 0);
      if (dx * dx + dy * dy <= radius * radius) put(picture, x, y, colour);
    }
  }
}

// The disc inscribed in the pixels from (x0, y0) to (x1, y1), both included.
void fill_disc(tray::Picture& picture, int x0, int y0, int x1, int y1, const Rgba& colour) {
  const double cx = (x0 + x1 + 1) / 2.0;
  const double cy = (y0 + y1 + 1) / 2.0;
  const double r = (x1 - x0 + 1) / 2.0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - cx;
      const double dy = y + 0.5 - cy;
      if (dx * dx + dy * dy <= r * r) put(picture, x, y, colour);
    }
  }
}

void draw_monitor(tray::Picture& picture) {
  fill_rounded_rect(picture, 6, 12, 58, 44, 5, MONITOR_BLUE);
  fill_rect(picture, 26, 44, 38, 52, MONITOR_BLUE);
  fill_rect(picture, 18, 52, 46, 56, MONITOR_BLUE);
}

// Draws `logo` with its top left corner at (left, top). The icon is still fully
// transparent where the logo goes, so compositing it over the icon is a plain copy.
void paste(tray::Picture& picture, const tray::Picture& logo, int left, int top) {
  for (int y = 0; y < logo.height; ++y) {
    for (int x = 0; x < logo.width; ++x) {
      const auto* source = &logo.rgba[(static_cast<std::size_t>(y) * logo.width + x) * 4];
      put(picture, left + x, top + y, {source[0], source[1], source[2], source[3]});
    }
  }
}

tray::Picture to_picture(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  tray::Picture picture = transparent(width, height);
  for (int y = 0; y < height; ++y)
    std::copy_n(pixels + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 4,
                picture.rgba.begin() + static_cast<std::size_t>(y) * width * 4);
  return picture;
}

}  // namespace

std::filesystem::path brand_dir() { return paths::support_dir() / "brand"; }

std::optional<tray::Picture> load_logo(const std::filesystem::path& brand, int height) {
  const std::filesystem::path file = brand / "logo.png";
  std::error_code ec;
  if (height < 1 || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;

  GError* raw_error = nullptr;
  PixbufPtr loaded(gdk_pixbuf_new_from_file(file.c_str(), &raw_error));
  tray::ErrorPtr error(raw_error);
  if (!loaded || gdk_pixbuf_get_bits_per_sample(loaded.get()) != 8) return std::nullopt;
  // The same layout whatever the file held: 8-bit RGBA.
  PixbufPtr rgba(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;

  const long long original_width = gdk_pixbuf_get_width(rgba.get());
  const long long original_height = gdk_pixbuf_get_height(rgba.get());
  if (original_width < 1 || original_height < 1) return std::nullopt;
  const int width =
      static_cast<int>(std::clamp<long long>(height * original_width / original_height, 1, 1 << 14));
  // HYPER is gdk-pixbuf's windowed-sinc filter, the nearest to Lanczos it offers.
  PixbufPtr scaled(gdk_pixbuf_scale_simple(rgba.get(), width, height, GDK_INTERP_HYPER));
  if (!scaled) return std::nullopt;
  return to_picture(scaled.get());
}

tray::Picture make_icon(const std::optional<tray::Picture>& logo, bool connected) {
  tray::Picture icon = transparent(ICON_SIZE, ICON_SIZE);
  if (logo)
    paste(icon, *logo, floor_div(ICON_SIZE - logo->width, 2), floor_div(ICON_SIZE - logo->height, 2));
  else
    draw_monitor(icon);
  if (connected) fill_disc(icon, 42, 2, 62, 22, CONNECTED_GREEN);
  return icon;
}

tray::Picture make_icon(const std::filesystem::path& brand, bool connected) {
  return make_icon(load_logo(brand, ICON_LOGO_HEIGHT), connected);
}

}  // namespace zemrix::hostui
