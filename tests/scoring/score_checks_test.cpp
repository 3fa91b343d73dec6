// The SCORE statement's checks and messages, as tables of cases: which
// statistics a model writes and which it refuses (each refusal said once),
// the alpha and degrees-of-freedom options, posterior samples, scored data
// that lack the model's data, a role variable or a BY variable, or carry a
// variable of another type or format. Each case gives the messages (how many
// times said), what each run of the statements returned, the worst status,
// and the OUT= data set (written or not, its rows and statistics). Numbers
// against R: tests/reference/score/make_score.R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/step.h"
#include "scoring/score_binding.h"
#include "tests/support/command.h"
#include "tests/support/csv_table.h"
#include "tests/support/fitted_model_builder.h"
#include "tests/support/host_fixture.h"
#include "tests/support/korvel_driver.h"
#include "tests/support/reference_csv.h"

namespace {

namespace fs = std::filesystem;
using kelvorin_test::PostfitFit;

// A message expected: how many times the case said it and, when given, the
// arguments of the last time.
struct Said {
  int group;
  int number;
  size_t times;
  std::vector<std::string> args = {};
};

// OUT= values against a fixture's columns (relative tolerance).
struct Values {
  const char* fixture = nullptr;  // under tests/reference/
  std::vector<std::pair<std::string, std::string>> columns = {};
  double tolerance = 1e-9;
};

struct Case {
  const char* name;
  std::optional<PostfitFit> fit;                    // a builder fit; else the program runs
  std::string setup;                                // run first (a stored model), not recorded
  std::string program;                              // KORVEL/QPO steps, or the builder's statements
  std::function<void(EngineContext*)> before = {};  // before the statements run
  std::vector<Said> said = {};
  std::vector<int32_t> statuses = {};        // each run of the statements
  int32_t worst = 0;                         // the worst status after them
  const char* out = "o";                     // OUT= member in LAB
  int64_t rows = -1;                         // -1: no OUT= file
  std::vector<std::string> statistics = {};  // OUT='s last columns; empty: not checked
  Values values = {};
  int failed_steps = 0;
  std::vector<bool> predicted = {};  // per row: Predicted not missing; empty: not checked
};

// What the recorded program did.
struct Ran {
  std::vector<int32_t> statuses;
  int32_t worst = 0;
  int failed_steps = 0;
};

bool close_to(double got, double want, double tol) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= tol * std::max(1.0, std::fabs(want));
}

// The scored data set of the step's first SCORE statement, as the host
// holds it.
qor::DataSetObject* scored_data(const char* keyword = "SCORE") {
  for (StatementNode* n = stmt_list_first(); n != nullptr; n = n->next) {
    if (std::strncmp(n->keyword, keyword, std::strlen(keyword)) != 0) continue;
    HostDataSet* ds = stmt_slot_data_set(n, 2);
    return reinterpret_cast<qor::DataSetObject*>(ds);
  }
  return nullptr;
}

// Gives variable `name` of the scored data the format `format`.
std::function<void(EngineContext*)> data_format(const char* name, const char* format) {
  return [name, format](EngineContext*) {
    qor::DataSetObject* ds = scored_data();
    ASSERT_NE(ds, nullptr);
    const int32_t n = ds->find(name);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(ds->set_format(n, format));
  };
}

