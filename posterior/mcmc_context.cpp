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

// Builds the context that the summary computation works on. zmcmssc copies its arguments into a
// settings record, and a chain of checks fills in defaults and records list lengths and array
// sizes in a layout record. Only then is a pool sized and created, and the request records and
// arrays are taken from it. Everything taken lives until mcmc_summary_free destroys the pool. The
// ready flag is set last, so it marks a context whose settings passed and whose allocations all
// succeeded.
constexpr int32_t kStatusListArgument = kHostErrorStoreOrOption;
constexpr int32_t kStatusSetting = kHostErrorStatement;
constexpr int32_t kStatusMemory = kHostErrorOutOfMemory;
constexpr int32_t kAllocRecord = 0x3002;
constexpr int32_t kAllocContext = 0x2000;
// read_autocorrelation_lags uses only a leading part of this table, so it must stay in ascending
// order.
constexpr int32_t kDefaultLags[5] = {1, 2, 10, 25, 50};
// The statements pass their own list; without one the three quartiles.
constexpr double kDefaultPercentiles[3] = {0.25, 0.5, 0.75};

bool missing_arg(double v) { return missing::is_missing(v); }
// Both ends are excluded, and a NaN fails too.
bool inside_unit(double v) { return v > 0.0 && v < 1.0; }

// Logs and hands back the status, so a check can report and return in one statement.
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
  // Works on the caller's own array: 0.5, 0.25, 0.5 becomes 0.25, 0.5 with a count of 2, and the
  // caller sees the new order. The source pointer then refers to that array, which must stay alive
  // until take_summary_records copies it.
  mcmc_sort_unique(list, kept);
  *source = list;
  return 0;
}

// Allocation from the context's pool; every record and array is zeroed.
class PoolSource {
 public:
  // Borrows the pool and frees nothing; the context owns it.
  explicit PoolSource(HostPool* pool) : pool_(pool) {}
  bool failed() const { return failed_; }
  template <class T>
  T* take(int64_t count) {
    // A failure is sticky: after one failed allocation every later take returns null, so a long
    // run of takes needs only one test of failed() at its end.
    if (failed_) {
      return nullptr;
    }
    // A count of zero or less still takes 8 bytes, so an empty list gets a valid pointer and null
    // always means failure.
    const int64_t bytes = static_cast<int64_t>(sizeof(T)) * (count > 0 ? count : 0);
    void* p = pool_alloc(pool_, bytes > 0 ? bytes : 8, kAllocRecord);
    if (p == nullptr) {
      failed_ = true;
      return nullptr;
    }
    std::memset(p, 0, static_cast<size_t>(bytes > 0 ? bytes : 8));
    return static_cast<T*>(p);
  }
  // For result arrays: an entry never computed reads as missing and not as a plausible zero.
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

// Shell sort in place: insertion sorts over strides of count / 2, halved down to 1. The last pass
// with stride 1 guarantees the order. Counts of 0 and 1 make the first stride 0 and leave the
// array alone.
void mcmc_sort_ints(int32_t* values, int32_t count) {
  for (int32_t gap = count / 2; gap > 0; gap /= 2) {
    for (int32_t i = 0; i + gap < count; ++i) {
      // Moves one value back along its stride and stops at the first pair already in order.
      for (int32_t j = i; j >= 0 && values[j + gap] < values[j]; j -= gap) {
        std::swap(values[j], values[j + gap]);
      }
    }
  }
}

// Sorts as mcmc_sort_ints does, then squeezes out repeats and writes the new length to count.
// Entries past that length are leftovers.
void mcmc_sort_unique(double* values, int32_t* count) {
  const int32_t n = *count;
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = 0; i + gap < n; ++i) {
      for (int32_t j = i; j >= 0 && values[j] > values[j + gap]; j -= gap) {
        std::swap(values[j], values[j + gap]);
      }
    }
  }
  // The count becomes 1 here whatever it was, so callers must pass at least one value;
  // take_double_list handles a count of 0 before it calls.
  if (n < 2) {
    *count = 1;
    return;
  }
  int32_t kept = 1;
  for (int32_t i = 1; i < n; ++i) {
    // In an ascending array a value not above the last kept one is a repeat. kept never passes i,
    // so the write cannot overtake the read.
    if (values[i] > values[kept - 1]) {
      values[kept++] = values[i];
    }
  }
  *count = kept;
}

