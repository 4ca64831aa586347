// Mapping of fractional positions to absolute pixels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "control/control.h"

namespace zemrix::control {
namespace {

using json = nlohmann::json;

struct AbsoluteCase {
  Geometry geometry;
  json x;
  json y;
  Point expected;
};

TEST(Absolute, MapsClampsAndRoundsHalvesToEven) {
  const Geometry left_monitor{-1920, 0, 1920, 900};
  const Geometry small{10, 20, 5, 3};
  const AbsoluteCase cases[] = {
      {left_monitor, 0.5, 0.5, {-960, 450}},
      {left_monitor, 1.0, 1.0, {0, 900}},  // the far edge itself, not one pixel short of it
      {left_monitor, -3, 7, {-1920, 900}},
      {left_monitor, 0.0, 0.0, {-1920, 0}},
      // 10 + 2.5 = 12.5 -> 12 and 20 + 1.5 = 21.5 -> 22: halves go to the even neighbour
      {small, 0.5, 0.5, {12, 22}},
      {small, 0.7, 0.1, {14, 20}},  // 13.5 -> 14, 20.3 -> 20
      {small, 0.3, 0.9, {12, 23}},  // 11.5 -> 12, 22.7 -> 23
      // numeric strings, with the spellings a number may have
      {left_monitor, "0.25", " 0.5 ", {-1440, 450}},
      {left_monitor, "+1e-1", "-0", {-1728, 0}},
      {left_monitor, "inf", "-inf", {0, 0}},
      {left_monitor, json(std::uint64_t{5}), json(-1), {0, 0}},
  };
  InputController controller({0, 0, 0, 0});
  for (const auto& c : cases) {
    controller.set_geometry(c.geometry);
    const Point got = controller._absolute(c.x, c.y);
    EXPECT_EQ(got, c.expected) << "x=" << c.x << " y=" << c.y << " -> " << got.x << ',' << got.y;
  }
}

TEST(Absolute, RefusesValuesThatAreNotNumbers) {
  InputController controller({0, 0, 100, 100});
  for (const json& bad : {json(nullptr), json("abc"), json("nan"), json("0.5px"), json(""),
                          json(true), json::array({0.5}), json::object()}) {
    EXPECT_THROW(controller._absolute(bad, 0.5), std::invalid_argument) << bad;
    EXPECT_THROW(controller._absolute(0.5, bad), std::invalid_argument) << bad;
  }
}

TEST(Absolute, FollowsANewGeometry) {
  InputController controller({0, 0, 100, 100});
  controller.set_geometry({1920, 0, 1280, 1024});
  EXPECT_EQ(controller.geometry(), (Geometry{1920, 0, 1280, 1024}));
  EXPECT_EQ(controller._absolute(0.5, 0.5), (Point{2560, 512}));
}

}  // namespace
}  // namespace zemrix::control
