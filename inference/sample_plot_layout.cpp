// Sample values on a plot scale and the layout of the distribution panels.
#include "inference/sample_plot_layout.h"

#include <algorithm>

#include "host/missing.h"
#include "inference/inference_record.h"
#include "inference/result_scales.h"
#include "numeric/exp_pow.h"

namespace {

// These bound the argument of the exponential. Above the first the result would overflow a double,
// and below the second it drops under the smallest normal one, so both cases are settled before
// exp_checked is called.
constexpr double kLargestExponent = 709.782712893384;
constexpr double kSmallestExponent = -708.3964185;
constexpr int32_t kMaxRowsColumns = 3;

}  // namespace

double sample_value_on_scale(EngineContext* ctx, EstimateWork* work, int32_t scale, double value) {
  if (scale == kSampleScaleExp || scale == kSampleScaleOddsRatio) {
    if (missing::has_missing_tag(value)) return missing::ordinary();
    if (value > kLargestExponent) return missing::overflow();
    if (value < kSmallestExponent) return 0.0;
    return exp_checked(value);
  }
  if (scale == kSampleScaleMean) {
    if (missing::has_missing_tag(value)) return missing::ordinary();
    // The conversion goes through the statement's shared inference record and overwrites its
    // estimate and mu, so a caller cannot keep either across this call.
    InferenceRecord* r = work->infer;
    r->estimate = value;
    infer_ilink_scale(ctx, r, 1, 0);
    return r->mu;
  }
  return value;
}

SamplePanelLayout sample_panel_layout(int32_t k, int32_t rows_option, int32_t columns_option) {
  const int32_t r = std::min(rows_option, kMaxRowsColumns);
  const int32_t c = std::min(columns_option, kMaxRowsColumns);
  SamplePanelLayout l{};
  if (r > 0) {
    l.rows = r;
    l.columns = c > 0 ? c : kMaxRowsColumns;
    l.per_graph = l.rows * l.columns;
    l.graphs = k / l.per_graph + 1;
  } else if (c > 0) {
    l.rows = kMaxRowsColumns;
    l.columns = c;
    l.per_graph = l.rows * l.columns;
    l.graphs = k / l.per_graph + 1;
  } else {
    // With neither option given, the column count is picked to leave few empty cells. For example,
    // k = 7 has remainders 1 and 3 and takes 2 columns and 2 graphs (4 + 3 plots), while k = 11
    // has remainder 5 by six and takes 3 columns and 2 graphs (6 + 5).
    if (k % 6 == 0) {
      l.columns = 3;
      l.graphs = k / 6;
    } else if (k % 4 == 0) {
      l.columns = 2;
      l.graphs = k / 4;
    } else if (k % 6 < 4 && k % 4 == 3) {
      l.columns = 2;
      l.graphs = k / 4 + 1;
    } else {
      l.columns = 3;
      l.graphs = k / 6 + 1;
    }
    if (k == 1) {
      l.rows = 1;
      l.columns = 1;
      l.per_graph = 1;
    } else if (k == 2) {
      l.rows = 1;
      l.columns = 2;
      l.per_graph = 2;
    } else {
      l.rows = 2;
      l.per_graph = 2 * l.columns;
    }
  }
  // G = K / P + 1 counts one graph too many when P divides K; a graph with
  // no plot is not made.
  if (l.per_graph > 0) l.graphs = std::min(l.graphs, (k + l.per_graph - 1) / l.per_graph);
  return l;
}
