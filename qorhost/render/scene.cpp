#include "qorhost/render/scene.h"

#include <cmath>

#include "qorhost/render/plot_stats.h"

namespace qor::render {

Color colors::series(size_t i) {
  static constexpr Color kSeries[] = {kBlue,         kRed,           kGreen,        {204, 121, 167},
                                      {230, 159, 0}, {86, 180, 233}, {120, 80, 40}, kDarkGrey};
  return kSeries[i % (sizeof kSeries / sizeof kSeries[0])];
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
  } else if (pad && hi > lo && std::isfinite(hi - lo)) {
    const double margin = 0.04 * (hi - lo);
    lo -= margin;
    hi += margin;
  }
  axis->ticks = nice_ticks(lo, hi);
  axis->tick_labels.clear();
  axis->min = axis->ticks.front();
  axis->max = axis->ticks.back();
}

void category_axis(Axis* axis, const std::vector<std::string>& labels) {
  axis->ticks.clear();
  axis->tick_labels = labels;
  for (size_t i = 0; i < labels.size(); ++i) axis->ticks.push_back(static_cast<double>(i + 1));
  axis->min = 0.5;
  axis->max = static_cast<double>(labels.size()) + 0.5;
}

}  // namespace qor::render
