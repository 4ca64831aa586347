// The input controller against a private X server: what arrives at a real window.
// gtest comes before the X headers, whose macros (None, Bool) would break it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "control/control.h"
#include "control/private_x_server.h"
#include "control/x_test_window.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zemrix::control {
namespace {

using json = nlohmann::json;
using test::ButtonEvent;
using test::XTestWindow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const Status x_threads = XInitThreads();

constexpr const char* VIEW_ONLY = "Sesija je u rezimu samo-gledanje";

class InputControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::PrivateXServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
    ASSERT_TRUE(window.open()) << "no connection to " << server_->display();
  }

  static inline test::PrivateXServer* server_ = nullptr;

  XTestWindow window;
  InputController controller{Geometry{100, 50, 800, 600}};
};

TEST_F(InputControllerTest, DisabledControllerAnswersEveryEventWithTheViewOnlyText) {
  controller.apply({{"action", "move"}, {"x", 0.5}, {"y", 0.5}});
  const auto pointer_before = window.pointer();
  controller.set_enabled(false);
  for (const json& event : {json{{"action", "move"}, {"x", 0.1}, {"y", 0.1}},
                            json{{"action", "click"}, {"button", "nope"}},
                            json{{"action", "key"}, {"key", "Enter"}},
                            json{{"action", "text"}, {"text", "abc"}},
                            json{{"action", "combo"}, {"combo", "ctrl_alt_del"}},
                            json{{"action", "fly"}}, json::object()}) {
    EXPECT_EQ(controller.apply(event), VIEW_ONLY) << event;
  }
  EXPECT_EQ(window.pointer(), pointer_before);
  EXPECT_THAT(window.key_strokes(), IsEmpty());
  EXPECT_THAT(window.buttons(), IsEmpty());

  controller.set_enabled(true);
  EXPECT_EQ(controller.apply({{"action", "key"}, {"key", "Enter"}}), std::nullopt);
  EXPECT_THAT(window.key_strokes(), ElementsAre("+Return", "-Return"));
}

struct ProblemCase {
  json event;
  std::string text;
};

TEST_F(InputControllerTest, RefusedEventsGetTheirProblemTextAndInjectNothing) {
  const ProblemCase cases[] = {
      {json::object(), "Nepoznata akcija: null"},
      {json::array({"move"}), "Nepoznata akcija: null"},
      {{{"action", "jump"}}, "Nepoznata akcija: jump"},
      {{{"action", 7}}, "Nepoznata akcija: 7"},
      {{{"action", "click"}, {"button", "back"}}, "Nepoznato dugme: back"},
      // the button is judged before the position
      {{{"action", "down"}, {"button", nullptr}, {"x", "bad"}}, "Nepoznato dugme: null"},
      {{{"action", "dblclick"}, {"button", 2}}, "Nepoznato dugme: 2"},
      {{{"action", "combo"}}, "Nepoznata kombinacija: null"},
      {{{"action", "combo"}, {"combo", "ctrl_alt_backspace"}}, "Nepoznata kombinacija: ctrl_alt_backspace"},
      {{{"action", "key"}}, "Nedostaje 'key'"},
      {{{"action", "key"}, {"key", ""}}, "Nedostaje 'key'"},
      {{{"action", "key"}, {"key", nullptr}}, "Nedostaje 'key'"},
      {{{"action", "key"}, {"key", "Dead"}}, "invalid_argument: Nepoznat taster: dead"},
      {{{"action", "key"}, {"key", "F25"}}, "invalid_argument: Nepoznat taster: f25"},
      // an unknown name anywhere in a chord: nothing is pressed, not even the modifiers before it
      {{{"action", "key"}, {"key", "a"}, {"modifiers", {"Control", "Hyper"}}},
       "invalid_argument: Nepoznat taster: Hyper"},
      {{{"action", "key"}, {"key", 5}}, "invalid_argument: 'key' nije tekst: 5"},
      {{{"action", "key"}, {"key", "a"}, {"modifiers", "Control"}},
       "invalid_argument: 'modifiers' nije niz naziva tastera: \"Control\""},
      {{{"action", "move"}, {"x", nullptr}}, "invalid_argument: Pozicija 'x' nije broj: null"},
      {{{"action", "click"}, {"x", 0.5}, {"y", "pola"}},
       "invalid_argument: Pozicija 'y' nije broj: \"pola\""},
      {{{"action", "scroll"}, {"amount", "1.5"}}, "invalid_argument: 'amount' nije cijeli broj: \"1.5\""},
      {{{"action", "scroll"}, {"amount", nullptr}}, "invalid_argument: 'amount' nije cijeli broj: null"},
      {{{"action", "scroll"}, {"amount", 1e12}}, "out_of_range: 'amount' je izvan opsega: 1000000000000.0"},
      {{{"action", "text"}, {"text", 5}}, "invalid_argument: 'text' nije tekst: 5"},
      // a character no key can type: nothing of the text is typed
      {{{"action", "text"}, {"text", "ab\x01"}}, "invalid_argument: Znak U+0001 se ne moze otkucati"},
  };
  const auto pointer_before = window.pointer();
  for (const auto& c : cases) {
    EXPECT_EQ(controller.apply(c.event), c.text) << c.event;
  }
  EXPECT_EQ(window.pointer(), pointer_before);
  EXPECT_THAT(window.key_strokes(), IsEmpty());
  EXPECT_THAT(window.buttons(), IsEmpty());
}

