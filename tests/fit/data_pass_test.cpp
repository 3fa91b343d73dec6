// The crossproduct data pass and the sweep generalized inverse: the admission
// rules against numpy, serial and threaded passes bit for bit, least squares
// through the pass and the sweep against exact solutions of certified-style
// data sets, and the crossproducts and covariance of a model with
// classification effects against R.
#include <cstdio>
#include <cstring>
#include <random>

#include "host/datasets.h"
#include "host/services.h"
#include "tests/fit/fit_fixture.h"

namespace fit_test {
namespace {

using design_test::ClassVar;
using design_test::ContVar;
using design_test::E;

// Digits of agreement: -log10 of the relative error (absolute when the
// reference is 0), capped at 16.
double lre(double got, double want) {
  const double err = want == 0.0 ? std::fabs(got) : std::fabs(got - want) / std::fabs(want);
  return err == 0.0 ? 16.0 : std::min(16.0, -std::log10(err));
}

std::vector<double> sweep_copy(std::vector<double> a, int32_t n) {
  sweep_ginverse(a.data(), n, 1.110223024625157e-12);
  return a;
}

// --- the sweep generalized inverse ------------------------------------------------------

class SweepGinverse : public FitFixture {};

TEST_F(SweepGinverse, EdgeCasesOfTheRelativePivotTest) {
  struct Case {
    const char* what;
    std::vector<double> in;
    int32_t n;
    std::vector<double> want;
  } cases[] = {
      {"one swept pivot", {4.0}, 1, {0.25}},
      {"a zero pivot stays 0", {0.0}, 1, {0.0}},
      {"dependent second pivot zeroed", {1, 1, 1}, 2, {1, 0, 0}},
      {"a tiny pivot is swept: the test is relative", {1e-20}, 1, {1e20}},
      {"a negative pivot is not swept", {-2.0}, 1, {0.0}},
      {"diagonal", {2, 0, 4}, 2, {0.5, 0, 0.25}},
  };
  for (const auto& c : cases) {
    const auto got = sweep_copy(c.in, c.n);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << c.what;
  }
  // n = 0 touches nothing.
  double untouched = 3.0;
  sweep_ginverse(&untouched, 0, 1e-12);
  EXPECT_EQ(untouched, 3.0);
}

// Full n x n of a packed matrix.
std::vector<double> full(std::vector<double> p, int32_t n) {
  std::vector<double> f(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) f[static_cast<size_t>(i) * n + j] = at(p, i, j);
  return f;
}
std::vector<double> mul(const std::vector<double>& a, const std::vector<double>& b, int32_t n) {
  std::vector<double> c(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = 0; k < n; ++k)
      for (int32_t j = 0; j < n; ++j)
        c[static_cast<size_t>(i) * n + j] +=
            a[static_cast<size_t>(i) * n + k] * b[static_cast<size_t>(k) * n + j];
  return c;
}

TEST_F(SweepGinverse, SingularCrossproductsGiveAGeneralizedInverse) {
  // X'X of a design whose third column is the sum of the first two and
  // whose fifth repeats the fourth: A G A = A, G symmetric by storage, and
  // the dependent pivots' rows and columns are 0.
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(-3, 3);
  const int32_t n = 5;
  std::vector<double> A(static_cast<size_t>(n * (n + 1) / 2), 0.0);
  for (int r = 0; r < 30; ++r) {
    double x[5];
    x[0] = u(g);
    x[1] = u(g);
    x[2] = x[0] + x[1];
    x[3] = u(g);
    x[4] = x[3];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) at(A, i, j) += x[i] * x[j];
  }
  const auto G = sweep_copy(A, n);
  for (int j = 0; j < n; ++j) {
    EXPECT_EQ(at(G, 2, j), 0.0);
    EXPECT_EQ(at(G, 4, j), 0.0);
  }
  const auto Af = full(A, n);
  const auto AGA = mul(mul(Af, full(G, n), n), Af, n);
  double scale = 0;
  for (double v : Af) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < Af.size(); ++i) EXPECT_NEAR(AGA[i], Af[i], 1e-12 * scale) << i;
}

// --- the data pass ------------------------------------------------------------------------

class DataPass : public FitFixture {};

