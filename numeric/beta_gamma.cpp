// The incomplete beta and gamma functions.
//
// log_beta: three log-gamma values while both shapes are below 15; above, the
// Stirling form (M - 1/2 + m) ln(1 - m/(M + m)) + m - m ln M + ln Gamma(m) +
// s(M) - s(M + m), with s Stirling's remainder, which avoids the cancellation
// of two large log-gamma values.
//
// log_beta takes ln Gamma(v) = -ln v - gamma v below the smallest normal
// double, where log_gamma reports failure.
//
// incomplete_beta: the continued fraction for I_x(a, b) (Abramowitz and Stegun
// 26.5.8 in its even form), run by forward recurrences on the tail that
// converges fast (the complement I_(1-x)(b, a) beyond the mean), from shape
// p + 1 when p < 1; the recurrences are rescaled by a power of two only when the
// denominator's exponent passes 354. incomplete_beta_tails takes x and 1 - x
// apart, so that neither is formed as 1 less the other, and returns both tails:
// the one summed and its complement. Where the fast tail's first shape is below
// 0.1 (nearly all of its mass at its end, so it is 1 less a small value) the
// other tail is summed when its fraction settles. Large shapes need about
// sqrt(min(p, q)) steps: the limit is 399 or 8 sqrt(min(p, q)), whichever is
// more (up to 2e6); shapes are doubles with no limit below the largest double.
// Below 1e-30 the fraction's coefficients overflow and the power series
// I_y(p, q) = y^p/(p B(p, q)) (1 + p sum (1-q)...(j-q)/j! y^j/(p + j)) takes
// its place (Abramowitz and Stegun 26.5.4 with 15.1.1). The density
// x^(a-1) (1-x)^(b-1) / B(a, b) is one exponential of its logarithm; with both
// shapes from 15 on that logarithm is formed in the saddle-point form of C.
// Loader ("Fast and accurate computation of binomial probabilities", 2000):
// ln(sqrt(ab/(2 pi n))) + s(n) - s(a) - s(b) - D(a, n x) - D(b, n (1-x)) with
// n = a + b, s Stirling's remainder and D(k, m) = k ln(k/m) + m - k summed as a
// series near k = m, whose error does not grow with the shapes (the plain
// logarithm loses about max(a, b) eps). Only when the fraction does not settle
// for very large shapes, the cube-root normal approximation of Abramowitz and
// Stegun 26.5.21.
//
// inverse_incomplete_beta: the starting value of Algorithm AS 109 (K. L.
// Majumder and G. P. Bhattacharjee, Applied Statistics 22 (1973) 411-414) with
// its four-digit constants, then Halley steps (both shapes above 1) or Newton
// steps, stopping once |I - p| < 1e-7 p and taking the step just computed;
// ln B(a, b) is formed once for the search. inverse_incomplete_beta_tails takes
// the target in both tails and returns x and 1 - x apart: the point solved is
// the one of the smaller tail, whose digits are kept.
//
// incomplete_gamma: Pearson's series for the lower tail, Legendre's continued
// fraction for the upper tail, the continued fraction for the lower tail where
// the series does not settle. From shape 500 on with x within a/2 of a,
// Temme's uniform asymptotic expansion (N. M. Temme, SIAM J. Math. Anal. 10
// (1979) 757-766): Q = erfc(eta sqrt(a/2))/2 + e^(-a eta^2/2)/sqrt(2 pi a)
// sum C_k(eta) a^-k with a eta^2/2 = D(a, x), its ten terms as Taylor series in
// eta (tests/reference/far_regions/make_temme_coefficients.py), the smaller
// tail summed. Shapes below 1: the lower tail is computed at shape a + 1 and
// moved back by P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1); the upper tail
// beyond x = a + 1 by Legendre's fraction at shape a itself (moving it back
// would cancel), and below by Q = -expm1(a ln x - ln Gamma(1 + a)) -
// x^a/Gamma(1 + a) a sum (-x)^n/((a + n) n!), with ln Gamma(1 + a) from its
// series in zeta(k) - 1 (Abramowitz and Stegun 6.1.33) for a <= 0.2, so that
// Q keeps its digits where P is next to 1. The density from shape 15 on is in
// the saddle-point form ln r - ln x - ln sqrt(2 pi r) - s(r) - D(r, x).
#include "numeric/beta_gamma.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

#include "engine/kernel/float_bits.h"
#include "engine/kernel/numeric_constants.h"
#include "numeric/exp_pow.h"
#include "numeric/gamma_functions.h"
#include "numeric/normal.h"