// Releases every record and array at once. If make_pool took the context record itself from the
// pool, that record goes too and the pointer must not be used again. A record supplied by the
// caller still holds the old pool pointer, which must be cleared before reuse because make_pool
// keeps any pool that is not null.
void mcmc_summary_free(McmcSummaryContext* context) {
  if (context != nullptr && context->pool != nullptr) {
    wqPoolDestroy(context->pool);
  }
}

namespace {

// The default level of equal-tail and HPD intervals.
constexpr double kDefaultAlpha = 0.05;

// The requests and settings of one zmcmssc call; the stages below fill in
// the defaults of the settings they read.
struct SummarySettings {
  int32_t n;
  int32_t summary, mcse, ac, maxlag;
  int32_t* ac_lags;
  int32_t ac_len, pctl;
  double* perc;
  int32_t qlen;
  double* eqtalpha;
  int32_t eqt_len, pctldef, hpd;
  double* hpdalpha;
  int32_t hpd_len, ess, miness, geweke;
  double geweke_alpha, geweke_frac1, geweke_frac2;
  int32_t heidel;
  double heidel_salpha, heidel_eps, heidel_halpha;
  int32_t raftery;
  double raftery_q, raftery_r, raftery_s, raftery_eps;
  int32_t gelman;
};

// What the lists and windows take: the lists' counts and sources (the
// caller's or the defaults) and the room of the windows.
struct SummaryLayout {
  int32_t ac_largest = 0;
  int32_t ac_count = 0;
  const int32_t* lag_source = nullptr;
  int32_t q_count = 0;
  int32_t e_count = 0;
  const double* q_source = nullptr;
  const double* e_source = nullptr;
  int32_t h_count = 0;
  const double* h_source = nullptr;
  int32_t g_room = 0;  // the larger Geweke window
  int32_t w_room = 1;  // the HPD candidates
  int32_t m_merged = 0;
};

// The autocorrelation lags: the caller's, sorted without repeats, or by the
// sample size the default ones up to min(n - 1, 500).
int32_t read_autocorrelation_lags(const SummarySettings& s, SummaryLayout* l) {
  if (s.ac == 0) {
    return 0;
  }
  if (s.ac_len < 0) {
    return list_error("%1z zmcmssc: cannot have negative AC_LEN.");
  }
  if (s.ac_lags == nullptr && s.ac_len > 0) {
    return list_error("%1z zmcmssc: cannot have NULL AC_LAGS pointer and AC_LEN > 0. ");
  }
  if (s.ac_lags != nullptr && s.ac_len == 0) {
    return list_error("%1z zmcmssc: cannot have Non-NULL AC_LAGS pointer and AC_LEN == 0.");
  }
  if (s.ac_lags == nullptr) {
    const int32_t n = s.n;
    const int32_t l0 = n < 500 ? n - 1 : 500;
    l->ac_largest = l0;
    // A default lag is used only when it is below l0. For n = 30, l0 is 29 and the four lags 1, 2,
    // 10 and 25 are taken, while 50 is not.
    l->ac_count = l0 <= 1 ? 0 : l0 == 2 ? 1 : l0 <= 10 ? 2 : l0 <= 25 ? 3 : l0 <= 50 ? 4 : 5;
    l->lag_source = kDefaultLags;
    // An empty sample gives l0 = -1, which would make the array sizes negative.
    if (l->ac_largest < 0) {
      l->ac_largest = 0;
    }
    return 0;
  }
  int32_t* lags = s.ac_lags;
  for (int32_t i = 0; i < s.ac_len; ++i) {
    if (lags[i] < 0) {
      return list_error("%1z zmcmssc: cannot have negative lags in AC_LAGS.");
    }
  }
  l->ac_count = s.ac_len;
  // A single lag needs neither sorting nor the removal of repeats.
  if (s.ac_len > 1) {
    mcmc_sort_ints(lags, s.ac_len);
    int32_t kept = 1;
    for (int32_t i = 1; i < s.ac_len; ++i) {
      if (lags[i] > lags[kept - 1]) {
        lags[kept++] = lags[i];
      }
    }
    l->ac_count = kept;
  }
  // The list ascends by now, so its last kept entry is the largest: 5, 1, 5 gives a count of 2 and
  // a largest lag of 5.
  l->ac_largest = lags[l->ac_count - 1];
  l->lag_source = lags;
  return 0;
}

// The percentiles and the levels of the equal-tail intervals.
int32_t read_percentiles(const SummarySettings& s, SummaryLayout* l) {
  if (s.pctl == 0) {
    return 0;
  }
  if (s.qlen < 0 || s.eqt_len < 0) {
    return list_error("%1z zmcmssc: cannot have negative QLEN or EQT_LEN.");
  }
  int32_t st =
      take_double_list(s.perc, s.qlen, "%1z zmcmssc: cannot have NULL PERC pointer and QLEN > 0. ",
                       "%1z zmcmssc: cannot have Non-NULL PERC pointer and QLEN == 0.",
                       kDefaultPercentiles, 3, &l->q_source, &l->q_count);
  if (st == 0) {
    st = take_double_list(s.eqtalpha, s.eqt_len,
                          "%1z zmcmssc: cannot have NULL EQTALPHA pointer and EQT_LEN > 0. ",
                          "%1z zmcmssc: cannot have Non-NULL EQTALPHA pointer and EQT_LEN == 0.",
                          &kDefaultAlpha, 1, &l->e_source, &l->e_count);
  }
  return st;
}

// The levels of the HPD intervals.
int32_t read_hpd_levels(const SummarySettings& s, SummaryLayout* l) {
  if (s.hpd == 0) {
    return 0;
  }
  if (s.hpd_len < 0) {
    return list_error("%1z zmcmssc: cannot have negative HPD_LEN.");
  }
  return take_double_list(s.hpdalpha, s.hpd_len,
                          "%1z zmcmssc: cannot have NULL HPDALPHA pointer and HPD_LEN > 0. ",
                          "%1z zmcmssc: cannot have Non-NULL HPDALPHA pointer and HPD_LEN == 0.",
                          &kDefaultAlpha, 1, &l->h_source, &l->h_count);
}

// The largest lag of the effective sample size and the Monte Carlo standard
// error (by default min(n - 1, 500)), and the smallest effective size.
int32_t read_ess_settings(SummarySettings* s) {
  if (s->ess != 0 || s->mcse != 0) {
    if (s->maxlag < 0) {
      return list_error("%1z zmcmssc: cannot have negative MAXLAG.");
    }
    if (s->maxlag == 0) {
      s->maxlag = s->n <= 500 ? s->n - 1 : 500;
    }
    // With n = 0 the default above is -1; a largest lag of 0 keeps the array sizes positive.
    if (s->maxlag < 0) {
      s->maxlag = 0;
    }
  }
  if (s->ess != 0 && s->miness < 0) {
    return list_error("%1z zmcmssc: cannot have negative MINESS.");
  }
  return 0;
}

// The Geweke window fractions (0.1 and 0.5 by default) and the room of the
// larger window.
int32_t read_geweke_fractions(SummarySettings* s, SummaryLayout* l) {
  if (s->geweke == 0) {
    return 0;
  }
  if (missing_arg(s->geweke_frac1)) {
    s->geweke_frac1 = 0.1;
  }
  if (missing_arg(s->geweke_frac2)) {
    s->geweke_frac2 = 0.5;
  }
  if (!inside_unit(s->geweke_frac1)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeFirstFraction, 0.1);
    return kStatusSetting;
  }
  if (!inside_unit(s->geweke_frac2)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeLastFraction, 0.5);
    return kStatusSetting;
  }
  // Fractions adding up to more than 1 would make the first and last windows overlap.
  if (s->geweke_frac1 + s->geweke_frac2 > 1.0) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeFractionSum, s->geweke_frac1, s->geweke_frac2,
                   0.1, 0.5);
    return kStatusSetting;
  }
  const int32_t n = s->n;
  const int32_t first = static_cast<int32_t>(std::floor(s->geweke_frac1 * n + 0.5));
  // Rounds the part before the window and not the window itself. With n = 5 and a fraction of 0.5
  // that part is floor(3.0) = 3 and the window has 2 values.
  const int32_t last = n - static_cast<int32_t>(std::floor((1.0 - s->geweke_frac2) * n + 0.5));
  // Both windows get the larger room. For n = 1000 and the default fractions they have 100 and 500
  // values, so the room is 500.
  l->g_room = std::max(std::max(first, last), 1);
  return 0;
}