TEST_F(DataPass, OneObservationAugmentedByTheResponse) {
  data("x,y\n2,3\n");
  model({}, {{"x"}}, {E(), E({}, {}, {0})}, kCodingNoStandardize);
  bind();
  EXPECT_EQ(pass(kCodeXpXY), (std::vector<double>{1, 2, 4, 3, 6, 9}));
  EXPECT_EQ(info_.values[2], 1.0);  // used
  EXPECT_EQ(info_.values[3], 1.0);  // read
}

TEST_F(DataPass, WithoutADataSetNothingHappens) {
  data("x,y\n2,3\n");
  model({}, {{"x"}}, {E(), E({}, {}, {0})}, kCodingNoStandardize);
  bind();
  source_.data_set = nullptr;
  as_.xpx = nullptr;
  EXPECT_EQ(fit_data_pass(ctx_, kCodeXpX), 10);
  EXPECT_EQ(as_.xpx, nullptr);
  EXPECT_EQ(missing::bits_of(info_.values[3]), missing::kUnderscoreBits);  // as it was
}

// Weights 0, negative and missing; frequencies 2.7, 0.9, 0, negative and
// missing; a missing response; a missing explanatory value: X'HX, the two
// kinds of means and the counts against numpy (weighted.ref).
TEST_F(DataPass, AdmissionRulesAgainstNumpy) {
  const auto ref = read_reference("weighted.ref");
  data(read_text("weighted.csv"));
  model({{"a", {"p", "q", "r"}}}, {{"x1"}, {"x2"}}, {E(), E({0}), E({}, {}, {0}), E({}, {}, {1})},
        kCodingFullRank | kCodingNoStandardize);
  bind("y", "w", "f");
  ASSERT_EQ(model_.column_count, 5);
  const auto got = pass(kCodeXpXY);
  const auto& want = ref.at("xpxy");
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-12 * std::fabs(want[i]) + 1e-12) << i;
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(as_.cont_means[i], ref.at("cont_means")[static_cast<size_t>(i)], 1e-13 * 60);
    EXPECT_NEAR(as_.cont_means_nm[i], ref.at("cont_means_nm")[static_cast<size_t>(i)], 1e-13 * 60);
  }
  EXPECT_EQ(info_.values[2], ref.at("n_used")[0]);
  EXPECT_EQ(info_.values[3], ref.at("n_read")[0]);
  EXPECT_EQ(info_.values[13], ref.at("f_read")[0]);
  EXPECT_EQ(info_.values[14], ref.at("f_used")[0]);
  EXPECT_EQ(flags_[kFitXpXY], 1);
  // A pass for the means alone forms no crossproducts and the same means.
  const std::vector<double> cm(as_.cont_means, as_.cont_means + 2);
  EXPECT_TRUE(pass(kCodeContMeans).empty());
  EXPECT_EQ(as_.xpx, nullptr);
  EXPECT_EQ(std::vector<double>(as_.cont_means, as_.cont_means + 2), cm);
  EXPECT_EQ(flags_[kFitContMeansNM], 1);
  // Figures the calling procedure placed stay; one it left at 0 counts as
  // not placed and takes the pass's figure.
  info_.values[2] = 7.0;
  info_.values[3] = 0.0;
  info_.values[13] = 0.0;
  pass(kCodeXpXY);
  EXPECT_EQ(info_.values[2], 7.0);
  EXPECT_EQ(info_.values[3], ref.at("n_read")[0]);
  EXPECT_EQ(info_.values[13], ref.at("f_read")[0]);
}

// The two kinds of continuous means differ in what they leave out: an
// observation without a design row (a missing x: 0x2) counts in neither; one
// whose effect cannot be formed (x z overflows: 0x20) is left out of
// ContMeans and of the crossproducts but counts in the means of the
// nonmissing values.
TEST_F(DataPass, ContinuousMeansLeaveOutUnformedEffectsOnlyFromContMeans) {
  data("x,z,y\n1,2,3\n3,4,5\n1e200,1e200,1\n.,7,2\n");
  model({}, {{"x"}, {"z"}}, {E(), E({}, {}, {0, 1})}, kCodingNoStandardize);
  bind();
  pass(kCodeXpXY);
  EXPECT_EQ(std::vector<double>(as_.cont_means, as_.cont_means + 2), (std::vector<double>{2, 3}));
  EXPECT_DOUBLE_EQ(as_.cont_means_nm[0], (4 + 1e200) / 3);
  EXPECT_DOUBLE_EQ(as_.cont_means_nm[1], (6 + 1e200) / 3);
  EXPECT_EQ(info_.values[2], 2.0);  // used
  EXPECT_EQ(info_.values[3], 4.0);  // read
}

