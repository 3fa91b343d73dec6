// The plot builder: its state at creation, the setters that do more than
// store a value, the slot numbers under both of their names, the row
// accessors, groups, and the drawing procedures of handler slots 1 to 3.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "design/design_records.h"
#include "diagplots/fit_plot_handlers.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "tests/effectplot/plot_builder_support.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;

bool is_dot(double x) { return missing::bits_of(x) == missing::kOrdinaryBits; }

TEST_F(PlotBuilderTest, ANewBuilderHasItsDefaults) {
  PlotBuilder* b = make_builder();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(text(b->template_root), "Stat.Test");
  EXPECT_EQ(b->max_group_levels, 10);
  EXPECT_EQ(b->max_axis_levels, 25);
  EXPECT_EQ(b->fraction_a, 0.8);
  EXPECT_EQ(b->fraction_b, 0.8);
  EXPECT_EQ(b->cell_object_capacity, 3);
  EXPECT_NE(b->cell_objects, nullptr);
  EXPECT_EQ(b->cell_object_count, 0);
  EXPECT_EQ(b->dynamics_count, 0);
  EXPECT_EQ(b->num_dynamics_count, 0);
  EXPECT_EQ(b->dynamics, nullptr);
  EXPECT_EQ(b->num_dynamics, nullptr);
  EXPECT_EQ(b->group, nullptr);
  EXPECT_EQ(b->panel, nullptr);
  EXPECT_EQ(b->obs_stats, nullptr);
  EXPECT_EQ(b->diag_inputs, nullptr);
  EXPECT_EQ(b->flag_c, 0);
  // Every slot of the three tables holds an entry.
  for (int32_t slot = 0; slot < kPlotSetterSlots; ++slot) {
    EXPECT_NE(plot_setter_entry(b->setters, slot), nullptr) << slot;
  }
  EXPECT_EQ(plot_setter_entry(b->setters, kPlotSetterSlots), nullptr);
  EXPECT_EQ(b->handlers->plot_emit_graph, &plot_emit_graph);
  EXPECT_EQ(b->handlers->plot_begin_panel, &plot_begin_panel);
  EXPECT_NE(b->handlers->plot_run_diagnostics, nullptr);
  // The options record of the diagnostics plots ends in two "." values.
  const auto* options = static_cast<const double*>(b->diag_options);
  EXPECT_TRUE(is_dot(options[8]) && is_dot(options[9]));
  plot_builder_destroy(b);
  // Destroying a builder that opened no group ends nothing.
  EXPECT_TRUE(captured_document(session()).document().root.children.empty());
  EXPECT_TRUE(log().statuses().empty());
}

// The cell data array grows to exactly the index asked for plus one and
// keeps its entries; cell 0 starts the count again. This test calls the
// setter by its slot, under the other name it is known by.
TEST_F(PlotBuilderTest, CellObjectsGrowToTheIndexAskedFor) {
  PlotBuilder* b = make_builder();
  using SetPhantom = void (*)(PlotBuilder*, OutputObject*, int32_t);
  auto set = reinterpret_cast<SetPhantom>(
      plot_setter_entry(b->setters, plot_setter_slot::plot_set_phantom));
  ASSERT_EQ(reinterpret_cast<void*>(set), reinterpret_cast<void*>(b->setters->set_cell_object));
  OutputObject cells[7]{};
  for (int32_t i = 0; i < 3; ++i) set(b, &cells[i], i);
  EXPECT_EQ(b->cell_object_count, 3);
  OutputObject** first = b->cell_objects;
  set(b, &cells[5], 5);
  EXPECT_EQ(b->cell_object_capacity, 6);
  EXPECT_EQ(b->cell_object_count, 6);
  EXPECT_NE(b->cell_objects, first);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(b->cell_objects[i], &cells[i]) << i;
  EXPECT_EQ(b->cell_objects[3], nullptr);
  EXPECT_EQ(b->cell_objects[5], &cells[5]);
  set(b, &cells[6], 0);
  EXPECT_EQ(b->cell_object_count, 1);
  EXPECT_EQ(b->cell_object_capacity, 6);
  set(b, &cells[1], 2);
  EXPECT_EQ(b->cell_object_count, 3);
  // A negative index writes nothing (it would reach before the array).
  set(b, &cells[0], -1);
  EXPECT_EQ(b->cell_object_count, 3);
  EXPECT_EQ(b->cell_object_capacity, 6);
  EXPECT_EQ(b->cell_objects[0], &cells[6]);
}