// The HPD candidate room: the largest ceil(alpha n), within 1..n; and the
// length of the merged percentile positions.
void size_candidates(const SummarySettings& s, SummaryLayout* l) {
  const int32_t n = s.n;
  int32_t w_room = 1;
  for (int32_t i = 0; i < l->h_count; ++i) {
    const double c = std::ceil(l->h_source[i] * n);
    if (c > w_room) {
      // An alpha of 1 or more cannot ask for more candidates than there are observations.
      w_room = c >= n ? n : static_cast<int32_t>(c);
    }
  }
  l->w_room = std::max(1, std::min(w_room, std::max(n, 1)));
  l->m_merged = l->q_count + 2 * l->e_count;
}

// The context's pool, made once for the sample and every request (with the
// context record when the caller has none); a context that has its pool
// keeps it.
int32_t make_pool(McmcSummaryContext** context, const SummarySettings& s, const SummaryLayout& l) {
  McmcSummaryContext* ctx = *context;
  const bool need_record = ctx == nullptr;
  HostPool* pool = ctx != nullptr ? ctx->pool : nullptr;
  // An existing pool is neither enlarged nor emptied; the new records are taken from it on top of
  // what it already holds.
  if (pool != nullptr) {
    return 0;
  }
  const int64_t n = s.n;
  // The terms below mirror the takes in the take_ functions, so an array added there needs its
  // bytes added here. The sample and work1 need 16 bytes per observation, work2 raises that to 24,
  // and work3 adds another 8.
  int64_t size = 1024 + (need_record ? 152 : 0) + 736 +
                 static_cast<int64_t>(s.heidel || s.raftery ? 24 : 16) * n +
                 (s.heidel ? 8LL * n : 0);
  if (s.ac != 0) {
    // Per lag 28 bytes: three double arrays and one int32_t array. Per requested lag 12: the lag
    // and its value.
    size += 28LL * l.ac_largest + 12LL * l.ac_count + 28;
  }
  if (s.pctl != 0) {
    // Per alpha 40 bytes: the level, two limits and two tail probabilities. Per merged position
    // six doubles and a one-byte tag, counted as 56. Per percentile its probability and value.
    size += 40LL * l.e_count + 56LL * l.m_merged + 16LL * l.q_count;
  }
  if (s.hpd != 0) {
    size += 24LL * (l.w_room + l.h_count);
  }
  if (s.ess != 0 || s.mcse != 0) {
    size += 28LL * s.maxlag + 28;
  }
  if (s.geweke != 0) {
    size += 16LL * l.g_room + 48;
  }
  if (s.heidel != 0) {
    size += 40;
  }
  if (wqPoolCreateSized(&pool, size, 1024, 2) != 0 || pool == nullptr) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcOutOfMemory);
    return kStatusMemory;
  }
  if (need_record) {
    ctx = static_cast<McmcSummaryContext*>(pool_alloc(pool, 152, kAllocContext));
    if (ctx == nullptr) {
      // Nothing else refers to the new pool yet, so it has to be destroyed here or it would leak.
      wqPoolDestroy(pool);
      wqMessageIssue(kMcmcMessageGroup, kMsgMcmcOutOfMemory);
      return kStatusMemory;
    }
    // Zeroing makes every record pointer null until its take succeeds.
    std::memset(ctx, 0, sizeof *ctx);
    *context = ctx;
  }
  // From here on the context owns the pool, so a later failure still leaves it reachable for
  // mcmc_summary_free.
  ctx->pool = pool;
  return 0;
}

