// Pictures of the host interface: the tray icon and the logo.
#pragma once

#include <filesystem>
#include <optional>

#include "tray/tray.h"

namespace zemrix::hostui {

inline constexpr int ICON_SIZE = 64;
inline constexpr int ICON_LOGO_HEIGHT = 58;  // the logo's height in the tray picture

// The brand folder (logo.png, zemrix.png, zemrix.ico, each optional): `brand` in the
// support-file folder, which is the repository's web/ folder in a development run.
std::filesystem::path brand_dir();

// logo.png of `brand` as RGBA, scaled (high-quality filter) to `height` pixels and
// max(1, height * width / original height) across; nothing when the file is missing or
// cannot be read.
std::optional<tray::Picture> load_logo(const std::filesystem::path& brand, int height);

// The tray picture, 64 x 64 RGBA on transparency: `logo` (as `load_logo` gives it at
// ICON_LOGO_HEIGHT) centred, or a drawn monitor without one; with a green dot at the top
// right when `connected`.
tray::Picture make_icon(const std::optional<tray::Picture>& logo, bool connected);
// As above, with the logo of `brand` read now.
tray::Picture make_icon(const std::filesystem::path& brand, bool connected);

}  // namespace zemrix::hostui
