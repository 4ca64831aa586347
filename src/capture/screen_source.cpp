#include "capture/capture.h"

#include "capture/capture_thread.h"
#include "capture/jpeg_encoder.h"
#include "capture/picture_memory.h"
#include "capture/platform.h"
#include "capture/pointer_mark.h"
#include "capture/scaling.h"
#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace zemrix::capture {

namespace {

// Drawing that the damage reports miss (a client writing straight to the screen) shows
// up at the latest after this long.
constexpr std::chrono::seconds FULL_CHECK_PERIOD{2};
// Changed rows are shot in at most this many requests; runs of changed bands closer
// than JOIN_GAP_BANDS are shot together.
constexpr int MAX_SHOTS_PER_GRAB = 8;
constexpr int JOIN_GAP_BANDS = 2;
// The arrow grows with frames wider than this.
constexpr double ARROW_BASE_WIDTH = 900.0;

struct Settings {
  int monitor;
  int max_width;
  int quality;
};

std::string monitor_label(int index) {
  return index == 0 ? ALL_SCREENS_LABEL : "Ekran " + std::to_string(index);
}

// The monitor list's rectangles: the bounding rectangle of all monitors, then each one.
std::vector<Rect> monitor_rects(Grabber& grabber) {
  std::vector<Rect> rects = grabber.monitors();
  int left = rects.front().left;
  int top = rects.front().top;
  int right = left + rects.front().width;
  int bottom = top + rects.front().height;
  for (const Rect& r : rects) {
    left = std::min(left, r.left);
    top = std::min(top, r.top);
    right = std::max(right, r.left + r.width);
    bottom = std::max(bottom, r.top + r.height);
  }
  rects.insert(rects.begin(), Rect{left, top, right - left, bottom - top});
  return rects;
}

int clamp_index(int index, std::size_t count) { return std::clamp(index, 0, static_cast<int>(count) - 1); }

bool overlaps_columns(const Rect& r, const Rect& area) {
  return r.left < area.left + area.width && r.left + r.width > area.left;
}

bool all_transparent(const CursorImage& image) {
  return std::none_of(image.argb.begin(), image.argb.end(),
                      [](std::uint32_t pixel) { return (pixel >> 24) != 0; });
}

// The fast-path facility, loaded at the first grab of any source and kept (or found
// missing) for the rest of the process.
FastPath* fast_path() {
  static std::once_flag once;
  static std::unique_ptr<FastPath> facility;
  std::call_once(once, [] {
    try {
      facility = load_fast_path();
    } catch (const std::exception& e) {
      log_line(std::string("[capture] Brzo snimanje nije dostupno (") + e.what() +
               "); koristi se rezervni grabber");
    }
  });
  return facility.get();
}

std::string next_thread_name() {
  static std::atomic<int> counter{0};
  return "zemrix-capture-" + std::to_string(++counter);
}

// What a source keeps from grab to grab. Used only on the source's capture thread.
class Grabbing {
 public:
  std::optional<Frame> grab(const Settings& settings, bool force);

 private:
  std::optional<Pixels> fast_shot(int monitor);
  Pixels fallback_shot(ThreadScreen& screen, const Rect& area);
  void mark_drawn_bands(bool can_tell, const Rect& area);
  Frame encode(const Pixels& picture, const Rect& area, std::optional<Point> pointer,
               const CursorImage* image, const Settings& settings);
  const CursorImage& arrow_for(int frame_width);

  // fast path
  std::unique_ptr<Camera> camera_;
  int camera_monitor_ = -1;
  bool kamera_pala_ = false;

  // the picture
  std::optional<Rect> area_;  // the area the grabber has selected
  bool buffer_stale_ = true;  // the grabber's buffer may miss drawing: shoot it whole
  std::chrono::steady_clock::time_point last_full_check_{};
  std::vector<Rect> drawn_;
  BandSet bands_;
  std::vector<RowRange> ranges_;
  PictureMemory memory_;

  // what the last frame handed out showed besides the picture
  bool handed_out_ = false;
  std::optional<Point> last_pointer_;
  std::uint64_t last_image_serial_ = 0;

