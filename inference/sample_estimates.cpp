// Estimates over posterior parameter samples: the UTSAMP and UTDSAMP scratch
// tables, the statement's summary context, and the summaries on three scales.
#include "inference/sample_estimates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/vector.h"
#include "engine/output/output_table.h"
#include "engine/statements/row_labels.h"
#include "host/datasets.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"
#include "inference/estimability.h"
#include "inference/estimate_family.h"
#include "inference/estimate_pending.h"
#include "inference/estimate_tables.h"
#include "inference/inference_kernel.h"
#include "inference/inference_record.h"
#include "inference/sample_plots.h"
#include "lsmeans/diffs.h"
#include "lsmeans/family_covariance.h"
#include "lsmeans/lsmeans_statement.h"
#include "numeric/links.h"
#include "posterior/mcmc_summary.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

constexpr int32_t kPoolUninit = 0x3002;
// The percentile definition of an own context: the empirical distribution
// function with averaging.
constexpr int32_t kPercentileDefinition = 5;
// Quartiles as fractions, not percents, used by own_context when the fitted model brings no
// percentile list of its own.
constexpr double kDefaultPercentiles[3] = {0.25, 0.5, 0.75};

double dot() { return missing::ordinary(); }

// Missing on either side counts as different, even when both sides are missing, so borrow_context
// treats a missing alpha as a change of alpha.
bool differs(double a, double b) {
  if (missing::is_missing(a) || missing::is_missing(b)) return true;
  return a != b;
}

int32_t blocks_of(const AnalysisState* as) { return response_blocks(as); }

// The flags come from a different array for slices. The result may be null, which callers take to
// mean that no row is flagged.
const int32_t* nonest_flags(const EstimateWork* work) {
  return work->is_slice != 0 ? work->row_flags : work->row_nonest;
}

// Row i of the block in the layout of the parameters for response block b:
// the row itself for a single response (and for ESTIMATE, whose rows are
// laid out over the parameters), else expanded into scratch.
const double* parameter_row(const AnalysisState* as, const double* row, int32_t columns, int32_t b,
                            double* scratch) {
  // The result points either at the caller's row or into scratch, so it holds only until the next
  // call with the same scratch. Scratch needs room for parm_count doubles.
  if (as->response_kind == kResponseOneSet || columns == as->parm_count) return row;
  estimate_expand_row(as, row, columns, as->parm_count, b, scratch);
  return scratch;
}

// The member record of a scratch table, set in the statement's record.
HostMemberRecord member_record(EstimateWork* work, const char* name, int16_t length_plus_one) {
  std::memset(work->util_member, 0, sizeof work->util_member);
  HostMemberRecord m{};
  std::memcpy(m.library, "WORK    ", 8);
  // The length goes in plus one: UTSAMP has six characters and is passed with 7, UTDSAMP has seven
  // and is passed with 8.
  m.name_length_plus_one = length_plus_one;
  // The name field is padded with blanks and gets no terminator, so a name may have at most eight
  // characters.
  std::memset(m.name, ' ', 8);
  std::memcpy(m.name, name, std::strlen(name));
  std::memcpy(m.type, "UTILITY ", 8);
  m.flags = kUtilityFileFlags;
  std::memcpy(work->util_member, &m, sizeof m);
  return m;
}

// Closes the file and gives back the row buffer but keeps the handle, so that open_table can use
// it again. Cleared pointers make a second call harmless, and a null handle is accepted because a
// statement may never have made the table.
void close_table(EstimateWork* work, UtilityTableHandle* t) {
  if (t == nullptr) return;
  if (t->file != nullptr) wqUtilFileClose(t->file, 1);
  t->file = nullptr;
  if (t->row != nullptr && work->pool != nullptr) pool_free(work->pool, t->row);
  t->row = nullptr;
  t->rows = 0;
}

// Opens the table anew (an open one is closed first) with row_bytes rows,
// positioned at its start. False when the host refuses it.
bool open_table(EngineContext* ctx, EstimateWork* work, UtilityTableHandle* t, const char* name,
                int16_t length_plus_one, int32_t row_bytes) {
  // The row buffer is dropped along with the file because the row width can differ from the last
  // opening.
  close_table(work, t);
  t->row_bytes = row_bytes;
  // At least 8 bytes are requested, so a table with zero columns still gets a row buffer.
  t->row = static_cast<double*>(
      engine_alloc(ctx, work->pool, std::max<int64_t>(row_bytes, 8), kPoolUninit));
  t->rows = 0;
  const HostMemberRecord m = member_record(work, name, length_plus_one);
  if (wqUtilFileOpen(&t->file, &m) != 0 || t->file == nullptr) {
    // The row buffer stays with the handle after a refusal; the next close_table returns it to the
    // pool.
    t->file = nullptr;
    return false;
  }
  return wqUtilFileSeek(t->file, 0.0) >= 0;
}

// Makes the handle on first use and keeps it in the work record. It has to start zeroed, since
// open_table first calls close_table, which tests the file and row pointers.
UtilityTableHandle* handle_of(EngineContext* ctx, EstimateWork* work, UtilityTableHandle** slot) {
  if (*slot == nullptr) {
    *slot = static_cast<UtilityTableHandle*>(
        engine_alloc(ctx, work->pool, sizeof(UtilityTableHandle), kAllocZeroedShort));
  }
  return *slot;
}

// Writes the handle's row buffer; false (reported) when the host fails.
bool write_row(UtilityTableHandle* t) {
  const int32_t st = wqUtilFileWrite(t->file, t->row, t->row_bytes);
  // A negative status is a failure; the row count then stays as it was.
  if (st < 0) {
    wqStatusReport(nullptr, st);
    return false;
  }
  // The count covers rows really written. sample_read_column uses it as its upper bound, and a
  // count of 0 tells sample_emit_rows that there is nothing to summarise.
  ++t->rows;
  return true;
}

