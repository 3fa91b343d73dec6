// The constructed effects of tests/programs/constructed_*.qor end to end,
// against R (tests/reference/constructed/make_constructed_programs.R): spline
// knot lists as a store keeps them and the predictions of the stored models;
// split polynomials standardized by every variable's own centre and scale;
// fit plots of a variable that enters the model through a polynomial; the
// term names of a polynomial kept whole; a generalized linear fit that ends
// at the iteration limit; spline knot lists with a knot on an end of the data
// and splines of degree 0 (their own R scripts beside that one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/json_tables.h"
#include "tests/support/program_run.h"
#include "tests/support/reference_csv.h"
#include "tests/support/store_file.h"

namespace {

using kelvorin_test::ProgramRun;
using kelvorin_test::run_program;

// The count and the values of the "*d" record of the store item at path.
std::vector<double> stored_doubles(const std::string& file, const std::string& path,
                                   int32_t* count) {
  std::string signature;
  const std::vector<uint8_t> bytes = kelvorin_test::read_store_record(file, path, 0, &signature);
  EXPECT_EQ(signature, "*d");
  std::vector<double> values;
  *count = -1;
  if (bytes.size() >= 4) std::memcpy(count, bytes.data(), 4);
  for (size_t at = 4; at + 8 <= bytes.size(); at += 8) {
    double v = 0.0;
    std::memcpy(&v, bytes.data() + at, 8);
    values.push_back(v);
  }
  return values;
}

// --- spline knot lists in a store ---------------------------------------------

class StoredSplineProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new ProgramRun(run_program("constructed_stored_splines")); }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static inline ProgramRun* run_ = nullptr;
};

// The store holds the knot list the EFFECT statement gave, with its own
// count: a B-spline's knot routine places boundary knots around the list,
// and the list was once stored with the count of all of them, the values
// past its end read from beyond it.
TEST_F(StoredSplineProgram, StoresExactlyTheListedKnots) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const struct {
    const char* member;
    std::vector<double> list;
  } cases[] = {{"bs_list", {2.5, 3, 3.5, 4}},
               {"tpf_list", {2.5, 3, 3.5, 4}},
               {"bs_fractions", {0.25, 0.5, 0.75}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    int32_t count = -1;
    const std::vector<double> stored =
        stored_doubles(run_->dir + "/" + c.member + ".qis",
                       "Model/EftVars/spl.0/SplineControl/knotValList", &count);
    EXPECT_EQ(count, static_cast<int32_t>(c.list.size()));
    EXPECT_EQ(stored, c.list);
  }
}

// A later step scores the data from each store as R's lm predicts with the
// same basis.
TEST_F(StoredSplineProgram, StoredModelsPredictAsR) {
  ASSERT_EQ(run_->status, 0) << run_->output;
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("constructed/stored_splines.csv");
  for (const char* member : {"bs_list", "tpf_list", "bs_fractions"}) {
    SCOPED_TRACE(member);
    const int rc = ref.column(member);
    ASSERT_GE(rc, 0);
    const kelvorin_test::CsvTable t =
        kelvorin_test::read_csv_table(run_->dir + "/" + member + "_score.csv");
    ASSERT_EQ(t.rows.size(), ref.rows.size());
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      const double want = ref.rows[i][static_cast<size_t>(rc)];
      EXPECT_NEAR(t.number(i, "Predicted"), want, 1e-9 * std::max(1.0, std::fabs(want)))
          << "row " << i + 1;
    }
  }
}

}  // namespace

// --- standardized split polynomials -------------------------------------------------

// Each step of constructed_standardized_poly.qor with R's estimates of it
// (prefix of tests/reference/constructed/standardized_polynomials.csv) and
// their names there, the rows of the parameter table in order.
struct StandardizedCase {
  size_t step;
  const char* what;
  const char* prefix;
  std::vector<const char*> names;
};