namespace {

constexpr double kOneOverSqrtTwoPi = 0.3989422804014327;
constexpr double kOneNinth = 0.1111111111111111;
constexpr double kLogBetaFailure = 99.0;
constexpr double kLogGammaFailure = -99.0;
// log_gamma's smallest argument: at and below it, it reports failure.
constexpr double kSmallestNormalArgument = 2.225073858507202e-308;

// Convergence bounds of the continued fractions and the series.
constexpr double kBetaFractionTolerance = 8.881784197001256e-16;
constexpr double kGammaTolerance = 5.551115123125785e-16;
constexpr int kBetaFractionSteps = 399;
// Large shapes need about sqrt(min(p, q)) steps of the fraction; at most this many.
constexpr double kBetaMostSteps = 2e6;
constexpr int32_t kBetaSeriesTerms = 1000;
constexpr double kBetaSeriesTolerance = 1e-17;
// The power series replaces the fraction below this point.
constexpr double kBetaSeriesPoint = 1e-30;
// Both shapes from here on: the saddle-point form of the beta density.
constexpr double kSaddlePointShape = 15.0;
// A first shape below this has its tail summed from the other side.
constexpr double kTinyFirstShape = 0.1;
// The power series serves the other tail of a tiny first shape up to here.
constexpr double kSeriesReach = 0.95;
// The largest variable at which a tail's power series stands in for a
// continued fraction that did not settle.
constexpr double kOtherSeriesPoint = 0.01;
// The largest ratio of the first shape to min(second shape, 1) for which the
// power series takes ln(p B(p, q)) from its expansion in p.
constexpr double kTinyShapeRatio = 1e-6;
constexpr double kLogHalf = -0.6931471805599453;
// Below this log density both tails are beyond the double range on one side.
constexpr double kLogNegligibleDensity = -1500.0;
constexpr double kEulerGamma = 0.5772156649015329;
// Asks incomplete_beta_tails to form ln B(a, b) itself where a route needs it.
constexpr double kFormLogBeta = std::numeric_limits<double>::quiet_NaN();
// ln Gamma(1 + a) by its series up to this a.
constexpr double kSmallShapeSeries = 0.2;
// Temme's expansion of the incomplete gamma from this shape on, for x/a within
// 1 +- kTemmeBand.
constexpr double kTemmeShape = 500.0;
constexpr double kTemmeBand = 0.5;
constexpr int kGammaSeriesTerms = 2000;
constexpr int kGammaLowerFractionSteps = 1000;
constexpr int kGammaUpperFractionSteps = 1001;
constexpr int32_t kBetaRescaleExponent = 354;
constexpr double kGammaRescaleHigh = 1.3407807929943e154;
constexpr double kGammaRescaleLow = 1.491668147e-154;

// The inversion: densities below this are treated as zero, and 30 evaluations.
constexpr double kInverseTinyDensity = 5.562684646268004e-305;
constexpr int kInverseEvaluations = 30;
constexpr double kInverseTolerance = 1e-7;

// ln Gamma(v) for every v > 0: below the smallest normal double, where
// log_gamma reports failure, -ln v - gamma v (the next term is below v^2).
double log_gamma_any(double v) {
  return v > kSmallestNormalArgument ? log_gamma(v) : -std::log(v) - kEulerGamma * v;
}

// e^v, 0 below the smallest normal double's logarithm; v at most kLogLargest.
double exp_or_zero(double v) { return v < kLogSmallestNormal ? 0.0 : exp_checked(v); }

// k ln(k/m) + m - k for k, m > 0, the deviance term of the saddle-point forms
// of the beta and gamma densities; near k = m by the series of
// (k - m) v + 2k (v^3/3 + v^5/5 + ...), v = (k - m)/(k + m), which keeps the
// digits the plain form cancels.
double deviance_term(double k, double m) {
  // Halves keep k + m finite for arguments up to the largest double.
  const double half_sum = 0.5 * k + 0.5 * m;
  if (std::fabs(k - m) < 0.2 * half_sum) {
    double v = (0.5 * k - 0.5 * m) / half_sum;
    double s = (k - m) * v;
    double ej = 2.0 * (k * v);
    v *= v;
    for (int j = 1; j < 1000; ++j) {
      ej *= v;
      const double next = s + ej / (2 * j + 1);
      if (next == s) {
        return next;
      }
      s = next;
    }
    return s;
  }
  return k * std::log(k / m) + m - k;
}

// Abramowitz and Stegun 26.5.21: I_x(a, b) by a cube-root normal approximation.
double incomplete_beta_cube_root(double x, double a, double b) {
  const double u = std::cbrt(b * x / (a * (1.0 - x)));
  const double z = ((1.0 - kOneNinth / b) * u - (1.0 - kOneNinth / a)) /
                   std::sqrt(kOneNinth / a + u * u * kOneNinth / b);
  return prob_normal_cdf(z);
}

// C_k(eta) = sum of kTemme[k][n] eta^n (make_temme_coefficients.py).
constexpr double kTemme[10][30] = {
    {-0.33333333333333331,    0.083333333333333329,    -0.014814814814814815,
     0.0011574074074074073,   0.00035273368606701942,  -0.0001787551440329218,
     3.9192631785224377e-05,  -2.185448510679992e-06,  -1.85406221071516e-06,
     8.2967113409530865e-07,  -1.7665952736826078e-07, 6.7078535434014984e-09,
     1.0261809784240309e-08,  -4.3820360184533529e-09, 9.1476995822367902e-10,
     -2.5514193994946248e-11, -5.8307721325504256e-11, 2.4361948020667415e-11,
     -5.0276692801141755e-12, 1.1004392031956135e-13,  3.3717632624009851e-13,
     -1.3923887224181621e-13, 2.8534893807047445e-14,  -5.1391118342425723e-16,
     -1.9752288294349442e-15, 8.0995211567045613e-16,  -1.6522531216398162e-16,
     2.5305430097478883e-18,  1.1686939738559576e-17,  -4.7700370498204847e-18},
    {-0.0018518518518518519,  -0.003472222222222222,   0.0026455026455026454,
     -0.00099022633744855963, 0.00020576131687242798,  -4.018775720164609e-07,
     -1.8098550334489977e-05, 7.6491609160811098e-06,  -1.6120900894563446e-06,
     4.647127802807434e-09,   1.3786334469157209e-07,  -5.7525456035177047e-08,
     1.1951628599778148e-08,  -1.7543241719747647e-11, -1.0091543710600413e-09,
     4.1627929918425828e-10,  -8.5639070264929801e-11, 6.0672151016047582e-14,
     7.1624989648114856e-12,  -2.9331866437714371e-12, 5.9966963656836885e-13,
     -2.1671786527323313e-16, -4.9783399723692617e-14, 2.0291628823713425e-14,
     -4.1312557138106099e-15, 8.2865162398830967e-19,  3.4100308869333327e-16,
     -1.3854195302893971e-16, 2.8123466532288747e-17,  -3.4064441941430288e-21},
    {0.0041335978835978834,   -0.0026813271604938273,  0.0007716049382716049,
     2.0093878600823047e-06,  -0.0001073665322636516,  5.2923448829120125e-05,
     -1.2760635188618728e-05, 3.4235787340961378e-08,  1.3721957309062934e-06,
     -6.2989921383800548e-07, 1.4280614206064242e-07,  -2.0477098421990866e-10,
     -1.409252991086752e-08,  6.2289740849220218e-09,  -1.3670488396617114e-09,
     9.428356159014678e-13,   1.2872252400089318e-10,  -5.5645956134363323e-11,
     1.1975935546366981e-11,  -4.1689782251838634e-15, -1.0940640427884595e-12,
     4.6622399463901356e-13,  -9.9051057639069066e-14, 1.8931876768373515e-17,
     8.8592218725911265e-15,  -3.7378203980464053e-15, 7.8688336390351555e-16,
     -9.0000273957412109e-20, -6.9288812293476713e-17, 2.9020384270164786e-17},
    {0.00064943415637860077,  0.00022947209362139917,  -0.0004691894943952557,
     0.00026772063206283885,  -7.5618016718839766e-05, -2.3965051138672968e-07,
     1.1082654115347302e-05,  -5.6749528269915965e-06, 1.4230900732435883e-06,
     -2.7861080291528143e-11, -1.6958404091930278e-07, 8.0994649053880827e-08,
     -1.9111168485973655e-08, 2.3928620439808118e-12,  2.0620131815488797e-09,
     -9.460496661855133e-10,  2.1541049775774907e-10,  -1.388823336813903e-14,
     -2.1894761681963938e-11, 9.7909989511716844e-12,  -2.1782191880180961e-12,
     6.2088195734079008e-17,  2.1269783632797371e-13,  -9.344688791517433e-14,
     2.0453671226782849e-14,  -2.5826079040349502e-19, -1.9405297673344544e-15,
     8.4159792904848158e-16,  -1.8200430439538226e-16, 1.0735443641247309e-21},
    {-0.00086188829091671173, 0.00078403922172006662,  -0.00029907248030319018,
     -1.4638452578843418e-06, 6.6414982154651219e-05,  -3.9683650471794347e-05,
     1.1375726970678419e-05,  2.5074972262375329e-10,  -1.6954149536558305e-06,
     8.9075075322053094e-07,  -2.2929348340008049e-07, 2.9567941375440492e-11,
     2.8865829742708783e-08,  -1.4189739437803219e-08, 3.4463580499464896e-09,
     -2.3024517174528067e-13, -3.9409233028046403e-10, 1.8602338968504501e-10,
     -4.3563230050566177e-11, 1.278600101629623e-15,   4.6792750266579197e-12,
     -2.149246470613483e-12,  4.908815614809652e-13,   -6.3385914848915601e-18,
     -5.0453320690800942e-14, 2.2722958222901286e-14,  -5.0960826084724017e-15,
     3.0552097557171355e-20,  5.0690216763105516e-16,  -2.2493836956481809e-16},
    {-0.00033679855336635813, -6.9728137583658571e-05, 0.00027727532449593918,
     -0.00019932570516188847, 6.797780477937208e-05,   1.4190629206439671e-07,
     -1.3594048189768693e-05, 8.018470256334202e-06,   -2.2914811765080952e-06,
     -3.2524735512984538e-10, 3.4652846491085265e-07,  -1.8447187191171344e-07,
     4.8240967037894184e-08,  -1.7989466721743514e-14, -6.3061945000135231e-09,
     3.1624176287745678e-09,  -7.8409242536974288e-10, 5.1926791652540408e-15,
     9.3589442423067842e-11,  -4.513426216163278e-11,  1.0799129993116828e-11,
     -3.661886712685252e-17,  -1.2109020690551549e-12, 5.6807435849905644e-13,
     -1.3249659916340829e-13, 1.8987240764284076e-19,  1.4193390236794701e-14,
     -6.5232147014246967e-15, 1.4925242636202885e-15,  -8.800389458732369e-22},
    {0.00053130793646399225,  -0.00059216643735369393, 0.0002708782096718045,
     7.9023532326603281e-07,  -8.1539693675619691e-05, 5.6116827531062497e-05,
     -1.8329116582843375e-05, -3.0796134506033047e-09, 3.4651553688036091e-06,
     -2.0291327396058603e-06, 5.7887928631490039e-07,  2.3386306738266568e-13,
     -8.828600746330484e-08,  4.7435958880408125e-08,  -1.2545415020710383e-08,
     8.6496488580102926e-14,  1.6846058979264062e-09,  -8.5754928235775943e-10,
     2.1598224929232125e-10,  -7.6132305204761534e-16, -2.6639822008536144e-11,
     1.3065700536611057e-11,  -3.1799163902367977e-12, 4.7109761213674312e-18,
     3.6902800842763465e-13,  -1.7612674046201426e-13, 4.179066786051478e-14,
     -2.5344679379178804e-20, -4.6320659420016047e-15, 2.1651454859646429e-15},
    {0.00034436760689237765,  5.1717909082605919e-05,  -0.00033493161081142234,
     0.00028126951547632369,  -0.00010976582244684731, -1.2741009095484485e-07,
     2.7744451511563645e-05,  -1.8263488805711332e-05, 5.7876949497350525e-06,
     4.9387589339362701e-10,  -1.0595367014026043e-06, 6.1667143761104078e-07,
     -1.7562973359060463e-07, -1.2974473287015439e-12, 2.6954236062889659e-08,
     -1.4578352908731272e-08, 3.887645959386175e-09,   -3.8810022510194121e-17,
     -5.3279941738772864e-10, 2.7437977643314844e-10,  -6.995796092070568e-11,
     2.5899863874868481e-17,  8.8566890996696389e-12,  -4.4031688158713109e-12,
     1.0865561947091654e-12,  -2.0467988447416678e-19, -1.2969794421692939e-13,
     6.2789220591477284e-14,  -1.5112948371679396e-14, 1.1708345473797399e-21},
    {-0.00065262391859530937, 0.00083949872067208726,  -0.00043829709854172099,
     -6.9690914584205523e-07, 0.00016644846642067547,  -0.00012783517679769218,
     4.6299532636913042e-05,  4.557909867922708e-09,   -1.0595271125805195e-05,
     6.7833429048651668e-06,  -2.1075476666258803e-06, -1.7213731432817144e-11,
     3.7735877416110978e-07,  -2.1867506700122867e-07, 6.2202288040189267e-08,
     6.5977038267330002e-16,  -9.5903864974256859e-09, 5.2132144922808074e-09,
     -1.3991589583935709e-09, 5.3820589990605749e-16,  1.9484714275467745e-10,
     -1.0127287556389682e-10, 2.6077347197254926e-11,  -5.0904186999932991e-18,
     -3.3721464474854593e-12, 1.6953089140808568e-12,  -4.2316254586191543e-13,
     3.3823327480704694e-20,  5.1713936936112111e-14,  -2.5337819883238846e-14},
    {-0.00059676129019274626, -7.2048954160200109e-05, 0.0006782308837667328,
     -0.0006401475260262758,  0.00027750107634328704,  1.8197008380465151e-07,
     -8.4795071170685031e-05, 6.1051920825015314e-05,  -2.1073920183404862e-05,
     -8.8585890141255993e-10, 4.5284535953805374e-06,  -2.8427815022504407e-06,
     8.7082341778646408e-07,  3.6886101871706966e-12,  -1.5344695190702061e-07,
     8.8624667787906948e-08,  -2.5184812301826817e-08, -1.0225912098215092e-14,
     3.8969470758154778e-09,  -2.1267304792235634e-09, 5.7370135528051383e-10,
     -1.8877498501697116e-19, -8.0931538694657872e-11, 4.23827232834492e-11,
     -1.1002224534207725e-11, 2.3327607706802836e-19,  1.4479903729175772e-12,
     -7.3479677873831415e-13, 1.8518691673758749e-13,  -1.9887568468966824e-21},
};

// zeta(k) - 1 for k = 2..21: ln Gamma(1 + a) = -gamma a + a - ln(1 + a) +
// sum over k >= 2 of (-1)^k (zeta(k) - 1) a^k / k (Abramowitz and Stegun 6.1.33).
constexpr double kZetaMinusOne[] = {
    0.64493406684822641,    0.20205690315959429,    0.082323233711138186,   0.036927755143369927,
    0.01734306198444914,    0.0083492773819228271,  0.0040773561979443396,  0.0020083928260822143,
    0.00099457512781808526, 0.00049418860411946453, 0.00024608655330804832, 0.00012271334757848915,
    6.1248135058704828e-05, 3.0588236307020493e-05, 1.5282259408651871e-05, 7.6371976378997626e-06,
    3.8172932649998402e-06, 1.908212716553939e-06,  9.5396203387279621e-07, 4.7693298678780645e-07};

// ln Gamma(1 + a) for 0 <= a < 1, without the rounding of 1 + a for small a.
double log_gamma_one_plus(double a) {
  if (a > kSmallShapeSeries) {
    return log_gamma(1.0 + a);
  }
  double sum = 0.0;
  double power = -a;  // (-a)^(k + 2) in the loop
  for (int k = 0; k < 20; ++k) {
    power *= -a;
    sum += kZetaMinusOne[k] * power / (k + 2);
  }
  return -kEulerGamma * a + (a - log_one_plus(a)) + sum;
}

}  // namespace