// The largest of 1 and ceil(a n) over an alpha list.
int32_t hpd_room(const double* alphas, int32_t count, int64_t n) {
  // Gives the number of candidate intervals an HPD search needs for the widest alpha in the list.
  // With alphas 0.01 and 0.05 and n = 1010 the products are 10.1 and 50.5, so the room is 51.
  // Missing alphas are passed over, and an empty list gives 1.
  int32_t room = 1;
  for (int32_t i = 0; i < count; ++i) {
    if (missing::is_missing(alphas[i])) continue;
    const double c = std::ceil(alphas[i] * static_cast<double>(n));
    // The cap comes before the cast because converting a double beyond the int32_t range is
    // undefined.
    if (c > room) room = static_cast<int32_t>(std::min<double>(c, 2147483647.0));
  }
  return room;
}

// The on flags of every request of a context, in SummarySave order.
uint8_t* request_flag(McmcSummaryContext* c, int32_t i) {
  // The index ties a request to its slot in SummarySave, so saving, switching and restoring must
  // all go through this order. Null means that the context has no such request record. Slots 0 and
  // 1, mean with standard deviation and percentiles, are the two that borrow_context leaves on.
  switch (i) {
    case 0:
      return c->mean_sd != nullptr ? &c->mean_sd->requested : nullptr;
    case 1:
      return c->percentiles != nullptr ? &c->percentiles->requested : nullptr;
    case 2:
      return c->autocorr != nullptr ? &c->autocorr->requested : nullptr;
    case 3:
      return c->ess != nullptr ? &c->ess->requested : nullptr;
    case 4:
      return c->mcse != nullptr ? &c->mcse->requested : nullptr;
    case 5:
      return c->geweke != nullptr ? &c->geweke->requested : nullptr;
    case 6:
      return c->heidel != nullptr ? &c->heidel->requested : nullptr;
    case 7:
      return c->raftery != nullptr ? &c->raftery->requested : nullptr;
    case 8:
      return c->gelman != nullptr ? &c->gelman->requested : nullptr;
    default:
      return nullptr;
  }
}

// The statement works on a copy of the fitted model's context.
bool borrowed(const EngineContext* ctx, const EstimateWork* work) {
  // A copy carries the pool pointer of the model's context, so equal pools mark a borrowed one.
  // The answer decides whether mcmc_summary_free may run: on a borrowed context it would take away
  // the pool that the fitted model still uses.
  const McmcSummaryContext* own = ctx->model != nullptr ? ctx->model->sample_summary : nullptr;
  return own != nullptr && work->summary != nullptr && work->summary->pool == own->pool;
}

// Copies the model's context into the statement's. The copy is shallow: the request records behind
// its pointers remain the model's own, so what is changed on them here is also seen by the model
// until sample_summary_release puts it back. Returns 3 when the percentiles can't be written to
// the output store, else 0.
int32_t borrow_context(EngineContext* ctx, EstimateWork* work, bool fresh) {
  AnalysisState* as = ctx->analysis;
  FittedModel* fm = ctx->model;
  McmcSummaryContext* model_ctx = fm->sample_summary;
  McmcSummaryContext* s = work->summary;
  *s = *model_ctx;
  // What the statement changes on the shared request records is kept, so
  // that the end of the statement gives every setting back.
  auto* save = static_cast<SummarySave*>(work->summary_save);
  if (save == nullptr) {
    save = static_cast<SummarySave*>(
        engine_alloc(ctx, work->pool, sizeof(SummarySave), kAllocZeroedShort));
    work->summary_save = save;
    // The flags are recorded only when the save record is first made. A later set-up in the same
    // statement would find them already switched and would save the wrong state.
    for (int32_t i = 0; i < 9; ++i) {
      const uint8_t* f = request_flag(s, i);
      save->request_on[i] = f != nullptr ? *f : 0;
    }
  }
  // Leaves on just the two requests whose results summarise_scale reads, so the diagnostics aren't
  // computed again for each row and scale.
  for (int32_t i = 0; i < 9; ++i) {
    uint8_t* f = request_flag(s, i);
    if (f != nullptr) *f = i < 2 ? 1 : 0;
  }
  McmcHpdRequest* h = s->hpd;
  if (h != nullptr && h->hpd_len >= 1 && h->alphas != nullptr) {
    const double v = h->alphas[0];
    const int64_t n = as->samples_total;
    // An alpha given on the statement replaces the first HPD alpha of the model. Without one, the
    // statement takes over the model's alpha and a message says so.
    if (work->alpha_given != 0) {
      // The second condition keeps a repeated set-up from saving the statement's own list as
      // though it were the model's.
      if (differs(work->alpha, v) && work->summary_borrowed == 0) {
        work->summary_borrowed = 1;
        save->hpd_alphas = h->alphas;
        const int32_t old_room = hpd_room(h->alphas, h->hpd_len, n);
        auto* list = static_cast<double*>(
            engine_alloc(ctx, work->pool, int64_t{h->hpd_len} * 8, kPoolUninit));
        // A new list is built instead of changing the first element in place, so the model's list
        // keeps its values and can be put back by pointer. The other alphas are carried over
        // unchanged.
        list[0] = work->alpha;
        for (int32_t i = 1; i < h->hpd_len; ++i) list[i] = h->alphas[i];
        h->alphas = list;
        const int32_t new_room = hpd_room(list, h->hpd_len, n);
        // The candidate arrays are exchanged only when the new alpha needs more room. For a single
        // alpha going from 0.05 to 0.1 with n = 1000, the room grows from 50 to 100; going the
        // other way, the model's arrays are large enough and stay.
        if (new_room > old_room) {
          work->summary_borrowed_hpd = 1;
          save->candidate_lower = h->candidate_lower;
          save->candidate_upper = h->candidate_upper;
          save->candidate_width = h->candidate_width;
          save->candidate_room = h->candidate_room;
          h->candidate_lower = static_cast<double*>(
              engine_alloc(ctx, work->pool, int64_t{new_room} * 8, kPoolUninit));
          h->candidate_upper = static_cast<double*>(
              engine_alloc(ctx, work->pool, int64_t{new_room} * 8, kPoolUninit));
          h->candidate_width = static_cast<double*>(
              engine_alloc(ctx, work->pool, int64_t{new_room} * 8, kPoolUninit));
          h->candidate_room = new_room;
        }
      }
    } else if (differs(v, work->alpha)) {
      work->alpha = v;
      wqMessageIssue(kMessageGroupEngine, kMsgAlphaFromFit, v);
      ctx->by_group_noted = 1;
    }
  }
  // The fresh flag limits this to the set-up that allocated the context, so a repeated set-up
  // before the release doesn't write the percentiles a second time.
  if (fm->out_store != nullptr && model_ctx->percentiles != nullptr && fresh) {
    if (store_io_percentiles(ctx, model_ctx->percentiles->probabilities,
                             model_ctx->percentiles->qlen, kStoreModeWrite) != 0) {
      return 3;
    }
  }
  return 0;
}