// The sample, the work arrays and the records of the summaries: mean and
// deviation, percentiles, HPD intervals, autocorrelations, effective sample
// size and Monte Carlo standard error.
void take_summary_records(McmcSummaryContext* ctx, PoolSource& src, const double* sample,
                          const SummarySettings& s, const SummaryLayout& l) {
  const int32_t n = s.n;
  ctx->sample = src.take<double>(n);
  // Without a sample the array stays zeroed while both counts are still set to n.
  if (ctx->sample != nullptr && sample != nullptr && n > 0) {
    std::memcpy(ctx->sample, sample, sizeof(double) * static_cast<size_t>(n));
  }
  ctx->count_in_use = n;
  ctx->nsample = n;
  ctx->work1 = src.take<double>(n);
  // Only the Heidelberger-Welch and Raftery-Lewis requests bring the second work array, and only
  // the former the third; otherwise the pointers are null.
  ctx->work2 = s.heidel || s.raftery ? src.take<double>(n) : nullptr;
  ctx->work3 = s.heidel ? src.take<double>(n) : nullptr;
  ctx->name = src.take<McmcParameterName>(1);
  ctx->notes = src.take<McmcNoteFlags>(1);
  McmcParameterName* name = ctx->name;

  auto* ms = ctx->mean_sd = src.take<McmcMeanSdRequest>(1);
  if (ms != nullptr) {
    ms->name = name;
    ms->requested = s.summary != 0 ? 1 : 0;
    ms->mean = ms->variance = ms->std_dev = missing::ordinary();
  }
  auto* pr = ctx->percentiles = src.take<McmcPercentileRequest>(1);
  if (pr != nullptr) {
    pr->name = name;
    pr->requested = s.pctl != 0 ? 1 : 0;
    // For a request not made the lengths stay 0 from the zeroed record, so the reset loops of
    // mcmc_summary_compute touch none of its null arrays.
    if (s.pctl != 0) {
      pr->qlen = l.q_count;
      pr->eqt_len = l.e_count;
      pr->alphas = src.take<double>(l.e_count);
      pr->probabilities = src.take<double>(l.q_count);
      // After a failed take the destination may be null, so the copy must be skipped.
      if (!src.failed()) {
        std::memcpy(pr->alphas, l.e_source, sizeof(double) * static_cast<size_t>(l.e_count));
        std::memcpy(pr->probabilities, l.q_source, sizeof(double) * static_cast<size_t>(l.q_count));
      }
      // A definition outside 1..5 falls back to 5 without a message.
      pr->definition = s.pctldef >= 1 && s.pctldef <= 5 ? s.pctldef : 5;
      pr->values = src.doubles_missing(l.q_count);
      pr->limits = src.doubles_missing(2 * l.e_count);
      pr->tail_pairs = src.take<double>(2 * l.e_count);
      pr->merged = src.take<double>(l.m_merged);
      pr->merged_tags = src.take<uint8_t>(l.m_merged);
      pr->fractions = src.take<double>(l.m_merged);
      pr->lower_positions = src.take<double>(l.m_merged);
      pr->upper_positions = src.take<double>(l.m_merged);
      pr->lower_values = src.take<double>(l.m_merged);
      pr->upper_values = src.take<double>(l.m_merged);
    }
  }
  auto* hr = ctx->hpd = src.take<McmcHpdRequest>(1);
  if (hr != nullptr) {
    hr->name = name;
    hr->requested = s.hpd != 0 ? 1 : 0;
    if (s.hpd != 0) {
      hr->alphas = src.take<double>(l.h_count);
      if (!src.failed()) {
        std::memcpy(hr->alphas, l.h_source, sizeof(double) * static_cast<size_t>(l.h_count));
      }
      hr->hpd_len = l.h_count;
      hr->intervals = src.doubles_missing(2 * l.h_count);
      hr->candidate_lower = src.take<double>(l.w_room);
      hr->candidate_upper = src.take<double>(l.w_room);
      hr->candidate_width = src.take<double>(l.w_room);
      // mcmc_hpd checks this bound before it stores a candidate.
      hr->candidate_room = l.w_room;
    }
  }
  auto* ar = ctx->autocorr = src.take<McmcAutocorrRequest>(1);
  if (ar != nullptr) {
    ar->name = name;
    ar->requested = s.ac != 0 ? 1 : 0;
    if (s.ac != 0) {
      ar->largest_lag = l.ac_largest;
      ar->lag_count = l.ac_count;
      ar->lags = src.take<int32_t>(l.ac_count);
      if (!src.failed()) {
        std::memcpy(ar->lags, l.lag_source, sizeof(int32_t) * static_cast<size_t>(l.ac_count));
      }
      ar->values = src.doubles_missing(l.ac_count);
    }
  }
  auto* er = ctx->ess = src.take<McmcEssRequest>(1);
  if (er != nullptr) {
    er->name = name;
    er->requested = s.ess != 0 ? 1 : 0;
    // The arrays are also taken when only the standard error is requested. The requested flag
    // stays 0 then, and mcmc_mcse raises it just for its own call.
    if (s.ess != 0 || s.mcse != 0) {
      // Zero stands for the default of 1000 effective observations.
      er->miness = s.miness == 0 ? 1000 : s.miness;
      er->reaches_miness = 0;
      er->ess = er->correlation_time = er->efficiency = missing::ordinary();
      er->mean = er->variance = missing::ordinary();
      er->largest_lag = s.maxlag;
      // One entry for each lag from 0 to maxlag.
      er->autocov = src.take<double>(s.maxlag + 1);
      er->pairs = src.take<int32_t>(s.maxlag + 1);
      er->by_lag = src.doubles_missing(s.maxlag + 1);
      er->std_errors = src.take<double>(s.maxlag + 2);
    }
  }
  if (ar != nullptr && s.ac != 0) {
    ar->autocov = src.take<double>(l.ac_largest + 1);
    ar->pairs = src.take<int32_t>(l.ac_largest + 1);
    ar->by_lag = src.doubles_missing(l.ac_largest + 1);
    ar->std_errors = src.take<double>(l.ac_largest + 2);
  }
  auto* mr = ctx->mcse = src.take<McmcMcseRequest>(1);
  if (mr != nullptr) {
    mr->name = name;
    mr->requested = s.mcse != 0 ? 1 : 0;
    mr->mcse = mr->std_dev = mr->ratio = missing::ordinary();
  }
}