double gamma_upper_small_shape(double x, double a) {
  double term = 1.0;
  double t = 0.0;
  for (int n = 1; n < 200; ++n) {
    term *= -x / n;
    const double add = term / (a + n);
    t += add;
    if (std::fabs(add) <= 1e-17 * std::fabs(t)) {
      break;
    }
  }
  const double log_lead = a * std::log(x) - log_gamma_one_plus(a);
  return -exp_minus_one(log_lead) - exp_checked(log_lead) * a * t;
}

namespace {

// Temme's uniform expansion (see make_temme_coefficients.py under
// tests/reference/far_regions): both tails for large a with x/a within
// [0.5, 1.5], the smaller one summed and the other its complement.
// The sum of C_k(eta) a^-k of Temme's expansion.
double temme_sum(double eta, double a) {
  double sum = 0.0;
  double power = 1.0;
  for (const auto& row : kTemme) {
    double c = 0.0;
    for (int n = static_cast<int>(std::size(row)) - 1; n >= 0; --n) {
      c = c * eta + row[n];
    }
    const double add = c * power;
    sum += add;
    if (std::fabs(add) <= 1e-17 * std::fabs(sum)) {
      break;
    }
    power /= a;
  }
  return sum;
}

void gamma_temme(double x, double a, double* lower, double* upper) {
  const double deviance = deviance_term(a, x);  // a eta^2 / 2
  const double eta = std::copysign(std::sqrt(2.0 * deviance / a), x - a);
  const double sum = temme_sum(eta, a);
  const double r = exp_or_zero(-deviance) / std::sqrt(2.0 * std::numbers::pi * a) * sum;
  const double y = eta * std::sqrt(0.5 * a);
  if (eta > 0.0) {
    *upper = std::clamp(0.5 * erfc_value(y) + r, 0.0, 1.0);
    *lower = 1.0 - *upper;
  } else {
    *lower = std::clamp(0.5 * erfc_value(-y) - r, 0.0, 1.0);
    *upper = 1.0 - *lower;
  }
}

// True when the normal double v = m 2^e (m in [0.5, 1)) has |e| at most
// kBetaRescaleExponent, read from its exponent field (a subnormal, whose
// field is 0, reads as outside); frexp_fast gives the same e for these.
inline bool exponent_within_band(double v) {
  const auto biased = static_cast<int32_t>((std::bit_cast<uint64_t>(v) >> 52) & 0x7ff);
  return biased != 0 && std::abs(biased - 1022) <= kBetaRescaleExponent;
}

}  // namespace

