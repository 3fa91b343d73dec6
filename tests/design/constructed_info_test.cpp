// The constructed-effect information tables, read from the captured output
// document by table and column name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/kernel/ztree.h"
#include "qorhost/output/output_system.h"
#include "tests/design/constructed_fixture.h"
#include "tests/support/output_document.h"

namespace design_test {
namespace {

using kelvorin_test::captured_document;
using kelvorin_test::TableView;
using qor::output::Node;

// Checks the tables that ce_emit_info_tables writes about constructed effects. A test sets up a
// model, builds and attaches effects with the base fixture, and calls emit, which turns details on
// for the attached effects and returns the writer's status. The tables are then read back from the
// session's captured document. That document keeps the tables of earlier calls, so after a second
// emit the newest one is taken from the end of tables(name).
class ConstructedInfo : public ConstructedFixture {
 protected:
  int32_t emit() {
    // This overwrites the details flags a test has set, so a test that wants them mixed must call
    // the writer directly.
    for (int32_t i = 0; i < model_.constructed_count; ++i) ce(i).details = 1;
    return ce_emit_info_tables(session().output().procedure_object(), &model_);
  }
  TableView table(const std::string& name) { return captured_document(session()).table(name); }
  std::vector<const Node*> groups() {
    return captured_document(session()).document().nodes(Node::Kind::Group);
  }
  void set_labels(ConstructedEffectVar& c, const std::vector<std::string>& l, char separator) {
    std::vector<char*> texts;
    std::vector<int32_t> lengths;
    for (const auto& s : l) {
      texts.push_back(text(s, static_cast<int32_t>(s.size())));
      lengths.push_back(static_cast<int32_t>(s.size()));
    }
    c.labels = store(texts);
    c.labelLengths = store(lengths);
    c.levelSeparator = static_cast<uint8_t>(separator);
  }
  std::vector<std::pair<std::string, std::string>> factoid(const std::string& name) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& v : table(name).node().values) rows.emplace_back(v.label, v.value.as_text());
    return rows;
  }
  // A subject tree of one key per subject, with the subjects' level indices.
  ZtreeNode* subject_tree(const std::vector<int32_t>& keys) {
    // Nodes are raw 40-byte blocks with the subject's position at byte 24 and its key at byte 32.
    // Moving the key means changing the memcpy, the offset given to ztrebld and the key read in
    // the lag test together.
    ZtreeNode* root = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
      auto* node = reinterpret_cast<ZtreeNode*>(store(std::vector<int32_t>(10, 0)));
      std::memcpy(reinterpret_cast<char*>(node) + 24, &i, 4);
      std::memcpy(reinterpret_cast<char*>(node) + 32, &keys[i], 4);
      ztrebld(&root, node, 4, 32, &compare_int_arrays);
    }
    return root;
  }
};

TEST_F(ConstructedInfo, NothingIsWrittenWithoutDetails) {
  model({ClassVar("", {"a", "b"})}, {}, {}, 0);
  // No constructed effects gives 0; effects with details off give 2. The flags are 0 because
  // base() zero-fills the struct, and emit is avoided because it would set them.
  EXPECT_EQ(ce_emit_info_tables(session().output().procedure_object(), &model_), 0);
  attach({mm({0}, {{0, 1}}, 2), mm({0}, {{0, 1}}, 2)});
  EXPECT_EQ(ce_emit_info_tables(session().output().procedure_object(), &model_), 2);
  EXPECT_TRUE(groups().empty());
}