// The Geweke record; its test level (0.05 by default) is checked here.
int32_t take_geweke_record(McmcSummaryContext* ctx, PoolSource& src, SummarySettings* s,
                           const SummaryLayout& l) {
  auto* gr = ctx->geweke = src.take<McmcGewekeRequest>(1);
  if (gr == nullptr) {
    return 0;
  }
  gr->name = ctx->name;
  gr->requested = static_cast<uint8_t>(s->geweke);
  gr->z = gr->p_value = missing::ordinary();
  if (s->geweke == 0) {
    return 0;
  }
  if (missing_arg(s->geweke_alpha)) {
    s->geweke_alpha = 0.05;
  }
  // This test runs after the pool is made, unlike the one on the fractions, so on refusal the
  // context exists but is not ready.
  if (!inside_unit(s->geweke_alpha)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcGewekeLevel, s->geweke_alpha);
    return kStatusSetting;
  }
  gr->level = s->geweke_alpha;
  gr->frac1 = s->geweke_frac1;
  gr->frac2 = s->geweke_frac2;
  for (int i = 0; i < 2; ++i) {
    gr->means[i] = gr->mean_variances[i] = missing::ordinary();
  }
  gr->window_a = src.take<double>(l.g_room);
  gr->window_b = src.take<double>(l.g_room);
  return 0;
}