bool beta_continued_fraction(double y, double q, double c, double tolerance, int32_t max_steps,
                             double* fraction) {
  const double s = (1.0 - y) / y;
  const double beta = 2.0 * s;
  double m = s * c * (c + 1.0);
  double f = c * beta;
  double h = -(q - 1.0) * c;
  double v = c + q;
  double g = c + q;
  double j = c - q;
  double k = 1.0;
  double l = 1.0;
  double u = 0.0;
  double n = 1.0;
  double e = 1.0;
  double e_prev = 0.0;
  for (int32_t step = 1; step <= max_steps; ++step) {
    if (std::fabs(e - e_prev) < tolerance * e) {
      *fraction = e;
      return true;
    }
    double big_q = m + f + beta;
    const double r = v / big_q;
    const double rho = h / m;
    k = rho * k + l;
    l = r * l + k;
    f += 2.0 * beta;
    big_q += f;
    u = n + rho * u;
    n = u + r * n;
    e_prev = e;
    if (l != 0.0) {
      // The exponent is read from the bits first: only a value outside the
      // band (or a subnormal one) goes through the rescaling.
      if (!exponent_within_band(l)) {
        int32_t exponent = 0;
        const double mantissa = frexp_fast(l, &exponent);
        if (std::abs(exponent) > kBetaRescaleExponent) {
          l = mantissa;
          k = ldexp_fast(k, -exponent);
          u = ldexp_fast(u, -exponent);
          n = ldexp_fast(n, -exponent);
        }
      }
      e = n / l;
    } else {
      e = kLargestDouble;
    }
    g += 2.0;
    j += 2.0;
    h += j;
    v += g;
    m = big_q;
  }
  *fraction = e;
  return false;
}