// Split polynomials of two variables centred, scaled or both, each variable
// by its own centre and scale (midrange and half-range), give R's lm on the
// same columns; the polynomial kept whole gives the same fit, and so does
// the stored split polynomial shown by a later step. The second variable
// was once left as it was (centring) or divided by a scale of 0 (scaling:
// the fit was refused).
TEST(StandardizedPolyProgram, EveryVariableHasItsOwnCentreAndScale) {
  const ProgramRun run = run_program("constructed_standardized_poly");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  ASSERT_EQ(run.steps.size(), 9u);
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("constructed/standardized_polynomials.csv");
  const std::vector<const char*> mt = {"int", "wt", "hp"};
  const std::vector<const char*> cr2 = {"int", "CL", "FL", "CL2", "CLFL", "FL2"};
  const StandardizedCase cases[] = {{0, "standardize=1", "mt_c", mt},
                                    {1, "standardize=1 nosplit", "mt_c", mt},
                                    {2, "standardize=2", "mt_s", mt},
                                    {3, "standardize", "mt_cs", mt},
                                    {4, "standardize=3", "mt_cs", mt},
                                    {5, "crabs degree=1", "cr", {"int", "CL", "FL"}},
                                    {6, "crabs degree=2", "cr2", cr2},
                                    {7, "crabs degree=2 nosplit", "cr2", cr2},
                                    {8, "crabs degree=2 from the store", "cr2", cr2}};
  for (const StandardizedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t = run.tables(c.step, "ParameterEstimates");
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].row_count(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      const double want =
          kelvorin_test::reference_value(ref, std::string(c.prefix) + "_" + c.names[i]);
      EXPECT_NEAR(t[0].number(i, "Estimate"), want, 1e-8 * std::max(1.0, std::fabs(want)))
          << c.names[i];
    }
  }
}

// --- fit plots of a variable inside a polynomial -------------------------------------

// X=CL where CL enters the model only through a polynomial, split or kept
// whole, of CL alone and of CL and FL (whose product term also holds CL):
// the fit and its confidence limits at sp='B' equal R's predict on the same
// grid (FL at its mean). The split form was refused as naming no continuous
// variable.
TEST(PolyEffectPlotProgram, FitThroughEveryTermThatHoldsTheVariable) {
  const ProgramRun run = run_program("constructed_poly_effectplot");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  ASSERT_EQ(run.steps.size(), 4u);
  const kelvorin_test::ReferenceTable ref =
      kelvorin_test::read_reference_csv("constructed/poly_effectplot.csv");
  const int cc = ref.column("case");
  for (size_t step = 0; step < 4; ++step) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    const double which = step < 2 ? 1 : 2;
    std::vector<const std::vector<double>*> rows;
    for (const auto& r : ref.rows) {
      if (r[static_cast<size_t>(cc)] == which) rows.push_back(&r);
    }
    const auto fits = run.plot_data(step, "PhantomFit");
    ASSERT_EQ(fits.size(), 1u);
    ASSERT_EQ(fits[0].row_count(), rows.size());
    const std::pair<const char*, const char*> pairs[] = {
        {"x", "_XCONT1"}, {"fit", "_PREDICTED"}, {"lclm", "_LCLM"}, {"uclm", "_UCLM"}};
    for (const auto& [theirs, mine] : pairs) {
      const int rc = ref.column(theirs);
      for (size_t i = 0; i < rows.size(); ++i) {
        const double want = (*rows[i])[static_cast<size_t>(rc)];
        EXPECT_NEAR(fits[0].number(i, mine), want, 1e-8 * std::max(1.0, std::fabs(want)))
            << mine << " row " << i + 1;
      }
    }
  }
}

// --- the parameters of a polynomial kept whole --------------------------------------

// The terms of poly(CL FL / degree=2) in the order the effect makes them.
const std::vector<std::string> kTerms = {"CL", "FL", "CL^2", "CL*FL", "FL^2"};

