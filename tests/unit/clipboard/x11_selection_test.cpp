// The selection owner as ICCCM readers see it: TARGETS, TIMESTAMP, MULTIPLE and refusals,
// asked for by a plain X client.
#include "clipboard/x11_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "clipboard/x_clipboard_support.h"

namespace zemrix::clipboard::x11 {
namespace {

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// A minimal requestor with its own connection and window.
class Requestor {
 public:
  Requestor() : c_(xcb_connect(nullptr, nullptr)) {
    EXPECT_EQ(xcb_connection_has_error(c_), 0);
    window_ = xcb_generate_id(c_);
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  ~Requestor() { xcb_disconnect(c_); }

  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  std::string name(xcb_atom_t atom) {
    auto* reply = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr);
    std::string name(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    std::free(reply);
    return name;
  }

  // Converts CLIPBOARD to `target` into `property`; the property the owner names in its
  // answer (None for a refusal).
  xcb_atom_t convert(const std::string& target, xcb_atom_t property) {
    xcb_convert_selection(c_, window_, atom("CLIPBOARD"), atom(target), property,
                          XCB_CURRENT_TIME);
    xcb_flush(c_);
    for (;;) {
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        if (::poll(&fd, 1, 5000) <= 0) return XCB_NONE;
        continue;
      }
      const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      const auto answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
      std::free(event);
      if (notify) return answered;
    }
  }

  std::string bytes(xcb_atom_t property) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
        nullptr);
    std::string data(static_cast<const char*>(xcb_get_property_value(reply)),
                     xcb_get_property_value_length(reply));
    std::free(reply);
    return data;
  }

  std::vector<xcb_atom_t> atoms(xcb_atom_t property) {
    const std::string data = bytes(property);
    std::vector<xcb_atom_t> atoms(data.size() / 4);
    std::memcpy(atoms.data(), data.data(), atoms.size() * 4);
    return atoms;
  }

  void set_atoms(xcb_atom_t property, xcb_atom_t type, const std::vector<xcb_atom_t>& atoms) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, property, type, 32,
                        static_cast<std::uint32_t>(atoms.size()), atoms.data());
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_ = XCB_NONE;
};

const auto* const private_display =
    ::testing::AddGlobalTestEnvironment(new zemrix::test::PrivateDisplay);

TEST(X11Selection, OwnerAnswersTheStandardTargetsAndRefusesOthers) {
  own({{"UTF8_STRING", "UTF8_STRING", "višestruko"}, {"x-test/jedan", "x-test/jedan", "1"}});
  Requestor r;
  const xcb_atom_t p1 = r.atom("_P1"), p2 = r.atom("_P2"), p3 = r.atom("_P3");

  ASSERT_EQ(r.convert("TARGETS", p1), p1);
  std::vector<std::string> targets;
  for (xcb_atom_t atom : r.atoms(p1)) targets.push_back(r.name(atom));
  EXPECT_THAT(targets, IsSupersetOf({"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING",
                                     "x-test/jedan"}));

  ASSERT_EQ(r.convert("TIMESTAMP", p1), p1);
  EXPECT_THAT(r.atoms(p1), ElementsAre(::testing::Ne(0u)));

  EXPECT_EQ(r.convert("x-test/nema", p1), static_cast<xcb_atom_t>(XCB_NONE));

  // MULTIPLE: each pair converted on its own, a refused one answered with None.
  const xcb_atom_t pairs = r.atom("_PAROVI");
  r.set_atoms(pairs, r.atom("ATOM_PAIR"),
              {r.atom("UTF8_STRING"), p1, r.atom("x-test/nema"), p2, r.atom("x-test/jedan"), p3});
  ASSERT_EQ(r.convert("MULTIPLE", pairs), pairs);
  EXPECT_THAT(r.atoms(pairs), ElementsAre(r.atom("UTF8_STRING"), p1, r.atom("x-test/nema"),
                                          static_cast<xcb_atom_t>(XCB_NONE),
                                          r.atom("x-test/jedan"), p3));
  EXPECT_EQ(r.bytes(p1), "višestruko");
  EXPECT_EQ(r.bytes(p3), "1");
}

}  // namespace
}  // namespace zemrix::clipboard::x11