class ScoreChecks : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("score_checks_");
    fs::create_directories(dir_ + "/data");
    ASSERT_EQ(qor::assign_library(session(), "DAT", dir_ + "/data"), "");
    ASSERT_EQ(qor::assign_library(session(), "CHK", std::string(KELVORIN_REFERENCE_DIR) + "/score"),
              "");
  }

  // A data set of library DAT.
  void write(const std::string& member, const std::string& text) {
    std::ofstream(dir_ + "/data/" + member + ".csv") << text;
  }

  Ran run(const Case& c) {
    Ran ran;
    if (!c.setup.empty()) {
      EXPECT_EQ(qor::run_program(session(), c.setup), 0);
    }
    if (c.fit) {
      kelvorin_test::BuildRequest request;
      request.statements = c.program;
      ran.failed_steps = kelvorin_test::build_fitted_model(
          session(), kelvorin_test::load_fitted_model(*c.fit), request, [&](EngineContext* ctx) {
            if (c.before) c.before(ctx);
            ran.statuses.push_back(ctx->methods->run_statements(ctx, nullptr));
            ran.worst = ctx->worst_status;
          });
      return ran;
    }
    ran.failed_steps = kelvorin_test::run_korvel_fit(
        session(), "LAB", dir_, c.program,
        [&](EngineContext* ctx) {
          if (c.before) c.before(ctx);
        },
        [&](EngineContext* ctx, int32_t status) {
          ran.statuses.push_back(status);
          ran.worst = std::max(ran.worst, ctx->worst_status);
        });
    return ran;
  }

  // Runs every case and checks what it said, returned and wrote.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() == ".csv") fs::remove(entry.path());
      }
      std::vector<size_t> before;
      for (const Said& s : c.said) before.push_back(message_args(s.group, s.number).size());
      const Ran ran = run(c);
      after_case();
      for (size_t i = 0; i < c.said.size(); ++i) {
        const Said& s = c.said[i];
        const auto now = message_args(s.group, s.number);
        EXPECT_EQ(now.size() - before[i], s.times) << s.group << "/" << s.number;
        if (!s.args.empty() && !now.empty()) {
          EXPECT_EQ(now.back(), s.args) << s.group << "/" << s.number;
        }
      }
      EXPECT_EQ(ran.statuses, c.statuses);
      EXPECT_EQ(ran.worst, c.worst);
      EXPECT_EQ(ran.failed_steps, c.failed_steps);
      const std::string path = dir_ + "/" + c.out + ".csv";
      ASSERT_EQ(fs::exists(path), c.rows >= 0);
      if (c.rows < 0) continue;
      const kelvorin_test::CsvTable t = kelvorin_test::read_csv_table(path);
      EXPECT_EQ(static_cast<int64_t>(t.rows.size()), c.rows);
      if (!c.statistics.empty()) {
        ASSERT_GE(t.names.size(), c.statistics.size());
        const std::vector<std::string> last(t.names.end() - c.statistics.size(), t.names.end());
        EXPECT_EQ(last, c.statistics);
      }
      if (!c.predicted.empty()) {
        ASSERT_EQ(t.rows.size(), c.predicted.size());
        for (size_t i = 0; i < c.predicted.size(); ++i) {
          EXPECT_EQ(!std::isnan(t.number(i, "Predicted")), c.predicted[i]) << "row " << i;
        }
      }
      if (c.values.fixture != nullptr) {
        const kelvorin_test::ReferenceTable ref =
            kelvorin_test::read_reference_csv(c.values.fixture);
        ASSERT_EQ(t.rows.size(), ref.rows.size());
        for (const auto& [mine, theirs] : c.values.columns) {
          ASSERT_GE(t.column(mine), 0) << mine;
          const int rc = ref.column(theirs);
          ASSERT_GE(rc, 0) << theirs;
          for (size_t i = 0; i < ref.rows.size(); ++i) {
            const double want = ref.rows[i][static_cast<size_t>(rc)];
            EXPECT_TRUE(close_to(t.number(i, mine), want, c.values.tolerance))
                << mine << " row " << i << ": " << t.number(i, mine) << " vs " << want;
          }
        }
      }
    }
  }

  // Undoes what a case's `before` changed outside the step.
  virtual void after_case() {}
};

const char* const kWlm =
    "proc korvel data=ref.mtcars_wlm noprint; class cyl;\n"
    "model mpg = wt cyl; weight w;\n";
const char* const kSprays =
    "proc korvel data=ref.insectsprays_poisson noprint; class spray;\n"
    "model count = spray / dist=poisson;\n";

