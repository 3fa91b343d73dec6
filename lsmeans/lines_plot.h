// The lines plot: the LS-means of one effect in descending order with the
// connecting lines beside them. Its data object "LSMLinePhantom" holds one
// row per mean (the mean, its levels and one line entry) and the named values
// the graph template "Stat.KVL.Graphics.LSMLinesPlot" reads.
#pragma once

#include <cstdint>
#include <string>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "inference/estimate_work.h"
#include "inference/multcomp.h"
#include "lsmeans/lines_letters.h"
#include "lsmeans/lsm_plots.h"

// The text of message group/number; empty when the catalogue has none.
std::string lines_message_text(int32_t group, int32_t number);
// The text of a level of a classification variable, trailing blanks cut;
// empty for a level it does not have.
std::string lines_level_text(const ModelVariable& var, int32_t level);

// The method the lines name (group 505): the adjustment the Diffs table
// named, else none.
int32_t lines_method_message(const EstimateWork* work);

// The title message (group 505) of the lines of LS-means or slices, with or
// without the warning that the lines do not show every test, naming the
// method of the comparisons or, unadjusted, none; the lines table and the
// lines plot share it.
int32_t lines_title_message(const EstimateWork* work, bool mismatch);
// That title of the lines of the effect named effect_name with the method's
// text.
HostString* lines_title(const EstimateWork* work, bool mismatch, const char* method_text,
                        int32_t method_len, const char* effect_name, int32_t effect_len);

// The graph's size: 25 per level variable, line and note column plus 325
// (a cumulative response: 25 more per response level, cumulative_levels of
// them, and 275 instead of 325; -1 for any other response), and npair1 +
// npair2 + 12 per mean + 24 per note + 280; each scaled by its factor when
// the factor is positive, then truncated.
struct LinesPlotSize {
  int32_t width;
  int32_t height;
};
LinesPlotSize lines_plot_size(int32_t class_vars, int32_t lines, int32_t means, int32_t npair1,
                              int32_t npair2, const LinesPlotOptions* options,
                              int32_t cumulative_levels = -1);

// The pairs of sorted positions whose test and lines disagree: list 1 the
// pairs that differ (p-value at most alpha) but share a line, list 2 the pairs
// that do not differ but share none. Each pair is written " (a,b)" with the
// means' numbers (order + 1), the earlier position first; count1 and count2
// receive the numbers of pairs.
void lines_plot_pairs(const MultCompRequest* request, const LinesDisplay* display, int32_t k,
                      std::string* list1, std::string* list2, int32_t* count1, int32_t* count2);

// Builds the data object of the lines of one effect and creates the graph
// "LinesPlot". category is the response-category index of the pass, -1 when
// there is none. Does nothing without an output table. Returns 0.
int32_t lsmeans_lines_plot(EngineContext* ctx, EstimateWork* work, MultCompRequest* request,
                           LinesDisplay* display, const ModelEffect* effect, int32_t category);
