// Grabs against a real X server, with another X client changing the screen: a frame is
// handed out exactly when the picture or the pointer changed, or after invalidate().
#include "capture/capture.h"
#include "capture/x_fixture.h"

#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <optional>
#include <ostream>

namespace zemrix::capture {
namespace {

using testing::decode;
using testing::DisplayEnv;
using testing::near;
using testing::Rgb;
using testing::XClient;
using testing::Xvfb;

// These three colours are far enough apart that near(), with its default tolerance of 24 per
// channel, still tells them apart after a JPEG round trip.
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb RED{220, 30, 30};
constexpr Rgb BLUE{20, 40, 230};

// Parameter of the GrabOnServer suite: `name` becomes the test-name suffix through the lambda
// given to INSTANTIATE_TEST_SUITE_P, and `extra` is appended to the Xvfb command line.
struct ServerKind {
  const char* name;
  std::vector<std::string> extra;  // Xvfb arguments
};

// gtest finds this through argument-dependent lookup, so failure messages show the kind's name
// instead of the raw bytes of the struct.
void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

class GrabOnServer : public ::testing::TestWithParam<ServerKind> {
 protected:
  // Members are built in declaration order, so the server exists before DISPLAY points at it and
  // before the client connects; destruction runs in reverse, so the client disconnects before the
  // server is stopped. Every test starts from an all-black screen with the pointer parked at
  // (1600, 900).
  GrabOnServer() : server_("1920x1080x24", GetParam().extra), env_(server_.name()), client_(server_.name()) {
    client_.fill(0, 0, 1920, 1080, BLACK);
    client_.warp_pointer(1600, 900);
  }

  Xvfb server_;
  DisplayEnv env_;
  XClient client_;
};

TEST_P(GrabOnServer, HandsOutAFrameOnlyWhenSomethingChanged) {
  ScreenSource source(1, 0, 65);
  // The first grab has nothing to compare against, so it must hand out a full-size frame.
  std::optional<Frame> first = source.grab();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 1920);
  EXPECT_EQ(first->height, 1080);
  // Nothing changed since the last frame, so the grab yields nullopt.
  EXPECT_FALSE(source.grab()) << "still screen, still pointer";

  client_.fill(100, 100, 300, 200, RED);
  std::optional<Frame> drawn = source.grab();
  ASSERT_TRUE(drawn) << "another client drew";
  // The red rectangle spans x 100..399 and y 100..299, so the 41x41 square around (250, 200) lies
  // wholly inside it.
  EXPECT_TRUE(near(decode(*drawn).mean_around(250, 200, 20), RED));
  EXPECT_FALSE(source.grab());

  // Painting identical pixels may still be reported as drawing, yet the picture is unchanged, so
  // no frame may follow.
  client_.fill(100, 100, 300, 200, RED);
  EXPECT_FALSE(source.grab()) << "drawn again, but the same picture";

  // Covers x 1900..1919 and y 1070..1079; the 7x7 sample around (1910, 1075) stays within it.
  client_.fill(1900, 1070, 20, 10, BLUE);  // the last rows and columns count as well
  std::optional<Frame> corner = source.grab();
  ASSERT_TRUE(corner);
  EXPECT_TRUE(near(decode(*corner).mean_around(1910, 1075, 3), BLUE));

  // Windows of other clients: appearing, and drawn into.
  client_.show_window(800, 200, 200, 100, BLUE);
  // The window covers root x 800..999 and y 200..299, so (900, 250) is its centre.
  std::optional<Frame> window = source.grab();
  ASSERT_TRUE(window);
  EXPECT_TRUE(near(decode(*window).mean_around(900, 250, 20), BLUE));
  // Window coordinates: the fill lands at root x 850..949 and y 220..279, which still contains the
  // 41x41 square around (900, 250).
  client_.fill_window(50, 20, 100, 60, RED);
  std::optional<Frame> window_drawn = source.grab();
  ASSERT_TRUE(window_drawn);
  EXPECT_TRUE(near(decode(*window_drawn).mean_around(900, 250, 20), RED));
  EXPECT_FALSE(source.grab());

  // The picture is untouched; the pointer move alone must produce a frame.
  client_.warp_pointer(700, 600);
  std::optional<Frame> moved = source.grab();
  ASSERT_TRUE(moved) << "only the pointer moved";
  EXPECT_FALSE(source.grab());