// Each parameter of pl = polynomial(CL FL / degree=2 nosplit) names its
// term after the effect's name, where every row once read "pl": in the
// listing, the JSON and CSV tables of the fitting step, the coefficients of
// ESTIMATE / E, and from the store (SHOW PARAMETERS, ESTIMATE / E). The
// split form names its effects by the same terms.
TEST(PolyLabelsProgram, ParametersOfAPolynomialKeptWholeNameTheirTerms) {
  const ProgramRun run = run_program("constructed_poly_labels");
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(run.steps.size(), 3u);
  std::vector<std::string> whole = {"Intercept"};
  std::vector<std::string> split = {"Intercept"};
  for (const std::string& t : kTerms) {
    whole.push_back("pl " + t);
    split.push_back(t);
  }
  const auto fitted = run.tables(0, "ParameterEstimates");
  ASSERT_EQ(fitted.size(), 1u);
  EXPECT_EQ(fitted[0].texts("Parameter"), whole);
  const kelvorin_test::CsvTable csv =
      kelvorin_test::read_csv_table(run.dir + "/csv/1.KORVEL.ParameterEstimates.csv");
  ASSERT_EQ(csv.rows.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(csv.rows[i][static_cast<size_t>(csv.column("Parameter"))], whole[i]);
  }
  for (size_t i = 1; i < whole.size(); ++i) {
    EXPECT_NE(run.output.find("\n" + whole[i] + " "), std::string::npos) << whole[i];
  }
  const auto split_table = run.tables(1, "ParameterEstimates");
  ASSERT_EQ(split_table.size(), 1u);
  EXPECT_EQ(split_table[0].texts("Parameter"), split);
  // The effect's level column of the coefficient and stored-parameter tables.
  std::vector<std::string> levels = {""};
  levels.insert(levels.end(), kTerms.begin(), kTerms.end());
  const std::vector<std::pair<size_t, std::string>> with_levels = {
      {0, "Coef"}, {2, "Coef"}, {2, "ParameterEstimates"}};
  for (const auto& [step, name] : with_levels) {
    SCOPED_TRACE(name + " of step " + std::to_string(step + 1));
    const auto t = run.tables(step, name);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_TRUE(t[0].has_column("pl"));
    std::vector<std::string> got;
    for (const std::string& text : t[0].texts("pl")) got.push_back(kelvorin_test::trimmed(text));
    EXPECT_EQ(got, levels);
  }
}

// --- a generalized linear fit that stops at the iteration limit ---------------------

// Womenlf per region: the Prairie group is quasi-separated and its iteration
// stops at the limit. The log warns, naming the group, that the estimates
// are those of the last iteration; the other groups note their
// convergence, and the step still prints and stores every group's model.
TEST(GlmNotConvergedProgram, WarnsNamingTheGroupAndStillStores) {
  const ProgramRun run = run_program("constructed_glm_not_converged");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string warning =
      "WARNING: The iteration of the fit of region=Prairie did not converge in 25 iterations: "
      "the estimates are those of the last iteration and may not be valid.";
  EXPECT_EQ(kelvorin_test::count_of(run.output, warning), 1u) << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output, "WARNING:"), 1u) << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output, "NOTE: Converged in "), 4u) << run.output;
  EXPECT_EQ(kelvorin_test::count_of(run.output, "did not converge"), 1u) << run.output;
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.tables(0, "ParameterEstimates").size(), 5u);
  EXPECT_EQ(run.tables(0, "LSMeans").size(), 5u);
  EXPECT_TRUE(std::filesystem::exists(run.dir + "/womenlf.qis")) << run.output;
}

// --- spline knots on the data's ends and splines of degree 0 --------------------------