TEST_F(DataPass, MeansOfNoAdmittedObservationAreMissing) {
  data("x,y,w\n1,2,0\n3,4,-1\n");
  model({}, {{"x"}}, {E(), E({}, {}, {0})}, kCodingNoStandardize);
  bind("y", "w");
  const auto c = pass(kCodeXpX);
  EXPECT_EQ(c, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(missing::bits_of(as_.cont_means[0]), missing::kOrdinaryBits);
  EXPECT_EQ(missing::bits_of(as_.cont_means_nm[0]), missing::kOrdinaryBits);
  EXPECT_EQ(info_.values[2], 0.0);
  EXPECT_EQ(info_.values[3], 2.0);
}

// A data set of n rows with a classification variable, two continuous
// variables, weights and frequencies, values with full mantissas.
std::string generated(int n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::ostringstream s;
  s.precision(17);
  s << "a,x1,x2,y,w,f\n";
  const char* levels[] = {"p", "q", "r"};
  for (int i = 0; i < n; ++i) {
    s << levels[g() % 3] << ',' << 10 * u(g) << ',' << 1e3 + 50 * u(g) << ',' << u(g) * 7 << ','
      << (i % 97 == 0 ? 0.0 : 1.5 + u(g)) << ',' << (i % 89 == 0 ? 0.5 : 2.5 + 2 * u(g)) << '\n';
  }
  return s.str();
}

TEST_F(DataPass, ThreadedPassesGiveTheSerialBits) {
  data(generated(3000, 11));
  model({{"a", {"p", "q", "r"}}}, {{"x1"}, {"x2"}}, {E(), E({0}), E({}, {}, {0}), E({}, {}, {1})},
        kCodingFullRank | kCodingNoStandardize);
  bind("y", "w", "f");
  const auto serial = pass(kCodeXpXY);
  const std::vector<double> cm(as_.cont_means, as_.cont_means + 2);
  const FitInfoRecord serial_info = info_;
  struct Case {
    int32_t records;
    int32_t block_rows;
  } cases[] = {{2, 0}, {4, 0}, {8, 0}, {4, 100}, {8, 700}, {16, 1}};
  for (const auto& c : cases) {
    bind("y", "w", "f");
    threads(c.records, c.block_rows);
    const auto threaded = pass(kCodeXpXY);
    ASSERT_EQ(threaded.size(), serial.size());
    EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), sizeof(double) * serial.size()), 0)
        << c.records << " records, block option " << c.block_rows;
    EXPECT_EQ(std::memcmp(as_.cont_means, cm.data(), sizeof(double) * 2), 0);
    for (int e : {2, 3, 13, 14}) EXPECT_EQ(info_.values[e], serial_info.values[e]) << e;
    int64_t blocks = 0;
    for (const auto& r : records_) blocks += r.blocks;
    EXPECT_GT(blocks, 1) << "the work was spread over several blocks";
    EXPECT_EQ(records_[0].pool, nullptr) << "record pools are destroyed after the merge";
  }
}

// The design's own restart and next-observation callbacks, as a calling
// procedure binds them: the threaded pass reads through them.
ReadControl g_callback_reads{};
int g_callback_calls = 0;
void callback_rewind(DesignState* s) {
  g_callback_reads = ReadControl{s->source->data_set, nullptr, nullptr, 0, 0};
  wqDataSetReadStart(s->source->data_set, kReadStartCode);
}
int32_t callback_next(DesignState*) {
  ++g_callback_calls;
  return wqCursorRead(&g_callback_reads, kReadOpNext) == 0 ? 1 : 0;
}

TEST_F(DataPass, ThreadedPassReadsThroughTheDesignCallbacks) {
  data(generated(1500, 17));
  model({{"a", {"p", "q", "r"}}}, {{"x1"}, {"x2"}}, {E(), E({0}), E({}, {}, {0}), E({}, {}, {1})},
        kCodingFullRank | kCodingNoStandardize);
  bind("y", "w", "f");
  const auto serial = pass(kCodeXpXY);
  bind("y", "w", "f");
  state_.data_rewind = &callback_rewind;
  state_.data_next = &callback_next;
  threads(4, 0);
  g_callback_calls = 0;
  const auto threaded = pass(kCodeXpXY);
  EXPECT_EQ(g_callback_calls, 1501) << "every observation, then the end";
  EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), sizeof(double) * serial.size()), 0);
}

