// Panels: the layout chosen for n cells, the panels emitted as cells are
// added, their dynamics and labels, and the output group of a sequence.
#include <gtest/gtest.h>

#include "host/missing.h"
#include "qorhost/output/output_system.h"
#include "tests/effectplot/plot_builder_support.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;
using Texts = std::vector<std::string>;

// Runs a whole sequence of n cells; returns the cells of each panel emitted.
std::vector<int> run_sequence(PlotBuilder* b, int32_t n) {
  std::vector<int> sizes;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t before = b->panel->panel_number;
    const int32_t cells = b->panel->cells_in_panel;
    add_panel_cell(b);
    if (b->panel->panel_number != before) sizes.push_back(cells);
  }
  return sizes;
}

TEST_F(PlotBuilderTest, PanelLayoutForNCells) {
  struct Case {
    int32_t n;
    int32_t kind;
    bool unpack;
    int32_t per_panel;
    int32_t rows;
    int32_t columns;
    std::vector<int> panels;
  };
  const Case cases[] = {
      {2, 0, false, 2, 1, 2, {2}},
      {5, 0, false, 6, 2, 3, {5}},
      {7, 0, false, 4, 2, 2, {4, 3}},
      {8, 0, false, 4, 2, 2, {4, 4}},
      {9, 0, false, 6, 2, 3, {6, 3}},
      {6, 0, false, 6, 2, 3, {6}},
      {11, 0, false, 6, 2, 3, {6, 5}},
      {13, 0, false, 6, 2, 3, {6, 6, 1}},
      {7, 3, false, 3, 1, 3, {3, 3, 1}},
      {5, 4, false, 4, 2, 2, {4, 1}},
      {4, 2, false, 2, 1, 2, {2, 2}},
      {3, 1, false, 1, 1, 1, {1, 1, 1}},
      {12, 9, false, 6, 2, 3, {6, 6}},  // a kind above 4 is the automatic choice
      {1, 0, false, 1, 1, 1, {1}},
      {7, 0, true, 1, 1, 1, {1, 1, 1, 1, 1, 1, 1}},
      {5, 4, true, 1, 1, 1, {1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    if (c.unpack) b->setters->set_unpack(b);
    plot_begin_panel(b, c.n, c.kind, nullptr, nullptr);
    ASSERT_NE(b->panel, nullptr);
    EXPECT_EQ(b->panel->cells_per_panel, c.per_panel) << c.n << " kind " << c.kind;
    EXPECT_EQ(b->panel_rows, c.rows) << c.n << " kind " << c.kind;
    EXPECT_EQ(b->panel_columns, c.columns) << c.n << " kind " << c.kind;
    EXPECT_EQ(b->panel->panel_count, static_cast<int32_t>(c.panels.size()));
    const size_t graphs_before = graphs().size();
    EXPECT_EQ(run_sequence(b, c.n), c.panels) << c.n << " kind " << c.kind;
    EXPECT_EQ(graphs().size() - graphs_before, c.panels.size());
    plot_builder_destroy(b);
  }
}

// The string dynamics of each panel graph, in order, for a sequence of 7
// cells (2 x 2: 4 then 3) and of 6 (2 x 3, full).
TEST_F(PlotBuilderTest, PanelDynamicsSayWhichPlotsThePanelHolds) {
  PlotBuilder* b = make_builder();
  b->setters->set_template_name(b, str("Panel"));
  b->setters->set_graph_title(b, str("Fits"));
  plot_begin_panel(b, 7, 0, nullptr, nullptr);
  run_sequence(b, 7);
  ASSERT_EQ(graphs().size(), 2u);
  const Node* second = graphs()[1];
  EXPECT_EQ(second->template_name, "Stat.Test.Panel");
  EXPECT_EQ(dynamics(second),
            (Texts{"DummyZregScalar=1", "DummyZregScalar=0", "_MAKEPLOT1=1", "_MAKEPLOT2=1",
                   "_MAKEPLOT3=1", "_NROWS=2", "_NCOLS=2", "_SHRINKFONTS=True", "_GROUP=0",
                   "_LEGENDTITLE=", "_NAXISCOMP=0", "_PANELLABEL=Panel 2", "_NPLOTS=3",
                   "_MAKEPLOT4=.", "_MAKEPLOT5=.", "_MAKEPLOT6=.", "_TITLE=Fits"}));
  EXPECT_EQ(graphs()[0]->dynamic("_NAXISCOMP")->as_number(), 2);  // 4 - (2 - 1) x 2
  EXPECT_EQ(b->dynamics_count, 0);                                // emptied after each panel

  PlotBuilder* full = make_builder();
  full->setters->set_graph_title(full, str("Six"));
  full->setters->set_group_flag(full);
  full->setters->set_legend_title(full, str("Legend"));
  plot_begin_panel(full, 6, 0, nullptr, nullptr);
  run_sequence(full, 6);
  const Node* six = graphs().back();
  EXPECT_EQ(six->dynamic("_NAXISCOMP")->as_number(), 3);
  EXPECT_EQ(six->dynamic("_SHRINKFONTS")->as_text(), "True");
  EXPECT_EQ(six->dynamic("_NPLOTS")->as_number(), 6);
  EXPECT_EQ(six->dynamic("_GROUP")->as_number(), 1);
  EXPECT_EQ(six->dynamic("_LEGENDTITLE")->as_text(), "Legend");
  EXPECT_EQ(six->dynamic("_MAKEPLOT6")->as_number(), 1);

  PlotBuilder* two = make_builder();
  plot_begin_panel(two, 2, 0, nullptr, nullptr);
  run_sequence(two, 2);
  EXPECT_EQ(graphs().back()->dynamic("_SHRINKFONTS"), nullptr);
}

// Labels: several panels are numbered with message 981/524; one panel of a
// builder with an open group is an "Effect Plot"; a panel label leads.
TEST_F(PlotBuilderTest, PanelLabelsAndNames) {
  struct Case {
    int32_t n;
    bool group;
    bool panel_label;
    bool named;
    Texts labels;   // graph label of each panel
    Texts labels2;  // secondary label of each panel
  };
  const Case cases[] = {
      {7, false, true, true, {"Sequence: Panel 1", "Sequence: Panel 2"}, {"Panel 1", "Panel 2"}},
      {7,
       false,
       false,
       true,
       {"Fit: Title: Panel 1", "Fit: Title: Panel 2"},
       {"Panel 1", "Panel 2"}},
      {4, true, true, false, {"Fit: Title: Effect Plot"}, {"Effect Plot"}},  // builder's group
      {4, false, true, true, {"Sequence: Effect Plot"}, {"Effect Plot"}},    // the panel group
      {4, false, true, false, {"Second"}, {"Second"}},
  };
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    b->setters->set_graph_title(b, str("Title"));
    b->setters->set_graph_label2(b, str("Second"));
    if (c.group) b->setters->open_group_labeled(b, str("Plots"), str("Plots"));
    plot_begin_panel(b, c.n, 0, c.panel_label ? str("Sequence") : nullptr,
                     c.named ? str("Seq") : nullptr);
    const size_t before = graphs().size();
    run_sequence(b, c.n);
    const auto all = graphs();
    ASSERT_EQ(all.size() - before, c.labels.size());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      const Node* g = all[before + i];
      EXPECT_EQ(g->label, c.labels[i]) << c.n << " " << c.group << " " << c.panel_label;
      EXPECT_EQ(g->label2, c.labels2[i]) << c.n << " " << c.group << " " << c.panel_label;
      EXPECT_EQ(g->name, c.named ? "Seq" : "");
    }
    plot_builder_destroy(b);
  }
}