// Builds a context for a fitted model that has none, with the statement's alpha for both kinds of
// interval. Any failure of zmcmssc is returned as 11.
int32_t own_context(EngineContext* ctx, EstimateWork* work) {
  const AnalysisState* as = ctx->analysis;
  const FittedModel* fm = ctx->model;
  std::vector<double> perc;
  if (fm->percentile_count > 0 && fm->percentiles != nullptr) {
    perc.assign(fm->percentiles, fm->percentiles + fm->percentile_count);
  } else {
    perc.assign(std::begin(kDefaultPercentiles), std::end(kDefaultPercentiles));
  }
  double eqt[1] = {work->alpha};
  double hpd[1] = {work->alpha};
  // The equal-tail list goes in as null with a count of 0 when no limits are wanted, while the HPD
  // list is passed either way.
  const bool limits = work->conf_limits != 0;
  const double m = dot();
  const int32_t st = zmcmssc(&work->summary, nullptr, static_cast<int32_t>(as->samples_total), 1, 0,
                             0, 0, nullptr, 0, 1, perc.data(), static_cast<int32_t>(perc.size()),
                             limits ? eqt : nullptr, limits ? 1 : 0, kPercentileDefinition, 1, hpd,
                             1, 0, 0, 0, m, m, m, 0, m, m, m, 0, m, m, m, m, 0);
  return st == 0 ? 0 : 11;
}

// Values of one summary into the four fields and the percentile array of
// one scale; false when the computation failed.
struct ScaleFields {
  double* estimate;
  double* sd;
  double* lower;
  double* upper;
  // Null when no percentiles are kept on this scale. The four pointers above must be set, since
  // they are written without a test.
  double* quantiles;
};

void reset_scale(const ScaleFields& f, int32_t q) {
  *f.estimate = *f.sd = *f.lower = *f.upper = dot();
  if (f.quantiles != nullptr) {
    for (int32_t i = 0; i < q; ++i) f.quantiles[i] = dot();
  }
}

// The summary of the context's sample (n values given, the rest ".") into
// one scale; message 505/721 naming `what` when values were removed.
bool summarise_scale(EngineContext* ctx, EstimateWork* work, int32_t n, const char* what,
                     SampleInterval interval, const ScaleFields& f) {
  McmcSummaryContext* c = work->summary;
  InferenceRecord* r = work->infer;
  // A status of 1 to 4 still counts as a usable result. Above 4 every field of the scale becomes
  // missing and no message on removed values is issued.
  const int32_t status = mcmc_summary_compute(c);
  if (status > 4) {
    reset_scale(f, r->quantile_count);
    return false;
  }
  *f.estimate = c->mean_sd->mean;
  *f.sd = c->mean_sd->std_dev;
  // Without limits, lower and upper are left as they were, as no limit columns are shown.
  if (work->conf_limits != 0) {
    // An interval that the context doesn't hold is marked with the underscore missing value, which
    // keeps it apart from the ordinary missing value of a failed summary.
    const double u = missing::underscore();
    if (interval == SampleInterval::kHpd) {
      const bool have = c->hpd != nullptr && c->hpd->requested != 0 && c->hpd->hpd_len > 0;
      *f.lower = have ? c->hpd->intervals[0] : u;
      *f.upper = have ? c->hpd->intervals[1] : u;
    } else {
      const bool have = c->percentiles->eqt_len > 0;
      *f.lower = have ? c->percentiles->limits[0] : u;
      *f.upper = have ? c->percentiles->limits[1] : u;
    }
  }
  if (f.quantiles != nullptr) {
    // Entries past the context's own percentile count are set to missing, so no value of an
    // earlier row can stay in the array.
    for (int32_t i = 0; i < r->quantile_count; ++i) {
      f.quantiles[i] = i < c->percentiles->qlen ? c->percentiles->values[i] : dot();
    }
  }
  // Compares the values handed in with those the summary kept: for 1000 values of which 990 were
  // in use, the message reports 10 removed and 990 used. The padding added by fill_sample is not
  // part of n.
  const int32_t used = c->count_in_use;
  if (used < n) {
    wqMessageIssue(kMessageGroupEngine, kMsgValuesRemoved, what, n - used, used);
    ctx->by_group_noted = 1;
  }
  return true;
}

// Fills the context's sample with transform(values) and the rest with ".".
template <class F>
void fill_sample(McmcSummaryContext* c, const double* values, int32_t n, F transform) {
  // Values beyond the context's sample size are cut off. The tail is overwritten with missing
  // values because the same buffer serves each scale and row, and leftovers would otherwise enter
  // the next summary.
  const int32_t m = std::min(n, c->nsample);
  for (int32_t i = 0; i < m; ++i) c->sample[i] = transform(values[i]);
  for (int32_t i = m; i < c->nsample; ++i) c->sample[i] = dot();
}