TEST_F(InputControllerTest, MovesReachThePointer) {
  EXPECT_EQ(controller.apply({{"action", "move"}, {"x", 0.5}, {"y", "0.25"}}), std::nullopt);
  EXPECT_EQ(window.pointer(), std::make_pair(500, 200));
  EXPECT_EQ(controller.apply({{"action", "move"}}), std::nullopt);  // absent fractions are 0
  EXPECT_EQ(window.pointer(), std::make_pair(100, 50));
  EXPECT_EQ(controller.apply({{"action", "move"}, {"x", 2}, {"y", 1}}), std::nullopt);
  EXPECT_EQ(window.pointer(), std::make_pair(900, 650));

  controller.set_geometry({960, 540, 960, 540});
  EXPECT_EQ(controller.apply({{"action", "move"}, {"x", 0.5}, {"y", 0.5}}), std::nullopt);
  EXPECT_EQ(window.pointer(), std::make_pair(1440, 810));
}

struct ButtonCase {
  json event;
  std::vector<ButtonEvent> expected;
};

TEST_F(InputControllerTest, ButtonsArriveAtThePosition) {
  const ButtonCase cases[] = {
      {{{"action", "click"}, {"x", 0.5}, {"y", 0.5}}, {{true, 1, 500, 350}, {false, 1, 500, 350}}},
      {{{"action", "click"}, {"x", 0.25}, {"y", 0.5}, {"button", "right"}},
       {{true, 3, 300, 350}, {false, 3, 300, 350}}},
      {{{"action", "dblclick"}, {"x", 0.5}, {"y", 0.25}, {"button", "middle"}},
       {{true, 2, 500, 200}, {false, 2, 500, 200}, {true, 2, 500, 200}, {false, 2, 500, 200}}},
      {{{"action", "down"}, {"x", 0.1}, {"y", 0.1}}, {{true, 1, 180, 110}}},
      {{{"action", "up"}, {"x", 0.2}, {"y", 0.1}}, {{false, 1, 260, 110}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controller.apply(c.event), std::nullopt) << c.event;
    EXPECT_THAT(window.buttons(), ElementsAreArray(c.expected)) << c.event;
  }
}

TEST_F(InputControllerTest, ButtonsHeldDownAreReleasedWhenTheControllerGoes) {
  {
    InputController session_controller({0, 0, 1920, 1080});
    session_controller.apply({{"action", "down"}, {"x", 0.5}, {"y", 0.5}, {"button", "right"}});
    EXPECT_THAT(window.buttons(), ElementsAre(ButtonEvent{true, 3, 960, 540}));
  }
  EXPECT_THAT(window.buttons(), ElementsAre(ButtonEvent{false, 3, 960, 540}));
}

// Positive amounts turn the wheel up (button 4), negative ones down (button 5).
TEST_F(InputControllerTest, ScrollTurnsTheWheelByWholeNotches) {
  struct ScrollCase {
    json event;
    unsigned button;
    int notches;
    std::pair<int, int> at;
  };
  const ScrollCase cases[] = {
      {{{"action", "scroll"}, {"amount", 3}}, 4, 3, {500, 350}},  // middle of the monitor
      {{{"action", "scroll"}, {"amount", -2}, {"x", 0}, {"y", 1}}, 5, 2, {100, 650}},
      {{{"action", "scroll"}, {"amount", 2.9}}, 4, 2, {500, 350}},
      {{{"action", "scroll"}, {"amount", -1.7}}, 5, 1, {500, 350}},
      {{{"action", "scroll"}, {"amount", "-1"}}, 5, 1, {500, 350}},
      {{{"action", "scroll"}, {"amount", 0.4}, {"x", 0.25}}, 4, 0, {300, 350}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(controller.apply(c.event), std::nullopt) << c.event;
    std::vector<ButtonEvent> expected;
    for (int i = 0; i < c.notches; ++i) {
      expected.push_back({true, c.button, c.at.first, c.at.second});
      expected.push_back({false, c.button, c.at.first, c.at.second});
    }
    EXPECT_THAT(window.buttons(), ElementsAreArray(expected)) << c.event;
    EXPECT_EQ(window.pointer(), c.at) << c.event;
  }
}

struct KeyCase {
  json event;
  std::vector<std::string> strokes;
};

TEST_F(InputControllerTest, KeysAndChordsArriveInOrder) {
  const KeyCase cases[] = {
      {{{"key", "Enter"}}, {"+Return", "-Return"}},
      {{{"key", "F5"}}, {"+F5", "-F5"}},
      {{{"key", "f24"}}, {"+F24", "-F24"}},  // missing from the layout: a borrowed keycode
      {{{"key", " "}}, {"+space", "-space"}},
      {{{"key", "ArrowLeft"}}, {"+Left", "-Left"}},
      {{{"key", "PageDown"}}, {"+Next", "-Next"}},
      {{{"key", "PrintScreen"}}, {"+Print", "-Print"}},
      {{{"key", "ContextMenu"}}, {"+Menu", "-Menu"}},
      {{{"key", "Meta"}}, {"+Super_L", "-Super_L"}},
      {{{"key", "Control"}}, {"+Control_L", "-Control_L"}},
      // a single character without modifiers is typed, keeping its case
      {{{"key", "A"}}, {"+Shift_L", "+a", "-a", "-Shift_L"}},
      {{{"key", "a"}, {"modifiers", {"Control"}}}, {"+Control_L", "+a", "-a", "-Control_L"}},
      // with modifiers the key is pressed in lower case; Shift comes from the modifiers
      {{{"key", "A"}, {"modifiers", {"Control", "Shift"}}},
       {"+Control_L", "+Shift_L", "+a", "-a", "-Shift_L", "-Control_L"}},
      {{{"key", "Tab"}, {"modifiers", {"Alt", "Shift"}}},
       {"+Alt_L", "+Shift_L", "+Tab", "-Tab", "-Shift_L", "-Alt_L"}},
      {{{"key", "ArrowUp"}, {"modifiers", {"Meta"}}}, {"+Super_L", "+Up", "-Up", "-Super_L"}},
      {{{"key", "Ž"}, {"modifiers", {"ctrl"}}}, {"+Control_L", "+zcaron", "-zcaron", "-Control_L"}},
  };
  for (const auto& c : cases) {
    json event = c.event;
    event["action"] = "key";
    EXPECT_EQ(controller.apply(event), std::nullopt) << event;
    EXPECT_THAT(window.key_strokes(), ElementsAreArray(c.strokes)) << event;
  }
}

TEST_F(InputControllerTest, EveryComboPressesItsKeysAndReleasesThemInReverse) {
  const std::map<std::string, std::vector<std::string>> symbols = {
      {"ctrl_alt_del", {"Control_L", "Alt_L", "Delete"}},
      {"alt_tab", {"Alt_L", "Tab"}},
      {"win", {"Super_L"}},
      {"win_d", {"Super_L", "d"}},
      {"win_e", {"Super_L", "e"}},
      {"win_r", {"Super_L", "r"}},
      {"alt_f4", {"Alt_L", "F4"}},
      {"ctrl_shift_esc", {"Control_L", "Shift_L", "Escape"}},
      {"esc", {"Escape"}},
      {"print_screen", {"Print"}},
  };
  ASSERT_EQ(COMBOS.size(), symbols.size());
  for (const auto& [name, keys] : symbols) {
    ASSERT_TRUE(COMBOS.contains(name)) << name;
    std::vector<std::string> expected;
    for (const auto& key : keys) expected.push_back("+" + key);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) expected.push_back("-" + *key);

    const auto problem = controller.apply({{"action", "combo"}, {"combo", name}});
    if (name == "ctrl_alt_del") {
      EXPECT_EQ(problem, "Ctrl+Alt+Del zahtijeva agenta pokrenutog kao servis sa SYSTEM pravima; "
                         "Windows ga inace ignorise");
    } else {
      EXPECT_EQ(problem, std::nullopt) << name;
    }
    EXPECT_THAT(window.key_strokes(), ElementsAreArray(expected)) << name;
  }
}

TEST_F(InputControllerTest, TextArrivesCharacterByCharacterIncludingCharactersTheLayoutLacks) {
  EXPECT_EQ(controller.apply({{"action", "text"}, {"text", "aB1!ž€ Ž\tx\r\ny\n"}}), std::nullopt);
  EXPECT_THAT(window.typed(), ElementsAre("a", "B", "1", "exclam", "zcaron", "EuroSign", "space",
                                          "Zcaron", "Tab", "x", "Return", "y", "Return"));
  EXPECT_EQ(controller.apply({{"action", "text"}, {"text", "\xd0\x96\xe4\xb8\xad"}}), std::nullopt);
  EXPECT_THAT(window.typed(), ElementsAre("Cyrillic_ZHE", "U4E2D"));
  EXPECT_EQ(controller.apply({{"action", "key"}, {"key", "€"}}), std::nullopt);
  EXPECT_THAT(window.typed(), ElementsAre("EuroSign"));
  for (const json& nothing : {json{{"action", "text"}}, json{{"action", "text"}, {"text", ""}}}) {
    EXPECT_EQ(controller.apply(nothing), std::nullopt);
  }
  EXPECT_THAT(window.typed(), IsEmpty());
}

// Whether any keycode of the server's keyboard mapping carries `keysym`.
bool layout_has(Display* display, KeySym keysym) {
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  KeySym* symbols = XGetKeyboardMapping(display, min_code, max_code - min_code + 1, &per_code);
  bool found = false;
  for (int i = 0; i < (max_code - min_code + 1) * per_code; ++i) found = found || symbols[i] == keysym;
  XFree(symbols);
  return found;
}

TEST_F(InputControllerTest, BorrowedKeycodesAreReturnedWhenTheControllerGoes) {
  ASSERT_FALSE(layout_has(window.display(), XK_EuroSign));
  {
    InputController session_controller({0, 0, 1920, 1080});
    EXPECT_EQ(session_controller.apply({{"action", "text"}, {"text", "€"}}), std::nullopt);
    EXPECT_THAT(window.typed(), ElementsAre("EuroSign"));
    EXPECT_TRUE(layout_has(window.display(), XK_EuroSign));
  }
  EXPECT_FALSE(layout_has(window.display(), XK_EuroSign));
}

TEST_F(InputControllerTest, MoreMissingCharactersThanBorrowableKeycodesAllGetTyped) {
  // Eight keycodes at most are borrowed; the ninth character and later reuse the oldest.
  // Only the last eight can still be read back from the mapping afterwards.
  const std::string text = "ščćđžŠČĆĐŽ";
  EXPECT_EQ(controller.apply({{"action", "text"}, {"text", text}}), std::nullopt);
  const auto typed = window.typed();
  ASSERT_EQ(typed.size(), 10u);
  EXPECT_THAT(std::vector<std::string>(typed.begin() + 2, typed.end()),
              ElementsAre("cacute", "dstroke", "zcaron", "Scaron", "Ccaron", "Cacute", "Dstroke",
                          "Zcaron"));
}

TEST_F(InputControllerTest, DisablingStopsTypingBeforeTheNextCharacter) {
  const std::string long_text(2000, 'q');  // ten seconds of typing
  std::optional<std::string> result;
  std::thread typing([&] { result = controller.apply({{"action", "text"}, {"text", long_text}}); });
  const bool started = window.wait_for_key_press(std::chrono::seconds(10));
  controller.set_enabled(false);
  typing.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(result, VIEW_ONLY);
  const auto typed = window.typed();
  EXPECT_GE(typed.size(), 1u);
  EXPECT_LT(typed.size(), long_text.size());
}

}  // namespace
}  // namespace zemrix::control