// The group of a sequence holds its panels and is ended after the last one,
// also when the last panel is short.
TEST_F(PlotBuilderTest, ThePanelGroupEndsAfterTheLastPanel) {
  for (int32_t n : {8, 7}) {
    PlotBuilder* b = make_builder();
    plot_begin_panel(b, n, 0, str("Panels"), str("PanelGroup"));
    ASSERT_NE(b->panel_group, nullptr);
    run_sequence(b, n);
    EXPECT_EQ(b->panel_group, nullptr) << n;
    b->setters->set_graph_name(b, str("After"));
    plot_emit_graph(b, nullptr);
    plot_builder_destroy(b);
  }
  const Node& root = captured_document(session()).document().root;
  ASSERT_EQ(root.children.size(), 4u);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(root.children[i]->kind, Node::Kind::Group);
    EXPECT_EQ(root.children[i]->name, "PanelGroup");
    EXPECT_EQ(root.children[i]->label, "Panels");
    EXPECT_EQ(root.children[i]->children.size(), 2u);
    EXPECT_EQ(root.children[i + 1]->name, "After");
  }
  EXPECT_TRUE(log().statuses().empty());
}

TEST_F(PlotBuilderTest, ACellBeforeAnyPanelSequenceDoesNothing) {
  PlotBuilder* b = make_builder();
  b->setters->add_panel_cell(b);
  EXPECT_EQ(b->panel, nullptr);
  EXPECT_EQ(b->dynamics_count, 0);
  EXPECT_TRUE(graphs().empty());
}

// The title comes from the label of a sequence of several cells when the
// builder has none.
TEST_F(PlotBuilderTest, ASequenceLabelBecomesTheTitle) {
  struct Case {
    int32_t n;
    bool titled;
    bool named;
    const char* title;
  };
  const Case cases[] = {{3, false, true, "Label"},
                        {3, false, false, "Label"},
                        {1, false, true, "<null>"},
                        {3, true, true, "Own"}};
  for (const Case& c : cases) {
    PlotBuilder* b = make_builder();
    if (c.titled) b->setters->set_graph_title(b, str("Own"));
    plot_begin_panel(b, c.n, 0, str("Label"), c.named ? str("Name") : nullptr);
    EXPECT_EQ(text(b->graph_title), c.title) << c.n << c.titled << c.named;
    if (c.named) {
      EXPECT_EQ(text(b->panel->panel_name), "Name");
      EXPECT_EQ(text(b->panel->panel_label), "Label");
    }
  }
}

}  // namespace
}  // namespace kelvorin_test
