// The posterior-summary context and its statistics, in a host session:
// request checks and defaults, the computation's handling of missing values
// and notes, and the statistics against R coda on simulated chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/missing.h"
#include "posterior/mcmc_summary.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_data.h"

namespace {

using kelvorin_test::read_reference_rows;

// Stands for "not given" in the optional diagnostic settings. zmcmssc puts its default in place of
// a NaN: a Geweke request that leaves them so ends up with fractions 0.1 and 0.5 and level 0.05.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every argument of zmcmssc, with the calling statements' usual values.
struct Request {
  // Borrowed pointer: the test keeps the array alive until the computation has run. A request that
  // just checks arguments may leave it null, since making a context does not need the draws.
  const double* sample = nullptr;
  int32_t nsample = 0;
  int32_t summary = 0, mcse = 0, ac = 0, maxlag = 0;
  // Not const, unlike the sample, because zmcmssc sorts the caller's list and drops duplicates in
  // the caller's own memory. Null together with length 0 asks for the default lags; null with a
  // positive length, or a list with length 0, is refused.
  int32_t* ac_lags = nullptr;
  int32_t ac_len = 0;
  int32_t pctl = 0;
  double* perc = nullptr;
  int32_t qlen = 0;
  double* eqtalpha = nullptr;
  int32_t eqt_len = 0;
  // Definitions run from 1 to 5 in the reference data; a value outside them, such as 6, is turned
  // into 5 without an error.
  int32_t pctldef = 5;
  int32_t hpd = 0;
  double* hpdalpha = nullptr;
  int32_t hpd_len = 0;
  // A miness of 0 selects the default of 1000. A negative one is an error when ess is set, but
  // passes when MCSE alone is requested.
  int32_t ess = 0, miness = 0;
  int32_t geweke = 0;
  double geweke_alpha = kNaN, geweke_frac1 = kNaN, geweke_frac2 = kNaN;
  int32_t heidel = 0;
  double heidel_salpha = kNaN, heidel_eps = kNaN, heidel_halpha = kNaN;
  int32_t raftery = 0;
  double raftery_q = kNaN, raftery_r = kNaN, raftery_s = kNaN, raftery_eps = kNaN;
  int32_t gelman = 0;

  // Arguments go by position, and many neighbours share a type, so two swapped ones would still
  // compile; keep this list in step with the parameters of zmcmssc. The pointer behind ctx is read
  // as well as written: null asks for a new context, non-null has the existing record refilled.
  int32_t make(McmcSummaryContext** ctx) const {
    return zmcmssc(ctx, sample, nsample, summary, mcse, ac, maxlag, ac_lags, ac_len, pctl, perc,
                   qlen, eqtalpha, eqt_len, pctldef, hpd, hpdalpha, hpd_len, ess, miness, geweke,
                   geweke_alpha, geweke_frac1, geweke_frac2, heidel, heidel_salpha, heidel_eps,
                   heidel_halpha, raftery, raftery_q, raftery_r, raftery_s, raftery_eps, gelman);
  }
};

// Takes the first column of each row as one draw, in file order. The order matters, since
// autocorrelations and the convergence diagnostics depend on it. An empty row makes at() throw
// rather than add a bogus draw.
std::vector<double> read_chain(const std::string& name) {
  std::vector<double> out;
  for (const auto& r : read_reference_rows("posterior/chains/" + name + ".txt")) {
    out.push_back(r.at(0));
  }
  return out;
}

// Keeps the contexts made through its own make() and frees them at the end, so a test that stops
// at a failed ASSERT does not leak. Contexts obtained by calling Request::make directly are not
// registered and stay the test's business.
class McmcSummaryTest : public kelvorin_test::HostFixture {
 protected:
  // The contexts hold pools that the host session counts, so they are freed before the base
  // fixture takes its own part down.
  void TearDown() override {
    for (auto* c : contexts_) {
      mcmc_summary_free(c);
    }
    HostFixture::TearDown();
  }
  // Starts from a null pointer, so it makes a new context on each call. A mismatch in status is
  // recorded without stopping the test, and the result can be null; tests that go on to use it
  // check that first where it is in doubt. A context is registered even after an unexpected
  // status, so it is still freed.
  McmcSummaryContext* make(const Request& r, int32_t expected_status = 0) {
    McmcSummaryContext* ctx = nullptr;
    EXPECT_EQ(r.make(&ctx), expected_status);
    if (ctx != nullptr) {
      contexts_.push_back(ctx);
    }
    return ctx;
  }
  // Text and length are separate fields and have to change together. An empty string gives length
  // 0, the unnamed state in which messages that would quote the parameter are left out.
  void set_name(McmcSummaryContext* ctx, const char* name) {
    ctx->name->text = name;
    ctx->name->length = static_cast<int32_t>(std::strlen(name));
  }
  // Counts what the log has gathered since the test began, not since the last call. Tests that
  // raise the same message more than once therefore take the count beforehand and compare the
  // difference.
  size_t count(int number) const { return log().count(kMcmcMessageGroup, number); }

