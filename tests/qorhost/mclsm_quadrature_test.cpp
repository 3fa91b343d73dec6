// The locally adaptive quadrature of the extension "wqmclsm" is bounded in
// panels: an integrand noisy at the tolerance, which halving never
// satisfies (unbounded, it would take 2^40 panels), stops at the bound with
// the error it reached recorded, and a run of the extension whose integral
// the bound stopped says so in a WARNING, which in a program names the
// statement that ran it.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/child_session.h"
#include "qorhost/mclsm/mclsm.h"
#include "qorhost/mclsm/panel_quadrature.h"
#include "qorhost/step.h"
#include "tests/support/host_fixture.h"
#include "tests/support/mclsm_block.h"

namespace {

namespace quadrature = qor::mclsm::quadrature;

// A value in [-1, 1] that jumps with every bit of x: noise that no panel
// resolves.
double noise(double x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= bits >> 33;
  bits *= 0xff51afd7ed558ccdULL;
  bits ^= bits >> 33;
  return static_cast<double>(bits >> 11) / static_cast<double>(uint64_t{1} << 52) - 1.0;
}

class AdaptiveQuadrature : public ::testing::Test {
 protected:
  void SetUp() override {
    qor::mclsm::mc_host().reset_switches();
    quadrature::shortfall() = {};
  }
  void TearDown() override { qor::mclsm::mc_host().reset_switches(); }
};

// Smooth integrands reach their tolerance well within the bound and record
// nothing; integrands with noise at or above the tolerance (relative noise
// 1e-9 against 1e-12, and noise as large as the integrand) stop at the
// bound, within its evaluations, near their integral, with the error
// reached above the tolerance. Unbounded, the noisy ones would halve down to
// 2^40 panels.
TEST_F(AdaptiveQuadrature, NoiseAtTheToleranceStopsAtTheBoundAndSaysSo) {
  struct Case {
    const char* name;
    double amplitude;  // of the noise
    double a, b, want;
    bool stopped;
  };
  const double gauss = std::sqrt(2.0 * M_PI) * std::erf(3.0 / std::sqrt(2.0));
  const Case cases[] = {
      {"smooth", 0.0, -3.0, 3.0, gauss, false},
      {"noise 1e-9", 1e-9, -3.0, 3.0, gauss, true},
      {"noise 1", 1.0, 0.0, 1.0, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quadrature::shortfall() = {};
    int64_t calls = 0;
    const auto f = [&](double x) {
      ++calls;
      if (c.amplitude == 1.0) return noise(x);
      return std::exp(-0.5 * x * x) * (1.0 + c.amplitude * noise(x));
    };
    const double tol = 1e-12;
    const double got = quadrature::adaptive(f, c.a, c.b, tol);
    const quadrature::Shortfall& s = quadrature::shortfall();
    // The bound's panels, and past it one panel for each halving still open
    // (at most 41 deep).
    EXPECT_LE(calls, 15 * (quadrature::kAdaptiveMostPanels + 41));
    if (!c.stopped) {
      EXPECT_EQ(s.stopped, 0);
      EXPECT_NEAR(got, c.want, 1e-12);
      EXPECT_LT(calls, 15 * 1000);
      continue;
    }
    EXPECT_EQ(s.stopped, 1);
    EXPECT_GT(s.error, tol);
    EXPECT_EQ(s.tolerance, tol);
    // The integral is still near its value: the noise averages out.
    EXPECT_NEAR(got, c.want, c.amplitude == 1.0 ? 0.05 : 1e-8);
  }
}

// Inner integrals share the bound of the outer one, so a noisy inner
// integrand cannot multiply the bound by the outer panels: the whole nested
// integral stops within the bound's evaluations (one panel of each inner
// integral past it).
TEST_F(AdaptiveQuadrature, NestedIntegralsShareTheBound) {
  int64_t calls = 0;
  const auto inner = [&](double y) {
    return quadrature::adaptive(
        [&](double x) {
          ++calls;
          return 1.0 + 1e-9 * noise(x * 7.0 + y);
        },
        0.0, 1.0, 1e-12);
  };
  const double got = quadrature::adaptive(inner, 0.0, 1.0, 1e-12);
  EXPECT_NEAR(got, 1.0, 1e-8);
  EXPECT_GE(quadrature::shortfall().stopped, 1);
  // The outer rule's panels, 15 inner integrals each, after the bound one
  // panel of 15 evaluations apiece.
  EXPECT_LE(calls, 15 * quadrature::kAdaptiveMostPanels * 2 + 15 * 15 * 64);
}

// The analysis of three means (two free comparisons: the critical value by
// nested adaptive quadrature): with the tests' switch lowering the bound to
// one panel the integrals stop, the run says so in one WARNING with the
// error reached and its severity is a warning's; at the full bound the same
// run says nothing.
TEST_F(AdaptiveQuadrature, ARunWhoseIntegralTheBoundStopsWarns) {
  std::vector<double> est = {1.0, 1.4, 2.5};
  std::vector<double> cov = {0.2, 0.0, 0.3, 0.0, 0.0, 0.25};
  std::vector<double> weights = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  for (const int64_t bound : {int64_t{0}, int64_t{1}}) {
    SCOPED_TRACE(bound);
    qor::mclsm::mc_host().adaptive_most_panels = bound;
    McSimParameters b = kelvorin_test::mclsm_block(-5, 0, 3, est.data(), cov.data(), 12);
    b.anom_weights = weights.data();
    McSimEntry* entry = qor::mclsm::mclsm_load();
    ASSERT_NE(entry, nullptr);
    McSimObject* o = entry->table.create(entry, &b, 0, nullptr);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->methods->prepare(o), 0u);
    ASSERT_EQ(o->methods->run_exact(o), 0u);
    int32_t severity = -1;
    ASSERT_EQ(o->methods->query(o, kMcQuerySeverity, &severity, 0), 0);
    auto* session = static_cast<ChildSession*>(o->child_session);
    ASSERT_NE(session, nullptr);
    struct Sink {
      SessionLogSink sink{};
      std::vector<std::string> lines;
    } sink;
    sink.sink.wide_text = [](SessionLogSink* s, const char16_t* text, int64_t n, int32_t) {
      reinterpret_cast<Sink*>(s)->lines.emplace_back(text, text + n);
      return 0;
    };
    ASSERT_EQ(session->set_sink(session, kSessionSinkMode, 0, &sink.sink, 0, 0, 0, 0, 0), 0);
    session->run(session);
    if (bound == 0) {
      EXPECT_EQ(severity, 0);
      EXPECT_TRUE(sink.lines.empty());
    } else {
      EXPECT_EQ(severity, 3);
      ASSERT_EQ(sink.lines.size(), 1u);
      // Outside a statement the text begins with the count of integrals.
      EXPECT_EQ(sink.lines[0].rfind("%2z", 0), 0u) << sink.lines[0];
      EXPECT_TRUE(sink.lines[0].size() > 3 && std::isdigit(sink.lines[0][3])) << sink.lines[0];
      EXPECT_NE(sink.lines[0].find("stopped at the bound of 1 panel with an estimated error of"),
                std::string::npos)
          << sink.lines[0];
    }
    o->methods->destroy(&o);
    entry->table.unload(entry);
  }
}

// The same bound in a program: the analysis of means of an unbalanced one-way
// fit (groups of 3, 5 and 8 observations). Its LS-means are uncorrelated with
// unequal variances, so their covariance has no low-rank part, and the
// comparisons' correlation (every entry off the diagonal negative, rank 2)
// has no real one-factor form: Nelson's critical value is found by nested
// adaptive quadrature. Stopped at one panel, the WARNING names the statement
// that ran the integrals and its line, not the statement before it (an
// LSMEANS without differences, which adjusts nothing).
class AdaptiveQuadratureProgram : public kelvorin_test::LibraryFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    open_libraries("mclsm_bound_");
    qor::mclsm::mc_host().reset_switches();
  }
  void TearDown() override {
    qor::mclsm::mc_host().reset_switches();
    LibraryFixture::TearDown();
  }
};

