// The fit-quantity provider: quantities derived through one another and the
// data pass, the covariance of a linear model against R, the Hermite basis
// of a singular design, members the fitted model holds, and the posterior
// moments against numpy.
#include <cstring>

#include "host/item_records.h"
#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

using design_test::E;

constexpr double kTol6 = 1.110223024625157e-12;

class Provider : public FitFixture {
 protected:
  void classified(uint8_t coding) {
    data(read_text("classified.csv"));
    model({{"a", {"k", "m", "t"}}, {"b", {"hi", "lo"}}}, {{"x"}},
          {E(), E({0}), E({1}), E({}, {}, {0})}, coding | kCodingNoStandardize);
    bind();
    fitted_.tolerances[kTolSingular] = kTol6;
    fitted_.tolerances[kTolLCoefficient] = 1e-8;
    marks_.assign(static_cast<size_t>(as_.parm_count), 'x');
    df_.parm_marks = marks_.data();
    as_.pool = &session().task_pool()->header;
  }
  // Gives the fitted model a member of the code in the given item slot.
  void hold(int slot, std::vector<double>& data) {
    records_held_.emplace_back();
    ItemRecord& r = records_held_.back();
    r = ItemRecord{};
    r.data = data.data();
    r.count = static_cast<int32_t>(data.size());
    fitted_.items[slot] = &r;
  }
  std::vector<char> marks_;
  std::deque<ItemRecord> records_held_;
};

TEST_F(Provider, CovarianceOfALinearModelAgainstR) {
  const auto ref = read_reference("classified.ref");
  classified(kCodingFullRank);
  ctx_->linear_model = 1;
  // Without data passes nothing can be had.
  ctx_->no_data_pass = 1;
  info_.values[1] = ref.at("sigma2")[0];
  EXPECT_EQ(fit_quantity_ensure(ctx_, kCodeCovariance, true), 10);
  ctx_->no_data_pass = 0;
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeCovariance, true), 0);
  // Covariance = XpXI x scale; XpXI from XpX, XpX from the augmented pass.
  for (int f : {kFitCovariance, kFitXpXI, kFitXpX, kFitXpXY, kFitFitInfo}) {
    EXPECT_EQ(flags_[f], 1) << f;
  }
  EXPECT_EQ(as_.xpx, as_.xpxy) << "XpX is the leading block of XpXY";
  const auto& cov = ref.at("cov");
  for (size_t i = 0; i < cov.size(); ++i) {
    EXPECT_NEAR(as_.covariance[i], cov[i], 1e-12 * std::fabs(cov[0])) << i;
  }
  EXPECT_EQ(as_.cov_scale_missing, 0);
  // The coefficients follow from XpXI and X'y.
  const int n = as_.parm_count;
  for (int i = 0; i < n; ++i) {
    double b = 0;
    for (int j = 0; j < n; ++j) {
      const int hi = std::max(i, j), lo = std::min(i, j);
      b += as_.xpxi[hi * (hi + 1) / 2 + lo] * as_.xpxy[n * (n + 1) / 2 + j];
    }
    EXPECT_NEAR(b, ref.at("coef")[static_cast<size_t>(i)], 1e-10) << i;
  }
  // SweepDf from the covariance diagonal: every pivot of a full-rank model.
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeSweepDf, true), 0);
  EXPECT_EQ(std::string(marks_.begin(), marks_.end()), "11111");
}

TEST_F(Provider, AMissingScaleGivesAZeroCovariance) {
  classified(kCodingFullRank);
  ctx_->linear_model = 1;
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeCovariance, true), 0);
  EXPECT_EQ(as_.cov_scale_missing, 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(as_.covariance[i], 0.0);
  EXPECT_EQ(flags_[kFitXpX], 0) << "no data pass for a covariance of zeros";
}

// Indicator coding: 7 columns of rank 5. The Hermite basis is idempotent,
// XpXI comes as a by-product and is a generalized inverse, and the pivots
// that depend on earlier ones are marked.
TEST_F(Provider, HermiteBasisOfASingularDesign) {
  classified(0);
  const int n = as_.parm_count;
  ASSERT_EQ(n, 7);
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeHermite, true), 0);
  EXPECT_EQ(flags_[kFitXpXI], 1);
  EXPECT_EQ(flags_[kFitSweepDf], 1);
  ASSERT_NE(as_.estimability, nullptr);
  const double* H = as_.estimability->hermite;
  const std::vector<int32_t> swept(as_.estimability->swept, as_.estimability->swept + n);
  EXPECT_EQ(swept, (std::vector<int32_t>{1, 1, 1, 0, 1, 0, 1}));
  EXPECT_EQ(std::string(marks_.begin(), marks_.end()), "1110101");
  EXPECT_EQ(as_.estimability->tolerance, 1e-8);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      double hh = 0;
      for (int k = 0; k < n; ++k) hh += H[i * n + k] * H[k * n + j];
      EXPECT_NEAR(hh, H[i * n + j], 1e-12) << i << "," << j;
    }
  }
  // The dependent columns: a(t) = intercept - a(k) - a(m); b(lo) =
  // intercept - b(hi).
  EXPECT_NEAR(H[0 * n + 3], 1.0, 1e-12);
  EXPECT_NEAR(H[1 * n + 3], -1.0, 1e-12);
  EXPECT_NEAR(H[2 * n + 3], -1.0, 1e-12);
  EXPECT_NEAR(H[0 * n + 5], 1.0, 1e-12);
  EXPECT_NEAR(H[4 * n + 5], -1.0, 1e-12);
  // A G A = A.
  std::vector<double> A(as_.xpx, as_.xpx + n * (n + 1) / 2);
  std::vector<double> G(as_.xpxi, as_.xpxi + n * (n + 1) / 2);
  double scale = 0;
  for (double v : A) scale = std::max(scale, std::fabs(v));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double aga = 0;
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) aga += at(A, i, k) * at(G, k, l) * at(A, l, j);
      EXPECT_NEAR(aga, at(A, i, j), 1e-11 * scale) << i << "," << j;
    }
  }
}