// Predicted is written when no other statistic is; a statistic the model
// cannot give is refused with its note, once per model however many
// statements ask for it, and is not written.
TEST_F(ScoreChecks, StatisticsWrittenAndRefused) {
  check({
      {"poisson: no prediction limits, Predicted instead",
       std::nullopt,
       "",
       std::string(kSprays) + "score out=lab.o lcl ucl; score out=lab.o2 ucl lclm; run;",
       {},
       {{505, 482, 1}},
       {0},
       0,
       "o",
       72,
       {"Predicted"}},
      {"no zero inflation: PZero refused, Predicted instead",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o pzero; score out=lab.o2 pzero residual; run;",
       {},
       {{505, 887, 1}},
       {0},
       0,
       "o",
       32,
       {"Predicted"}},
      {"linear-predictor output: no residual",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o residual; score out=lab.o2 residual stderr; run;",
       [](EngineContext* ctx) { ctx->predict_linear = 1; },
       {{505, 878, 1}},
       {0},
       0,
       "o",
       32,
       {"Predicted"}},
      {"generalized logit: a row per level, no residual",
       PostfitFit::kGeneralizedLogit,
       "",
       "score data=pfdata.housing_data out=lab.o residual;"
       "score data=pfdata.housing_data out=lab.o2 residual stderr;",
       {},
       {{505, 731, 1}},
       {0},
       0,
       "o",
       3 * 72,
       {"_LEVEL_", "Predicted"}},
      {"cumulative logit: a row per level but the last, no residual",
       PostfitFit::kCumulativeLogit,
       "",
       "score data=pfdata.housing_data out=lab.o residual stderr;"
       "score data=pfdata.housing_data out=lab.o2 residual;",
       {},
       {{505, 731, 1}},
       {0},
       0,
       "o",
       2 * 72,
       {"_LEVEL_", "StdErr"}},
      {"posterior samples: no prediction limits even for a linear model",
       PostfitFit::kGibbsSamples,
       "",
       "score data=pfdata.gibbs_data out=lab.o sample lcl ucl lclm;"
       "score data=pfdata.gibbs_data out=lab.o2 sample ucl;",
       {},
       {{505, 482, 1}, {505, 709, 0}},
       {0},
       0,
       "o",
       30,
       {"LCLM"}},
  });
}

// ALPHA= of the statement and of the procedure, DF=, and posterior samples
// asked for or present: the note or warning, and the limits the statement
// then computes (at 95% when an alpha is refused; t on DF= degrees of
// freedom, z under asymptotic inference whatever DF= says).
TEST_F(ScoreChecks, AlphaDegreesOfFreedomAndSamples) {
  const auto procedure_alpha = [](double alpha) {
    return [alpha](EngineContext* ctx) { ctx->alpha = alpha; };
  };
  const Values limits95{"score/mtcars_wlm_score.csv", {{"LCLM", "LCLM"}, {"UCLM", "UCLM"}}};
  const Values limits90{"score/mtcars_wlm_checks.csv", {{"LCLM", "LCLM90"}, {"UCLM", "UCLM90"}}};
  check({
      {"statement alpha 1",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o alpha=1 lclm uclm; run;",
       {},
       {{505, 389, 1, {"SCORE"}}},
       {0},
       0,
       "o",
       32,
       {"LCLM", "UCLM"},
       limits95},
      {"procedure alpha 1.5: said once for two statements",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o lclm uclm; score out=lab.o2 lclm; run;",
       procedure_alpha(1.5),
       {{505, 735, 1}},
       {0},
       0,
       "o",
       32,
       {"LCLM", "UCLM"},
       limits95},
      {"procedure alpha 1.5, statement alpha 0.1",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o alpha=0.1 lclm uclm; run;",
       procedure_alpha(1.5),
       {{505, 735, 1}, {505, 389, 0}},
       {0},
       0,
       "o",
       32,
       {"LCLM", "UCLM"},
       limits90},
      {"procedure alpha 0.1",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o lclm uclm; run;",
       procedure_alpha(0.1),
       {{505, 735, 0}, {505, 389, 0}},
       {0},
       0,
       "o",
       32,
       {"LCLM", "UCLM"},
       limits90},
      {"DF=3 on a linear model: t limits",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o df=3 lclm uclm; run;",
       {},
       {{505, 732, 0}},
       {0},
       0,
       "o",
       32,
       {"LCLM", "UCLM"},
       {"score/mtcars_wlm_checks.csv", {{"LCLM", "LCLMdf3"}, {"UCLM", "UCLMdf3"}}}},
      {"DF=10 under asymptotic inference: z limits",
       std::nullopt,
       "",
       std::string(kSprays) + "score out=lab.o df=10 predicted lclm uclm; run;",
       {},
       {{505, 732, 1}},
       {0},
       0,
       "o",
       72,
       {"Predicted", "LCLM", "UCLM"},
       {"score/insectsprays_poisson_score.csv",
        {{"Predicted", "Predicted"}, {"LCLM", "LCLM"}, {"UCLM", "UCLM"}}}},
      {"samples asked of a model without them: the estimates",
       std::nullopt,
       "",
       std::string(kWlm) + "score out=lab.o sample predicted stderr; run;",
       {},
       {{505, 708, 1}},
       {0},
       0,
       "o",
       32,
       {"Predicted", "StdErr"},
       {"score/mtcars_wlm_score.csv", {{"Predicted", "Predicted"}, {"StdErr", "StdErr"}}}},
      {"samples present but not asked for",
       PostfitFit::kGibbsSamples,
       "",
       "score data=pfdata.gibbs_data out=lab.o;",
       {},
       {{505, 709, 1}, {505, 708, 0}},
       {0},
       0,
       "o",
       30,
       {"Predicted"}},
  });
}