  // building frames
  NearestScaler scaler_;
  PointerPainter painter_;
  std::unique_ptr<JpegEncoder> encoder_;
  CursorImage arrow_;
  double arrow_factor_ = 0;
};

std::optional<Frame> Grabbing::grab(const Settings& settings, bool force) {
  ThreadScreen& screen = thread_screen();
  // The pointer first: its answer also brings in the server's notices (what was drawn,
  // monitor and pointer image changes) sent before it, which the rest relies on.
  std::optional<Point> pointer = screen.cursor->position();

  const std::vector<Rect> rects = monitor_rects(*screen.grabber);
  const int monitor = clamp_index(settings.monitor, rects.size());
  const Rect& area = rects[monitor];

  Pixels picture;
  if (auto fast = fast_shot(monitor)) {
    picture = *fast;
    bands_.reset(picture.height);
    bands_.mark_all();
    buffer_stale_ = true;
  } else {
    picture = fallback_shot(screen, area);
  }
  const bool picture_changed = memory_.compare(picture, bands_);

  const CursorImage* image = screen.cursor->image();
  if (image && all_transparent(*image)) pointer.reset();
  const std::uint64_t image_serial = screen.cursor->image_serial();

  const bool changed = force || !handed_out_ || picture_changed || pointer != last_pointer_ ||
                       (pointer && image_serial != last_image_serial_);
  if (!changed) return std::nullopt;

  memory_.keep(picture);
  handed_out_ = false;  // until the frame is made
  Frame frame = encode(picture, area, pointer, image, settings);
  handed_out_ = true;
  last_pointer_ = pointer;
  last_image_serial_ = image_serial;
  return frame;
}

std::optional<Pixels> Grabbing::fast_shot(int monitor) {
  if (kamera_pala_) return std::nullopt;
  FastPath* facility = fast_path();
  if (!facility) {
    kamera_pala_ = true;
    return std::nullopt;
  }
  try {
    if (camera_ && camera_monitor_ != monitor) {
      camera_->stop();
      camera_.reset();
    }
    // The union of all monitors is always the general grabber's.
    if (monitor == 0) return std::nullopt;
    if (!camera_) {
      camera_ = facility->open_camera(monitor - 1);
      if (!camera_) throw std::runtime_error("kamera nije napravljena");
      camera_monitor_ = monitor;
    }
    return camera_->latest();
  } catch (const std::exception& e) {
    log_line(std::string("[capture] Brzo snimanje nije uspjelo (") + e.what() +
             "); ovaj izvor prelazi na rezervni grabber");
    kamera_pala_ = true;
    if (camera_) camera_->stop();
    camera_.reset();
    return std::nullopt;
  }
}

Pixels Grabbing::fallback_shot(ThreadScreen& screen, const Rect& area) {
  const bool can_tell = screen.damage->drawn_since_last_call(drawn_);
  Grabber& grabber = *screen.grabber;
  if (area_ != area) {
    buffer_stale_ = true;
    area_.reset();
    grabber.select_area(area);
    area_ = area;
  }
  mark_drawn_bands(can_tell, area);
  bands_.row_ranges(JOIN_GAP_BANDS, MAX_SHOTS_PER_GRAB, ranges_);
  // A shot that fails half-way leaves rows whose drawing was already taken off the
  // damage: the next grab shoots everything.
  buffer_stale_ = true;
  try {
    for (const RowRange& range : ranges_) grabber.shoot_rows(range.first, range.count);
  } catch (...) {
    grabber.forget_monitors();
    throw;
  }
  buffer_stale_ = false;
  return grabber.buffer();
}

void Grabbing::mark_drawn_bands(bool can_tell, const Rect& area) {
  bands_.reset(area.height);
  const auto now = std::chrono::steady_clock::now();
  if (buffer_stale_ || !can_tell || now - last_full_check_ >= FULL_CHECK_PERIOD) {
    bands_.mark_all();
    last_full_check_ = now;
    return;
  }
  for (const Rect& r : drawn_) {
    if (overlaps_columns(r, area)) bands_.mark_rows(r.top - area.top, r.height);
  }
}

Frame Grabbing::encode(const Pixels& picture, const Rect& area, std::optional<Point> pointer,
                       const CursorImage* image, const Settings& settings) {
  const Size size = scaled_size(picture.width, picture.height, settings.max_width);
  const bool scaled = size.width != picture.width || size.height != picture.height;
  const Pixels frame = scaled ? scaler_.scale(picture, size) : picture;

  // The pointer is drawn into the picture itself when it is not scaled; what it covers
  // is put back before the picture is compared again.
  struct PutBack {
    PointerPainter& painter;
    ~PutBack() { painter.restore(); }
  } put_back{painter_};
  if (pointer) {
    const double scale = static_cast<double>(size.width) / picture.width;
    const double x = (pointer->x - area.left) * scale;
    const double y = (pointer->y - area.top) * scale;
    if (image) {
      painter_.paint(frame, *image, x - image->hot_x * scale, y - image->hot_y * scale, scale);
    } else {
      painter_.paint(frame, arrow_for(size.width), x, y, 1.0);
    }
  }
  if (!encoder_) encoder_ = std::make_unique<JpegEncoder>();
  return Frame{encoder_->encode(frame, std::clamp(settings.quality, 1, 100)), size.width, size.height};
}

const CursorImage& Grabbing::arrow_for(int frame_width) {
  const double factor = std::max(1.0, frame_width / ARROW_BASE_WIDTH);
  if (factor != arrow_factor_) {
    arrow_ = arrow_image(factor);
    arrow_factor_ = factor;
  }
  return arrow_;
}

}  // namespace

