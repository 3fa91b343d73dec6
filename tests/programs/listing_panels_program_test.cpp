// tests/programs/listing_panels.qor and listing_footnotes.qor end to end: the
// listing read as a person reads it, against the JSON document of the same
// run. Every panel of a wrapped table tells its rows apart: it repeats the
// identifying columns whose values differ between rows (level columns
// first), leaving out those that hold one value for the whole table, or
// numbers the rows when even the level columns do not fit. A table's
// footnote follows its rows, broken into lines of the listing's width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/json_tables.h"
#include "tests/support/listing_text.h"

namespace {

using kelvorin_test::cells;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::lines_of;
using kelvorin_test::panels;
using kelvorin_test::trimmed;
using nlohmann::json;

struct ListingRun {
  int status = -1;
  std::string listing;
  json documents;
};

// qor on a program of tests/programs at a line size (and other options):
// the listing alone (the log goes elsewhere) and the JSON documents.
ListingRun run_program(const std::string& program, int line_size, const std::string& options = "") {
  const std::string dir = kelvorin_test::fresh_directory(program + "_" + std::to_string(line_size));
  const auto result = kelvorin_test::run_command(
      std::string("(") + QOR_BINARY + " --option LINESIZE=" + std::to_string(line_size) + " " +
      options + " --library LST=" + KELVORIN_REFERENCE_DIR +
      "/listing --library PU=" + KELVORIN_REFERENCE_DIR +
      "/postfit_user --library REF=" + KELVORIN_REFERENCE_DIR + "/korvel/programs --json " + dir +
      "/doc.json " + KELVORIN_SOURCE_DIR + "/tests/programs/" + program + ".qor 2>/dev/null)");
  ListingRun run;
  run.status = result.status;
  run.listing = result.output;
  if (result.status == 0) run.documents = kelvorin_test::read_json_documents(dir + "/doc.json");
  return run;
}

// The identifying headings of the listing and the columns of the document
// they show; "Row" is the row's number.
const std::map<std::string, std::string> kIdentifying = {{"Statement Number", "StmtNo"},
                                                         {"Effect", "Effect"},
                                                         {"partner_status", "partner_status"},
                                                         {"fcategory", "fcategory"},
                                                         {"_partner_status", "_partner_status"},
                                                         {"_fcategory", "_fcategory"},
                                                         {"Type", "Type"},
                                                         {"_Type", "_Type"},
                                                         {"Row", ""}};

// The text of a row's value as the listing shows an identifying cell.
std::string shown(const JsonTableView& t, size_t row, const std::string& column) {
  if (column.empty()) return std::to_string(row + 1);
  const json& v = t.value(row, column);
  return v.is_string() ? v.get<std::string>() : std::to_string(v.get<long long>());
}

struct PanelCase {
  int line_size;
  size_t step;                       // the document of the table
  const char* table;                 // its name there
  const char* heading;               // its first heading line in the listing
  int occurrence;                    // which line of the listing with that text heads it
  std::vector<std::string> headers;  // the header line of each panel
};

const PanelCase kPanelCases[] = {
    // Moore's differences at 100: the four level columns in every panel, the
    // statement number and the effect (one value each) in the first only.
    {100,
     0,
     "Diffs",
     "Differences of partner_status*fcategory Least Squares Means",
     0,
     {"Statement Number  Effect                    partner_status  fcategory  _partner_status  "
      "_fcategory",
      "partner_status  fcategory  _partner_status  _fcategory    Estimate  Standard Error  DF  t "
      "Value",
      "partner_status  fcategory  _partner_status  _fcategory  Pr > |t|  Alpha        Lower      "
      "Upper",
      "partner_status  fcategory  _partner_status  _fcategory  Adjustment   Adj P  Adjusted Lower",
      "partner_status  fcategory  _partner_status  _fcategory  Adjusted Upper"}},
    // The LS-means of the same effect: two level columns.
    {100,
     0,
     "LSMeans",
     "Least Squares Means Estimates of partner_status*fcategory",
     0,
     {"Statement Number  Effect                    partner_status  fcategory  Estimate  Standard "
      "Error",
      "partner_status  fcategory  DF  t Value  Pr > |t|  Alpha      Lower     Upper"}},
    // At 80 the four level columns would leave too little of the line: the
    // rows are numbered.
    {80,
     0,
     "Diffs",
     "Differences of partner_status*fcategory Least Squares Means",
     0,
     {"Row  Statement Number  Effect                    partner_status  fcategory",
      "Row  _partner_status  _fcategory    Estimate  Standard Error  DF  t Value",
      "Row  Pr > |t|  Alpha        Lower      Upper  Adjustment   Adj P",
      "Row  Adjusted Lower  Adjusted Upper"}},
    // Cars93's Tukey differences from the stored model: Type and _Type in
    // every panel.
    {80,
     2,
     "Diffs",
     "Differences of Type Least Squares Means",
     0,
     {"Statement Number  Effect  Type     _Type      Estimate  Standard Error  DF",
      "Type     _Type    t Value  Pr > |t|  Alpha       Lower       Upper",
      "Type     _Type    Adjustment     Adj P  Adjusted Lower  Adjusted Upper"}},
    {64,
     2,
     "Diffs",
     "Differences of Type Least Squares Means",
     0,
     {"Statement Number  Effect  Type     _Type      Estimate",
      "Type     _Type    Standard Error  DF  t Value  Pr > |t|  Alpha",
      "Type     _Type         Lower       Upper  Adjustment     Adj P",
      "Type     _Type    Adjusted Lower  Adjusted Upper"}},
    // Where the leading identifying columns take at most half the line they
    // are repeated whole, as before.
    {100,
     2,
     "Diffs",
     "Differences of Type Least Squares Means",
     0,
     {"Statement Number  Effect  Type     _Type      Estimate  Standard Error  DF  t Value  Pr > "
      "|t|",
      "Statement Number  Effect  Type     _Type    Alpha       Lower       Upper  Adjustment     "
      "Adj P",
      "Statement Number  Effect  Type     _Type    Adjusted Lower  Adjusted Upper"}},
};

void PrintTo(const PanelCase& c, std::ostream* os) {
  *os << c.table << " of step " << c.step + 1 << " at LINESIZE=" << c.line_size;
}

class ListingPanels : public ::testing::TestWithParam<PanelCase> {};

// Each panel: its expected header; one line per row of the document, no
// wider than the line; its identifying cells (the leading cells under an
// identifying heading) are the row's values in the document, and in every
// panel they tell the rows apart.
TEST_P(ListingPanels, EveryPanelTellsItsRowsApart) {
  const PanelCase& c = GetParam();
  const ListingRun run = run_program("listing_panels", c.line_size);
  ASSERT_EQ(run.status, 0) << run.listing;
  const JsonTableView table = JsonDocumentView(&run.documents[c.step]).table(c.table);
  ASSERT_GE(table.row_count(), 2u);
  const auto p = panels(lines_of(run.listing), c.heading, c.occurrence);
  ASSERT_EQ(p.size(), c.headers.size()) << run.listing;
  for (size_t k = 0; k < p.size(); ++k) {
    SCOPED_TRACE("panel " + std::to_string(k + 1));
    const std::vector<std::string>& panel = p[k];
    EXPECT_EQ(panel[0], c.headers[k]);
    ASSERT_EQ(panel.size(), table.row_count() + 1);
    std::vector<std::string> ids;
    for (const std::string& h : cells(panel[0])) {
      if (kIdentifying.count(h) == 0) break;
      ids.push_back(kIdentifying.at(h));
    }
    ASSERT_FALSE(ids.empty()) << panel[0];
    std::set<std::vector<std::string>> keys;
    for (size_t i = 0; i < table.row_count(); ++i) {
      const std::string& line = panel[i + 1];
      EXPECT_LE(line.size(), static_cast<size_t>(c.line_size)) << line;
      const std::vector<std::string> row = cells(line);
      ASSERT_GE(row.size(), ids.size()) << line;
      std::vector<std::string> key;
      for (size_t j = 0; j < ids.size(); ++j) {
        EXPECT_EQ(row[j], shown(table, i, ids[j])) << line;
        key.push_back(row[j]);
      }
      keys.insert(key);
    }
    EXPECT_EQ(keys.size(), table.row_count()) << panel[0];
  }
}

INSTANTIATE_TEST_SUITE_P(WideIdentifyingColumns, ListingPanels, ::testing::ValuesIn(kPanelCases),
                         [](const ::testing::TestParamInfo<PanelCase>& info) {
                           return std::string(info.param.table) + "Step" +
                                  std::to_string(info.param.step) + "Line" +
                                  std::to_string(info.param.line_size);
                         });

// tests/programs/listing_narrow.qor at 64, 80 and 100 places: the
// differences of Species*Exposure (MASS's snails), in the LSMEANS statement
// and in each slice by Species, the simulated step-down's subset report and
// the differences of sp*sex (MASS's crabs). Every panel of each table, the
// first too, begins with identifying cells (levels, or the row's number)
// that tell its rows apart, one line per row; no line of the listing is
// wider than the line size.
TEST(ListingPanels, EveryPanelOfANarrowListingTellsItsRowsApart) {
  const std::set<std::string> identifying = {
      "Statement Number", "Effect", "Slice", "Species", "Exposure", "_Species",
      "_Exposure",        "sp",     "sex",   "_sp",     "_sex",     "Row"};
  const struct {
    const char* heading;
    int occurrence;
    size_t rows;
  } tables[] = {
      {"Differences of Species*Exposure Least Squares Means", 0, 28},
      {"Differences of Sliced Species*Exposure Least Squares Means", 0, 6},
      {"Differences of Sliced Species*Exposure Least Squares Means", 1, 6},
      {"SubsetSim", 0, 7},
      {"Differences of sp*sex Least Squares Means", 0, 6},
  };
  for (const int line_size : {64, 80, 100}) {
    SCOPED_TRACE(line_size);
    const ListingRun run = run_program("listing_narrow", line_size);
    ASSERT_EQ(run.status, 0) << run.listing;
    const std::vector<std::string> listing = lines_of(run.listing);
    for (const std::string& line : listing) {
      EXPECT_LE(line.size(), static_cast<size_t>(line_size)) << line;
    }
    for (const auto& t : tables) {
      SCOPED_TRACE(std::string(t.heading) + " " + std::to_string(t.occurrence));
      const auto p = panels(listing, t.heading, t.occurrence);
      ASSERT_GE(p.size(), 2u) << run.listing;
      for (size_t k = 0; k < p.size(); ++k) {
        SCOPED_TRACE("panel " + std::to_string(k + 1));
        ASSERT_EQ(p[k].size(), t.rows + 1) << run.listing;
        size_t ids = 0;
        for (const std::string& h : cells(p[k][0])) {
          if (identifying.count(h) == 0) break;
          ++ids;
        }
        ASSERT_GT(ids, 0u) << p[k][0];
        std::set<std::vector<std::string>> keys;
        for (size_t i = 1; i < p[k].size(); ++i) {
          const std::vector<std::string> row = cells(p[k][i]);
          ASSERT_GE(row.size(), ids) << p[k][i];
          keys.insert(std::vector<std::string>(row.begin(), row.begin() + static_cast<long>(ids)));
        }
        EXPECT_EQ(keys.size(), t.rows) << p[k][0];
      }
    }
  }
}

// The places a listing line takes: its UTF-8 characters (the suite's
// listings hold none that takes two places).
size_t places(const std::string& line) {
  size_t n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The suite's narrow-listing programs at the smallest line size and at 40
// places: no line of the listing is wider than the line, whatever it holds
// (headings, table panels, labelled values such as a simulation's
// settings, footnotes, the line of each plot data, graphs).
TEST(ListingPanels, NoLineOfANarrowListingIsWiderThanTheLine) {
  for (const char* program :
       {"listing_narrow", "listing_panels", "listing_layout", "listing_footnotes"}) {
    for (const int line_size : {20, 40}) {
      SCOPED_TRACE(std::string(program) + " at " + std::to_string(line_size));
      const ListingRun run = run_program(program, line_size);
      ASSERT_EQ(run.status, 0) << run.listing;
      EXPECT_NE(run.listing.find("Plot data"), std::string::npos);
      for (const std::string& line : lines_of(run.listing)) {
        EXPECT_LE(places(line), static_cast<size_t>(line_size)) << line;
      }
    }
  }
}

// The differences of Contour*Depth (carData's Soils) at 64 places: the four
// level columns take 37 places (39 with the blanks after each), at most two
// thirds of the line, so every panel repeats them and no row is numbered;
// the adjustment's name, wider than the third of the line they leave, is
// broken into lines within its cell. Each row begins one line, its levels
// those of the document's row; no line is wider than the line.
TEST(ListingPanels, LevelColumnsThatFitTwoThirdsOfTheLineAreRepeated) {
  const ListingRun run = run_program("listing_narrow", 64, "--option PAGESIZE=1000");
  ASSERT_EQ(run.status, 0) << run.listing;
  const JsonTableView table = JsonDocumentView(&run.documents[2]).table("Diffs");
  ASSERT_EQ(table.row_count(), 66u);
  const std::vector<std::string> levels = {"Depth", "Contour", "_Depth", "_Contour"};
  const auto p = panels(lines_of(run.listing), "Differences of Contour*Depth Least Squares Means");
  ASSERT_GE(p.size(), 3u) << run.listing;
  size_t broken_rows = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    SCOPED_TRACE("panel " + std::to_string(k + 1));
    const std::vector<std::string> header = cells(p[k][0]);
    ASSERT_GE(header.size(), levels.size() + 1) << p[k][0];
    size_t first = 0;
    while (first < header.size() && header[first] != "Depth") ++first;
    // Before them, at most one column of the table's own (the statement
    // number, the effect), never a row's number.
    EXPECT_LE(first, 1u) << p[k][0];
    EXPECT_NE(header[0], "Row");
    ASSERT_LE(first + levels.size(), header.size()) << p[k][0];
    for (size_t j = 0; j < levels.size(); ++j) EXPECT_EQ(header[first + j], levels[j]);
    size_t row = 0;
    for (size_t i = 1; i < p[k].size(); ++i) {
      const std::string& line = p[k][i];
      EXPECT_LE(line.size(), 64u) << line;
      // A line that begins with blanks goes on with the row above.
      if (line.size() > 1 && line[0] == ' ' && line.find_first_not_of(' ') > 30) {
        ++broken_rows;
        continue;
      }
      ASSERT_LT(row, table.row_count()) << line;
      const std::vector<std::string> row_cells = cells(line);
      ASSERT_GE(row_cells.size(), first + levels.size()) << line;
      for (size_t j = 0; j < levels.size(); ++j) {
        EXPECT_EQ(row_cells[first + j], table.text(row, levels[j])) << line;
      }
      ++row;
    }
    EXPECT_EQ(row, table.row_count());
  }
  EXPECT_EQ(broken_rows, table.row_count()) << run.listing;
}

// The footnote of the lines display of carb, in the listing as in the
// document. All six means share one line; the footnote names the pairs that
// differ significantly all the same: those whose Tukey-adjusted p-value (R's
// emmeans, tests/reference/listing/mtcars_carb_tukey.csv, which the Diffs
// table matches) is at most 0.05. At 30 places the footnote is broken at
// its blanks into lines no wider than the line; read together they are the
// same text.
TEST(ListingFootnotes, TheLinesFootnoteFollowsItsTable) {
  const kelvorin_test::CsvTable tukey = kelvorin_test::read_csv_table(
      std::string(KELVORIN_REFERENCE_DIR) + "/listing/mtcars_carb_tukey.csv");
  for (const int line_size : {100, 30}) {
    SCOPED_TRACE(line_size);
    const ListingRun run = run_program("listing_footnotes", line_size);
    ASSERT_EQ(run.status, 0) << run.listing;
    const JsonDocumentView step(&run.documents[0]);
    const JsonTableView lines = step.table("LSMLines");
    const JsonTableView diffs = step.table("Diffs");
    ASSERT_EQ(diffs.row_count(), tukey.rows.size());
    std::string pairs;
    for (size_t i = 0; i < tukey.rows.size(); ++i) {
      const std::string a = tukey.rows[i][static_cast<size_t>(tukey.column("carb"))];
      const std::string b = tukey.rows[i][static_cast<size_t>(tukey.column("other"))];
      const double p = tukey.number(i, "Adjp");
      for (size_t r = 0; r < diffs.row_count(); ++r) {
        if (diffs.text(r, "carb") == a && diffs.text(r, "_carb") == b) {
          EXPECT_NEAR(diffs.number(r, "Adjp"), p, 1e-6) << a << " " << b;
        }
      }
      if (p <= 0.05) pairs += (pairs.empty() ? " (" : ", (") + a + "," + b + ")";
    }
    ASSERT_FALSE(lines.has_column("Line2"));
    for (const json& letter : lines.values("Line1")) {
      EXPECT_TRUE(!letter.is_string() || letter == "A" || letter == "") << letter;
    }
    const std::string footnote =
        "These pairs differ significantly although they share a line:" + pairs + ".";
    EXPECT_EQ(footnote, "These pairs differ significantly although they share a line: (k1,k4).");
    ASSERT_TRUE(lines.dynamic("Footnote") != nullptr);
    EXPECT_EQ(lines.dynamic("Footnote")->get<std::string>(), footnote);

    // The listing: the lines display's last row, a blank line, the footnote,
    // a blank line; then the next heading.
    const std::vector<std::string> listing = lines_of(run.listing);
    const auto at = std::find_if(listing.begin(), listing.end(), [](const std::string& l) {
      return l.rfind("These pairs", 0) == 0;
    });
    ASSERT_NE(at, listing.end()) << run.listing;
    ASSERT_TRUE(at - listing.begin() >= 2);
    EXPECT_TRUE(trimmed(*(at - 1)).empty());
    EXPECT_NE((at - 2)->find("k8"), std::string::npos) << *(at - 2);
    std::string joined;
    auto end = at;
    for (; end != listing.end() && !trimmed(*end).empty(); ++end) {
      EXPECT_LE(end->size(), static_cast<size_t>(line_size)) << *end;
      joined += (joined.empty() ? "" : " ") + *end;
    }
    EXPECT_EQ(joined, footnote);
    EXPECT_EQ(end - at, line_size == 100 ? 1 : 3);
    EXPECT_EQ(kelvorin_test::count_of(run.listing, "These pairs"), 1u);
  }
}

}  // namespace