// The exponential of a sample value: "." for a special missing value, .I
// above the log of the largest double, 0 below that of the smallest normal
// one.
double sample_exp(double x) {
  if (missing::has_missing_tag(x)) return dot();
  return diff_exp(x);
}

}  // namespace

void sample_reset_results(InferenceRecord* r) {
  infer_reset_results(r);
  // Each array is tested because sample_summary_setup allocates only those of the scales asked
  // for.
  for (int32_t i = 0; i < r->quantile_count; ++i) {
    if (r->quantiles != nullptr) r->quantiles[i] = dot();
    if (r->quantiles_mu != nullptr) r->quantiles_mu[i] = dot();
    if (r->quantiles_exp != nullptr) r->quantiles_exp[i] = dot();
    if (r->quantiles_aux != nullptr) r->quantiles_aux[i] = dot();
  }
}

// Prepares the summary context and the percentile arrays of the inference record; it may run more
// than once in a statement. A model with its own context lends it, otherwise one is built. Returns
// 0, 3 when the percentiles couldn't be stored, or 11 when no context could be built.
int32_t sample_summary_setup(EngineContext* ctx, EstimateWork* work) {
  FittedModel* fm = ctx->model;
  InferenceRecord* r = work->infer;
  bool fresh = false;
  if (work->summary != nullptr) {
    // An own context of an earlier call goes with its pool.
    if (!borrowed(ctx, work) && work->summary->pool != nullptr) mcmc_summary_free(work->summary);
    // Clearing after the borrowed test matters, since that test reads the pool pointer. For a
    // borrowed context this drops only the copy; the model's records stay.
    std::memset(work->summary, 0, sizeof *work->summary);
  } else {
    work->summary = static_cast<McmcSummaryContext*>(
        engine_alloc(ctx, work->pool, sizeof(McmcSummaryContext), kAllocZeroedShort));
    fresh = true;
  }
  int32_t status = 0;
  if (fm != nullptr && fm->sample_summary != nullptr) {
    status = borrow_context(ctx, work, fresh);
    if (status == 3) return 3;
  } else if (own_context(ctx, work) != 0) {
    // A cleared context has a null pool, so the later release doesn't try to free a half-built
    // one.
    std::memset(work->summary, 0, sizeof *work->summary);
    return 11;
  }
  const McmcPercentileRequest* pr = work->summary->percentiles;
  r->quantile_count = 0;
  // The pointers are emptied before the request is examined. With no percentiles requested they
  // stay null, and the summary and column code then leaves the percentiles out.
  r->quantiles = r->quantiles_mu = r->quantiles_exp = r->quantiles_aux = nullptr;
  if (pr != nullptr && pr->qlen > 0) {
    const int64_t q = pr->qlen;
    r->quantile_count = pr->qlen;
    auto array = [&] {
      return static_cast<double*>(engine_alloc(ctx, work->pool, q * 8, kAllocZeroedShort));
    };
    // The linear scale gets an array whenever there are percentiles; the mean, exponentiated and
    // odds ratio scales get one only when their option is on.
    r->quantiles = array();
    if (work->ilink != 0) r->quantiles_mu = array();
    if (work->exp_scale != 0) r->quantiles_exp = array();
    if (work->odds_ratio != 0) r->quantiles_aux = array();
  }
  return 0;
}

// Ends the statement's use of both scratch tables and of the context. A borrowed context hands its
// settings back to the model's records, while an own one is freed with its pool. The settings must
// go back before the copy is freed, because the shared records are reached through it.
void sample_summary_release(EngineContext* ctx, EstimateWork* work) {
  close_table(work, work->sample_table);
  close_table(work, work->diff_sample_table);
  InferenceRecord* r = work->infer;
  McmcSummaryContext* s = work->summary;
  if (s != nullptr) {
    if (borrowed(ctx, work)) {
      auto* save = static_cast<SummarySave*>(work->summary_save);
      if (save != nullptr) {
        for (int32_t i = 0; i < 9; ++i) {
          uint8_t* f = request_flag(s, i);
          if (f != nullptr) *f = save->request_on[i];
        }
        McmcHpdRequest* h = s->hpd;
        // Pointers are put back only where borrow_context had replaced them. Otherwise the saved
        // fields were not filled, and restoring them would wipe out the model's pointers.
        if (work->summary_borrowed != 0 && h != nullptr) h->alphas = save->hpd_alphas;
        if (work->summary_borrowed_hpd != 0 && h != nullptr) {
          h->candidate_lower = save->candidate_lower;
          h->candidate_upper = save->candidate_upper;
          h->candidate_width = save->candidate_width;
          h->candidate_room = save->candidate_room;
        }
        pool_free(work->pool, save);
        work->summary_save = nullptr;
      }
      work->summary_borrowed = work->summary_borrowed_hpd = 0;
    } else if (s->pool != nullptr) {
      mcmc_summary_free(s);
    }
    pool_free(work->pool, s);
    work->summary = nullptr;
  }
  if (r != nullptr) {
    // The percentile arrays belong to the statement's pool, so the record must not keep pointing
    // at them.
    r->quantiles = r->quantiles_mu = r->quantiles_exp = r->quantiles_aux = nullptr;
    r->quantile_count = 0;
  }
}