 private:
  std::vector<McmcSummaryContext*> contexts_;
};

// --- zmcmssc -------------------------------------------------------------------

TEST_F(McmcSummaryTest, DefaultLagsFollowTheSampleSize) {
  // Two separate limits are tabulated: the largest lag of the autocorrelation record and the one
  // used for the effective sample size. They differ at n = 500, where the first stays 500 and the
  // second is cut to n - 1 = 499.
  struct Case {
    int32_t n;
    std::vector<int32_t> lags;
    int32_t largest;
    int32_t ess_lag;
  };
  // A default lag from 1, 2, 10, 25, 50 survives when it is below n - 1. With n = 30 the limit is
  // 29, so 25 stays and 50 goes; with n = 11 lag 10 equals n - 1 and is dropped; with n = 2 even
  // lag 1 goes and the list is empty.
  const Case cases[] = {{1000, {1, 2, 10, 25, 50}, 500, 500},
                        {500, {1, 2, 10, 25, 50}, 500, 499},
                        {30, {1, 2, 10, 25}, 29, 29},
                        {11, {1, 2}, 10, 10},
                        {2, {}, 1, 1}};
  for (const auto& c : cases) {
    Request r;
    r.nsample = c.n;
    r.ac = 1;
    r.ess = 1;
    McmcSummaryContext* ctx = make(r);
    ASSERT_NE(ctx, nullptr);
    const McmcAutocorrRequest* a = ctx->autocorr;
    // Building a vector from pointer and count also covers n = 2, where the count is 0 and no
    // element may be read.
    EXPECT_EQ(std::vector<int32_t>(a->lags, a->lags + a->lag_count), c.lags) << c.n;
    EXPECT_EQ(a->largest_lag, c.largest) << c.n;
    EXPECT_EQ(ctx->ess->largest_lag, c.ess_lag) << c.n;
    // The request left miness at 0, so this is the default filled in by zmcmssc.
    EXPECT_EQ(ctx->ess->miness, 1000);
    EXPECT_EQ(ctx->ready, 1);
  }
}

TEST_F(McmcSummaryTest, CallerListsAreSortedAndMadeDistinctInPlace) {
  // Unsorted on purpose, with 25 twice: the result must be 1, 10, 25 and a count of 3. The
  // percentile list below repeats 0.25 in the same way.
  int32_t lags[4] = {25, 1, 25, 10};
  double perc[4] = {0.75, 0.25, 0.5, 0.25};
  double alphas[2] = {0.1, 0.05};
  Request r;
  r.nsample = 1000;
  r.ac = 1;
  r.ac_lags = lags;
  r.ac_len = 4;
  r.pctl = 1;
  r.perc = perc;
  r.qlen = 4;
  r.eqtalpha = alphas;
  r.eqt_len = 2;
  // An unknown definition and a flag other than 0 or 1 are normalised, not refused: 6 becomes
  // definition 5 and a Geweke flag of 7 becomes 1.
  r.pctldef = 6;
  r.geweke = 7;
  McmcSummaryContext* ctx = make(r);
  ASSERT_NE(ctx, nullptr);
  // Looks at the caller's array, not the context, to show that the sort happened in place. Just
  // the first three entries are compared, because what is left in the fourth after removing the
  // duplicate is not part of the contract.
  EXPECT_EQ(std::vector<int32_t>(lags, lags + 3), (std::vector<int32_t>{1, 10, 25}));
  EXPECT_EQ(ctx->autocorr->lag_count, 3);
  EXPECT_EQ(ctx->autocorr->largest_lag, 25);
  EXPECT_EQ(std::vector<double>(perc, perc + 3), (std::vector<double>{0.25, 0.5, 0.75}));
  EXPECT_EQ(ctx->percentiles->qlen, 3);
  EXPECT_EQ(ctx->percentiles->eqt_len, 2);
  EXPECT_EQ(ctx->percentiles->definition, 5);
  EXPECT_EQ(ctx->geweke->requested, 1);
  EXPECT_EQ(ctx->geweke->frac1, 0.1);
  EXPECT_EQ(ctx->geweke->frac2, 0.5);
  EXPECT_EQ(ctx->geweke->level, 0.05);
}

TEST_F(McmcSummaryTest, InconsistentListsWriteOneLogLineAndReturn1012) {
  int32_t lags[1] = {3};
  double one[1] = {0.5};
  // Each case breaks a single rule, so the expected line identifies the check that fired. The flag
  // of the statistic is set too, since the lists belong to a requested statistic.
  struct Case {
    Request r;
    std::string line;
  };
  std::vector<Case> cases(10);
  // A valid sample size in every case keeps the size itself from being the reason for the refusal.
  for (auto& c : cases) {
    c.r.nsample = 100;
  }
  cases[0].r.ac = 1, cases[0].r.ac_len = 2;
  // Lines are compared in full, so the blank after the full stop counts: the messages about a NULL
  // pointer end in one, while those about a non-NULL pointer do not.
  cases[0].line = "zmcmssc: cannot have NULL AC_LAGS pointer and AC_LEN > 0. ";
  cases[1].r.ac = 1, cases[1].r.ac_lags = lags;
  cases[1].line = "zmcmssc: cannot have Non-NULL AC_LAGS pointer and AC_LEN == 0.";
  cases[2].r.pctl = 1, cases[2].r.qlen = 1;
  cases[2].line = "zmcmssc: cannot have NULL PERC pointer and QLEN > 0. ";
  cases[3].r.pctl = 1, cases[3].r.perc = one;
  cases[3].line = "zmcmssc: cannot have Non-NULL PERC pointer and QLEN == 0.";
  cases[4].r.pctl = 1, cases[4].r.eqt_len = 1;
  cases[4].line = "zmcmssc: cannot have NULL EQTALPHA pointer and EQT_LEN > 0. ";
  cases[5].r.pctl = 1, cases[5].r.eqtalpha = one;
  cases[5].line = "zmcmssc: cannot have Non-NULL EQTALPHA pointer and EQT_LEN == 0.";
  cases[6].r.hpd = 1, cases[6].r.hpd_len = 1;
  cases[6].line = "zmcmssc: cannot have NULL HPDALPHA pointer and HPD_LEN > 0. ";
  cases[7].r.hpd = 1, cases[7].r.hpdalpha = one;
  cases[7].line = "zmcmssc: cannot have Non-NULL HPDALPHA pointer and HPD_LEN == 0.";
  cases[8].r.ess = 1, cases[8].r.miness = -1;
  cases[8].line = "zmcmssc: cannot have negative MINESS.";
  // Negative counts and lags are refused rather than sizing invalid arrays.
  cases[9].r.ac = 1, cases[9].r.ac_lags = lags, cases[9].r.ac_len = -1;
  cases[9].line = "zmcmssc: cannot have negative AC_LEN.";
  for (const auto& c : cases) {
    // Counts whole log lines instead of one message number, so a second line of any kind would
    // also fail the test.
    const size_t before = log().lines().size();
    McmcSummaryContext* ctx = nullptr;
    EXPECT_EQ(c.r.make(&ctx), 1012) << c.line;
    EXPECT_EQ(ctx, nullptr) << "nothing is allocated";
    ASSERT_EQ(log().lines().size(), before + 1);
    // The lines carry the note level of their "%1z" directive.
    EXPECT_EQ(log().lines().back(), std::string("NOTE: ") + c.line);
  }
  // The bad lag sits second, after a valid one, so checking the first entry alone would miss it.
  int32_t negative_lag[2] = {3, -2};
  Request r;
  r.nsample = 100;
  r.ac = 1;
  r.ac_lags = negative_lag;
  r.ac_len = 2;
  McmcSummaryContext* ctx = nullptr;
  EXPECT_EQ(r.make(&ctx), 1012);
  // The counterpart of the refused MINESS case: the same -1 goes through when ess is not set, and
  // it is stored unchanged instead of being replaced by the default 1000.
  Request mcse_only;
  mcse_only.nsample = 100;
  mcse_only.mcse = 1;
  mcse_only.miness = -1;
  ctx = make(mcse_only);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->ess->miness, -1) << "accepted with only MCSE requested";
}

