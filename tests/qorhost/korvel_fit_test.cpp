// The KORVEL fitting core against R's lm and glm (tests/reference/korvel/,
// made by make_reference.R there), and its own identities: frequencies
// equal repeated rows, any thread count gives the same bits, aliased columns.
#include "qorhost/procs/korvel_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "numeric/links.h"
#include "qorhost/procs/korvel_tables.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::read_reference_csv;
using kelvorin_test::ReferenceTable;

// An in-memory fit problem: one entry of y per row, and columns values of x per row, so row i
// starts at x[i * columns]. rows() counts y alone, so x has to be filled to match it. The w and f
// vectors may stay empty as long as no FitInput is pointed at them.
struct DenseData {
  int32_t columns = 0;
  std::vector<double> x;  // row-major
  std::vector<double> y, w, f;
  int64_t rows() const { return static_cast<int64_t>(y.size()); }

  // The design callback: the row's non-zero columns only.
  korvel::DesignRow design() const {
    // The callback captures this, so the DenseData has to outlive every FitInput that holds it,
    // and a copy of the struct needs a callback of its own. The caller provides room for up to
    // columns entries in index and value; the return value says how many were written. A row 1, 0,
    // 5 gives indices 0 and 2, values 1 and 5, and returns 2.
    return [this](int64_t i, int32_t* index, double* value) {
      int32_t n = 0;
      for (int32_t j = 0; j < columns; ++j) {
        const double v = x[i * columns + j];
        if (v != 0.0) {
          index[n] = j;
          value[n] = v;
          ++n;
        }
      }
      return n;
    };
  }
};

// Loads one reference data set. The columns before y are the design, so the position of y is also
// the number of design columns: with y in column 3, columns is 3 and x takes fields 0 to 2 of each
// row. The fields w and f are found by name and may stand anywhere after y.
DenseData read_data(const std::string& name) {
  const ReferenceTable t = read_reference_csv("korvel/" + name + "_data.csv");
  DenseData d;
  const int yc = t.column("y");
  d.columns = yc;
  for (const auto& row : t.rows) {
    d.x.insert(d.x.end(), row.begin(), row.begin() + yc);
    d.y.push_back(row[yc]);
    d.w.push_back(row[t.column("w")]);
    d.f.push_back(row[t.column("f")]);
  }
  return d;
}

// Runs one fit with the weights and frequencies of d. The input only borrows the vectors of d,
// which is enough because fit_model has returned before d can go away. The convergence criterion
// of 1e-13 lies below the tightest tolerance compared in these tests, 1e-11, so a looser value
// here could show up as a false mismatch.
korvel::FitResult fit(const DenseData& d, int32_t dist, uint32_t link, int32_t threads = 1) {
  korvel::FitInput in;
  in.rows = d.rows();
  in.columns = d.columns;
  in.design = d.design();
  in.response = d.y.data();
  in.weight = d.w.data();
  in.frequency = d.f.data();
  in.distribution = dist;
  in.link = link;
  in.converge = 1e-13;
  in.max_iterations = 100;
  in.threads = threads;
  return korvel::fit_model(in);
}

// Compares relative to the expected value, so the order of the first two arguments matters. An
// expected 200 with rel 1e-9 allows a difference of 2e-7. A NaN in the reference is a demand in
// itself: the actual value has to be NaN too.
void expect_close(double expected, double actual, double rel, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    return;
  }
  // For an expected 0 the relative part vanishes and only 1e-300 is left, which in practice asks
  // for 0. A NaN result against a finite expectation fails here, since any comparison with NaN is
  // false.
  EXPECT_LE(std::fabs(actual - expected), rel * std::fabs(expected) + 1e-300)
      << what << ": expected " << expected << " got " << actual;
}

// One reference fit. The name is the stem of both files, _data.csv and _expected.csv, and also
// becomes the test's name suffix, so it may hold only letters, digits and underscores.
struct Case {
  const char* name;
  int32_t distribution;
  uint32_t link;
  double tolerance;  // relative
};

class KorvelAgainstR : public ::testing::TestWithParam<Case> {};

