// The monitor list, geometry and monitor choice on a screen with two monitors side by
// side.
#include "capture/capture.h"
#include "capture/x_fixture.h"

#include <gtest/gtest.h>

namespace zemrix::capture {
namespace {

using testing::decode;
using testing::DisplayEnv;
using testing::near;
using testing::Rgb;
using testing::XClient;
using testing::Xvfb;

constexpr Rgb BLUE{20, 40, 230};
constexpr Rgb GREEN{30, 200, 40};

// One 3840x1080 screen split into two 1920x1080 monitors; the left one is painted blue and the
// right one green, so each frame shows which monitor was captured.
class TwoMonitors : public ::testing::Test {
 protected:
  TwoMonitors() : server_("3840x1080x24"), env_(server_.name()), client_(server_.name()) {
    client_.set_monitors(2, 1920, 1080);
    client_.fill(0, 0, 1920, 1080, BLUE);
    client_.fill(1920, 0, 1920, 1080, GREEN);
  }

  Xvfb server_;
  DisplayEnv env_;
  XClient client_;
};

// Index 0 is the union of all monitors, followed by one entry per monitor in left-to-right order;
// the labels must match the given strings exactly.
TEST_F(TwoMonitors, ListHasTheUnionFirstThenEachMonitor) {
  const std::vector<Monitor> monitors = list_monitors();
  ASSERT_EQ(monitors.size(), 3u);
  const Monitor expected[] = {{0, "Svi ekrani", 0, 0, 3840, 1080},
                              {1, "Ekran 1", 0, 0, 1920, 1080},
                              {2, "Ekran 2", 1920, 0, 1920, 1080}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(monitors[i].index, expected[i].index);
    EXPECT_EQ(monitors[i].label, expected[i].label);
    EXPECT_EQ(monitors[i].left, expected[i].left);
    EXPECT_EQ(monitors[i].top, expected[i].top);
    EXPECT_EQ(monitors[i].width, expected[i].width);
    EXPECT_EQ(monitors[i].height, expected[i].height);
  }
}

TEST_F(TwoMonitors, GeometryOfTheChosenMonitorWithinTheList) {
  struct Case {
    int monitor;
    int left;
    int width;
  };
  // Out-of-range choices are clamped: 7 falls back to the last monitor (index 2) and -3 to the
  // union (index 0).
  const Case cases[] = {{0, 0, 3840}, {1, 0, 1920}, {2, 1920, 1920}, {7, 1920, 1920}, {-3, 0, 3840}};
  ScreenSource source;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor);
    source.set_monitor(c.monitor);
    const Geometry g = source.geometry();
    EXPECT_EQ(g.left, c.left);
    EXPECT_EQ(g.top, 0);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, 1080);
  }
}

TEST_F(TwoMonitors, FramesShowTheChosenMonitor) {
  // The pointer sits at the bottom-left of the left monitor, well away from the sampled centres.
  client_.warp_pointer(10, 1070);
  ScreenSource source(2, 1920, 65);
  std::optional<Frame> right = source.grab();
  ASSERT_TRUE(right);
  EXPECT_EQ(right->width, 1920);
  EXPECT_TRUE(near(decode(*right).mean_around(960, 540, 30), GREEN));

  // Switching monitors yields a frame even though no pixel changed.
  source.set_monitor(1);
  std::optional<Frame> left = source.grab();
  ASSERT_TRUE(left) << "another monitor is another picture";
  EXPECT_TRUE(near(decode(*left).mean_around(960, 540, 30), BLUE));

  // All screens: 3840 wide, scaled to 1920 and half as high.
  source.set_monitor(0);
  // Scaled from 3840x1080 to 1920x540, the left half's centre is at (480, 270) and the right
  // half's at (1440, 270).
  std::optional<Frame> all = source.grab();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->width, 1920);
  EXPECT_EQ(all->height, 540);
  const testing::Decoded picture = decode(*all);
  EXPECT_TRUE(near(picture.mean_around(480, 270, 20), BLUE));
  EXPECT_TRUE(near(picture.mean_around(1440, 270, 20), GREEN));

  // Drawing on the monitor that is not shared changes nothing in its frames.
  source.set_monitor(1);
  ASSERT_TRUE(source.grab());
  // This rectangle lies at x >= 1920, on monitor 2, so monitor 1's frames must not change.
  client_.fill(2500, 300, 100, 100, BLUE);
  EXPECT_FALSE(source.grab());
}

}  // namespace
}  // namespace zemrix::capture