TEST_F(McmcSummaryTest, DiagnosticSettingsOutOfRange) {
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // one changes a fresh request.
    void (*set)(Request&);
    int number;
  };
  // Settings a row does not mention stay NaN and take their defaults. The first row relies on
  // that: 0.6 is valid alone, but with the default second fraction 0.5 the sum is 1.1, hence 5952.
  // In the second row 1.0 is out of range by itself and gives 5950, although the sum would also be
  // too large.
  const Case cases[] = {
      {[](Request& r) { r.geweke = 1, r.geweke_frac1 = 0.6; }, 5952},
      {[](Request& r) { r.geweke = 1, r.geweke_frac1 = 1.0; }, 5950},
      {[](Request& r) { r.geweke = 1, r.geweke_frac2 = -0.1; }, 5951},
      {[](Request& r) { r.geweke = 1, r.geweke_alpha = 0.0; }, 5994},
      {[](Request& r) { r.heidel = 1, r.heidel_salpha = 1.0; }, 5953},
      {[](Request& r) { r.heidel = 1, r.heidel_halpha = 2.0; }, 5954},
      {[](Request& r) { r.heidel = 1, r.heidel_eps = 0.0; }, 5955},
      {[](Request& r) { r.raftery = 1, r.raftery_q = 0.0; }, 5990},
      {[](Request& r) { r.raftery = 1, r.raftery_r = -1.0; }, 5991},
      {[](Request& r) { r.raftery = 1, r.raftery_s = 1.0; }, 5992},
      {[](Request& r) { r.raftery = 1, r.raftery_eps = 1.5; }, 5993},
  };
  for (const auto& c : cases) {
    Request r;
    r.nsample = 100;
    c.set(r);
    // Made directly, not through the fixture, so whatever zmcmssc leaves in the pointer after
    // status 3000 has to be freed at the end of the loop body.
    McmcSummaryContext* ctx = nullptr;
    const size_t before = count(c.number);
    EXPECT_EQ(r.make(&ctx), 3000) << c.number;
    EXPECT_EQ(count(c.number), before + 1) << c.number;
    mcmc_summary_free(ctx);
  }
  // Fractions adding up to exactly 1 pass here and fail at computation.
  std::vector<double> x(100);
  for (int i = 0; i < 100; ++i) {
    x[i] = std::sin(i * 1.3);
  }
  Request r;
  r.sample = x.data();
  r.nsample = 100;
  r.geweke = 1;
  r.geweke_frac1 = 0.5;
  r.geweke_frac2 = 0.5;
  McmcSummaryContext* ctx = make(r);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(mcmc_summary_compute(ctx), 3000);
  // Two in total: one from the 0.6 row of the table and one from the computation just run.
  EXPECT_EQ(count(5952), 2u);
}

// Guards the ownership rules of a repeated call: a non-null context keeps its address and its pool
// while its contents are replaced, so a caller's pointer to the record stays good.
TEST_F(McmcSummaryTest, ARefilledContextKeepsItsRecordAndPool) {
  std::vector<double> a = {1, 2, 3, 4}, b = {10, 20, 30, 40, 50};
  Request r;
  r.sample = a.data();
  r.nsample = 4;
  r.summary = 1;
  McmcSummaryContext* ctx = make(r);
  ASSERT_NE(ctx, nullptr);
  HostPool* pool = ctx->pool;
  const size_t pools = session().pools().live_pools();
  // Starts as a copy so that the summary flag carries over, and changes just the data and its
  // length.
  Request again = r;
  again.sample = b.data();
  again.nsample = 5;
  // Passed straight to Request::make. Going through the fixture would start from null, making a
  // second context instead of refilling this one.
  McmcSummaryContext* same = ctx;
  ASSERT_EQ(again.make(&same), 0);
  EXPECT_EQ(same, ctx);
  EXPECT_EQ(ctx->pool, pool);
  EXPECT_EQ(session().pools().live_pools(), pools) << "no new pool";
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  // The mean of 10 to 50 is 30; a result of 2.5 would mean that the first sample was still in use.
  EXPECT_DOUBLE_EQ(ctx->mean_sd->mean, 30.0);
  // A zeroed record of the caller's is filled in place with a pool of its own.
  McmcSummaryContext own{};
  McmcSummaryContext* own_ptr = &own;
  ASSERT_EQ(r.make(&own_ptr), 0);
  EXPECT_EQ(own_ptr, &own);
  ASSERT_NE(own.pool, nullptr);
  EXPECT_EQ(mcmc_summary_compute(&own), 0);
  EXPECT_DOUBLE_EQ(own.mean_sd->mean, 2.5);
  // The record is a local variable and not in the fixture's list, so the pool it acquired has to
  // be released here, before it goes out of scope.
  mcmc_summary_free(&own);
}

TEST_F(McmcSummaryTest, NoPoolGivesNote5987And1016) {
  // Makes the first pool creation fail. The context cannot exist without its pool, so the caller's
  // pointer must remain null beside status 1016.
  session().pools().fail_pool_creation_at(1);
  Request r;
  r.nsample = 10;
  McmcSummaryContext* ctx = nullptr;
  EXPECT_EQ(r.make(&ctx), 1016);
  EXPECT_EQ(count(5987), 1u);
  EXPECT_EQ(ctx, nullptr);
}

// --- computation ----------------------------------------------------------------

