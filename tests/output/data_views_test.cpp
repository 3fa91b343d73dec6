// Views of plot data: the options texts a view takes (and refuses), the rows
// and variables it keeps, and the copy of a data set back into plot data.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/missing.h"
#include "qorhost/output/data_views.h"

namespace {

using qor::output::Column;
using qor::output::ColumnType;
using qor::output::Node;
using qor::output::Value;
using qor::output::ViewOptions;

TEST(DataViewOptions, ReadsRowRangesAndWhereClauses) {
  const struct {
    const char* text;
    bool ok;
    int64_t first, last;
    bool where;
    const char* name;
    double value;
  } cases[] = {
      {"", true, 1, -1, false, "", 0},
      {"firstobs=11 obs=20", true, 11, 20, false, "", 0},
      {"  FIRSTOBS = 3 ", true, 3, -1, false, "", 0},
      {"obs=0", true, 1, 0, false, "", 0},
      {"where=(Group = 2)", true, 1, -1, true, "Group", 2},
      {"where=(g=-1)", true, 1, -1, true, "g", -1},
      // Anything else is refused, so that no text reaches a parser of its own.
      {"firstobs=0", false, 0, 0, false, "", 0},
      {"obs=x", false, 0, 0, false, "", 0},
      {"where=(Group = 1) or (1 = 1)", false, 0, 0, false, "", 0},
      {"where=(Group = 1.5)", false, 0, 0, false, "", 0},
      {"where=(1x = 1)", false, 0, 0, false, "", 0},
      {"where=Group = 1", false, 0, 0, false, "", 0},
      {"drop=Group", false, 0, 0, false, "", 0},
      {"firstobs", false, 0, 0, false, "", 0},
      {"firstobs=99999999999999999999", false, 0, 0, false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ViewOptions o;
    std::string problem;
    ASSERT_EQ(qor::output::parse_view_options(c.text, &o, &problem), c.ok) << problem;
    if (!c.ok) {
      EXPECT_FALSE(problem.empty());
      continue;
    }
    EXPECT_EQ(o.first, c.first);
    EXPECT_EQ(o.last, c.last);
    EXPECT_EQ(o.where, c.where);
    EXPECT_EQ(o.where_name, c.name);
    EXPECT_EQ(o.where_value, c.value);
  }
}

Node odds_table() {
  Node t;
  t.kind = Node::Kind::Table;
  t.name = "OddsRatios";
  Column est, group, effect;
  est.name = "Estimate";
  group.name = "Group";
  group.type = ColumnType::Integer;
  effect.name = "Effect";
  effect.type = ColumnType::String;
  t.columns = {est, group, effect};
  const double m = missing::ordinary();
  t.rows = {{Value::of_double(1.5), Value::of_int(0), Value::of_text("a vs b")},
            {Value::of_double(m), Value::of_int(1), Value::of_text("a vs c, longer")},
            {Value::of_double(0.25), Value::of_int(0), Value{}},
            {Value::of_double(4), Value::of_int(1), Value::of_text("b vs c")}};
  return t;
}

// The rows a view keeps and the copy of the view back into plot data: values,
// missing values and texts survive both ways.
TEST(DataViews, KeepTheChosenRowsAndCopyBack) {
  const Node table = odds_table();
  const struct {
    const char* options;
    std::vector<size_t> rows;
  } cases[] = {
      {"", {0, 1, 2, 3}}, {"firstobs=2 obs=3", {1, 2}},  {"firstobs=4 obs=9", {3}},
      {"firstobs=5", {}}, {"where=(group = 1)", {1, 3}}, {"where=(Group = 7)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ViewOptions o;
    std::string problem;
    ASSERT_TRUE(qor::output::parse_view_options(c.options, &o, &problem));
    auto ds = qor::output::view_of_table(table, o, &problem);
    ASSERT_NE(ds, nullptr) << problem;
    ASSERT_EQ(ds->columns.size(), 3u);
    EXPECT_EQ(ds->columns[0].type, kVarNumeric);
    EXPECT_EQ(ds->columns[1].type, kVarNumeric);
    EXPECT_EQ(ds->columns[2].type, kVarCharacter);
    EXPECT_EQ(ds->columns[2].width, 14);
    Node back;
    qor::output::fill_table_from_data_set(*ds, &back);
    ASSERT_EQ(back.rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const auto& want = table.rows[c.rows[i]];
      const auto& got = back.rows[i];
      if (want[0].kind == Value::Kind::Missing) {
        EXPECT_EQ(got[0].kind, Value::Kind::Missing);
      } else {
        EXPECT_EQ(got[0].as_number(), want[0].as_number());
      }
      EXPECT_EQ(got[1].as_number(), want[1].as_number());
      EXPECT_EQ(got[2].as_text(), want[2].is_null() ? "" : want[2].text);
    }
  }
}

TEST(DataViews, WhereNeedsANumericColumnOfTheData) {
  const Node table = odds_table();
  for (const char* options : {"where=(Effect = 1)", "where=(Stratum = 1)"}) {
    SCOPED_TRACE(options);
    ViewOptions o;
    std::string problem;
    ASSERT_TRUE(qor::output::parse_view_options(options, &o, &problem));
    EXPECT_EQ(qor::output::view_of_table(table, o, &problem), nullptr);
    EXPECT_FALSE(problem.empty());
  }
}

}  // namespace

namespace {

// The compact rows give back every value as it was put: each kind, the
// missing codes (and a missing value carrying a text of its own), texts
// repeated down a column and across columns, rows of different lengths; the
// value-by-value form equals the row form; a copy is independent.
TEST(CompactRows, EveryValueReadsBackAsItWasPut) {
  using qor::output::Rows;
  Value odd_missing = Value::of_double(missing::ordinary());
  odd_missing.text = "n/a";
  const std::vector<std::vector<Value>> rows = {
      {Value::of_double(1.5), Value::of_double(-0.0), Value::of_int(-7), Value::of_text("a")},
      {Value::of_double(missing::ordinary()), Value::of_double(missing::letter('A')),
       Value::of_double(missing::underscore()), Value::of_text("a")},
      {Value{}, odd_missing, Value::of_int(int64_t{1} << 40), Value::of_text("")},
      {},
      {Value::of_text("b"), Value::of_text("a"), Value::of_text(std::string(300, 'x'))},
  };
  Rows r;
  for (const auto& row : rows) r.push_back(row);
  const auto same = [](const Value& got, const Value& want) {
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.integer, want.integer);
    EXPECT_EQ(std::bit_cast<uint64_t>(got.number), std::bit_cast<uint64_t>(want.number));
  };
  const auto check = [&](const Rows& t) {
    ASSERT_EQ(t.size(), rows.size());
    size_t i = 0;
    for (const auto& row : t) {
      SCOPED_TRACE(i);
      ASSERT_EQ(row.size(), rows[i].size());
      size_t j = 0;
      for (const Value& v : row) same(v, rows[i][j++]);
      const std::vector<Value> whole = t[i];
      ASSERT_EQ(whole.size(), rows[i].size());
      ++i;
    }
    EXPECT_EQ(t[1][1].text, ".A");
    EXPECT_EQ(t[1][2].text, "._");
    EXPECT_EQ(t[2][1].text, "n/a");
    EXPECT_THROW(t.at(5), std::out_of_range);
    EXPECT_THROW(t[0].at(4), std::out_of_range);
  };
  check(r);
  Rows copy = r;
  r.clear();
  EXPECT_TRUE(r.empty());
  check(copy);
  // Value by value, as a table's rows are captured.
  Rows v;
  v.begin_row();
  v.add_double(1.5);
  v.add_double(-0.0);
  v.add_int(-7);
  v.add_text("a");
  ASSERT_EQ(v.size(), 1u);
  for (size_t j = 0; j < 4; ++j) same(v[0][j], rows[0][j]);
}

// A table of more rows than one block of values holds.
TEST(CompactRows, ManyRowsKeepTheirOrder) {
  qor::output::Rows r;
  for (int i = 0; i < 20000; ++i) {
    r.begin_row();
    r.add_int(i);
    r.add_double(i * 0.5);
    r.add_text(i % 3 == 0 ? "three" : "other");
  }
  ASSERT_EQ(r.size(), 20000u);
  for (size_t i = 0; i < r.size(); i += 997) {
    EXPECT_EQ(r[i][0].integer, static_cast<int64_t>(i));
    EXPECT_EQ(r[i][1].number, static_cast<double>(i) * 0.5);
    EXPECT_EQ(r[i][2].text, i % 3 == 0 ? "three" : "other");
  }
}

}  // namespace
