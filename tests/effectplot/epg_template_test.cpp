// The graph template of an effect plot and the dynamics it hands to the host:
// each case sets the statement's state as the driver and the data writers
// leave it, calls effectplot_choose_template on a builder whose parent is the
// host's procedure output, and reads the graphs the host captured (name,
// labels, template, data, dynamics in order). The grouped box plot's single
// call (method 4660) is read the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "effectplot/effectplot_state.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "tests/effectplot/plot_builder_support.h"
#include "tests/effectplot/plot_model_support.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;
using qor::output::Value;
using Texts = std::vector<std::string>;

// Numbering starts at zero, so level_names(2, "a") gives "a0" and "a1", and a count of zero gives
// an empty list.
std::vector<std::string> level_names(int n, const char* prefix) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// x (continuous) and the classification variables a (2 levels), b (3 levels).
std::unique_ptr<PlotModel> small_model() {
  // Tests pick effects by position: effects[0] is x, effects[1] is a, effects[2] is b. The two
  // index lists of an effect point into the continuous and the classification variables, so
  // reordering either vector changes what the tests below mean.
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"x", {}, 0.0, 10.0}},
      std::vector<PlotVar>{{"a", level_names(2, "a")}, {"b", level_names(3, "b")}},
      std::vector<PlotEffect>{{"x", {0}, {}}, {"a", {}, {0}}, {"b", {}, {1}}});
}

// x1 and x2, continuous, x2 without a label.
std::unique_ptr<PlotModel> two_continuous() {
  // x1's label is longer than its name and x2 has none, which gives the contour test both label
  // outcomes from one model. There are no classification variables here, so per-class arrays are
  // sized from a count of zero.
  return std::make_unique<PlotModel>(
      std::vector<PlotVar>{{"x1", {}, 0.0, 1.0, "First X"}, {"x2", {}, 0.0, 2.0}},
      std::vector<PlotVar>{}, std::vector<PlotEffect>{{"x1", {0}, {}}, {"x2", {1}, {}}});
}

