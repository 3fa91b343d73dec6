// The statistics of one observation of a SCORE run, by the cases that need
// their own look: a response of four levels (cumulative and generalized
// logit, every level and the observed one only), generalized-logit linear
// predictors beyond the largest exponent of a double, the reference level's
// row, the level text of an observation that cannot be scored, the DF=
// option with and without asymptotic inference, the probabilities of a
// generalized logit with an offset, and the generic and AVX builds giving the
// same output. Numbers against R (tests/reference/score/make_score_obs.R and
// make_score.R).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/module.h"
#include "host/binding.h"
#include "numeric/links.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;

using kelvorin_test::FittedModelFixture;
using kelvorin_test::PostfitFit;
using kelvorin_test::ReferenceTable;
using Table = kelvorin_test::CsvTable;

constexpr int32_t kDistMultinomial = 11;
constexpr int32_t kDdfInfiniteDf = 1;
constexpr int kLevels = 4;

bool close_to(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= tol * std::max(1.0, std::fabs(want));
}

// The four-level fits of make_score_obs.R: "key v1 v2 ..." lines. With
// covariate, the generalized logit on wool, tension and x.
FittedModelFixture four_level_fit(bool cumulative, bool covariate = false) {
  FittedModelFixture f;
  f.fit = cumulative ? PostfitFit::kCumulativeLogit : PostfitFit::kGeneralizedLogit;
  f.name = cumulative  ? "warpbreaks4_polr"
           : covariate ? "warpbreaks4x_multinom"
                       : "warpbreaks4_multinom";
  f.data = "warpbreaks4_data";
  f.statements = covariate ? "class wool tension y4; model y4 = wool tension x;"
                           : "class wool tension y4; model y4 = wool tension;";
  f.distribution = kDistMultinomial;
  f.link = static_cast<int32_t>(cumulative ? kLinkCumulativeLogit : kLinkLogInverseOnly);
  f.ddf_method = kDdfInfiniteDf;
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/score/" + f.name + ".txt");
  EXPECT_TRUE(in.good()) << f.name;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<double> values;
    double v = 0;
    while (words >> v) values.push_back(v);
    if (key == "parameters") f.parameters = values;
    if (key == "covariance") f.covariance = values;
    if (key == "nobs") f.nobs = values.at(0);
  }
  return f;
}

// The observations of warpbreaks4_data.csv: the response level of each.
std::vector<int> observed_levels() {
  const kelvorin_test::TextTable d = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/postfit/warpbreaks4_data.csv");
  std::vector<int> y;
  const int c = d.column("y4");
  EXPECT_GE(c, 0);
  for (const auto& row : d.rows) y.push_back(std::stoi(row.at(static_cast<size_t>(c))));
  return y;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

class ScoreObservation : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("scoreobs_");
  }
  void run(const std::string& program) { qor::run_program(session(), program); }
  Table out(const std::string& member) {
    return kelvorin_test::read_csv_table(dir_ + "/" + member + ".csv");
  }
  std::string text_of(const std::string& member) {
    std::ifstream in(dir_ + "/" + member + ".csv");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& member) { return fs::exists(dir_ + "/" + member + ".csv"); }
  size_t said(int group, int number) const { return message_args(group, number).size(); }
  void write(const std::string& member, const std::string& text) {
    std::ofstream(dir_ + "/" + member + ".csv") << text;
  }
  // The fit built by the fitted-model builder, its SCORE statements run.
  int score_fit(const FittedModelFixture& f, const std::string& statements) {
    const int32_t status = kelvorin_test::run_statements_on_fit(session(), f, statements);
    return status;
  }
};