// Host stand-in for a scored data set the host finds unfit.
int32_t (*g_group212_slot72)(HostDataSet*) = nullptr;
int32_t misfit_stub(HostDataSet*) { return 1; }

class ScoreDataChecks : public ScoreChecks {
 protected:
  void TearDown() override {
    after_case();
    ScoreChecks::TearDown();
  }
  void after_case() override {
    if (g_group212_slot72 != nullptr) slot() = reinterpret_cast<void*>(g_group212_slot72);
    g_group212_slot72 = nullptr;
  }
  static void*& slot() {
    auto** group =
        const_cast<void**>(host_interface()->services->groups[svc::Group212Slot72.group]);
    return group[svc::Group212Slot72.slot];
  }
  static void host_finds_misfit(EngineContext*) {
    if (g_group212_slot72 == nullptr) {
      g_group212_slot72 = reinterpret_cast<int32_t (*)(HostDataSet*)>(slot());
      slot() = reinterpret_cast<void*>(&misfit_stub);
    }
  }
};

const char* const kToothGrowthStore =
    "proc korvel data=ref.toothgrowth_by store=work.tg noprint; by supp; class dose;\n"
    "model len = dose; run;\n";

// Scored data that the model cannot use as they are. What fails on the
// scored data fails in every BY group alike: it is said once and the later
// groups skip the statement (11, nothing said). A step whose statement ends
// in an error leaves no OUT= file.
TEST_F(ScoreDataChecks, ScoredDataThatLackOrMistype) {
  write("nowt", "mpg,cyl\n21,c6\n22.8,c4\n");
  write("numdose", "supp,dose,len\nOJ,5,10\nVC,20,20\n");
  check({
      {"no DATA= and no model data",
       std::nullopt,
       "proc korvel data=ref.mtcars_wlm store=work.wlm noprint; class cyl;\n"
       "model mpg = wt cyl; weight w; run;",
       "proc qpo instore=work.wlm; score out=lab.o predicted; run;",
       {},
       {{505, 372, 1}},
       {11},
       4,
       "o",
       -1},
      {"no DATA= and no model data, two BY groups",
       std::nullopt,
       kToothGrowthStore,
       "proc qpo instore=work.tg; score out=lab.o predicted; run;",
       {},
       {{505, 372, 1}},
       {11, 11},
       4,
       "o",
       -1},
      {"the host finds the scored data unfit",
       std::nullopt,
       "",
       std::string(kWlm) + "score data=chk.mtcars_noroles out=lab.o predicted; run;",
       &ScoreDataChecks::host_finds_misfit,
       {{505, 377, 1}},
       {11},
       4,
       "o",
       -1},
      {"weight absent: weight 1",
       std::nullopt,
       "",
       std::string(kWlm) + "score data=chk.mtcars_noroles out=lab.o predicted lcl ucl; run;",
       {},
       {{505, 379, 1, {"WEIGHT", "CHK.MTCARS_NOROLES", "1"}}},
       {0},
       0,
       "o",
       32,
       {"Predicted", "LCL", "UCL"},
       {"score/mtcars_wlm_checks.csv",
        {{"Predicted", "Predicted"}, {"LCL", "LCLw1"}, {"UCL", "UCLw1"}}}},
      {"frequency absent: frequency 1",
       std::nullopt,
       "",
       "proc korvel data=ref.mtcars_freq noprint; class cyl; model mpg = wt cyl; freq f;\n"
       "score data=chk.mtcars_noroles out=lab.o predicted lclm uclm; run;",
       {},
       {{505, 379, 1, {"FREQ", "CHK.MTCARS_NOROLES", "1"}}},
       {0},
       0,
       "o",
       32,
       {"Predicted", "LCLM", "UCLM"},
       {"score/mtcars_freq_checks.csv",
        {{"Predicted", "Predicted"}, {"LCLM", "LCLM"}, {"UCLM", "UCLM"}}}},
      {"trials absent: one trial",
       std::nullopt,
       "",
       "proc korvel data=ref.esoph_trials noprint; class agegp alcgp;\n"
       "model ncases/n = agegp alcgp / link=probit;\n"
       "score data=chk.esoph_notrials out=lab.o predicted residual ilink; run;",
       {},
       {{505, 379, 1, {"Trials", "CHK.ESOPH_NOTRIALS", "1"}}},
       {0},
       0,
       "o",
       88,
       {"Predicted", "Residual"},
       {"score/esoph_notrials_checks.csv", {{"Predicted", "Mean"}, {"Residual", "Residual"}}}},
      {"offset absent",
       std::nullopt,
       "proc korvel data=ref.mtcars_offset_lm store=work.off noprint; class cyl;\n"
       "model mpg = wt cyl / offset=loghp; run;",
       "proc qpo instore=work.off; score data=chk.mtcars_noroles out=lab.o predicted; run;",
       {},
       {{505, 880, 1, {"OFFSET", "loghp", "CHK.MTCARS_NOROLES"}}},
       {11},
       4,
       "o",
       -1,
       {},
       {},
       1},
      {"a variable of another type, two BY groups",
       std::nullopt,
       kToothGrowthStore,
       "proc qpo instore=work.tg; score data=dat.numdose out=lab.o predicted; run;",
       {},
       {{183, 291, 1, {"dose"}}},
       {11, 11},
       1008,
       "o",
       -1,
       {},
       {},
       1},
      {"a CLASS variable outside the model need not be there; the others in any order",
       std::nullopt,
       "proc korvel data=ref.mtcars_wlm store=work.wlmam noprint; class cyl am;\n"
       "model mpg = wt cyl; weight w; run;",
       "proc qpo instore=work.wlmam; score data=chk.mtcars_reordered out=lab.o predicted stderr;"
       " run;",
       {},
       {{505, 728, 0}},
       {0},
       0,
       "o",
       32,
       {"Predicted", "StdErr"},
       {"score/mtcars_wlm_score.csv", {{"Predicted", "Predicted"}, {"StdErr", "StdErr"}}}},
      {"model variables missing: every statistic missing",
       std::nullopt,
       "",
       std::string(kWlm) + "score data=dat.nowt out=lab.o predicted; run;",
       {},
       {{505, 728, 1, {"DAT.NOWT", "LAB.O"}}},
       {0},
       4,
       "o",
       2,
       {"Predicted"}},
      {"an error of a later statement fails the step; the OUT= of the one that finished "
       "is written",
       std::nullopt,
       "",
       "proc korvel data=ref.mtcars_offset_lm noprint; class cyl;\n"
       "model mpg = wt cyl / offset=loghp;\n"
       "score out=lab.o2 predicted; score data=chk.mtcars_noroles out=lab.o predicted; run;",
       {},
       {{505, 880, 1}},
       {11},
       4,
       "o2",
       32,
       {"Predicted"},
       {},
       1},
  });
}

