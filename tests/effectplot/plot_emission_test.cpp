// The dynamics lists and the emission of graphs in their four forms, as the
// host captures them: name, labels, template, the data each graph refers to
// and its dynamics in order.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "design/design_records.h"
#include "host/datasets.h"
#include "qorhost/output/output_system.h"
#include "qorhost/output/render.h"
#include "tests/effectplot/plot_builder_support.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;
using Texts = std::vector<std::string>;

TEST_F(PlotBuilderTest, ListsGrowByTwentyEntriesKeepingTheirEntries) {
  PlotBuilder* b = make_builder();
  for (int i = 0; i < 10; ++i) plot_dyn_add_number(b, str("_N"), i);
  for (int i = 0; i < 10; ++i) plot_numdyn_add(b, str("_M"), i);
  ASSERT_EQ(b->dynamics_count, 20);
  ASSERT_EQ(b->num_dynamics_count, 20);
  std::vector<OutputAttribute> before(b->dynamics, b->dynamics + 20);
  const OutputAttribute* first = b->dynamics;
  const OutputAttribute* first_num = b->num_dynamics;
  // The 11th pair moves each list into an array of 40 entries.
  plot_dyn_add_object(b, str("_S"), str("text"));
  plot_numdyn_add(b, str("_M"), 10);
  EXPECT_NE(b->dynamics, first);
  EXPECT_NE(b->num_dynamics, first_num);
  EXPECT_EQ(std::memcmp(before.data(), b->dynamics, 20 * sizeof(OutputAttribute)), 0);
  EXPECT_EQ(b->dynamics_count, 22);
  EXPECT_EQ(pairs(b->dynamics, b->dynamics_count).back(), "_S=text");
  // Up to 40 entries, no further move.
  const OutputAttribute* second = b->dynamics;
  for (int i = 0; i < 9; ++i) plot_dyn_add_number(b, str("_N"), i);
  EXPECT_EQ(b->dynamics_count, 40);
  EXPECT_EQ(b->dynamics, second);
  plot_dyn_clear(b);
  EXPECT_EQ(b->dynamics_count, 0);
  EXPECT_EQ(b->dynamics, nullptr);
  EXPECT_EQ(b->num_dynamics_count, 22);  // the numeric list is never emptied
}

TEST_F(PlotBuilderTest, EmptyListsGetThePlaceholderAndTheTitle) {
  PlotBuilder* b = make_builder();
  b->setters->set_graph_name(b, str("G"));
  b->setters->set_graph_title(b, str("My Title"));
  plot_emit_graph(b, nullptr);
  EXPECT_EQ(pairs(b->num_dynamics, b->num_dynamics_count), (Texts{"DummyZregScalar=0"}));
  EXPECT_EQ(pairs(b->dynamics, b->dynamics_count), (Texts{"DummyZregScalar=0", "_TITLE=My Title"}));
  ASSERT_EQ(graphs().size(), 1u);
  // The inline placeholder (an integer 1), the numeric list, the string list.
  EXPECT_EQ(dynamics(graphs()[0]), (Texts{"DummyZregScalar=1", "DummyZregScalar=0",
                                          "DummyZregScalar=0", "_TITLE=My Title"}));
}

TEST_F(PlotBuilderTest, TemplateAndLabelsOfTheGraph) {
  struct Case {
    const char* template_name;  // null: the template path
    const char* label;
    const char* label2;
    const char* want_template;
    const char* want_label;
    const char* want_label2;
  };
  const Case cases[] = {
      {"FitPlot", "L", "L2", "Stat.Test.FitPlot", "L", "L2"},
      {nullptr, "L", nullptr, "Some.Path", "L", "L"},
      {nullptr, nullptr, nullptr, "Some.Path", "Title", "Title"},
      {nullptr, nullptr, "L2", "Some.Path", "Title", "L2"},
  };
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    b->setters->set_template_path(b, str("Some.Path"));
    b->setters->set_graph_title(b, str("Title"));
    if (c.label != nullptr) b->setters->set_graph_label(b, str(c.label));
    if (c.label2 != nullptr) b->setters->set_graph_label2(b, str(c.label2));
    plot_emit_graph(b, c.template_name != nullptr ? str(c.template_name) : nullptr);
    const Node* g = graphs().back();
    EXPECT_EQ(g->template_name, c.want_template);
    EXPECT_EQ(g->label, c.want_label);
    EXPECT_EQ(g->label2, c.want_label2);
    EXPECT_EQ(text(b->template_path), "Some.Path");  // a template argument is not kept
  }
}