TEST_F(ConstructedInfo, LevelInfoListsTheLevelsWithinItsRoom) {
  model({ClassVar("", {"a", "b", "c"})}, {ContVar("")}, {}, 0);
  ConstructedEffectVar m = mm({0}, {{0, 1, 2}}, 3);
  name(m, "Team");
  set_labels(m, {"a", "b", "c"}, ' ');
  ConstructedEffectVar c = collection({0}, {0}, 4);
  name(c, "Coll");
  // Two such labels with commas and dots take 100 + 1 + 100 + 1 + 3 = 205 characters. A third
  // would pass 300, so the list stops there and y is not reached.
  const std::string hundred(100, 'x');
  set_labels(c, {hundred, hundred, hundred, "y"}, ',');
  ConstructedEffectVar part = c;  // a member of a split group: never written
  part.isGroupHead = 0;
  name(part, "Part");
  attach({m, c, part});
  ASSERT_EQ(emit(), 0);

  const auto g = groups();
  // The outer group, Team and Coll; Part adds none because its isGroupHead is 0.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0]->name, "ConstructedEffectInfo");
  EXPECT_EQ(g[0]->label, "Constructed Effect Information");
  EXPECT_EQ(g[1]->path(), "ConstructedEffectInfo.Team");
  EXPECT_EQ(g[1]->label2, "ConstructedEffect");
  EXPECT_EQ(g[2]->name, "Coll");

  const TableView mmt = table("MMLevelInfo");
  EXPECT_EQ(mmt.label(), "Level Information for Multimember Effect Team");
  EXPECT_EQ(mmt.node().label2, "Level Information");
  EXPECT_EQ(mmt.node().template_name, "Stat.VARSIFT.LevelInfo");
  EXPECT_EQ(mmt.number(0, "Levels"), 3);
  EXPECT_EQ(mmt.text(0, "Values"), "a b c");
  EXPECT_EQ(mmt.dynamic("WD")->integer, 5);
  EXPECT_EQ(mmt.dynamic("Header")->text, mmt.label());

  const TableView ct = table("CollectionLevelInfo");
  EXPECT_EQ(ct.text(0, "Values"), hundred + "," + hundred + ",...");
  EXPECT_EQ(ct.dynamic("WD")->integer, 50);

  // A first label longer than the room: no Values column.
  model_.constructed[0].labelLengths[0] = 254;
  model_.constructed[0].labels[0] = text(std::string(254, 'z'), 254);
  model_.constructed[1].details = model_.constructed[2].details = 0;
  ASSERT_EQ(emit(), 0);
  const auto tables = captured_document(session()).tables("MMLevelInfo");
  ASSERT_EQ(tables.size(), 2u);
  const TableView second(tables[1]);
  EXPECT_FALSE(second.has_column("Values"));
  EXPECT_EQ(second.dynamic("WD")->integer, 0);
}

