// The posterior-summary context: request checks, defaults, the context's own
// pool and every array sized for the sample.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernel/pool.h"
#include "host/missing.h"
#include "host/services.h"
#include "posterior/mcmc_summary.h"

namespace {

constexpr int32_t kStatusListArgument = kHostErrorStoreOrOption;
constexpr int32_t kStatusSetting = kHostErrorStatement;
constexpr int32_t kStatusMemory = kHostErrorOutOfMemory;
constexpr int32_t kAllocRecord = 0x3002;
constexpr int32_t kAllocContext = 0x2000;
constexpr int32_t kDefaultLags[5] = {1, 2, 10, 25, 50};
// The statements pass their own list; without one the three quartiles.
constexpr double kDefaultPercentiles[3] = {0.25, 0.5, 0.75};

bool missing_arg(double v) { return missing::is_missing(v); }
bool inside_unit(double v) { return v > 0.0 && v < 1.0; }

int32_t list_error(const char* text) {
  wqLogPrintf(text);
  return kStatusListArgument;
}

// Checks a double list argument against its count (pointer null with a
// count above 0, or given with a count of 0, is an inconsistency); a given
// list is sorted and made distinct in place, a missing one takes the
// default. Returns 0 or 1012 after the log line.
int32_t take_double_list(double* list, int32_t count, const char* null_text, const char* given_text,
                         const double* fallback, int32_t fallback_count, const double** source,
                         int32_t* kept) {
  if (list == nullptr && count > 0) {
    return list_error(null_text);
  }
  if (list != nullptr && count == 0) {
    return list_error(given_text);
  }
  if (list == nullptr) {
    *source = fallback;
    *kept = fallback_count;
    return 0;
  }
  *kept = count;
  mcmc_sort_unique(list, kept);
  *source = list;
  return 0;
}

// Allocation from the context's pool; every record and array is zeroed.
class PoolSource {
 public:
  explicit PoolSource(HostPool* pool) : pool_(pool) {}
  bool failed() const { return failed_; }
  template <class T>
  T* take(int64_t count) {
    if (failed_) {
      return nullptr;
    }
    const int64_t bytes = static_cast<int64_t>(sizeof(T)) * (count > 0 ? count : 0);
    void* p = pool_alloc(pool_, bytes > 0 ? bytes : 8, kAllocRecord);
    if (p == nullptr) {
      failed_ = true;
      return nullptr;
    }
    std::memset(p, 0, static_cast<size_t>(bytes > 0 ? bytes : 8));
    return static_cast<T*>(p);
  }
  double* doubles_missing(int64_t count) {
    double* p = take<double>(count);
    if (p != nullptr) {
      for (int64_t i = 0; i < count; ++i) {
        p[i] = missing::ordinary();
      }
    }
    return p;
  }

 private:
  HostPool* pool_;
  bool failed_ = false;
};

}  // namespace

void mcmc_sort_ints(int32_t* values, int32_t count) {
  for (int32_t gap = count / 2; gap > 0; gap /= 2) {
    for (int32_t i = 0; i + gap < count; ++i) {
      for (int32_t j = i; j >= 0 && values[j + gap] < values[j]; j -= gap) {
        std::swap(values[j], values[j + gap]);
      }
    }
  }
}

void mcmc_sort_unique(double* values, int32_t* count) {
  const int32_t n = *count;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = 0; i + gap < n; ++i) {
      for (int32_t j = i; j >= 0 && values[j] > values[j + gap]; j -= gap) {
        std::swap(values[j], values[j + gap]);
      }
    }
  }
  if (n < 2) {
    *count = 1;
    return;
  }
  int32_t kept = 1;
  for (int32_t i = 1; i < n; ++i) {
    if (values[i] > values[kept - 1]) {
      values[kept++] = values[i];
    }
  }
  *count = kept;
}

void mcmc_summary_free(McmcSummaryContext* context) {
  if (context != nullptr && context->pool != nullptr) {
    wqPoolDestroy(context->pool);
  }
}