TEST_F(PlotBuilderTest, DiagnosticInputsAreSetOnlyByTheirNames) {
  double values[2] = {0, 0};
  struct Case {
    int32_t slot;
    const char* name;
    const char* changed;  // "x", "obsnum", "leverage", "rstudent", "cooksd" or ""
  };
  const Case cases[] = {
      {plot_setter_slot::plot_set_threshold, "RstudentCutoff", "rstudent"},
      {plot_setter_slot::plot_set_threshold, "LeverageCutoff", "leverage"},
      {plot_setter_slot::plot_set_threshold, "CooksDCutoff", "cooksd"},
      {plot_setter_slot::plot_set_threshold, "CooksD", ""},  // shorter than the name
      {plot_setter_slot::plot_set_threshold, "Leverage", ""},
      {plot_setter_slot::plot_set_threshold, "cooksdcutoff", ""},  // case counts
      {plot_setter_slot::plot_bind_row, "x", "x"},
      {plot_setter_slot::plot_bind_row, "xylophone", "x"},  // one character compared
      {plot_setter_slot::plot_bind_row, "obsnum", "obsnum"},
      {plot_setter_slot::plot_bind_row, "obsnumber", "obsnum"},
      {plot_setter_slot::plot_bind_row, "obs", ""},
      {plot_setter_slot::plot_bind_row, "y", ""},
  };
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    if (c.slot == plot_setter_slot::plot_set_threshold) {
      reinterpret_cast<void (*)(PlotBuilder*, const char*, double)>(
          plot_setter_entry(b->setters, c.slot))(b, c.name, 2.0);
    } else {
      reinterpret_cast<void (*)(PlotBuilder*, const char*, double*)>(
          plot_setter_entry(b->setters, c.slot))(b, c.name, values);
    }
    const DiagnosticInputs* in = b->diag_inputs;
    ASSERT_NE(in, nullptr) << c.name << ": made on first use";
    std::string changed;
    if (in->x_values != nullptr) changed += "x";
    if (in->obsnum_values != nullptr) changed += "obsnum";
    if (in->leverage_threshold != 0) changed += "leverage";
    if (in->rstudent_threshold != 0) changed += "rstudent";
    if (in->cooksd_threshold != 0) changed += "cooksd";
    EXPECT_EQ(changed, c.changed) << c.name;
    // The row accessor gives the ID row, none without ID variables.
    EXPECT_EQ(b->row_access->plot_row_data(b), nullptr);
    plot_builder_destroy(b);
  }
}

TEST_F(PlotBuilderTest, LimitRequestsOfOtherTypesChangeNothing) {
  PlotBuilder* b = make_builder();
  b->setters->request_limits(b, 3);
  b->setters->request_limits(b, 0);
  EXPECT_EQ(b->clm + b->cli, 0);
  b->setters->request_limits(b, 1);
  EXPECT_EQ(b->clm, 1);
  EXPECT_EQ(b->cli, 0);
  b->setters->request_limits(b, 2);
  EXPECT_EQ(b->clm, 1);
  EXPECT_EQ(b->cli, 1);
}

TEST_F(PlotBuilderTest, SingleGraphSettersActOnlyForASingleGraph) {
  struct Case {
    bool unpack;
    int32_t cells;  // of the panel sequence; 0: none begun
    bool sets;
  };
  const Case cases[] = {
      {false, 4, false}, {true, 4, true}, {false, 1, true}, {false, 0, false}, {true, 0, true}};
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    if (c.unpack) {
      EXPECT_EQ(b->setters->set_unpack(b), 1);
    }
    if (c.cells > 0) plot_begin_panel(b, c.cells, 0, nullptr, nullptr);
    HostString* t = str("Cell");
    b->setters->set_graph_name_single(b, t);
    b->setters->set_graph_label_single(b, t);
    b->setters->set_graph_label2_single(b, t);
    b->setters->set_graph_title_single(b, t);
    const int set = (b->graph_name == t) + (b->graph_label == t) + (b->graph_label2 == t) +
                    (b->graph_title == t);
    EXPECT_EQ(set, c.sets ? 4 : 0) << c.unpack << " " << c.cells;
  }
  // clear_unpack clears the three unpack flags that set_unpack set.
  PlotBuilder* b = make_builder();
  b->setters->set_unpack(b);
  EXPECT_EQ(b->unpack + b->option_k + b->option_l, 3);
  EXPECT_EQ(b->setters->clear_unpack(b), 0);
  EXPECT_EQ(b->unpack + b->option_k + b->option_l, 0);
}