TEST_F(ConstructedInfo, PolynomialDetailsAndScaling) {
  // This single row does not supply the statistics below: the ranges come from the centre and
  // scale in ContVar, the counts and sums from info.
  data("x,z\n1,2\n");
  model({}, {ContVar("x", 2.0, 0.5), ContVar("z", -1.0, 4.0)}, {}, 0);
  double sums[] = {0.3, 0.7};
  double squares[] = {1.2, 2.0};
  // The three numbers are the sum of frequencies (12), the observation count (9) and the sum of
  // weights (10), as the SumFreqs, nObs and Sum checks show.
  StandardizationInfo info{sums, squares, 12.0, 9.0, 10.0, 0, nullptr};
  model_.standardization = &info;
  ConstructedEffectVar p = polynomial({0, 1}, 2, 3, {2.0, -1.0}, {0.5, 4.0});
  name(p, "Poly");
  p.polynomial->standardizeMethod = 1;
  p.polynomial->shownCount = 3;
  attach({p});
  ASSERT_EQ(emit(), 0);
  EXPECT_EQ(factoid("PolynomialDetails"), (std::vector<std::pair<std::string, std::string>>{
                                              {"Number of Variables", "2"},
                                              {"Degree", "2"},
                                              {"Maximum Degree Shown", "3"},
                                              {"Number of Terms", "5"},
                                              {"Standardization Statistics", "Unweighted"},
                                              {"Standardization", "Center and Scale"}}));
  EXPECT_EQ(table("PolynomialDetails").node().template_name, "Stat.VARSIFT.PolynomialDetails");
  const TableView s = table("PolynomialScaling");
  EXPECT_EQ(s.column_names(),
            (std::vector<std::string>{"Variable", "Minimum", "Maximum", "nObs", "SumFreqs", "Sum",
                                      "SumSq", "Center", "Scale"}));
  EXPECT_EQ(s.texts("Variable"), (std::vector<std::string>{"x", "z"}));
  // The range is centre minus and plus scale: 2 - 0.5 = 1.5 and 2 + 0.5 = 2.5 for x, -1 - 4 = -5
  // and -1 + 4 = 3 for z.
  EXPECT_EQ(s.numbers("Minimum"), (std::vector<double>{1.5, -5}));
  EXPECT_EQ(s.numbers("Maximum"), (std::vector<double>{2.5, 3}));
  EXPECT_EQ(s.numbers("nObs"), (std::vector<double>{9, 9}));
  EXPECT_EQ(s.numbers("SumFreqs"), (std::vector<double>{12, 12}));
  // Sum = n c + S1, SumSq = c (2 S1 + n c) + S2, n the sum of weights.
  EXPECT_NEAR(s.number(0, "Sum"), 20.3, 1e-12);
  // With n = 10 this is 42.4 for x. For z the sum is -10 + 0.7 = -9.3 and the sum of squares 8.6 +
  // 2 = 10.6.
  EXPECT_NEAR(s.number(0, "SumSq"), 2 * (0.6 + 20) + 1.2, 1e-12);
  EXPECT_NEAR(s.number(1, "Sum"), -9.3, 1e-12);
  EXPECT_NEAR(s.number(1, "SumSq"), -1 * (1.4 - 10) + 2.0, 1e-12);

  // Method 3 shows no statistics; without standardization only the factoid.
  ce(0).polynomial->standardizeMethod = 3;
  // Standardize 1 without scales leaves centring alone, so the Scale column goes along with the
  // count and sum columns.
  ce(0).polynomial->scales = nullptr;
  ce(0).polynomial->standardize = 1;
  ASSERT_EQ(emit(), 0);
  const TableView s3(captured_document(session()).tables("PolynomialScaling").back());
  EXPECT_EQ(s3.column_names(),
            (std::vector<std::string>{"Variable", "Minimum", "Maximum", "Center"}));
  ce(0).polynomial->standardize = 0;
  ASSERT_EQ(emit(), 0);
  // Of the three emits so far, the third wrote details but no scaling table.
  EXPECT_EQ(captured_document(session()).tables("PolynomialScaling").size(), 2u);
  EXPECT_EQ(captured_document(session()).tables("PolynomialDetails").size(), 3u);
  // The degree shown has a row (953) only when it differs from the degree.
  ce(0).polynomial->shownCount = 2;
  ASSERT_EQ(emit(), 0);
  const TableView equal(captured_document(session()).tables("PolynomialDetails").back());
  std::vector<std::string> rows;
  for (const auto& v : equal.node().values) rows.push_back(v.label);
  EXPECT_EQ(rows, (std::vector<std::string>{"Number of Variables", "Degree", "Number of Terms"}));
}

// A model that holds the sums about the centre shows what they give; one
// without them (a store that lacks them) shows the sums as missing, not the
// centre times the weights.
TEST_F(ConstructedInfo, PolynomialScalingWithoutTheSums) {
  data("x,z\n1,2\n");
  model({}, {ContVar("x", 2.0, 0.5), ContVar("z", -1.0, 4.0)}, {}, 0);
  // The sum of weights is still 10, so a fallback to centre times weights would show 20 for x and
  // -10 for z where missing values are expected.
  StandardizationInfo info{nullptr, nullptr, 12.0, 9.0, 10.0, 0, nullptr};
  model_.standardization = &info;
  ConstructedEffectVar p = polynomial({0, 1}, 2, 3, {2.0, -1.0}, {0.5, 4.0});
  name(p, "Poly");
  p.polynomial->standardizeMethod = 1;
  attach({p});
  ASSERT_EQ(emit(), 0);
  const TableView s = table("PolynomialScaling");
  ASSERT_EQ(s.row_count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::isnan(s.number(i, "Sum"))) << s.number(i, "Sum");
    EXPECT_TRUE(std::isnan(s.number(i, "SumSq"))) << s.number(i, "SumSq");
  }
  EXPECT_EQ(s.numbers("Center"), (std::vector<double>{2.0, -1.0}));
  EXPECT_EQ(s.numbers("nObs"), (std::vector<double>{9, 9}));
}