double beta_fraction_ratio(double y, double p, double q, double c, double fraction) {
  // For p < 1, c = p + 1: p and p + q stand for c - 1 and c + q - 1, which
  // would lose the digits of a small p.
  return p >= 1.0 ? fraction / c : (1.0 - y + (p + q) * y * fraction / c) / p;
}

namespace {

// The convergents A/B of a continued fraction with unit partial denominators
// and partial numerators h: A_n = A_(n-1) + h A_(n-2), the same for B. When A
// leaves [1.491668147e-154, 1.3407807929943e154] the four values are rescaled
// together by a power of two.
struct Convergents {
  double a_prev, a_cur, b_prev, b_cur;

  // The next convergent.
  double step(double h) {
    double a_new = a_cur + h * a_prev;
    double b_new = b_cur + h * b_prev;
    const double v = a_new / b_new;
    if (a_cur > kGammaRescaleHigh || a_cur < kGammaRescaleLow) {
      int32_t e = 0;
      a_cur = frexp_fast(a_cur, &e);
      a_new = ldexp_fast(a_new, -e);
      b_cur = ldexp_fast(b_cur, -e);
      b_new = ldexp_fast(b_new, -e);
    }
    a_prev = a_cur;
    a_cur = a_new;
    b_prev = b_cur;
    b_cur = b_new;
    return v;
  }
};

}  // namespace

double log_beta(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0)) {
    return kLogBetaFailure;
  }
  const double m = std::min(a, b);
  const double big = std::max(a, b);
  if (big < 15.0) {
    return log_gamma_any(big) + log_gamma_any(m) - log_gamma_any(big + m);
  }
  return (big - 0.5 + m) * log_one_plus(-m / (big + m)) + m - m * std::log(big) + log_gamma_any(m) +
         stirling_correction(big) - stirling_correction(big + m);
}

namespace {

// Fills the failure values of the incomplete beta.
int32_t beta_failure(double* lower, double* upper, double* density) {
  *lower = -1.0;
  *upper = -1.0;
  *density = 0.0;
  return -1;
}

// The bodies of beta_log_density_at and beta_fraction_steps, kept in this file
// so that the incomplete beta's hot path inlines them.
inline double log_density_at(double x, double y, double log_x, double log_y, double a, double b,
                             double log_beta_ab) {
  if (a >= kSaddlePointShape && b >= kSaddlePointShape) {
    const double n = a + b;
    return 0.5 * (std::log(a) + std::log(b) - std::log(n)) - kLogSqrtTwoPi +
           stirling_correction(n) - stirling_correction(a) - stirling_correction(b) -
           deviance_term(a, n * x) - deviance_term(b, n * y) - log_x - log_y;
  }
  return (a - 1.0) * log_x + (b - 1.0) * log_y - log_beta_ab;
}

inline int32_t fraction_steps(double p, double q) {
  return std::max(kBetaFractionSteps,
                  static_cast<int32_t>(std::min(kBetaMostSteps, 8.0 * std::sqrt(std::min(p, q)))));
}

}  // namespace

double beta_log_density_at(double x, double y, double log_x, double log_y, double a, double b,
                           double log_beta_ab) {
  return log_density_at(x, y, log_x, log_y, a, b, log_beta_ab);
}

int32_t beta_fraction_steps(double p, double q) { return fraction_steps(p, q); }