// Matches the whole "name=value" entry, so a false result can mean another value as well as an
// absent name. Use named() to tell the two apart.
bool contains(const Texts& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The entries of list whose name is `name`, in order.
Texts named(const Texts& list, const std::string& name) {
  Texts out;
  for (const auto& e : list) {
    // The equals sign is part of the comparison, so asking for "_ZVAR" does not also pick up
    // "_ZVAR_OBS=...". Repeated entries are all kept, which lets callers check that a name was
    // written exactly once.
    if (e.compare(0, name.size() + 1, name + "=") == 0) out.push_back(e);
  }
  return out;
}

// A test calls prepare(), overrides fields of spec_, st_, design_, roles_ or the builder, then
// calls choose(). The builder and the state hold pointers into these members, so an override made
// after prepare() is seen, while one made before it is lost for whatever prepare() resets.
// Captured graphs pile up over repeated rounds in one test.
class EpgTemplate : public PlotBuilderTest {
 protected:
  void SetUp() override {
    PlotBuilderTest::SetUp();
    ctx_ = new_context();
  }

  // A builder, design, statement settings and state for a plot of `kind` of
  // the model, with `cells` data objects of two rows each.
  void prepare(PlotModel* m, int32_t kind, int32_t cells = 1) {
    // Each call makes a new builder and resets design, spec and state, so loop cases do not
    // inherit settings from each other. The model is the exception: it is only pointed to, and
    // changes to it carry over to the next case.
    model_ = m;
    b_ = make_builder();
    design_ = FitPlotDesign{};
    design_.kind = kind;
    // A negative F statistic turns the inset off, as the emission tests show, so tests that want
    // the overall F and p names must set them.
    design_.overall_f = design_.overall_p = -1;
    design_.x_label = str("X Label");
    design_.x_name = str("x");
    b_->design = &design_;
    b_->design_state = &m->design;
    spec_ = EffectPlotSpec{};
    spec_.alpha = 0.05;
    // A missing view limit means none was requested. Zero would not do, because it is a usable
    // limit.
    spec_.yview_min = spec_.yview_max = missing::ordinary();
    spec_.rows = spec_.columns = 1;
    st_ = EffectPlotState{};
    st_.pool = b_->pool;
    st_.builder = b_;
    st_.spec = &spec_;
    st_.design_state = &m->design;
    st_.model = &m->model;
    // Zero would be a valid index, so -1 marks that the response is in neither variable list.
    st_.resp_class_index = -1;
    st_.resp_cont_index = -1;
    // One role per variable, continuous ones first: in small_model roles_[0] is x, roles_[1] is a
    // and roles_[2] is b. All start at 0, so a variable plays no part until a test gives it a
    // role.
    roles_.assign(m->model.cont_var_count + m->model.class_var_count, 0);
    // The extra element keeps the vector non-empty when the model has no classification variables,
    // as in two_continuous, so data() still points at an element.
    levels_.assign(m->model.class_var_count + 1, 0);
    // The pointers are taken after both assign() calls, since assign() may reallocate. Tests may
    // change elements afterwards but must not resize the vectors.
    st_.roles = roles_.data();
    st_.levels = levels_.data();
    st_.distribution = 1;
    st_.link = 1;
    st_.cell_count = st_.plotby_cells = st_.slice_count = st_.graph_count = 1;
    st_.resp_min = st_.resp_max = missing::ordinary();
    st_.view_lo_used = st_.view_hi_used = missing::ordinary();
    for (int32_t i = 0; i < cells; ++i) {
      // Names count from 1 while slots count from 0: slot 0 holds "PhantomFit1" with rows 0 and
      // 0.5, slot 1 holds "PhantomFit2" with rows 1 and 1.5.
      const std::string name = "PhantomFit" + std::to_string(i + 1);
      b_->setters->set_cell_object(b_, plot_data(name.c_str(), {1.0 * i, 1.0 * i + 0.5}), i);
    }
  }

  // Chooses the template; the dynamics of the last graph captured.
  Texts choose() {
    // These checks hold for every test that goes through here: success, an emptied string list and
    // a cleared grouped-box flag. They are EXPECT and not ASSERT because ASSERT returns without a
    // value, which does not compile in a function returning Texts.
    EXPECT_EQ(effectplot_choose_template(ctx_, nullptr, b_, &st_), 0);
    EXPECT_EQ(b_->dynamics_count, 0);
    EXPECT_EQ(b_->grouped_box, 0);
    const auto g = graphs();
    // With nothing captured an empty list is returned, so the caller's comparisons fail normally
    // instead of back() being called on an empty vector.
    return g.empty() ? Texts{} : dynamics(g.back());
  }

  EngineContext* ctx_ = nullptr;
  PlotModel* model_ = nullptr;
  PlotBuilder* b_ = nullptr;
  FitPlotDesign design_{};
  EffectPlotSpec spec_{};
  EffectPlotState st_{};
  // Role codes used by the tests: 1 fixed, 2 on the X axis, 3 slice group, 4 plot-by, 6 the second
  // axis of a contour plot, 0 unused.
  std::vector<int32_t> roles_;
  std::vector<int32_t> levels_;
};

TEST_F(EpgTemplate, LimitsTextByIntervalsAndSamples) {
  struct Case {
    int use_samples, clm, cli;
    double alpha;
    const char* title2;  // "" none
    const char* conf;
    const char* pred;
  };
  // The percentage is 100 x (1 - alpha), so alpha 0.1 gives 90%. With samples and clm on, the
  // title names the sample limits alone even when cli is on, while the prediction label is still
  // written. Samples without clm leave the prediction title as it is.
  const Case cases[] = {
      {0, 1, 0, 0.05, "95% Confidence Limits", "95% Confidence Limits", ""},
      {0, 1, 1, 0.05, "95% Confidence and Prediction Limits", "95% Confidence Limits",
       "95% Prediction Limits"},
      {0, 0, 1, 0.1, "90% Prediction Limits", "", "90% Prediction Limits"},
      {1, 1, 1, 0.05, "95% Sample Limits", "95% Sample Limits", "95% Prediction Limits"},
      {1, 0, 1, 0.05, "95% Prediction Limits", "", "95% Prediction Limits"},
      {0, 0, 0, 0.05, "", "", ""},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title2) + " alpha " + std::to_string(c.alpha));
    prepare(m.get(), 1);
    spec_.alpha = c.alpha;
    st_.use_samples = static_cast<uint8_t>(c.use_samples);
    b_->clm = static_cast<uint8_t>(c.clm);
    b_->cli = static_cast<uint8_t>(c.cli);
    const Texts dyn = choose();
    const std::string t2 = c.title2;
    // Comparing the whole list checks presence and count together: an empty expectation fails if
    // the name was written at all, and a one-entry expectation fails if it was written twice.
    EXPECT_EQ(named(dyn, "_TITLE2"), t2.empty() ? Texts{} : Texts{"_TITLE2=" + t2});
    EXPECT_EQ(named(dyn, "_doTitle2"), t2.empty() ? Texts{} : Texts{"_doTitle2=1"});
    const std::string conf = c.conf;
    EXPECT_EQ(named(dyn, "_CONFLABEL"), conf.empty() ? Texts{} : Texts{"_CONFLABEL=" + conf});
    const std::string pred = c.pred;
    EXPECT_EQ(named(dyn, "_PREDLABEL"), pred.empty() ? Texts{} : Texts{"_PREDLABEL=" + pred});
    // Every call appends the alpha to the numeric list (the last one counts).
    EXPECT_EQ(b_->alpha, c.alpha);
    // The numeric list is still filled after choose(), unlike the string list, which choose()
    // requires to be empty. A single entry is expected because prepare() gave this case a new
    // builder.
    EXPECT_EQ(named(pairs(b_->num_dynamics, b_->num_dynamics_count), "_ALPHA").size(), 1u);
  }
}

TEST_F(EpgTemplate, CommonDynamicsComeFirstInTheirOrder) {
  auto m = small_model();
  prepare(m.get(), 1);
  spec_.obs_labels = 1;
  spec_.obs_mode = 2;
  // The depth setting 4 reaches the template as _DEPTH=0.75. The equal value of _YMAXREF comes
  // from view_hi_used below and has nothing to do with it.
  spec_.obs_depth = 4;
  st_.has_offset = 1;
  st_.view_hi_used = 0.75;
  const Texts dyn = choose();
  // The numeric list's placeholder and the inline one precede the string list.
  const Texts want = {"_RESPONSELABEL=resp", "_RESPONSENAME=resp",
                      "_OBSLABEL=_OBSNUM",   "_doWeight=0",
                      "_doOffset=1",         "_doShowobs=2",
                      "_DEPTH=0.75",         "_PREDICTED_OBS=_PREDICTED_OBS",
                      "_YMAXREF=0.75"};
  // The search starts at the first string entry because the lists' placeholders come before it,
  // and the comparison then covers a run of consecutive entries, so an extra entry in between
  // fails the test.
  auto first = std::find(dyn.begin(), dyn.end(), want[0]);
  ASSERT_NE(first, dyn.end());
  EXPECT_EQ(Texts(first, first + static_cast<long>(want.size())), want);
  // prepare() left the lower view limit missing. A missing number prints as a dot, so this catches
  // a reference line being written for it.
  EXPECT_FALSE(contains(dyn, "_YMINREF=."));
}

