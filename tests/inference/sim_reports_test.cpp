// The reports of a simulated multiple-comparison adjustment, written from
// what a stand-in extension object answers: the SimDetails factoid and the
// SimResults table by family (rows and columns), clipped accuracy limits, the
// text log, the SubsetSim table and the progress note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "host/missing.h"
#include "inference/multcomp.h"
#include "inference/multcomp_sim.h"
#include "qorhost/output/output_system.h"
#include "qorhost/session.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace {

using kelvorin_test::DocumentView;
using kelvorin_test::TableView;

// The normal quantile of 1 - 0.01/2 (R: qnorm(0.995)).
constexpr double kZ995 = 2.5758293035489004;

// An extension object that answers the reports' queries from its fields.
struct StandIn {
  McSimObject header{};
  McSimMethods methods{};
  McSimCallbacks callbacks{};
  McSimParameters copy{};
  MultCompRequest request{};
  McSimSummary summary{};
  std::vector<McSimMethodRecord> records;
  int32_t exact_available = 0;
  int32_t exact_kind = 2;
  int32_t comparisons = 3;
  int32_t control_variate = 0;
  double samples = 200000;
  McSubsetRecord subsets{};
  bool has_subsets = false;

  StandIn(int32_t family, uint8_t sides, double df) {
    header.methods = &methods;
    header.callbacks = &callbacks;
    methods.query = &query;
    copy.family = family;
    copy.sides = sides;
    copy.df = df;
    copy.alpha = 0.05;
    copy.eps = 0.01;
    copy.acc = 0.002;
    copy.request = &request;
    summary.count = 7;
    summary.critical = 2.5;
    summary.coverage = 0.951;
    summary.variance = 0.0004 * 0.0004;
    // Records m = 0 exact, 1 t, 2 Bonferroni, 3 Sidak, 4 GT-2, 5 Scheffe.
    records.assign(static_cast<size_t>(comparisons) + 6, McSimMethodRecord{});
    for (int32_t m = 0; m < 6; ++m) {
      McSimMethodRecord& r = records[static_cast<size_t>(comparisons + m)];
      r.critical = 2.0 + 0.1 * m;
      r.coverage = 0.9 + 0.01 * m;
      r.variance = 1e-6;
    }
    summary.methods = records.data();
  }
  static StandIn* self(McSimObject* o) { return reinterpret_cast<StandIn*>(o); }
  template <class T>
  static void put(void* d, T v) {
    std::memcpy(d, &v, sizeof v);
  }
  static int32_t query(McSimObject* o, int32_t code, void* d, int32_t) {
    StandIn* s = self(o);
    switch (code) {
      case kMcQueryExactKind:
        put(d, s->exact_kind);
        return 0;
      case kMcQueryExactAvailable:
        put(d, s->exact_available);
        return 0;
      case kMcQueryComparisonCount:
        put(d, s->comparisons);
        return 0;
      case kMcQueryFamily:
        put(d, s->copy.family);
        return 0;
      case kMcQuerySides:
        put(d, s->copy.sides);
        return 0;
      case kMcQueryEps:
        put(d, s->copy.eps);
        return 0;
      case kMcQueryAcc:
        put(d, s->copy.acc);
        return 0;
      case kMcQuerySamplesUsed:
        put(d, s->samples);
        return 0;
      case kMcQueryControlVariate:
        put(d, s->control_variate);
        return 0;
      case kMcQueryParameters:
        put(d, &s->copy);
        return 0;
      case kMcQuerySimSummary:
        put(d, static_cast<void*>(&s->summary));
        return 0;
      case kMcQuerySubsets:
        put(d, s->has_subsets ? static_cast<void*>(&s->subsets) : nullptr);
        return 0;
      default:
        return -1;
    }
  }
};

class SimReports : public kelvorin_test::HostFixture {
 protected:
  OutputObject* open() {
    session().output().begin_document();
    return session().output().procedure_object();
  }
  DocumentView document() { return DocumentView(session().output().documents().back().get()); }
};

