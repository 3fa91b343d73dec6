// The graph families: each turns a captured graph into a scene. The family is
// chosen by the ending of the graph's template name; any other template gets
// the plain page (template, dynamics, data). Adding a family is one routine
// and one line of the table in families.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qorhost/render/graph_data.h"
#include "qorhost/render/scene.h"

namespace qor::render {

using FamilyRoutine = Scene (*)(const GraphData&);

// The routine that draws graphs of that template; null for the plain page.
FamilyRoutine family_for_template(const std::string& template_name);

// The scene of a graph: its family's, the odds-ratio plot for a graph that
// names _ODDSRATIO, or the plain page; with the graph's BY line.
Scene graph_scene(const GraphData& graph);

// The plain page: the template, the dynamics and the data as text lines.
Scene plain_page_scene(const GraphData& graph);

// The families.
Scene mean_plot_scene(const GraphData& graph);
Scene diff_plot_scene(const GraphData& graph);
Scene control_plot_scene(const GraphData& graph);  // control and analysis of means
Scene lines_plot_scene(const GraphData& graph);
Scene sample_box_plot_scene(const GraphData& graph);
Scene sample_box_plot_horiz_scene(const GraphData& graph);
Scene dist_panel_scene(const GraphData& graph);  // panels and single plots
// The fit plots, the diagnostics and the odds-ratio plot (families_fit.cpp).
Scene fit_scene(const GraphData& graph);
Scene conditional_fit_scene(const GraphData& graph);
Scene contour_fit_scene(const GraphData& graph);
Scene ancova_scene(const GraphData& graph);
Scene fit_box_plot_scene(const GraphData& graph);
Scene int_plot_scene(const GraphData& graph);
Scene nest_plot_scene(const GraphData& graph);
Scene fit_summary_scene(const GraphData& graph);       // the diagnostics panel
Scene diagnostics_cell_scene(const GraphData& graph);  // its unpacked graphs
Scene residual_scene(const GraphData& graph);          // residuals by regressor
Scene or_plot_scene(const GraphData& graph);
// The effect plots: single graphs, panels and matrices (families_effect.cpp).
Scene fit_plot_scene(const GraphData& graph);  // fit and sliced fit
Scene box_fit_plot_scene(const GraphData& graph);
Scene interaction_panel_scene(const GraphData& graph);
Scene mosaic_fit_scene(const GraphData& graph);
Scene contour_fit_panel_scene(const GraphData& graph);  // contour panels and matrices
// The points of a normal Q-Q plot of the values: the quantile of
// (i - 0.375) / (n + 0.25) against the i-th smallest value.
std::vector<std::pair<double, double>> qq_points(std::vector<double> values);

struct BoxStats;
struct Histogram;

// Shared by the family routines.
namespace family {
// The page's title ("_TITLE", else the label) and the title lines the graph
// switches on ("_TITLE2", the fixed-at values, the AT and PLOTBY titles) as
// footnotes, then the engine's own footnote ("_FOOTNOTE").
void titles(const GraphData& graph, Scene* scene);
// Adds a footnote unless it is blank or already there.
void add_note(Scene* scene, const std::string& text);
// The finite values of a column, in row order.
std::vector<double> finite_values(const GraphData& graph, int column);
// A number as a short text (four significant digits) for legends and insets.
std::string number_text(double v);
// The texts that name distinct numbers (in legends): each number with the
// fewest decimals that keep every two of them apart and show a tenth of the
// smallest gap between them, trailing zeros dropped; one number alone as
// number_text gives it.
std::vector<std::string> value_texts(const std::vector<double>& values);
// The texts of the values of a colour scale: plain decimals (never an
// exponent), every one with as many decimals as give the largest in
// magnitude four significant digits, more where two would read alike.
std::vector<std::string> scale_texts(const std::vector<double>& values);
// The opacity of observation markers when there are n of them: whole up to
// a thousand, then falling with the square root of n (to 0.15), so that a
// crowd of markers shades by its density instead of hiding what is drawn
// over it.
double crowd_alpha(size_t n);
// Widens [*lo, *hi] by a finite value.
void widen(double* lo, double* hi, double value);
// A segment from a to b.
Mark segment(std::pair<double, double> a, std::pair<double, double> b, Color c, double width = 1.0);
// Marks the panel as showing no data.
void no_data(Panel* panel);
// The bars of a histogram's densities, raising *top to the highest.
void add_histogram(Panel* p, const Histogram& h, double* top);
// Whether the text ends with the ending, compared without case.
bool ends_with_nocase(const std::string& text, const std::string& ending);
// A box at `position` (half width `half`): the hinges as a rectangle, the
// median, the whiskers with caps, the outliers as markers; the value axis is
// horizontal when `horizontal`.
void add_box(Panel* p, const BoxStats& b, double position, double half, bool horizontal, Color c);
// The colour range of a contour graph: [_YMIN, _YMAX] when given, else the
// fitted range over all its rows.
std::pair<double, double> contour_value_range(const GraphData& graph);
// A contour cell of the rows: the colour grid of the fitted surface over
// "_XVAR1" and "_XVAR2" coloured over [lo, hi], the observations on top.
void contour_cell(const GraphData& graph, const std::vector<size_t>& rows, double lo, double hi,
                  Panel* panel);
// The colour legend of a contour graph, once per scene.
void contour_legend(const GraphData& graph, double lo, double hi, Scene* scene);
// The observations of a binomial response on the linear-predictor scale: an
// event or a non-event has no finite linear predictor, so the plot data hold
// it beyond the reference values "_YMINREF" and "_YMAXREF". Drawn there it
// would stretch the axis far past the fit; such an observation is drawn at
// the lower or upper end of the fitted range instead.
class BeyondEnds {
 public:
  explicit BeyondEnds(const GraphData& graph);
  // Whether a value lies beyond an end.
  bool beyond(double y) const;
  // Keeps the marker of an observation that lies beyond an end for later.
  bool keep(const Mark& marker);
  // Adds the kept markers at the ends of the fitted range [lo, hi] (at the
  // reference values when nothing was fitted).
  void place(Panel* panel, double lo, double hi);

 private:
  double lo_, hi_;
  std::vector<Mark> kept_;
};
}  // namespace family

}  // namespace qor::render