TEST_F(PlotBuilderTest, SettersThatDoMoreThanStoreAValue) {
  PlotBuilder* b = make_builder();
  HostString* t = str("T");
  b->setters->set_title_and_label(b, t);
  EXPECT_TRUE(b->graph_title == t && b->graph_label == t && b->graph_label2 == nullptr);
  b->setters->set_title_and_label2(b, str("U"));
  EXPECT_EQ(text(b->graph_label2), "U");
  EXPECT_EQ(text(b->graph_title), "U");
  b->setters->set_fraction_b_flagged(b, 0.5);
  EXPECT_EQ(b->flag_c, 1);
  EXPECT_EQ(b->fraction_b, 0.5);
  b->setters->set_flag_f(b, 7);
  EXPECT_EQ(b->flag_f, 1);
  b->setters->set_flag_f(b, 0);
  EXPECT_EQ(b->flag_f, 0);
  // The pair record is made on first use by either of its setters.
  int anchor = 0;
  b->setters->set_pair_value(b, 2.5);
  b->setters->set_pair_pointer(b, &anchor);
  const auto* pair = static_cast<const PlotPairRecord*>(b->pair_record);
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->pointer, &anchor);
  EXPECT_EQ(pair->value, 2.5);
  // The panel name and label need a panel.
  b->setters->set_panel_name(b, t);
  b->setters->set_panel_label(b, t);
  EXPECT_EQ(b->panel, nullptr);
  // Legend title and alpha go to the string and the numeric dynamics list.
  b->setters->set_legend_title(b, str("Groups"));
  b->setters->set_alpha(b, 0.1);
  EXPECT_EQ(pairs(b->dynamics, b->dynamics_count),
            (std::vector<std::string>{"_LEGENDTITLE=Groups"}));
  EXPECT_EQ(pairs(b->num_dynamics, b->num_dynamics_count),
            (std::vector<std::string>{"_ALPHA=0.1"}));
  EXPECT_EQ(b->alpha, 0.1);
}

TEST_F(PlotBuilderTest, TemplateNameJoinsTheRootAndSaysWhenThereIsNone) {
  PlotBuilder* b = make_builder();
  b->setters->set_template_name(b, str("FitPlot"));
  EXPECT_EQ(text(b->template_path), "Stat.Test.FitPlot");
  EXPECT_TRUE(log().lines().empty());
  b->setters->set_template_root(b, nullptr);
  b->setters->set_template_name(b, str("Box"));
  EXPECT_EQ(text(b->template_path), ".Box");
  ASSERT_FALSE(log().lines().empty());
  EXPECT_NE(log().lines().back().find("Set ZLEV_SET_PRODUCTPROC First"), std::string::npos);
}

TEST_F(PlotBuilderTest, IdVariablesNeedADesignStateAndACount) {
  int32_t numbers[2] = {1, 2};
  PlotBuilder* b = make_builder();
  b->setters->request_id_variables(b, 2, numbers);  // no DesignState
  EXPECT_EQ(b->id_count, 0);
  EXPECT_EQ(b->id_var_numbers, numbers);
  EXPECT_EQ(b->diag_inputs, nullptr);
  b->setters->request_id_variables(b, 0, numbers);
  EXPECT_EQ(b->id_count, 0);
  EXPECT_EQ(b->row_access->plot_row_data(b), nullptr);
}

