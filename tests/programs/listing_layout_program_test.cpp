// tests/programs/listing_layout.qor end to end: the listing (standard
// output) read as a person reads it, against the JSON document of the same
// run. A wrapped table repeats in every panel the columns that identify a
// row; texts in UTF-8 keep their columns in line; the lines display shows
// its letters under one heading and none of its 0/1 columns; the joint test
// of several estimates is not labelled as one of them; fit statistics and
// SHOW's tables of a stored model are formatted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/listing_text.h"

namespace {

using kelvorin_test::cell;
using kelvorin_test::cells;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::lines_of;
using kelvorin_test::panels;
using kelvorin_test::trimmed;
using nlohmann::json;

// The characters of a UTF-8 line (each takes one place in these texts).
size_t places(const std::string& line) {
  size_t n = 0;
  for (unsigned char c : line) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

class ListingLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = kelvorin_test::fresh_directory("listing_layout");
    // The listing alone: the log goes elsewhere.
    const auto result = kelvorin_test::run_command(
        std::string("(") + QOR_BINARY + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --library LST=" + KELVORIN_REFERENCE_DIR + "/listing --json " + dir +
        "/doc.json " + KELVORIN_SOURCE_DIR + "/tests/programs/listing_layout.qor 2>/dev/null)");
    status_ = result.status;
    listing_ = new std::vector<std::string>(lines_of(result.output));
    text_ = new std::string(result.output);
    documents_ = new json(result.status == 0 ? kelvorin_test::read_json_documents(dir + "/doc.json")
                                             : json::array());
  }
  static void TearDownTestSuite() {
    delete listing_;
    delete text_;
    delete documents_;
  }
  static JsonDocumentView step(size_t k) { return JsonDocumentView(&(*documents_)[k]); }

  static inline int status_ = -1;
  static inline std::vector<std::string>* listing_ = nullptr;
  static inline std::string* text_ = nullptr;
  static inline json* documents_ = nullptr;
};

// The Tukey differences with limits and the estimates with limits are wider
// than the line: every panel begins with the statement number, the effect
// and both levels (or the label), and they name the document's rows in its
// order.
TEST_F(ListingLayout, WrappedTablesRepeatTheColumnsThatIdentifyARow) {
  ASSERT_EQ(status_, 0) << *text_;
  const JsonTableView diffs = step(0).table("Diffs");
  const auto p = panels(*listing_, "Differences of tension Least Squares Means");
  ASSERT_GE(p.size(), 2u) << *text_;
  for (const auto& panel : p) {
    ASSERT_EQ(panel.size(), diffs.row_count() + 1);
    const auto header = cells(panel[0]);
    ASSERT_GE(header.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 4),
              (std::vector<std::string>{"Statement Number", "Effect", "tension", "_tension"}));
    for (size_t i = 0; i < diffs.row_count(); ++i) {
      const auto row = cells(panel[i + 1]);
      ASSERT_GE(row.size(), 5u);
      EXPECT_EQ(row[0], "1");
      EXPECT_EQ(row[1], diffs.text(i, "Effect"));
      EXPECT_EQ(row[2], diffs.text(i, "tension"));
      EXPECT_EQ(row[3], diffs.text(i, "_tension"));
    }
  }
  const JsonTableView estimates = step(0).tables("Estimates")[0];
  const auto e = panels(*listing_, "Estimates");
  ASSERT_GE(e.size(), 2u);
  for (const auto& panel : e) {
    ASSERT_EQ(panel.size(), estimates.row_count() + 1);
    EXPECT_EQ(cell(panel[0], 1), "Label");
    for (size_t i = 0; i < estimates.row_count(); ++i) {
      EXPECT_EQ(cell(panel[i + 1], 1), estimates.text(i, "Label"));
    }
  }
}

// Levels "dé" and "Ångström": every line of the parameter estimates, the
// LS-means and their differences is as wide as its header (the numbers end
// where their headings end), in places, not bytes.
TEST_F(ListingLayout, TextsInUtf8KeepTheirColumnsInLine) {
  ASSERT_EQ(status_, 0) << *text_;
  const JsonTableView lsmeans = step(1).table("LSMeans");
  EXPECT_EQ(lsmeans.texts("site"), (std::vector<std::string>{"ab", "dé", "Ångström"}));
  for (const char* heading : {"Parameter Estimates", "Least Squares Means Estimates of site",
                              "Least Squares Means of site"}) {
    SCOPED_TRACE(heading);
    // The second program's tables: the first one's come before.
    const auto p =
        panels(*listing_, heading, heading == std::string("Parameter Estimates") ? 1 : 0);
    ASSERT_EQ(p.size(), 1u);
    const size_t width = places(p[0][0]);
    bool wide_seen = false;
    for (const std::string& line : p[0]) {
      EXPECT_EQ(places(line), width) << line;
      wide_seen = wide_seen || line.find("Ångström") != std::string::npos;
    }
    EXPECT_TRUE(wide_seen);
  }
}