// Writes UTSAMP with one file row per posterior sample and one column per estimate, where row k of
// response block b sits in column b * R + k. For ANOM a last column holds the centre. With R = 3,
// two blocks and a centre, a file row has 7 doubles: block 1, row 2 is column 5 and the centre is
// column 6. Returns 11 when the table can't be opened or written.
int32_t sample_write_estimates_table(EngineContext* ctx, EstimateWork* work, const LBlock* rows,
                                     int32_t blocks, bool anom) {
  AnalysisState* as = ctx->analysis;
  const FittedModel* fm = ctx->model;
  UtilityTableHandle* t = handle_of(ctx, work, &work->sample_table);
  const int32_t R = rows->rows;
  const int32_t columns = rows->model->column_count;
  const int32_t p = as->parm_count;
  const int32_t width = R * blocks + (anom ? 1 : 0);
  if (!open_table(ctx, work, t, "UTSAMP", 7, width * 8)) return 11;
  const int32_t* flags = nonest_flags(work);
  const int32_t n_nonest = work->n_nonestimable;
  // With no estimable row or no sample source the table stays open with zero rows. This counts as
  // success, and the estimates are later shown as missing.
  if (n_nonest >= R || fm == nullptr || fm->sample_fetch == nullptr) return 0;
  double* sample = work->infer->work;
  std::vector<double> scratch(static_cast<size_t>(std::max(p, 1)));
  for (int64_t s = 0; fm->sample_fetch(fm->sample_context, s, sample) != 0; ++s) {
    // A sample with a NaN parameter is left out as a whole, so the table can have fewer rows than
    // the source has samples.
    if (vec_any_nan(sample, p) != 0) continue;
    for (int32_t b = 0; b < blocks; ++b) {
      for (int32_t k = 0; k < R; ++k) {
        double& v = t->row[b * R + k];
        // A nonestimable row keeps its column, filled with missing values, so that the column
        // numbers of the other rows don't shift.
        if (flags != nullptr && flags[k] != 0) {
          v = dot();
          continue;
        }
        const double* row = rows->coefficients + static_cast<int64_t>(k) * columns;
        const double* x = parameter_row(as, row, columns, b, scratch.data());
        // The length follows the layout that parameter_row returned: an expanded row spans all p
        // parameters, whereas a single-response row that wasn't expanded spans its own columns.
        v = vec_dot(x, sample, columns == p || as->response_kind != kResponseOneSet ? p : columns);
      }
    }
    if (anom) t->row[R * blocks] = vec_dot(work->anom_centre, sample, std::min(columns, p));
    if (!write_row(t)) return 11;
  }
  return 0;
}

// Computes the estimates for every sample first and then readies the summary context, which is the
// state sample_emit_rows works from. Any failure in either step comes back as 11.
int32_t sample_table_estimates(EngineContext* ctx, EstimateWork* work, LBlock* rows) {
  const AnalysisState* as = ctx->analysis;
  // ESTIMATE rows already span the parameters of all responses, so they form a single block.
  const int32_t blocks = work->kind == kKindEstimate ? 1 : blocks_of(as);
  const bool anom = work->anom != 0 && work->anom_centre != nullptr;
  if (sample_write_estimates_table(ctx, work, rows, blocks, anom) != 0) return 11;
  return sample_summary_setup(ctx, work) != 0 ? 11 : 0;
}

// Collects one column of UTSAMP over the samples, or with minus >= 0 the difference of two columns
// within each sample. For a file row (1.5, ., 4.0), column 2 minus column 0 gives 2.5, while
// column 2 minus column 1 gives a missing value. Returns the number of values stored, which is 0
// for an absent or empty table.
int32_t sample_read_column(EstimateWork* work, int32_t column, int32_t minus, double* values,
                           int32_t room) {
  UtilityTableHandle* t = work->sample_table;
  if (t == nullptr || t->file == nullptr || t->rows == 0) return 0;
  // Each call rewinds and reads from the start, so columns may be asked for in any order. The
  // reads overwrite the handle's row buffer.
  if (wqUtilFileSeek(t->file, 0.0) < 0) return 0;
  const int32_t n = std::min(t->rows, room);
  for (int32_t i = 0; i < n; ++i) {
    // A failed read ends the column early, and the values read so far are still returned.
    if (wqUtilFileRead(t->file, t->row, t->row_bytes) < 0) return i;
    const double a = t->row[column];
    if (minus < 0) {
      values[i] = a;
    } else {
      const double b = t->row[minus];
      values[i] = missing::is_missing(a) || missing::is_missing(b) ? dot() : a - b;
    }
  }
  return n;
}

// Summarises one set of sampled values on the linear scale and then, if wanted, on the mean and
// exponentiated scales. They share the context's one sample buffer, so a scale must be filled,
// computed and copied out before the next begins. If the linear summary fails, all scales are
// reset and the result is false; a failure on a later scale blanks that scale alone.
bool sample_summarise_scales(EngineContext* ctx, EstimateWork* work, const double* values,
                             int32_t n, SampleInterval interval, const SampleScales& scales) {
  InferenceRecord* r = work->infer;
  McmcSummaryContext* c = work->summary;
  // This is the count shown in the N column: the values handed in, before the summary removes any.
  work->samples_used = n;
  fill_sample(c, values, n, [](double x) { return x; });
  const ScaleFields linear{&r->estimate, &r->std_err, &r->lower, &r->upper, r->quantiles};
  if (!summarise_scale(ctx, work, n, scales.linear, interval, linear)) {
    sample_reset_results(r);
    return false;
  }
  const ScaleFields mean{&r->mu, &r->std_err_mu, &r->lower_mu, &r->upper_mu, r->quantiles_mu};
  if (scales.mean_on) {
    // Under the identity link both scales agree, so the results are copied. That saves a second
    // pass over the sample and a second message about the same removed values.
    if (ctx->link == static_cast<int32_t>(kLinkIdentity)) {
      r->mu = r->estimate;
      r->std_err_mu = r->std_err;
      r->lower_mu = r->lower;
      r->upper_mu = r->upper;
      if (r->quantiles_mu != nullptr && r->quantiles != nullptr) {
        std::copy(r->quantiles, r->quantiles + r->quantile_count, r->quantiles_mu);
      }
    } else {
      const auto link = static_cast<uint32_t>(ctx->link);
      const double power = ctx->link_power;
      const double tol =
          ctx->model != nullptr ? ctx->model->tolerances[kTolSingular] : 1.110223024625157e-12;
      // The link is inverted for each sample and the summary is taken afterwards, because the mean
      // of transformed values is in general not the transform of their mean.
      fill_sample(c, values, n, [&](double x) {
        return missing::is_missing(x) ? dot() : link_inverse(link, x, power, tol);
      });
      summarise_scale(ctx, work, n, scales.mean, interval, mean);
    }
  }
  if (scales.exp_on) {
    const ScaleFields ex{&r->exp_estimate, &r->std_err_exp, &r->lower_exp, &r->upper_exp,
                         scales.exp_quantiles};
    // Again each value is transformed before averaging: the linear values 0 and 2 have mean 1,
    // whose exponential is about 2.72, but the mean of their exponentials is about 4.19.
    fill_sample(c, values, n, sample_exp);
    summarise_scale(ctx, work, n, scales.exp, interval, ex);
  }
  return true;
}