// With a DesignState the ID variables are asked of its data set; the ID row
// holds each found variable in its length raised to a multiple of 8.
TEST_F(PlotBuilderTest, IdVariablesTakeTheirWidthsFromTheDataSet) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kvids-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "cars.csv") << "model,mpg\nMazda RX4 Wag,21\nDatsun 710,22.8\n";
  ASSERT_EQ(qor::assign_library(session(), "idlib", dir.string()), "");
  HostDataSet* ds = nullptr;
  ASSERT_EQ(wqDataSetOpen(&ds, "IDLIB", 5, "CARS", 4, 0), 0);
  ObservationSource source{};
  source.data_set = ds;
  DesignState state{};
  state.source = &source;
  struct Case {
    std::vector<int32_t> numbers;
    int32_t id_count;
    int32_t first_width;
    int32_t first_type;
    bool row;
  };
  const Case cases[] = {
      {{1, 2}, 2, 16, kVarCharacter, true},  // 13 characters take 16 bytes, the number 8
      {{2}, 1, 8, kVarNumeric, true},
      {{2, 9}, 0, 0, 0, false},  // the host refuses variable 9
  };
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    b->setters->set_design_state(b, &state);
    std::vector<int32_t> numbers = c.numbers;
    b->setters->request_id_variables(b, static_cast<int32_t>(numbers.size()), numbers.data());
    EXPECT_EQ(b->id_count, c.id_count) << c.numbers.size();
    if (c.row) {
      ASSERT_NE(b->diag_inputs, nullptr);
      EXPECT_EQ(b->diag_inputs->first_width, c.first_width);
      EXPECT_EQ(b->diag_inputs->first_type, c.first_type);
      EXPECT_NE(b->row_access->plot_row_data(b), nullptr);
      EXPECT_EQ(b->row_access->plot_row_data(b), b->diag_inputs->id_row);
    } else {
      EXPECT_EQ(b->row_access->plot_row_data(b), nullptr);
    }
    plot_builder_destroy(b);
  }
  wqDataSetClose(ds, 0);
  fs::remove_all(dir);
}

// The observation pass fills the ID row from each observation it reads (the
// _ID columns are bound to it) and clears it for the rows that belong to no
// observation: a character value formatted to its width, a number as its
// double; a missing number stays missing.
TEST_F(PlotBuilderTest, IdValuesFollowTheCurrentObservation) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kvidv-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "cars.csv") << "model,mpg\nMazda RX4 Wag,21\nDatsun 710,.\nFiat 128,32.4\n";
  ASSERT_EQ(qor::assign_library(session(), "idlib", dir.string()), "");
  HostDataSet* ds = nullptr;
  ASSERT_EQ(wqDataSetOpen(&ds, "IDLIB", 5, "CARS", 4, 0), 0);
  ObservationSource source{};
  source.data_set = ds;
  DesignState state{};
  state.source = &source;
  PlotBuilder* b = make_builder();
  b->setters->set_design_state(b, &state);
  int32_t numbers[2] = {1, 2};
  b->setters->request_id_variables(b, 2, numbers);
  ASSERT_EQ(b->id_count, 2);
  const char* row = b->row_access->plot_row_data(b);
  ASSERT_NE(row, nullptr);
  const auto text = [&] { return std::string(row, 16); };
  const auto number = [&] {
    double v;
    std::memcpy(&v, row + 16, sizeof v);
    return v;
  };
  const struct {
    const char* model;
    double mpg;  // NaN: missing
  } cases[] = {{"Mazda RX4 Wag   ", 21.0}, {"Datsun 710      ", NAN}, {"Fiat 128        ", 32.4}};
  ReadControl rc{ds, nullptr, nullptr, 0, 0};
  ASSERT_EQ(wqDataSetReadStart(ds, kReadStartCode), 0);
  for (const auto& c : cases) {
    ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
    plot_fetch_id_values(b);
    EXPECT_EQ(text(), c.model);
    if (std::isnan(c.mpg)) {
      EXPECT_TRUE(missing::is_missing(number())) << c.model;
    } else {
      EXPECT_EQ(number(), c.mpg);
    }
  }
  plot_clear_id_values(b);
  EXPECT_EQ(text(), std::string(16, ' '));
  EXPECT_TRUE(missing::is_missing(number()));
  plot_builder_destroy(b);
  wqDataSetClose(ds, 0);
  fs::remove_all(dir);
}