TEST_F(McmcSummaryTest, MissingValuesAreRemovedAndNamed) {
  const double dot = missing::ordinary();
  const double inf = std::numeric_limits<double>::infinity();
  // Three of the ten entries go: the ordinary missing value, the letter C one and the infinity,
  // which is treated as missing too. The seven left are 1 to 7 in their original order.
  std::vector<double> x = {1, dot, 2, 3, missing::letter('C'), 4, 5, inf, 6, 7};
  // The second pass reads the same vector with all ten entries again, so it also shows that the
  // first computation did not compact the caller's data. The empty name then checks that the
  // message is dropped while the numbers stay the same.
  for (const char* name : {"beta1", ""}) {
    Request r;
    r.sample = x.data();
    r.nsample = 10;
    r.summary = 1;
    McmcSummaryContext* ctx = make(r);
    ASSERT_NE(ctx, nullptr);
    set_name(ctx, name);
    const size_t before = count(5110);
    EXPECT_EQ(mcmc_summary_compute(ctx), 0);
    EXPECT_EQ(ctx->count_in_use, 7);
    EXPECT_EQ(std::vector<double>(ctx->sample, ctx->sample + 7),
              (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_DOUBLE_EQ(ctx->mean_sd->mean, 4.0);
    // Squared deviations from 4 add up to 9 + 4 + 1 + 0 + 1 + 4 + 9 = 28, and the divisor is 7 -
    // 1, so the removed values must not count in n.
    EXPECT_DOUBLE_EQ(ctx->mean_sd->variance, 28.0 / 6);
    if (name[0] != '\0') {
      ASSERT_EQ(count(5110), before + 1);
      const auto args = message_args(kMcmcMessageGroup, 5110).back();
      // The arguments are the parameter name, the number of values removed and the number kept.
      EXPECT_EQ(args, (std::vector<std::string>{"beta1", "3", "7"}));
    } else {
      EXPECT_EQ(count(5110), before) << "no message while the name is empty";
    }
  }
  // With nothing left after removal the call warns with status 4 and note 5111, and the mean is
  // missing instead of the outcome of a division by zero.
  std::vector<double> none = {dot, dot};
  Request r;
  r.sample = none.data();
  r.nsample = 2;
  r.summary = 1;
  McmcSummaryContext* ctx = make(r);
  set_name(ctx, "b");
  EXPECT_EQ(mcmc_summary_compute(ctx), 4);
  EXPECT_EQ(count(5111), 1u);
  EXPECT_TRUE(missing::is_missing(ctx->mean_sd->mean));
}

TEST_F(McmcSummaryTest, MeanAndStandardDeviation) {
  struct Case {
    std::vector<double> x;
    double mean, variance;
  };
  // The first sample has squared deviations 2.25 + 0.25 + 0.25 + 2.25 = 5 over n - 1 = 3. A single
  // value has no n - 1 to divide by; its variance is set to 0, not missing.
  const Case cases[] = {{{1, 2, 3, 4}, 2.5, 5.0 / 3}, {{7.5}, 7.5, 0.0}, {{-2, -2, -2}, -2, 0}};
  for (const auto& c : cases) {
    McmcMeanSdRequest req{nullptr, 1, 0, 0, 0};
    EXPECT_EQ(mcmc_mean_sd(c.x.data(), static_cast<int32_t>(c.x.size()), &req), 0);
    EXPECT_DOUBLE_EQ(req.mean, c.mean);
    EXPECT_DOUBLE_EQ(req.variance, c.variance);
    EXPECT_DOUBLE_EQ(req.std_dev, std::sqrt(c.variance));
  }
  // The flag is 0 and the results are preset to 1, 9 and 3, to show which fields an unrequested
  // record has overwritten: mean and standard deviation become missing, the variance does not.
  McmcMeanSdRequest off{nullptr, 0, 1, 9, 3};
  mcmc_mean_sd(cases[0].x.data(), 4, &off);
  EXPECT_TRUE(missing::is_missing(off.mean));
  EXPECT_TRUE(missing::is_missing(off.std_dev));
  EXPECT_EQ(off.variance, 9) << "an unrequested record keeps its variance";
  // Deviations beyond the cube root of the largest double on either side
  // make the variance missing rather than infinite.
  for (double big : {1e200, -1e200}) {
    // The mean is a third of big, so the largest deviation is about 6.7e199, and its square would
    // overflow a double. The negative case checks that the limit applies to the size of the
    // deviation.
    const double x[3] = {0, 0, big};
    McmcMeanSdRequest req{nullptr, 1, 0, 0, 0};
    mcmc_mean_sd(x, 3, &req);
    EXPECT_TRUE(missing::is_missing(req.variance)) << big;
    EXPECT_FALSE(std::isinf(req.variance)) << big;
    EXPECT_TRUE(missing::is_missing(req.std_dev)) << big;
  }
}

// Computes twice on one context: the note is remembered there and must not come again, while the
// status stays 0 both times. Five values are fewer than the 8 that the message quotes.
TEST_F(McmcSummaryTest, ShortSampleNoteOncePerContext) {
  std::vector<double> x = {1, 4, 2, 8, 5};
  Request r;
  r.sample = x.data();
  r.nsample = 5;
  r.geweke = 1;
  McmcSummaryContext* ctx = make(r);
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  ASSERT_EQ(count(5972), 1u);
  EXPECT_EQ(message_args(kMcmcMessageGroup, 5972)[0], (std::vector<std::string>{"8"}));
  EXPECT_TRUE(missing::is_missing(ctx->geweke->z));
}

TEST_F(McmcSummaryTest, IntervalsOfSmallSamples) {
  std::vector<double> x = {5, 1, 9, 3, 7, 2, 8, 4, 6, 10};
  // For n = 10 an interval spans floor((1 - alpha) * 10 + 0.5) steps in the sorted sample. Alpha
  // 0.2 gives 8 steps and so two candidates; alpha 0.01 gives 10, more than the sample has, and
  // the whole range is used. Listed in descending order, so the results come out in the reverse
  // order of this array.
  double alphas[2] = {0.2, 0.01};
  double perc[1] = {0.5};
  // An equal-tail alpha is split between both sides, so 0.5 asks for the percentiles at 0.25 and
  // 0.75.
  double eqt[1] = {0.5};
  Request r;
  r.sample = x.data();
  r.nsample = 10;
  r.hpd = 1;
  r.hpdalpha = alphas;
  r.hpd_len = 2;
  r.pctl = 1;
  r.perc = perc;
  r.qlen = 1;
  r.eqtalpha = eqt;
  r.eqt_len = 1;
  McmcSummaryContext* ctx = make(r);
  ASSERT_EQ(mcmc_summary_compute(ctx), 0);
  const double* iv = ctx->hpd->intervals;
  // alphas sorted: 0.01 then 0.2. 0.01: the whole range; 0.2: two
  // candidates of equal width (1, 9) and (2, 10), the leftmost taken.
  EXPECT_EQ(iv[0], 1);
  EXPECT_EQ(iv[1], 10);
  EXPECT_EQ(iv[2], 1);
  EXPECT_EQ(iv[3], 9);
  // Definition 5 averages two neighbours when n * p is whole and otherwise rounds up. Here 10 *
  // 0.5 = 5, so the median is (5 + 6) / 2; 10 * 0.25 = 2.5 takes the third value and 10 * 0.75 =
  // 7.5 the eighth.
  EXPECT_DOUBLE_EQ(ctx->percentiles->values[0], 5.5);
  EXPECT_DOUBLE_EQ(ctx->percentiles->limits[0], 3.0);  // definition 5 at 0.25
  EXPECT_DOUBLE_EQ(ctx->percentiles->limits[1], 8.0);  // and at 0.75
  std::vector<double> one = {4.25};
  // Reuses the lists that the first call has already sorted. With a single draw both ends of every
  // interval and the percentiles have to collapse onto that draw, without reading a neighbour.
  Request r1 = r;
  r1.sample = one.data();
  r1.nsample = 1;
  McmcSummaryContext* c1 = make(r1);
  ASSERT_EQ(mcmc_summary_compute(c1), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c1->hpd->intervals[i], 4.25);
  }
  EXPECT_EQ(c1->percentiles->values[0], 4.25);
  EXPECT_EQ(c1->percentiles->limits[0], 4.25);
}

TEST_F(McmcSummaryTest, ConstantChains) {
  // With no spread the autocorrelations would be 0 / 0. The chain is instead treated as fully
  // dependent: correlation time n = 100, hence ESS 100 / 100 = 1 and efficiency 1 / 100.
  std::vector<double> c(100, 2.0);
  Request r;
  r.sample = c.data();
  r.nsample = 100;
  r.ess = 1;
  r.mcse = 1;
  r.heidel = 1;
  McmcSummaryContext* ctx = make(r);
  set_name(ctx, "flat");
  EXPECT_EQ(mcmc_summary_compute(ctx), 4);
  EXPECT_EQ(ctx->ess->ess, 1.0);
  EXPECT_EQ(ctx->ess->correlation_time, 100.0);
  EXPECT_EQ(ctx->ess->efficiency, 0.01);
  EXPECT_EQ(ctx->ess->reaches_miness, 0);
  EXPECT_EQ(ctx->mcse->mcse, 0.0);
  EXPECT_TRUE(missing::is_missing(ctx->mcse->ratio));
  EXPECT_EQ(count(5966), 1u) << "the reference density of a flat chain is 0";
  EXPECT_EQ(ctx->heidel->stationarity, 0);

  // Long enough to pass the minimum size of the Raftery-Lewis defaults, 3746 draws, so that the
  // failure comes from the flat values and not from the length.
  std::vector<double> c5000(5000, 1.0);
  Request rr;
  rr.sample = c5000.data();
  rr.nsample = 5000;
  rr.raftery = 1;
  McmcSummaryContext* rc = make(rr);
  set_name(rc, "flat");
  EXPECT_EQ(mcmc_summary_compute(rc), 4);
  EXPECT_EQ(count(5964), 1u);
  EXPECT_EQ(rc->raftery->status, 4.0);
}

TEST_F(McmcSummaryTest, GelmanRubinArgumentChecks) {
  McmcParameterName name{"mu", 2};
  // Both chains have the same sum and the same sum of squares, so there is no variation between
  // them to work with; that is what the first call reports.
  double sums[2] = {10, 10}, squares[2] = {60, 60};
  McmcGelmanRequest g{&name, 1, 20, 2, sums, squares, 0.05, 0, 0, 0};
  EXPECT_EQ(mcmc_gelman_rubin(&g), 4);
  EXPECT_EQ(count(5969), 1u);
  // One record is changed step by step. The number of chains is put back to 2 before the draws per
  // chain drop to 1, so the last call gets the note about n; the identical totals are still there,
  // which means the size is examined before them.
  g.m = 1;
  EXPECT_EQ(mcmc_gelman_rubin(&g), 4);
  EXPECT_EQ(count(5967), 1u);
  g.m = 2;
  g.n = 1;
  EXPECT_EQ(mcmc_gelman_rubin(&g), 4);
  EXPECT_EQ(message_args(kMcmcMessageGroup, 5968)[0], (std::vector<std::string>{"mu", "1"}));
  EXPECT_TRUE(missing::is_missing(g.psrf));
}

TEST_F(McmcSummaryTest, ShortSeriesNotesOfTheDiagnostics) {
  // Twelve values with Heidelberger-Welch: the second half has 6 values, so
  // note 5989 once per context and the failure outcome; 5972 is not issued.
  std::vector<double> x12(12);
  for (int i = 0; i < 12; ++i) {
    // The quadratic argument gives an irregular series without a trend or a constant stretch, so
    // the note is caused by the length alone.
    x12[i] = std::cos(0.7 * i * i);
  }
  Request r;
  r.sample = x12.data();
  r.nsample = 12;
  r.heidel = 1;
  McmcSummaryContext* ctx = make(r);
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  EXPECT_EQ(count(5989), 1u);
  EXPECT_EQ(count(5972), 0u);
  EXPECT_EQ(ctx->heidel->stationarity, 0);
  // The halfwidth part is not carried out once stationarity has failed, and -1 marks that, as
  // distinct from 0 for a test that failed.
  EXPECT_EQ(ctx->heidel->halfwidth, -1);
  // Geweke on 50 values: the first window [0, 5) is too short (note 5978
  // with 10 percent, once); the results stay missing for every computation.
  std::vector<double> x50(50);
  for (int i = 0; i < 50; ++i) {
    // The slow trend is there to make the two windows differ, yet z must stay missing because the
    // first window is too short.
    x50[i] = std::sin(1.3 * i) + 0.01 * i;
  }
  Request g;
  g.sample = x50.data();
  g.nsample = 50;
  g.geweke = 1;
  McmcSummaryContext* gc = make(g);
  EXPECT_EQ(mcmc_summary_compute(gc), 0);
  // Windows are half-open index ranges: the first tenth of 50 ends before 5, and the last half
  // starts at 50 - 25 = 25. They are filled in even though no statistic follows.
  EXPECT_EQ(gc->geweke->ends[0], 5);
  EXPECT_EQ(gc->geweke->starts[1], 25);
  EXPECT_EQ(mcmc_summary_compute(gc), 0);
  ASSERT_EQ(count(5978), 1u);
  EXPECT_EQ(message_args(kMcmcMessageGroup, 5978)[0], (std::vector<std::string>{"10"}));
  EXPECT_TRUE(missing::is_missing(gc->geweke->z));
  EXPECT_EQ(gc->geweke->passes, 0);
}

TEST_F(McmcSummaryTest, AutocorrelationAndEssCases) {
  const auto chain = read_chain("chain4");  // AR(1), phi 0.99
  std::vector<double> x(chain.begin(), chain.begin() + 1000);
  // Lag 600 lies above the default limit of 500, and a requested lag has to raise the largest lag
  // of the record. It leaves 1000 - 600 = 400 pairs.
  int32_t lags[2] = {1, 600};
  Request r;
  r.sample = x.data();
  r.nsample = 1000;
  r.ac = 1;
  r.ac_lags = lags;
  r.ac_len = 2;
  r.mcse = 1;
  // Cuts the ESS sum off at lag 5, far too early for a chain this strongly correlated, to force
  // the truncation note. It does not limit the autocorrelation request, whose largest lag is still
  // 600.
  r.maxlag = 5;
  McmcSummaryContext* ctx = make(r);
  set_name(ctx, "rho");
  // Only MCSE requested: the ESS is computed for it; its truncation note
  // (no lag up to 5 falls below the bound) is issued, its status not passed.
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  EXPECT_EQ(ctx->autocorr->largest_lag, 600);
  EXPECT_EQ(ctx->autocorr->pairs[600], 400);
  // The two arrays are indexed differently: values by position in the sorted request, by_lag by
  // the lag itself.
  EXPECT_EQ(ctx->autocorr->values[1], ctx->autocorr->by_lag[600]);
  EXPECT_EQ(ctx->ess->requested, 0);
  EXPECT_FALSE(missing::is_missing(ctx->ess->ess));
  ASSERT_EQ(count(5915), 1u);
  EXPECT_EQ(message_args(kMcmcMessageGroup, 5915)[0], (std::vector<std::string>{"5", "rho"}));
  EXPECT_NEAR(ctx->mcse->mcse, std::sqrt(ctx->ess->variance / ctx->ess->ess), 1e-15);

  // Same data and limit, but now the ESS is asked for directly, so its warning reaches the
  // returned status instead of being swallowed by the MCSE.
  Request e = r;
  e.ess = 1;
  e.mcse = 0;
  McmcSummaryContext* ec = make(e);
  set_name(ec, "rho");
  EXPECT_EQ(mcmc_summary_compute(ec), 4) << "the truncation note makes a warning status";
  // Without a parameter name the note, which names the parameter, is skipped
  // like every such message of the summaries; the warning status stays.
  McmcSummaryContext* unnamed = make(e);
  const size_t notes = count(5915);
  EXPECT_EQ(mcmc_summary_compute(unnamed), 4);
  EXPECT_EQ(count(5915), notes);
  EXPECT_FALSE(missing::is_missing(unnamed->ess->ess));

  // One draw has no pair at lag 1, so the autocorrelation is missing, and that is not a warning:
  // the status stays 0.
  std::vector<double> one = {3.0};
  Request r1;
  r1.sample = one.data();
  r1.nsample = 1;
  r1.ac = 1;
  r1.ac_lags = lags;
  r1.ac_len = 1;
  McmcSummaryContext* c1 = make(r1);
  EXPECT_EQ(mcmc_summary_compute(c1), 0);
  EXPECT_TRUE(missing::is_missing(c1->autocorr->values[0]));
}

// A chain that turns sign at every draw: its autocorrelations alternate near
// -1 and 1 up to the largest lag 5, so 1 + 2 (r1 + .. + r5) is near -1 and
// the ESS near -n. Its MCSE is the ordinary missing value (the square root of
// a negative ratio is no number), and so is the ratio; the ESS has its
// truncation note and warning status.
TEST_F(McmcSummaryTest, AnAntiCorrelatedChainHasANegativeEssAndNoMcse) {
  std::vector<double> x(400);
  for (size_t t = 0; t < x.size(); ++t) {
    // The small sine keeps the chain from being exactly periodic. The autocorrelations still come
    // close to -1, 1, -1, 1, -1, which add up to -1, so the factor is 1 - 2 = -1 and the ESS about
    // 400 / -1 = -400.
    x[t] = (t % 2 == 0 ? 1.0 : -1.0) + 0.01 * std::sin(0.7 * static_cast<double>(t));
  }
  // Compares the bytes, because == is false for a NaN even against itself. The exact pattern of
  // the ordinary missing value is required, so a different NaN left over from a square root would
  // not pass.
  auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // With ess 0 the effective size is still computed for the MCSE, but its warning is not passed
  // on; with ess 1 the status becomes 4. The numbers must be the same both ways.
  for (const int32_t ess : {0, 1}) {
    Request r;
    r.sample = x.data();
    r.nsample = 400;
    r.summary = 1;
    r.mcse = 1;
    r.ess = ess;
    r.maxlag = 5;
    McmcSummaryContext* ctx = make(r);
    set_name(ctx, "alt");
    EXPECT_EQ(mcmc_summary_compute(ctx), ess != 0 ? 4 : 0) << ess;
    EXPECT_LT(ctx->ess->ess, -300.0) << ess;
    EXPECT_TRUE(same_bits(ctx->mcse->mcse, missing::ordinary())) << ess;
    EXPECT_TRUE(same_bits(ctx->mcse->ratio, missing::ordinary())) << ess;
    EXPECT_NEAR(ctx->mcse->std_dev, ctx->mean_sd->std_dev, 1e-15) << ess;
  }
}

// --- against R coda ---------------------------------------------------------------

class CodaChains : public McmcSummaryTest {
 protected:
  // Builds and names the context; running mcmc_summary_compute is left to the caller. The draws go
  // into the caller's vector because the request points at them, so that vector must outlive the
  // computation and must not be resized before it.
  McmcSummaryContext* compute_chain(int id, std::vector<double>& chain) {
    chain = read_chain("chain" + std::to_string(id));
    // Static, so that a context referring to these lists still finds them after the return. They
    // are shared by six contexts and sorted in place by zmcmssc; being ascending and distinct
    // already, they do not change.
    static double perc[7] = {0.025, 0.05, 0.25, 0.5, 0.75, 0.95, 0.975};
    static double hpd[3] = {0.05, 0.1, 0.5};
    Request r;
    r.sample = chain.data();
    r.nsample = static_cast<int32_t>(chain.size());
    r.summary = r.mcse = r.ess = r.geweke = r.heidel = r.raftery = 1;
    r.pctl = 1;
    r.perc = perc;
    r.qlen = 7;
    r.hpd = 1;
    r.hpdalpha = hpd;
    r.hpd_len = 3;
    // The Raftery-Lewis defaults need 3746 draws, more than these chains have, and would stop with
    // status 1. These settings need fewer and match the reference rows for 0.5.
    r.raftery_q = 0.5;
    r.raftery_r = 0.025;
    McmcSummaryContext* ctx = make(r);
    set_name(ctx, "theta");
    return ctx;
  }
};

TEST_F(CodaChains, SummariesAgreeWithCodaOrTheMethodWrittenOutInR) {
  const auto mean_sd = read_reference_rows("posterior/mean_sd.txt");
  const auto pct = read_reference_rows("posterior/percentiles.txt");
  const auto hpd = read_reference_rows("posterior/hpd.txt");
  const auto ess = read_reference_rows("posterior/ess.txt");
  const auto gew = read_reference_rows("posterior/geweke.txt");
  const auto hw = read_reference_rows("posterior/heidel.txt");
  const auto rl = read_reference_rows("posterior/raftery.txt");
  for (int id = 1; id <= 6; ++id) {
    std::vector<double> chain;
    McmcSummaryContext* ctx = compute_chain(id, chain);
    const int32_t status = mcmc_summary_compute(ctx);
    // Status 4 is allowed, since a chain may well earn a warning such as the truncation note;
    // anything higher is a failure.
    EXPECT_LE(status, 4) << id;
    const std::string where = "chain " + std::to_string(id);
    // Files with one row per chain are indexed by id - 1 and must list the chains in order. Files
    // with several rows per chain are searched by the id in their first column instead.
    EXPECT_NEAR(ctx->mean_sd->mean, mean_sd[id - 1][1], 1e-13) << where;
    EXPECT_NEAR(ctx->mean_sd->std_dev, mean_sd[id - 1][2], 1e-12 * mean_sd[id - 1][2]) << where;
    // Percentiles, definitions 1 to 5, through the same selection code.
    for (const auto& row : pct) {
      if (row[0] != id) {
        continue;
      }
      McmcPercentileRequest* p = ctx->percentiles;
      // Changes the definition in the finished context and calls the selection again on the
      // cleaned sample. The work array is scratch space of full sample length, and each call
      // overwrites the values of the previous one.
      p->definition = static_cast<int32_t>(row[1]);
      std::vector<double> work(chain.size());
      mcmc_percentiles(ctx->sample, ctx->count_in_use, work.data(), p);
      int k = 0;
      // Exact comparison without an end test: a probability in the reference file has to be one of
      // the seven requested, written so that it reads back to the same double. The alpha search
      // further down relies on the same.
      while (p->probabilities[k] != row[2]) {
        ++k;
      }
      EXPECT_NEAR(p->values[k], row[3], 1e-12 * (1 + std::fabs(row[3])))
          << where << " definition " << row[1] << " p " << row[2];
    }
    for (const auto& row : hpd) {
      if (row[0] != id) {
        continue;
      }
      int a = 0;
      while (ctx->hpd->alphas[a] != row[1]) {
        ++a;
      }
      // Interval ends are draws picked from the chain, not computed numbers, so they must match
      // exactly.
      EXPECT_EQ(ctx->hpd->intervals[2 * a], row[2]) << where << " alpha " << row[1];
      EXPECT_EQ(ctx->hpd->intervals[2 * a + 1], row[3]) << where << " alpha " << row[1];
    }
    EXPECT_NEAR(ctx->ess->ess, ess[id - 1][2], 1e-9 * ess[id - 1][2]) << where;
    EXPECT_NEAR(ctx->mcse->mcse, ctx->mean_sd->std_dev / std::sqrt(ctx->ess->ess), 1e-15) << where;
    EXPECT_NEAR(ctx->geweke->z, gew[id - 1][1], 2e-3 * (1 + std::fabs(gew[id - 1][1]))) << where;
    const auto& h = hw[id - 1];
    EXPECT_EQ(ctx->heidel->stationarity, static_cast<int32_t>(h[1])) << where;
    // When stationarity is rejected, the start index, statistic and halfwidth are not compared, as
    // the reference has a result to offer just for chains that pass.
    if (h[1] == 1) {
      EXPECT_EQ(ctx->heidel->start_index, h[2]) << where;
      EXPECT_NEAR(ctx->heidel->statistic, h[3], 2e-3 * h[3]) << where;
      EXPECT_NEAR(ctx->heidel->p_value, h[4], 2e-3) << where;
      EXPECT_EQ(ctx->heidel->halfwidth, static_cast<int32_t>(h[5])) << where;
      EXPECT_NEAR(ctx->heidel->mean, h[6], 1e-13) << where;
      EXPECT_NEAR(ctx->heidel->halfwidth_value, h[7], 2e-3 * h[7]) << where;
    }
    for (const auto& row : rl) {
      // The file also has rows for other quantiles; just those computed with the requested 0.5
      // apply here.
      if (row[0] != id || row[1] != 0.5) {
        continue;
      }
      EXPECT_EQ(ctx->raftery->status, 0.0) << where;
      EXPECT_EQ(ctx->raftery->burn_in, row[2]) << where;
      EXPECT_EQ(ctx->raftery->total, row[3]) << where;
      EXPECT_EQ(ctx->raftery->nmin, row[4]) << where;
      EXPECT_NEAR(ctx->raftery->dependence, row[5], 1e-14) << where;
      // The run length needed is the total, with the burn-in counted once.
      EXPECT_EQ(ctx->raftery->enough_samples, 2000 > row[3] ? 1 : 0) << where;
    }
  }
}

TEST_F(CodaChains, HpdIntervalsFromTheSortedEndsAloneAgreeWithCoda) {
  // Alphas up to 0.1 need only the 10% smallest and largest draws in order:
  // those two ends are selected and sorted, the middle is left. The
  // intervals must still be coda's and every candidate the pair of order
  // statistics (x(j), x(j + n - m)) of the fully sorted chain. A single
  // alpha of 0.5 makes the ends meet and sorts the whole chain.
  const auto hpd = read_reference_rows("posterior/hpd.txt");
  struct Case {
    std::vector<double> alphas;
  };
  // The first case is given in descending order, so it also depends on the sort by zmcmssc: the
  // intervals are looked up by alpha, not by position.
  const std::vector<Case> cases{{{0.1, 0.05}}, {{0.05}}, {{0.5}}};
  for (int id = 1; id <= 6; ++id) {
    const std::vector<double> chain = read_chain("chain" + std::to_string(id));
    std::vector<double> sorted = chain;
    std::sort(sorted.begin(), sorted.end());
    const int32_t n = static_cast<int32_t>(chain.size());
    for (const Case& c : cases) {
      // A copy, because the case table is const and zmcmssc reorders the list it is handed.
      std::vector<double> alphas = c.alphas;
      Request r;
      r.sample = chain.data();
      r.nsample = n;
      r.hpd = 1;
      r.hpdalpha = alphas.data();
      r.hpd_len = static_cast<int32_t>(alphas.size());
      McmcSummaryContext* ctx = make(r);
      ASSERT_EQ(mcmc_summary_compute(ctx), 0);
      const McmcHpdRequest* h = ctx->hpd;
      const std::string where = "chain " + std::to_string(id);
      // Counts the reference rows found, so that a missing row or an alpha that no longer matches
      // exactly cannot let the comparison pass unnoticed.
      int matched = 0;
      for (const auto& row : hpd) {
        for (int32_t a = 0; a < h->hpd_len; ++a) {
          if (row[0] == id && h->alphas[a] == row[1]) {
            EXPECT_EQ(h->intervals[2 * a], row[2]) << where << " alpha " << row[1];
            EXPECT_EQ(h->intervals[2 * a + 1], row[3]) << where << " alpha " << row[1];
            ++matched;
          }
        }
      }
      EXPECT_EQ(matched, h->hpd_len) << where;
      // The candidates of the last alpha (the largest after zmcmssc's sort).
      const double last = h->alphas[h->hpd_len - 1];
      // The number of candidate intervals. For 2000 draws and alpha 0.1 the span is floor(1800 +
      // 0.5) = 1800, so m = 200 and candidate 0 runs from sorted[0] to sorted[1800]. The rounding
      // has to be the same as in the computation.
      const int32_t m = n - static_cast<int32_t>(std::floor((1.0 - last) * n + 0.5));
      ASSERT_GE(h->candidate_room, 1) << where;
      // Stops at candidate_room so that the loop does not read past the stored candidates; the
      // assertion before it makes sure that at least one is compared.
      for (int32_t j = 0; j < std::min(m, h->candidate_room); ++j) {
        ASSERT_EQ(h->candidate_lower[j], sorted[j]) << where << " candidate " << j;
        ASSERT_EQ(h->candidate_upper[j], sorted[j + n - m]) << where << " candidate " << j;
      }
    }
  }
}

TEST_F(CodaChains, RafteryLewisBelowTheMinimumSizeNotesOnce) {
  std::vector<double> chain = read_chain("chain1");
  Request r;
  r.sample = chain.data();
  r.nsample = 2000;
  // Leaves the quantile and its precision at their defaults, for which 3746 draws are needed.
  r.raftery = 1;
  McmcSummaryContext* ctx = make(r);
  // Too few draws is an expected outcome: the return value stays 0, and the shortage shows in the
  // record's own status 1 and the note, which the second computation does not repeat.
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  EXPECT_EQ(mcmc_summary_compute(ctx), 0);
  EXPECT_EQ(ctx->raftery->status, 1.0);
  EXPECT_EQ(ctx->raftery->nmin, 3746.0);
  ASSERT_EQ(count(5959), 1u);
  EXPECT_EQ(message_args(kMcmcMessageGroup, 5959)[0], (std::vector<std::string>{"2000", "3746"}));
}

TEST_F(CodaChains, GelmanRubinAgreesWithCodaIncludingTheUpperLimit) {
  // The record takes totals, not draws: for each chain the sum and the sum of squares, from which
  // means and variances follow.
  double sums[4], squares[4];
  for (int j = 0; j < 4; ++j) {
    const auto c = read_chain("gelman" + std::to_string(j + 1));
    sums[j] = squares[j] = 0;
    for (double v : c) {
      sums[j] += v;
      squares[j] += v * v;
    }
  }
  McmcParameterName name{"mu", 2};
  McmcGelmanRequest g{&name, 1, 1000, 4, sums, squares, 0.05, 0, 0, 0};
  ASSERT_EQ(mcmc_gelman_rubin(&g), 0);
  const auto ref = read_reference_rows("posterior/gelman.txt");
  EXPECT_NEAR(g.corrected, ref[0][0], 1e-10);
  EXPECT_NEAR(g.upper, ref[0][1], 1e-6);
  // The corrected factor includes the degrees-of-freedom term, (d + 3) / (d + 1) in coda, which is
  // above 1, so the plain factor must come out smaller.
  EXPECT_LT(g.psrf, g.corrected);
}

TEST_F(CodaChains, GelmanRubinDoesNotChangeWhenTheDrawsAreShifted) {
  // The chains of the test above plus 0, 1e6, 1e8 and 1e9, against coda on
  // the same rounded draws taken back by the shift
  // (tests/reference/posterior/gelman_shifted.txt, make_gelman_shifted.R).
  // The sums are taken about the first draw, as the record allows; the
  // within-chain variances and the covariance term of the degrees of freedom
  // come from deviations, so nothing depends on the size of the mean (before:
  // 1.111 at 1e8 and 1.69 with the upper limit NaN at 1e9 for chains whose
  // value is 1.007). Raw sums of the draws at 1e6 are as good as their
  // rounding allows: an ulp of the sum of squares is 0.125 against a spread
  // of about 5000 (9e-7 in the result); beyond that the sums must be centred.
  std::vector<std::vector<double>> chains;
  for (int j = 0; j < 4; ++j) {
    chains.push_back(read_chain("gelman" + std::to_string(j + 1)));
  }
  McmcParameterName name{"mu", 2};
  for (const auto& ref : read_reference_rows("posterior/gelman_shifted.txt")) {
    const double shift = ref[0];
    // One centre shared by the four chains. Centring each chain on its own value would wipe out
    // the differences between their means, which are the very thing the statistic measures.
    const double centre = chains[0][0] + shift;
    for (const bool raw : {false, true}) {
      if (raw && shift > 1e6) {
        continue;
      }
      const double c = raw ? 0.0 : centre;
      double sums[4], squares[4];
      for (int j = 0; j < 4; ++j) {
        // Accumulated in long double and rounded to double once at the end, so that on platforms
        // where it is wider the test's own summation adds little error to what is being measured.
        long double s = 0, q = 0;
        for (double v : chains[j]) {
          // The shift is added first so that the draw is rounded as it would be when stored at
          // that size, matching the reference. Folding shift and centre together beforehand would
          // skip that rounding.
          const double d = (v + shift) - c;
          s += d;
          q += static_cast<long double>(d) * d;
        }
        sums[j] = static_cast<double>(s);
        squares[j] = static_cast<double>(q);
      }
      McmcGelmanRequest g{&name, 1, 1000, 4, sums, squares, 0.05, 0, 0, 0};
      ASSERT_EQ(mcmc_gelman_rubin(&g), 0) << shift;
      // Raw sums at a shift of 1e6 are off by about 9e-7, so they get 2e-6; centred sums have to
      // agree to 1e-12 at every shift.
      const double tol = raw ? 2e-6 : 1e-12;
      EXPECT_NEAR(g.corrected, ref[1], tol * ref[1]) << shift << (raw ? " raw" : "");
      EXPECT_NEAR(g.upper, ref[2], 1e-6) << shift << (raw ? " raw" : "");
    }
  }
}

}  // namespace
