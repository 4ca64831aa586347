#include "control/x11_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <charconv>
#include <string>

#include "common/text.h"
#include "control/utf8.h"

namespace zemrix::control {
namespace {

struct NamedKey {
  std::string_view name;
  KeySym keysym;
};

// Every named key besides f1..f24 and single characters; the table in docs/control.md
// lists the same names.
constexpr NamedKey NAMED_KEYS[] = {
    // editing
    {"enter", XK_Return}, {"return", XK_Return}, {"backspace", XK_BackSpace},
    {"tab", XK_Tab}, {"space", XK_space}, {"delete", XK_Delete}, {"del", XK_Delete},
    {"insert", XK_Insert}, {"esc", XK_Escape}, {"escape", XK_Escape},
    // navigation
    {"up", XK_Up}, {"down", XK_Down}, {"left", XK_Left}, {"right", XK_Right},
    {"home", XK_Home}, {"end", XK_End}, {"pageup", XK_Prior}, {"pgup", XK_Prior},
    {"pagedown", XK_Next}, {"pgdn", XK_Next},
    // modifiers and locks
    {"ctrl", XK_Control_L}, {"ctrlleft", XK_Control_L}, {"ctrlright", XK_Control_R},
    {"shift", XK_Shift_L}, {"shiftleft", XK_Shift_L}, {"shiftright", XK_Shift_R},
    {"alt", XK_Alt_L}, {"altleft", XK_Alt_L}, {"altright", XK_Alt_R},
    {"altgr", XK_ISO_Level3_Shift}, {"altgraph", XK_ISO_Level3_Shift},
    {"win", XK_Super_L}, {"winleft", XK_Super_L}, {"winright", XK_Super_R}, {"os", XK_Super_L},
    {"capslock", XK_Caps_Lock}, {"numlock", XK_Num_Lock}, {"scrolllock", XK_Scroll_Lock},
    // system
    {"printscreen", XK_Print}, {"prtsc", XK_Print}, {"prtscr", XK_Print},
    {"prntscrn", XK_Print}, {"print", XK_Print}, {"pause", XK_Pause},
    {"contextmenu", XK_Menu}, {"apps", XK_Menu}, {"menu", XK_Menu},
    // numeric keypad
    {"num0", XK_KP_0}, {"num1", XK_KP_1}, {"num2", XK_KP_2}, {"num3", XK_KP_3},
    {"num4", XK_KP_4}, {"num5", XK_KP_5}, {"num6", XK_KP_6}, {"num7", XK_KP_7},
    {"num8", XK_KP_8}, {"num9", XK_KP_9}, {"add", XK_KP_Add}, {"subtract", XK_KP_Subtract},
    {"multiply", XK_KP_Multiply}, {"divide", XK_KP_Divide}, {"decimal", XK_KP_Decimal},
    // media
    {"volumeup", XF86XK_AudioRaiseVolume}, {"audiovolumeup", XF86XK_AudioRaiseVolume},
    {"volumedown", XF86XK_AudioLowerVolume}, {"audiovolumedown", XF86XK_AudioLowerVolume},
    {"volumemute", XF86XK_AudioMute}, {"audiovolumemute", XF86XK_AudioMute},
    {"playpause", XF86XK_AudioPlay}, {"mediaplaypause", XF86XK_AudioPlay},
    {"nexttrack", XF86XK_AudioNext}, {"mediatracknext", XF86XK_AudioNext},
    {"prevtrack", XF86XK_AudioPrev}, {"mediatrackprevious", XF86XK_AudioPrev},
    {"stop", XF86XK_AudioStop}, {"mediastop", XF86XK_AudioStop},
};

constexpr int FUNCTION_KEY_COUNT = 24;

// f1..f24; XK_F1 to XK_F35 are consecutive.
std::optional<KeySym> function_key(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'f' || name[1] == '0') return std::nullopt;
  int number = 0;
  const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  if (number < 1 || number > FUNCTION_KEY_COUNT) return std::nullopt;
  return XK_F1 + (number - 1);
}

}  // namespace

std::optional<KeySym> x11_keysym_for_name(std::string_view name) {
  if (auto ch = single_character(name)) {
    const KeySym keysym = x11_keysym_for_char(*ch);
    if (keysym == NoSymbol) return std::nullopt;
    return keysym;
  }
  const std::string lower = ascii_lower(name);
  for (const auto& key : NAMED_KEYS) {
    if (key.name == lower) return key.keysym;
  }
  return function_key(lower);
}

KeySym x11_keysym_for_char(char32_t ch) {
  switch (ch) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case U'\x1b': return XK_Escape;
    default: break;
  }
  const bool control_character = ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
  if (control_character) return NoSymbol;
  return xkb_utf32_to_keysym(ch);
}

KeySym x11_unicode_keysym(char32_t ch) {
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  return 0x01000000 | ch;
}

}  // namespace zemrix::control