// Four response levels scored on their own data with ILINK: a cumulative
// logit writes three rows per observation (P(Y <= l) for l = 1, 2, 3), a
// generalized logit four (P(Y = l) with its delta-method standard error and
// z limits cut to [0, 1]); with OBSCAT only the row of the observed level.
// A cumulative observation at the last level has no row of its own (l runs
// over the K - 1 cumulative rows), so OBSCAT writes none for it.
TEST_F(ScoreObservation, FourLevelsWriteTheirRows) {
  const std::vector<int> y = observed_levels();
  ASSERT_EQ(y.size(), 54u);
  const struct {
    bool cumulative;
    bool obscat;
    const char* fixture;
    std::vector<const char*> columns;  // compared with the fixture's columns of the same name
  } cases[] = {
      {true, false, "score/warpbreaks4_polr_score.csv", {"Predicted"}},
      {true, true, "score/warpbreaks4_polr_score.csv", {"Predicted"}},
      {false,
       false,
       "score/warpbreaks4_multinom_score.csv",
       {"Predicted", "StdErr", "LCLM", "UCLM"}},
      {false,
       true,
       "score/warpbreaks4_multinom_score.csv",
       {"Predicted", "StdErr", "LCLM", "UCLM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cumulative ? "cumulative" : "generalized logit") +
                 (c.obscat ? ", obscat" : ""));
    const std::string member =
        std::string(c.cumulative ? "cum" : "glogit") + (c.obscat ? "_obs" : "");
    EXPECT_EQ(score_fit(four_level_fit(c.cumulative),
                        "score data=pfdata.warpbreaks4_data out=lab." + member +
                            " predicted stderr lclm uclm ilink" + (c.obscat ? " obscat;" : ";")),
              0);
    const Table t = out(member);
    const ReferenceTable ref = kelvorin_test::read_reference_csv(c.fixture);
    const int per_obs = c.cumulative ? kLevels - 1 : kLevels;
    // (observation, level) of every row expected, in order.
    std::vector<std::pair<size_t, int>> rows;
    for (size_t i = 0; i < y.size(); ++i) {
      for (int l = 1; l <= per_obs; ++l) {
        if (!c.obscat || l == y[i]) rows.emplace_back(i, l);
      }
    }
    ASSERT_EQ(t.rows.size(), rows.size());
    ASSERT_GE(t.column("_LEVEL_"), 0);
    for (size_t k = 0; k < rows.size(); ++k) {
      const auto [i, l] = rows[k];
      EXPECT_EQ(trimmed(t.rows[k][static_cast<size_t>(t.column("_LEVEL_"))]), std::to_string(l))
          << "row " << k;
      for (const char* name : c.columns) {
        // The cumulative fixture: one line per observation, column c<l>;
        // the generalized-logit one: one line per (observation, level).
        const double want =
            c.cumulative ? ref.rows[i][static_cast<size_t>(ref.column("c" + std::to_string(l)))]
                         : ref.rows[i * kLevels + static_cast<size_t>(l - 1)]
                                   [static_cast<size_t>(ref.column(name))];
        EXPECT_TRUE(close_to(t.number(k, name), want, 1e-9))
            << name << " observation " << i + 1 << " level " << l << ": " << t.number(k, name)
            << " vs " << want;
      }
      if (!c.cumulative) {
        EXPECT_GE(t.number(k, "LCLM"), 0.0);
        EXPECT_LE(t.number(k, "UCLM"), 1.0);
      }
    }
  }
}

// A generalized logit with a covariate (design rows of other values than 0
// and 1): the probabilities against nnet::multinom's.
TEST_F(ScoreObservation, GeneralizedLogitWithACovariateAgreesWithR) {
  EXPECT_EQ(score_fit(four_level_fit(false, true),
                      "score data=pfdata.warpbreaks4_data out=lab.x predicted ilink;"),
            0);
  const Table t = out("x");
  const ReferenceTable ref =
      kelvorin_test::read_reference_csv("score/warpbreaks4x_multinom_score.csv");
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  for (size_t k = 0; k < ref.rows.size(); ++k) {
    const double want = ref.rows[k][static_cast<size_t>(ref.column("Predicted"))];
    EXPECT_TRUE(close_to(t.number(k, "Predicted"), want, 1e-9))
        << "row " << k << ": " << t.number(k, "Predicted") << " vs " << want;
  }
}

// OBSCAT on observations whose response is missing, or absent from the
// data: no row is written for them (no level is observed); the others get
// the row of their observed level, a cumulative observation at the last
// level none.
TEST_F(ScoreObservation, ObservedLevelOnlyWithoutAnObservedLevel) {
  write("someys", "y4,wool,tension\n,A,L\n2,A,L\n4,B,H\n");
  write("noys", "wool,tension\nA,L\nB,H\n");
  const struct {
    bool cumulative;
    const char* data;
    std::vector<std::string> levels;  // _LEVEL_ of the rows written
  } cases[] = {
      {false, "someys", {"2", "4"}},
      {true, "someys", {"2"}},
      {false, "noys", {}},
      {true, "noys", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data) + (c.cumulative ? " cumulative" : " generalized logit"));
    score_fit(four_level_fit(c.cumulative),
              std::string("score data=lab.") + c.data + " out=lab.o predicted ilink obscat;");
    const Table t = out("o");
    ASSERT_EQ(t.rows.size(), c.levels.size());
    for (size_t k = 0; k < t.rows.size(); ++k) {
      EXPECT_EQ(trimmed(t.rows[k][static_cast<size_t>(t.column("_LEVEL_"))]), c.levels[k]);
      EXPECT_FALSE(std::isnan(t.number(k, "Predicted")));
    }
    fs::remove(dir_ + "/o.csv");
  }
}