// BY variables of the model and of the scored data: an absent one is named
// (505/421) and BY matching fails (505/423), as it does for another type;
// without any the data are scored in every BY group (505/422); with them,
// in the fitting step, each group scores the observations of its own BY
// values. Each is said once for the step. The keys are the raw BY values unless the
// procedure asks for the formatted ones.
TEST_F(ScoreChecks, ByVariablesOfTheScoredData) {
  write("twoby", "g1,g2,x,y\na,p,1,2.1\na,p,2,2.9\na,p,3,4.2\na,q,1,1.1\na,q,2,0.8\na,q,3,-0.2\n");
  write("oneby", "g1,x\na,1\na,2\n");
  write("numsupp", "supp,dose,len\n1,d050,10\n2,d200,20\n");
  write("doses", "dose,len\nd050,10\nd200,20\n");
  // BY values 1.00000000000001 and 2 show as 1 and 2 (BEST12.): only the
  // formatted values find the stored group g = 1 for the first row.
  write("numby", "g,x,y\n1,1,2.1\n1,2,2.9\n1,3,4.2\n2,1,1.1\n2,2,0.8\n2,3,-0.2\n");
  write("near", "g,x\n1.00000000000001,1\n2,2\n3,1\n");
  const std::string numby =
      "proc korvel data=dat.numby store=work.numby noprint; by g; model y = x; run;";
  const std::string near = "proc qpo instore=work.numby; score data=dat.near out=lab.o; run;";
  check({
      {"raw BY keys: a value that only shows as a stored group's matches none",
       std::nullopt,
       numby,
       near,
       {},
       {},
       {0, 11},
       0,
       "o",
       3,
       {"Predicted"},
       {},
       0,
       {false, true, false}},
      {"formatted BY keys: it goes to the group it shows as",
       std::nullopt,
       numby,
       near,
       [](EngineContext* ctx) { ctx->formatted_by_keys = 1; },
       {},
       {0, 11},
       0,
       "o",
       3,
       {"Predicted"},
       {},
       0,
       {true, true, false}},
      {"a BY variable absent",
       std::nullopt,
       "proc korvel data=dat.twoby store=work.two noprint; by g1 g2; model y = x; run;",
       "proc qpo instore=work.two; score data=dat.oneby out=lab.o predicted; run;",
       {},
       {{505, 421, 1, {"g2", "DAT.ONEBY"}}, {505, 423, 1, {"DAT.ONEBY"}}},
       {11, 11},
       1008,
       "o",
       -1,
       {},
       {},
       1},
      {"a BY variable of another type",
       std::nullopt,
       kToothGrowthStore,
       "proc qpo instore=work.tg; score data=dat.numsupp out=lab.o predicted; run;",
       {},
       {{183, 291, 1, {"supp"}}, {505, 423, 1, {"DAT.NUMSUPP"}}},
       {11, 11},
       1008,
       "o",
       -1,
       {},
       {},
       1},
      {"no BY variable in the data: every group scores them",
       std::nullopt,
       kToothGrowthStore,
       "proc qpo instore=work.tg; score data=dat.doses out=lab.o predicted; run;",
       {},
       {{505, 422, 1, {"DAT.DOSES"}}},
       {0, 0},
       0,
       "o",
       4,
       {"Predicted"}},
      {"BY variables in the fitting step: each group scores its own observations",
       std::nullopt,
       "",
       "proc korvel data=ref.toothgrowth_by noprint; by supp; class dose; model len = dose;\n"
       "score out=lab.o predicted; run;",
       {},
       {{505, 1240, 0}},
       {0, 0},
       0,
       "o",
       60,
       {"Predicted"}},
  });
}

