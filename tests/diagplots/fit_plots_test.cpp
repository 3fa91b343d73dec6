// The fit plots of handler slot 2 and their fit data: the grid rows and
// limits against R (tests/reference/fitplots/make_fitplots.R), the overall F
// test, the number of rows by model and limits, and the graph each model
// shape draws with its dynamics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "diagplots/fit_data.h"
#include "diagplots/fit_diagnostics.h"
#include "diagplots/fit_plot_handlers.h"
#include "host/missing.h"
#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/painter.h"
#include "tests/diagplots/diagnostics_support.h"
#include "tests/support/command.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::captured_document;
using kelvorin_test::DiagnosticsTest;
using kelvorin_test::read_reference_csv;
using kelvorin_test::TableView;
using qor::output::Node;
using Strings = std::vector<std::string>;

constexpr double kRel = 1e-9;

void expect_close(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, kRel * std::max(1.0, std::fabs(want))) << what;
}

bool has(const Strings& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class FitPlotsTest : public DiagnosticsTest {
 protected:
  // Builder settings by letter: p a prediction record, m the CLM request, i
  // the CLI request, c<n> contour mode n, b box plots, x X limit 32.
  static void apply(PlotBuilder* b, const std::string& s) {
    static double estimates[16] = {};
    if (s.find('p') != std::string::npos) {
      b->setters->set_pair_pointer(b, estimates);
      b->setters->set_pair_value(b, 1.5);
    }
    if (s.find('m') != std::string::npos) b->setters->request_limits(b, 1);
    if (s.find('i') != std::string::npos) b->setters->request_limits(b, 2);
    const auto at = s.find('c');
    if (at != std::string::npos) b->setters->set_contour_display(b, s[at + 1] - '0');
    if (s.find('b') != std::string::npos) b->setters->set_box_flag(b);
    if (s.find('x') != std::string::npos) b->setters->set_max_axis_levels(b, 32);
  }

  // The fit data as built (a contour plot's range extension comes after).
  TableView fit_data() { return captured_document(session()).tables("PhantomFit").at(0); }
};

struct ReferenceGrid {
  const char* name;
  const char* statements;
  const char* data;
  const char* folder;
  int32_t contour;
  int32_t design_class;
  // The columns of the fixture (after its key texts) and of the fit data.
  Strings x_reference;
  Strings x_columns;
};

class FitDataReference : public FitPlotsTest,
                         public ::testing::WithParamInterface<ReferenceGrid> {};

TEST_P(FitDataReference, PredictionsAndLimitsMatchR) {
  const ReferenceGrid c = GetParam();
  const auto ref = read_reference_csv(std::string("fitplots/") + c.name + ".csv");
  fit(
      c.statements,
      [&](PlotBuilder* b) {
        if (c.contour != 0) b->setters->set_contour_display(b, c.contour);
        b->handlers->plot_run_fit_plots(b);
        ASSERT_NE(b->design, nullptr);
        EXPECT_EQ(b->design->design_class, c.design_class);
      },
      c.data, c.folder);
  const TableView t = fit_data();
  ASSERT_EQ(t.row_count(), ref.rows.size());
  const char* columns[] = {"_Predicted_FIT", "_LCLM_FIT", "_UCLM_FIT", "_LCL_FIT", "_UCL_FIT"};
  const char* ref_columns[] = {"predicted", "lclm", "uclm", "lcl", "ucl"};
  for (size_t i = 0; i < ref.rows.size(); ++i) {
    for (size_t k = 0; k < std::size(columns); ++k) {
      expect_close(t.number(i, columns[k]), ref.rows[i][ref.column(ref_columns[k])],
                   std::string(columns[k]) + " of row " + std::to_string(i + 1));
    }
    for (size_t k = 0; k < c.x_columns.size(); ++k) {
      expect_close(t.number(i, c.x_columns[k]), ref.rows[i][ref.column(c.x_reference[k])],
                   c.x_columns[k] + " of row " + std::to_string(i + 1));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FitPlots, FitDataReference,
    ::testing::Values(
        ReferenceGrid{
            "class0", "model mpg = wt;", "mtcars", "diagnostics", 0, 0, {"wt"}, {"_XCONT1"}},
        ReferenceGrid{"class1",
                      "model mpg = wt hp;",
                      "mtcars",
                      "diagnostics",
                      1,
                      1,
                      {"wt", "hp"},
                      {"_XCONT1", "_XCONT2"}},
        ReferenceGrid{"class3",
                      "class cyl; model mpg = wt cyl;",
                      "mtcars",
                      "diagnostics",
                      0,
                      3,
                      {"wt"},
                      {"_XCONT1"}},
        ReferenceGrid{"class6",
                      "class tension wool; model breaks = wool tension wool*tension;",
                      "warpbreaks",
                      "fitplots",
                      0,
                      6,
                      {},
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The overall F of a straight line counts the slope, not the intercept, in
// its numerator degrees of freedom.
TEST_F(FitPlotsTest, OverallFOfAStraightLineMatchesR) {
  const auto ref = read_reference_csv("fitplots/overallf.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    ASSERT_EQ(buildPhantomFit(b), 0);
    expect_close(b->design->overall_f, ref.rows[0][ref.column("f")], "F");
    expect_close(b->design->overall_p, ref.rows[0][ref.column("p")], "p");
  });
}

TEST(OverallFTest, DegenerateCases) {
  const double dot = missing::ordinary();
  const double I = missing::letter('I');
  const struct {
    double model_ss, mse, rank, edf;
    double f, p;
  } cases[] = {
      // rank 2 on (1, 30): F = 60 / 2
      {60, 2, 2, 30, 30, -1},
      // rank 3: model MS = 60 / 2
      {60, 2, 3, 29, 15, -1},
      // intercept only: no model degrees of freedom
      {60, 2, 1, 31, dot, dot},
      {0, 2, 0, 32, dot, dot},
      // a perfect fit: MSE 0 with a model sum of squares
      {60, 0, 2, 0, I, 0},
      // nothing to test
      {0, 0, 2, 0, dot, dot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.model_ss) + " " + std::to_string(c.mse) + " " +
                 std::to_string(c.rank));
    const OverallF f = overall_f_test(c.model_ss, c.mse, c.rank, c.edf);
    if (missing::is_missing(c.f)) {
      EXPECT_EQ(missing::bits_of(f.f), missing::bits_of(c.f));
    } else {
      EXPECT_DOUBLE_EQ(f.f, c.f);
    }
    if (c.p == -1) {
      EXPECT_GT(f.p, 0);
      EXPECT_LT(f.p, 1);
    } else if (missing::is_missing(c.p)) {
      EXPECT_TRUE(missing::is_missing(f.p));
    } else {
      EXPECT_EQ(f.p, c.p);
    }
  }
}

// The rows of the fit data by model shape and limits shown.
TEST_F(FitPlotsTest, RowsByShapeAndLimits) {
  const struct {
    const char* statements;
    const char* settings;
    size_t rows;
    bool lclm;
    bool lcl;
  } cases[] = {
      // Limits shown through the statistics: the line is drawn through 200
      // points so that the bands follow it.
      {"model mpg = wt;", "", 200, true, true},
      // A given prediction without limit requests: two points.
      {"model mpg = wt;", "p", 2, false, false},
      {"model mpg = wt;", "pm", 200, true, false},
      {"model mpg = wt;", "pi", 200, false, true},
      {"model mpg = wt hp;", "c1", 2500, true, true},
      {"model mpg = wt hp;", "", 1800, true, true},
      {"class cyl; model mpg = wt cyl;", "p", 6, false, false},
      {"class cyl; model mpg = cyl;", "", 3, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statements) + " " + c.settings);
    fit(c.statements, [&](PlotBuilder* b) {
      apply(b, c.settings);
      EXPECT_EQ(buildPhantomFit(b), 0);
      EXPECT_NE(b->cell_objects[1], nullptr);
      // A second call finds the fit data and builds nothing.
      EXPECT_EQ(buildPhantomFit(b), 0);
    });
    const TableView t = fit_data();
    EXPECT_EQ(t.row_count(), c.rows);
    EXPECT_EQ(t.has_column("_LCLM_FIT"), c.lclm);
    EXPECT_EQ(t.has_column("_LCL_FIT"), c.lcl);
  }
}

// The contour grid is widened by 5% of each half-range on both sides; the
// fitted range is the range of the grid's predictions.
TEST_F(FitPlotsTest, ContourGridEndsAndFittedRange) {
  double centre = 0, half = 0;
  double fmin = 0, fmax = 0;
  fit("model mpg = wt hp;", [&](PlotBuilder* b) {
    b->setters->set_contour_display(b, 1);
    ASSERT_EQ(buildPhantomFit(b), 0);
    const ModelVariable& wt = b->design_state->model->cont_vars[0];
    centre = wt.centre;
    half = wt.scale;
    fmin = b->design->fitted_min;
    fmax = b->design->fitted_max;
  });
  const TableView t = fit_data();
  ASSERT_EQ(t.row_count(), 2500u);
  expect_close(t.number(0, "_XCONT1"), centre - 1.05 * half, "first wt");
  expect_close(t.number(2499, "_XCONT1"), centre + 1.05 * half, "last wt");
  const auto predicted = t.numbers("_Predicted_FIT");
  EXPECT_EQ(fmin, *std::min_element(predicted.begin(), predicted.end()));
  EXPECT_EQ(fmax, *std::max_element(predicted.begin(), predicted.end()));
  EXPECT_EQ(t.numbers("_Predicted2_FIT"), predicted);
}

// Two continuous variables without a contour (design class 2): the first
// on its grid of 200 points, the second at nine values from its centre
// minus its half range to its centre plus it, in steps of a quarter of the
// half range, for each point of the first.
TEST_F(FitPlotsTest, SecondVariableAtNineValuesPerGridPoint) {
  double centre = 0, half = 0;
  fit("model mpg = wt hp;", [&](PlotBuilder* b) {
    ASSERT_EQ(buildPhantomFit(b), 0);
    EXPECT_EQ(b->design->design_class, 2);
    const ModelVariable& hp = b->design_state->model->cont_vars[1];
    centre = hp.centre;
    half = hp.scale;
  });
  const TableView t = fit_data();
  ASSERT_EQ(t.row_count(), 1800u);
  const auto wt = t.numbers("_XCONT1");
  const auto hp = t.numbers("_XCONT2");
  for (size_t k = 0; k < 200; k += 199) {
    for (size_t l = 0; l <= 8; ++l) {
      const size_t row = k * 9 + l;
      expect_close(hp[row], centre - half + static_cast<double>(l) * half / 4,
                   "hp of row " + std::to_string(row));
      EXPECT_EQ(wt[row], wt[k * 9]) << row;
    }
  }
  EXPECT_LT(wt[0], wt[9]);
}

// A point where the prediction callback has none gets missing limits; the
// other points go on.
TEST_F(FitPlotsTest, PointWithoutPredictionIsMissing) {
  static int calls = 0;
  calls = 0;
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    b->setters->set_predict_callback(
        b, [](PlotBuilder* pb, int32_t, const double*, const int32_t*, const double*) -> int32_t {
          ++calls;
          pb->row_access->plot_obs_statistics(pb)->predicted = 10;
          return calls == 3 ? 1 : 0;
        });
    ASSERT_EQ(buildPhantomFit(b), 0);
  });
  const TableView t = fit_data();
  ASSERT_EQ(t.row_count(), 200u);
  EXPECT_TRUE(missing::is_missing(t.number(2, "_Predicted_FIT")));
  EXPECT_TRUE(missing::is_missing(t.number(2, "_LCLM_FIT")));
  EXPECT_EQ(t.number(3, "_Predicted_FIT"), 10);
}

// The graph each shape draws: name, template and the dynamics that decide
// what it shows.
TEST_F(FitPlotsTest, GraphsByShape) {
  const struct {
    const char* statements;
    const char* settings;
    const char* name;
    const char* graph_template;
    Strings present;
    Strings absent;
  } cases[] = {
      {"model mpg = wt;",
       "",
       "FitPlot",
       "Fit",
       {"_UCL=_UCL_FIT", "_LCL_OBS=LCL", "_PREDLABEL=95% Prediction Limits", "_UCLM=_UCLM_FIT",
        "_CONFLABEL=95% Confidence Limits", "_XVAR=_XCONT1", "_XVAR_OBS=_X3", "_DEPNAME=mpg",
        "_DISPLAYMISSING=0"},
       {"_WEIGHT=Weight"}},
      {"model mpg = wt; weight w;",
       "",
       "FitPlot",
       "Fit",
       {"_PREDLABEL=95% Prediction Limits for a Unit Weight", "_WEIGHT=Weight"},
       {}},
      {"model mpg = wt;", "pm", "FitPlot", "Fit", {"_UCLM=_UCLM_FIT"}, {"_UCL=_UCL_FIT"}},
      {"model mpg = wt hp;",
       "pm",
       "FitPlot",
       "ConditionalFit",
       {"_UCLM=_UCLM_FIT", "_LIMITLABEL=95", "_XVAR2=_XCONT2", "_SHOWRESID=0",
        "_SHORTDEPLABEL=mpg"},
       {"_UCL=_UCL_FIT"}},
      {"model mpg = wt hp;",
       "c6",
       "ContourFit",
       "ContourFit",
       {"_SHOWRESID=0", "_SHOWMARKER=0", "_Y2=_Predicted2_FIT"},
       {"_OUTLINEMARKER=1", "_GRADIENTMARKER=1"}},
      {"model mpg = wt hp;",
       "c2",
       "ContourFit",
       "ContourFit",
       {"_SHOWRESID=1", "_SHOWMARKER=1", "_OUTLINEMARKER=1", "_GRADIENTMARKER=1",
        "_RESIDUAL=Residual", "_LEGENDTITLE=Residual"},
       {}},
      {"class cyl; model mpg = wt cyl;",
       "",
       "ANCOVAPlot",
       "ANCOVAPlot",
       {"_GROUP=_GROUP_FIT", "_LEGENDTITLE=cyl", "_TRANSPARENCY=0.7", "_LIMITLABEL=95"},
       {}},
      {"class car; model mpg = car;",
       "xb",
       "BoxPlot",
       "FitBoxPlot",
       {"_XVAR_OBS=_XCLAS_OBS", "_DATALABEL=Observation", "_SHOWINSET=1"},
       {"_Y=_Predicted_FIT"}},
      {"class cyl; model mpg = cyl;",
       "",
       "FitPlot",
       "IntPlot",
       {"_XVAR=_XCLAS", "_XOFFSET=0.05", "_TRANSPARENCY=0.5", "_UCLM_OBS=UCLM"},
       {}},
      {"class cyl hpq; model mpg = cyl hpq cyl*hpq;",
       "",
       "IntPlot",
       "IntPlot",
       {"_GROUP_OBS=_GROUP_OBS", "_LEGENDTITLE=hpq", "_XVAR=_XCLAS"},
       {}},
      {"class cyl am; model mpg = cyl am(cyl);",
       "",
       "NestPlot",
       "NestPlot",
       {"_XVAR_OBS=_XCLAS_OBS", "_CLUSTERWIDTH=0.8", "_BOXWIDTH=0.8"},
       {"_Y=_Predicted_FIT", "_LABELFAR=FALSE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statements) + " " + c.settings);
    fit(c.statements, [&](PlotBuilder* b) {
      apply(b, c.settings);
      b->handlers->plot_run_fit_plots(b);
      EXPECT_EQ(b->dynamics_count, 0);
      EXPECT_EQ(b->grouped_box, 0);
    });
    const auto g = graphs();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]->name, c.name);
    EXPECT_EQ(g[0]->template_name, std::string("Stat.Test.Graphics.") + c.graph_template);
    const Strings d = dynamics(g[0]);
    for (const auto& p : c.present) EXPECT_TRUE(has(d, p)) << p;
    for (const auto& a : c.absent) EXPECT_FALSE(has(d, a)) << a;
  }
}

// A second call draws the same graph again over the same data.
TEST_F(FitPlotsTest, SecondCallReusesTheData) {
  fit("model mpg = wt;", [&](PlotBuilder* b) {
    b->handlers->plot_run_fit_plots(b);
    OutputObject* obs = b->cell_objects[0];
    OutputObject* fitted = b->cell_objects[1];
    b->handlers->plot_run_fit_plots(b);
    EXPECT_EQ(b->cell_objects[0], obs);
    EXPECT_EQ(b->cell_objects[1], fitted);
  });
  const auto g = graphs();
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(dynamics(g[0]), dynamics(g[1]));
  EXPECT_EQ(captured_document(session()).tables("PhantomFit").size(), 1u);
}

// A model the fit plots cannot draw gives no graph.
TEST_F(FitPlotsTest, NoShapeNoGraph) {
  fit("model mpg = wt hp w;", [&](PlotBuilder* b) { b->handlers->plot_run_fit_plots(b); });
  EXPECT_TRUE(graphs().empty());
}

// The fit plot of each shape, drawn by the renderer from what the engine
// sent: the family's marks over the real observation and fit data, a valid
// SVG document and a PNG.
TEST_F(FitPlotsTest, RenderedFitPlots) {
  using qor::render::MarkKind;
  const struct {
    const char* statements;
    const char* settings;
    MarkKind kind;  // a kind of mark the family must draw
    size_t least;   // at least this many of them
  } cases[] = {
      {"model mpg = wt;", "", MarkKind::Band, 1},
      {"model mpg = wt hp;", "", MarkKind::Line, 9},
      {"model mpg = wt hp;", "c1", MarkKind::Rect, 2500},
      {"class cyl; model mpg = wt cyl;", "", MarkKind::Line, 3},
      {"class car; model mpg = car;", "xb", MarkKind::Rect, 32},
      {"class cyl; model mpg = cyl;", "", MarkKind::Segment, 3},
      {"class cyl hpq; model mpg = cyl hpq cyl*hpq;", "", MarkKind::Line, 2},
      {"class cyl am; model mpg = cyl am(cyl);", "", MarkKind::Line, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statements) + " " + c.settings);
    fit(c.statements, [&](PlotBuilder* b) {
      apply(b, c.settings);
      b->handlers->plot_run_fit_plots(b);
    });
    const auto g = graphs();
    ASSERT_EQ(g.size(), 1u);
    ASSERT_NE(qor::render::family_for_template(g[0]->template_name), nullptr);
    const auto parts = qor::render::read_graph(*g[0]);
    ASSERT_EQ(parts.size(), 1u);
    const qor::render::Scene scene = qor::render::graph_scene(parts[0]);
    size_t n = 0;
    for (const auto& p : scene.panels) {
      n += p.count(c.kind);
      EXPECT_EQ(p.note, "");
    }
    EXPECT_GE(n, c.least);
    const std::string file = kelvorin_test::fresh_directory("fitplot") + "/graph.svg";
    std::ofstream(file, std::ios::binary)
        << qor::render::paint_scene(scene, qor::render::ImageFormat::Svg);
    EXPECT_EQ(kelvorin_test::run_command("xmllint --noout " + file).status, 0);
    EXPECT_EQ(qor::render::paint_scene(scene, qor::render::ImageFormat::Png).substr(0, 8),
              std::string("\x89PNG\r\n\x1a\n", 8));
  }
}

}  // namespace
