// The classification of a model's shape for the fit plots, the columns of
// the observation and fit data, the diagnostics panel and the residual
// plots, each through a KORVEL fit of R's mtcars data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "diagplots/fit_diagnostics.h"
#include "engine/output/object_call.h"
#include "host/missing.h"
#include "tests/diagplots/diagnostics_support.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DiagnosticsTest;
using qor::output::Node;
using Strings = std::vector<std::string>;

class FitPlotDesignTest : public DiagnosticsTest {};

TEST_F(FitPlotDesignTest, ClassifiesTheModelsShape) {
  const struct {
    const char* statements;
    const char* settings;  // x: X limit 32, g: group limit 12, b: box, c: contour, j: joint X
    int32_t expected;
    int32_t grid;  // the grid points afterwards (0: not made)
  } cases[] = {
      {"model mpg = wt;", "", 0, 199},
      {"model mpg = wt hp wt*hp;", "", 2, 199},
      {"model mpg = wt hp wt*hp;", "c", 1, 49},
      {"model mpg = wt hp w;", "", kFitNoShape, 0},
      {"class car; model mpg = car;", "", kFitXOverLimit, 0},
      {"class car; model mpg = car;", "x", 5, 199},
      {"class car; model mpg = car;", "xb", 4, 199},
      {"class car; model mpg = car; weight w;", "xb", kFitBoxWithWeight, 0},
      {"class cyl hpq; model mpg = cyl hpq cyl*hpq;", "", 6, 199},
      {"class cyl car; model mpg = cyl car;", "", kFitGroupsOverLimit, 0},
      {"class cyl car; model mpg = cyl car;", "g", kFitGroupsOverLimit, 0},
      {"class cyl am; model mpg = cyl am;", "j", 5, 199},
      {"class cyl am; model mpg = cyl am;", "jb", 4, 199},
      {"class cyl am; model mpg = cyl am(cyl);", "", 7, 199},
      {"class cyl am; model mpg = cyl am(cyl);", "j", 5, 199},
      {"class cyl; model mpg = wt cyl;", "", 3, 199},
      {"class cyl am gear; model mpg = wt cyl am gear;", "", kFitNoShape, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statements) + " " + c.settings);
    fit(c.statements, [&](PlotBuilder* b) {
      const std::string s = c.settings;
      if (s.find('x') != std::string::npos) b->setters->set_max_axis_levels(b, 32);
      if (s.find('g') != std::string::npos) b->setters->set_max_group_levels(b, 12);
      if (s.find('b') != std::string::npos) b->setters->set_box_flag(b);
      if (s.find('c') != std::string::npos) b->setters->set_contour_display(b, 1);
      if (s.find('j') != std::string::npos) b->setters->set_flag_a(b);
      EXPECT_EQ(classify_fit_plot(b), c.expected);
      EXPECT_EQ(b->design != nullptr, c.expected >= 0);
      EXPECT_EQ(b->grid_intervals, c.grid);
      if (c.expected == 1) {
        EXPECT_EQ(b->design->grid_extension, 0.05);
      }
    });
  }
}

// y = a x with a of three levels: the group text is as wide as the longest
// level; the classify-only flag reports the class and makes no record.
TEST_F(FitPlotDesignTest, GroupTextsAndClassifyOnly) {
  fit("class cyl; model mpg = wt cyl;", [&](PlotBuilder* b) {
    b->setters->set_flag_f(b, 1);
    EXPECT_EQ(classify_fit_plot(b), 3);
    EXPECT_EQ(b->design, nullptr);
    b->setters->set_flag_f(b, 0);
    EXPECT_EQ(classify_fit_plot(b), 3);
    ASSERT_NE(b->design, nullptr);
    EXPECT_EQ(b->design->sliceby_text_width, 2);
    EXPECT_EQ(b->design->x_text_width, 0);
    // The continuous variables first, then cyl.
    EXPECT_EQ(b->design->roles[b->design_state->model->cont_var_count], kRoleGroup);
    EXPECT_EQ(std::string(b->design->sliceby_name->text), "cyl");
    EXPECT_EQ(b->design->straight_line, 1);
  });
}

