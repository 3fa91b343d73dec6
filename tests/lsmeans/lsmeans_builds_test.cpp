// The LSMeans rows come from one of two builds of lsmeans_emit_estimates,
// chosen from the processor-feature word: both give the same table, value for
// value, on a program with limits, the mean and exponentiated scales and
// covariance and correlation columns.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/module.h"
#include "host/binding.h"
#include "qorhost/data/data_host.h"
#include "qorhost/output/output_system.h"
#include "qorhost/platform_query.h"
#include "qorhost/step.h"
#include "tests/support/command.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

class LsmeansBuilds : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ASSERT_EQ(qor::assign_library(session(), "ref",
                                  std::string(KELVORIN_REFERENCE_DIR) + "/korvel/programs"),
              "");
    qor::register_builtin_procedures();
  }
  void TearDown() override {
    use_build(qor::query_processor_features());
    HostFixture::TearDown();
  }
  void use_build(uint32_t features) {
    session().host()->system->processor_features = features;
    mcn_main(session().host(), this);
  }
  // Every number of every LSMeans table of the program, in order.
  std::vector<double> means(const std::string& program) {
    const size_t first = session().output().documents().size();
    qor::run_program(session(), program);
    std::vector<double> out;
    const auto& docs = session().output().documents();
    for (size_t i = first; i < docs.size(); ++i) {
      for (const auto& t : kelvorin_test::DocumentView(docs[i].get()).tables("LSMeans")) {
        for (const char* c : {"Estimate", "StdErr", "zValue", "Probz", "Lower", "Upper", "Mu",
                              "StdErrMu", "LowerMu", "UpperMu", "ExpEstimate", "LowerExp",
                              "UpperExp", "Cov1", "Cov6", "Corr2"}) {
          if (!t.has_column(c)) continue;
          for (double v : t.numbers(c)) out.push_back(v);
        }
      }
    }
    return out;
  }
};

TEST_F(LsmeansBuilds, GenericAndAvxBuildsAgree) {
  if (qor::query_processor_features() == 0) GTEST_SKIP() << "the processor has no AVX";
  const std::string program =
      "proc korvel data=ref.insectsprays_poisson; class spray; model count = spray / "
      "dist=poisson; lsmeans spray / ilink exp cl cov corr; run;";
  use_build(0);
  const std::vector<double> generic = means(program);
  use_build(kProcessorAvx);
  const std::vector<double> avx = means(program);
  ASSERT_GE(generic.size(), 6u * 13u);
  ASSERT_EQ(avx.size(), generic.size());
  for (size_t i = 0; i < avx.size(); ++i) {
    EXPECT_EQ(std::isnan(avx[i]), std::isnan(generic[i])) << i;
    if (!std::isnan(avx[i])) {
      EXPECT_DOUBLE_EQ(avx[i], generic[i]) << i;
    }
  }
}

}  // namespace
