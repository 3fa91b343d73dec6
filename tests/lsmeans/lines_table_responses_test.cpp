// The connecting-letter lines reached from LSMEANS ... / DIFF LINES on a
// multinomial response and on a constructed effect. Letters are checked
// against the p-values of the Diffs table of the same statement: two levels
// share a letter exactly when their difference is not significant, except
// for the pairs the footnote lists; the EqLS flags follow the tests. The
// estimates come from the LSMeans table or from R (the generalized logit's
// tests/reference/lsmeans/make_lsmeans_glogit.R, the collection's
// tests/reference/lsmeans/make_lines_collection.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/services.h"
#include "tests/support/command.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::PostfitFit;
using kelvorin_test::TableView;

class LinesTableResponses : public kelvorin_test::HostFixture {};

struct MeanRow {
  std::string letters;
  size_t position;  // sorted position, 0-based
};

// The mean rows (every second row) of a lines table by their level text.
std::map<std::string, MeanRow> mean_rows(const TableView& t, const std::string& level_column) {
  std::map<std::string, MeanRow> out;
  for (size_t row = 0; row < t.row_count(); row += 2) {
    std::string set;
    for (const std::string& name : t.column_names()) {
      if (name.rfind("Line", 0) == 0) set += t.text(row, name);
    }
    out[t.text(row, level_column)] = {set, row / 2};
  }
  return out;
}

bool share(const std::string& a, const std::string& b) {
  for (char x : a) {
    if (x != ' ' && b.find(x) != std::string::npos) return true;
  }
  return false;
}