namespace {

using kelvorin_test::JsonTableView;
using kelvorin_test::ReferenceTable;

// The value of a FitStatistics row by its criterion text (NaN when none).
double fit_statistic(const ProgramRun& run, size_t step, const std::string& label) {
  const auto stats = run.tables(step, "FitStatistics");
  if (stats.size() != 1u || !stats[0].has_column("Criterion")) return NAN;
  for (size_t i = 0; i < stats[0].row_count(); ++i) {
    if (stats[0].value(i, "Criterion") == label) return stats[0].number(i, "Value");
  }
  return NAN;
}

// The rows of a reference table by the value of its first column, in order.
std::vector<std::vector<std::vector<double>>> rows_by_case(const ReferenceTable& t) {
  std::vector<std::vector<std::vector<double>>> cases;
  for (const auto& row : t.rows) {
    const auto k = static_cast<size_t>(row[0]);
    if (cases.size() < k) cases.resize(k);
    cases[k - 1].push_back(row);
  }
  return cases;
}

// A program's run and its R fixture, whose rows are grouped by case.
struct CasesRun {
  ProgramRun run;
  ReferenceTable ref;
  std::vector<std::vector<std::vector<double>>> cases;
};

// Runs the program, which must end without errors, and reads its fixture.
void run_cases(const std::string& program, const std::string& fixture, CasesRun* out) {
  out->run = run_program(program);
  ASSERT_EQ(out->run.status, 0) << out->run.output;
  EXPECT_EQ(out->run.output.find("ERROR"), std::string::npos) << out->run.output;
  out->ref = kelvorin_test::read_reference_csv(fixture);
  out->cases = rows_by_case(out->ref);
}

// Parameter estimates against R's lm: a row per parameter, DF 0 where R
// finds the column aliased (NA), else DF 1 and R's estimate.
void expect_estimates(const JsonTableView& fitted, const std::vector<double>& estimates) {
  ASSERT_EQ(fitted.row_count(), estimates.size());
  for (size_t j = 0; j < estimates.size(); ++j) {
    const std::string at = "parameter " + std::to_string(j);
    if (std::isnan(estimates[j])) {
      EXPECT_EQ(fitted.number(j, "DF"), 0.0) << at;
      continue;
    }
    EXPECT_EQ(fitted.number(j, "DF"), 1.0) << at;
    EXPECT_NEAR(fitted.number(j, "Estimate"), estimates[j],
                1e-9 * std::max(1.0, std::fabs(estimates[j])))
        << at;
  }
}

// The log of each PROC KORVEL step of a run's output, in order.
std::vector<std::string> korvel_step_logs(const std::string& output) {
  const std::string end = "PROCEDURE KORVEL ended";
  std::vector<std::string> logs;
  size_t from = 0;
  for (size_t at = output.find(end); at != std::string::npos; at = output.find(end, from)) {
    logs.push_back(output.substr(from, at - from));
    from = at + end.size();
  }
  return logs;
}

// Knot lists with a knot on the data's smallest or largest value, on ranges
// whose midrange -/+ half-range misses that value by a rounding
// (tests/reference/constructed/make_knots_on_data_ends.R): each was refused
// as not enclosing its data (LISTWITHBOUNDARY) or leaving it (LIST). Every
// list now fits: a list with boundary knots as R's lm on splineDesign over
// the same knots, estimate by estimate with the aliased columns at DF 0; a
// LIST, in the B-spline and the truncated-power basis, with R's deviance and
// rank. A list with boundary knots whose basis has columns that are 0 over
// the data's range (R evaluated on it) names exactly those in a note.
TEST(KnotsOnDataEndsProgram, ListsWithAKnotOnAnEndOfTheDataFitAsR) {
  CasesRun all;
  ASSERT_NO_FATAL_FAILURE(
      run_cases("constructed_knots_on_data_ends", "constructed/knots_on_data_ends.csv", &all));
  const ProgramRun& run = all.run;
  const ReferenceTable& ref = all.ref;
  const auto& cases = all.cases;
  ASSERT_EQ(cases.size(), 10u);
  ASSERT_EQ(run.steps.size(), cases.size()) << run.output;
  const std::vector<std::string> logs = korvel_step_logs(run.output);
  ASSERT_EQ(logs.size(), cases.size());
  const auto col = [&](const char* name) { return static_cast<size_t>(ref.column(name)); };
  for (size_t k = 0; k < cases.size(); ++k) {
    const std::vector<std::vector<double>>& rows = cases[k];
    const auto method = static_cast<int>(rows[0][col("method")]);
    SCOPED_TRACE("case " + std::to_string(k + 1) + " method " + std::to_string(method));
    const double deviance = rows[0][col("deviance")];
    EXPECT_NEAR(fit_statistic(run, k, "Deviance"), deviance, 1e-9 * std::max(1.0, deviance));
    const auto fitted = run.tables(k, "ParameterEstimates");
    ASSERT_EQ(fitted.size(), 1u);
    int estimable = 0;
    for (size_t j = 0; j < fitted[0].row_count(); ++j) estimable += fitted[0].number(j, "DF") == 1;
    EXPECT_EQ(estimable, static_cast<int>(rows[0][col("rank")]));
    if (method != 6) continue;
    std::vector<double> estimates;
    std::string zero;
    for (const auto& row : rows) {
      estimates.push_back(row[col("estimate")]);
      if (row[col("zero")] == 1.0) {
        zero += (zero.empty() ? "" : " ") + std::to_string(static_cast<int>(row[col("parameter")]));
      }
    }
    expect_estimates(fitted[0], estimates);
    const std::string note = "NOTE: The spline effect s has columns that are 0 over the data (";
    if (zero.empty()) {
      EXPECT_EQ(logs[k].find(note), std::string::npos) << logs[k];
    } else {
      EXPECT_NE(logs[k].find(note + zero + "):"), std::string::npos) << logs[k];
    }
  }
}

// Splines of degree 0 in the B-spline basis by every knot method
// (tests/reference/constructed/make_spline_degree_zero.R): every column is 1
// on one interval between the knots, and the fit is R's lm on the indicators
// of those intervals, estimate by estimate (the last column of each effect
// aliased with the intercept) with R's deviance. The fits once all ended
// with the fitted means out of range: the columns were never filled. A
// later step scores the data from the stored fit of the list as R's fitted
// values.
TEST(SplineDegreeZeroProgram, EveryKnotMethodFitsRsIntervalIndicators) {
  CasesRun all;
  ASSERT_NO_FATAL_FAILURE(
      run_cases("constructed_spline_degree_zero", "constructed/spline_degree_zero.csv", &all));
  const ProgramRun& run = all.run;
  ASSERT_EQ(all.cases.size(), 6u);
  ASSERT_EQ(run.steps.size(), all.cases.size() + 1) << run.output;
  const auto deviance_at = static_cast<size_t>(all.ref.column("deviance"));
  const auto estimate_at = static_cast<size_t>(all.ref.column("estimate"));
  for (size_t k = 0; k < all.cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k + 1));
    const double deviance = all.cases[k][0][deviance_at];
    EXPECT_NEAR(fit_statistic(run, k, "Deviance"), deviance, 1e-9 * std::max(1.0, deviance));
    std::vector<double> estimates;
    for (const auto& row : all.cases[k]) {
      estimates.push_back(row[estimate_at]);
    }
    const auto fitted = run.tables(k, "ParameterEstimates");
    ASSERT_EQ(fitted.size(), 1u);
    expect_estimates(fitted[0], estimates);
  }
  const ReferenceTable fits =
      kelvorin_test::read_reference_csv("constructed/spline_degree_zero_fitted.csv");
  const kelvorin_test::CsvTable scored =
      kelvorin_test::read_csv_table(run.dir + "/degree_zero_score.csv");
  ASSERT_EQ(scored.rows.size(), fits.rows.size());
  const auto list = static_cast<size_t>(fits.column("fit2"));
  for (size_t i = 0; i < fits.rows.size(); ++i) {
    EXPECT_NEAR(scored.number(i, "Predicted"), fits.rows[i][list], 1e-9) << "row " << i + 1;
  }
}

}  // namespace