void sample_estimates(EngineContext* ctx, EstimateWork* work, int32_t passes) {
  sample_emit_rows(ctx, work, work->lblock, passes, SampleInterval::kHpd);
}

// Goes through the response blocks and, within each, the rows of the block: sets the row's labels,
// reads its column of UTSAMP, summarises it and hands the results to the table and the plots. The
// block must have the same number of rows as the one the table was written from, since R enters
// the column number.
void sample_emit_rows(EngineContext* ctx, EstimateWork* work, const LBlock* block, int32_t passes,
                      SampleInterval interval, double* plot_means) {
  AnalysisState* as = ctx->analysis;
  InferenceRecord* r = work->infer;
  const FittedModel* fm = ctx->model;
  const bool table = estimate_table_wanted(ctx);
  const int32_t R = block != nullptr ? block->rows : 0;
  const int32_t* flags = nonest_flags(work);
  const bool multinomial =
      as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
  const int32_t room = work->summary != nullptr ? work->summary->nsample : 0;
  std::vector<double> values(static_cast<size_t>(std::max(room, 1)));
  const bool lsmeans = work->kind == kKindLsmeans || work->kind == kKindSlice;
  // The mean scale is also computed when only a plot needs the means, even if the inverse link
  // option is off.
  const SampleScales scales{"estimates",
                            "inversely linked estimates",
                            "exponentiated estimates",
                            work->ilink != 0 || plot_means != nullptr,
                            work->exp_scale != 0,
                            r->quantiles_exp};
  for (int32_t j = 0; j < passes; ++j) {
    for (int32_t k = 0; k < R; ++k) {
      // A row without coefficients estimates nothing and is not shown.
      if (work->row_empty != nullptr && work->row_empty[k] != 0) continue;
      if (table) {
        if (work->kind == kKindLsmeans || work->kind == kKindSlice) {
          const int32_t level =
              work->kind == kKindSlice && work->slice_rows != nullptr ? work->slice_rows[k] : k;
          param_row_fill(as, nullptr, as->class_text, as->class_text_len, as->class_values,
                         as->model_description, work->cur_effect, level, 0);
        } else if (work->label_buf != nullptr) {
          // The buffer is blanked before each row, as a shorter label would otherwise keep the end
          // of the one before it. Labels longer than the buffer are cut.
          std::memset(work->label_buf, ' ', static_cast<size_t>(work->max_label_len));
          if (work->row_labels != nullptr && work->row_labels[k] != nullptr) {
            std::memcpy(
                work->label_buf, work->row_labels[k],
                static_cast<size_t>(std::min(work->row_label_lens[k], work->max_label_len)));
          }
        }
        if (multinomial && as->response_var >= 0) {
          int32_t level = j;
          if (as->response_kind == kResponseGeneralizedLogit) {
            const int32_t ref = as->model_description->class_vars[as->response_var].reference_level;
            // The reference level has no logit of its own, so levels from there on move up by one.
            // With three levels and reference 1, passes 0 and 1 stand for levels 0 and 2.
            if (j >= ref) level = j + 1;
          }
          row_set_class_value(as, as->response_var, level);
        }
      }
      const bool skip = (flags != nullptr && flags[k] != 0) || work->sample_table == nullptr ||
                        work->sample_table->rows == 0 || work->summary == nullptr;
      if (skip) {
        // The row is still shown, with missing results and a count of 0.
        sample_reset_results(r);
        work->samples_used = 0;
      } else {
        const int32_t n = sample_read_column(work, j * R + k, -1, values.data(), room);
        sample_summarise_scales(ctx, work, values.data(), n, interval, scales);
      }
      // The same numbering as the columns of UTSAMP, so covariance rows and plot rows of different
      // response blocks don't collide.
      const int32_t family_row = j * R + k;
      if (work->show_cov != 0) estimate_store_cov_row(as, work, block, k, family_row, 1);
      if (work->show_corr != 0) estimate_store_cov_row(as, work, block, k, family_row, 0);
      bool emit = table;
      if (emit && fm != nullptr && fm->row_filter != nullptr) {
        // The filter sees the finished results and decides only about the table; the covariance
        // and plot rows are stored whatever it says.
        emit = wqFilterEvaluate(static_cast<RowFilter*>(fm->row_filter), r, nullptr) != 0;
      }
      if (emit) outtab_emit_row(as->out_table);
      if (lsmeans) lsmeans_keep_plot_row(ctx, work, family_row, plot_means, work->conf_limits != 0);
    }
  }
  if (multinomial && table && as->response_var >= 0) {
    row_set_class_value(as, as->response_var, -1);
  }
}