// Checks a lines table against p-values by pair of level texts (both
// orders): shared letters, EqLS flags and the footnote.
void check_against_tests(const TableView& t, const std::string& level_column,
                         const std::map<std::pair<std::string, std::string>, double>& p,
                         double alpha) {
  const auto rows = mean_rows(t, level_column);
  const qor::output::Value* note = t.dynamic("Footnote");
  const std::string footnote = note != nullptr ? note->as_text() : "";
  size_t checked = 0;
  for (const auto& [a, ra] : rows) {
    for (const auto& [b, rb] : rows) {
      if (a >= b) continue;
      auto it = p.find({a, b});
      if (it == p.end()) it = p.find({b, a});
      ASSERT_NE(it, p.end()) << a << " " << b;
      const bool same = it->second > alpha;
      const std::string eq_a = "EqLS" + std::to_string(rb.position + 1);
      EXPECT_EQ(t.number(2 * ra.position, eq_a), same ? 1.0 : 0.0) << a << " " << b;
      if (share(ra.letters, rb.letters) != same) {
        const bool listed = footnote.find("(" + a + "," + b + ")") != std::string::npos ||
                            footnote.find("(" + b + "," + a + ")") != std::string::npos;
        EXPECT_TRUE(listed) << a << " " << b << " letters " << ra.letters << "/" << rb.letters
                            << " p " << it->second << " footnote '" << footnote << "'";
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, rows.size() * (rows.size() - 1) / 2);
}

struct ResponseCase {
  PostfitFit fit;
  const char* statements;
  size_t tables;    // one per pass
  bool mean_scale;  // CumPr columns
};

TEST_F(LinesTableResponses, MultinomialLinesFollowTheDiffs) {
  const ResponseCase cases[] = {
      {PostfitFit::kCumulativeLogit, "lsmeans infl / diff adjust=tukey lines ilink;", 1, true},
      {PostfitFit::kCumulativeLogit, "lsmeans infl / diff lines;", 1, false},
      {PostfitFit::kGeneralizedLogit, "lsmeans infl / diff adjust=tukey lines;", 2, false},
  };
  const auto glogit_ref = kelvorin_test::read_reference_csv("lsmeans/lsmeans_glogit.csv");
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.statements);
    const auto f = kelvorin_test::load_fitted_model(c.fit);
    const int32_t status = kelvorin_test::run_statements_on_fit(session(), f, c.statements);
    EXPECT_EQ(status, 0);
    const auto doc = kelvorin_test::captured_document(session());
    const auto lines = doc.tables("LSMLines");
    ASSERT_EQ(lines.size(), c.tables);
    const TableView diffs = doc.table("Diffs");
    const TableView means = doc.table("LSMeans");
    const bool glogit = c.fit == PostfitFit::kGeneralizedLogit;
    const char* p_column =
        diffs.has_column("Adjp") ? "Adjp" : (diffs.has_column("Probz") ? "Probz" : "Probt");
    for (size_t pass = 0; pass < lines.size(); ++pass) {
      const TableView& t = lines[pass];
      ASSERT_EQ(t.row_count(), 5u);  // three means, two in-between rows
      const std::string category = std::to_string(pass + 1);
      std::map<std::pair<std::string, std::string>, double> p;
      for (size_t row = 0; row < diffs.row_count(); ++row) {
        if (glogit && diffs.text(row, "sat") != category) continue;
        p[{diffs.text(row, "infl"), diffs.text(row, "_infl")}] = diffs.number(row, p_column);
      }
      ASSERT_EQ(p.size(), 3u);
      check_against_tests(t, "infl", p, 0.05);
      for (size_t row = 0; row < 5; row += 2) {
        const std::string level = t.text(row, "infl");
        // The fixture's codes of infl's levels.
        const std::map<std::string, size_t> code = {{"High", 1}, {"Low", 2}, {"Medium", 3}};
        ASSERT_EQ(code.count(level), 1u) << level;
        const size_t li = code.at(level);
        if (glogit) {
          // The pass's category is set on its rows; the estimate is R's.
          EXPECT_EQ(t.text(row, "sat"), category);
          double expected = std::nan("");
          for (const auto& r : glogit_ref.rows) {
            if (r[size_t(glogit_ref.column("infl"))] == double(li) &&
                r[size_t(glogit_ref.column("function"))] == double(pass + 1)) {
              expected = r[size_t(glogit_ref.column("estimate"))];
            }
          }
          EXPECT_NEAR(t.number(row, "Estimate"), expected, 1e-9 * std::fabs(expected)) << level;
        } else {
          // Each function's estimate (and inverse link) as the LSMeans table
          // shows it on the row of that level and response function.
          for (size_t fn = 0; fn < 2; ++fn) {
            const std::string suffix = std::to_string(fn + 1);
            size_t lsm_row = means.row_count();
            for (size_t m = 0; m < means.row_count(); ++m) {
              if (means.text(m, "infl") == level && means.text(m, "sat") == suffix) lsm_row = m;
            }
            ASSERT_LT(lsm_row, means.row_count()) << level << " " << suffix;
            EXPECT_NEAR(t.number(row, "Estimate" + suffix), means.number(lsm_row, "Estimate"),
                        1e-12);
            EXPECT_EQ(t.has_column("CumPr" + suffix), c.mean_scale);
            if (c.mean_scale) {
              EXPECT_NEAR(t.number(row, "CumPr" + suffix), means.number(lsm_row, "Mu"), 1e-12);
            }
          }
        }
        if (row + 1 < 5) {
          // The in-between row carries no level and no estimate.
          EXPECT_EQ(t.text(row + 1, "infl"), "");
          EXPECT_TRUE(std::isnan(t.number(row + 1, glogit ? "Estimate" : "Estimate1")));
        }
      }
      // The pass's plot data: the cumulative functions' estimates, or the
      // generalized logit's category named by the pass.
      const auto plots = doc.tables("LSMLinePhantom");
      ASSERT_EQ(plots.size(), lines.size());
      const TableView& plot = plots[pass];
      const qor::output::Value* lev = plot.dynamic("_LevName1");
      ASSERT_NE(lev, nullptr);
      EXPECT_EQ(lev->as_text(), glogit ? category : "1");
      for (size_t r = 0; r < 3; ++r) {
        const double shown =
            glogit ? t.number(2 * r, "Estimate")
                   : (c.mean_scale ? t.number(2 * r, "CumPr1") : t.number(2 * r, "Estimate1"));
        EXPECT_NEAR(plot.number(r, "_LevMean1"), shown, 1e-12) << r;
      }
      // Means in descending order of the estimate shown.
      const char* ordered = glogit ? "Estimate" : "Estimate1";
      EXPECT_GE(t.number(0, ordered), t.number(2, ordered));
      EXPECT_GE(t.number(2, ordered), t.number(4, ordered));
    }
  }
}