// Linear predictors far beyond 709.78 (800 added to the intercepts of some
// levels), or each below it with a sum of exponentials beyond the largest
// double (708.5 added to three levels): no overflow, the probabilities of
// every observation sum to 1, the reference level's probability is there
// (0 or nearly). One level above the bound takes all the probability;
// levels above it or near it share it as their predictors say (R, with the
// exponents shifted by their largest).
TEST_F(ScoreObservation, GeneralizedLogitBeyondTheExponentBound) {
  const struct {
    std::vector<int> shifted;  // levels (1-based) whose intercept gets `by` more
    double by;
    const char* fixture;  // R's probabilities, or none: level 1 takes all
  } cases[] = {
      {{1}, 800, nullptr},
      {{1, 2}, 800, "score/warpbreaks4_overflow_score.csv"},
      // Each exponential a double, their sum beyond the largest one.
      {{1, 2, 3}, 708.5, "score/warpbreaks4_nearbound_score.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shifted.size());
    FittedModelFixture f = four_level_fit(false);
    // The intercept of level k sits at parameter k - 1.
    for (int level : c.shifted) f.parameters[static_cast<size_t>(level - 1)] += c.by;
    EXPECT_EQ(score_fit(f,
                        "score data=pfdata.warpbreaks4_data out=lab.big predicted stderr "
                        "lclm uclm ilink;"),
              0);
    const Table t = out("big");
    ASSERT_EQ(t.rows.size(), 54u * kLevels);
    ReferenceTable ref;
    if (c.fixture != nullptr) ref = kelvorin_test::read_reference_csv(c.fixture);
    for (size_t i = 0; i < 54; ++i) {
      double sum = 0;
      for (size_t l = 0; l < kLevels; ++l) {
        const size_t k = i * kLevels + l;
        const double p = t.number(k, "Predicted");
        ASSERT_FALSE(std::isnan(p)) << "observation " << i + 1 << " level " << l + 1;
        sum += p;
        if (c.fixture == nullptr) {
          EXPECT_EQ(p, l == 0 ? 1.0 : 0.0) << "observation " << i + 1 << " level " << l + 1;
          continue;
        }
        for (const char* name : {"Predicted", "StdErr", "LCLM", "UCLM"}) {
          const double want = ref.rows[k][static_cast<size_t>(ref.column(name))];
          EXPECT_TRUE(close_to(t.number(k, name), want, 1e-9))
              << name << " observation " << i + 1 << " level " << l + 1 << ": " << t.number(k, name)
              << " vs " << want;
        }
      }
      EXPECT_NEAR(sum, 1.0, 1e-14) << "observation " << i + 1;
    }
    fs::remove(dir_ + "/big.csv");
  }
}

// A missing coefficient (level 2's tension H) makes the linear predictors
// missing (each is a sum over every parameter), and then no level has a
// probability: none is 1 for want of the others.
TEST_F(ScoreObservation, GeneralizedLogitWithAMissingCoefficient) {
  FittedModelFixture f = four_level_fit(false);
  // Design column j (1: intercept, 2-3: wool A B, 4-6: tension H L M) of
  // level k sits at parameter (j - 1)(K - 1) + k.
  f.parameters.at((4 - 1) * (kLevels - 1) + 2 - 1) = std::nan("");
  EXPECT_EQ(score_fit(f, "score data=pfdata.warpbreaks4_data out=lab.m predicted stderr ilink;"),
            0);
  const Table t = out("m");
  ASSERT_EQ(t.rows.size(), 54u * kLevels);
  for (size_t k = 0; k < t.rows.size(); ++k) {
    EXPECT_TRUE(std::isnan(t.number(k, "Predicted"))) << "row " << k;
    EXPECT_TRUE(std::isnan(t.number(k, "StdErr"))) << "row " << k;
  }
}

// The reference level (4) of a generalized logit: on the linear scale its
// predictor is 0 and has no standard error or limits; the other levels'
// predictors are log(p_l / p_4) with R's probabilities. With ILINK its
// probability, standard error and limits are there.
TEST_F(ScoreObservation, GeneralizedLogitReferenceLevel) {
  EXPECT_EQ(score_fit(four_level_fit(false),
                      "score data=pfdata.warpbreaks4_data out=lab.lin predicted stderr lclm uclm;"
                      "score data=pfdata.warpbreaks4_data out=lab.mu predicted stderr lclm uclm "
                      "ilink;"),
            0);
  const Table lin = out("lin");
  const Table mu = out("mu");
  const ReferenceTable ref =
      kelvorin_test::read_reference_csv("score/warpbreaks4_multinom_score.csv");
  ASSERT_EQ(lin.rows.size(), ref.rows.size());
  ASSERT_EQ(mu.rows.size(), ref.rows.size());
  const size_t p = static_cast<size_t>(ref.column("Predicted"));
  for (size_t k = 0; k < ref.rows.size(); ++k) {
    SCOPED_TRACE(k);
    const size_t i = k / kLevels;
    const bool reference = k % kLevels == kLevels - 1;
    const double want = std::log(ref.rows[k][p] / ref.rows[i * kLevels + kLevels - 1][p]);
    if (reference) {
      EXPECT_EQ(lin.number(k, "Predicted"), 0.0);
      EXPECT_TRUE(std::isnan(lin.number(k, "StdErr")));
      EXPECT_TRUE(std::isnan(lin.number(k, "LCLM")));
      EXPECT_TRUE(std::isnan(lin.number(k, "UCLM")));
    } else {
      EXPECT_TRUE(close_to(lin.number(k, "Predicted"), want, 1e-9))
          << lin.number(k, "Predicted") << " vs " << want;
      EXPECT_GT(lin.number(k, "StdErr"), 0.0);
      EXPECT_LT(lin.number(k, "LCLM"), lin.number(k, "Predicted"));
      EXPECT_GT(lin.number(k, "UCLM"), lin.number(k, "Predicted"));
    }
    for (const char* name : {"Predicted", "StdErr", "LCLM", "UCLM"}) {
      EXPECT_FALSE(std::isnan(mu.number(k, name))) << name;
    }
  }
}

// A generalized logit with an offset (the covariate x of the data): every
// response function's linear predictor takes it, the reference level's
// stays 0.
TEST_F(ScoreObservation, GeneralizedLogitOffsetLeavesTheReferenceLevelAtZero) {
  const FittedModelFixture plain = four_level_fit(false);
  FittedModelFixture offset = plain;
  offset.statements = "class wool tension y4; model y4 = wool tension / offset=x;";
  const std::string score = "score data=pfdata.warpbreaks4_data out=lab.o predicted;";
  EXPECT_EQ(score_fit(plain, score), 0);
  const Table without = out("o");
  fs::remove(dir_ + "/o.csv");
  EXPECT_EQ(score_fit(offset, score), 0);
  const Table with = out("o");
  const kelvorin_test::TextTable d = kelvorin_test::read_text_csv(
      std::string(KELVORIN_REFERENCE_DIR) + "/postfit/warpbreaks4_data.csv");
  const size_t x = static_cast<size_t>(d.column("x"));
  ASSERT_EQ(with.rows.size(), 54u * kLevels);
  ASSERT_EQ(without.rows.size(), with.rows.size());
  for (size_t k = 0; k < with.rows.size(); ++k) {
    const double shift = std::stod(d.rows.at(k / kLevels).at(x));
    if (k % kLevels == kLevels - 1) {
      EXPECT_EQ(with.number(k, "Predicted"), 0.0) << k;
    } else {
      EXPECT_NEAR(with.number(k, "Predicted"), without.number(k, "Predicted") + shift, 1e-12) << k;
    }
  }
}

// The same fit scored with ILINK: each level's probability, its standard
// error and limits take the offset in every linear predictor but the
// reference level's, as make_score_obs.R works them out from the fit's
// coefficients and covariance.
TEST_F(ScoreObservation, GeneralizedLogitOffsetProbabilitiesAgreeWithR) {
  FittedModelFixture offset = four_level_fit(false);
  offset.statements = "class wool tension y4; model y4 = wool tension / offset=x;";
  EXPECT_EQ(score_fit(offset,
                      "score data=pfdata.warpbreaks4_data out=lab.p"
                      " predicted stderr lclm uclm ilink;"),
            0);
  const Table t = out("p");
  const ReferenceTable ref =
      kelvorin_test::read_reference_csv("score/warpbreaks4_multinom_offset_score.csv");
  ASSERT_EQ(ref.rows.size(), 54u * kLevels);
  ASSERT_EQ(t.rows.size(), ref.rows.size());
  for (size_t k = 0; k < ref.rows.size(); ++k) {
    for (const char* name : {"Predicted", "StdErr", "LCLM", "UCLM"}) {
      const double want = ref.rows[k][static_cast<size_t>(ref.column(name))];
      EXPECT_TRUE(close_to(t.number(k, name), want, 1e-9))
          << name << " row " << k << ": " << t.number(k, name) << " vs " << want;
    }
  }
}

// An observation that cannot be scored (a missing input, a level the model
// lacks, or a model variable absent from the data) writes its rows with
// every statistic missing and its _LEVEL_ text still set.
TEST_F(ScoreObservation, LevelTextOfObservationsThatCannotBeScored) {
  write("bad", "y4,wool,tension\n1,,L\n2,A,X\n3,B,H\n");
  write("notension", "y4,wool\n1,A\n");
  const struct {
    bool cumulative;
    const char* data;
    std::vector<bool> scored;  // per observation
    int note;                  // 505 note given once, or 0
  } cases[] = {
      {true, "bad", {false, false, true}, 0},
      {false, "bad", {false, false, true}, 0},
      {true, "notension", {false}, 728},
      {false, "notension", {false}, 728},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data) + (c.cumulative ? " cumulative" : " generalized logit"));
    const size_t before = c.note != 0 ? said(505, c.note) : 0;
    score_fit(four_level_fit(c.cumulative),
              std::string("score data=lab.") + c.data + " out=lab.o predicted stderr ilink;");
    if (c.note != 0) {
      EXPECT_EQ(said(505, c.note), before + 1);
    }
    const Table t = out("o");
    const size_t per_obs = c.cumulative ? kLevels - 1 : kLevels;
    ASSERT_EQ(t.rows.size(), c.scored.size() * per_obs);
    for (size_t k = 0; k < t.rows.size(); ++k) {
      const bool scored = c.scored[k / per_obs];
      EXPECT_EQ(trimmed(t.rows[k][static_cast<size_t>(t.column("_LEVEL_"))]),
                std::to_string(k % per_obs + 1))
          << "row " << k;
      EXPECT_EQ(std::isnan(t.number(k, "Predicted")), !scored) << "row " << k;
      EXPECT_EQ(std::isnan(t.number(k, "StdErr")), !scored) << "row " << k;
    }
    fs::remove(dir_ + "/o.csv");
  }
}

