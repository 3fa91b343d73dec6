// The post-fit statements as a new user meets them, on R data sets written by
// R's write.csv (tests/reference/postfit_user/make_postfit_user.R): listings
// a statistician reads (p-values "<.0001", statistics with two decimals)
// while the JSON keeps every digit; R's NA; rows that are not estimable noted
// and marked "Non-est"; one severity for one mistake; SLICEBY= refused by
// LSMEANS; SCORE's notes about levels the model does not know and variables
// the data set lacks; and R's dotted names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

// One run of a program: the exit status, the listing (standard output), the
// log (standard error) and the JSON documents.
struct ProgramRun {
  int status = -1;
  std::string listing;
  std::string log;
  Json documents = Json::array();
  std::string results;  // the folder of the library RES
};

ProgramRun run_program(const std::string& name, const std::string& options = "") {
  ProgramRun run;
  const std::string dir = kelvorin_test::fresh_directory(name);
  run.results = dir;
  const std::string json = dir + "/doc.json";
  const std::string log = dir + "/log.txt";
  // The log goes to its own file: the listing alone is what the command
  // writes to its standard output.
  const auto result = kelvorin_test::run_command(
      "(" + std::string(QOR_BINARY) + " --option LINESIZE=250 --library PU=" +
      KELVORIN_REFERENCE_DIR + "/postfit_user --library RES=" + dir + " --json " + json + " " +
      options + KELVORIN_SOURCE_DIR + "/tests/programs/" + name + ".qor 2>" + log + ")");
  run.status = result.status;
  run.listing = result.output;
  run.log = kelvorin_test::read_file(log);
  const std::string text = kelvorin_test::read_file(json);
  if (!text.empty()) run.documents = Json::parse(text)["documents"];
  return run;
}

std::vector<kelvorin_test::JsonTableView> tables(const ProgramRun& run, size_t step,
                                                 const std::string& name) {
  if (step >= run.documents.size()) return {};
  return kelvorin_test::JsonDocumentView(&run.documents[step]).tables(name);
}

// The log holds the line (or lines).
void expect_logged(const ProgramRun& run, const std::string& text) {
  EXPECT_NE(run.log.find(text), std::string::npos) << text << "\n" << run.log;
}

class PostfitUser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    expected_ = new kelvorin_test::ReferenceTable(
        kelvorin_test::read_reference_csv("postfit_user/postfit_user_expected.csv"));
  }
  static void TearDownTestSuite() { delete expected_; }
  static double ref(const std::string& key) {
    const int c = expected_->column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_->rows[0][static_cast<size_t>(c)];
  }
  static void expect_near(double ours, const std::string& key, double tolerance = 1e-9) {
    const double r = ref(key);
    EXPECT_NEAR(ours, r, tolerance * std::max(1.0, std::fabs(r))) << key;
  }
  static kelvorin_test::ReferenceTable* expected_;
};
kelvorin_test::ReferenceTable* PostfitUser::expected_ = nullptr;

// A table of the listing: its header line and rows, each split into cells at
// runs of two blanks or more (a cell holds single blanks at most).
struct ListedTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  // The cells of the column under that header, row by row.
  std::vector<std::string> column(const std::string& name) const {
    std::vector<std::string> out;
    for (size_t j = 0; j < header.size(); ++j) {
      if (header[j] != name) continue;
      for (const auto& row : rows) out.push_back(j < row.size() ? row[j] : "");
      return out;
    }
    ADD_FAILURE() << "no listed column " << name;
    return out;
  }
};

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  static const std::regex gap(" {2,}");
  const std::string trimmed = line.substr(line.find_first_not_of(' '));
  for (std::sregex_token_iterator it(trimmed.begin(), trimmed.end(), gap, -1), end; it != end;
       ++it) {
    out.push_back(*it);
  }
  return out;
}

// Every table of the listing under a heading line that reads `title` (blanks
// around it aside): the lines after it up to the first blank line after the
// header row, which is the first line that starts without a blank.
std::vector<ListedTable> listed_tables(const std::string& listing, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<ListedTable> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t b = lines[i].find_first_not_of(' ');
    if (b == std::string::npos || lines[i].substr(b) != title) continue;
    size_t k = i + 1;
    while (k < lines.size() && (lines[k].empty() || lines[k][0] == ' ')) ++k;
    if (k >= lines.size()) break;
    ListedTable t;
    t.header = cells_of(lines[k]);
    for (++k; k < lines.size() && !lines[k].empty(); ++k) t.rows.push_back(cells_of(lines[k]));
    out.push_back(std::move(t));
  }
  return out;
}