// The serial pass reads through the same callbacks: they read the current
// BY group only, where a restart of the host reader would move the calling
// procedure's own place in the data set (a BY step with LSMEANS then never
// ended).
TEST_F(DataPass, SerialPassReadsThroughTheDesignCallbacks) {
  data(generated(1500, 17));
  model({{"a", {"p", "q", "r"}}}, {{"x1"}, {"x2"}}, {E(), E({0}), E({}, {}, {0}), E({}, {}, {1})},
        kCodingFullRank | kCodingNoStandardize);
  bind("y", "w", "f");
  const auto by_reader = pass(kCodeXpXY);
  bind("y", "w", "f");
  state_.data_rewind = &callback_rewind;
  state_.data_next = &callback_next;
  g_callback_calls = 0;
  const auto by_callbacks = pass(kCodeXpXY);
  EXPECT_EQ(g_callback_calls, 1501) << "every observation, then the end";
  EXPECT_EQ(std::memcmp(by_callbacks.data(), by_reader.data(), sizeof(double) * by_reader.size()),
            0);
}

// A preset count of observations read sizes the blocks but does not limit
// the threaded pass: it reads every observation, as the serial pass does.
TEST_F(DataPass, APresetReadCountDoesNotCutTheThreadedPass) {
  data(generated(1200, 3));
  model({{"a", {"p", "q", "r"}}}, {{"x1"}}, {E(), E({0}), E({}, {}, {0})},
        kCodingFullRank | kCodingNoStandardize);
  bind("y", "w", "f");
  info_.values[3] = 1000;
  const auto serial = pass(kCodeXpX);
  bind("y", "w", "f");
  info_.values[3] = 1000;
  threads(4, 0);
  const auto threaded = pass(kCodeXpX);
  EXPECT_EQ(set_.read_count, 1200);
  EXPECT_EQ(info_.values[3], 1000.0);  // the caller's figure stays
  EXPECT_EQ(std::memcmp(threaded.data(), serial.data(), sizeof(double) * serial.size()), 0);
}

TEST(DataPassBlocks, RowsPerBlock) {
  struct Case {
    int64_t p, N;
    int32_t R, d;
    int64_t kb, want;
  } cases[] = {
      {5000, 0, 8, 11, 1000, 363},      // reduced to the memory share
      {0, 8000, 4, 11, 1 << 20, 1000},  // N / (R x 2)
      {0, 3000, 4, 11, 1 << 20, 375},     {0, 100, 4, 11, 1 << 20, 20},  // never below 20
      {0, 400000, 4, 11, 1 << 20, 25000},                                // R x 4 from 200000 on
      {50, 0, 2, 11, 1 << 20, 50},        {0, 100, 4, 1000, 1, 0},  // not even one row each: serial
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_pass_block_rows(c.p, c.N, c.R, c.d, c.kb), c.want)
        << c.p << " " << c.N << " " << c.R << " " << c.d << " " << c.kb;
  }
}

// --- least squares through the pass and the sweep ---------------------------------------

struct LeastSquares {
  std::vector<double> coef, sd;
  double rss;
};

// Coefficients, their standard deviations and the residual sum of squares
// from the augmented crossproducts of order p + 1.
LeastSquares solve(std::vector<double> xpxy, int32_t p, double n_obs) {
  const int64_t lead = int64_t{p} * (p + 1) / 2;
  std::vector<double> g(xpxy.begin(), xpxy.begin() + lead);
  sweep_ginverse(g.data(), p, 1.110223024625157e-12);
  LeastSquares out;
  for (int32_t i = 0; i < p; ++i) {
    double b = 0;
    for (int32_t j = 0; j < p; ++j) b += at(g, i, j) * xpxy[static_cast<size_t>(lead + j)];
    out.coef.push_back(b);
  }
  // Sweeping the p design pivots of the augmented matrix leaves the residual
  // sum of squares in its last diagonal element.
  std::vector<char> marks(static_cast<size_t>(p + 1), '0');
  std::vector<double> work(static_cast<size_t>(p + 1));
  std::vector<double> diag;
  for (int32_t k = 0; k < p; ++k) diag.push_back(at(xpxy, k, k));
  for (int32_t k = 0; k < p; ++k) {
    wqSweepPacked(xpxy.data(), k, p + 1, marks.data(), work.data(),
                  1.110223024625157e-12 * std::fabs(diag[static_cast<size_t>(k)]));
  }
  out.rss = at(xpxy, p, p);
  const double s2 = out.rss / (n_obs - p);
  for (int32_t i = 0; i < p; ++i) out.sd.push_back(std::sqrt(at(g, i, i) * s2));
  return out;
}