namespace {

// ln I_y(p, q) by the power series x^p / (p B(p, q)) (1 + p sum of
// (1-q)(2-q)...(j-q)/j! y^j/(p + j)), for y next to 0 where the continued
// fraction's coefficients overflow; false when it does not settle.
// The sum over j >= 1 of (1 - q)_j y^j/(j! (p + j)) in the power series
// I_y(p, q) = y^p/(p B(p, q)) (1 + p sum); false when it does not settle.
bool beta_power_sum(double y, double p, double q, double* sum) {
  double c = 1.0;
  *sum = 0.0;
  for (int32_t j = 1; j <= kBetaSeriesTerms; ++j) {
    c *= (j - q) * y / j;
    const double term = c / (p + j);
    *sum += term;
    if (std::fabs(term) <= kBetaSeriesTolerance * std::fabs(*sum) || c == 0.0) {
      return true;
    }
  }
  return false;
}

bool beta_log_power_series(double y, double log_y, double p, double q, double log_beta_pq,
                           double* out) {
  double sum = 0.0;
  if (!beta_power_sum(y, p, q, &sum)) {
    return false;
  }
  *out = p * log_y - std::log(p) - log_beta_pq + log_one_plus(p * sum);
  return true;
}

// ln I_y(p, q) by the power series for a first shape p at most 1e-6 min(q, 1):
// ln(p B(p, q)) = ln Gamma(1 + p) - (ln Gamma(q + p) - ln Gamma(q)) is formed
// from its expansions in p (-gamma p + pi^2 p^2/12 and p psi(q) +
// p^2 psi'(q)/2; the terms left out are below 1e-12 of it), not as a
// difference of log-gammas, whose rounding would swamp a value of order p.
// ln I is then of order p itself and 1 - I = -expm1(ln I) keeps its digits.
bool beta_log_series_tiny_shape(double y, double log_y, double p, double q, double* out) {
  double sum = 0.0;
  double psi = 0.0;
  int32_t status = 0;
  const double psi1 = trigamma(q, &status);
  if (!beta_power_sum(y, p, q, &sum) || digamma(q, &psi) != 0 || status != 0) {
    return false;
  }
  constexpr double kEulerGamma = 0.5772156649015329;
  constexpr double kZetaTwoHalf = 0.8224670334241132;  // pi^2/12
  const double log_gamma_one_plus_p = p * (-kEulerGamma + kZetaTwoHalf * p);
  const double log_gamma_step = p * (psi + 0.5 * p * psi1);
  *out = p * log_y - log_gamma_one_plus_p + log_gamma_step + log_one_plus(p * sum);
  return true;
}

// e^v as a probability: 0 below the smallest normal double's logarithm, at
// most 1.
double probability_of_log(double v) {
  return v < kLogSmallestNormal ? 0.0 : (v >= 0.0 ? 1.0 : exp_checked(v));
}

}  // namespace

int32_t incomplete_beta_tails(double x, double y, double a, double b, double log_beta_ab,
                              double* lower, double* upper, double* density) {
  if (!(x >= 0.0) || !(y >= 0.0) || !(x <= 1.0) || !(y <= 1.0) || !(a > 0.0) || !(b > 0.0) ||
      !std::isfinite(a) || !std::isfinite(b)) {
    return beta_failure(lower, upper, density);
  }
  if (x == 0.0 || y == 0.0) {
    *lower = x == 0.0 ? 0.0 : 1.0;
    *upper = 1.0 - *lower;
    *density = 0.0;
    return 0;
  }
  const double log_x = x <= 0.5 ? std::log(x) : log_one_plus(-y);
  const double log_y = y <= 0.5 ? std::log(y) : log_one_plus(-x);
  // ln B(a, b) is formed here when the caller leaves it to this routine (NaN)
  // and a route needs it: the saddle-point density does not.
  const bool saddle = a >= kSaddlePointShape && b >= kSaddlePointShape;
  if (std::isnan(log_beta_ab) && (!saddle || x < kBetaSeriesPoint || y < kBetaSeriesPoint ||
                                  std::min(a, b) < kTinyFirstShape)) {
    log_beta_ab = log_beta(a, b);
  }
  const double log_f = log_density_at(x, y, log_x, log_y, a, b, log_beta_ab);
  // A density beyond the largest double (x next to 0 with a < 1, or next to 1
  // with b < 1) is reported as the largest double; the tails are formed from
  // its logarithm, so no overflow ends the step.
  const double f = log_f > kLogLargest ? kLargestDouble : exp_or_zero(log_f);
  if (log_f < kLogNegligibleDensity) {
    // Both tails lie beyond the double range on one side of the mean.
    *lower = x > a / (a + b) ? 1.0 : 0.0;
    *upper = 1.0 - *lower;
    *density = 0.0;
    return 0;
  }
  const double t = std::sqrt(a * b / (a + b + 1.0));
  bool complement = x * (a + b) > a + 2.0 * t || 6.0 * x + x * (a + b) > 3.0 + a;
  double p = complement ? b : a;
  double q = complement ? a : b;
  double yy = complement ? y : x;
  double log_yy = complement ? log_y : log_x;
  // The tail as a product y f ratio where f is an ordinary double, else -1
  // (it then comes from its logarithm).
  double direct = -1.0;
  double log_tail = 0.0;
  bool settled = false;
  if (yy < kBetaSeriesPoint && yy * q < 0.5) {
    settled = beta_log_power_series(yy, log_yy, p, q, log_beta_ab, &log_tail);
  } else {
    const int32_t steps = fraction_steps(p, q);
    const double c = p < 1.0 ? p + 1.0 : p;
    double e = 0.0;
    settled = beta_continued_fraction(yy, q, c, kBetaFractionTolerance, steps, &e);
    const double ratio = beta_fraction_ratio(yy, p, q, c, e);
    settled = settled && ratio > 0.0 && ratio < kLargestDouble;
    if (settled) {
      // The product where the density is an ordinary double; else (or when
      // the product leaves the normal range) the sum of the logarithms.
      direct = f > kSmallestNormalArgument && f < kLargestDouble ? yy * f * ratio : -1.0;
      if (!(direct >= kSmallestNormalArgument)) {
        direct = -1.0;
        log_tail = log_yy + log_f + std::log(ratio);
      }
    }
  }
  if (!settled && (complement ? x : y) < kOtherSeriesPoint && (complement ? x * b : y * a) < 0.5) {
    // The fraction of the tail chosen did not settle, but the other tail's
    // variable is small enough for its power series (a first shape next to 0
    // with a large second one puts the choice on the wrong side: x = 6.33e-6,
    // a = 0.00349, b = 25692).
    complement = !complement;
    std::swap(p, q);
    yy = complement ? y : x;
    log_yy = complement ? log_y : log_x;
    settled = beta_log_power_series(yy, log_yy, p, q, log_beta_ab, &log_tail);
  }
  if (!settled) {
    if ((a > 5000.0 && b > 100.0) || (b > 5000.0 && a > 100.0)) {
      *lower = std::clamp(incomplete_beta_cube_root(x, a, b), 0.0, 1.0);
      *upper = 1.0 - *lower;
      *density = f;
      return 0;
    }
    return beta_failure(lower, upper, density);
  }
  if (p <= kTinyShapeRatio * std::min(q, 1.0) && yy <= 0.5) {
    // A first shape this small makes the tail summed 1 less a value of order
    // p, which the difference would lose: both tails come from ln I.
    double log_small_shape = 0.0;
    if (beta_log_series_tiny_shape(yy, log_yy, p, q, &log_small_shape)) {
      log_small_shape = std::min(log_small_shape, 0.0);
      const double tail = exp_checked(log_small_shape);
      const double other = -exp_minus_one(log_small_shape);
      *lower = complement ? other : tail;
      *upper = complement ? tail : other;
      *density = f;
      return 0;
    }
  }
  // A first shape below 0.1 puts nearly all of the tail's mass next to its
  // end: when the tail summed is above 1/2, the other one is 1 less it and
  // would lose its digits, so it is summed by the power series in its own
  // variable where that converges, and kept when it is the smaller.
  const double other_y = complement ? x : y;
  if (p < kTinyFirstShape && other_y <= kSeriesReach &&
      (direct >= 0.0 ? direct : probability_of_log(log_tail)) > 0.5) {
    double log_other = 0.0;
    if (beta_log_power_series(other_y, complement ? log_x : log_y, q, p, log_beta_ab, &log_other) &&
        log_other < kLogHalf) {
      const double small = probability_of_log(log_other);
      *lower = complement ? small : 1.0 - small;
      *upper = complement ? 1.0 - small : small;
      *density = f;
      return 0;
    }
  }
  const double tail = direct >= 0.0 ? std::min(direct, 1.0) : probability_of_log(log_tail);
  const double other =
      direct < 0.0 && log_tail >= kLogHalf ? -exp_minus_one(std::min(log_tail, 0.0)) : 1.0 - tail;
  *lower = complement ? other : tail;
  *upper = complement ? tail : other;
  *density = f;
  return 0;
}