std::string two_decimals(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// The p-value as the listing shows it: "<.0001", or four decimals.
std::string pvalue_text(double p) {
  if (p < 1e-4) return "<.0001";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", p);
  return buffer;
}

// Each listed statistic and p-value against R's, as the listing rounds them.
void expect_listed(const ListedTable& t, const std::string& statistic, const std::string& p,
                   const std::vector<double>& statistics, const std::vector<double>& ps) {
  EXPECT_EQ(t.column(statistic).size(), statistics.size());
  std::vector<std::string> want_statistics;
  std::vector<std::string> want_ps;
  for (double v : statistics) want_statistics.push_back(two_decimals(v));
  for (double v : ps) want_ps.push_back(pvalue_text(v));
  EXPECT_EQ(t.column(statistic), want_statistics);
  EXPECT_EQ(t.column(p), want_ps);
}

TEST_F(PostfitUser, ListingsShowPvaluesAndStatisticsAsAStatisticianReadsThem) {
  const ProgramRun run = run_program("postfit_user_listing");
  ASSERT_EQ(run.status, 0) << run.log;

  // LS-means: estimates to seven digits, t with two decimals, "<.0001".
  const auto lsmeans = listed_tables(run.listing, "Least Squares Means Estimates of Cult");
  ASSERT_EQ(lsmeans.size(), 1u) << run.listing;
  expect_listed(lsmeans[0], "t Value", "Pr > |t|", {ref("vitc_lsm1_t"), ref("vitc_lsm2_t")},
                {ref("vitc_lsm1_p"), ref("vitc_lsm2_p")});
  EXPECT_EQ(lsmeans[0].column("Estimate"), (std::vector<std::string>{"51.5", "64.4"}));
  EXPECT_EQ(lsmeans[0].column("Standard Error"),
            (std::vector<std::string>{"1.240047", "1.240047"}));
  EXPECT_EQ(lsmeans[0].column("DF"), (std::vector<std::string>{"54", "54"}));
  // The differences (c39 - c52; R's pairs() gives the same difference).
  const auto diffs = listed_tables(run.listing, "Differences of Cult Least Squares Means");
  ASSERT_EQ(diffs.size(), 1u);
  expect_listed(diffs[0], "t Value", "Pr > |t|", {ref("vitc_diff_t")}, {ref("vitc_diff_p")});
  // The estimate.
  const auto estimates = listed_tables(run.listing, "Estimate");
  ASSERT_EQ(estimates.size(), 1u);
  expect_listed(estimates[0], "t Value", "Pr > |t|", {ref("vitc_est_t")}, {ref("vitc_est_p")});
  // The Type III tests.
  const auto tests3 = listed_tables(run.listing, "Type III Tests of Effects");
  ASSERT_EQ(tests3.size(), 1u);
  expect_listed(tests3[0], "F Value", "Pr > F",
                {ref("vitc_t3_Cult_f"), ref("vitc_t3_Date_f"), ref("vitc_t3_Cult_Date_f")},
                {ref("vitc_t3_Cult_p"), ref("vitc_t3_Date_p"), ref("vitc_t3_Cult_Date_p")});
  // The tests of the slices, one table a slice.
  const auto slices = listed_tables(run.listing, "Tests of Slices of Cult*Date");
  ASSERT_EQ(slices.size(), 3u);
  for (size_t g = 0; g < slices.size(); ++g) {
    const std::string k = "vitc_slice" + std::to_string(g + 1) + "_";
    expect_listed(slices[g], "F Value", "Pr > F", {ref(k + "f")}, {ref(k + "p")});
  }
  EXPECT_EQ(slices[2].column("Pr > F"), (std::vector<std::string>{"<.0001"}));

  // The JSON keeps every digit.
  const auto lsm = tables(run, 0, "LSMeans");
  ASSERT_EQ(lsm.size(), 1u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string k = "vitc_lsm" + std::to_string(i + 1) + "_";
    expect_near(lsm[0].number(i, "Estimate"), k + "est");
    expect_near(lsm[0].number(i, "StdErr"), k + "se");
    expect_near(lsm[0].number(i, "tValue"), k + "t");
    expect_near(lsm[0].number(i, "Probt"), k + "p", 1e-6);
  }
  const auto tests = tables(run, 0, "Tests3");
  ASSERT_EQ(tests.size(), 1u);
  expect_near(tests[0].number(0, "FValue"), "vitc_t3_Cult_f");
  expect_near(tests[0].number(2, "ProbF"), "vitc_t3_Cult_Date_p");
  const auto est = tables(run, 0, "Estimates");
  ASSERT_EQ(est.size(), 1u);
  expect_near(est[0].number(0, "Estimate"), "vitc_est_est");
  expect_near(est[0].number(0, "StdErr"), "vitc_est_se");
}

TEST_F(PostfitUser, RowsThatAreNotEstimableAreNotedAndMarked) {
  const ProgramRun run = run_program("postfit_user_nonest");
  ASSERT_EQ(run.status, 0) << run.log;
  expect_logged(run,
                "NOTE: The ESTIMATE statement has rows that are not estimable (1), whose "
                "results are missing: c39 alone.");
  expect_logged(run,
                "NOTE: The LSMEANS statement has LS-means of Cult that are not "
                "estimable (2), whose results are missing: Cult c39, Cult c52.");
  const auto estimates = listed_tables(run.listing, "Estimates");
  ASSERT_EQ(estimates.size(), 1u) << run.listing;
  EXPECT_EQ(estimates[0].column("Estimate"), (std::vector<std::string>{"Non-est", "0.6266667"}));
  EXPECT_EQ(estimates[0].column("Pr > |t|"), (std::vector<std::string>{".", "0.0008"}));
  const auto lsmeans = listed_tables(run.listing, "Least Squares Means Estimates of Cult");
  ASSERT_EQ(lsmeans.size(), 1u);
  EXPECT_EQ(lsmeans[0].column("Estimate"), (std::vector<std::string>{"Non-est", "Non-est"}));
  // The values stay missing values.
  const auto est = tables(run, 0, "Estimates");
  ASSERT_EQ(est.size(), 1u);
  EXPECT_EQ(est[0].text(0, "Estimate"), ".");
}

TEST_F(PostfitUser, AnNaWithoutQuotesIsAMissingText) {
  const ProgramRun run = run_program("postfit_user_na");
  ASSERT_EQ(run.status, 0) << run.log;
  expect_logged(run,
                "NOTE: The data set PU.PRESTIGE has 4 values NA, read as missing values "
                "(type 4).");
  const auto levels = tables(run, 0, "ClassLevels");
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].text(0, "Values"), "bc prof wc");
  const auto nobs = tables(run, 0, "NObs");
  ASSERT_EQ(nobs.size(), 1u);
  EXPECT_EQ(nobs[0].number(1, "N"), ref("prestige_nobs"));
  const auto lsm = tables(run, 0, "LSMeans");
  ASSERT_EQ(lsm.size(), 1u);
  ASSERT_EQ(lsm[0].row_count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string k = "prestige_lsm" + std::to_string(i + 1) + "_";
    expect_near(lsm[0].number(i, "Estimate"), k + "est");
    expect_near(lsm[0].number(i, "StdErr"), k + "se");
    expect_near(lsm[0].number(i, "DF"), "prestige_df");
  }
}