// SimResults' rows by family: family -6 has neither the exact method's row
// nor GT-2's; exact values leave out the accuracy limits; the unadjusted
// row (the t critical value and its coverage) is "T", with infinite df "Z"
// (message 59).
TEST_F(SimReports, SimResultsRowsAndColumnsByFamily) {
  const double inf = missing::overflow();
  struct Case {
    int32_t family;
    uint8_t sides;
    double df;
    int32_t exact_available;
    std::vector<std::string> methods;
    const char* family_text;
  };
  const Case cases[] = {
      {-6,
       'B',
       20,
       0,
       {"Simulated", "Bonferroni", "Sidak", "Scheffe", "T"},
       "Rows of an Estimate Family"},
      {-1,
       'B',
       20,
       1,
       {"Simulated", "Tukey", "Bonferroni", "Sidak", "GT-2", "Scheffe", "T"},
       "All Pairwise Comparisons"},
      {-2,
       'U',
       inf,
       0,
       {"Simulated", "Dunnett-Hsu, One-Sided", "Bonferroni", "Sidak", "GT-2", "Scheffe", "Z"},
       "Comparisons with a Control, One-Sided"},
      {-5,
       'B',
       20,
       0,
       {"Simulated", "Nelson", "Bonferroni", "Sidak", "GT-2", "Scheffe", "T"},
       "Analysis of Means"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    StandIn s(c.family, c.sides, c.df);
    s.exact_available = c.exact_available;
    multcomp_write_sim_details(&s.header, open());
    const DocumentView doc = document();
    const TableView results = doc.table("SimResults");
    EXPECT_EQ(results.texts("Method"), c.methods);
    EXPECT_EQ(results.has_column("LowerCL"), c.exact_available == 0);
    EXPECT_EQ(results.has_column("UpperCL"), c.exact_available == 0);
    // "halpha" is set with its label only: the label's text is its value.
    const qor::output::Value* halpha = results.node().dynamic("halpha");
    ASSERT_NE(halpha, nullptr);
    EXPECT_EQ(halpha->text, c.exact_available != 0 ? "Exact Quantile" : "Simulated Quantile");
    // The simulated row from the summary; Bonferroni's from record 2.
    EXPECT_DOUBLE_EQ(results.number(0, "Quantile"), 2.5);
    EXPECT_NEAR(results.number(0, "Alpha"), 0.049, 1e-15);
    const size_t bon = c.family == -6 ? 1 : 2;
    EXPECT_DOUBLE_EQ(results.number(bon, "Quantile"), 2.2);
    EXPECT_NEAR(results.number(bon, "Alpha"), 1 - 0.92, 1e-15);
    if (c.exact_available == 0) {
      EXPECT_NEAR(results.number(0, "LowerCL"), 0.049 - kZ995 * 0.0004, 1e-15);
      EXPECT_NEAR(results.number(0, "UpperCL"), 0.049 + kZ995 * 0.0004, 1e-15);
    }
    const TableView details = doc.table("SimDetails");
    const auto& values = details.node().values;
    ASSERT_GE(values.size(), 6u);
    EXPECT_EQ(values[0].label, "Simulation Seed");
    EXPECT_EQ(values[0].value.integer, 7);
    EXPECT_EQ(values[1].value.text, c.family_text);
    EXPECT_DOUBLE_EQ(values[2].value.number, 200000);
    EXPECT_DOUBLE_EQ(values[3].value.number, 0.05);
    EXPECT_NEAR(values[4].value.number, kZ995 * 0.0004, 1e-15);  // halpha
    EXPECT_NEAR(values[5].value.number, 0.99, 1e-15);
  }
}

// Coverages near 0 and 1: the limits of Alpha stay inside [0, 1]; a coverage
// that is not a number gives "." for Alpha and both limits.
TEST_F(SimReports, AccuracyLimitsAreClipped) {
  StandIn s(-6, 'B', 20);
  s.summary.coverage = 0.9999;
  s.summary.variance = 0.01;
  s.records[static_cast<size_t>(s.comparisons) + 2].coverage = 0.0001;
  s.records[static_cast<size_t>(s.comparisons) + 2].variance = 0.01;
  s.records[static_cast<size_t>(s.comparisons) + 3].coverage = missing::ordinary();
  multcomp_write_sim_details(&s.header, open());
  const TableView t = document().table("SimResults");
  EXPECT_EQ(t.number(0, "LowerCL"), 0.0);
  EXPECT_NEAR(t.number(0, "UpperCL"), 0.0001 + kZ995 * 0.1, 1e-12);
  EXPECT_NEAR(t.number(1, "LowerCL"), 0.9999 - kZ995 * 0.1, 1e-12);
  EXPECT_EQ(t.number(1, "UpperCL"), 1.0);
  for (const char* column : {"Alpha", "LowerCL", "UpperCL"}) {
    EXPECT_TRUE(std::isnan(t.number(2, column))) << column;
  }
}

// Without an output object: nothing for a statement's request (session
// encoding word 0); a text log otherwise, with the method's name kept in the
// request.
TEST_F(SimReports, TextLogOnlyWithTheSessionEncodingWord) {
  StandIn s(-1, 'B', 20);
  const size_t before = log().lines().size();
  multcomp_write_sim_details(&s.header, nullptr);
  EXPECT_EQ(log().lines().size(), before);
  s.copy.read_session_encoding = 1;
  s.exact_kind = 0;
  multcomp_write_sim_details(&s.header, nullptr);
  const std::vector<std::string> lines(log().lines().begin() + static_cast<long>(before),
                                       log().lines().end());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_NE(lines[0].find("Test=MCA, Simulated p =   0.95 +-  0.002 (  99 %)"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("Means are uncorrelated and balanced."), std::string::npos);
  EXPECT_NE(lines[5].find("   Tukey-Kramer    2.0000 ( 0.9000)"), std::string::npos) << lines[5];
  EXPECT_NE(lines[10].find("   T               2.1000 ( 0.9100)"), std::string::npos) << lines[10];
  EXPECT_EQ(std::string(s.request.method_name, 12), "Tukey-Kramer");
}

TEST_F(SimReports, SubsetSimTableFromTheRecord) {
  StandIn s(-6, 'B', 20);
  s.comparisons = 2;
  std::vector<double> t_obs{3.0, 1.5}, adj{0.01, 0.2}, se{0.001, 0.004}, bon{0.02, 0.13};
  std::vector<int32_t> members{1, 1, 0, 1}, step_of_row{0, 1};
  s.subsets.row_count = 2;
  s.subsets.t_obs = t_obs.data();
  s.subsets.membership = members.data();
  s.subsets.step_of_row = step_of_row.data();
  s.subsets.adj_p = adj.data();
  s.subsets.se_adj_p = se.data();
  s.subsets.p_bon = bon.data();
  s.has_subsets = true;
  s.request.output_object = open();
  // No report asked: no table, 1.
  EXPECT_EQ(multcomp_write_subset_sim(&s.header), 1);
  EXPECT_FALSE(document().has_table("SubsetSim"));
  s.copy.stepdown_report = 1;
  EXPECT_EQ(multcomp_write_subset_sim(&s.header), 0);
  const TableView t = document().table("SubsetSim");
  ASSERT_EQ(t.row_count(), 2u);
  EXPECT_EQ(t.numbers("Step"), (std::vector<double>{1, 2}));
  EXPECT_EQ(t.numbers("Cmp1"), (std::vector<double>{1, 0}));
  EXPECT_EQ(t.numbers("Cmp2"), (std::vector<double>{1, 1}));
  EXPECT_EQ(t.numbers("AdjP"), adj);
  EXPECT_EQ(t.numbers("pBon"), bon);
  EXPECT_TRUE(std::isnan(t.number(0, "AvgCV")));  // not given by the extension
}

// The progress note: elapsed and remaining times, whole seconds truncated;
// none before the first sample is done.
TEST_F(SimReports, ProgressNoteTimes) {
  StandIn s(-6, 'B', 20);
  s.samples = 1000;
  EXPECT_EQ(multcomp_sim_progress(&s.header, 3725.9, 500), 0);
  const auto args = message_args(kMessageGroupLevelTexts, 174);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], (std::vector<std::string>{"500", "1000", "1:02:05", "1:02:05"}));
  EXPECT_EQ(multcomp_sim_progress(&s.header, 10, 0), 0);
  EXPECT_EQ(message_args(kMessageGroupLevelTexts, 174).size(), 1u);
}

}  // namespace