int32_t incomplete_beta(double x, double a, double b, double* result, double* density) {
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *result = -1.0;
    *density = 0.0;
    return -1;
  }
  double upper = 0.0;
  const int32_t status =
      incomplete_beta_tails(x, 1.0 - x, a, b, kFormLogBeta, result, &upper, density);
  return status;
}

double inverse_beta_start(double p, double a, double b, bool* halley) {
  double y = std::sqrt(-2.0 * std::log(p));
  y -= (2.30753 + 0.27061 * y) / (1.0 + (0.99229 + 0.04481 * y) * y);
  *halley = a > 1.0 && b > 1.0;
  if (*halley) {
    const double r = (y * y - 3.0) / 6.0;
    const double s = 1.0 / (2.0 * a - 1.0);
    const double t = 1.0 / (2.0 * b - 1.0);
    const double h = 2.0 / (s + t);
    const double w = y * std::sqrt(h + r) / h - (t - s) * (r + 0.8333 - 0.6666 / h);
    // a/(a + b e^(2w)); past the overflow threshold of the exponential it is
    // (a/b) e^(-2w) to double precision, formed without the overflow.
    return 2.0 * w > kLogLargest ? a / b * exp_checked(-2.0 * w)
                                 : a / (a + b * exp_checked(2.0 * w));
  }
  const double x0 = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (1.0 + a + b)));
  return x0 < 1e-9 ? exp_checked(std::log(p) / a) : x0;
}

int32_t inverse_incomplete_beta_tails(double p, double q, double a, double b, double* x,
                                      double* y) {
  if (p == 0.0 || q == 0.0) {
    *x = p == 0.0 ? 0.0 : 1.0;
    *y = 1.0 - *x;
    return 0;
  }
  const bool swapped = p > 0.5;
  if (swapped) {
    p = q;
    std::swap(a, b);
  }
  // ln B(a, b) does not change during the search.
  const double log_beta_ab = log_beta(a, b);
  bool halley = false;
  double xk = inverse_beta_start(p, a, b, &halley);
  *x = -1.0;
  *y = -1.0;
  for (int evaluation = 1; evaluation <= kInverseEvaluations; ++evaluation) {
    double value = 0.0;
    double upper = 0.0;
    double d = 0.0;
    if (incomplete_beta_tails(xk, 1.0 - xk, a, b, log_beta_ab, &value, &upper, &d) != 0) {
      return 1;
    }
    const double diff = value - p;
    double next;
    if (d < kInverseTinyDensity) {
      next = value <= p ? (xk + 1.0) / 2.0 : xk / 2.0;
    } else {
      const double h =
          halley ? diff / (d - 0.5 * diff * ((a - 1.0) / xk - (b - 1.0) / (1.0 - xk))) : diff / d;
      next = xk - h;
      if (next >= 1.0) {
        next = (xk + 1.0) / 2.0;
      } else if (next <= 0.0) {
        next = xk / 2.0;
      }
    }
    if (std::fabs(diff) < kInverseTolerance * p) {
      *x = swapped ? 1.0 - next : next;
      *y = swapped ? next : 1.0 - next;
      return 0;
    }
    xk = next;
  }
  return 1;
}

int32_t inverse_incomplete_beta(double p, double a, double b, double* x) {
  double y = 0.0;
  return inverse_incomplete_beta_tails(p, 1.0 - p, a, b, x, &y);
}

double gamma_log_density_term(double x, double r) {
  if (r >= kSaddlePointShape) {
    // The saddle-point form: ln r - ln x - ln sqrt(2 pi r) - s(r) - D(r, x).
    return 0.5 * std::log(r) - std::log(x) - kLogSqrtTwoPi - stirling_correction(r) -
           deviance_term(r, x);
  }
  const double t = x / r;
  if (r < 10.0 || std::fabs(t - 1.0) > 0.3) {
    const double lg = log_gamma(r);
    if (lg == kLogGammaFailure) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return (r - 1.0) * std::log(x) - x - lg;
  }
  return r - kLogSqrtTwoPi - x + (r - 1.0) * std::log(t) - 0.5 * std::log(r) -
         stirling_correction(r);
}