int32_t zmcmssc(McmcSummaryContext** context, const double* sample, int32_t nsample,
                int32_t summary, int32_t mcse, int32_t ac, int32_t maxlag, int32_t* ac_lags,
                int32_t ac_len, int32_t pctl, double* perc, int32_t qlen, double* eqtalpha,
                int32_t eqt_len, int32_t pctldef, int32_t hpd, double* hpdalpha, int32_t hpd_len,
                int32_t ess, int32_t miness, int32_t geweke, double geweke_alpha,
                double geweke_frac1, double geweke_frac2, int32_t heidel, double heidel_salpha,
                double heidel_eps, double heidel_halpha, int32_t raftery, double raftery_q,
                double raftery_r, double raftery_s, double raftery_eps, int32_t gelman) {
  const int32_t n = nsample;
  if (n < 0) {
    return list_error("%1z zmcmssc: cannot have negative NSAMPLE.");
  }
  geweke = geweke != 0 ? 1 : 0;
  heidel = heidel != 0 ? 1 : 0;
  raftery = raftery != 0 ? 1 : 0;
  gelman = gelman & 0xFF;
  // 1. Autocorrelation lags.
  int32_t ac_largest = 0;
  int32_t ac_count = 0;
  const int32_t* lag_source = nullptr;
  if (ac != 0) {
    if (ac_len < 0) {
      return list_error("%1z zmcmssc: cannot have negative AC_LEN.");
    }
    if (ac_lags == nullptr && ac_len > 0) {
      return list_error("%1z zmcmssc: cannot have NULL AC_LAGS pointer and AC_LEN > 0. ");
    }
    if (ac_lags != nullptr && ac_len == 0) {
      return list_error("%1z zmcmssc: cannot have Non-NULL AC_LAGS pointer and AC_LEN == 0.");
    }
    if (ac_lags == nullptr) {
      const int32_t l0 = n < 500 ? n - 1 : 500;
      ac_largest = l0;
      ac_count = l0 <= 1 ? 0 : l0 == 2 ? 1 : l0 <= 10 ? 2 : l0 <= 25 ? 3 : l0 <= 50 ? 4 : 5;
      lag_source = kDefaultLags;
      if (ac_largest < 0) {
        ac_largest = 0;
      }
    } else {
      for (int32_t i = 0; i < ac_len; ++i) {
        if (ac_lags[i] < 0) {
          return list_error("%1z zmcmssc: cannot have negative lags in AC_LAGS.");
        }
      }
      ac_count = ac_len;
      if (ac_len > 1) {
        mcmc_sort_ints(ac_lags, ac_len);
        int32_t kept = 1;
        for (int32_t i = 1; i < ac_len; ++i) {
          if (ac_lags[i] > ac_lags[kept - 1]) {
            ac_lags[kept++] = ac_lags[i];
          }
        }
        ac_count = kept;
      }
      ac_largest = ac_lags[ac_count - 1];
      lag_source = ac_lags;
    }
  }
  // 2. Percentiles.
  int32_t q_count = 0;
  int32_t e_count = 0;
  const double* q_source = nullptr;
  const double* e_source = nullptr;
  const double default_alpha = 0.05;
  if (pctl != 0) {
    if (qlen < 0 || eqt_len < 0) {
      return list_error("%1z zmcmssc: cannot have negative QLEN or EQT_LEN.");
    }
    int32_t st =
        take_double_list(perc, qlen, "%1z zmcmssc: cannot have NULL PERC pointer and QLEN > 0. ",
                         "%1z zmcmssc: cannot have Non-NULL PERC pointer and QLEN == 0.",
                         kDefaultPercentiles, 3, &q_source, &q_count);
    if (st == 0) {
      st = take_double_list(eqtalpha, eqt_len,
                            "%1z zmcmssc: cannot have NULL EQTALPHA pointer and EQT_LEN > 0. ",
                            "%1z zmcmssc: cannot have Non-NULL EQTALPHA pointer and EQT_LEN == 0.",
                            &default_alpha, 1, &e_source, &e_count);
    }
    if (st != 0) {
      return st;
    }
  }
  // 3. HPD.
  int32_t h_count = 0;
  const double* h_source = nullptr;
  if (hpd != 0) {
    if (hpd_len < 0) {
      return list_error("%1z zmcmssc: cannot have negative HPD_LEN.");
    }
    const int32_t st = take_double_list(
        hpdalpha, hpd_len, "%1z zmcmssc: cannot have NULL HPDALPHA pointer and HPD_LEN > 0. ",
        "%1z zmcmssc: cannot have Non-NULL HPDALPHA pointer and HPD_LEN == 0.", &default_alpha, 1,
        &h_source, &h_count);
    if (st != 0) {
      return st;
    }
  }
  // 4. ESS and MCSE.
  if (ess != 0 || mcse != 0) {
    if (maxlag < 0) {
      return list_error("%1z zmcmssc: cannot have negative MAXLAG.");
    }
    if (maxlag == 0) {
      maxlag = n <= 500 ? n - 1 : 500;
    }
    if (maxlag < 0) {
      maxlag = 0;
    }
  }
  if (ess != 0 && miness < 0) {
    return list_error("%1z zmcmssc: cannot have negative MINESS.");
  }
  // 5. Geweke fractions.
  int32_t g_room = 0;
  if (geweke != 0) {
    if (missing_arg(geweke_frac1)) {
      geweke_frac1 = 0.1;
    }
    if (missing_arg(geweke_frac2)) {
      geweke_frac2 = 0.5;
    }
    if (!inside_unit(geweke_frac1)) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeFirstFraction, 0.1);
      return kStatusSetting;
    }
    if (!inside_unit(geweke_frac2)) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeLastFraction, 0.5);
      return kStatusSetting;
    }
    if (geweke_frac1 + geweke_frac2 > 1.0) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeFractionSum, geweke_frac1, geweke_frac2, 0.1,
                     0.5);
      return kStatusSetting;
    }
    const int32_t first = static_cast<int32_t>(std::floor(geweke_frac1 * n + 0.5));
    const int32_t last = n - static_cast<int32_t>(std::floor((1.0 - geweke_frac2) * n + 0.5));
    g_room = std::max(std::max(first, last), 1);
  }
  // HPD candidate room: the largest ceil(alpha n), within 1..n.
  int32_t w_room = 1;
  for (int32_t i = 0; i < h_count; ++i) {
    const double c = std::ceil(h_source[i] * n);
    if (c > w_room) {
      w_room = c >= n ? n : static_cast<int32_t>(c);
    }
  }
  w_room = std::max(1, std::min(w_room, std::max(n, 1)));
  const int32_t m_merged = q_count + 2 * e_count;
  // 6. The pool.
  McmcSummaryContext* ctx = *context;
  const bool need_record = ctx == nullptr;
  HostPool* pool = ctx != nullptr ? ctx->pool : nullptr;
  if (pool == nullptr) {
    int64_t size = 1024 + (need_record ? 152 : 0) + 736 +
                   static_cast<int64_t>(heidel || raftery ? 24 : 16) * n + (heidel ? 8LL * n : 0);
    if (ac != 0) {
      size += 28LL * ac_largest + 12LL * ac_count + 28;
    }
    if (pctl != 0) {
      size += 40LL * e_count + 56LL * m_merged + 16LL * q_count;
    }
    if (hpd != 0) {
      size += 24LL * (w_room + h_count);
    }
    if (ess != 0 || mcse != 0) {
      size += 28LL * maxlag + 28;
    }
    if (geweke != 0) {
      size += 16LL * g_room + 48;
    }
    if (heidel != 0) {
      size += 40;
    }
    if (wqPoolCreateSized(&pool, size, 1024, 2) != 0 || pool == nullptr) {
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcOutOfMemory);
      return kStatusMemory;
    }
    if (need_record) {
      ctx = static_cast<McmcSummaryContext*>(pool_alloc(pool, 152, kAllocContext));
      if (ctx == nullptr) {
        wqPoolDestroy(pool);
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcOutOfMemory);
        return kStatusMemory;
      }
      std::memset(ctx, 0, sizeof *ctx);
      *context = ctx;
    }
    ctx->pool = pool;
  }
  ctx->ready = 0;
  // 7. Arrays and records.
  PoolSource src(pool);
  ctx->sample = src.take<double>(n);
  if (ctx->sample != nullptr && sample != nullptr && n > 0) {
    std::memcpy(ctx->sample, sample, sizeof(double) * static_cast<size_t>(n));
  }
  ctx->count_in_use = n;
  ctx->nsample = n;
  ctx->work1 = src.take<double>(n);
  ctx->work2 = heidel || raftery ? src.take<double>(n) : nullptr;
  ctx->work3 = heidel ? src.take<double>(n) : nullptr;
  ctx->name = src.take<McmcParameterName>(1);
  ctx->notes = src.take<McmcNoteFlags>(1);
  McmcParameterName* name = ctx->name;

  auto* ms = ctx->mean_sd = src.take<McmcMeanSdRequest>(1);
  if (ms != nullptr) {
    ms->name = name;
    ms->requested = summary != 0 ? 1 : 0;
    ms->mean = ms->variance = ms->std_dev = missing::ordinary();
  }
  auto* pr = ctx->percentiles = src.take<McmcPercentileRequest>(1);
  if (pr != nullptr) {
    pr->name = name;
    pr->requested = pctl != 0 ? 1 : 0;
    if (pctl != 0) {
      pr->qlen = q_count;
      pr->eqt_len = e_count;
      pr->alphas = src.take<double>(e_count);
      pr->probabilities = src.take<double>(q_count);
      if (!src.failed()) {
        std::memcpy(pr->alphas, e_source, sizeof(double) * static_cast<size_t>(e_count));
        std::memcpy(pr->probabilities, q_source, sizeof(double) * static_cast<size_t>(q_count));
      }
      pr->definition = pctldef >= 1 && pctldef <= 5 ? pctldef : 5;
      pr->values = src.doubles_missing(q_count);
      pr->limits = src.doubles_missing(2 * e_count);
      pr->tail_pairs = src.take<double>(2 * e_count);
      pr->merged = src.take<double>(m_merged);
      pr->merged_tags = src.take<uint8_t>(m_merged);
      pr->fractions = src.take<double>(m_merged);
      pr->lower_positions = src.take<double>(m_merged);
      pr->upper_positions = src.take<double>(m_merged);
      pr->lower_values = src.take<double>(m_merged);
      pr->upper_values = src.take<double>(m_merged);
    }
  }
  auto* hr = ctx->hpd = src.take<McmcHpdRequest>(1);
  if (hr != nullptr) {
    hr->name = name;
    hr->requested = hpd != 0 ? 1 : 0;
    if (hpd != 0) {
      hr->alphas = src.take<double>(h_count);
      if (!src.failed()) {
        std::memcpy(hr->alphas, h_source, sizeof(double) * static_cast<size_t>(h_count));
      }
      hr->hpd_len = h_count;
      hr->intervals = src.doubles_missing(2 * h_count);
      hr->candidate_lower = src.take<double>(w_room);
      hr->candidate_upper = src.take<double>(w_room);
      hr->candidate_width = src.take<double>(w_room);
      hr->candidate_room = w_room;
    }
  }
  auto* ar = ctx->autocorr = src.take<McmcAutocorrRequest>(1);
  if (ar != nullptr) {
    ar->name = name;
    ar->requested = ac != 0 ? 1 : 0;
    if (ac != 0) {
      ar->largest_lag = ac_largest;
      ar->lag_count = ac_count;
      ar->lags = src.take<int32_t>(ac_count);
      if (!src.failed()) {
        std::memcpy(ar->lags, lag_source, sizeof(int32_t) * static_cast<size_t>(ac_count));
      }
      ar->values = src.doubles_missing(ac_count);
    }
  }
  auto* er = ctx->ess = src.take<McmcEssRequest>(1);
  if (er != nullptr) {
    er->name = name;
    er->requested = ess != 0 ? 1 : 0;
    if (ess != 0 || mcse != 0) {
      er->miness = miness == 0 ? 1000 : miness;
      er->reaches_miness = 0;
      er->ess = er->correlation_time = er->efficiency = missing::ordinary();
      er->mean = er->variance = missing::ordinary();
      er->largest_lag = maxlag;
      er->autocov = src.take<double>(maxlag + 1);
      er->pairs = src.take<int32_t>(maxlag + 1);
      er->by_lag = src.doubles_missing(maxlag + 1);
      er->std_errors = src.take<double>(maxlag + 2);
    }
  }
  if (ar != nullptr && ac != 0) {
    ar->autocov = src.take<double>(ac_largest + 1);
    ar->pairs = src.take<int32_t>(ac_largest + 1);
    ar->by_lag = src.doubles_missing(ac_largest + 1);
    ar->std_errors = src.take<double>(ac_largest + 2);
  }
  auto* mr = ctx->mcse = src.take<McmcMcseRequest>(1);
  if (mr != nullptr) {
    mr->name = name;
    mr->requested = mcse != 0 ? 1 : 0;
    mr->mcse = mr->std_dev = mr->ratio = missing::ordinary();
  }
  auto* gr = ctx->geweke = src.take<McmcGewekeRequest>(1);
  if (gr != nullptr) {
    gr->name = name;
    gr->requested = static_cast<uint8_t>(geweke);
    gr->z = gr->p_value = missing::ordinary();
    if (geweke != 0) {
      if (missing_arg(geweke_alpha)) {
        geweke_alpha = 0.05;
      }
      if (!inside_unit(geweke_alpha)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeLevel, geweke_alpha);
        return kStatusSetting;
      }
      gr->level = geweke_alpha;
      gr->frac1 = geweke_frac1;
      gr->frac2 = geweke_frac2;
      for (int i = 0; i < 2; ++i) {
        gr->means[i] = gr->mean_variances[i] = missing::ordinary();
      }
      gr->window_a = src.take<double>(g_room);
      gr->window_b = src.take<double>(g_room);
    }
  }
  auto* hw = ctx->heidel = src.take<McmcHeidelbergerRequest>(1);
  if (hw != nullptr) {
    hw->name = name;
    hw->requested = static_cast<uint8_t>(heidel);
    hw->stationarity = hw->halfwidth = -1;
    hw->start_index = hw->statistic = hw->distribution_value = hw->p_value = missing::ordinary();
    hw->relative_halfwidth = hw->halfwidth_value = hw->mean = missing::ordinary();
    if (heidel != 0) {
      if (missing_arg(heidel_salpha)) {
        heidel_salpha = 0.05;
      }
      if (missing_arg(heidel_halpha)) {
        heidel_halpha = 0.05;
      }
      if (missing_arg(heidel_eps)) {
        heidel_eps = 0.1;
      }
      if (!inside_unit(heidel_salpha)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelStationarityLevel, heidel_salpha);
        return kStatusSetting;
      }
      if (!inside_unit(heidel_halpha)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelHalfwidthLevel, heidel_halpha);
        return kStatusSetting;
      }
      if (!(heidel_eps > 0.0)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelTolerance, heidel_eps);
        return kStatusSetting;
      }
      hw->stationarity_level = heidel_salpha;
      hw->halfwidth_tolerance = heidel_eps;
      hw->halfwidth_level = heidel_halpha;
      hw->start_points = src.take<double>(5);
      hw->start_count = 5;
    }
  }
  auto* rl = ctx->raftery = src.take<McmcRafteryRequest>(1);
  if (rl != nullptr) {
    rl->name = name;
    rl->requested = static_cast<uint8_t>(raftery);
    rl->status = 0.0;
    rl->burn_in = rl->total = rl->nmin = rl->dependence = missing::ordinary();
    if (raftery != 0) {
      if (missing_arg(raftery_q)) {
        raftery_q = 0.025;
      }
      if (missing_arg(raftery_r)) {
        raftery_r = 0.005;
      }
      if (missing_arg(raftery_s)) {
        raftery_s = 0.95;
      }
      if (missing_arg(raftery_eps)) {
        raftery_eps = 0.001;
      }
      if (!inside_unit(raftery_q)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryQuantile, raftery_q);
        return kStatusSetting;
      }
      if (!(raftery_r > 0.0)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryAccuracy, raftery_r);
        return kStatusSetting;
      }
      if (!inside_unit(raftery_s)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryProbability, raftery_s);
        return kStatusSetting;
      }
      if (!inside_unit(raftery_eps)) {
        wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryTolerance, raftery_eps);
        return kStatusSetting;
      }
      rl->q = raftery_q;
      rl->r = raftery_r;
      rl->s = raftery_s;
      rl->tolerance = raftery_eps;
    }
  }
  auto* gl = ctx->gelman = src.take<McmcGelmanRequest>(1);
  if (gl != nullptr) {
    gl->name = name;
    gl->requested = static_cast<uint8_t>(gelman != 0 ? 1 : 0);
    gl->psrf = gl->corrected = gl->upper = missing::ordinary();
  }
  if (src.failed()) {
    return kStatusMemory;
  }
  ctx->ready = 1;
  return 0;
}
