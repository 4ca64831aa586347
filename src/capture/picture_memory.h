// Change detection of the picture: the last picture handed out is kept, and a new shot
// is compared with it byte for byte, in bands of full-width rows. Only bands that may
// have changed (drawn since the last grab) need to be shot and compared, and a band
// that differs usually does so in its first bytes, so a changing screen costs little
// more than copying what changed.
#pragma once

#include "capture/pixels.h"

#include <cstdint>
#include <vector>

namespace zemrix::capture {

inline constexpr int BAND_ROWS = 16;

struct RowRange {
  int first = 0;
  int count = 0;
};

// A set of bands of an area's rows.
class BandSet {
 public:
  // `height` rows, none marked.
  void reset(int height);
  void mark_rows(int first, int count);  // clipped to the area
  void mark_all();
  bool any() const;
  bool test(int band) const { return flags_[band] != 0; }
  int band_count() const { return static_cast<int>(flags_.size()); }

  // The marked rows as ranges, each range a run of marked bands; runs closer than
  // `max_gap` bands are joined, and when more than `max_ranges` would remain, the one
  // range from the first marked row to the last is given. Replaces `out`'s content.
  void row_ranges(int max_gap, int max_ranges, std::vector<RowRange>& out) const;

 private:
  std::vector<std::uint8_t> flags_;
  int height_ = 0;
};

class PictureMemory {
 public:
  // Compares the bands of `shot` that `bands` marks with the kept picture and returns
  // whether any of them differs. A kept picture of another size, or none, differs
  // everywhere. Bands not marked are taken as equal.
  bool compare(const Pixels& shot, const BandSet& bands);

  // Keeps `shot` as the picture handed out: copies the bands that the last compare
  // found different (the whole shot when the kept picture was not valid).
  void keep(const Pixels& shot);

 private:
  bool band_differs(const Pixels& shot, int band) const;
  RowRange band_rows(int band) const;

  std::vector<std::uint8_t> kept_;
  std::vector<std::uint8_t> changed_;  // per band, from the last compare
  int width_ = 0;
  int height_ = 0;
  bool valid_ = false;
  bool whole_ = false;  // the last compare found the kept picture unusable
};

}  // namespace zemrix::capture