TEST_F(EpgTemplate, TitlesOverTheLimitAreCutWithoutSplittingACharacter) {
  struct Case {
    std::string title;
    std::string want;
  };
  const std::string a300(300, 'a');
  // Exactly at the limit of 256 bytes, so it must come through whole. The 300-byte title becomes
  // 253 bytes plus three dots, which is 256 again.
  const std::string a256(256, 'z');
  // A two-byte character whose bytes are the 253rd and 254th.
  const std::string split = std::string(252, 'b') + "\xc3\xa9" + std::string(50, 'c');
  // In the third title a cut after 253 bytes would keep the first byte of the two-byte character
  // and drop the second. The cut therefore moves back to 252, and the result is 255 bytes long
  // with the dots.
  const Case cases[] = {
      {a300, std::string(253, 'a') + "..."},
      {a256, a256},
      {split, std::string(252, 'b') + "..."},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 1);
    st_.at_title = str(c.title.c_str());
    st_.at_title_width = static_cast<int32_t>(c.title.size());
    st_.fixed_title = str(c.title.c_str());
    // A width of 1 beside a long text shows that the cut follows the length of the text and not
    // the stored width, since both titles must come out the same.
    st_.fixed_title_width = 1;
    const Texts dyn = choose();
    EXPECT_EQ(named(dyn, "_ATTITLE"), Texts{"_ATTITLE=" + c.want});
    EXPECT_EQ(named(dyn, "_FIXEDATTITLE"), Texts{"_FIXEDATTITLE=" + c.want});
    EXPECT_TRUE(contains(dyn, "_doAtTitle=1"));
    EXPECT_TRUE(contains(dyn, "_doFixedAtTitle=1"));
  }
}

TEST_F(EpgTemplate, MissingLevelFlags) {
  struct Case {
    const char* what;
    std::vector<int32_t> class_roles;  // a, b
    std::vector<int32_t> missing;      // missing values form a level
    int32_t sliceby_count, plotby_count, cell_count;
    Texts want;
  };
  // A raised flag is written once per variable that raises it, so two X variables give
  // _DISPLAYMISSINGX=1 twice. Flags nobody raised follow as zeros in the order X, G, P. Groups
  // need more than one slice, plot-by variables more than one plot-by value, and fixed variables
  // more than one cell, in which case they raise the P flag.
  const Case cases[] = {
      {"none missing",
       {2, 3},
       {0, 0},
       2,
       2,
       2,
       {"_DISPLAYMISSINGX=0", "_DISPLAYMISSINGG=0", "_DISPLAYMISSINGP=0"}},
      {"two X",
       {2, 2},
       {1, 1},
       1,
       1,
       1,
       {"_DISPLAYMISSINGX=1", "_DISPLAYMISSINGX=1", "_DISPLAYMISSINGG=0", "_DISPLAYMISSINGP=0"}},
      {"one group",
       {3, 4},
       {1, 1},
       2,
       1,
       1,
       {"_DISPLAYMISSINGG=1", "_DISPLAYMISSINGX=0", "_DISPLAYMISSINGP=0"}},
      {"plotby and fixed",
       {4, 1},
       {1, 1},
       1,
       2,
       3,
       {"_DISPLAYMISSINGP=1", "_DISPLAYMISSINGP=1", "_DISPLAYMISSINGX=0", "_DISPLAYMISSINGG=0"}},
      {"fixed with one cell",
       {1, 0},
       {1, 0},
       1,
       1,
       1,
       {"_DISPLAYMISSINGX=0", "_DISPLAYMISSINGG=0", "_DISPLAYMISSINGP=0"}},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for both variables in each case, because the model is shared by the loop and prepare()
    // does not reset it.
    for (int j = 0; j < 2; ++j) m->model.class_vars[j].missing_is_level = c.missing[j];
    prepare(m.get(), 1);
    // Roles go in after prepare(), which zeroes them. Index 0 belongs to the continuous x, so a
    // and b are at 1 and 2.
    roles_[1] = c.class_roles[0];
    roles_[2] = c.class_roles[1];
    st_.sliceby_count = c.sliceby_count;
    st_.plotby_count = c.plotby_count;
    st_.cell_count = c.cell_count;
    Texts got;
    for (const auto& e : choose()) {
      // Filtering by the common prefix keeps the order across the three names, which separate
      // calls of named() would lose.
      if (e.rfind("_DISPLAYMISSING", 0) == 0) got.push_back(e);
    }
    EXPECT_EQ(got, c.want);
  }
  for (int j = 0; j < 2; ++j) m->model.class_vars[j].missing_is_level = 0;
}

TEST_F(EpgTemplate, ContourAxesFromTheVariablesLabelsAndNames) {
  auto m = two_continuous();
  prepare(m.get(), 2);
  roles_[0] = 2;
  roles_[1] = 6;
  // spec_ stores pointers to these copies, so they have to live until choose() has returned.
  ModelEffect x1 = m->model.effects[0];
  ModelEffect x2 = m->model.effects[1];
  spec_.x_effect = &x1;
  spec_.y_effect = &x2;
  spec_.obs_display = 1;
  // Clears the axis text set by prepare(), so that the labels must come from the variables: x1 has
  // its own label, x2 falls back to its name for both the long and the short form.
  design_.x_label = nullptr;
  const Texts dyn = choose();
  EXPECT_EQ(named(dyn, "_XLABEL1"), Texts{"_XLABEL1=First X"});
  EXPECT_EQ(named(dyn, "_SHORTXLABEL1"), Texts{"_SHORTXLABEL1=x1"});  // label longer than name
  EXPECT_EQ(named(dyn, "_XLABEL2"), Texts{"_XLABEL2=x2"});
  EXPECT_EQ(named(dyn, "_SHORTXLABEL2"), Texts{"_SHORTXLABEL2=x2"});
  EXPECT_EQ(named(dyn, "_ZVAR_OBS"), Texts{"_ZVAR_OBS=_Y_OBS"});
  EXPECT_FALSE(contains(dyn, "_TRANSPARENCY=0.5"));
  ASSERT_EQ(graphs().size(), 1u);
  EXPECT_EQ(graphs()[0]->name, "ContourFitPlot");
  EXPECT_EQ(graphs()[0]->template_name, "Stat.Test.Graphics.ContourFit");
}