// The observation data's columns by model and settings.
TEST_F(FitPlotDesignTest, ObservationDataColumns) {
  const struct {
    const char* statements;
    const char* settings;  // u: unpack, l: label outliers, n: no influence, f: no classification
    Strings columns;
  } cases[] = {
      {"model mpg = wt hp wt*hp;",
       "",
       {"_X1", "_X2", "_X3", "_X5", "_X6", "Observation", "_YVAR", "RespNum", "Predicted",
        "Residual", "Leverage", "RStudent", "CooksD", "LCL", "UCL", "LCLM", "UCLM"}},
      {"class cyl; model mpg = wt cyl; weight w;", "ul", {"_X1",           "_X6",
                                                          "Observation",   "_YVAR",
                                                          "_GROUP_OBS",    "_INDEX_OBS",
                                                          "RespNum",       "Weight",
                                                          "Predicted",     "Residual",
                                                          "Leverage",      "RStudent",
                                                          "CooksD",        "_OutCooksDLabel",
                                                          "_OutLevLabel",  "_RsByLevGroup",
                                                          "_RsByLevIndex", "LCL",
                                                          "UCL",           "LCLM",
                                                          "UCLM"}},
      {"class cyl; model mpg = wt cyl;",
       "nf",
       {"_X1", "Observation", "_YVAR", "RespNum", "Predicted", "Residual"}},
      {"model mpg = wt hp w;",
       "",
       {"Observation", "_YVAR", "RespNum", "Predicted", "Residual", "Leverage", "RStudent",
        "CooksD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statements) + " " + c.settings);
    fit(c.statements, [&](PlotBuilder* b) {
      const std::string s = c.settings;
      if (s.find('u') != std::string::npos) b->setters->set_unpack(b);
      if (s.find('l') != std::string::npos) b->setters->set_option_m(b);
      if (s.find('n') != std::string::npos) b->setters->set_option_h(b);
      if (s.find('f') != std::string::npos) b->setters->set_option_f(b);
      EXPECT_EQ(build_phantom_diagnostics(b), 0);
    });
    EXPECT_EQ(obs_data().column_names(), c.columns);
  }
}

TEST_F(FitPlotDesignTest, DiagnosticsPanelGraphs) {
  const Strings panel_dynamics = {"Residual=Residual",
                                  "Predicted=Predicted",
                                  "Dependent=_YVAR",
                                  "_DEPLABEL=mpg",
                                  "_DEPNAME=mpg",
                                  "CooksD=CooksD",
                                  "Observation=Observation",
                                  "_OutCooksDLabel=_OutCooksDLabel",
                                  "_OutLevLabel=_OutLevLabel",
                                  "_RsByLevGroup=_RsByLevGroup",
                                  "RStudent=RStudent",
                                  "Leverage=Leverage"};
  const Strings eight = {
      "ResidualByPredicted", "RStudentByPredicted", "RStudentByLeverage", "QQPlot",
      "ObservedByPredicted", "CooksDPlot",          "ResidualHistogram",  "RFPlot"};
  auto with = [](Strings v, const char* last) {
    v.push_back(last);
    return v;
  };
  const struct {
    const char* settings;  // u: unpack, n: no influence, 1-3: last-plot kind
    Strings graphs;
    const char* label;  // of the first graph
  } cases[] = {
      {"", {"DiagnosticsPanel"}, "Fit Diagnostics for mpg"},
      {"n", {"DiagnosticsPanel"}, "Fit Summary for mpg"},
      {"u", eight, "Residual by Predicted for mpg"},
      {"u1", with(eight, "ResidualBoxplot"), "Residual by Predicted for mpg"},
      {"u2", with(eight, "AbsResidualByPredicted"), "Residual by Predicted for mpg"},
      {"u3", eight, "Residual by Predicted for mpg"},
      {"un",
       {"ResidualByPredicted", "ResidualHistogram", "QQPlot", "RFPlot", "ObservedByPredicted",
        "AbsResidualByPredicted"},
       "Residual by Predicted for mpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    fit("model mpg = wt hp w;", [&](PlotBuilder* b) {
      const std::string s = c.settings;
      if (s.find('u') != std::string::npos) b->setters->set_option_k(b);
      if (s.find('n') != std::string::npos) b->setters->set_option_h(b);
      for (char k : {'1', '2', '3'}) {
        if (s.find(k) != std::string::npos) b->setters->set_option_j(b, k - '0');
      }
      b->handlers->plot_run_diagnostics(b);
      EXPECT_EQ(b->graph_name, nullptr);
      EXPECT_EQ(b->dynamics_count, 0);
    });
    const auto g = graphs();
    Strings names;
    for (const Node* n : g) names.push_back(n->name);
    EXPECT_EQ(names, c.graphs);
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g[0]->label, c.label);
    if (std::string(c.settings).empty()) {
      // The per-graph list follows the fit statistics of the second list.
      const Strings all = dynamics(g[0]);
      const auto first = std::find(all.begin(), all.end(), "Residual=Residual");
      Strings want = panel_dynamics;
      want.push_back("_TITLE=Fit Diagnostics");
      EXPECT_EQ(Strings(first, all.end()), want);
      EXPECT_NE(std::find(all.begin(), all.end(), "_NOBS=32"), all.end());
      EXPECT_EQ(g[0]->template_name, "Stat.Test.Graphics.FitSummary");
    }
    if (std::string(c.settings) == "u1") {
      EXPECT_NE(std::find(dynamics(g[0]).begin(), dynamics(g[0]).end(), "_DATALABEL=Observation"),
                dynamics(g[0]).end());
    }
  }
}

