// The simulated tests of tests/programs/estimate_simulate.qor end to end,
// against R (tests/reference/simulate/make_chibarsq.R): the chi-bar-square
// statistic of each joint test against an exact box QP, its simulated
// p-value against the orthant's chi-square mixture; and that a joint test
// whose sample size alone asks for the simulation has a seed resolved.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::DocumentView;
using kelvorin_test::TableView;

class SimulatePrograms : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
  }
  std::vector<DocumentView> run_text(const std::string& program) {
    const size_t first = session().output().documents().size();
    qor::run_program(session(), program);
    std::vector<DocumentView> out;
    const auto& docs = session().output().documents();
    for (size_t i = first; i < docs.size(); ++i) out.emplace_back(docs[i].get());
    return out;
  }
  std::vector<DocumentView> run(const std::string& name) {
    return run_text(kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) + "/tests/programs/" +
                                             name + ".qor"));
  }
};

TEST_F(SimulatePrograms, JointChiBarSquareTestsAgreeWithR) {
  const auto ref = kelvorin_test::read_reference_csv("simulate/chibarsq_program.csv");
  ASSERT_EQ(ref.rows.size(), 1u);
  auto value = [&](const std::string& key) {
    return ref.rows[0][static_cast<size_t>(ref.column(key))];
  };
  const std::vector<DocumentView> steps = run("estimate_simulate");
  ASSERT_EQ(steps.size(), 1u);
  const auto joint = steps[0].tables("Contrasts");
  ASSERT_EQ(joint.size(), 2u);
  // The joint accuracy 0.005 (JOINT's defaults: eps 0.001).
  const struct {
    const char* key;
    size_t table;
  } rows[] = {{"ml_hl", 0}, {"lm_lh", 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    const TableView& t = joint[r.table];
    const double T = value(std::string(r.key) + "_T");
    EXPECT_NEAR(t.number(0, "ChiBarSq"), T, 1e-9 * std::max(1.0, T));
    EXPECT_NEAR(t.number(0, "ProbChiBarSq"), value(std::string(r.key) + "_p"), 3 * 0.005);
  }
}

TEST_F(SimulatePrograms, ASampleSizeAloneMakesTheStepResolveASeed) {
  // No bounds and no side: the sample size alone asks for the simulation,
  // so the step resolves the seed in effect (and says so) before it runs.
  const std::string program =
      "proc korvel data=ref.warpbreaks_lm;\n"
      "  class wool tension(order=data);\n"
      "  model breaks = wool tension wool*tension;\n"
      "  estimate 'L-M' tension 1 -1 0, 'L-H' tension 1 0 -1 / joint(nsamp=300);\n"
      "run;\n";
  const size_t before = log().count(kMessageGroupEngine, kMsgSeedInEffect);
  const std::vector<DocumentView> steps = run_text(program);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(log().count(kMessageGroupEngine, kMsgSeedInEffect), before + 1);
  const double p = steps[0].table("Contrasts").number(0, "ProbChiBarSq");
  EXPECT_NEAR(p * 300, std::round(p * 300), 1e-9);
}

}  // namespace