// Form D: the cells' data, in cell order.
TEST_F(PlotBuilderTest, FormDRefersToTheCellsData) {
  PlotBuilder* b = make_builder();
  OutputObject* obs = plot_data("PhantomObs", {1, 2});
  OutputObject* fit = plot_data("PhantomFit", {3});
  b->setters->set_cell_object(b, obs, 0);
  b->setters->set_cell_object(b, fit, 1);
  b->setters->set_graph_name(b, str("FitPlot"));
  b->setters->set_graph_title(b, str("Fit"));
  b->setters->set_alpha(b, 0.05);
  plot_dyn_add_object(b, str("_XVAR"), str("_XCONT1"));
  plot_dyn_add_number(b, str("_NOBS"), 2);
  b->setters->set_template_name(b, str("Fit"));
  plot_emit_graph(b, nullptr);
  ASSERT_EQ(graphs().size(), 1u);
  const Node* g = graphs()[0];
  EXPECT_EQ(g->name, "FitPlot");
  EXPECT_EQ(g->label, "Fit");
  EXPECT_EQ(g->template_name, "Stat.Test.Fit");
  EXPECT_EQ(g->data, (std::vector<const Node*>{data_table(0), data_table(1)}));
  EXPECT_EQ(dynamics(g),
            (Texts{"DummyZregScalar=1", "_ALPHA=0.05", "_XVAR=_XCONT1", "_NOBS=2", "_TITLE=Fit"}));
}

// Form B: one data object, whatever the cells hold.
TEST_F(PlotBuilderTest, FormBRefersToItsDataObject) {
  PlotBuilder* b = make_builder();
  OutputObject* obs = plot_data("PhantomObs", {1});
  OutputObject* one = plot_data("PhantomObs", {2});
  b->setters->set_cell_object(b, obs, 0);
  b->setters->set_data_object(b, one);
  plot_emit_graph(b, str("Single"));
  EXPECT_EQ(graphs()[0]->data, (std::vector<const Node*>{data_table(1)}));
  // Setting no data object again goes back to the cells.
  b->setters->set_data_object(b, nullptr);
  plot_emit_graph(b, str("Single"));
  EXPECT_EQ(graphs()[1]->data, (std::vector<const Node*>{data_table(0)}));
}

// Form A: the members of a composite graph and the texts naming its data.
TEST_F(PlotBuilderTest, FormARefersToItsMembers) {
  PlotBuilder* b = make_builder();
  OutputObject* members[] = {plot_data("PhantomObs", {1}), plot_data("PhantomFit", {2})};
  b->setters->set_members(b, members, 2);
  b->setters->set_phantom_name(b, str("PhantomAll"));
  b->setters->set_graph_name(b, str("Composite"));
  plot_emit_graph(b, str("Box"));
  const Node* g = graphs()[0];
  EXPECT_EQ(g->data, (std::vector<const Node*>{data_table(0), data_table(1)}));
  EXPECT_EQ(g->data_name, "PhantomAll");
  EXPECT_EQ(g->data_label, "PhantomObs");  // no label: the first member stands for it
  EXPECT_EQ(g->template_name, "Stat.Test.Box");
}