// A caller's dependent name and label replace the response's.
TEST_F(FitPlotDesignTest, CallersNamesReplaceTheResponses) {
  fit("model mpg = wt hp w;", [&](PlotBuilder* b) {
    b->setters->set_response_label(b, str("Y"));
    b->setters->set_response_var_label(b, str("Miles"));
    b->handlers->plot_run_diagnostics(b);
  });
  const auto g = graphs();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->label, "Fit Diagnostics for Y");
  EXPECT_EQ(g[0]->dynamic("_DEPLABEL")->as_text(), "Miles");
  EXPECT_EQ(g[0]->dynamic("_DEPNAME")->as_text(), "Y");
}

TEST_F(FitPlotDesignTest, ResidualPlotsByRegressor) {
  const struct {
    const char* statements;
    const char* settings;  // 2: second residual setting, u: unpack residuals
    Strings graphs;
    Strings xvars;   // the _XVAR dynamics of the first graph
    size_t heights;  // _HEIGHT entries of the first graph
  } cases[] = {
      {"label wt='W'; model mpg = wt hp wt*hp;",
       "",
       {"ResidualPlots"},
       {"_XVAR1=_X1", "_XVAR2=_X2", "_XVAR3=_X3"},
       0},
      // _HEIGHT goes with every effect; the panel is emitted with the third
      // effect's (hp), so the product effect's comes after it.
      {"model mpg = wt hp wt*hp;", "2", {"ResidualPlots"}, {"_XVAR1=_X1", "_XVAR2=_X2"}, 3},
      {"model mpg = wt hp;", "u", {"ResidualPlots", "ResidualPlots"}, {"_XVAR1=_X1"}, 0},
      {"model mpg = wt hp w;", "", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statements) + " " + c.settings);
    fit(c.statements, [&](PlotBuilder* b) {
      const std::string s = c.settings;
      if (s.find('2') != std::string::npos) b->setters->set_option_c(b, 1);
      if (s.find('u') != std::string::npos) b->setters->set_option_l(b);
      b->setters->set_option_g(b);  // no panel: only the residual plots
      b->handlers->plot_run_diagnostics(b);
      EXPECT_EQ(b->panel, nullptr);
      EXPECT_EQ(b->panel_group, nullptr);
    });
    const auto g = graphs();
    Strings names;
    for (const Node* n : g) names.push_back(n->name);
    EXPECT_EQ(names, c.graphs);
    if (g.empty()) continue;
    Strings xvars;
    size_t heights = 0;
    for (const auto& d : dynamics(g[0])) {
      if (d.rfind("_XVAR", 0) == 0) xvars.push_back(d);
      if (d.rfind("_HEIGHT", 0) == 0) ++heights;
    }
    EXPECT_EQ(xvars, c.xvars);
    EXPECT_EQ(heights, c.heights);
    const bool single = std::string(c.settings).find('u') != std::string::npos;
    EXPECT_EQ(g[0]->template_name,
              single ? "Stat.Test.Graphics.Residual" : "Stat.Test.Graphics.ResidualPanel");
  }
}

// A label shorter than the name is the short axis label; otherwise the name.
TEST_F(FitPlotDesignTest, ShortAxisLabels) {
  fit("label wt='W' hp='Gross horsepower'; model mpg = wt hp;", [&](PlotBuilder* b) {
    b->setters->set_option_g(b);
    b->handlers->plot_run_diagnostics(b);
  });
  const auto g = graphs();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->dynamic("_SHORTXAXISLABEL1")->as_text(), "W");
  EXPECT_EQ(g[0]->dynamic("_SHORTXAXISLABEL2")->as_text(), "hp");
}

}  // namespace