TEST_F(EpgTemplate, ContourObservationDisplayCodes) {
  struct Case {
    int32_t code, no_fit, dist;
    Texts want;  // the entries after the description, before the last "_OBSNUM"
  };
  // The observation label follows the marker style: outlined markers (codes 1 and 5) use
  // _OBSLABELO, a gradient marker without outline (code 4) uses _OBSLABEL, and code 6 with neither
  // gets no label although obs_labels is on. Codes 4 and 5 add the residual entries, and code 9
  // adds nothing at all.
  const Case cases[] = {
      {1,
       0,
       1,
       {"_SHOWRESID=0", "_OUTLINEMARKER=1", "_GRADIENTMARKER=1", "_ZVAR=_PREDICTED",
        "_ZVAR_OBS=_Y_OBS", "_OBSLABELO=_OBSNUM"}},
      {4,
       0,
       1,
       {"_SHOWRESID=1", "_OUTLINEMARKER=0", "_GRADIENTMARKER=1", "_RESIDUAL=_RESIDUAL",
        "_PREDICTED=_PREDICTED", "_LEGENDTITLE=Residual", "_ZVAR=_PREDICTED", "_ZVAR_OBS=_RESIDUAL",
        "_OBSLABEL=_OBSNUM"}},
      {5,
       1,
       11,
       {"_SHOWRESID=1", "_OUTLINEMARKER=1", "_GRADIENTMARKER=0", "_RESIDUAL=_RESIDUAL",
        "_PREDICTED=_PREDICTED", "_LEGENDTITLE=Residual", "_ZVAR=_PREDICTED",
        "_OBSLABELO=_OBSNUM"}},
      {6,
       0,
       1,
       {"_SHOWRESID=0", "_OUTLINEMARKER=0", "_GRADIENTMARKER=0", "_ZVAR=_PREDICTED",
        "_ZVAR_OBS=_Y_OBS"}},
      {9, 0, 1, {}},
  };
  auto m = two_continuous();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    prepare(m.get(), 2);
    spec_.obs_display = c.code;
    spec_.no_fit = static_cast<uint8_t>(c.no_fit);
    spec_.obs_labels = 1;
    st_.distribution = c.dist;
    const Texts dyn = choose();
    // No variable has a role here, so the three missing-level flags are zeros and the P flag is
    // the last of them. The entries to compare start right after it and end before the plain
    // "_OBSNUM" entry; for code 9 the two are neighbours and the range is empty.
    auto from = std::find_if(dyn.begin(), dyn.end(), [](const std::string& e) {
      return e.rfind("_DISPLAYMISSINGP", 0) == 0;
    });
    ASSERT_NE(from, dyn.end());
    auto to = std::find(from, dyn.end(), "_OBSNUM=_OBSNUM");
    ASSERT_NE(to, dyn.end());
    EXPECT_EQ(Texts(from + 1, to), c.want);
  }
}

TEST_F(EpgTemplate, PanelsSeeEveryPanelNumberSoFar) {
  auto m = small_model();
  prepare(m.get(), 1, 3);
  st_.layout = 1;
  st_.cell_count = 3;
  const Texts dyn = choose();
  const auto g = graphs();
  ASSERT_EQ(g.size(), 3u);  // ceil(3 x 1 / (1 x 1))
  // The string list is not emptied between panels, only after the last one. The third graph
  // therefore carries the numbers 1, 2 and 3, and the template relies on the last entry, while the
  // first graph has seen just its own.
  EXPECT_EQ(named(dyn, "_PANELNUMBER"),
            (Texts{"_PANELNUMBER=1", "_PANELNUMBER=2", "_PANELNUMBER=3"}));
  EXPECT_EQ(named(dynamics(g[0]), "_PANELNUMBER"), Texts{"_PANELNUMBER=1"});
  EXPECT_TRUE(contains(dyn, "_AT=_AT"));
  // No plot-by effect is set in this test, so the panel may name the AT column but not the plot-by
  // one.
  EXPECT_FALSE(contains(dyn, "_PLOTBY=_PLOTBY"));
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_EQ(g[i]->name, "FitPanel");
    EXPECT_EQ(g[i]->template_name, "Stat.Test.Graphics.FitPanel");
    EXPECT_EQ(g[i]->label2, "Fit Panel " + std::to_string(i + 1));
    EXPECT_EQ(g[i]->data.size(), 3u);  // the members
  }
  EXPECT_EQ(b_->dynamics_count, 0);
}

TEST_F(EpgTemplate, PanelCountByLayout) {
  struct Case {
    int32_t layout, plotby_cells, cells, rows, columns, panels;
    const char* templ;
  };
  // Layout 2 fills panels with the product of plot-by values and cells, while layout 4 counts the
  // cells alone. The matrix layouts round up each direction separately. In the layout 6 case,
  // swapping rows and columns would give 1 x 3 = 3 panels instead of 4, so the case also fixes
  // which count is divided by which.
  const Case cases[] = {
      {2, 2, 5, 2, 2, 3, "FitPanel"},   // ceil(10 / 4)
      {4, 3, 5, 2, 2, 2, "FitPanel"},   // ceil(5 / 4)
      {5, 3, 5, 3, 3, 2, "FitMatrix"},  // ceil(3/3) x ceil(5/3)
      {6, 3, 5, 2, 3, 4, "FitMatrix"},  // ceil(3/2) x ceil(5/3)
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    // Captured graphs survive prepare(), so the panels of this case are counted as a difference.
    const size_t before = graphs().size();
    prepare(m.get(), 1, 2);
    st_.layout = c.layout;
    st_.plotby_cells = c.plotby_cells;
    st_.cell_count = c.cells;
    spec_.rows = c.rows;
    spec_.columns = c.columns;
    ModelEffect plotby = m->model.effects[1];
    spec_.plotby_effect = &plotby;
    const Texts dyn = choose();
    const auto g = graphs();
    ASSERT_EQ(g.size() - before, static_cast<size_t>(c.panels));
    EXPECT_EQ(g.back()->template_name, std::string("Stat.Test.Graphics.") + c.templ);
    EXPECT_EQ(g.back()->label2, "Fit Panel " + std::to_string(c.panels));
    EXPECT_TRUE(contains(dyn, "_PLOTBY=_PLOTBY"));
    // The row variable belongs to the matrix templates: layout 5 puts the AT cells in the rows,
    // layout 6 the plot-by values. The other layouts must not write the name at all.
    const Texts want = c.layout == 5   ? Texts{"_ROWVAR=_AT"}
                       : c.layout == 6 ? Texts{"_ROWVAR=_PLOTBY"}
                                       : Texts{};
    EXPECT_EQ(named(dyn, "_ROWVAR"), want);
  }
}