// The scored data's format of a classification variable against the model's
// (am fitted as a classification variable; the scored rows have am 1, 0 and
// 2). A format that differs is reported and the variable is read with the
// model's format, so that its values find the levels they were fitted with
// (2 is no level: missing); nothing ends the run.
TEST_F(ScoreChecks, FormatsOfTheScoredData) {
  write("am", "wt,am\n2.62,1\n3.0,0\n3.0,2\n");
  write("cyl", "wt,cyl\n2.62,c6\n3.0,c4\n3.0,c10\n");
  const std::string fit = "proc korvel data=ref.mtcars_wlm noprint; ";
  const std::string am =
      "class am; model mpg = wt am;\n"
      "score data=dat.am out=lab.o predicted; run;";
  struct FormatCase {
    const char* name;
    const char* model_format;  // FORMAT statement of the fit, or ""
    const char* variable;
    const char* data_format;  // given to the scored data's variable, or null
    std::vector<Said> said;
  };
  const FormatCase cases[] = {
      {"data w.d, model w.d",
       "format am 4.1;",
       "am",
       "5.2",
       {{505, 884, 1, {"", "5", "2", "am", "", "4", "1"}}}},
      {"data w.d, model's own BEST",
       "",
       "am",
       "5.2",
       {{505, 882, 1, {"", "5", "2", "am", "BEST"}}}},
      // The formats are named with their widths.
      {"data BEST, model w",
       "format am 8.;",
       "am",
       nullptr,
       {{183, 289, 1, {"BEST12.", "am", "8."}}}},
      {"the same format",
       "format am 4.1;",
       "am",
       "4.1",
       {{505, 884, 0}, {505, 883, 0}, {505, 882, 0}, {183, 289, 0}}},
      {"character, wider in the data", "", "cyl", nullptr, {{183, 289, 1, {"$3.", "cyl", "$2."}}}},
  };
  std::vector<Case> table;
  for (const FormatCase& f : cases) {
    const std::string statements =
        std::string(f.variable) == "am"
            ? am
            : "class cyl; model mpg = wt cyl;\nscore data=dat.cyl out=lab.o predicted; run;";
    Case c{f.name, std::nullopt, "", fit + f.model_format + statements};
    if (f.data_format != nullptr) c.before = data_format(f.variable, f.data_format);
    c.said = f.said;
    c.statuses = {0};
    c.rows = 3;
    c.statistics = {"Predicted"};
    // am 1 and 0 are levels, 2 is none; c6 and c4 are levels, c10 read with
    // the model's $2. is c1, none.
    c.predicted = {true, true, false};
    table.push_back(c);
  }
  check(table);
}

