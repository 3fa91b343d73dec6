// The host's templates of the post-fit tables as the listing reads them: each
// number column formatted once from its values (p-values "<.0001", test
// statistics with two decimals, degrees of freedom whole unless fractional,
// estimates to seven significant digits in one layout), a row that is not
// estimable marked "Non-est", and the values themselves untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/missing.h"
#include "qorhost/output/render.h"
#include "qorhost/output/table_templates.h"

namespace {

using qor::output::Column;
using qor::output::ColumnType;
using qor::output::Node;
using qor::output::Value;

Column number(const std::string& name) {
  Column c;
  c.name = name;
  c.type = ColumnType::Double;
  return c;
}

// An LS-means table as the engine defines it: number columns without formats.
Node lsmeans_table(const std::string& template_name) {
  Node t;
  t.kind = Node::Kind::Table;
  t.name = "LSMeans";
  t.template_name = template_name;
  Column effect;
  effect.name = "Effect";
  effect.type = ColumnType::Character;
  t.columns = {effect,           number("Estimate"), number("StdErr"), number("DF"),
               number("tValue"), number("Probt"),    number("Alpha")};
  const double dot = missing::ordinary();
  t.rows = {
      {Value::of_text("L"), Value::of_double(36.388888888889), Value::of_double(2.5786496769),
       Value::of_double(48), Value::of_double(14.111606247), Value::of_double(1.05474e-18),
       Value::of_double(0.05)},
      {Value::of_text("M"), Value::of_double(10), Value::of_double(2.5786496769),
       Value::of_double(48), Value::of_double(-0.107722185), Value::of_double(0.0228553984),
       Value::of_double(0.05)},
      {Value::of_text("H"), Value::of_double(dot), Value::of_double(dot), Value::of_double(48),
       Value::of_double(dot), Value::of_double(dot), Value::of_double(0.05)},
  };
  return t;
}

// The listing's texts of a column, row by row.
std::vector<std::string> shown(const Node& t, size_t column) {
  const qor::output::TableListing listing = qor::output::table_listing(t);
  std::vector<std::string> out;
  for (size_t i = 0; i < t.rows.size(); ++i) {
    out.push_back(qor::output::listed_cell(listing, t, column, i));
  }
  return out;
}

using Texts = std::vector<std::string>;

TEST(TableTemplates, PostFitColumnsShowTheirTemplateFormats) {
  for (const char* name : {"KORVEL.KORVEL.LSMeans", "QPO.QPO.LSMeans", "Stat.PQT.LSMeans"}) {
    const Node t = lsmeans_table(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(shown(t, 1), (Texts{"36.38889", "10.00000", "Non-est"}));
    EXPECT_EQ(shown(t, 2), (Texts{"2.57865", "2.57865", "."}));
    EXPECT_EQ(shown(t, 3), (Texts{"48", "48", "48"}));
    EXPECT_EQ(shown(t, 4), (Texts{"14.11", "-0.11", "."}));
    EXPECT_EQ(shown(t, 5), (Texts{"<.0001", "0.0229", "."}));
    EXPECT_EQ(shown(t, 6), (Texts{"0.05", "0.05", "0.05"}));
    // The values keep every digit.
    EXPECT_EQ(t.rows[0][1].number, 36.388888888889);
  }
}

TEST(TableTemplates, FractionalDegreesOfFreedomAndWideStatistics) {
  Node t = lsmeans_table("KORVEL.KORVEL.Diffs");
  t.rows = {
      {Value::of_text("L"), Value::of_double(1e-9), Value::of_double(2e-10),
       Value::of_double(23.456), Value::of_double(123456.789), Value::of_double(0.99999),
       Value::of_double(0.05)},
      {Value::of_text("M"), Value::of_double(-3e-9), Value::of_double(1e-10), Value::of_double(12),
       Value::of_double(-1e7), Value::of_double(1), Value::of_double(0.05)}};
  EXPECT_EQ(shown(t, 1), (Texts{"1E-09", "-3E-09"}));
  EXPECT_EQ(shown(t, 3), (Texts{"23.46", "12.00"}));
  EXPECT_EQ(shown(t, 4), (Texts{"123456.79", "-10000000.00"}));
  EXPECT_EQ(shown(t, 5), (Texts{"1.0000", "1.0000"}));
}

TEST(TableTemplates, OtherTablesAndFormattedColumnsKeepTheirFormats) {
  // A table of no post-fit template, and plot data of one, show every digit.
  Node other = lsmeans_table("Korvel.NObs");
  EXPECT_EQ(shown(other, 5)[0], "1.05474E-18");
  EXPECT_EQ(shown(other, 1)[2], ".");
  Node plot = lsmeans_table("KORVEL.KORVEL.LSMeans");
  plot.plot_data = true;
  EXPECT_EQ(shown(plot, 4)[0], "14.111606247");
  // A column the engine gave a format keeps it.
  Node formatted = lsmeans_table("KORVEL.KORVEL.LSMeans");
  formatted.columns[4].format_width = 12;
  formatted.columns[4].decimals = 4;
  EXPECT_EQ(shown(formatted, 4)[0], "14.1116");
  // Only the estimate column of an estimate table says "Non-est".
  Node tests = lsmeans_table("KORVEL.KORVEL.Tests3");
  EXPECT_EQ(shown(tests, 1)[2], ".");
  EXPECT_EQ(shown(tests, 5)[0], "<.0001");
}

// SHOW's fit statistics: one column of counts and statistics of every size,
// each row laid out on its own (seven significant digits at most, no E
// notation where the fixed form is as narrow).
TEST(TableTemplates, FitStatisticsLayOutEachRowOnItsOwn) {
  Node t;
  t.kind = Node::Kind::Table;
  t.name = "FitStatistics";
  t.template_name = "QPO.QPO.FitStatistics";
  Column descr;
  descr.name = "Descr";
  descr.type = ColumnType::Character;
  t.columns = {descr, number("Value")};
  for (double v : {0.0011547020, 32.0, 134.957777778, 13.187148148, 1.5e-12}) {
    t.rows.push_back({Value::of_text("s"), Value::of_double(v)});
  }
  EXPECT_EQ(shown(t, 1), (Texts{"0.001154702", "32", "134.9578", "13.18715", "1.5E-12"}));
  EXPECT_EQ(t.rows[2][1].number, 134.957777778);
}

}  // namespace
