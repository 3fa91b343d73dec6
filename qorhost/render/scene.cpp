/*
 * Supplies the working parts of the scene model: series colours, a count of marks by kind, and the
 * filling of an Axis. Both axis routines replace the ticks, tick labels and range but leave the
 * title, direction and visibility as the caller set them. fit_axis takes its candidates from
 * nice_ticks, which may reach past the range, and keeps those inside it.
 */
#include "qorhost/render/scene.h"

#include <cmath>

#include "qorhost/render/plot_stats.h"

namespace qor::render {

Color colors::series(size_t i) {
  static constexpr Color kSeries[] = {
      kBlue,         kRed,      kGreen,          {204, 121, 167}, {230, 159, 0},  {86, 180, 233},
      {120, 80, 40}, kDarkGrey, {148, 103, 189}, {188, 189, 34},  {23, 190, 207}, {140, 30, 60}};
  constexpr size_t n = sizeof kSeries / sizeof kSeries[0];
  // Past the palette, its colours again, each round darker than the last.
  const Color c = kSeries[i % n];
  // The round i / n runs 0 to 3 and then starts again at full strength. Series 12 is in round 1
  // with shade 1 / 1.35, so the blue channel 178 becomes 132.
  const double shade = 1.0 / (1.0 + 0.35 * static_cast<double>(i / n % 4));
  const auto dim = [shade](uint8_t v) { return static_cast<uint8_t>(std::lround(v * shade)); };
  return {dim(c.r), dim(c.g), dim(c.b)};
}

size_t Panel::count(MarkKind kind) const {
  size_t n = 0;
  for (const Mark& m : marks) n += m.kind == kind ? 1 : 0;
  return n;
}

void fit_axis(Axis* axis, double lo, double hi, bool pad) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) {
    lo = 0.0;
    hi = 1.0;
  } else if (lo == hi) {
    // A value of 50 gives [45, 55]; zero has no size to scale by and gives [-1, 1].
    const double half = lo != 0.0 ? std::fabs(lo) * 0.1 : 1.0;
    lo -= half;
    hi += half;
  } else if (pad && std::isfinite(hi - lo)) {
    const double margin = 0.04 * (hi - lo);
    lo -= margin;
    hi += margin;
  }
  // The readable ticks inside the range; a finer step when the range holds
  // fewer than four of them.
  const double slack = std::isfinite(hi - lo) ? (hi - lo) * 1e-9 : 0.0;
  // For [0, 11], target 5 steps by 5 and leaves just 0, 5, 10, so target 10 is tried and gives 0,
  // 2, 4, 6, 8, 10. The second result stands even if it is short too.
  for (int target : {5, 10}) {
    axis->ticks.clear();
    for (double t : nice_ticks(lo, hi, target)) {
      if (t >= lo - slack && t <= hi + slack) axis->ticks.push_back(t);
    }
    if (axis->ticks.size() >= 4) break;
  }
  // Texts left by an earlier category_axis call would no longer match the new ticks.
  axis->tick_labels.clear();
  axis->min = lo;
  axis->max = hi;
}

void category_axis(Axis* axis, const std::vector<std::string>& labels) {
  axis->ticks.clear();
  axis->tick_labels = labels;
  for (size_t i = 0; i < labels.size(); ++i) axis->ticks.push_back(static_cast<double>(i + 1));
  axis->min = 0.5;
  axis->max = static_cast<double>(labels.size()) + 0.5;
}

}  // namespace qor::render