// The Heidelberger-Welch record; its levels (0.05) and half-width tolerance
// (0.1) are checked here.
int32_t take_heidelberger_record(McmcSummaryContext* ctx, PoolSource& src, SummarySettings* s) {
  auto* hw = ctx->heidel = src.take<McmcHeidelbergerRequest>(1);
  if (hw == nullptr) {
    return 0;
  }
  hw->name = ctx->name;
  hw->requested = static_cast<uint8_t>(s->heidel);
  // -1 marks a test that has not been run; mcmc_summary_compute resets both flags to 0 before it
  // computes.
  hw->stationarity = hw->halfwidth = -1;
  hw->start_index = hw->statistic = hw->distribution_value = hw->p_value = missing::ordinary();
  hw->relative_halfwidth = hw->halfwidth_value = hw->mean = missing::ordinary();
  if (s->heidel == 0) {
    return 0;
  }
  if (missing_arg(s->heidel_salpha)) {
    s->heidel_salpha = 0.05;
  }
  if (missing_arg(s->heidel_halpha)) {
    s->heidel_halpha = 0.05;
  }
  if (missing_arg(s->heidel_eps)) {
    s->heidel_eps = 0.1;
  }
  if (!inside_unit(s->heidel_salpha)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelStationarityLevel, s->heidel_salpha);
    return kStatusSetting;
  }
  if (!inside_unit(s->heidel_halpha)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelHalfwidthLevel, s->heidel_halpha);
    return kStatusSetting;
  }
  // The negated form also refuses a NaN. There is no upper bound, as the tolerance is not a
  // probability.
  if (!(s->heidel_eps > 0.0)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcHeidelTolerance, s->heidel_eps);
    return kStatusSetting;
  }
  hw->stationarity_level = s->heidel_salpha;
  hw->halfwidth_tolerance = s->heidel_eps;
  hw->halfwidth_level = s->heidel_halpha;
  hw->start_points = src.take<double>(5);
  hw->start_count = 5;
  return 0;
}