TEST_P(KorvelAgainstR, EstimatesErrorsAndFitStatistics) {
  const Case& c = GetParam();
  const DenseData d = read_data(c.name);
  const ReferenceTable e = read_reference_csv(std::string("korvel/") + c.name + "_expected.csv");
  // The expected file holds a single row with one column per statistic. The check has to stop the
  // test, because rows[0] is read right after it.
  ASSERT_EQ(e.rows.size(), 1u);
  const auto& v = e.rows[0];
  const korvel::FitResult r = fit(d, c.distribution, c.link);
  // These two statuses end the test, since comparing numbers from such a fit would only bury the
  // cause. Any other status goes on to the comparison.
  ASSERT_NE(r.status, korvel::FitStatus::kBadFit) << r.message;
  ASSERT_NE(r.status, korvel::FitStatus::kNotConverged) << r.message;
  EXPECT_EQ(r.rank, static_cast<int32_t>(v[e.column("rank")]));
  for (int32_t j = 0; j < d.columns; ++j) {
    const double coef = v[e.column("coef_" + std::to_string(j))];
    // A NaN coefficient in the reference marks a column that is a linear combination of others.
    // The fit has to flag the same column, not just the same number of them, and report it as
    // estimate 0 with a NaN standard error. That is why both sides have to drop the same one of a
    // dependent set.
    if (std::isnan(coef)) {
      EXPECT_TRUE(r.aliased[j]) << "column " << j;
      EXPECT_EQ(r.estimate[j], 0.0);
      EXPECT_TRUE(std::isnan(r.std_error[j]));
      continue;
    }
    EXPECT_FALSE(r.aliased[j]) << "column " << j;
    expect_close(coef, r.estimate[j], c.tolerance, "estimate " + std::to_string(j));
    expect_close(v[e.column("se_" + std::to_string(j))], r.std_error[j], c.tolerance,
                 "standard error " + std::to_string(j));
  }
  expect_close(v[e.column("dispersion")], r.dispersion, c.tolerance, "dispersion");
  expect_close(v[e.column("deviance")], r.deviance, c.tolerance, "deviance");
  expect_close(v[e.column("loglik")], r.log_likelihood, c.tolerance, "log-likelihood");
}