namespace {

using kelvorin_test::DiagnosticsTest;
using Strings = std::vector<std::string>;

class PhantomData : public DiagnosticsTest {};

// The fit data's columns follow the class: the used continuous variables,
// the level texts, the prediction (two for a contour model) and the limits.
TEST_F(PhantomData, FitDataColumns) {
  const struct {
    const char* statements;
    int32_t contour;
    Strings columns;
  } cases[] = {
      {"class cyl; model mpg = wt cyl;",
       0,
       {"_XCONT1", "_GROUP_FIT", "_INDEX_FIT", "_Predicted_FIT", "_LCL_FIT", "_UCL_FIT",
        "_LCLM_FIT", "_UCLM_FIT"}},
      {"model mpg = wt hp;",
       1,
       {"_XCONT1", "_XCONT2", "_Predicted_FIT", "_Predicted2_FIT", "_LCL_FIT", "_UCL_FIT",
        "_LCLM_FIT", "_UCLM_FIT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    fit(c.statements, [&](PlotBuilder* b) {
      EXPECT_EQ(define_phantom_fit(b), nullptr);  // no classification yet
      b->setters->set_contour_display(b, c.contour);
      ASSERT_GE(classify_fit_plot(b), 0);
      OutputObject* data = define_phantom_fit(b);
      ASSERT_NE(data, nullptr);
      EXPECT_NE(b->design->fit_row_x, nullptr);
      OutputObject* handle = nullptr;
      OutputAttribute reg[] = {outattr::object(kKeyObject, nullptr),
                               outattr::object(kKeyObject, data),
                               outattr::string(kKeyTemplate, str("Stat.Test.Phantom.Fit")),
                               outattr::pair(kKeyPhantom, 0, 1),
                               outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &handle)};
      ASSERT_GE(object_call_method(b->parent, nullptr, kMethodRegister, 5, reg), 0);
      b->setters->set_cell_object(b, handle, 1);
      // With fit data present no second object is made.
      EXPECT_EQ(define_phantom_fit(b), nullptr);
    });
    EXPECT_EQ(kelvorin_test::captured_document(session()).table("PhantomFit").column_names(),
              c.columns);
  }
}

// Outlier labels: with a character ID variable the labels are its texts, set
// for the outliers and high-leverage observations (the groups of R's fit);
// "_ID1" carries the ID. Without an ID variable they are double columns.
TEST_F(PhantomData, OutlierLabelsTakeTheFirstIdVariable) {
  const auto ref = kelvorin_test::read_reference_csv("diagnostics/lm_obs.csv");
  int32_t car = 10;  // the car's name, column 10 of mtcars.csv
  fit("model mpg = wt hp;", [&](PlotBuilder* b) {
    b->setters->set_option_m(b);
    b->setters->request_id_variables(b, 1, &car);
    EXPECT_EQ(b->diag_inputs->first_type, 2);
    EXPECT_EQ(build_phantom_diagnostics(b), 0);
  });
  const auto t = obs_data();
  EXPECT_EQ(t.column("_OutLevLabel").type, qor::output::ColumnType::Character);
  const auto rows = observation_rows(t);
  ASSERT_EQ(rows.size(), 32u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool labelled = ref.rows[i][ref.column("group")] > 1;
    const std::string id = t.text(rows[i], "_ID1");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(t.text(rows[i], "_OutLevLabel"), labelled ? id : "") << i;
  }
  EXPECT_EQ(t.text(rows[16], "_ID1"), "Chrysler_Imperial");
}

TEST_F(PhantomData, WithoutIdVariableTheLabelsAreObservationNumbers) {
  const auto ref = kelvorin_test::read_reference_csv("diagnostics/lm_obs.csv");
  fit("model mpg = wt hp;", [&](PlotBuilder* b) {
    b->setters->set_option_m(b);
    EXPECT_EQ(build_phantom_diagnostics(b), 0);
  });
  const auto t = obs_data();
  EXPECT_EQ(t.column("_OutCooksDLabel").type, qor::output::ColumnType::Double);
  const auto rows = observation_rows(t);
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool labelled = ref.rows[i][ref.column("group")] > 1;
    const double label = t.number(rows[i], "_OutLevLabel");
    if (labelled) {
      EXPECT_EQ(label, static_cast<double>(i + 1));
    } else {
      EXPECT_TRUE(missing::is_missing(label)) << i;
    }
  }
}

