// The qor programs of this folder end to end: each fits a data set exported
// from R's datasets package with PROC KORVEL, stores the model and SHOWs it
// in a later PROC QPO step. The JSON document is compared with R's lm and glm
// (tests/reference/korvel/make_programs.R): estimates, standard errors,
// deviance, -2 log-likelihood and the scale, per BY group, in the fitting
// step and again as read back from the store: the store information of the
// later step always, the stored estimates wherever SHOW PARAMETERS lists them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::read_file;
using kelvorin_test::read_reference_csv;
using kelvorin_test::run_command;

enum class Scale { RootMse, Dispersion, None };

struct ProgramCase {
  const char* name;
  double tolerance;  // relative, on every compared number
  Scale scale;
};

// Closed-form fits agree to rounding; iterative ones, canonical link or not,
// to the maximum-likelihood estimates (R's glm converged to 1e-14 and
// polished): the iteration's criterion on the estimates' change takes a
// linearly converging iteration there too.
const ProgramCase kCases[] = {
    {"warpbreaks_lm", 1e-10, Scale::RootMse},
    {"warpbreaks_nested", 1e-10, Scale::RootMse},
    {"toothgrowth_by", 1e-10, Scale::RootMse},
    {"airquality_notsorted", 1e-10, Scale::RootMse},
    {"mtcars_wlm", 1e-9, Scale::RootMse},
    {"mtcars_freq", 1e-9, Scale::RootMse},
    {"mtcars_freq_fraction", 1e-9, Scale::RootMse},
    {"mtcars_singular", 1e-9, Scale::RootMse},
    {"mtcars_noint", 1e-9, Scale::RootMse},
    {"mtcars_offset_lm", 1e-9, Scale::RootMse},
    {"insectsprays_poisson", 1e-10, Scale::None},
    {"seatbelts_offset", 1e-10, Scale::None},
    {"esoph_logit", 1e-10, Scale::None},
    {"esoph_probit", 1e-10, Scale::None},
    {"esoph_cloglog", 1e-10, Scale::None},
    {"esoph_loglog", 1e-10, Scale::None},
    {"esoph_trials", 1e-10, Scale::None},
    {"mtcars_gamma_inverse", 1e-10, Scale::Dispersion},
    {"mtcars_gamma_log", 1e-10, Scale::Dispersion},
    {"mtcars_gamma_identity", 1e-10, Scale::Dispersion},
    {"mtcars_igauss", 1e-10, Scale::Dispersion},
    {"mtcars_igauss_log", 1e-10, Scale::Dispersion},
    {"mtcars_normal_log", 1e-10, Scale::RootMse},
};

std::vector<JsonTableView> tables(const Json& document, const std::string& name) {
  return JsonDocumentView(&document).tables(name);
}

void expect_close(double expected, double actual, double tolerance, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual) || actual == 0.0) << what << ": " << actual;
    return;
  }
  EXPECT_NEAR(actual, expected, tolerance * std::max(1.0, std::fabs(expected))) << what;
}

// The value of a FitStatistics row by its criterion text.
double criterion(const JsonTableView& t, const std::string& label) {
  if (!t.has_column("Criterion")) return NAN;
  for (size_t i = 0; i < t.row_count(); ++i) {
    if (t.value(i, "Criterion") == label) return t.number(i, "Value");
  }
  return NAN;
}

// Runs tests/programs/<name>.qor with its data under REF and its store under
// OUT, and returns the captured document of each of its two steps.
std::pair<Json, Json> run_program(const std::string& name) {
  const std::string out_dir = kelvorin_test::fresh_directory("korvel_programs_" + name);
  const std::string json_path = out_dir + "/doc.json";
  const auto r = run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                             "/korvel/programs --library OUT=" + out_dir + " --json " + json_path +
                             " " + KELVORIN_SOURCE_DIR + "/tests/programs/" + name + ".qor 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status != 0) return {};
  const Json docs = kelvorin_test::read_json_documents(json_path);
  EXPECT_EQ(docs.size(), 2u);
  if (docs.size() != 2u) return {};
  return {docs[0], docs[1]};
}

class KorvelPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(KorvelPrograms, FitStoreAndShowAgreeWithR) {
  const ProgramCase& pc = GetParam();
  const auto [fit_step, show_step] = run_program(pc.name);
  ASSERT_FALSE(fit_step.is_null());

  const auto expected =
      read_reference_csv(std::string("korvel/programs/") + pc.name + "_expected.csv");
  const std::vector<JsonTableView> fitted = tables(fit_step, "ParameterEstimates");
  const std::vector<JsonTableView> stats = tables(fit_step, "FitStatistics");
  const std::vector<JsonTableView> shown = tables(show_step, "ParameterEstimates");
  ASSERT_EQ(fitted.size(), expected.rows.size());
  ASSERT_EQ(stats.size(), expected.rows.size());
  // SHOW lists the stored parameters of every group, each row with the levels
  // of the classification variables the program's CLASS statement names.
  ASSERT_EQ(shown.size(), expected.rows.size());
  const std::string program =
      read_file(std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" + pc.name + ".qor");
  const size_t class_at = program.find("class ");
  if (class_at != std::string::npos) {
    std::istringstream names(
        program.substr(class_at + 6, program.find(';', class_at) - class_at - 6));
    for (std::string name; names >> name;) {
      EXPECT_GE(shown[0].column_index(name), 0) << pc.name << ": no column " << name;
    }
  }

  // The later step read the store: its information describes the first
  // group's model.
  const std::vector<JsonTableView> info = tables(show_step, "InStoreInfo");
  ASSERT_EQ(info.size(), 1u);
  auto described = [&](const std::string& what) {
    for (const Json& row : info[0].node()["rows"]) {
      if (row[0] == what) return row[1].get<std::string>();
    }
    return std::string();
  };
  EXPECT_EQ(described("Number of Model Columns"), std::to_string(fitted[0].row_count()));
  // A distribution whose scale is fixed (Poisson, binomial) stores no error
  // mean square.
  if (pc.scale == Scale::None) {
    EXPECT_EQ(described("Error Mean Square"), "");
  } else {
    expect_close(expected.rows[0][static_cast<size_t>(expected.column("dispersion"))],
                 std::atof(described("Error Mean Square").c_str()), 1e-5, "stored dispersion");
  }
  for (size_t g = 0; g < expected.rows.size(); ++g) {
    const std::vector<double>& e = expected.rows[g];
    auto ref = [&](const std::string& n) { return e[static_cast<size_t>(expected.column(n))]; };
    const size_t columns = fitted[g].row_count();
    ASSERT_GE(expected.column("coef_" + std::to_string(columns - 1)), 0) << pc.name;
    ASSERT_LT(expected.column("coef_" + std::to_string(columns)), 0) << pc.name;
    for (size_t j = 0; j < columns; ++j) {
      const std::string at =
          std::string(pc.name) + " group " + std::to_string(g + 1) + " column " + std::to_string(j);
      const double coef = ref("coef_" + std::to_string(j));
      const double se = ref("se_" + std::to_string(j));
      expect_close(coef, fitted[g].number(j, "Estimate"), pc.tolerance, at + " estimate");
      expect_close(se, fitted[g].number(j, "StdErr"), pc.tolerance, at + " standard error");
      if (!shown.empty()) {
        ASSERT_EQ(shown[g].row_count(), columns);
        expect_close(coef, shown[g].number(j, "Estimate"), pc.tolerance, at + " stored estimate");
        expect_close(se, shown[g].number(j, "StdErr"), pc.tolerance, at + " stored error");
      }
    }
    expect_close(ref("deviance"), criterion(stats[g], "Deviance"), pc.tolerance, "deviance");
    expect_close(ref("m2ll"), criterion(stats[g], "-2 Log Likelihood"), pc.tolerance, "-2LL");
    if (pc.scale == Scale::RootMse) {
      expect_close(std::sqrt(ref("dispersion")), criterion(stats[g], "Root MSE"), pc.tolerance,
                   "root MSE");
    } else if (pc.scale == Scale::Dispersion) {
      expect_close(ref("dispersion"), criterion(stats[g], "Dispersion"), pc.tolerance,
                   "dispersion");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RReference, KorvelPrograms, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// CLASS options: codings, reference levels and level orders, each program
// against R's own contrasts and level orders (make_programs.R): estimates and
// standard errors by position in the fitting step and as SHOW lists them from
// the store, the fit's deviance and root MSE, the class-level table's level
// order, and the parameter names where the case gives them.
struct ClassOptionCase {
  const char* name;
  std::vector<std::string> parameters;  // the parameter names; empty: not checked
};

const ClassOptionCase kClassOptionCases[] = {
    {"warpbreaks_effect",
     {"Intercept", "wool A", "tension H", "tension L", "wool*tension A * H", "wool*tension A * L"}},
    // The reference levels B and L have no column.
    {"warpbreaks_ref",
     {"Intercept", "wool A", "tension H", "tension M", "wool*tension A * H", "wool*tension A * M"}},
    // Without an intercept the first effect keeps every level, as R's first
    // factor does; the stored level table carries a row for each.
    {"warpbreaks_ref_noint", {"wool A", "wool B", "tension H", "tension M"}},
    {"mtcars_order_freq", {"Intercept", "wt", "cyl c8", "cyl c4", "gear g5", "gear g4"}},
    // Levels that begin with the variable's name keep the effect's name.
    {"mtcars_grp_labels", {"Intercept", "wt", "grp grpA", "grp grpB", "grp other"}},
    {"warpbreaks_order", {}},
};

// The levels file of a case: per line a class variable and its levels,
// separated by tabs.
std::vector<std::pair<std::string, std::string>> expected_levels(const std::string& name) {
  std::istringstream in(
      read_file(std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs/" + name + "_levels.txt"));
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string variable, level, levels;
    std::getline(fields, variable, '\t');
    while (std::getline(fields, level, '\t')) levels += (levels.empty() ? "" : " ") + level;
    out.emplace_back(variable, levels);
  }
  return out;
}

class KorvelClassOptions : public ::testing::TestWithParam<ClassOptionCase> {};

TEST_P(KorvelClassOptions, CodingsAndLevelOrdersAgreeWithR) {
  const ClassOptionCase& pc = GetParam();
  constexpr double kTolerance = 1e-10;
  const auto [fit_step, show_step] = run_program(pc.name);
  ASSERT_FALSE(fit_step.is_null());
  const auto expected =
      read_reference_csv(std::string("korvel/programs/") + pc.name + "_expected.csv");
  ASSERT_EQ(expected.rows.size(), 1u);
  auto ref = [&](const std::string& n) {
    return expected.rows[0][static_cast<size_t>(expected.column(n))];
  };

  const std::vector<JsonTableView> levels = tables(fit_step, "ClassLevels");
  ASSERT_EQ(levels.size(), 1u);
  const auto want = expected_levels(pc.name);
  ASSERT_EQ(levels[0].row_count(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(levels[0].text(i, "Class"), want[i].first);
    EXPECT_EQ(levels[0].text(i, "Values"), want[i].second) << want[i].first;
  }

  const std::vector<JsonTableView> fitted = tables(fit_step, "ParameterEstimates");
  const std::vector<JsonTableView> stats = tables(fit_step, "FitStatistics");
  const std::vector<JsonTableView> shown = tables(show_step, "ParameterEstimates");
  ASSERT_EQ(fitted.size(), 1u);
  ASSERT_EQ(stats.size(), 1u);
  ASSERT_EQ(shown.size(), 1u);
  const size_t columns = fitted[0].row_count();
  ASSERT_GE(expected.column("coef_" + std::to_string(columns - 1)), 0);
  ASSERT_LT(expected.column("coef_" + std::to_string(columns)), 0);
  ASSERT_EQ(shown[0].row_count(), columns);
  for (size_t j = 0; j < columns; ++j) {
    const std::string at = std::string(pc.name) + " column " + std::to_string(j);
    const double coef = ref("coef_" + std::to_string(j));
    const double se = ref("se_" + std::to_string(j));
    expect_close(coef, fitted[0].number(j, "Estimate"), kTolerance, at + " estimate");
    expect_close(se, fitted[0].number(j, "StdErr"), kTolerance, at + " standard error");
    expect_close(coef, shown[0].number(j, "Estimate"), kTolerance, at + " stored estimate");
    expect_close(se, shown[0].number(j, "StdErr"), kTolerance, at + " stored error");
    if (!pc.parameters.empty()) {
      ASSERT_EQ(pc.parameters.size(), columns);
      EXPECT_EQ(fitted[0].text(j, "Parameter"), pc.parameters[j]);
    }
  }
  expect_close(ref("deviance"), criterion(stats[0], "Deviance"), kTolerance, "deviance");
  expect_close(ref("m2ll"), criterion(stats[0], "-2 Log Likelihood"), kTolerance, "-2LL");
  expect_close(std::sqrt(ref("dispersion")), criterion(stats[0], "Root MSE"), kTolerance,
               "root MSE");
}

INSTANTIATE_TEST_SUITE_P(RReference, KorvelClassOptions, ::testing::ValuesIn(kClassOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every coding PARAM= names, one step each (warpbreaks_codings.qor), against
// lm with the coding's contrast matrix: estimates, standard errors, deviance
// and root MSE of each step.
TEST(KorvelCodings, EveryCodingAgreesWithR) {
  const std::string name = "warpbreaks_codings";
  const std::string out_dir = kelvorin_test::fresh_directory("korvel_programs_" + name);
  const auto r = run_command(std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
                             "/korvel/programs --json " + out_dir + "/doc.json " +
                             KELVORIN_SOURCE_DIR + "/tests/programs/" + name + ".qor 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  const Json docs = kelvorin_test::read_json_documents(out_dir + "/doc.json");
  const auto expected = read_reference_csv("korvel/programs/" + name + "_expected.csv");
  ASSERT_EQ(docs.size(), expected.rows.size());
  constexpr double kTolerance = 1e-10;
  for (size_t k = 0; k < expected.rows.size(); ++k) {
    auto ref = [&](const std::string& n) {
      return expected.rows[k][static_cast<size_t>(expected.column(n))];
    };
    const std::vector<JsonTableView> fitted = tables(docs[k], "ParameterEstimates");
    const std::vector<JsonTableView> stats = tables(docs[k], "FitStatistics");
    ASSERT_EQ(fitted.size(), 1u);
    ASSERT_EQ(stats.size(), 1u);
    const size_t columns = fitted[0].row_count();
    ASSERT_GE(expected.column("coef_" + std::to_string(columns - 1)), 0);
    ASSERT_LT(expected.column("coef_" + std::to_string(columns)), 0);
    for (size_t j = 0; j < columns; ++j) {
      const std::string at = "step " + std::to_string(k + 1) + " column " + std::to_string(j);
      expect_close(ref("coef_" + std::to_string(j)), fitted[0].number(j, "Estimate"), kTolerance,
                   at + " estimate");
      expect_close(ref("se_" + std::to_string(j)), fitted[0].number(j, "StdErr"), kTolerance,
                   at + " standard error");
    }
    expect_close(ref("deviance"), criterion(stats[0], "Deviance"), kTolerance, "deviance");
    expect_close(std::sqrt(ref("dispersion")), criterion(stats[0], "Root MSE"), kTolerance,
                 "root MSE");
  }
}

// The Model Information table says what each program fitted, iterations
// and the criteria met included for an iterative fit; Fit Statistics give the
// error degrees of freedom and, where the distribution has a dispersion, its
// estimates from the deviance and from Pearson's statistic (R's dispersion is
// the latter).
TEST(KorvelListing, ModelInformationAndFitStatisticsSayWhatWasFitted) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> info;  // without the iteration rows
    bool iterative;
    bool dispersion;
  } cases[] = {
      {"seatbelts_offset",
       {{"Data Set", "REF.SEATBELTS_OFFSET"},
        {"Response Variable", "killed"},
        {"Distribution", "Poisson"},
        {"Link Function", "Log"},
        {"Offset Variable", "logkms"},
        {"Coding", "GLM"}},
       true,
       false},
      {"esoph_trials",
       {{"Data Set", "REF.ESOPH_TRIALS"},
        {"Response Variable (Events)", "ncases"},
        {"Response Variable (Trials)", "n"},
        {"Distribution", "Binomial"},
        {"Link Function", "Probit"},
        {"Coding", "GLM"}},
       true,
       false},
      {"mtcars_gamma_identity",
       {{"Data Set", "REF.MTCARS_GAMMA_IDENTITY"},
        {"Response Variable", "mpg"},
        {"Distribution", "Gamma"},
        {"Link Function", "Identity"},
        {"Coding", "GLM"}},
       true,
       true},
      {"mtcars_wlm",
       {{"Data Set", "REF.MTCARS_WLM"},
        {"Response Variable", "mpg"},
        {"Distribution", "Normal"},
        {"Link Function", "Identity"},
        {"Weight Variable", "w"},
        {"Coding", "GLM"}},
       false,
       true},
      {"mtcars_freq_fraction",
       {{"Data Set", "REF.MTCARS_FREQ_FRACTION"},
        {"Response Variable", "mpg"},
        {"Distribution", "Normal"},
        {"Link Function", "Identity"},
        {"Frequency Variable", "f"},
        {"Coding", "GLM"}},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [fit_step, show_step] = run_program(c.name);
    ASSERT_FALSE(fit_step.is_null());
    const std::vector<JsonTableView> info = tables(fit_step, "ModelInfo");
    ASSERT_EQ(info.size(), 1u);
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 0; i < info[0].row_count(); ++i) {
      rows.emplace_back(info[0].text(i, "Description"), info[0].text(i, "Value"));
    }
    auto want = c.info;
    if (c.iterative) {
      ASSERT_EQ(rows.size(), want.size() + 3);
      const int iterations = std::atoi(rows[want.size()].second.c_str());
      EXPECT_GT(iterations, 1);
      want.emplace_back("Iterations", std::to_string(iterations));
      want.emplace_back("Convergence Criterion",
                        "relative deviance change below 1E-8 and relative estimate change "
                        "below 1E-10");
      want.emplace_back("Convergence Status", "Met");
    }
    EXPECT_EQ(rows, want);

    const auto expected =
        read_reference_csv(std::string("korvel/programs/") + c.name + "_expected.csv");
    auto ref = [&](const std::string& n) {
      return expected.rows[0][static_cast<size_t>(expected.column(n))];
    };
    const std::vector<JsonTableView> stats = tables(fit_step, "FitStatistics");
    ASSERT_EQ(stats.size(), 1u);
    const double df = criterion(stats[0], "Error Degrees of Freedom");
    const std::vector<JsonTableView> fitted = tables(fit_step, "ParameterEstimates");
    ASSERT_EQ(fitted.size(), 1u);
    // The observations used (frequencies counted) less the rank.
    const std::vector<JsonTableView> nobs = tables(fit_step, "NObs");
    ASSERT_EQ(nobs.size(), 1u);
    const double used = nobs[0].row_count() > 3 ? nobs[0].number(3, "N") : nobs[0].number(1, "N");
    EXPECT_EQ(df, used - ref("rank"));
    if (c.dispersion) {
      expect_close(ref("deviance") / df, criterion(stats[0], "Deviance / DF"), 1e-9,
                   "deviance / DF");
      expect_close(ref("dispersion"), criterion(stats[0], "Pearson Chi-Square / DF"), 1e-9,
                   "Pearson / DF");
    } else {
      EXPECT_TRUE(std::isnan(criterion(stats[0], "Deviance / DF")));
      EXPECT_TRUE(std::isnan(criterion(stats[0], "Pearson Chi-Square / DF")));
    }
  }
}

// A spline program run and its R reference of one row: the fitting step's
// parameter estimates and fit statistics and the later step's SHOW of the
// stored parameters, one table each.
class KorvelSpline : public ::testing::Test {
 protected:
  void run(const std::string& program, const std::string& reference) {
    std::tie(fit_step_, show_step_) = run_program(program);
    ASSERT_FALSE(fit_step_.is_null());
    expected_ = read_reference_csv(reference);
    ASSERT_EQ(expected_.rows.size(), 1u);
    const auto one = [](const Json& document, const std::string& name, JsonTableView* table) {
      const std::vector<JsonTableView> found = tables(document, name);
      ASSERT_EQ(found.size(), 1u) << name;
      *table = found[0];
    };
    ASSERT_NO_FATAL_FAILURE(one(fit_step_, "ParameterEstimates", &fitted_));
    ASSERT_NO_FATAL_FAILURE(one(fit_step_, "FitStatistics", &stats_));
    ASSERT_NO_FATAL_FAILURE(one(show_step_, "ParameterEstimates", &shown_));
  }
  double ref(const std::string& n) const {
    return expected_.rows[0][static_cast<size_t>(expected_.column(n))];
  }

  Json fit_step_, show_step_;
  kelvorin_test::ReferenceTable expected_;
  JsonTableView fitted_{nullptr}, stats_{nullptr}, shown_{nullptr};
};

// A spline EFFECT: the basis differs from R's bs() in its boundary knots, so
// the fit is compared where the basis does not matter: deviance,
// -2 log-likelihood, root MSE and the number of estimable parameters; the
// later step shows as many parameters as the fit made.
TEST_F(KorvelSpline, ASplineEffectFitsRsSplineSpace) {
  ASSERT_NO_FATAL_FAILURE(run("mtcars_spline", "korvel/programs/mtcars_spline_expected.csv"));
  expect_close(ref("deviance"), criterion(stats_, "Deviance"), 1e-10, "deviance");
  expect_close(ref("m2ll"), criterion(stats_, "-2 Log Likelihood"), 1e-10, "-2LL");
  expect_close(std::sqrt(ref("dispersion")), criterion(stats_, "Root MSE"), 1e-10, "root MSE");
  int estimable = 0;
  for (size_t i = 0; i < fitted_.row_count(); ++i) estimable += fitted_.number(i, "DF") == 1.0;
  EXPECT_EQ(estimable, static_cast<int>(ref("rank")));
  // Intercept, three levels of cyl, seven spline columns.
  EXPECT_EQ(fitted_.row_count(), 11u);
  EXPECT_EQ(shown_.row_count(), fitted_.row_count());
}

// A clamped cubic knot vector given whole with four copies of each end knot,
// on x = 1 .. 9 (tests/reference/constructed/make_knot_vectors.R): the knots
// enclose the data, so the fit runs, and it is R's lm on splineDesign over the
// same knots. Of the seven spline columns the first and the last are zero
// over the data and the sixth is aliased with the intercept; the others are
// R's columns and estimate R's coefficients, also as SHOW lists them.
TEST_F(KorvelSpline, AClampedKnotVectorFitsAsRsSplineDesign) {
  ASSERT_NO_FATAL_FAILURE(run("clamped_spline", "constructed/knot_vector_fit.csv"));
  const std::vector<std::string> estimates{"int", "", "b2", "b3", "b4", "b5", "", ""};
  ASSERT_EQ(fitted_.row_count(), estimates.size());
  ASSERT_EQ(shown_.row_count(), estimates.size());
  for (size_t j = 0; j < estimates.size(); ++j) {
    const std::string at = "column " + std::to_string(j);
    if (estimates[j].empty()) {
      EXPECT_EQ(fitted_.number(j, "DF"), 0.0) << at;
      continue;
    }
    EXPECT_EQ(fitted_.number(j, "DF"), 1.0) << at;
    expect_close(ref(estimates[j]), fitted_.number(j, "Estimate"), 1e-10, at + " estimate");
    expect_close(ref(estimates[j]), shown_.number(j, "Estimate"), 1e-10, at + " stored");
  }
  expect_close(ref("deviance"), criterion(stats_, "Deviance"), 1e-10, "deviance");
}

}  // namespace