TEST_F(EpgTemplate, TransparencyByGroups) {
  struct Case {
    bool sliceby;
    int32_t group_count, slice_count;
    const char* want;
  };
  // Without a slice-by effect the counts are ignored and 0.5 is used. With one, a positive
  // group_count decides, as 3 gives 0.7 although slice_count is 1. A zero group_count falls back
  // to slice_count, where 2 gives 0.55, and if both are zero the result is 0.5 again.
  const Case cases[] = {
      {false, 3, 3, "_TRANSPARENCY=0.5"},
      {true, 3, 1, "_TRANSPARENCY=0.7"},
      {true, 0, 2, "_TRANSPARENCY=0.55"},
      {true, 0, 0, "_TRANSPARENCY=0.5"},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 3);
    ModelEffect s = m->model.effects[1];
    spec_.sliceby_effect = c.sliceby ? &s : nullptr;
    design_.group_count = c.group_count;
    st_.slice_count = c.slice_count;
    EXPECT_EQ(named(choose(), "_TRANSPARENCY"), Texts{c.want});
  }
}

TEST_F(EpgTemplate, ViewRangeOfProbabilities) {
  struct Case {
    int32_t ilink, dist, obs_ranges;
    double jitter_y, jitter_min, jitter_max, yview_min;
    Texts want;
  };
  const double miss = missing::ordinary();
  // With ilink on, distribution 4 gets the axis 0 to 1 with ticks at the ends. Jitter down to
  // -0.05 would fall outside, so the lower limit is dropped, while 0.9 stays inside and the upper
  // one is kept. A requested minimum of 0.2 replaces the 0 and turns its end tick off. The last
  // case takes the limits from the response range.
  const Case cases[] = {
      {1, 4, 0, 0, 0, 0, miss, {"_VIEWMIN=0", "_VIEWMINTICK=1", "_VIEWMAX=1", "_VIEWMAXTICK=1"}},
      {1, 4, 0, 0.1, -0.05, 0.9, miss, {"_VIEWMAX=1", "_VIEWMAXTICK=1"}},
      {1, 4, 0, 0, 0, 0, 0.2, {"_VIEWMIN=0.2", "_VIEWMINTICK=0", "_VIEWMAX=1", "_VIEWMAXTICK=1"}},
      {0, 4, 0, 0, 0, 0, miss, {}},
      {0, 1, 1, 0, 0, 0, miss, {"_VIEWMIN=2", "_VIEWMINTICK=0", "_VIEWMAX=7", "_VIEWMAXTICK=0"}},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 1);
    spec_.ilink = c.ilink;
    st_.distribution = c.dist;
    spec_.obs_ranges = static_cast<uint8_t>(c.obs_ranges);
    spec_.jitter_y = c.jitter_y;
    st_.y_jitter_min = c.jitter_min;
    st_.y_jitter_max = c.jitter_max;
    spec_.yview_min = c.yview_min;
    // The response range is filled in for all cases, so the ones without obs_ranges also show that
    // 2 and 7 do not leak into the view.
    st_.resp_min = 2;
    st_.resp_max = 7;
    Texts got;
    for (const auto& e : choose()) {
      if (e.rfind("_VIEWM", 0) == 0) got.push_back(e);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(EpgTemplate, BoxClusterWidths) {
  struct Case {
    int32_t groups;
    double cluster_width;
    int clm, connect;
    const char* want;  // "" no clusters
  };
  // A width of 0 means automatic and grows with the groups: 0.5 for two, 0.6 for three, 0.8 for
  // eight. A positive width is used as given. A negative one asks for clusters only if confidence
  // limits are shown and the boxes are not connected; it then takes the automatic width.
  const Case cases[] = {
      {3, 0, 0, 0, "_CLUSTERWIDTH=0.6"},
      {2, 0, 0, 0, "_CLUSTERWIDTH=0.5"},
      {3, 0.3, 0, 0, "_CLUSTERWIDTH=0.3"},
      {8, 0, 0, 0, "_CLUSTERWIDTH=0.8"},
      {3, -3, 1, 0, "_CLUSTERWIDTH=0.6"},
      {3, -3, 0, 0, ""},
      {3, -3, 1, 1, ""},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.groups) + " " + std::to_string(c.cluster_width));
    prepare(m.get(), 4);
    ModelEffect s = m->model.effects[2];
    spec_.sliceby_effect = &s;
    spec_.cluster = 1;
    spec_.cluster_width = c.cluster_width;
    spec_.connect_mode = c.connect;
    b_->clm = static_cast<uint8_t>(c.clm);
    design_.group_count = c.groups;
    st_.slice_count = c.groups;
    const Texts dyn = choose();
    const std::string want = c.want;
    EXPECT_EQ(named(dyn, "_CLUSTERWIDTH"), want.empty() ? Texts{} : Texts{want});
    // The cluster switch and the width must appear together or not at all. Grouping is separate
    // and stays on when clustering is dropped.
    EXPECT_EQ(contains(dyn, "_doCluster=1"), !want.empty());
    EXPECT_TRUE(contains(dyn, "_doGroup=1"));
  }
}