TEST_F(ConstructedInfo, SplineKnotsAndBsplineDetails) {
  data("x\n1\n");
  model({}, {ContVar("x", 0.5, 0.5)}, {}, 0);
  const std::vector<double> knots{0, 0, 0, 0.25, 0.5, 1, 1, 1};
  ConstructedEffectVar s = spline({0}, {knots}, 3, 6, 1);
  name(s, "Sx");
  attach({s});
  ASSERT_EQ(emit(), 0);
  const TableView k = table("SplineKnots");
  EXPECT_EQ(k.column_names(), (std::vector<std::string>{"KnotNumber", "Boundary", "x", "Control"}));
  EXPECT_EQ(k.numbers("KnotNumber"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  // At degree 3 the outer three knots on either side count as boundary knots, which leaves knots 4
  // and 5 inside.
  EXPECT_EQ(k.numbers("Boundary"), (std::vector<double>{1, 1, 1, 0, 0, 1, 1, 1}));
  EXPECT_EQ(k.numbers("x"), knots);
  EXPECT_EQ(k.label(), "Knots for Spline Effect Sx");

  const TableView b = table("BSplineDetails");
  EXPECT_EQ(b.node().parent->name, "BasisDetails");
  EXPECT_EQ(b.label(), "Basis Details for Spline Effect Sx");
  EXPECT_EQ(b.node().label2, "x");
  EXPECT_EQ(b.numbers("Column"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // A cubic column rests on degree + 2 = 5 neighbouring knots, column j on j - 1 to j + 3, cut to
  // the knots that exist. Column 1 would cover 0 to 4 and becomes 1 to 4, column 4 covers 3 to 7,
  // and column 6 would cover 5 to 9 and becomes 5 to 8. Left and Right are the knot values at
  // these ends.
  EXPECT_EQ(b.numbers("StartKnot"), (std::vector<double>{1, 1, 2, 3, 4, 5}));
  EXPECT_EQ(b.numbers("endKnot"), (std::vector<double>{4, 5, 6, 7, 8, 8}));
  EXPECT_EQ(b.numbers("Left"), (std::vector<double>{0, 0, 0, 0, 0.25, 0.5}));
  EXPECT_EQ(b.numbers("Right"), (std::vector<double>{0.25, 0.5, 1, 1, 1, 1}));
  EXPECT_EQ(b.texts("SupportingKnots"),
            (std::vector<std::string>{"1-4", "1-5", "2-6", "3-7", "4-8", "5-8"}));
  EXPECT_EQ(b.column("SupportingKnots").width, 4);
  EXPECT_EQ(b.text(0, "Variable"), "x");
}

TEST_F(ConstructedInfo, SupportingKnotTextsAreNeverCut) {
  // Degree 10 with 11 knots gives two columns: the width the column count
  // asks for (3) is too small for "1-11"; the texts keep all their digits.
  data("x\n1\n");
  model({}, {ContVar("x")}, {}, 0);
  std::vector<double> knots;
  for (int i = 0; i < 11; ++i) knots.push_back(i);
  // A column spans 12 knots here: column 1 would cover 0 to 11 and column 2 would cover 1 to 12,
  // so after cutting both read 1-11.
  attach({spline({0}, {knots}, 10, 2, 1)});
  ASSERT_EQ(emit(), 0);
  const TableView b = table("BSplineDetails");
  EXPECT_EQ(b.texts("SupportingKnots"), (std::vector<std::string>{"1-11", "1-11"}));
}

TEST_F(ConstructedInfo, KnotTablesRunOverScaleLevels) {
  data("x\n1\n");
  model({}, {ContVar("x")}, {}, 0);
  // Two scale levels are held as two neighbouring effects. The head has the 4 knots of level 0 and
  // lastLevel 1; the follower, not a group head, supplies the 3 knots of level 1.
  ConstructedEffectVar s = spline({0}, {{0, 1, 2, 3}}, 0, 4, 1);
  s.spline->knotOption = 2;
  s.spline->lastLevel = 1;
  ConstructedEffectVar next = spline({0}, {{0, 1, 2}}, 0, 3, 1);
  next.isGroupHead = 0;
  attach({s, next});
  ce(1).details = 0;
  // Details stay on for the head alone, which is why the writer is called without emit.
  for (int32_t i = 0; i < model_.constructed_count; ++i) ce(i).details = i == 0;
  ASSERT_EQ(ce_emit_info_tables(session().output().procedure_object(), &model_), 0);
  const TableView k = table("SplineKnots");
  EXPECT_EQ(k.numbers("KnotNumber"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(k.numbers("Scale"), (std::vector<double>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(k.numbers("ScaleKnotNumber"), (std::vector<double>{1, 2, 3, 4, 1, 2, 3}));
  EXPECT_EQ(k.texts("Control"), (std::vector<std::string>{"", "", "", "", "-", "", ""}));
  // Degree 0: only the last knot of each level is a boundary knot.
  EXPECT_EQ(k.numbers("Boundary"), (std::vector<double>{0, 0, 0, 1, 0, 0, 1}));
  const TableView b = table("BSplineDetails");
  // At degree 0 a column lies between two knots. The first has none on its left, so its start
  // number is blank and Left shows the variable's lower limit.
  EXPECT_EQ(b.texts("SupportingKnots").front(), " -1");
  EXPECT_EQ(b.numbers("Left").front(), -1.0) << "centre - scale of the member";
}

TEST_F(ConstructedInfo, TruncatedPowerDetailsGivePowersAndBreakKnots) {
  data("x\n1\n");
  model({}, {ContVar("x")}, {}, 0);
  attach({spline({0}, {{1, 2, 2, 3}}, 3, 8, 0, 0, 2)});
  ASSERT_EQ(emit(), 0);
  const TableView t = table("TPFSplineDetails");
  EXPECT_EQ(t.numbers("Column"), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Powers 0 to 3 have no break knot; the other rows go by knot value. The value 2 occurs twice,
  // and its second row drops to power 2, since the same knot and power again would repeat a
  // column.
  EXPECT_EQ(t.numbers("Power"), (std::vector<double>{0, 1, 2, 3, 3, 3, 2, 3}));
  EXPECT_EQ(t.texts("BreakKnot"),
            (std::vector<std::string>{"._", "._", "._", "._", "1", "2", "2", "3"}));
  EXPECT_FALSE(table("SplineKnots").has_column("Boundary"));

  // A natural spline: one power row, the last two knots left out.
  ce(0).spline->natural = 1;
  ce(0).spline->polynomialTerms = 1;
  ASSERT_EQ(emit(), 0);
  const TableView n(captured_document(session()).tables("TPFSplineDetails").back());
  // One power row plus 4 - 2 knots makes 3 rows although columnCount is still 8, so the rows do
  // not follow that count.
  EXPECT_EQ(n.numbers("Power"), (std::vector<double>{1, 3, 3}));
  EXPECT_EQ(n.texts("BreakKnot"), (std::vector<std::string>{"._", "1", "2"}));
}

TEST_F(ConstructedInfo, LagInfoAndLevelsTableWithAnAlternate) {
  data("id,y,t,sel\n1,a,1,0\n");
  model({ClassVar("id", {"1", "2", "3"}), ClassVar("y", {"a", "b"}), ClassVar("t", {"1", "2"})},
        {ContVar("sel")}, {}, 0);
  ConstructedEffectVar l = lag(0, 1, 2, 1, 2, {{1, 2}, {0, 1}});
  name(l, "Ly");
  attach({l});
  LagDefinition* G = ce(0).lag;
  G->showLevels = 1;
  G->tableSelector = 0;
  // Key 2 (id 3) goes in first and key 0 (id 1) second, but the rows of levels below follow key
  // order, so row 0 belongs to id 1.
  G->table.root = subject_tree({2, 0});
  G->table.levels = store(std::vector<int32_t>{1, 2, 0, 1});  // rows in key order: id 1, id 3
  // With no tree the subject's level is its row, so the single row is id 1. This local must
  // outlive the emit.
  LagSubjectTable alternate{1, store(std::vector<int32_t>{2, 0}), nullptr};
  G->alternate = &alternate;
  ASSERT_EQ(emit(), 0);
  EXPECT_EQ(factoid("LagInfo"),
            (std::vector<std::pair<std::string, std::string>>{{"Lag", "1"},
                                                              {"Period Variable", "t"},
                                                              {"Lagged Variable", "y"},
                                                              {"Table Selector", "sel"},
                                                              {"Subject Variable", "id"}}));
  const TableView d = table("LagDesignLevels");
  EXPECT_EQ(d.column_names(),
            (std::vector<std::string>{"Control", "Role", "id", "Period1", "Period2"}));
  EXPECT_EQ(d.texts("Control"), (std::vector<std::string>{"", "", "-"}));
  // Role is 1 for rows of the main table and 0 for the alternate, whose first row also has the
  // dash in Control.
  EXPECT_EQ(d.numbers("Role"), (std::vector<double>{1, 1, 0}));
  EXPECT_EQ(d.numbers("id"), (std::vector<double>{1, 3, 1}));
  // Entries print as stored, level + 1; a stored 0 means no lagged level and prints as a dot.
  EXPECT_EQ(d.texts("Period1"), (std::vector<std::string>{"1", ".", "2"}));
  EXPECT_EQ(d.texts("Period2"), (std::vector<std::string>{"2", "1", "."}));
  EXPECT_EQ(d.dynamic("PeriodVarLabel")->text, "t");
  const auto& first = d.column("Period1");
  ASSERT_EQ(first.dynamics.size(), 2u);
  EXPECT_EQ(first.dynamics[1].value.text, "Period2");
  // No walk is left open: the tree walks again from its first subject.
  ZtreeNode* node = ZTREORD(G->table.root);
  ASSERT_NE(node, nullptr);
  int32_t key = -1;
  std::memcpy(&key, reinterpret_cast<char*>(node) + 32, 4);
  EXPECT_EQ(key, 0);
  ztree_walk_end(G->table.root);
}

TEST_F(ConstructedInfo, LagDesignShowsRawValuesOfScoredData) {
  data("id,y,t,k2\n10,lo,1,p\n");
  model({ClassVar("id", {"10", "20"}, {10, 20}), ClassVar("y", {"lo", "hi"}),
         ClassVar("t", {"1", "2", "3"}), ClassVar("k2", {"p"})},
        {}, {}, 0);
  // Raw values of the character variable y.
  LevelText raw[2]{};
  raw[0].text = "lo";
  raw[0].length = 2;
  raw[1].text = "hi";
  raw[1].length = 2;
  model_.class_vars[1].level_values = raw;
  model_.class_vars[1].raw_width = 2;
  ConstructedEffectVar l = lag(0, 1, 2, 1, 2, {});
  name(l, "Lag2");
  attach({l});
  LagDefinition* G = ce(0).lag;
  // Building with no rows left the period count at 0; it must match the three entries per subject
  // in scored.
  G->periodCount = 3;
  // Subject id 10 has 1, 0, 2, shown as lo, blank, hi; id 20 has 2, 1, 0, shown as hi, lo, blank.
  LagSubjectTable scored{2, store(std::vector<int32_t>{1, 0, 2, 2, 1, 0}), nullptr};
  G->override_table = &scored;
  ASSERT_EQ(emit(), 0);
  // showLevels is still 0 here, which gives LagDesign with raw values instead of LagDesignLevels
  // with level numbers.
  const TableView d = table("LagDesign");
  EXPECT_EQ(d.node().label2, "Lag2");
  EXPECT_EQ(d.column_names(),
            (std::vector<std::string>{"ConstructedEffect", "id", "Period1", "Period2", "Period3"}));
  EXPECT_EQ(d.texts("ConstructedEffect"), (std::vector<std::string>{"Lag2", "Lag2"}));
  EXPECT_EQ(d.numbers("id"), (std::vector<double>{10, 20}));
  EXPECT_EQ(d.texts("Period1"), (std::vector<std::string>{"lo", "hi"}));
  EXPECT_EQ(d.texts("Period2"), (std::vector<std::string>{"", "lo"}));
  EXPECT_EQ(d.texts("Period3"), (std::vector<std::string>{"hi", ""}));
  EXPECT_EQ(d.column("Period2").label, "2");
  // id carries the data set's default format: its width, left-justified.
  EXPECT_EQ(d.column("id").dynamics.back().value.text, "l");
  EXPECT_EQ(d.column("id").dynamics.front().value.integer,
            model_.class_vars[0].descriptor->format_width);

  // Two subject variables: one factoid row each, numbered.
  G->keyCount = 2;
  G->keyVariables = store(std::vector<int32_t>{0, 3});
  G->override_table->root = nullptr;
  ce(0).lag->showLevels = 1;
  ASSERT_EQ(emit(), 0);
  const auto facts = captured_document(session()).tables("LagInfo");
  const auto& values = facts.back().node().values;
  ASSERT_GE(values.size(), 5u);
  // Lag, period and lagged variable fill rows 0 to 2, and a tableSelector of -1 adds no row, so
  // subject variables start at index 3. With a single one the label has no number.
  EXPECT_EQ(values[3].label, "Subject Variable 1");
  EXPECT_EQ(values[4].label, "Subject Variable 2");
  EXPECT_EQ(values[4].value.as_text(), "k2");
}

}  // namespace
}  // namespace design_test