// compare_variable_attributes on its own: every road of the type and format
// comparison, its result and its message.
TEST_F(ScoreChecks, VariableAttributesCompared) {
  write("fmt", "am,cyl\n1,c6\n");
  struct Format {
    const char* name;  // "" for a plain w.d format
    int16_t width;
    int16_t decimals;
  };
  // Format names as the host hands them: 32 characters, blank-padded.
  char padded[2][33];
  const auto describe = [&padded](const char* name, uint8_t type, std::optional<Format> f,
                                  int side) {
    VariableDescriptor d{};
    d.name = name;
    d.name_length = static_cast<int16_t>(std::strlen(name));
    d.type = type;
    d.length = 8;
    if (f) {
      d.format_flag = 1;
      std::snprintf(padded[side], sizeof padded[side], "%-32s", f->name);
      d.format_name = padded[side];
      d.format_name_length = static_cast<int16_t>(std::strlen(f->name));
      d.format_width = f->width;
      d.format_decimals = f->decimals;
    }
    return d;
  };
  struct Compare {
    const char* name;
    uint8_t model_type;
    std::optional<Format> model;
    uint8_t data_type;
    std::optional<Format> data;
    bool type_only;
    bool data_set;  // the scored data set is given
    int32_t result;
    std::vector<Said> said;
    int16_t width_after;  // the data variable's format width afterwards
  };
  const Format best12{"BEST", 12, 0}, f41{"", 4, 1}, f52{"", 5, 2}, f8{"", 8, 0};
  const Compare cases[] = {
      {"types differ",
       kVarNumeric,
       best12,
       kVarCharacter,
       Format{"$", 2, 0},
       false,
       false,
       kAttributesTypeDiffers,
       {{183, 291, 1, {"am"}}},
       2},
      {"types differ, type only",
       kVarNumeric,
       std::nullopt,
       kVarCharacter,
       std::nullopt,
       true,
       false,
       kAttributesTypeDiffers,
       {{183, 291, 1, {"am"}}},
       0},
      {"formats differ, type only",
       kVarNumeric,
       f41,
       kVarNumeric,
       best12,
       true,
       false,
       kAttributesFit,
       {{505, 883, 0}},
       12},
      {"no format on either side",
       kVarNumeric,
       std::nullopt,
       kVarNumeric,
       std::nullopt,
       false,
       false,
       kAttributesFit,
       {{183, 292, 0}},
       0},
      {"data without format take the model's",
       kVarNumeric,
       Format{"BEST", 8, 0},
       kVarNumeric,
       std::nullopt,
       false,
       true,
       kAttributesFit,
       {{183, 292, 0}},
       8},
      {"model's format without a data set",
       kVarNumeric,
       Format{"BEST", 8, 0},
       kVarNumeric,
       std::nullopt,
       false,
       false,
       kAttributesFit,
       {{183, 292, 1, {"am", "BEST"}}},
       0},
      {"model's format unknown to the host",
       kVarNumeric,
       Format{"NOSUCH", 8, 0},
       kVarNumeric,
       std::nullopt,
       false,
       true,
       kAttributesFit,
       {{183, 292, 1, {"am", "NOSUCH"}}},
       0},
      {"only the data have a format",
       kVarNumeric,
       std::nullopt,
       kVarNumeric,
       best12,
       false,
       false,
       kAttributesFormatDiffers,
       {{183, 288, 1, {"BEST", "am"}}},
       12},
      {"equal formats",
       kVarNumeric,
       f41,
       kVarNumeric,
       f41,
       false,
       false,
       kAttributesFit,
       {{505, 884, 0}},
       4},
      {"both w.d",
       kVarNumeric,
       f41,
       kVarNumeric,
       f52,
       false,
       false,
       kAttributesFormatDiffers,
       {{505, 884, 1, {"", "5", "2", "am", "", "4", "1"}}},
       5},
      {"model w.d",
       kVarNumeric,
       f41,
       kVarNumeric,
       best12,
       false,
       false,
       kAttributesFormatDiffers,
       {{505, 883, 1, {"BEST", "am", "", "4", "1"}}},
       12},
      {"data w.d",
       kVarNumeric,
       best12,
       kVarNumeric,
       f52,
       false,
       false,
       kAttributesFormatDiffers,
       {{505, 882, 1, {"", "5", "2", "am", "BEST"}}},
       5},
      {"neither w.d",
       kVarNumeric,
       f8,
       kVarNumeric,
       best12,
       false,
       false,
       kAttributesFormatDiffers,
       {{183, 289, 1, {"BEST12.", "am", "8."}}},
       12},
      {"character widths",
       kVarCharacter,
       Format{"$", 2, 0},
       kVarCharacter,
       Format{"$", 3, 0},
       false,
       false,
       kAttributesFormatDiffers,
       {{183, 289, 1, {"$3.", "am", "$2."}}},
       3},
      // Narrower in the data: every value is shown whole, as the model's
      // format shows it; no level can change, and nothing is said.
      {"character narrower in the data",
       kVarCharacter,
       Format{"$", 3, 0},
       kVarCharacter,
       Format{"$", 2, 0},
       false,
       false,
       kAttributesFit,
       {{183, 289, 0}},
       2},
  };
  const int failed = kelvorin_test::run_korvel_fit(
      session(), "LAB", dir_,
      "proc korvel data=ref.mtcars_wlm noprint; model mpg = wt;\n"
      "score data=dat.fmt out=lab.o; run;",
      [&](EngineContext*) {
        qor::DataSetObject* fmt = scored_data();
        ASSERT_NE(fmt, nullptr);
        const int32_t am = fmt->find("am");
        for (const Compare& c : cases) {
          SCOPED_TRACE(c.name);
          std::vector<size_t> before;
          for (const Said& s : c.said) before.push_back(message_args(s.group, s.number).size());
          ASSERT_TRUE(fmt->set_format(am, "BEST12."));
          const VariableDescriptor m = describe("am", c.model_type, c.model, 0);
          VariableDescriptor d = describe("am", c.data_type, c.data, 1);
          d.var_number = am;
          EXPECT_EQ(
              compare_variable_attributes(&m, &d, c.type_only, c.data_set ? &fmt->header : nullptr),
              c.result);
          for (size_t i = 0; i < c.said.size(); ++i) {
            const auto now = message_args(c.said[i].group, c.said[i].number);
            EXPECT_EQ(now.size() - before[i], c.said[i].times) << c.said[i].number;
            if (!c.said[i].args.empty() && !now.empty()) {
              EXPECT_EQ(now.back(), c.said[i].args);
            }
          }
          EXPECT_EQ(d.format_width, c.width_after);
        }
      });
  // The type messages are errors: the step ends with them.
  EXPECT_EQ(failed, 1);
  // 183/292 names the variable, then its format.
  const auto not_found = log().find(183, 292);
  ASSERT_FALSE(not_found.empty());
  EXPECT_NE(not_found.back().text.find("The variable am: its format NOSUCH could not be found"),
            std::string::npos)
      << not_found.back().text;
}

}  // namespace