TEST_F(EpgTemplate, InteractionClusterWidthsCountTheLevelCombinations) {
  struct Case {
    std::vector<int32_t> class_roles;  // a (2 levels), b (3 levels)
    int32_t columns, groups;
    double cluster_width;
    double want;
  };
  // The automatic width is level combinations x columns x 0.025 x groups. Two X variables multiply
  // their levels (2 x 3 = 6), and a variable with role 0 does not count. The automatic result is
  // held to at most 0.9, but a requested 0.95 is passed through unclamped.
  const Case cases[] = {
      // a x b: 6 combinations.
      {{2, 2}, 1, 2, 0, 0.3},  // 6 x 0.025 x 2
      {{0, 2}, 2, 2, 0, 0.3},  // 3 x 2 columns x 0.025 x 2
      {{2, 2}, 2, 4, 0, 0.9},  // 1.2 clamped
      {{2, 0}, 1, 2, 0, 0.1},  // 0.1 kept
      {{2, 2}, 1, 2, 0.95, 0.95},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 6);
    roles_[1] = c.class_roles[0];
    roles_[2] = c.class_roles[1];
    // The continuous x serves as slice-by effect so that a and b are free to take the X roles that
    // the case sets.
    ModelEffect s = m->model.effects[0];
    spec_.sliceby_effect = &s;
    spec_.cluster = 1;
    spec_.cluster_width = c.cluster_width;
    spec_.columns = c.columns;
    design_.group_count = c.groups;
    const Texts dyn = choose();
    const Texts width = named(dyn, "_CLUSTERWIDTH");
    ASSERT_EQ(width.size(), 1u);
    // The width is a product of floating-point numbers, so it is compared as a number with a
    // tolerance and not as text.
    EXPECT_NEAR(std::stod(width[0].substr(width[0].find('=') + 1)), c.want, 1e-12);
    EXPECT_EQ(named(dyn, "_CONNECT"), Texts{"_CONNECT=0"});
  }
}

TEST_F(EpgTemplate, ConnectAndNoConnect) {
  struct Case {
    int32_t kind, connect_mode;
    bool grouped;
    const char* want;
  };
  // Mode 0 is automatic: lines are drawn unless the plot is clustered. Mode 1 forces them on, -1
  // turns them off, and 2 is passed on as -2. A box plot writes the opposite sense under
  // _NOCONNECT, so its automatic ungrouped case is 0 where the interaction plot has 1.
  const Case cases[] = {
      {6, 0, false, "_CONNECT=1"},  {6, 0, true, "_CONNECT=0"},     {6, 1, true, "_CONNECT=1"},
      {6, -1, false, "_CONNECT=0"}, {6, 2, false, "_CONNECT=-2"},   {4, 0, false, "_NOCONNECT=0"},
      {4, 0, true, "_NOCONNECT=1"}, {4, -1, false, "_NOCONNECT=1"},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.connect_mode));
    prepare(m.get(), c.kind);
    roles_[1] = 2;
    // Declared outside the if because spec_ keeps its address until choose() runs further down.
    ModelEffect s = m->model.effects[2];
    if (c.grouped) {
      spec_.sliceby_effect = &s;
      spec_.cluster = 1;
      design_.group_count = 3;
    }
    spec_.connect_mode = c.connect_mode;
    const Texts dyn = choose();
    EXPECT_EQ(named(dyn, c.kind == 6 ? "_CONNECT" : "_NOCONNECT"), Texts{c.want});
  }
}

TEST_F(EpgTemplate, BoxOfSeveralCellsIsCombinedAndEmittedInOneCall) {
  auto m = small_model();
  prepare(m.get(), 4, 3);
  b_->box_mode = 2;
  design_.overall_f = 4.5;
  design_.overall_p = 0.02;
  // Remembers the cell array, since the builder's cells are replaced by one combined object while
  // the graph is written. The same pointer must be back afterwards, not just the same count.
  OutputObject** cells = b_->cell_objects;
  choose();
  const auto g = graphs();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]->name, "BoxFitPlot");
  EXPECT_EQ(g[0]->template_name, "Stat.Test.Graphics.BoxFitPlot");
  EXPECT_EQ(g[0]->group_column, "_XCLAS_OBS");
  EXPECT_EQ(g[0]->groups_per_graph, 2);
  EXPECT_EQ(g[0]->label2, "Box Plot");
  ASSERT_EQ(g[0]->data.size(), 1u);
  EXPECT_EQ(g[0]->data[0]->name, "PhantomAll");
  EXPECT_EQ(g[0]->data[0]->rows.size(), 6u);  // two rows of each cell
  // Afterwards the builder holds its three cells again.
  EXPECT_EQ(b_->cell_object_count, 3);
  EXPECT_EQ(b_->cell_objects, cells);
  // The 27 inline dynamics only.
  const Texts dyn = dynamics(g[0]);
  // An exact count shows that entries from the builder's string list were not sent along with the
  // inline ones.
  EXPECT_EQ(dyn.size(), 27u);
  EXPECT_TRUE(contains(dyn, "_OVERALLF=4.5"));
}

TEST_F(EpgTemplate, AFailedCombinationEndsTheStep) {
  auto m = small_model();
  prepare(m.get(), 4, 2);
  int not_an_object = 0;
  // The second cell points at something that is no output object, so combining the cells fails.
  // The step must end before a graph is captured instead of plotting the first cell alone.
  b_->cell_objects[1] = reinterpret_cast<OutputObject*>(&not_an_object);
  // Calls the function directly, because choose() expects a return value of 0 and this call is
  // expected to end the step.
  const int code = step_error([&] { effectplot_choose_template(ctx_, nullptr, b_, &st_); });
  EXPECT_EQ(code, kHostErrorUnexpectedStatus);
  EXPECT_TRUE(graphs().empty());
}