// The normal equations square the condition of the design, so a double
// precision sweep reaches fewer digits than the data carry: measured, the
// least digits over the coefficients, standard deviations and the residual
// sum of squares are Longley 8.4, 10.1, 10.6; Wampler1 6.0 (an exact fit:
// its residual is rounding); Wampler2 9.1; NoInt1 16, 13.5, 13.2; NoInt2
// 16, 14.9, 14.6; Norris 13.3, 11.7, 11.4; Pontius (x and x*x) 12.0, 8.4,
// 8.1 (its residual sum of squares is 2e-8 of y'y, and the sweep of the
// augmented matrix forms it by cancellation); Wampler3, 4 and 5 (x to x^5)
// 6.0 in the coefficients for all three (the error comes from the powers of
// x, which the three share), 10.6, 10.8 and 10.8 in the standard
// deviations, 10.8, 14.8 and 16 in the residual sum of squares. The floors
// below sit under those figures. Filip follows in a test of its own.
TEST_F(DataPass, CertifiedLeastSquaresSets) {
  struct Case {
    const char* name;
    int xs;      // separate columns x1.. (x alone when 1)
    int degree;  // or the powers x, x*x, ... of one column x
    bool intercept;
    double coef_digits, sd_digits, rss_digits;
  } cases[] = {
      {"longley", 6, 0, true, 8, 9.5, 10},   {"wampler1", 5, 0, true, 5.5, 0, 0},
      {"wampler2", 5, 0, true, 8.5, 0, 0},   {"noint1", 1, 0, false, 12, 12, 12},
      {"noint2", 1, 0, false, 12, 12, 12},   {"norris", 1, 0, true, 12.5, 11, 11},
      {"pontius", 0, 2, true, 11.5, 8, 7.5}, {"wampler3", 0, 5, true, 5.5, 10, 10},
      {"wampler4", 0, 5, true, 5.5, 10, 14}, {"wampler5", 0, 5, true, 5.5, 10, 15},
  };
  for (const auto& c : cases) {
    const auto ref = read_reference(std::string("strd_") + c.name + ".ref");
    data(read_text(std::string("strd_") + c.name + ".csv"));
    std::vector<ContVar> cont;
    std::vector<design_test::EffectMembers> effects;
    if (c.intercept) effects.push_back(E());
    for (int i = 0; i < c.xs; ++i) {
      cont.emplace_back(c.xs == 1 ? "x" : "x" + std::to_string(i + 1));
      effects.push_back(E({}, {}, {i}));
    }
    if (c.degree > 0) cont.emplace_back("x");
    for (int k = 1; k <= c.degree; ++k) effects.push_back(E({}, {}, std::vector<int32_t>(k, 0)));
    model({}, cont, effects, kCodingNoStandardize);
    bind();
    const int32_t p = model_.column_count;
    ASSERT_EQ(p, static_cast<int32_t>(ref.at("p")[0])) << c.name;
    const auto xpxy = pass(kCodeXpXY);
    const auto ls = solve(xpxy, p, ref.at("n")[0]);
    for (int32_t j = 0; j < p; ++j) {
      EXPECT_GE(lre(ls.coef[static_cast<size_t>(j)], ref.at("coef")[static_cast<size_t>(j)]),
                c.coef_digits)
          << c.name << " coefficient " << j << ": " << ls.coef[static_cast<size_t>(j)];
      if (ref.at("rss")[0] != 0.0) {
        EXPECT_GE(lre(ls.sd[static_cast<size_t>(j)], ref.at("sd")[static_cast<size_t>(j)]),
                  c.sd_digits)
            << c.name << " standard deviation " << j;
      }
    }
    if (ref.at("rss")[0] != 0.0) {
      EXPECT_GE(lre(ls.rss, ref.at("rss")[0]), c.rss_digits) << c.name << " rss " << ls.rss;
    } else {
      // An exact fit: the residual is rounding, small against y'y.
      const double yy = at(xpxy, p, p);
      EXPECT_LT(std::fabs(ls.rss), 1e-14 * yy) << c.name;
    }
  }
}