// Closed-form fits (least squares) to 1e-9 relative or better; Longley's
// design is ill-conditioned (the sweep works on its normal equations), so it
// gets what a double-precision sweep of them reaches. Iterative fits are
// compared with R's maximum-likelihood estimates (glm converged to 1e-14 and
// polished by further scoring steps): with a non-canonical link the scoring
// iteration converges only linearly, and the criterion on the estimates'
// change takes it to them as it does for a canonical link.
INSTANTIATE_TEST_SUITE_P(
    RReference, KorvelAgainstR,
    ::testing::Values(Case{"warpbreaks_lm", korvel::kDistNormal, kLinkIdentity, 1e-11},
                      Case{"toothgrowth_lm", korvel::kDistNormal, kLinkIdentity, 1e-11},
                      Case{"mtcars_wlm", korvel::kDistNormal, kLinkIdentity, 1e-9},
                      Case{"longley_lm", korvel::kDistNormal, kLinkIdentity, 1e-6},
                      Case{"singular_lm", korvel::kDistNormal, kLinkIdentity, 1e-10},
                      Case{"warpbreaks_poisson", korvel::kDistPoisson, kLinkLog, 1e-9},
                      Case{"insectsprays_poisson", korvel::kDistPoisson, kLinkLog, 1e-9},
                      Case{"mtcars_logit", korvel::kDistBinomial, kLinkLogit, 1e-9},
                      Case{"mtcars_probit", korvel::kDistBinomial, kLinkProbit, 1e-9},
                      Case{"mtcars_cloglog", korvel::kDistBinomial, kLinkCloglog, 1e-9},
                      Case{"mtcars_loglog", korvel::kDistBinomial, kLinkLoglog, 1e-9},
                      Case{"esoph_logit", korvel::kDistBinomial, kLinkLogit, 1e-9},
                      Case{"toothgrowth_gamma_log", korvel::kDistGamma, kLinkLog, 1e-9},
                      Case{"mtcars_gamma_inverse", korvel::kDistGamma, kLinkReciprocal, 1e-9},
                      Case{"mtcars_ig", korvel::kDistInverseGaussian, kLinkPowerMinusTwo, 1e-9},
                      Case{"mtcars_ig_log", korvel::kDistInverseGaussian, kLinkLog, 1e-9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KorvelFit, FrequenciesActAsRepeatedRows) {
  DenseData d = read_data("warpbreaks_lm");
  // The copy is taken for its column count; the rows are then rebuilt from nothing. Only d gets
  // the new frequencies.
  DenseData repeated = d;
  repeated.x.clear();
  repeated.y.clear();
  repeated.w.clear();
  repeated.f.clear();
  for (int64_t i = 0; i < d.rows(); ++i) {
    // The frequencies cycle through 1, 2, 3, so rows 0 to 3 give 1, 2, 3 and 1 copies in the
    // repeated data, each copy with frequency 1.
    d.f[i] = 1 + i % 3;
    for (int k = 0; k < d.f[i]; ++k) {
      repeated.x.insert(repeated.x.end(), d.x.begin() + i * d.columns,
                        d.x.begin() + (i + 1) * d.columns);
      repeated.y.push_back(d.y[i]);
      repeated.w.push_back(d.w[i]);
      repeated.f.push_back(1);
    }
  }
  // The same data go through both kinds of fit: the closed-form least squares and the iterative
  // scoring.
  for (auto [dist, link] :
       {std::pair{korvel::kDistNormal, kLinkIdentity}, std::pair{korvel::kDistPoisson, kLinkLog}}) {
    const korvel::FitResult a = fit(d, dist, link);
    const korvel::FitResult b = fit(repeated, dist, link);
    // The repeated data have one row per unit of frequency, so this holds only if the observations
    // are counted as the sum of the frequencies and not as the rows of d. The error degrees of
    // freedom, and with them the standard errors, depend on that count.
    EXPECT_EQ(a.observations, b.observations);
    for (int32_t j = 0; j < d.columns; ++j) {
      expect_close(b.estimate[j], a.estimate[j], 1e-11, "estimate");
      expect_close(b.std_error[j], a.std_error[j], 1e-11, "standard error");
    }
    expect_close(b.log_likelihood, a.log_likelihood, 1e-11, "log-likelihood");
  }
}

TEST(KorvelFit, ThreadCountDoesNotChangeBits) {
  // Enough rows for several blocks: the esoph design repeated.
  const DenseData base = read_data("esoph_logit");
  DenseData d = base;
  for (int k = 0; k < 400; ++k) {
    // The source is base and not d, because inserting a vector's own range into itself is
    // undefined. With the copy made above, d ends up with 401 times the rows of base.
    d.x.insert(d.x.end(), base.x.begin(), base.x.end());
    d.y.insert(d.y.end(), base.y.begin(), base.y.end());
    d.w.insert(d.w.end(), base.w.begin(), base.w.end());
    d.f.insert(d.f.end(), base.f.begin(), base.f.end());
  }
  const korvel::FitResult one = fit(d, korvel::kDistBinomial, kLinkLogit, 1);
  for (int32_t threads : {2, 3, 8}) {
    const korvel::FitResult many = fit(d, korvel::kDistBinomial, kLinkLogit, threads);
    EXPECT_EQ(one.iterations, many.iterations);
    // memcmp asks for identical bits, which is stricter than ==: it tells 0.0 from -0.0, and it
    // also accepts a NaN that has the same bits on both sides. Floating-point sums depend on their
    // order, so this fails if the order of adding up varies with the thread count.
    EXPECT_EQ(0, std::memcmp(one.estimate.data(), many.estimate.data(),
                             one.estimate.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(one.covariance.data(), many.covariance.data(),
                             one.covariance.size() * sizeof(double)));
    EXPECT_EQ(one.deviance, many.deviance);
  }
}

TEST(KorvelFit, SeparatedDataAreReported) {
  DenseData d;
  d.columns = 2;
  for (int i = 0; i < 20; ++i) {
    d.x.push_back(1);
    d.x.push_back(i);
    // The response is 0 for x from 0 to 9 and 1 from 10 to 19, so a cut between 9 and 10 splits it
    // perfectly. The logistic likelihood then keeps rising as the slope grows and has no finite
    // maximum.
    d.y.push_back(i < 10 ? 0 : 1);
    d.w.push_back(1);
    d.f.push_back(1);
  }
  // The input is filled by hand here, so weight, frequency, link, criterion and thread count keep
  // the defaults of FitInput, unlike in fit().
  korvel::FitInput in;
  in.rows = d.rows();
  in.columns = d.columns;
  in.design = d.design();
  in.response = d.y.data();
  in.distribution = korvel::kDistBinomial;
  const korvel::FitResult r = korvel::fit_model(in);
  EXPECT_EQ(r.status, korvel::FitStatus::kSeparated) << r.message;
  EXPECT_FALSE(r.message.empty());
}

TEST(KorvelFit, RefusesBadStarts) {
  DenseData d;
  d.columns = 1;
  d.x = {1, 1, 1};
  d.y = {1, 0, 2};
  // One input serves all three cases and is changed step by step, so the order of the assignments
  // matters.
  korvel::FitInput in;
  in.rows = d.rows();
  in.columns = 1;
  in.design = d.design();
  in.response = d.y.data();
  in.distribution = korvel::kDistGamma;  // a zero response has no gamma mean
  EXPECT_EQ(korvel::fit_model(in).status, korvel::FitStatus::kBadFit);
  // One flag per row, all of them 0. The zero response under the gamma distribution is still in
  // place, so having no rows has to be noticed before the responses are judged. The type is char
  // because vector<bool> has no data() to point at.
  std::vector<char> used = {0, 0, 0};
  in.used = used.data();
  EXPECT_EQ(korvel::fit_model(in).status, korvel::FitStatus::kNoObservations);
  // Without this reset the next fit would again end with kNoObservations and never reach its own
  // check.
  in.used = nullptr;
  in.distribution = korvel::kDistBinomial;
  in.link = kLinkLog;
  EXPECT_EQ(korvel::fit_model(in).status, korvel::FitStatus::kBadFit);
}

// The tables a fit prints, against R's summary tables: p-values from t with
// the error degrees of freedom where the scale is estimated, from the Wald
// chi-square otherwise; AIC and BIC as R counts parameters (the scale
// included where it is estimated); an aliased parameter shown with DF 0.
class KorvelTables : public kelvorin_test::HostFixture {};

TEST_F(KorvelTables, ParameterEstimatesAndFitStatisticsAgainstR) {
  // The tolerances are wider than for the estimates, as a p-value magnifies the error of its
  // statistic: far in the normal tail a relative error grows by about the square of z, some 25
  // times at z = 5.
  const Case cases[] = {{"warpbreaks_lm", korvel::kDistNormal, kLinkIdentity, 1e-9},
                        {"singular_lm", korvel::kDistNormal, kLinkIdentity, 1e-9},
                        {"warpbreaks_poisson", korvel::kDistPoisson, kLinkLog, 1e-8},
                        {"toothgrowth_gamma_log", korvel::kDistGamma, kLinkLog, 1e-8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DenseData d = read_data(c.name);
    const ReferenceTable e = read_reference_csv(std::string("korvel/") + c.name + "_expected.csv");
    const auto& v = e.rows[0];
    const korvel::FitResult r = fit(d, c.distribution, c.link);
    std::vector<std::string> names;
    for (int32_t j = 0; j < d.columns; ++j) {
      names.push_back("b" + std::to_string(j));
    }
    // The session keeps the tables of earlier cases, so the number already there is the index of
    // the one printed next. The same index serves the FitStatistics tables below, which works
    // because each pass prints exactly one table of each kind.
    const size_t before =
        kelvorin_test::captured_document(session()).tables("ParameterEstimates").size();
    qor::korvel_parameter_table(session().output(), names, r);
    qor::korvel_fit_statistics_table(session().output(), c.distribution, r);
    const auto doc = kelvorin_test::captured_document(session());
    const auto pe = doc.tables("ParameterEstimates").at(before);
    const auto fs = doc.tables("FitStatistics").at(before);
    // The column is chosen by what the fit says about its scale, so a wrong dispersion_estimated
    // shows up as a lookup in the wrong column.
    const std::string p_column = r.dispersion_estimated ? "Probt" : "ProbChiSq";
    // Aliased parameters keep their row in the table, so row j belongs to design column j. The
    // loop below relies on it.
    ASSERT_EQ(pe.row_count(), static_cast<size_t>(d.columns));
    for (int32_t j = 0; j < d.columns; ++j) {
      const double p = v[e.column("p_" + std::to_string(j))];
      // The table shows a missing estimate for an aliased parameter although the FitResult holds
      // 0.0 for it, so a reader cannot take it for a fitted zero.
      if (std::isnan(p)) {
        EXPECT_EQ(pe.number(j, "DF"), 0);
        EXPECT_EQ(pe.value(j, "Estimate").kind, qor::output::Value::Kind::Missing);
        continue;
      }
      EXPECT_EQ(pe.number(j, "DF"), 1);
      expect_close(p, pe.number(j, p_column), c.tolerance, "p-value " + std::to_string(j));
    }
    // Rows count from 0, so these are the second and fourth lines of the table. The label is
    // checked before each number, so that a reordered table is not mistaken for a wrong value.
    EXPECT_EQ(fs.text(1, "Criterion"), "AIC (smaller is better)");
    expect_close(v[e.column("aic")], fs.number(1, "Value"), c.tolerance, "AIC");
    EXPECT_EQ(fs.text(3, "Criterion"), "BIC (smaller is better)");
    expect_close(v[e.column("bic")], fs.number(3, "Value"), c.tolerance, "BIC");
  }
}

TEST_F(KorvelTables, ClassLevelsAndObservations) {
  qor::korvel_class_levels_table(session().output(),
                                 {{"wool", {"A", "B"}}, {"tension", {"H", "L", "M"}}});
  // With the flag true the second pair of counts, 80 and 70, is printed below the first, which
  // gives the four rows checked below.
  qor::korvel_nobs_table(session().output(), 60, 54, true, 80, 70);
  const auto doc = kelvorin_test::captured_document(session());
  const auto cl = doc.table("ClassLevels");
  EXPECT_EQ(cl.texts("Class"), (std::vector<std::string>{"wool", "tension"}));
  EXPECT_EQ(cl.numbers("Levels"), (std::vector<double>{2, 3}));
  // The levels of a variable are joined with single blanks, in the order they were passed.
  EXPECT_EQ(cl.text(1, "Values"), "H L M");
  const auto n = doc.table("NObs");
  EXPECT_EQ(n.numbers("N"), (std::vector<double>{60, 54, 80, 70}));
}

}  // namespace