// The lines display: one column of letters headed "Lines", at the place of
// each letter in the document; the rows between two means show only the
// letters of the lines that run on (no "_"), and the 0/1 columns, which the
// document keeps, are not shown.
TEST_F(ListingLayout, LinesDisplayShowsItsLettersUnderOneHeading) {
  ASSERT_EQ(status_, 0) << *text_;
  const JsonTableView lines = step(0).table("LSMLines");
  ASSERT_EQ(lines.row_count(), 5u);
  EXPECT_TRUE(lines.has_column("EqLS1"));
  size_t at = 0;
  for (; at < listing_->size(); ++at) {
    if (trimmed((*listing_)[at]) == "Lines Display of tension LS-Means") break;
  }
  ASSERT_LT(at + 3 + lines.row_count(), listing_->size());
  const std::string& header = (*listing_)[at + 2];
  EXPECT_EQ(cells(header), (std::vector<std::string>{"Statement Number", "Effect", "tension",
                                                     "Estimate", "Lines", "Method", "Alpha"}));
  const size_t letters = header.find("Lines");
  for (size_t i = 0; i < lines.row_count(); ++i) {
    const std::string& line = (*listing_)[at + 3 + i];
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find(" _"), std::string::npos);
    const std::string letter = lines.text(i, "Line1");
    const bool between = lines.value(i, "Estimate") == "._";
    if (between) {
      EXPECT_EQ(trimmed(line), letter);
    } else {
      EXPECT_EQ(cell(line, 2), lines.text(i, "tension"));
      EXPECT_NEAR(std::atof(cell(line, 3).c_str()), lines.number(i, "Estimate"), 1e-5);
    }
    if (!letter.empty()) {
      ASSERT_GT(line.size(), letters);
      EXPECT_EQ(line.substr(letters, 1), letter);
    }
  }
}

// The joint test of the rows 'A-B' and 'L-M' is labelled by neither: no
// Label column, the subtitle "F Test"; the test of the one row 'L-H' keeps
// its label.
TEST_F(ListingLayout, JointTestOfSeveralRowsIsNotLabelledAsOneOfThem) {
  ASSERT_EQ(status_, 0) << *text_;
  const auto tests = step(0).tables("Contrasts");
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_EQ(tests[0].label(), "Joint Test of the Estimates");
  EXPECT_EQ(tests[0].node()["label2"], "F Test");
  EXPECT_FALSE(tests[0].has_column("Label"));
  EXPECT_EQ(tests[0].number(0, "NumDF"), 2);
  EXPECT_EQ(tests[1].label(), "Estimate Test");
  EXPECT_EQ(tests[1].node()["label2"], "F Test for L-H");
  EXPECT_EQ(tests[1].text(0, "Label"), "L-H");
  EXPECT_EQ(text_->find("F Test for A-B"), std::string::npos);
  const auto p = panels(*listing_, "Joint Test of the Estimates");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(cells(p[0][0]), (std::vector<std::string>{"Statement", "Statement Number", "Num DF",
                                                      "Den DF", "F Value", "Pr > F"}));
}

// A value shown with 7 significant digits at most, no E notation: the text
// reads back as the value rounded.
void expect_seven_digits(const std::string& text, double value) {
  SCOPED_TRACE(text);
  EXPECT_EQ(text.find_first_of("Ee"), std::string::npos);
  size_t digits = 0;
  bool leading = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (c != '0') leading = false;
    if (!leading) ++digits;
  }
  EXPECT_LE(digits, 7u);
  EXPECT_NEAR(std::atof(text.c_str()), value, 5e-7 * std::fabs(value));
}

// The inverse Gaussian fit's statistics range from 0.001 to 166 and hold a
// count: each row has its own layout (the error df is "30"), none in E
// notation; SHOW's fit statistics and parameter estimates of the stored
// model are formatted as KORVEL's own tables are.
TEST_F(ListingLayout, FitStatisticsAndShowTablesAreFormatted) {
  ASSERT_EQ(status_, 0) << *text_;
  struct Case {
    size_t step;
    const char* table;
    const char* label;  // the column of the rows' labels
    const char* value;  // the column of values
    int heading_index;  // which "Fit Statistics" of the listing
  } cases[] = {{2, "FitStatistics", "Criterion", "Value", 2},
               {3, "FitStatistics", "Descr", "Value", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const JsonTableView t = step(c.step).table(c.table);
    const auto p = panels(*listing_, "Fit Statistics", c.heading_index);
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p[0].size(), t.row_count() + 1);
    for (size_t i = 0; i < t.row_count(); ++i) {
      const std::string& line = p[0][i + 1];
      EXPECT_EQ(line.rfind(t.text(i, c.label), 0), 0u) << line;
      const std::string value = cell(line, cells(line).size() - 1);
      expect_seven_digits(value, t.number(i, c.value));
      if (t.text(i, c.label) == "Error Degrees of Freedom") {
        EXPECT_EQ(value, "30");
      }
    }
  }
  const JsonTableView show = step(3).table("ParameterEstimates");
  const auto p = panels(*listing_, "Parameter Estimates", 3);
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].size(), show.row_count() + 1);
  for (size_t i = 0; i < show.row_count(); ++i) {
    const auto row = cells(p[0][i + 1]);
    ASSERT_EQ(row.size(), 3u);
    expect_seven_digits(row[1], show.number(i, "Estimate"));
    expect_seven_digits(row[2], show.number(i, "StdErr"));
  }
}

}  // namespace