bool gamma_lower_series(double x, double r, double tolerance, int32_t max_terms, double* value) {
  double term = 1.0 / r;
  double sum = term;
  for (int32_t j = 1; j <= max_terms; ++j) {
    term = term * x / (j + r);
    sum += term;
    if (term / sum <= tolerance) {
      *value = sum * x;
      return true;
    }
  }
  return false;
}

bool gamma_lower_fraction(double x, double r, double tolerance, int32_t max_steps, double* value) {
  const double t = x / r;
  Convergents c{t, t, 1.0, 1.0 - x / (r + 1.0)};
  double v_prev = t / c.b_cur;
  for (int32_t j = 2; j <= max_steps; ++j) {
    const double m = std::floor(j / 2.0);
    const double h = (j % 2 == 0) ? m * x / ((r + 2.0 * m - 1.0) * (r + 2.0 * m))
                                  : -(r + m) * x / ((r + 2.0 * m) * (r + 2.0 * m + 1.0));
    const double v = c.step(h);
    if (std::fabs(v - v_prev) < tolerance * v) {
      *value = v;
      return true;
    }
    v_prev = v;
  }
  return false;
}

bool gamma_upper_fraction(double x, double r, double tolerance, int32_t max_steps, double* value) {
  Convergents c{0.0, 1.0, 1.0, 1.0};
  double previous = 1.0;
  for (int32_t i = 0; i < max_steps; ++i) {
    const double k = std::floor(i / 2.0);
    const double v = c.step((i % 2 == 0) ? (k + 1.0 - r) / x : (k + 1.0) / x);
    if (std::fabs(v - previous) < tolerance * v) {
      *value = v;
      return true;
    }
    previous = v;
  }
  return false;
}

int32_t gamma_temme_log_tails(double x, double a, double* log_lower, double* log_upper) {
  if (!(a > 0.0) || !(x > 0.0) || !std::isfinite(a) || !std::isfinite(x)) {
    return 1;
  }
  // With z = eta sqrt(a): Q = (1 - Phi(z)) + phi(z) S/sqrt(a), P = Phi(z) -
  // phi(z) S/sqrt(a), S the sum; the smaller tail is its normal tail times
  // 1 +- (phi/tail) S/sqrt(a), formed in logarithms.
  const double deviance = deviance_term(a, x);
  const double eta = std::copysign(std::sqrt(2.0 * deviance / a), x - a);
  const double sum = temme_sum(eta, a);
  const double z = eta * std::sqrt(a);
  double normal_lower = 0.0;
  double normal_upper = 0.0;
  double normal_density = 0.0;
  if (log_normal_tail(z, &normal_lower, &normal_upper, &normal_density) != 0) {
    return 1;
  }
  const bool upper_small = eta > 0.0;
  const double log_tail = upper_small ? normal_upper : normal_lower;
  const double correction =
      exp_checked(normal_density - log_tail) * sum / std::sqrt(a) * (upper_small ? 1.0 : -1.0);
  if (!(correction > -1.0)) {
    return 1;
  }
  const double log_small = std::min(log_tail + log_one_plus(correction), 0.0);
  const double log_other = log_one_minus_exp(log_small);
  *log_lower = upper_small ? log_other : log_small;
  *log_upper = upper_small ? log_small : log_other;
  return 0;
}

int32_t incomplete_gamma(double x, double a, double* lower, double* upper, double* density) {
  const auto fail = [&]() {
    *lower = -2.0;
    *upper = -2.0;
    *density = 0.0;
    return 1;
  };
  if (!(a >= 0.0) || !(x >= 0.0) || !std::isfinite(a) || !std::isfinite(x)) {
    return fail();
  }
  if (a == 0.0) {
    *lower = 1.0;
    *upper = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *lower = 0.0;
    *upper = 1.0;
    *density = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  const auto density_of = [](double lf) {
    if (lf < -kLogLargest) {
      return 0.0;
    }
    return lf > kLogLargest ? kLargestDouble : exp_checked(lf);
  };
  if (a >= kTemmeShape && std::fabs(x - a) <= kTemmeBand * a) {
    gamma_temme(x, a, lower, upper);
    *density = density_of(gamma_log_density_term(x, a));
    return 0;
  }
  const bool shifted = a < 1.0;
  const double r = shifted ? a + 1.0 : a;
  const bool lower_tail = x <= r || x <= 1.0;
  // Shapes below 1 move the lower tail from shape a + 1; the upper tail is
  // summed at shape a itself, since moving it back would cancel.
  const double shape = shifted && !lower_tail ? a : r;
  const double log_f = gamma_log_density_term(x, shape);
  if (std::isnan(log_f)) {
    return fail();
  }
  double v = 0.0;
  bool converged;
  if (lower_tail) {
    converged = gamma_lower_series(x, r, kGammaTolerance, kGammaSeriesTerms, &v) ||
                gamma_lower_fraction(x, r, kGammaTolerance, kGammaLowerFractionSteps, &v);
  } else {
    converged = gamma_upper_fraction(x, shape, kGammaTolerance, kGammaUpperFractionSteps, &v);
  }
  if (!converged) {
    return fail();
  }

  double tail = v > 0.0 ? exp_or_zero(std::log(v) + log_f) : 0.0;
  double dens = density_of(log_f);
  if (shifted && lower_tail) {
    tail += dens;
    // The density of shape a from that of shape a + 1: times a/x.
    dens = dens * a / x;
  }
  tail = std::clamp(tail, 0.0, 1.0);
  *lower = lower_tail ? tail : 1.0 - tail;
  *upper = lower_tail ? 1.0 - tail : tail;
  if (shifted && lower_tail) {
    *upper = std::clamp(gamma_upper_small_shape(x, a), 0.0, 1.0);
  }
  *density = dens;
  return 0;
}