TEST_F(PlotBuilderTest, TheStatisticsRecordIsMadeOnceAndReachedByItsSlot) {
  PlotBuilder* b = make_builder();
  using RowStats = ObsStatistics* (*)(PlotBuilder*);
  auto stats =
      reinterpret_cast<RowStats>(plot_row_entry(b->row_access, plot_row_slot::plot_obs_stats));
  ObsStatistics* s = stats(b);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->request, 0);
  EXPECT_EQ(s->mse, 0);
  EXPECT_EQ(b->row_access->plot_obs_statistics(b), s);
  EXPECT_EQ(plot_row_entry(b->row_access, 2), nullptr);
}

// A prediction callback leaves its prediction in the builder's statistics
// record and returns 0; nonzero when it has none.
int32_t predict_two(PlotBuilder* b, int32_t response, const double*, const int32_t*,
                    const double* row) {
  if (row == nullptr) return 1;
  b->row_access->plot_obs_statistics(b)->predicted = 2.0 + response;
  return 0;
}

TEST_F(PlotBuilderTest, PredictionCallbackLeavesItsPredictionInTheRecord) {
  PlotBuilder* b = make_builder();
  b->setters->set_predict_callback(b, &predict_two);
  const double row[1] = {1};
  EXPECT_EQ(b->predict_callback(b, 1, nullptr, nullptr, row), 0);
  EXPECT_EQ(b->obs_stats->predicted, 3.0);
  EXPECT_NE(b->predict_callback(b, 1, nullptr, nullptr, nullptr), 0);
}

TEST_F(PlotBuilderTest, GroupsAreOpenedUnderTheParentAndEndedOnDestroy) {
  PlotBuilder* b = make_builder();
  b->setters->open_group_labeled(b, str("EffectPlots"), str("Effect Plots"));
  ASSERT_NE(b->group, nullptr);
  OutputObject* sub = nullptr;
  b->setters->open_subgroup(b, &sub, str("Response"), str("Y"));
  ASSERT_NE(sub, nullptr);
  plot_group_close(b, &sub);
  EXPECT_EQ(sub, nullptr);
  plot_group_close(b, &sub);  // nothing to close
  b->setters->set_graph_name(b, str("Inside"));
  plot_emit_graph(b, nullptr);
  plot_builder_destroy(b);
  // After the builder, a graph lands at the top again.
  PlotBuilder* c = make_builder();
  c->setters->set_graph_name(c, str("Outside"));
  plot_emit_graph(c, nullptr);
  const Node& root = captured_document(session()).document().root;
  ASSERT_EQ(root.children.size(), 2u);
  const Node& group = *root.children[0];
  EXPECT_EQ(group.name, "EffectPlots");
  EXPECT_EQ(group.label, "Effect Plots");
  ASSERT_EQ(group.children.size(), 2u);
  EXPECT_EQ(group.children[0]->name, "Response");
  EXPECT_EQ(group.children[0]->label, "Y");
  EXPECT_EQ(group.children[1]->name, "Inside");
  EXPECT_EQ(root.children[1]->name, "Outside");
  EXPECT_TRUE(log().statuses().empty());
}

TEST_F(PlotBuilderTest, HandlerSlotsOneToThreeDrawThroughTheBoundProcedures) {
  plot_builder_bind_drawing(&plot_run_diagnostics, &plot_run_fit_plots, &plot_run_surface);
  PlotBuilder* b = make_builder();
  EXPECT_EQ(b->handlers->plot_run_diagnostics, &plot_run_diagnostics);
  EXPECT_EQ(b->handlers->plot_run_fit_plots, &plot_run_fit_plots);
  EXPECT_EQ(b->handlers->plot_run_surface, &plot_run_surface);
  // Without a model bound there are no diagnostics and no fit plot to draw,
  // and neither says anything; the surface plot is a placeholder that names
  // its graph and says so in the log.
  b->handlers->plot_run_diagnostics(b);
  b->handlers->plot_run_fit_plots(b);
  b->handlers->plot_run_surface(b);
  EXPECT_TRUE(message_args(kMessageGroupEngine, kMsgRoutineNotAvailable).empty());
  EXPECT_EQ(text(b->graph_name), "Surface");
  EXPECT_EQ(text(b->graph_title), "Surface Plot");
  bool logged = false;
  for (const auto& line : log().lines())
    logged |= line.find("Not Enabled Yet") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(graphs().empty());
}

}  // namespace
}  // namespace kelvorin_test