TEST_F(AdaptiveQuadratureProgram, TheWarningNamesTheStatementThatRanTheIntegrals) {
  {
    std::ofstream data(member_path("oneway"));
    data << "trt,y\n";
    const double y[] = {4.1, 5.3, 4.8, 6.2, 5.9, 7.1, 6.4, 6.8,
                        8.3, 7.7, 9.1, 8.8, 7.9, 8.5, 9.4, 8.1};
    for (int i = 0; i < 16; ++i) data << (i < 3 ? "a" : i < 8 ? "b" : "c") << "," << y[i] << "\n";
  }
  qor::mclsm::mc_host().adaptive_most_panels = 1;
  qor::run_program(session(),
                   "proc korvel data=lab.oneway;\n"
                   "  class trt;\n"
                   "  model y = trt;\n"
                   "  lsmeans trt;\n"
                   "  lsmeans trt / diff=anom adjust=nelson;\n"
                   "run;\n");
  qor::mclsm::mc_host().adaptive_most_panels = 0;
  std::vector<std::string> warnings;
  for (const std::string& line : log().lines()) {
    if (line.find("stopped at the bound of 1 panel") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  const std::string lead = "WARNING: The LSMEANS statement at line 5: ";
  EXPECT_EQ(warnings[0].rfind(lead, 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find(" integrals of the multiple-comparison adjustment", lead.size()),
            std::string::npos)
      << warnings[0];
}

}  // namespace