struct ScreenSource::State {
  State(int monitor_index, int max_width_pixels, int quality_value)
      : monitor(monitor_index),
        max_width(max_width_pixels),
        quality(quality_value),
        thread(next_thread_name()) {}

  Settings settings() const { return {monitor.load(), max_width.load(), quality.load()}; }

  void run_grab(const GrabDone& done, bool force) {
    const bool invalid = invalidated.exchange(false);
    std::optional<Frame> frame;
    std::exception_ptr failure;
    try {
      frame = grabbing.grab(settings(), force || invalid);
    } catch (...) {
      failure = std::current_exception();
      if (invalid) invalidated = true;
    }
    done(failure, std::move(frame));
  }

  std::atomic<int> monitor;
  std::atomic<int> max_width;
  std::atomic<int> quality;
  std::atomic<bool> invalidated{false};
  Grabbing grabbing;
  CaptureThread thread;
};

std::vector<Monitor> list_monitors() {
  const std::vector<Rect> rects = monitor_rects(*open_grabber());
  std::vector<Monitor> monitors;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const int index = static_cast<int>(i);
    monitors.push_back(
        {index, monitor_label(index), rects[i].left, rects[i].top, rects[i].width, rects[i].height});
  }
  return monitors;
}

ScreenSource::ScreenSource(int monitor, int max_width, int quality)
    : state_(std::make_shared<State>(monitor, max_width, quality)) {}

ScreenSource::~ScreenSource() { close(); }

int ScreenSource::monitor() const { return state_->monitor; }
void ScreenSource::set_monitor(int index) { state_->monitor = index; }
int ScreenSource::max_width() const { return state_->max_width; }
void ScreenSource::set_max_width(int pixels) { state_->max_width = pixels; }
int ScreenSource::quality() const { return state_->quality; }
void ScreenSource::set_quality(int value) { state_->quality = value; }

Geometry ScreenSource::geometry() const {
  const std::vector<Rect> rects = monitor_rects(*open_grabber());
  const Rect& r = rects[clamp_index(state_->monitor, rects.size())];
  return {r.left, r.top, r.width, r.height};
}

void ScreenSource::grab_async(GrabDone done, bool force) {
  CaptureThread::Task task;
  task.run = [state = state_, done, force] { state->run_grab(done, force); };
  task.cancel = [done] {
    done(std::make_exception_ptr(std::runtime_error("snimanje ekrana je zatvoreno")), std::nullopt);
  };
  if (!state_->thread.submit(std::move(task))) throw std::runtime_error("snimanje ekrana je zatvoreno");
}

std::optional<Frame> ScreenSource::grab(bool force) {
  if (state_->thread.is_current_thread()) throw std::logic_error("grab() na niti snimanja bi čekao sam sebe");
  auto result = std::make_shared<std::promise<std::optional<Frame>>>();
  auto future = result->get_future();
  grab_async(
      [result](std::exception_ptr failure, std::optional<Frame> frame) {
        if (failure) {
          result->set_exception(failure);
        } else {
          result->set_value(std::move(frame));
        }
      },
      force);
  return future.get();
}

void ScreenSource::invalidate() { state_->invalidated = true; }

void ScreenSource::close() { state_->thread.close(); }

}  // namespace zemrix::capture