// The Raftery-Lewis record; its quantile (0.025), accuracy (0.005),
// probability (0.95) and tolerance (0.001) are checked here.
int32_t take_raftery_record(McmcSummaryContext* ctx, PoolSource& src, SummarySettings* s) {
  auto* rl = ctx->raftery = src.take<McmcRafteryRequest>(1);
  if (rl == nullptr) {
    return 0;
  }
  rl->name = ctx->name;
  rl->requested = static_cast<uint8_t>(s->raftery);
  // mcmc_summary_compute compares this with 1.0 to decide on the short-sample message.
  rl->status = 0.0;
  rl->burn_in = rl->total = rl->nmin = rl->dependence = missing::ordinary();
  if (s->raftery == 0) {
    return 0;
  }
  if (missing_arg(s->raftery_q)) {
    s->raftery_q = 0.025;
  }
  if (missing_arg(s->raftery_r)) {
    s->raftery_r = 0.005;
  }
  if (missing_arg(s->raftery_s)) {
    s->raftery_s = 0.95;
  }
  if (missing_arg(s->raftery_eps)) {
    s->raftery_eps = 0.001;
  }
  if (!inside_unit(s->raftery_q)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryQuantile, s->raftery_q);
    return kStatusSetting;
  }
  // The accuracy only has to be positive, while the other three settings must lie strictly between
  // 0 and 1.
  if (!(s->raftery_r > 0.0)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryAccuracy, s->raftery_r);
    return kStatusSetting;
  }
  if (!inside_unit(s->raftery_s)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryProbability, s->raftery_s);
    return kStatusSetting;
  }
  if (!inside_unit(s->raftery_eps)) {
    wqMessageIssue(kMcmcMessageGroup, kMsgMcmcRafteryTolerance, s->raftery_eps);
    return kStatusSetting;
  }
  rl->q = s->raftery_q;
  rl->r = s->raftery_r;
  rl->s = s->raftery_s;
  rl->tolerance = s->raftery_eps;
  return 0;
}

}  // namespace

