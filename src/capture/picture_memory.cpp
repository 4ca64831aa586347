/*
 * Tracks screen changes in bands of BAND_ROWS rows. BandSet holds a flag per band for rows that
 * may have changed and turns the flags into row ranges. PictureMemory keeps a packed copy of the
 * last picture. compare checks only the flagged bands of a new shot against that copy and records
 * which ones really differ. keep, called with the same shot, copies just those bands, or the whole
 * shot when nothing comparable was kept.
 */
#include "capture/picture_memory.h"

#include <algorithm>
#include <cstring>

namespace zemrix::capture {

namespace {
// Rounds up, so a partial last band still counts as a band.
int bands_for(int height) { return (height + BAND_ROWS - 1) / BAND_ROWS; }
}  // namespace

void BandSet::reset(int height) {
  height_ = std::max(height, 0);
  flags_.assign(bands_for(height_), 0);
}

void BandSet::mark_rows(int first, int count) {
  // Rows are clipped to [0, height); a count of zero or less, or rows wholly outside, marks
  // nothing.
  const int begin = std::max(first, 0);
  const int end = std::min(first + count, height_);
  if (begin >= end) return;
  for (int band = begin / BAND_ROWS; band <= (end - 1) / BAND_ROWS; ++band) flags_[band] = 1;
}

void BandSet::mark_all() { std::fill(flags_.begin(), flags_.end(), 1); }

bool BandSet::any() const {
  return std::any_of(flags_.begin(), flags_.end(), [](std::uint8_t flag) { return flag != 0; });
}

// Flagged bands separated by at most max_gap unflagged bands merge into one range that includes
// the gap. Example: flags on bands 0, 1 and 4 with max_gap 1 leave a gap of 2, giving ranges for
// bands 0–1 and 4. With max_gap 2 they give one range for bands 0–4. More than max_ranges ranges
// collapse into one from the first to the last.
void BandSet::row_ranges(int max_gap, int max_ranges, std::vector<RowRange>& out) const {
  out.clear();
  int run_start = -1;
  int last_marked = -1;
  for (int band = 0; band < band_count(); ++band) {
    if (!flags_[band]) continue;
    if (run_start < 0) {
      run_start = band;
    } else if (band - last_marked - 1 > max_gap) {
      out.push_back({run_start * BAND_ROWS, (last_marked + 1 - run_start) * BAND_ROWS});
      run_start = band;
    }
    last_marked = band;
  }
  if (run_start >= 0) out.push_back({run_start * BAND_ROWS, (last_marked + 1 - run_start) * BAND_ROWS});
  if (static_cast<int>(out.size()) > max_ranges) {
    const int first = out.front().first;
    const int end = out.back().first + out.back().count;
    out.assign(1, {first, end - first});
  }
  if (!out.empty()) {
    RowRange& tail = out.back();
    // The last band may be shorter than BAND_ROWS, so the tail is trimmed to the picture's height.
    tail.count = std::min(tail.count, height_ - tail.first);
  }
}

RowRange PictureMemory::band_rows(int band) const {
  const int first = band * BAND_ROWS;
  // The last band holds only the rows that are left.
  return {first, std::min(BAND_ROWS, height_ - first)};
}

bool PictureMemory::band_differs(const Pixels& shot, int band) const {
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * BYTES_PER_PIXEL;
  const RowRange rows = band_rows(band);
  for (int y = rows.first; y < rows.first + rows.count; ++y) {
    if (std::memcmp(shot.row(y), kept_.data() + y * row_bytes, row_bytes) != 0) return true;
  }
  return false;
}

bool PictureMemory::compare(const Pixels& shot, const BandSet& bands) {
  // Nothing kept, a size change, or a band set built for another height: the whole shot counts as
  // changed, and keep copies all of it.
  if (!valid_ || shot.width != width_ || shot.height != height_ || bands.band_count() != bands_for(height_)) {
    whole_ = true;
    return true;
  }
  changed_.assign(bands.band_count(), 0);
  bool any = false;
  // Only flagged bands are compared; unflagged bands are taken as unchanged and are not copied by
  // keep.
  for (int band = 0; band < bands.band_count(); ++band) {
    if (bands.test(band) && band_differs(shot, band)) {
      changed_[band] = 1;
      any = true;
    }
  }
  return any;
}

void PictureMemory::keep(const Pixels& shot) {
  const std::size_t row_bytes = static_cast<std::size_t>(shot.width) * BYTES_PER_PIXEL;
  if (whole_ || !valid_) {
    width_ = shot.width;
    height_ = shot.height;
    kept_.resize(row_bytes * shot.height);
    // Copied row by row because the shot's rows may be padded to its stride while kept_ is packed
    // at width × BYTES_PER_PIXEL.
    for (int y = 0; y < shot.height; ++y) std::memcpy(kept_.data() + y * row_bytes, shot.row(y), row_bytes);
    changed_.assign(bands_for(height_), 0);
    valid_ = true;
    whole_ = false;
    return;
  }
  for (int band = 0; band < static_cast<int>(changed_.size()); ++band) {
    if (!changed_[band]) continue;
    const RowRange rows = band_rows(band);
    for (int y = rows.first; y < rows.first + rows.count; ++y) {
      std::memcpy(kept_.data() + y * row_bytes, shot.row(y), row_bytes);
    }
    // Flags are cleared as they are copied, so a second keep without a new compare copies nothing.
    changed_[band] = 0;
  }
}

}  // namespace zemrix::capture