  // invalidate() yields exactly one frame on the next grab; the grab after that is again empty.
  source.invalidate();
  EXPECT_TRUE(source.grab()) << "after invalidate";
  EXPECT_FALSE(source.grab());
  // A forced grab hands out a frame even though nothing changed.
  EXPECT_TRUE(source.grab(/*force=*/true));
}

TEST_P(GrabOnServer, FramesShowThePointerWhereItIs) {
  ScreenSource source(1, 0, 90);
  client_.warp_pointer(1000, 500);
  std::optional<Frame> frame = source.grab();
  ASSERT_TRUE(frame);
  const testing::Decoded picture = decode(*frame);
  bool pointer_drawn = false;
  // Scans a 45x45 box near the pointer for any bright-red pixel against the black screen, so no
  // particular cursor shape is assumed.
  for (int y = 485; y < 530 && !pointer_drawn; ++y) {
    for (int x = 985; x < 1030 && !pointer_drawn; ++x) pointer_drawn = picture.at(x, y).r > 150;
  }
  EXPECT_TRUE(pointer_drawn);
  // A tighter tolerance of 4 checks that the area far from the pointer stays truly black.
  EXPECT_TRUE(near(picture.mean_around(1300, 800, 20), BLACK, 4)) << "nothing drawn away from the pointer";

  // The pointer image is not kept in the picture: moving it away leaves black behind.
  client_.warp_pointer(200, 200);
  std::optional<Frame> after = source.grab();
  ASSERT_TRUE(after);
  // The pointer is composited into each frame rather than left in the picture, so its old spot
  // must read black again.
  EXPECT_TRUE(near(decode(*after).mean_around(1005, 510, 12), BLACK, 4));
}

// Each test of GrabOnServer runs twice: once with all extensions, and once with MIT-SHM and DAMAGE
// disabled, so grabs must detect changes without either.
INSTANTIATE_TEST_SUITE_P(
    Servers, GrabOnServer,
    // (An Xvfb without XFIXES aborts when clients close, so the arrow drawn without
    // XFixes is tested on its own.)
    ::testing::Values(ServerKind{"all_extensions", {}},
                      ServerKind{"no_shm_no_damage", {"-extension", "MIT-SHM", "-extension", "DAMAGE"}}),
    [](const ::testing::TestParamInfo<ServerKind>& info) { return std::string(info.param.name); });

// Uses the default 1920x1080 Xvfb and leaves the pointer where the server put it.
class GrabOnOwnServer : public ::testing::Test {
 protected:
  GrabOnOwnServer() : env_(server_.name()), client_(server_.name()) { client_.fill(0, 0, 1920, 1080, BLACK); }

  Xvfb server_;
  DisplayEnv env_;
  XClient client_;
};

TEST_F(GrabOnOwnServer, HiddenPointerMovingGivesNoFrame) {
  // The invisible pointer is set before the source exists, so even the first frame contains no
  // pointer pixels.
  client_.hide_pointer();
  ScreenSource source(1, 0, 65);
  ASSERT_TRUE(source.grab());
  client_.warp_pointer(300, 300);
  // Moving an invisible pointer leaves every pixel of the frame the same, so no frame is handed
  // out.
  EXPECT_FALSE(source.grab());
}

TEST_F(GrabOnOwnServer, FrameSizeFollowsMaxWidth) {
  struct Case {
    int max_width;
    int width;
    int height;
  };
  // 1080 * 1000 / 1920 = 562.5, which goes to the even neighbour.
  const Case cases[] = {{0, 1920, 1080},   {1920, 1920, 1080}, {4000, 1920, 1080},
                        {1000, 1000, 562}, {1440, 1440, 810},  {640, 640, 360}};
  // The cases follow the aspect ratio: 1440 gives 1080*1440/1920 = 810, 640 gives 360, and 0 or
  // any width of 1920 or more keeps the native size.
  ScreenSource source(1, 0, 65);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_width);
    source.set_max_width(c.max_width);
    // Forced, because the screen does not change between cases.
    std::optional<Frame> frame = source.grab(/*force=*/true);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    const testing::Decoded picture = decode(*frame);
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // The frames are expected to use 4:2:0 chroma subsampling, which is why the scaled sizes above
    // come out even.
    EXPECT_EQ(picture.subsampling, TJSAMP_420);
  }
}

TEST_F(GrabOnOwnServer, QualityIsUsed) {
  // A seeded noise patch compresses badly, so its JPEG size depends strongly on quality.
  client_.noise(0, 0, 800, 600, 7);
  ScreenSource source(1, 0, 20);
  std::optional<Frame> low = source.grab();
  source.set_quality(90);
  std::optional<Frame> unchanged = source.grab();
  // Changing only the quality does not count as a change; a forced grab is needed to see its
  // effect.
  EXPECT_FALSE(unchanged) << "a new quality alone is no change";
  std::optional<Frame> high = source.grab(/*force=*/true);
  ASSERT_TRUE(low && high);
  // Quality 90 must give more than twice the bytes of quality 20 for the same picture.
  EXPECT_GT(high->jpeg.size(), low->jpeg.size() * 2);
}

}  // namespace
}  // namespace zemrix::capture