TEST_F(PostfitUser, OneMistakeHasOneSeverity) {
  const ProgramRun run = run_program("postfit_user_severity");
  // Surplus values in ESTIMATE and zeros beyond the LS-means in
  // LSMESTIMATE: a warning in both statements, and the estimate of the
  // coefficients kept.
  expect_logged(run,
                "WARNING: More values are given for Date than its 3 columns; the extra "
                "values are ignored.");
  expect_logged(run,
                "WARNING: The coefficients of row 1 (surplus) of the LSMESTIMATE statement "
                "beyond the 3 LS-means of Date are 0 and are ignored.");
  EXPECT_EQ(run.log.find("NOTE: More values"), std::string::npos);
  EXPECT_EQ(run.log.find("NOTE: The coefficients of row"), std::string::npos);
  const auto est = tables(run, 0, "Estimates");
  const auto lsme = tables(run, 0, "LSMEstimates");
  ASSERT_EQ(est.size(), 1u);
  ASSERT_EQ(lsme.size(), 1u);
  EXPECT_DOUBLE_EQ(est[0].number(0, "Estimate"), lsme[0].number(0, "Estimate"));
  // A level that names none of the effect's: an error, and its step ends
  // with errors, whether a slice-by value or a control level.
  expect_logged(run, "ERROR: The text c99 names no level of the variable Cult.");
  expect_logged(run, "ERROR: The text c99 names no level of the effect Cult.");
  EXPECT_EQ(run.log.find("NOTE: The text c99"), std::string::npos);
  // LSMEANS refuses SLICEBY=.
  expect_logged(run,
                "ERROR: Syntax error in the LSMEANS statement (line 27) at sliceby: "
                "expected an option of the LSMEANS statement.");
  int ended_with_errors = 0;
  const std::string ended = "NOTE: PROCEDURE KORVEL ended with errors";
  for (size_t at = run.log.find(ended); at != std::string::npos; at = run.log.find(ended, at + 1)) {
    ++ended_with_errors;
  }
  EXPECT_EQ(ended_with_errors, 3) << run.log;
  EXPECT_NE(run.status, 0);
}