TEST_F(EpgTemplate, SingleCellGraphUsesItsOwnCellNotEarlierMembers) {
  auto m = small_model();
  prepare(m.get(), 1, 2);
  choose();  // two cells: members
  ASSERT_EQ(graphs().size(), 1u);
  // Unlike the box plot, which gets one object with all rows, a fit plot keeps its two cells as
  // separate members under the combined name.
  EXPECT_EQ(graphs()[0]->data_name, "PhantomAll");
  EXPECT_EQ(graphs()[0]->data.size(), 2u);
  // The next graph of the same builder has one cell of its own.
  OutputObject* own = plot_data("PhantomFit9", {9});
  // prepare() is left out on purpose, as it would make a new builder and hide members left over
  // from the first graph. Setting the count to zero lets slot 0 be filled again.
  b_->cell_object_count = 0;
  b_->setters->set_cell_object(b_, own, 0);
  // Only the label number follows this count: the second captured graph is called "Fit Plot 4".
  st_.graph_count = 4;
  choose();
  const auto g = graphs();
  ASSERT_EQ(g.size(), 2u);
  ASSERT_EQ(g[1]->data.size(), 1u);
  EXPECT_EQ(g[1]->data[0]->name, "PhantomFit9");
  EXPECT_EQ(g[1]->label2, "Fit Plot 4");
  EXPECT_EQ(b_->member_count, 0);
}

TEST_F(EpgTemplate, NamesTemplatesAndLabelsByKind) {
  struct Case {
    int32_t kind, layout;
    const char* name;
    const char* templ;
    const char* label2;
  };
  // A layout other than 0 turns the graph name and label into the panel form. Layout 5 still uses
  // the panel name and label but picks a matrix template. The box plot's label carries no number.
  const Case cases[] = {
      {1, 0, "FitPlot", "FitPlot", "Fit Plot 1"},
      {2, 0, "ContourFitPlot", "ContourFit", "Contour Fit Plot 1"},
      {3, 0, "SliceFitPlot", "SLICEFITPlot", "Sliced Fit Plot 1"},
      {4, 0, "BoxFitPlot", "BoxFitPlot", "Box Plot"},
      {6, 0, "InteractionPlot", "IntPlot", "Interaction Plot 1"},
      {7, 0, "MosaicFitPlot", "MosaicFitPlot", "Mosaic Plot 1"},
      {3, 1, "SliceFitPanel", "SLICEFITPanel", "Sliced Fit Panel 1"},
      {6, 4, "InteractionPanel", "IntPanel", "Interaction Panel 1"},
      {2, 5, "ContourFitPanel", "ContourFitMatrix", "Contour Fit Panel 1"},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = graphs().size();
    prepare(m.get(), c.kind);
    st_.layout = c.layout;
    const Texts dyn = choose();
    const auto g = graphs();
    ASSERT_EQ(g.size(), before + 1);
    EXPECT_EQ(g.back()->name, c.name);
    EXPECT_EQ(g.back()->template_name, std::string("Stat.Test.Graphics.") + c.templ);
    EXPECT_EQ(g.back()->label2, c.label2);
    EXPECT_TRUE(contains(dyn, "_TITLE=Fit for resp")) << c.name;
  }
}

TEST_F(EpgTemplate, ResponseTextsByDistribution) {
  struct Case {
    int32_t dist, link, ilink, kind;
    const char* title;
    const char* ylabel;
    const char* short_ylabel;
  };
  // With ilink off, a link other than 1 puts the linear predictor on the axis. With it on,
  // distribution 2 goes back to the response name, while distribution 3 shows probabilities and
  // also changes the title.
  const Case cases[] = {
      {1, 1, 0, 1, "Fit for resp", "resp", "resp"},
      {2, 4, 0, 1, "Fit for resp", "Linear Predictor", "Lin Pred"},
      {2, 4, 1, 1, "Fit for resp", "resp", "resp"},
      {3, 3, 1, 1, "Predicted Probabilities for resp", "Probability", "Prob"},
      {3, 3, 0, 1, "Fit for resp", "Linear Predictor", "Lin Pred"},
      // Without an axis text a contour plot's title is the kind's own message.
      {3, 3, 1, 2, "Predicted Probabilities for resp", "Probability", "Prob"},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dist) + " " + std::to_string(c.ilink) + " " +
                 std::to_string(c.kind));
    prepare(m.get(), c.kind);
    st_.distribution = c.dist;
    st_.link = c.link;
    spec_.ilink = c.ilink;
    const Texts dyn = choose();
    EXPECT_EQ(named(dyn, "_TITLE"), Texts{std::string("_TITLE=") + c.title});
    EXPECT_EQ(named(dyn, "_YLABEL"), Texts{std::string("_YLABEL=") + c.ylabel});
    EXPECT_EQ(named(dyn, "_SHORTYLABEL"), Texts{std::string("_SHORTYLABEL=") + c.short_ylabel});
  }
}

TEST_F(EpgTemplate, MosaicLegendByMode) {
  struct Case {
    int32_t mode;
    Texts want;
  };
  // Mode 2 writes the legend title before the column, the reverse of modes 0 and 1, and the lists
  // are compared in order. Mode 5 is no known mode and leaves the legend out.
  const Case cases[] = {
      {0,
       {"_ZVAR=_PREDICTED", "_LEGENDTITLE=Predicted", "_LEGENDTYPE=DEFAULT",
        "_COLOR=ThreeColorRamp"}},
      {1, {"_ZVAR=_WEIGHT", "_LEGENDTITLE=Count", "_LEGENDTYPE=DEFAULT", "_COLOR=ThreeColorRamp"}},
      {2,
       {"_LEGENDTITLE=Pearson Residual", "_ZVAR=_RESIDUAL", "_LEGENDTYPE=GSYMM",
        "_COLOR=MosaicRamp"}},
      {5, {}},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 7);
    spec_.mosaic_mode = c.mode;
    const Texts dyn = choose();
    auto from = std::find_if(dyn.begin(), dyn.end(),
                             [](const std::string& e) { return e.rfind("_COUNT=", 0) == 0; });
    ASSERT_NE(from, dyn.end());
    // Mode 1 colours by _WEIGHT, so the count entry takes _PREDICTED instead; the other modes keep
    // _WEIGHT as the count.
    EXPECT_EQ(*from, c.mode == 1 ? "_COUNT=_PREDICTED" : "_COUNT=_WEIGHT");
    auto title = std::find_if(from, dyn.end(),
                              [](const std::string& e) { return e.rfind("_TITLE=", 0) == 0; });
    EXPECT_EQ(Texts(from + 1, title), c.want);
  }
}