// An observation whose |RSTUDENT| equals the cutoff is no outlier: with the
// cutoff set to a labelled observation's own |RSTUDENT| (its leverage below
// its cutoff) it loses its label; a cutoff just below keeps it.
TEST_F(PhantomData, RstudentAtTheCutoffIsNoOutlier) {
  const auto labels = [&](double cutoff) {
    fit("model mpg = wt hp;", [&](PlotBuilder* b) {
      b->setters->set_option_m(b);
      if (cutoff > 0) b->setters->set_threshold(b, "RstudentCutoff", cutoff);
      EXPECT_EQ(build_phantom_diagnostics(b), 0);
    });
    return obs_data();
  };
  const auto first = labels(0);
  const auto rows = observation_rows(first);
  ASSERT_EQ(rows.size(), 32u);
  size_t pick = rows.size();
  double r = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double rstudent = std::fabs(first.number(rows[i], "RStudent"));
    if (!missing::is_missing(first.number(rows[i], "_OutLevLabel")) &&
        first.number(rows[i], "Leverage") <= 6.0 / 32 && rstudent > r) {
      pick = i;
      r = rstudent;
    }
  }
  ASSERT_LT(pick, rows.size());
  const auto at = labels(r);
  EXPECT_TRUE(missing::is_missing(at.number(observation_rows(at)[pick], "_OutLevLabel")));
  const auto below = labels(std::nextafter(r, 0.0));
  EXPECT_EQ(below.number(observation_rows(below)[pick], "_OutLevLabel"),
            static_cast<double>(pick + 1));
}

}  // namespace

namespace {

using kelvorin_test::DiagnosticsTest;

class RangeAndCopies : public DiagnosticsTest {};

// A box-plot model with a frequency variable: the copies of an observation
// show no observation number, and the next observation has the next number.
TEST_F(RangeAndCopies, BoxCopiesCarryNoObservationNumber) {
  fit("class cyl; model mpg = cyl; freq f;", [&](PlotBuilder* b) {
    b->setters->set_box_flag(b);
    EXPECT_EQ(build_phantom_diagnostics(b), 0);
    EXPECT_EQ(b->design->design_class, 4);
  });
  const auto t = obs_data();
  std::vector<double> obs;
  for (size_t i = 0; i < t.row_count(); ++i) obs.push_back(t.number(i, "Observation"));
  // Three completion rows (c4, c6, c8), then observation 1 written three times.
  ASSERT_GE(obs.size(), 7u);
  EXPECT_EQ(obs[3], 1);
  EXPECT_TRUE(missing::is_missing(obs[4]));
  EXPECT_TRUE(missing::is_missing(obs[5]));
  EXPECT_EQ(obs[6], 2);
}

// A contour model whose fitted range reaches below the observed one gets a
// second observation data object with a row at the fitted minimum, combined
// with the first under "PhantomObs2"; the padding row has no observation
// number.
TEST_F(RangeAndCopies, ContourRangesArePaddedToOneResponseRange) {
  fit("model mpg = wt hp;", [&](PlotBuilder* b) {
    b->setters->set_contour_display(b, 1);
    EXPECT_EQ(build_phantom_diagnostics(b), 0);
    FitPlotDesign* d = b->design;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->design_class, 1);
    EXPECT_EQ(d->observed_min, 10.4);  // the smallest mpg
    EXPECT_EQ(d->observed_max, 33.9);
    OutputObject* fit_data = define_phantom_fit(b);
    OutputObject* handle = nullptr;
    OutputAttribute reg[] = {outattr::object(kKeyObject, nullptr),
                             outattr::object(kKeyObject, fit_data),
                             outattr::string(kKeyTemplate, str("Stat.Test.Phantom.Fit")),
                             outattr::pair(kKeyPhantom, 0, 1),
                             outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &handle)};
    ASSERT_GE(object_call_method(b->parent, nullptr, kMethodRegister, 5, reg), 0);
    b->setters->set_cell_object(b, handle, 1);
    d->fitted_min = 9.0;
    d->fitted_max = d->observed_max;
    OutputObject* before = b->cell_objects[0];
    EXPECT_EQ(pad_response_ranges(b), 0);
    EXPECT_NE(b->cell_objects[0], before);
    EXPECT_NE(b->cell_objects[0], nullptr);
    EXPECT_EQ(b->cell_objects[1], handle);
  });
  const auto tables = kelvorin_test::captured_document(session()).tables("PhantomObs");
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(tables[1].row_count(), 1u);
  EXPECT_EQ(tables[1].number(0, "_YVAR"), 9.0);
  EXPECT_TRUE(missing::is_missing(tables[1].number(0, "Observation")))
      << "a padding row stands for no observation";
}

}  // namespace