// Returns 0 or the status of the first check that fails. Caller lists that were accepted are
// sorted in place, and this stays so even if a later check fails.
int32_t zmcmssc(McmcSummaryContext** context, const double* sample, int32_t nsample,
                int32_t summary, int32_t mcse, int32_t ac, int32_t maxlag, int32_t* ac_lags,
                int32_t ac_len, int32_t pctl, double* perc, int32_t qlen, double* eqtalpha,
                int32_t eqt_len, int32_t pctldef, int32_t hpd, double* hpdalpha, int32_t hpd_len,
                int32_t ess, int32_t miness, int32_t geweke, double geweke_alpha,
                double geweke_frac1, double geweke_frac2, int32_t heidel, double heidel_salpha,
                double heidel_eps, double heidel_halpha, int32_t raftery, double raftery_q,
                double raftery_r, double raftery_s, double raftery_eps, int32_t gelman) {
  if (nsample < 0) {
    return list_error("%1z zmcmssc: cannot have negative NSAMPLE.");
  }
  SummarySettings s{.n = nsample,
                    .summary = summary,
                    .mcse = mcse,
                    .ac = ac,
                    .maxlag = maxlag,
                    .ac_lags = ac_lags,
                    .ac_len = ac_len,
                    .pctl = pctl,
                    .perc = perc,
                    .qlen = qlen,
                    .eqtalpha = eqtalpha,
                    .eqt_len = eqt_len,
                    .pctldef = pctldef,
                    .hpd = hpd,
                    .hpdalpha = hpdalpha,
                    .hpd_len = hpd_len,
                    .ess = ess,
                    .miness = miness,
                    .geweke = geweke != 0 ? 1 : 0,
                    .geweke_alpha = geweke_alpha,
                    .geweke_frac1 = geweke_frac1,
                    .geweke_frac2 = geweke_frac2,
                    .heidel = heidel != 0 ? 1 : 0,
                    .heidel_salpha = heidel_salpha,
                    .heidel_eps = heidel_eps,
                    .heidel_halpha = heidel_halpha,
                    .raftery = raftery != 0 ? 1 : 0,
                    .raftery_q = raftery_q,
                    .raftery_r = raftery_r,
                    .raftery_s = raftery_s,
                    .raftery_eps = raftery_eps,
                    .gelman = gelman & 0xFF};
  SummaryLayout l;
  // These checks need no memory, so a refusal here creates no pool and leaves the context as it
  // was. The sizes they derive must be complete before make_pool uses them.
  int32_t st = read_autocorrelation_lags(s, &l);
  if (st == 0) st = read_percentiles(s, &l);
  if (st == 0) st = read_hpd_levels(s, &l);
  if (st == 0) st = read_ess_settings(&s);
  if (st == 0) st = read_geweke_fractions(&s, &l);
  if (st != 0) {
    return st;
  }
  size_candidates(s, &l);
  st = make_pool(context, s, l);
  if (st != 0) {
    return st;
  }
  McmcSummaryContext* ctx = *context;
  // Cleared first, so a context being filled again does not count as ready if a later stage fails.
  ctx->ready = 0;
  PoolSource src(ctx->pool);
  take_summary_records(ctx, src, sample, s, l);
  st = take_geweke_record(ctx, src, &s, l);
  if (st == 0) st = take_heidelberger_record(ctx, src, &s);
  if (st == 0) st = take_raftery_record(ctx, src, &s);
  // The context and its pool are kept on this path; the caller still has to release them with
  // mcmc_summary_free.
  if (st != 0) {
    return st;
  }
  auto* gl = ctx->gelman = src.take<McmcGelmanRequest>(1);
  if (gl != nullptr) {
    gl->name = ctx->name;
    gl->requested = static_cast<uint8_t>(s.gelman != 0 ? 1 : 0);
    gl->psrf = gl->corrected = gl->upper = missing::ordinary();
  }
  // The one test that covers all the takes above, including those whose null result was passed
  // over.
  if (src.failed()) {
    return kStatusMemory;
  }
  ctx->ready = 1;
  return 0;
}