// --- the grouped box plot's single call ----------------------------------------------

class EpgEmission : public EpgTemplate {
 protected:
  const Node* emit() {
    // Sets by hand what the template choice would have set, so that the single call can be tested
    // without it. With the flag off nothing is captured, as the last test shows.
    b_->grouped_box = 1;
    b_->group_dynamic = str("_XCLAS_OBS");
    // The template is given without its leading part; the captured name has "Stat.Test." in front.
    effectplot_emit_graph(ctx_, b_, &st_, str("Graphics.BoxFitPlot"));
    const auto g = graphs();
    return g.empty() ? nullptr : g.back();
  }
  // Returns the first entry of that name with its type intact, which the text form of dynamics()
  // would hide. The pointer refers into the captured graph, and null means the name was not sent.
  static const Value* value(const Node* g, const std::string& name) {
    for (const auto& d : g->dynamics) {
      if (d.name == name) return &d.value;
    }
    return nullptr;
  }
};

TEST_F(EpgEmission, TitleSwitchesByLayoutWithTheirTypes) {
  struct Case {
    int32_t layout;
    int fixed, at, plotby;
  };
  // A single plot shows all three titles. Layout 4 keeps the plot-by title, and layout 2 shows
  // none of them.
  const Case cases[] = {{0, 1, 1, 1}, {4, 0, 0, 1}, {2, 0, 0, 0}};
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 4);
    st_.layout = c.layout;
    const Node* g = emit();
    ASSERT_NE(g, nullptr);
    const Value* fixed = value(g, "_doFixedAtTitle");
    ASSERT_NE(fixed, nullptr);
    // The fixed title's switch is sent as a floating-point number and the two others as integers,
    // so the kinds are checked along with the values.
    EXPECT_EQ(fixed->kind, Value::Kind::Number);
    EXPECT_EQ(fixed->number, c.fixed);
    for (const auto& [name, want] : {std::pair{"_doAtTitle", c.at}, {"_doPlotbyTitle", c.plotby}}) {
      const Value* v = value(g, name);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->kind, Value::Kind::Integer) << name;
      EXPECT_EQ(v->integer, want) << name;
    }
  }
}

TEST_F(EpgEmission, InsetAndBoxWidth) {
  struct Case {
    uint8_t no_inset;
    double f, box_width;
    const char* f_name;
    const char* p_name;
    int show;
    double want_width;
  };
  // The inset is shown when it is not suppressed and F is not negative. Otherwise both values are
  // still sent, but under the _KNUJ names, so the usual names do not appear with a value. A box
  // width of -1 means unset and becomes 1.
  const Case cases[] = {
      {0, 3.5, -1, "_OVERALLF", "_OVERALLP", 1, 1},
      {1, 3.5, 0.8, "_KNUJF", "_KNUJP", 0, 0.8},
      {0, -1, 0.8, "_KNUJF", "_KNUJP", 0, 0.8},
  };
  auto m = small_model();
  for (const Case& c : cases) {
    prepare(m.get(), 4);
    b_->no_inset = c.no_inset;
    design_.overall_f = c.f;
    design_.overall_p = 0.25;
    spec_.box_width = c.box_width;
    const Node* g = emit();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(value(g, "_SHOWINSET")->integer, c.show);
    ASSERT_NE(value(g, c.f_name), nullptr);
    EXPECT_EQ(value(g, c.f_name)->number, c.f);
    ASSERT_NE(value(g, c.p_name), nullptr);
    EXPECT_EQ(value(g, c.p_name)->number, 0.25);
    EXPECT_EQ(value(g, "_BOXWIDTH")->number, c.want_width);
  }
}

TEST_F(EpgEmission, ResponseTextsAndLabelsFallBack) {
  auto m = small_model();
  prepare(m.get(), 4);
  b_->setters->set_graph_title(b_, str("Box Title"));
  // Set to a text that must not show up: all four response entries below are expected to hold
  // "resp".
  b_->response_var_label = str("not used");
  const Node* g = emit();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->label, "Box Title");
  EXPECT_EQ(g->label2, "Box Title");
  EXPECT_EQ(g->template_name, "Stat.Test.Graphics.BoxFitPlot");
  for (const char* name : {"_RESPONSELABEL", "_RESPONSENAME", "_YLABEL", "_SHORTYLABEL"}) {
    EXPECT_EQ(value(g, name)->text, "resp") << name;
  }
  EXPECT_EQ(value(g, "_DATALABEL")->text, "_OBSNUM");
  EXPECT_EQ(g->dynamics.size(), 27u);
  // Both lists of the builder receive their placeholder; the string list the title.
  EXPECT_EQ(pairs(b_->dynamics, b_->dynamics_count),
            (Texts{"DummyZregScalar=0", "_TITLE=Box Title"}));
  EXPECT_EQ(pairs(b_->num_dynamics, b_->num_dynamics_count), Texts{"DummyZregScalar=0"});
}

TEST_F(EpgEmission, NotGroupedStopsAfterTheTitle) {
  auto m = small_model();
  prepare(m.get(), 4);
  effectplot_emit_graph(ctx_, b_, &st_, nullptr);
  EXPECT_TRUE(graphs().empty());
  // The title entry is appended before the grouped check. No graph title was set, so its value is
  // null, and the entry stays in the list because no graph was sent.
  EXPECT_EQ(pairs(b_->dynamics, b_->dynamics_count).back(), "_TITLE=<null>");
}

}  // namespace
}  // namespace kelvorin_test