// Applies the difference of rows a and b, or of row a and the ANOM centre when b is negative, to
// each posterior sample. The values are packed into out and their number is returned. A result of
// 0 leaves out untouched, so the caller must prefill it and provide room for all samples.
int32_t diff_over_data(EngineContext* ctx, EstimateWork* work, int32_t a, int32_t b,
                       const double* rows, double* out, int32_t block) {
  AnalysisState* as = ctx->analysis;
  const FittedModel* fm = ctx->model;
  const LBlock* lb = work->is_slice != 0 ? work->slice_lblock : work->lblock;
  const int32_t p = as->parm_count;
  if (fm == nullptr || fm->sample_fetch == nullptr || work->infer == nullptr ||
      work->infer->work == nullptr || p <= 0) {
    return 0;
  }
  ModelDescription* md = lb != nullptr ? lb->model : as->model_description;
  const int32_t columns = md != nullptr ? md->column_count : p;
  std::vector<double> diff(static_cast<size_t>(columns));
  std::vector<double> expanded(static_cast<size_t>(std::max(p, 1)));
  const double* ra = rows + static_cast<int64_t>(a) * columns;
  const double* rb = b < 0 ? work->anom_centre : rows + static_cast<int64_t>(b) * columns;
  if (rb == nullptr) return 0;
  for (int32_t j = 0; j < columns; ++j) diff[static_cast<size_t>(j)] = ra[j] - rb[j];
  const double* x = parameter_row(as, diff.data(), columns, block, expanded.data());
  LBlock one{md, 1, 0, const_cast<double*>(x)};
  int32_t flag = 0;
  // Estimability is judged on the difference itself, not on its two rows, because a difference can
  // be estimable when neither row is.
  if (lmat_check_estimability_columns(&one, p, as->estimability, work->sing_tol, &flag) != 0) {
    return 0;
  }
  // The sample is read behind the first p doubles of the work area.
  double* sample = work->infer->work + p;
  // Samples with a NaN are skipped without leaving a gap, so a position in out need not be the
  // number of the sample.
  int32_t count = 0;
  for (int64_t s = 0; fm->sample_fetch(fm->sample_context, s, sample) != 0; ++s) {
    if (vec_any_nan(sample, p) != 0) continue;
    out[count++] = vec_dot(x, sample, p);
  }
  return count;
}

// Fills UTDSAMP, which is laid out the other way round from UTSAMP: one file row per comparison,
// holding its values over all S samples. The rows come block by block, and within a block in the
// order of the pairs. Returns 11 when the table or the summary context fails.
int32_t sample_table_diffs(EngineContext* ctx, EstimateWork* work, LBlock* rows) {
  AnalysisState* as = ctx->analysis;
  UtilityTableHandle* t = handle_of(ctx, work, &work->diff_sample_table);
  const int64_t S = as->samples_total;
  if (!open_table(ctx, work, t, "UTDSAMP", 8, static_cast<int32_t>(S * 8))) return 11;
  if (sample_summary_setup(ctx, work) != 0) return 11;
  const int32_t R = rows->rows;
  // The comparisons in the order of the differences.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  if (work->control_diffs != 0) {
    for (int32_t k = 1; k < R; ++k) {
      // Skips the control itself: with R = 4 and control 1, k = 1, 2, 3 gives the rows 0, 2, 3.
      const int32_t other = k <= work->control_index ? k - 1 : k;
      // The sign of the difference depends on the type: control minus other here, other minus
      // control in the remaining cases.
      if (work->diff_type == lsmeans_opt::kDiffControlL) {
        pairs.emplace_back(work->control_index, other);
      } else {
        pairs.emplace_back(other, work->control_index);
      }
    }
  } else if (work->anom != 0) {
    // The -1 makes diff_over_data subtract the ANOM centre instead of a second row.
    for (int32_t k = 0; k < R; ++k) pairs.emplace_back(k, -1);
  } else {
    // All pairs with the lower row first; three rows give (0,1), (0,2), (1,2).
    for (int32_t i = 0; i + 1 < R; ++i) {
      for (int32_t j = i + 1; j < R; ++j) pairs.emplace_back(i, j);
    }
  }
  // Every response block's differences over the parameter rows of that block.
  const int32_t blocks = work->kind == kKindEstimate ? 1 : blocks_of(as);
  for (int32_t b = 0; b < blocks; ++b) {
    for (const auto& [first, second] : pairs) {
      // The row is cleared because diff_over_data may store fewer than S values, or none. It is
      // written even then, so the position of a file row still identifies its comparison.
      for (int64_t i = 0; i < S; ++i) t->row[i] = dot();
      diff_over_data(ctx, work, first, second, rows->coefficients, t->row, b);
      if (!write_row(t)) return 11;
    }
  }
  return 0;
}

// Builds a column name such as P25 or, with prefix Mu_ and q = 0.025, Mu_P2_5. The output buffer
// must hold 32 characters; a longer result is cut.
void sample_percentile_name(double q, const char* prefix, char out[32]) {
  const double v = 100.0 * q;
  char number[32] = "";
  // The fewest decimals that give q back; failing that, 100q itself.
  bool found = false;
  for (int32_t pass = 0; pass < 2 && !found; ++pass) {
    // Decimals are added until the text leads back to q. For 0.025, "2" gives 0.02 and fails,
    // while "2.5" gives 0.025. Testing against q avoids rounding noise: 100 * 0.07 is
    // 7.000000000000001 in doubles, yet "7" already gives 0.07 back.
    for (int32_t d = 0; d <= 17 && !found; ++d) {
      std::snprintf(number, sizeof number, "%.*f", d, v);
      const double back = std::strtod(number, nullptr);
      found = pass == 0 ? back / 100.0 == q : back == v;
    }
  }
  if (!found) std::snprintf(number, sizeof number, "%.17g", v);
  std::snprintf(out, 32, "%sP%s", prefix, number);
  for (char* c = out; *c != '\0'; ++c) {
    // Points and signs are replaced because the text has to serve as a column name.
    if (*c == '.') *c = '_';
    if (*c == '-' || *c == '+') *c = '_';
  }
}

// Derives the label from the name so that both show the same digits: 0.25 with the tail " of Mean"
// becomes "25th Percentile of Mean".
void sample_percentile_label(double q, const char* tail, char* out, int32_t size) {
  char name[32];
  // The empty prefix puts the P first, so the number starts at the second character.
  sample_percentile_name(q, "", name);
  // The number as in the name, with its decimal point.
  const char* number = name + 1;
  char text[32];
  std::snprintf(text, sizeof text, "%s", number);
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == '_') *c = '.';
  }
  char suffix[3];
  ordinal_suffix(100.0 * q, suffix);
  std::snprintf(out, static_cast<size_t>(size), "%s%s Percentile%s", text, suffix, tail);
}