// DF= gives t limits on its degrees of freedom, except under asymptotic
// inference (Poisson: a known scale), where the limits stay normal and a
// note says the option is ignored.
TEST_F(ScoreObservation, DfOptionAndAsymptoticInference) {
  const struct {
    const char* program;
    const char* fixture;
    std::vector<std::string> columns;
    bool noted;  // 505/732
  } cases[] = {
      {"proc korvel data=ref.mtcars_wlm; class cyl; model mpg = wt cyl; weight w;\n"
       "score out=lab.o df=5 predicted stderr lcl ucl lclm uclm; run;",
       "score/mtcars_wlm_df5_score.csv",
       {"Predicted", "StdErr", "LCL", "UCL", "LCLM", "UCLM"},
       false},
      {"proc korvel data=ref.insectsprays_poisson; class spray;\n"
       "model count = spray / dist=poisson;\n"
       "score out=lab.o df=5 predicted stderr lclm uclm; run;",
       "score/insectsprays_poisson_score.csv",
       {"Predicted", "StdErr", "LCLM", "UCLM"},
       true},
      {"proc korvel data=ref.insectsprays_poisson; class spray;\n"
       "model count = spray / dist=poisson;\n"
       "score out=lab.o predicted stderr lclm uclm; run;",
       "score/insectsprays_poisson_score.csv",
       {"Predicted", "StdErr", "LCLM", "UCLM"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const size_t before = said(505, 732);
    run(c.program);
    EXPECT_EQ(said(505, 732), before + (c.noted ? 1 : 0));
    const Table t = out("o");
    const ReferenceTable ref = kelvorin_test::read_reference_csv(c.fixture);
    ASSERT_EQ(t.rows.size(), ref.rows.size());
    for (const std::string& name : c.columns) {
      const int rc = ref.column(name);
      ASSERT_GE(rc, 0) << name;
      for (size_t i = 0; i < ref.rows.size(); ++i) {
        const double want = ref.rows[i][static_cast<size_t>(rc)];
        EXPECT_TRUE(close_to(t.number(i, name), want, 1e-9))
            << name << " row " << i << ": " << t.number(i, name) << " vs " << want;
      }
    }
    fs::remove(dir_ + "/o.csv");
  }
}

// The generic and the AVX build of the per-observation kernels write the
// same output, to the last bit (the data sets keep the shortest text that
// reads back as each value): ordinary responses on both scales with every
// limit, rows of many zero columns, and both multinomial kinds with their
// standard errors and limits.
TEST_F(ScoreObservation, GenericAndAvxBuildsWriteTheSameOutput) {
  if ((session().host()->system->processor_features & kProcessorAvx) == 0) {
    GTEST_SKIP() << "this processor has no AVX";
  }
  // The module keeps the feature word it was given: the last build chosen
  // stays for later tests unless it is put back.
  struct Build {
    HostInterface* host;
    uint32_t features;
    void use(bool avx) {
      host->system->processor_features = avx ? features : features & ~kProcessorAvx;
      mcn_main(host, host_module_handle());
    }
    ~Build() { use(true); }
  } build{session().host(), session().host()->system->processor_features};
  const auto use_build = [&](bool avx) { build.use(avx); };
  const struct {
    const char* name;
    std::function<void(const std::string& member)> score;
  } cases[] = {
      {"weighted least squares",
       [&](const std::string& m) {
         run("proc korvel data=ref.mtcars_wlm; class cyl; model mpg = wt cyl; weight w;\n"
             "score out=lab." +
             m + " predicted stderr lcl ucl lclm uclm residual; run;");
       }},
      {"poisson, mean scale",
       [&](const std::string& m) {
         run("proc korvel data=ref.insectsprays_poisson; class spray;\n"
             "model count = spray / dist=poisson;\n"
             "score out=lab." +
             m + " predicted stderr lclm uclm residual ilink; run;");
       }},
      {"two-way interaction",
       [&](const std::string& m) {
         run("proc korvel data=ref.warpbreaks_unbal; class wool tension;\n"
             "model breaks = wool tension wool*tension;\n"
             "score out=lab." +
             m + " predicted stderr lcl ucl lclm uclm; run;");
       }},
      {"generalized logit",
       [&](const std::string& m) {
         score_fit(four_level_fit(false), "score data=pfdata.warpbreaks4_data out=lab." + m +
                                              " predicted stderr lclm uclm ilink;");
       }},
      {"generalized logit with a covariate",
       [&](const std::string& m) {
         score_fit(four_level_fit(false, true), "score data=pfdata.warpbreaks4_data out=lab." + m +
                                                    " predicted stderr lclm uclm ilink;");
       }},
      {"cumulative logit",
       [&](const std::string& m) {
         score_fit(four_level_fit(true), "score data=pfdata.warpbreaks4_data out=lab." + m +
                                             " predicted stderr lclm uclm;");
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string generic = "g" + std::to_string(n), avx = "a" + std::to_string(n);
    ++n;
    use_build(false);
    c.score(generic);
    ASSERT_EQ(module_processor_features() & kProcessorAvx, 0u);
    use_build(true);
    c.score(avx);
    ASSERT_NE(module_processor_features() & kProcessorAvx, 0u);
    ASSERT_TRUE(exists(generic));
    ASSERT_GT(out(generic).rows.size(), 10u);
    EXPECT_EQ(text_of(generic), text_of(avx));
  }
}

}  // namespace