TEST_F(Provider, HeldMembersOfTheExpectedCountAreUsed) {
  classified(kCodingFullRank);
  // A covariance of the right count in slot 3 (code 6): used as it is; its
  // diagonal element exactly at the singularity tolerance counts as swept.
  std::vector<double> cov(15, 0.5);
  cov[0] = kTol6;
  cov[2] = kTol6 / 2;
  hold(3, cov);
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeCovariance, false), 0);
  EXPECT_EQ(as_.covariance, cov.data());
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeSweepDf, false), 0);
  EXPECT_EQ(std::string(marks_.begin(), marks_.end()), "10111");
  // XpX held with another model's count is passed over: without data and
  // store it cannot be had.
  std::vector<double> other(21, 1.0);
  hold(0, other);
  EXPECT_EQ(fit_quantity_ensure(ctx_, kCodeXpX, false), 10);
  // Codes that provide nothing answer 0.
  for (int code : {0, 2, 4, 5, 10, 17, 19, 20, 23, 27, 99}) {
    EXPECT_EQ(fit_quantity_ensure(ctx_, code, false), 0) << code;
  }
}

TEST_F(Provider, EffectMeansFallBackOnTheContinuousMeans) {
  classified(kCodingFullRank);
  std::vector<double> cmn = {4.25};
  hold(10, cmn);  // code 15
  EXPECT_EQ(fit_quantity_ensure(ctx_, kCodeEffectMeans, false), 10);
  ASSERT_NE(as_.effect_means, nullptr);
  EXPECT_EQ(std::vector<double>(as_.effect_means, as_.effect_means + 4),
            (std::vector<double>{1.0, 1.0, 1.0, 4.25}));
  EXPECT_EQ(flags_[kFitEffectMeans], 0);
}

// Posterior samples, two of them with a missing value.
struct Samples {
  std::vector<std::vector<double>> rows;
};
int32_t fetch_sample(void* context, int64_t index, double* buffer) {
  auto* s = static_cast<Samples*>(context);
  if (index >= static_cast<int64_t>(s->rows.size())) return 0;
  std::copy(s->rows[static_cast<size_t>(index)].begin(), s->rows[static_cast<size_t>(index)].end(),
            buffer);
  return 1;
}

Samples read_samples() {
  Samples s;
  std::istringstream in(read_text("samples.csv"));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream l(line);
    std::string v;
    while (std::getline(l, v, ',')) row.push_back(std::stod(v));
    s.rows.push_back(row);
  }
  return s;
}

class Moments : public FitFixture {
 protected:
  void start(Samples& s) {
    data("x,y\n1,2\n");
    model({}, {}, {E(), E(), E(), E()}, 0);
    bind();
    as_.parm_count = 4;
    fitted_.sample_fetch = &fetch_sample;
    fitted_.sample_context = &s;
  }
};

TEST_F(Moments, MeansAndCovarianceAgainstNumpy) {
  const auto ref = read_reference("samples.ref");
  Samples s = read_samples();
  start(s);
  ASSERT_EQ(fit_quantity_ensure(ctx_, kCodeCovariance, false), 0);
  ASSERT_EQ(flags_[kFitParameters], 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(as_.parameters[i], ref.at("mean")[static_cast<size_t>(i)], 1e-14 * 8);
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(as_.covariance[i], ref.at("cov")[static_cast<size_t>(i)], 1e-13 * 16);
  }
}

// Estimates the model already holds do not shift the covariance: it stays
// the moments about the samples' own mean.
TEST_F(Moments, HeldEstimatesDoNotShiftTheCovariance) {
  const auto ref = read_reference("samples.ref");
  Samples s = read_samples();
  start(s);
  std::vector<double> b = {10, 20, 30, 40};
  as_.parameters = b.data();
  flags_[kFitParameters] = 1;
  sample_moments(ctx_, kCodeCovariance);
  ASSERT_EQ(flags_[kFitCovariance], 1);
  EXPECT_EQ(as_.parameters, b.data());
  for (int i = 0; i < 10; ++i) {
    EXPECT_NEAR(as_.covariance[i], ref.at("cov")[static_cast<size_t>(i)], 1e-13 * 16);
  }
}

TEST_F(Moments, OneUsableSampleGivesNoCovariance) {
  Samples s{{{1, 2, 3, 4}, {NAN, 1, 1, 1}}};
  start(s);
  EXPECT_EQ(fit_quantity_ensure(ctx_, kCodeCovariance, false), 10);
  EXPECT_EQ(as_.covariance, nullptr);
  ASSERT_EQ(flags_[kFitParameters], 1);
  EXPECT_EQ(std::vector<double>(as_.parameters, as_.parameters + 4),
            (std::vector<double>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace fit_test