// Adds one column per percentile of the context. The columns are given addresses inside values, so
// the array must outlive the table's rows, and sample_summary_setup, which allocates new arrays,
// has to come first. Nothing is added when the scale has no array.
void sample_add_percentile_columns(OutputTable* t, const McmcSummaryContext* summary,
                                   const double* values, const char* prefix, const char* label_tail,
                                   const char* template_name, const char* first_dynamic,
                                   const char* last_dynamic) {
  if (summary == nullptr || summary->percentiles == nullptr || values == nullptr) return;
  const McmcPercentileRequest* pr = summary->percentiles;
  char first[32] = "";
  const auto tail_length = static_cast<int32_t>(std::strlen(label_tail));
  for (int32_t i = 0; i < pr->qlen; ++i) {
    const double q = pr->probabilities[i];
    char name[32];
    char label[96];
    sample_percentile_name(q, prefix, name);
    sample_percentile_label(q, label_tail, label, sizeof label);
    const auto length = static_cast<int32_t>(std::strlen(label));
    // The spanning header drops " Percentile" and the tail.
    const int32_t header = std::max(0, length - 11 - tail_length);
    // The first name is kept for the last column, which is where the span from first to last is
    // declared. With a single percentile both ends are the same column.
    if (i == 0) std::memcpy(first, name, sizeof first);
    if (i + 1 == pr->qlen) {
      outtab_add_double_column_spanned(
          t, values + i, label, length, 0, header, name, template_name, first_dynamic,
          wqStringFromText(first, static_cast<int32_t>(std::strlen(first))), last_dynamic);
    } else {
      outtab_add_double_column_templated(t, values + i, label, length, 0, header, name,
                                         template_name);
    }
  }
}

void sample_add_count_column(OutputTable* t, const int32_t* count, int32_t rows) {
  // The width is the number of digits of rows + 1: 998 gives 3, 999 gives 4. Adding 1 also keeps
  // the logarithm defined for an empty table, which gets width 1.
  const auto width =
      static_cast<int32_t>(std::floor(std::log10(static_cast<double>(rows) + 1.0))) + 1;
  outtab_add_int_column(t, count, 319, "N", width);
}

void sample_draw_plots(EngineContext* ctx, EstimateWork* work) {
  // Estimates: the mean scale first when asked for; differences: the odds
  // ratios first when asked for; then the exponentiated scale, else the
  // linear one.
  const bool differences = work->diffs_running != 0;
  const bool first_scale = differences ? work->odds_ratio != 0 : work->ilink != 0;
  const auto draw = [&](int32_t (*plot)(EngineContext*, EstimateWork*, int32_t)) {
    // The last argument selects the scale: 0 linear, 1 mean, 2 exponentiated, 3 odds ratio. The
    // linear plot is drawn only when neither of the other options for this case is on.
    if (first_scale) {
      plot(ctx, work, differences ? 3 : 1);
      if (work->exp_scale != 0) plot(ctx, work, 2);
    } else {
      plot(ctx, work, work->exp_scale != 0 ? 2 : 0);
    }
  };
  if (work->dist_plot != nullptr) draw(sample_draw_dist_panel);
  if (work->box_plot != nullptr) draw(sample_draw_box_plot);
}

// The columns of estimates summarised over posterior samples: the sample
// count, mean, standard deviation, interval and percentiles on each scale.
void sample_add_estimate_columns(OutputTable* t, EstimateWork* work) {
  InferenceRecord* r = work->infer;
  // The width of the count column comes from the rows already in UTSAMP, so the samples have to be
  // written before the columns are added.
  const int32_t rows = work->sample_table != nullptr ? work->sample_table->rows : 0;
  sample_add_count_column(t, &work->samples_used, rows);
  outtab_add_double_column(t, &r->estimate, 112, "Estimate");
  outtab_add_double_column(t, &r->std_err, 297, "StdErr");
  if (work->conf_limits != 0) {
    outtab_add_double_column(t, &work->alpha, 119, "Alpha");
    outtab_add_double_column(t, &r->lower, 295, "Lower");
    outtab_add_double_column(t, &r->upper, 296, "Upper");
  }
  // The prefix is empty here, while the other scales use Mu_ and Exp_, which keeps the percentile
  // names distinct within one table.
  sample_add_percentile_columns(t, work->summary, r->quantiles, "", "", "Quantile", "FirstQuant",
                                "LastQuant");
  if (work->ilink != 0) {
    outtab_add_double_column(t, &r->mu, 117, "Mu");
    outtab_add_double_column(t, &r->std_err_mu, 298, "StdErrMu");
    if (work->conf_limits != 0) {
      outtab_add_double_column(t, &r->lower_mu, 293, "LowerMu");
      outtab_add_double_column(t, &r->upper_mu, 294, "UpperMu");
    }
    sample_add_percentile_columns(t, work->summary, r->quantiles_mu, "Mu_", " of Mean",
                                  "QuantileMu", "FirstQuantMu", "LastQuantMu");
  }
  if (work->exp_scale != 0) {
    outtab_add_double_column(t, &r->exp_estimate, 284, "ExpEstimate");
    outtab_add_double_column(t, &r->std_err_exp, 299, "StdErrExp");
    if (work->conf_limits != 0) {
      outtab_add_double_column(t, &r->lower_exp, 291, "LowerExp");
      outtab_add_double_column(t, &r->upper_exp, 292, "UpperExp");
    }
    sample_add_percentile_columns(t, work->summary, r->quantiles_exp, "Exp_", " of Exponentiated",
                                  "QuantileExp", "FirstQuantExp", "LastQuantExp");
  }
}