// Form C: a grouped box plot, its one data reference typed as a string, its
// group column and display code kept on the graph, 13 dynamics inline.
TEST_F(PlotBuilderTest, FormCIsAGroupedBoxPlotWithItsDynamicsInline) {
  VariableDescriptor y{};
  y.name = "mpg";
  y.name_length = 3;
  y.label = "Miles per gallon";
  y.label_length = 16;
  ModelVariable response{};
  response.descriptor = &y;
  DesignState ds{};
  ds.response_count = 1;
  ds.responses = &response;
  struct Case {
    bool no_inset;
    double overall_f;
    Texts tail;
  };
  const Case cases[] = {
      {false, 12.5, {"_SHOWINSET=1", "_OVERALLF=12.5", "_OVERALLP=0.001"}},
      {true, 12.5, {"_SHOWINSET=0", "_KNUJF=12.5", "_KNUJP=0.001"}},
      {false, -1, {"_SHOWINSET=0", "_KNUJF=-1", "_KNUJP=0.001"}},
  };
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    FitPlotDesign design{};
    design.overall_f = c.overall_f;
    design.overall_p = 0.001;
    design.x_label = str("Cylinders");
    design.x_name = str("cyl");
    b->design = &design;
    b->setters->set_design_state(b, &ds);
    if (c.no_inset) b->setters->set_no_inset(b);
    OutputObject* obs = plot_data("PhantomObs", {1, 2, 3});
    b->setters->set_cell_object(b, obs, 0);
    b->setters->set_box_mode(b, 2);
    b->group_dynamic = str("_XCLAS_OBS");
    b->grouped_box = 1;
    b->setters->set_graph_name(b, str("BoxPlot"));
    plot_emit_graph(b, str("BoxPlot"));
    const Node* g = graphs().back();
    EXPECT_EQ(g->name, "BoxPlot");
    EXPECT_EQ(g->data, (std::vector<const Node*>{data_table(data_table_count() - 1)}));
    EXPECT_EQ(g->group_column, "_XCLAS_OBS");
    EXPECT_EQ(g->groups_per_graph, 2);
    Texts want{"_Y_OBS=_YVAR",      "_XVAR_OBS=_XCLAS_OBS",     "_RESPONSELABEL=Miles per gallon",
               "_RESPONSENAME=mpg", "_YLABEL=Miles per gallon", "_SHORTYLABEL=mpg",
               "_XLABEL=Cylinders", "_SHORTXLABEL=cyl",         "_DATALABEL=Observation",
               "_WEIGHT=Weight"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(dynamics(g), want) << c.no_inset << " " << c.overall_f;
  }
}

// The JSON document: each graph names its data by the number of the table,
// which tells apart data of the same name.
TEST_F(PlotBuilderTest, JsonGraphsReferToTheirDataByNumber) {
  PlotBuilder* b = make_builder();
  OutputObject* first = plot_data("PhantomObs", {1});
  OutputObject* second = plot_data("PhantomObs", {2});
  b->setters->set_cell_object(b, second, 0);
  b->setters->set_cell_object(b, first, 1);
  b->setters->set_graph_name(b, str("Cells"));
  plot_emit_graph(b, nullptr);
  // A grouped box plot of the second data.
  b->setters->set_cell_object(b, second, 0);
  b->setters->set_box_mode(b, 3);
  b->group_dynamic = str("_XCLAS_OBS");
  b->grouped_box = 1;
  plot_emit_graph(b, nullptr);
  const auto json = nlohmann::json::parse(qor::output::render_json(session().output().documents()));
  const auto& items = json["documents"].back()["items"];
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0]["id"], 1);
  EXPECT_EQ(items[1]["id"], 2);
  EXPECT_EQ(items[1]["rows"][0][0], 2.0);
  EXPECT_EQ(items[2]["type"], "graph");
  EXPECT_EQ(items[2]["data"], nlohmann::json::array({2, 1}));
  EXPECT_EQ(items[3]["data"], nlohmann::json::array({2}));
  EXPECT_EQ(items[3]["group_column"], "_XCLAS_OBS");
  EXPECT_EQ(items[3]["groups_per_graph"], 3);
}

}  // namespace
}  // namespace kelvorin_test