// Filip: y on x, x*x, ..., x^10 (x from -8.8 to -3.1). The crossproducts of
// the powers up to x^20 reach 5e19 and are too close to dependent for double
// precision: sweeping them at the tolerance, the pivots of x^9 and x^10 have
// shrunk to rounding (whatever the tolerance, down to 1e-20), so those two
// columns are aliased and their coefficients 0. What is left is no accurate
// fit of degree 8 either: measured, the other coefficients agree with the
// certified ones in no digit (214.7 for -1467.5 at the intercept) nor with
// the exact degree-8 solution (175.98). The sweep's residual sum of squares
// stays near the certified one (1.029e-3 against 7.959e-4; exactly, the
// degree-8 and degree-9 fits leave 1.264e-3 and 1.022e-3): the fit
// statistic is close while the coefficients are lost.
TEST_F(DataPass, FilipDropsTheTwoHighestPowers) {
  const auto ref = read_reference("strd_filip.ref");
  data(read_text("strd_filip.csv"));
  std::vector<design_test::EffectMembers> effects{E()};
  for (int k = 1; k <= 10; ++k) effects.push_back(E({}, {}, std::vector<int32_t>(k, 0)));
  model({}, {{"x"}}, effects, kCodingNoStandardize);
  bind();
  const int32_t p = model_.column_count;
  ASSERT_EQ(p, 11);
  const auto xpxy = pass(kCodeXpXY);
  std::vector<double> g(xpxy.begin(), xpxy.begin() + p * (p + 1) / 2);
  sweep_ginverse(g.data(), p, 1.110223024625157e-12);
  std::vector<int> aliased;
  for (int k = 0; k < p; ++k) {
    if (at(g, k, k) == 0.0) aliased.push_back(k);
  }
  EXPECT_EQ(aliased, (std::vector<int>{9, 10})) << "the columns of x^9 and x^10";
  const auto ls = solve(xpxy, p, ref.at("n")[0]);
  EXPECT_EQ(ls.coef[9], 0.0);
  EXPECT_EQ(ls.coef[10], 0.0);
  const double rss = ref.at("rss")[0];
  EXPECT_GT(ls.rss, rss) << "a fit with fewer columns leaves more";
  EXPECT_LT(ls.rss, 1.5 * rss);
  // The threaded pass gives the same crossproducts, so the same outcome.
  bind();
  threads(4, 10);
  const auto threaded = pass(kCodeXpXY);
  EXPECT_EQ(std::memcmp(threaded.data(), xpxy.data(), sizeof(double) * xpxy.size()), 0);
}

// X'X of a model with classification effects against R's
// crossprod(model.matrix(fit)), and XpXI times the residual variance
// against vcov(fit).
TEST_F(DataPass, ClassificationModelAgainstR) {
  const auto ref = read_reference("classified.ref");
  data(read_text("classified.csv"));
  model({{"a", {"k", "m", "t"}}, {"b", {"hi", "lo"}}}, {{"x"}},
        {E(), E({0}), E({1}), E({}, {}, {0})}, kCodingFullRank | kCodingNoStandardize);
  bind();
  const auto xpx = pass(kCodeXpX);
  const auto& want = ref.at("xpx");
  ASSERT_EQ(xpx.size(), want.size());
  for (size_t i = 0; i < xpx.size(); ++i) EXPECT_NEAR(xpx[i], want[i], 1e-13 * std::fabs(want[i]));
  auto xpxi = xpx;
  sweep_ginverse(xpxi.data(), 5, 1.110223024625157e-12);
  const double s2 = ref.at("sigma2")[0];
  const auto& cov = ref.at("cov");
  for (size_t i = 0; i < xpxi.size(); ++i) {
    EXPECT_NEAR(xpxi[i] * s2, cov[i], 1e-12 * std::fabs(cov[0])) << i;
  }
}

}  // namespace
}  // namespace fit_test