void copy_file(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// A collection(tension) effect on warpbreaks: the lines carry the effect's
// own column with each mean's text, and group the means as R's compact
// letters of the same one-way fit do.
TEST_F(LinesTableResponses, ConstructedEffectLinesAsR) {
  const auto ref = kelvorin_test::read_reference_csv("lsmeans/lines_collection.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  auto value = [&](const std::string& key) { return ref.rows[0][size_t(ref.column(key))]; };
  const std::string dir = kelvorin_test::fresh_directory("lines_collection");
  copy_file(std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/warpbreaks_lm.csv",
            dir + "/warpbreaks_lm.csv");
  const int failed =
      kelvorin_test::run_korvel_fit(session(), "WB", dir,
                                    "proc korvel data=wb.warpbreaks_lm; class tension(order=data);"
                                    " effect c = collection(tension); model breaks = c;"
                                    " lsmeans c / diff adjust=tukey lines; run;",
                                    [](EngineContext*) {});
  ASSERT_EQ(failed, 0);
  const auto doc = kelvorin_test::captured_document(session());
  const TableView t = doc.table("LSMLines");
  ASSERT_EQ(t.row_count(), 5u);
  ASSERT_TRUE(t.has_column("c"));
  const auto rows = mean_rows(t, "c");
  ASSERT_EQ(rows.size(), 3u);
  // The constructed effect's column holds its text of each mean.
  const char* levels[] = {"L", "M", "H"};
  auto text = [](const char* l) { return std::string("tension:") + l; };
  for (const char* l : levels) {
    ASSERT_EQ(rows.count(text(l)), 1u) << l;
    EXPECT_NEAR(t.number(2 * rows.at(text(l)).position, "Estimate"),
                value(std::string("mean_") + l), 1e-9 * value(std::string("mean_") + l));
  }
  // The Diffs rows come in pair order (L,M), (L,H), (M,H); their adjusted
  // p-values are R's Tukey p-values.
  const TableView diffs = doc.table("Diffs");
  ASSERT_EQ(diffs.row_count(), 3u);
  std::map<std::pair<std::string, std::string>, double> p;
  size_t row = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j, ++row) {
      const std::string key = std::string(levels[i]) + "_" + levels[j];
      EXPECT_NEAR(diffs.number(row, "Adjp"), value("p_" + key), 1e-6 * value("p_" + key)) << key;
      p[{text(levels[i]), text(levels[j])}] = diffs.number(row, "Adjp");
      EXPECT_EQ(share(rows.at(text(levels[i])).letters, rows.at(text(levels[j])).letters),
                value("share_" + key) == 1.0)
          << key;
    }
  }
  check_against_tests(t, "c", p, 0.05);
  // The lines plot's data carries the constructed effect's column, the mean
  // texts in the table's order.
  const TableView plot = doc.table("LSMLinePhantom");
  ASSERT_EQ(plot.row_count(), 3u);
  const qor::output::Value* name = plot.dynamic("_ClassName1");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->as_text(), "c");
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(plot.text(r, "_Class1"), t.text(2 * r, "c")) << r;
    EXPECT_EQ(plot.number(r, "_LSMean"), t.number(2 * r, "Estimate")) << r;
  }
}

}  // namespace