TEST_F(PostfitUser, ScoreNotesUnknownLevelsAndNamesAbsentVariables) {
  const ProgramRun run = run_program("postfit_user_score");
  ASSERT_EQ(run.status, 0) << run.log;
  // One note for the statement: three observations (barley twice, oats);
  // the missing feed is no unknown level.
  const std::string unknown =
      "NOTE: 3 observations of PU.CHICKWTS_NEW have a value that names no level of the model "
      "(feed (3)); their statistics are missing.";
  expect_logged(run, unknown);
  EXPECT_EQ(run.log.find(unknown, run.log.find(unknown) + 1), std::string::npos);
  expect_logged(run,
                "NOTE: The model's variables feed are not in PU.CHICKWTS_NOFEED.\n"
                "WARNING: Some variables of PU.CHICKWTS_NOFEED are missing");
  const kelvorin_test::TextTable scored = kelvorin_test::read_text_csv(run.results + "/scored.csv");
  const int predicted = scored.column("Predicted");
  ASSERT_GE(predicted, 0);
  ASSERT_EQ(scored.rows.size(), 6u);
  for (size_t i = 0; i < scored.rows.size(); ++i) {
    const std::string& cell = scored.rows[i][static_cast<size_t>(predicted)];
    const double r = ref("chick_pred" + std::to_string(i + 1));
    if (std::isnan(r)) {
      EXPECT_EQ(cell, "NA") << i;
    } else {
      EXPECT_NEAR(std::stod(cell), r, 1e-9 * std::fabs(r)) << i;
    }
  }
}

// New cars scored with a price model of Cars93, whose types have seven
// characters at most: a type longer than that ("CompactXL", "Sporty Car")
// names no level, although its first seven characters spell one, and gets no
// prediction, as an unknown type ("van") does -- from SCORE in the fitting
// step and from the store, and from the scoring code RUNCODE runs. The other
// cars agree with R's predict (make_cars93.R).
TEST_F(PostfitUser, ATypeLongerThanTheModelsLevelsNamesNoLevel) {
  const std::string code = kelvorin_test::fresh_directory("postfit_user_code") + "/carcode.txt";
  const ProgramRun run = run_program("postfit_user_score_cut", "--fileref CARCODE=" + code + " ");
  ASSERT_EQ(run.status, 0) << run.log;
  // Each SCORE warns of the cut and notes the three cars once; the missing
  // type is no unknown level.
  const std::string cut = "WARNING: Formatted values of the variable Type are cut to 7 characters.";
  const std::string unknown =
      "NOTE: 3 observations of PU.CARS93_NEW have a value that names no level of the model "
      "(Type (3)); their statistics are missing.";
  for (const std::string& line : {cut, unknown}) {
    const size_t first = run.log.find(line);
    ASSERT_NE(first, std::string::npos) << line << "\n" << run.log;
    const size_t second = run.log.find(line, first + 1);
    ASSERT_NE(second, std::string::npos) << line << "\n" << run.log;
    EXPECT_EQ(run.log.find(line, second + 1), std::string::npos) << line << "\n" << run.log;
  }
  const kelvorin_test::TextTable expected = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/postfit_user/cars93_expected.csv");
  ASSERT_EQ(expected.rows.size(), 7u);
  const struct {
    const char* member;
    const char* column;
  } outputs[] = {{"fitscored", "Predicted"}, {"scored", "Predicted"}, {"coded", "P_Price"}};
  for (const auto& out : outputs) {
    SCOPED_TRACE(out.member);
    const kelvorin_test::TextTable t =
        kelvorin_test::read_text_csv(run.results + "/" + out.member + ".csv");
    const int c = t.column(out.column);
    ASSERT_GE(c, 0);
    ASSERT_EQ(t.rows.size(), expected.rows.size());
    for (size_t i = 0; i < t.rows.size(); ++i) {
      const std::string& cell = t.rows[i][static_cast<size_t>(c)];
      const std::string& r = expected.rows[i][0];
      if (r == "NA") {
        EXPECT_TRUE(cell == "." || cell == "NA") << "row " << i + 1 << ": " << cell;
      } else {
        EXPECT_NEAR(std::stod(cell), std::stod(r), 1e-9 * std::fabs(std::stod(r)))
            << "row " << i + 1;
      }
    }
  }
}

TEST_F(PostfitUser, DottedNamesOfRAreNamedAsTheDataSetNamesThem) {
  const ProgramRun run = run_program("postfit_user_dotted");
  expect_logged(run,
                "ERROR: Syntax error in the MODEL statement (line 5) at yrs.service: "
                "yrs.service is yrs_service in this data set.");
  const auto lsm = tables(run, 1, "LSMeans");
  ASSERT_EQ(lsm.size(), 1u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string k = "salary_lsm" + std::to_string(i + 1) + "_";
    expect_near(lsm[0].number(i, "Estimate"), k + "est");
    expect_near(lsm[0].number(i, "StdErr"), k + "se");
  }
}

}  // namespace
