// The SCORE statement's run: options, statistics, fit quantities, binding,
// the output data set and the scoring pass.
#include "scoring/score_statement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "design/design.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/store_records.h"
#include "inference/estimate_statement.h"
#include "inference/inference_kernel.h"
#include "scoring/score_binding.h"
#include "scoring/score_by_groups.h"
#include "scoring/statement_entries.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kPoolRun = 0x5004;

// The labels (group 505) of the statistics' variables; over posterior
// samples some statistics take their own.
constexpr int32_t kLabelPredicted = 373;
constexpr int32_t kLabelPredictedSamples = 712;  // the posterior mean
constexpr int32_t kLabelStdErr = 113;
constexpr int32_t kLabelStdDev = 297;  // the standard deviation of the samples
constexpr int32_t kLabelResidual = 374;
constexpr int32_t kLabelLcl = 480;
constexpr int32_t kLabelUcl = 481;
constexpr int32_t kLabelLclm = 375;
constexpr int32_t kLabelLclmSamples = 710;  // a percentile of the posterior mean
constexpr int32_t kLabelUclm = 376;
constexpr int32_t kLabelUclmSamples = 711;  // a percentile of the posterior mean
constexpr int32_t kLabelPZero = 886;
constexpr int32_t kLabelLevel = 730;  // the response level

// A statistic: its default name, the option that asks for it and the slot
// of the name it may give, its label and its label over posterior samples.
struct StatisticSpec {
  const char* name;
  OptionBit option;  // byte -1: always written, never asked for
  int32_t slot;
  int32_t label;
  int32_t sample_label;
};
constexpr StatisticSpec kStatistics[kScoreStatisticCount] = {
    {"Predicted", score_opt::kPredicted, score_opt::kPredictedSlot, kLabelPredicted,
     kLabelPredictedSamples},
    {"StdErr", score_opt::kStdErr, score_opt::kStdErrSlot, kLabelStdErr, kLabelStdDev},
    {"Residual", score_opt::kResidual, score_opt::kResidualSlot, kLabelResidual, kLabelResidual},
    {"LCL", score_opt::kLcl, score_opt::kLclSlot, kLabelLcl, kLabelLcl},
    {"UCL", score_opt::kUcl, score_opt::kUclSlot, kLabelUcl, kLabelUcl},
    {"LCLM", score_opt::kLclm, score_opt::kLclmSlot, kLabelLclm, kLabelLclmSamples},
    {"UCLM", score_opt::kUclm, score_opt::kUclmSlot, kLabelUclm, kLabelUclmSamples},
    {"PZero", score_opt::kPZero, score_opt::kPZeroSlot, kLabelPZero, kLabelPZero},
    {"_LEVEL_", {-1, 0}, -1, kLabelLevel, kLabelLevel},
};

bool requested(const StatementNode* node, int32_t s) {
  const StatisticSpec& spec = kStatistics[s];
  return spec.option.byte >= 0 && stmt_bit(node, spec.option);
}

bool multi_level(const AnalysisState* as) {
  return as->response_kind == kResponseCumulative || as->response_kind == kResponseGeneralizedLogit;
}

void note_refused(EngineContext* ctx, const StatementNode* node, int32_t s, int32_t which,
                  int32_t number) {
  if (!requested(node, s)) return;
  uint8_t& given = ctx->analysis->score_refusals_noted[which];
  if (given != 0) return;
  given = 1;
  wqMessageIssue(kMessageGroupEngine, number);
  ctx->by_group_noted = 1;
}

// The first name of a slot's name list, when the statistic was given one.
bool user_name(const StatementNode* node, int32_t slot, ScoreStatistic* st) {
  const StatementOptionSlot* s = stmt_slot(node, slot);
  if (s == nullptr || s->present == 0 || s->list == nullptr || s->count <= 0) return false;
  if (s->kind == kSlotText) {
    const char* t = static_cast<const char*>(s->list);
    const int32_t n = static_cast<int32_t>(strnlen(t, 32));
    std::memcpy(st->name, t, static_cast<size_t>(n));
    st->name_length = n;
    return n > 0;
  }
  return false;
}

ScoreStatementIo* statement_io(EngineContext* ctx) {
  AnalysisState* as = ctx->analysis;
  int32_t k = as->stmt_count[kStmtCountIndex[kKindScore]] - 1;
  if (k < 0) k = 0;
  HostPool* pool = ctx->score_pool != nullptr ? ctx->score_pool : ctx->engine_pool;
  auto** table = static_cast<ScoreStatementIo**>(ctx->score_statements);
  if (k >= ctx->score_capacity) {
    const int32_t grown = k + 4;
    auto** t = static_cast<ScoreStatementIo**>(
        engine_alloc(ctx, pool, static_cast<int64_t>(grown) * sizeof(void*), kAllocZeroedShort));
    for (int32_t i = 0; i < ctx->score_capacity; ++i) t[i] = table[i];
    ctx->score_statements = t;
    ctx->score_capacity = grown;
    table = t;
  }
  if (table[k] == nullptr) {
    table[k] = engine_alloc_record<ScoreStatementIo>(ctx, pool, kAllocZeroedShort);
  }
  return table[k];
}

}  // namespace

void score_data_set_name(HostDataSet* ds, char* out, size_t size) {
  char library[9] = {};
  char member[33] = {};
  wqDataSetAttr(ds, kAttrLibraryName, library);
  wqDataSetAttr(ds, kAttrMemberName, member);
  for (int i = 7; i >= 0 && (library[i] == ' ' || library[i] == '\0'); --i) library[i] = '\0';
  for (int i = 31; i >= 0 && (member[i] == ' ' || member[i] == '\0'); --i) member[i] = '\0';
  std::snprintf(out, size, "%s.%s", library, member);
}

namespace {

// A role variable the scored data set lacks.
bool absent(ScoreWork* w, const ModelVariable* v) {
  if (v == nullptr || v->descriptor == nullptr || v->descriptor->name == nullptr) return false;
  int32_t number = 0;
  return wqVarFind(w->scored, v->descriptor->name, v->descriptor->name_length, &number, 0) != 0 ||
         number == 0;
}

// The engine's BY variables in the scored data set: how many there are.
int32_t by_variables_present(EngineContext* ctx, HostDataSet* scored) {
  int32_t present = 0;
  for (int32_t i = 0; i < ctx->by_var_count; ++i) {
    const VariableDescriptor* d = ctx->by_vars != nullptr ? ctx->by_vars[i] : nullptr;
    int32_t number = 0;
    if (d != nullptr && wqVarFind(scored, d->name, d->name_length, &number, 0) == 0 &&
        number != 0) {
      ++present;
    }
  }
  return present;
}

VariableDescriptor* numeric_descriptor(EngineContext* ctx, ScoreWork* w, const ScoreStatistic* s,
                                       int32_t type, int32_t length) {
  auto* d = engine_alloc_record<VariableDescriptor>(ctx, w->pool, kAllocZeroedShort);
  d->type = static_cast<uint8_t>(type);
  d->length = length;
  d->name = s->name;
  d->name_length = static_cast<int16_t>(s->name_length);
  d->label = s->label;
  d->label_length = static_cast<int16_t>(s->label_length);
  return d;
}

// The writer of the output data set, made once per statement.
int32_t make_writer(EngineContext* ctx, ScoreWork* w) {
  ScoreStatementIo* io = w->io;
  if (io->writer != nullptr) return 0;
  char label[320];
  wqMessageFormat(label, static_cast<int32_t>(sizeof label), kMessageGroupEngine, kMsgScoredFrom,
                  w->scored_name);
  const char* label_text = label;
  wqDataSetAttr(io->output, kAttrSetLabel, &label_text);
  int32_t count = w->statistics_defined;
  // The BY variables first when the scored data lack them, so that the rows
  // each BY group wrote carry its BY values: the engine's, or the statement's
  // own when the engine keeps none.
  const char* by_buffer = io->by_values != nullptr ? io->by_values : ctx->by_buffer;
  const int32_t* by_offsets =
      io->by_values != nullptr ? io->by_value_offsets : ctx->by_value_offsets;
  const bool by_written = io->by_written != 0 && ctx->by_vars != nullptr && by_buffer != nullptr &&
                          by_offsets != nullptr;
  if (by_written) count += ctx->by_var_count;
  int32_t variables = 0;
  if (w->no_copy == 0) wqDataSetAttr(w->scored, kAttrVariableCount, &variables);
  count += variables;
  VariableDescriptor* group = score_group_variable(ctx, w);
  if (group != nullptr) ++count;
  const uint32_t flags = w->no_copy == 0 && stmt_bit(w->node, score_opt::kCopyFirst) ? 1 : 33;
  if (wqWriterCreate(io->output, count, static_cast<int32_t>(flags), &io->writer) != 0) {
    io->writer = nullptr;
    return 11;
  }
  for (int32_t i = 0; by_written && i < ctx->by_var_count; ++i) {
    if (ctx->by_vars[i] == nullptr) continue;
    wqWriterAddVar(io->writer, ctx->by_vars[i], 0, by_buffer + by_offsets[2 * i], 0, 0, 0);
  }
  if (w->no_copy == 0) wqWriterAddAll(io->writer, w->scored, 0, variables, 0);
  if (group != nullptr) wqWriterAddVar(io->writer, group, 0, io->group_text, 0, 0, 0);
  if (w->stats[kScoreLevel] != nullptr) {
    VariableDescriptor* d = numeric_descriptor(ctx, w, w->stats[kScoreLevel], kVarCharacter, 16);
    wqWriterAddVar(io->writer, d, 0, io->level_text, 0, 0, 0);
  }
  for (int32_t s = 0; s < kScoreLevel; ++s) {
    if (w->stats[s] == nullptr) continue;
    VariableDescriptor* d = numeric_descriptor(ctx, w, w->stats[s], kVarNumeric, 8);
    wqWriterAddVar(io->writer, d, 0, &io->values[s], 0, 0, 0);
  }
  wqWriterEnd(io->writer);
  return 0;
}

// One row: the writer's transfer, then the output data set's own write.
void write_row(ScoreStatementIo* io) {
  wqWriterTransfer(io->writer, 0);
  ReadControl out{};
  out.data_set = io->output;
  const int32_t status = io->output->write != nullptr ? io->output->write(&out) : -1;
  if (status != 0) wqCursorStatus(&out, status, 4);
}

// The values of a row as the writer takes them.
void take_values(ScoreWork* w) {
  const InferenceRecord* r = w->infer;
  double* v = w->io->values;
  const bool mean = w->mean_scale != 0;
  v[kScorePredicted] = mean ? r->mu : r->linear_predictor;
  v[kScoreStdErr] = mean ? r->std_err_mu : r->std_err;
  v[kScoreResidual] = r->residual;
  v[kScoreLcl] = mean ? r->lower_pred_mu : r->lower_pred;
  v[kScoreUcl] = mean ? r->upper_pred_mu : r->upper_pred;
  v[kScoreLclm] = mean ? r->lower_mu : r->lower;
  v[kScoreUclm] = mean ? r->upper_mu : r->upper;
  v[kScorePZero] = r->zi_prob;
  std::memcpy(w->io->level_text, r->level_text, sizeof r->level_text);
}

}  // namespace

int32_t score_rows_per_observation(const AnalysisState* as) {
  if (as->response_kind == kResponseCumulative) return as->response_levels - 1;
  if (as->response_kind == kResponseGeneralizedLogit) return as->response_levels;
  return 1;
}

// One observation: its m rows written.
namespace {

// Whether the formatted value of a classification variable is a missing
// value: blank, or for a numeric variable a missing code (".", "._", ".A").
bool missing_class_text(const ModelVariable& v, const char* text) {
  const int32_t n = text_trimmed_length(text, v.format_width);
  int32_t first = 0;
  while (first < n && text[first] == ' ') ++first;
  const int32_t length = n - first;
  if (length == 0) return true;
  const bool numeric = v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
  return numeric && text[first] == '.' && length <= 2 &&
         (length == 1 || text[first + 1] == '_' ||
          (text[first + 1] >= 'A' && text[first + 1] <= 'Z'));
}

// Counts the current observation when its value of a classification
// variable the model reads names none of the variable's levels (a missing
// value aside): its statistics are missing.
void count_unknown_levels(EngineContext* ctx, ScoreWork* w, const DesignState* s) {
  const ModelDescription* m = s->model;
  if (w->variables_missing != 0 || s->class_texts == nullptr || s->levels == nullptr) return;
  const int32_t response = ctx->analysis != nullptr ? ctx->analysis->response_var : -1;
  const ModelUsageMask* mask = m->usage_mask;
  bool counted = false;
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    const ModelVariable& v = m->class_vars[i];
    if (i == response || v.descriptor == nullptr || s->levels[i] != -1 ||
        s->class_texts[i] == nullptr ||
        !design_in_use(mask, mask != nullptr ? mask->classification : nullptr, i) ||
        missing_class_text(v, s->class_texts[i])) {
      continue;
    }
    if (w->unknown_levels == nullptr) {
      w->unknown_levels = static_cast<int64_t*>(
          engine_alloc(ctx, w->pool, int64_t{8} * m->class_var_count, kAllocZeroedShort));
    }
    ++w->unknown_levels[i];
    counted = true;
  }
  if (counted) ++w->unknown_level_rows;
}

// The note of a run's end about the observations with values that name no
// level: how many, and which variables with the count of each.
void note_unknown_levels(EngineContext* ctx, ScoreWork* w, const ModelDescription* m) {
  if (w->unknown_level_rows > 0 && w->unknown_levels != nullptr) {
    std::string list;
    for (int32_t i = 0; i < m->class_var_count; ++i) {
      if (w->unknown_levels[i] == 0) continue;
      const VariableDescriptor* d = m->class_vars[i].descriptor;
      if (!list.empty()) list += ", ";
      list.append(d->name, static_cast<size_t>(std::max<int16_t>(d->name_length, 0)));
      list += " (" + std::to_string(w->unknown_levels[i]) + ")";
    }
    wqMessageIssue(kMessageGroupEngine, kMsgScoreUnknownLevels,
                   static_cast<int32_t>(std::min<int64_t>(w->unknown_level_rows, INT32_MAX)),
                   w->scored_name, static_cast<int32_t>(list.size()), list.data());
    ctx->by_group_noted = 1;
  }
}

}  // namespace

void score_write_observation(EngineContext* ctx, AnalysisState* as, ScoreWork* w, DesignState* s,
                             int32_t rows) {
  ScoreStatementIo* io = w->io;
  if (as->response_kind == kResponseGeneralizedLogit &&
      (w->mean_scale != 0 || score_defined(w, kScoreResidual))) {
    score_glogit_probabilities(ctx, w, s);
  }
  for (int32_t l = 0; l < rows; ++l) {
    score_observation_stats(ctx, as, w, s, l);
    if (w->infer->row_skipped != 0) continue;
    take_values(w);
    write_row(io);
  }
  count_unknown_levels(ctx, w, s);
}

void score_read_start(HostDataSet* ds, ReadControl* control) {
  wqDataSetReadStart(ds, kReadStartCode);
  *control = ReadControl{};
  control->data_set = ds;
  control->flags = kReadCountRows;
}

int32_t score_read_observation(ReadControl* control) {
  HostDataSet* ds = control->data_set;
  int32_t status;
  control->operation = kReadOpNext;
  if ((ds->flags & 0x1) != 0) {
    status = wqCursorFetch(control);
    if (control->row == nullptr) status = 1;
  } else {
    status = ds->read(control);
    if (status == 0) ++ds->rows_read;
  }
  if (status != 0) wqCursorStatus(control, status, 1);
  return status;
}

void score_write_missing(ScoreWork* w, int32_t rows) {
  ScoreStatementIo* io = w->io;
  for (double& v : io->values) v = missing::ordinary();
  std::memset(io->level_text, ' ', sizeof io->level_text);
  for (int32_t l = 0; l < rows; ++l) write_row(io);
}

void score_allocate_rows(EngineContext* ctx, ScoreWork* w, int32_t columns, int32_t p) {
  w->design_row = static_cast<double*>(
      engine_alloc(ctx, w->pool, static_cast<int64_t>(columns + p) * 8, kAllocZeroedShort));
  w->coef_row = static_cast<double*>(
      engine_alloc(ctx, w->pool, static_cast<int64_t>(p) * 8, kAllocZeroedShort));
  w->nonzero_columns = static_cast<int32_t*>(
      engine_alloc(ctx, w->pool, static_cast<int64_t>(p) * 4, kAllocZeroedShort));
}

void score_prepare_inference(EngineContext* ctx, ScoreWork* w) {
  InferenceRecord* r = w->infer;
  infer_init_from_fit(ctx, r);
  r->want_limits = score_defined(w, kScoreLclm) || score_defined(w, kScoreUclm) ? 1 : 0;
  r->want_pred_limits = score_defined(w, kScoreLcl) || score_defined(w, kScoreUcl) ? 1 : 0;
  r->l_rows = w->coef_row;
  r->row_count = 1;
  const FitInfoRecord* fi = ctx->model != nullptr ? ctx->model->fit_info : nullptr;
  // The fit's second value is sigma^2, the variance of one observation of
  // weight 1 that the prediction limits add.
  if (fi == nullptr) {
    r->scale_var = missing::ordinary();
  } else if (missing::code(fi->values[kFitInfoScale]) == 1) {
    r->scale_var = 1.0;
  } else {
    r->scale_var = fi->values[kFitInfoScale];
  }
}

namespace {

// The scoring pass: every observation of the scored data set, or with BY
// matching the pass of score_by_pass.
int32_t scoring_pass(EngineContext* ctx, AnalysisState* as, ScoreWork* w, DesignState* s) {
  score_prepare_inference(ctx, w);
  const int32_t rows = score_rows_per_observation(as);
  ModelDescription* m = s->model;
  const uint8_t saved_coding = m->coding_flags;
  HostPool* saved_pool = s->source->pool;
  s->source->pool = w->pool;
  if (w->io->by_reader != nullptr) {
    const int32_t status = ctx->model->in_store != nullptr ? score_by_pass(ctx, as, w, s)
                                                           : score_group_pass(ctx, as, w, s);
    if (s->source != nullptr) s->source->pool = saved_pool;
    m->coding_flags = saved_coding;
    return status;
  }

  fill_by_group_labels(w->io, ctx->item_set, nullptr);
  ReadControl control{};
  score_read_start(w->scored, &control);
  while (score_read_observation(&control) == 0) {
    score_write_observation(ctx, as, w, s, rows);
  }
  s->source->pool = saved_pool;
  m->coding_flags = saved_coding;
  return 0;
}

// The statistics of the output data set, in their order, and the level
// statistic of a multi-level response.
int32_t define_statistics(EngineContext* ctx, ScoreWork* w) {
  static constexpr int32_t kOrder[] = {1, 2, 3, 4, 5, 6, 7, 0};
  for (int32_t s : kOrder) score_output_variables(ctx, w, s);
  if (multi_level(ctx->analysis)) score_output_variables(ctx, w, kScoreLevel);
  return 0;
}

// Reads the options, binds the scored data set and scores it; the caller
// puts back what the run changed.
// The options that set how the statement scores. NOOFFSET takes the offset
// out of the design for the run.
void read_options(const StatementNode* node, DesignState* s, ScoreWork* w) {
  w->no_copy = stmt_bit(node, score_opt::kNoCopy) ? 1 : 0;
  w->observed_level_only = stmt_bit(node, score_opt::kObsCat) ? 1 : 0;
  w->mean_scale = stmt_bit(node, score_opt::kIlink) ? 1 : 0;
  w->residual_df = stmt_bit(node, score_opt::kResidualDf) ? 1 : 0;
  w->use_samples = stmt_bit(node, score_opt::kSample) ? 1 : 0;
  if (stmt_bit(node, score_opt::kNoOffset) && s->offset_var != nullptr) {
    w->offset_dropped = 1;
    s->offset_var = nullptr;
  }
}

// The confidence level and the DF= option. A procedure ALPHA outside (0, 1)
// is replaced for the step, so that it is reported once, not by every
// statement and BY group.
void resolve_alpha(EngineContext* ctx, const StatementNode* node, ScoreWork* w) {
  AnalysisState* as = ctx->analysis;
  double alpha = missing::is_missing(ctx->alpha) ? 0.05 : ctx->alpha;
  if (!(alpha > 0 && alpha < 1)) {
    wqMessageIssue(kMessageGroupEngine, kMsgProcedureAlphaOutside);
    ctx->by_group_noted = 1;
    alpha = 0.05;
    ctx->alpha = alpha;
  }
  // The statement's ALPHA= not strictly between 0 and 1 draws a warning, and
  // the limits are at 95%, as in every statement that takes ALPHA=.
  const double option_alpha = stmt_slot_value(node, score_opt::kAlphaSlot);
  if (!missing::is_missing(option_alpha)) {
    if (option_alpha > 0 && option_alpha < 1) {
      alpha = option_alpha;
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgStatementAlphaOutside, as->stmt_name_len,
                     as->stmt_name);
      ctx->by_group_noted = 1;
      alpha = 0.05;
    }
  }
  w->alpha = alpha;
  w->df_option = stmt_slot_value(node, score_opt::kDfSlot);
}

// The scored data set and the posterior samples. What fails here, in its
// check and in the binding, fails on the scored data set, which every BY
// group of the step scores: the statement is marked failed, so that it is
// said once and later groups skip it. 0, or 11 when there is nothing to score.
int32_t open_scored_data(EngineContext* ctx, StatementNode* node, ScoreWork* w) {
  FittedModel* fm = ctx->model;
  ScoreStatementIo* io = w->io;
  w->scored = stmt_slot_data_set(node, score_opt::kDataSlot);
  if (w->scored == nullptr && w->model_data_available != 0) w->scored = w->saved_source;
  if (w->scored == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgScoreNoData);
    raise_worst(ctx, 4);
    ctx->by_group_noted = 1;
    io->failed = 1;
    return 11;
  }
  score_data_set_name(w->scored, w->scored_name, sizeof w->scored_name);

  // Scoring over posterior samples.
  const bool has_samples = fm->sample_fetch != nullptr;
  if (w->use_samples != 0) {
    if (has_samples) {
      w->samples = engine_alloc_record<SamplePredictionSummary>(ctx, w->pool, kAllocZeroedShort);
      w->samples->pred_alpha = w->alpha;
      w->samples->use_ilink = w->mean_scale;
    } else {
      wqMessageIssue(kMessageGroupEngine, kMsgScoreNoSamples);
      ctx->by_group_noted = 1;
      w->use_samples = 0;
    }
  } else if (has_samples) {
    wqMessageIssue(kMessageGroupEngine, kMsgScoreSamplesNotUsed);
    ctx->by_group_noted = 1;
  }
  if (!missing::is_missing(w->df_option) && ctx->asymptotic != 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgScoreDfAsymptotic);
    ctx->by_group_noted = 1;
  }
  return 0;
}

// The host's look at the scored data set, the model's variables bound in it
// and the role variables it lacks. 0, or 11 when it can not be scored.
int32_t bind_scored_data(EngineContext* ctx, ScoreWork* w, DesignState* s) {
  ScoreStatementIo* io = w->io;
  int32_t variables = 0;
  if (w->scored != w->saved_source &&
      (wqDataSetVarCount(w->scored, &variables) != 0 || wqGroup212Slot72(w->scored) != 0)) {
    wqMessageIssue(kMessageGroupEngine, kMsgScoreDataMisfit);
    raise_worst(ctx, 4);
    ctx->by_group_noted = 1;
    io->failed = 1;
    return 11;
  }

  // The model's variables bound in the scored data set.
  w->bound = 1;
  const int32_t b = score_bind_variables(ctx, w, s, 0);
  if (b == kAttributesTypeDiffers || b == 1) {
    raise_worst(ctx, b == 1 ? 1 : kAttributesTypeDiffers);
    io->failed = 1;
    return 11;
  }
  const struct {
    const ModelVariable* v;
    const char* role;
  } roles[] = {{w->saved_weight, "WEIGHT"}, {w->saved_freq, "FREQ"}, {w->saved_trials, "Trials"}};
  for (const auto& role : roles) {
    if (absent(w, role.v)) {
      wqMessageIssue(kMessageGroupEngine, kMsgScoreRoleAbsent, role.role, w->scored_name, 1.0);
      ctx->by_group_noted = 1;
    }
  }
  if (w->offset_dropped == 0 && absent(w, w->saved_offset)) {
    const VariableDescriptor* d = w->saved_offset->descriptor;
    wqMessageIssue(kMessageGroupEngine, kMsgScoreOffsetAbsent, "OFFSET",
                   static_cast<int32_t>(d->name_length), d->name, w->scored_name);
    raise_worst(ctx, 4);
    ctx->by_group_noted = 1;
    io->failed = 1;
    return 11;
  }
  return 0;
}

// The output data set and its BY variables, opened by the statement's first
// BY group. 0 ready; else the run's status.
int32_t open_output(EngineContext* ctx, StatementNode* node, ScoreWork* w) {
  FittedModel* fm = ctx->model;
  ScoreStatementIo* io = w->io;
  if (io->output == nullptr) {
    io->scored = w->scored;
    if (ctx->by_var_count > 0) {
      const int32_t present = by_variables_present(ctx, w->scored);
      if (present == 0) {
        // Every BY group's model scores every observation; each row carries
        // the BY values of the group whose model scored it.
        wqMessageIssue(kMessageGroupEngine, kMsgScoreNoByVariable, w->scored_name);
        ctx->by_group_noted = 1;
        io->by_written = 1;
      } else if (fm->in_store == nullptr && w->saved_source == nullptr) {
        // The data carry the BY variables, but neither a model stored per
        // BY group nor the model's own data say which group's model is in
        // memory: no group's model can be matched to them.
        return score_by_matching_refused(ctx, io);
      } else {
        // Each observation goes to its BY group's model: its stored group,
        // or, for a model fitted group by group, the group in memory when
        // the observation has its BY values. An absent BY variable is named
        // (505/421) and ends the statement (505/423).
        const int32_t r = score_by_reader_setup(ctx, w);
        if (r != 0) return r;
      }
    }
    io->output = stmt_slot_data_set(node, score_opt::kOutSlot);
    if (io->output == nullptr) return 11;
  }
  w->output = io->output;
  return 0;
}

// The writer, the scoring pass and the notes of the run's end.
int32_t write_scores(EngineContext* ctx, ScoreWork* w, DesignState* s) {
  ScoreStatementIo* io = w->io;
  AnalysisState* as = ctx->analysis;
  // A fit with no item store keeps no BY values the rows could take: the
  // statement reads its group's own.
  if (io->by_written != 0 && (io->by_values != nullptr || ctx->by_value_offsets == nullptr)) {
    score_fill_group_by_values(ctx, w);
  }
  if (make_writer(ctx, w) != 0) return 11;
  const int32_t passed = scoring_pass(ctx, as, w, s);
  if (passed != 0) return passed;
  note_unknown_levels(ctx, w, s->model);
  estimate_warn_limits_beyond_range(ctx, w->infer, w->alpha);
  if (w->variables_missing != 0 && !(w->statistics_defined == 1 && w->zi_only != 0)) {
    if (w->absent_names_length > 0) {
      wqMessageIssue(kMessageGroupEngine, kMsgScoreAbsentVariables, w->absent_names_length,
                     w->absent_names, w->scored_name);
    }
    char out_name[48];
    score_data_set_name(io->output, out_name, sizeof out_name);
    wqMessageIssue(kMessageGroupEngine,
                   w->zi_only != 0 ? kMsgScoreZiVariablesMissing : kMsgScoreVariablesMissing,
                   w->scored_name, out_name);
    raise_worst(ctx, 4);
    ctx->by_group_noted = 1;
  }
  return 0;
}

int32_t run(EngineContext* ctx, StatementNode* node, ScoreWork* w) {
  AnalysisState* as = ctx->analysis;
  FittedModel* fm = ctx->model;
  DesignState* s = fm->design;
  ModelDescription* m = s->model;

  // The statement's input and output, shared by its BY groups.
  w->io = statement_io(ctx);
  ScoreStatementIo* io = w->io;
  if (io->failed != 0 || io->done != 0 ||
      (io->filter_set != 0 && io->row_filter == fm->row_filter)) {
    return 11;
  }
  if (io->output == nullptr && stmt_slot_data_set(node, score_opt::kOutSlot) == nullptr) {
    // Without OUT= the scores have nowhere to go: an error says so once, and
    // the statement is not run in later BY groups either.
    wqMessageIssue(kMessageGroupEngine, kMsgScoreNeedsOut, node->line);
    ctx->by_group_noted = 1;
    io->failed = 1;
    return 11;
  }
  read_options(node, s, w);
  resolve_alpha(ctx, node, w);
  if (open_scored_data(ctx, node, w) != 0) return 11;

  // The statistics, the fit quantities they need and the rows.
  define_statistics(ctx, w);
  const int32_t q = score_ensure_quantities(ctx, w);
  if (q != 0) return q == 5 ? 5 : 11;
  const int32_t p = as->parm_count > 0 ? as->parm_count : 1;
  const int32_t columns = m->column_count > 0 ? m->column_count : 1;
  score_allocate_rows(ctx, w, columns, p);

  if (bind_scored_data(ctx, w, s) != 0) return 11;
  const int32_t opened = open_output(ctx, node, w);
  if (opened != 0) return opened;
  return write_scores(ctx, w, s);
}

// A model read back from an item store has no observation source: the run
// lends its design one over the run's pool, with the buffers an observation
// is read into, and takes it back before the pool ends.
struct LentSource {
  bool lent = false;
  bool had_usage_mask = false;
  bool effect_state = false;
  bool had_fetch_entry = false;
  uint8_t* ordered = nullptr;  // per classification variable: the run made its order
};

void lend_source(EngineContext* ctx, ScoreWork* w, DesignState* s, LentSource* lent) {
  ModelDescription* m = s->model;
  // Lent from the first block on: an allocation below that fails ends the
  // step, and what was lent by then is taken back on the way out.
  lent->lent = true;
  lent->had_usage_mask = m->usage_mask != nullptr;
  lent->had_fetch_entry = s->fetch_entry != nullptr;
  auto* src = engine_alloc_record<ObservationSource>(ctx, w->pool, kAllocZeroedShort);
  src->pool = w->pool;
  const auto block = [&](int64_t bytes) {
    return engine_alloc(ctx, w->pool, bytes > 0 ? bytes : 8, kAllocZeroedShort);
  };
  s->levels = static_cast<int32_t*>(block(int64_t{4} * m->class_var_count));
  s->inputs = static_cast<double*>(block(int64_t{8} * m->cont_var_count));
  s->class_texts = static_cast<char**>(block(int64_t{8} * m->class_var_count));
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    const int32_t width = m->class_vars[i].format_width;
    s->class_texts[i] = static_cast<char*>(block(int64_t{width} + 1));
  }
  s->coding_scratch = static_cast<double*>(block(int64_t{8} * (s->coding_scratch_size + 1)));
  if (m->effect_state == nullptr) {
    m->effect_state = static_cast<EffectObsState*>(
        block(static_cast<int64_t>(sizeof(EffectObsState)) * m->effect_count));
    lent->effect_state = true;
  }
  w->levels_ordered = static_cast<uint8_t*>(block(m->class_var_count));
  lent->ordered = w->levels_ordered;
  score_order_levels(ctx, w, s);
  s->source = src;
}

void take_back_source(DesignState* s, LentSource* lent) {
  ObservationSource* src = s->source;
  if (src != nullptr) {
    if (src->class_reader != nullptr) wqReaderClose(src->class_reader);
    if (src->plain_reader != nullptr) wqReaderClose(src->plain_reader);
    HostPool* records = host_interface()->default_pool;
    if (src->class_record != nullptr) pool_free(records, src->class_record);
    if (src->plain_record != nullptr) pool_free(records, src->plain_record);
  }
  // The usage mask, when the run made it, lies in the run's pool.
  if (!lent->had_usage_mask) s->model->usage_mask = nullptr;
  if (lent->effect_state) s->model->effect_state = nullptr;
  if (!lent->had_fetch_entry && s->fetch_entry != nullptr) {
    wqThunkFree(reinterpret_cast<void*>(s->fetch_entry));
    s->fetch_entry = nullptr;
  }
  for (int32_t i = 0; lent->ordered != nullptr && i < s->model->class_var_count; ++i) {
    if (lent->ordered[i] == 0) continue;
    s->model->class_vars[i].sorted_levels = nullptr;
    s->model->class_vars[i].sorted_texts = nullptr;
  }
  s->source = nullptr;
  s->levels = nullptr;
  s->inputs = nullptr;
  s->class_texts = nullptr;
  s->coding_scratch = nullptr;
  lent->lent = false;
}

// Puts back what the run changed, on every way out: an error raised in the
// run ends the step through here too, and the records its readers were
// given in the host's default pool go back with the rest.
struct RunPutBack {
  EngineContext* ctx;
  ScoreWork* w;
  DesignState* s;
  LentSource lent;
  ~RunPutBack() {
    if (w->bound != 0) score_bind_variables(ctx, w, s, 1);
    if (w->offset_dropped != 0) s->offset_var = w->saved_offset;
    if (lent.lent) take_back_source(s, &lent);
    if (w->samples != nullptr && w->samples->work_pool != nullptr) {
      wqPoolDestroy(w->samples->work_pool);
    }
    wqPoolDestroy(w->pool);
  }
};

}  // namespace

void score_order_levels(EngineContext* ctx, ScoreWork* w, DesignState* s) {
  ModelDescription* m = s->model;
  if (w->levels_ordered == nullptr) return;
  // The levels' lookup order, for variables read back without one: the
  // level texts sorted byte by byte, as the lookup compares them. An order
  // the run made before (for another BY group's levels) is made again.
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    ModelVariable& v = m->class_vars[i];
    if (w->levels_ordered[i] != 0) {
      v.sorted_levels = nullptr;
      v.sorted_texts = nullptr;
      w->levels_ordered[i] = 0;
    }
    if (v.sorted_texts != nullptr || v.level_texts == nullptr || v.level_count <= 0) continue;
    const int32_t n = v.level_count;
    v.sorted_levels =
        static_cast<int32_t*>(engine_alloc(ctx, w->pool, int64_t{4} * n, kAllocZeroedShort));
    v.sorted_texts =
        static_cast<char**>(engine_alloc(ctx, w->pool, int64_t{8} * n, kAllocZeroedShort));
    for (int32_t l = 0; l < n; ++l) v.sorted_levels[l] = l;
    const auto width = static_cast<size_t>(v.format_width);
    std::sort(v.sorted_levels, v.sorted_levels + n, [&](int32_t a, int32_t b) {
      return std::memcmp(v.level_texts[a], v.level_texts[b], width) < 0;
    });
    for (int32_t l = 0; l < n; ++l) v.sorted_texts[l] = v.level_texts[v.sorted_levels[l]];
    w->levels_ordered[i] = 1;
  }
}

void score_output_variables(EngineContext* ctx, ScoreWork* w, int32_t s) {
  if (w->stats[s] != nullptr) return;
  const AnalysisState* as = ctx->analysis;
  const StatementNode* node = w->node;
  const bool samples = w->use_samples != 0;
  if ((s == kScoreLcl || s == kScoreUcl) && (ctx->linear_model == 0 || samples)) {
    note_refused(ctx, node, s, 0, kMsgScoreNoPredictionLimits);
    return;
  }
  if (s == kScoreResidual && multi_level(as)) {
    note_refused(ctx, node, s, 1, kMsgScoreNoMultinomialResidual);
    return;
  }
  if (s == kScoreResidual && ctx->predict_linear != 0) {
    note_refused(ctx, node, s, 2, kMsgScoreNoLinearResidual);
    return;
  }
  if (s == kScorePZero && ctx->zero_inflated == 0) {
    note_refused(ctx, node, s, 3, kMsgScoreNoPZero);
    return;
  }
  const bool define = requested(node, s) || s == kScoreLevel ||
                      (s == kScorePredicted && w->statistics_defined == 0);
  if (!define) return;
  auto* st = engine_alloc_record<ScoreStatistic>(ctx, w->pool, kAllocZeroedShort);
  const StatisticSpec& spec = kStatistics[s];
  if (spec.slot < 0 || !user_name(node, spec.slot, st)) {
    st->name_length = static_cast<int32_t>(std::strlen(spec.name));
    std::memcpy(st->name, spec.name, static_cast<size_t>(st->name_length));
  }
  const int32_t label = samples ? spec.sample_label : spec.label;
  const double level = 100 * (1 - w->alpha);
  int32_t n;
  if (samples && s == kScoreLclm) {
    n = wqMessageFormat(st->label, 256, kMessageGroupEngine, label, 100 * w->alpha / 2);
    w->samples->need_limits = 1;
  } else if (samples && s == kScoreUclm) {
    n = wqMessageFormat(st->label, 256, kMessageGroupEngine, label, 100 * (1 - w->alpha / 2));
    w->samples->need_limits = 1;
  } else if (s >= kScoreLcl && s <= kScoreUclm) {
    n = wqMessageFormat(st->label, 256, kMessageGroupEngine, label, level);
  } else {
    n = wqMessageFormat(st->label, 256, kMessageGroupEngine, label);
  }
  if (samples && s == kScoreStdErr) w->samples->need_sd = 1;
  st->label_length = n > 0 ? n : 0;
  w->stats[s] = st;
  ++w->statistics_defined;
}

int32_t score_ensure_quantities(EngineContext* ctx, ScoreWork* w) {
  if (w != nullptr && w->use_samples != 0) return 0;
  FittedModel* fm = ctx->model;
  const bool compute = w != nullptr && w->model_data_available != 0;
  fit_quantity_ensure(ctx, kCodeFitInfo, compute);
  fit_quantity_ensure(ctx, kCodeParameters, compute);
  AnalysisState* as = ctx->analysis;
  const ItemStoreHandle* store = ctx->read_store;
  const bool say = store != nullptr && ctx->no_missing_quantities == 0;
  auto report = [&](int32_t number) {
    if (say) {
      wqMessageIssue(kMessageGroupEngine, number, store->name_length, store->full_name);
      raise_worst(ctx, 4);
      ctx->by_group_noted = 1;
    }
  };
  int32_t result = 0;
  if (as == nullptr || as->available == nullptr || as->available[kFitParameters] == 0) {
    report(kMsgParametersMissing);
    result = ctx->item_set != nullptr || store != nullptr ? 11 : 5;
  } else if (w != nullptr && (score_defined(w, kScoreStdErr) || score_defined(w, kScoreLcl) ||
                              score_defined(w, kScoreUcl) || score_defined(w, kScoreLclm) ||
                              score_defined(w, kScoreUclm))) {
    fit_quantity_ensure(ctx, kCodeCovariance, compute);
    if (as->available[kFitCovariance] == 0) {
      report(kMsgCovarianceMissing);
      result = 11;
    }
  }
  if (result == 0 && ctx->zero_inflated != 0 && (fm == nullptr || fm->zi_model == nullptr)) {
    fit_quantity_ensure(ctx, kCodeZeroInflation, compute);
    if (fm == nullptr || fm->zi_model == nullptr) {
      report(kMsgScoreNoZeroInflation);
      result = 11;
    }
  }
  if (result != 0 && ctx->no_missing_quantities == 0 && w != nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMsgCannotScore, w->scored_name);
    raise_worst(ctx, 4);
    ctx->by_group_noted = 1;
  }
  return result;
}

int32_t score_run_statement(EngineContext* ctx, StatementNode* node) {
  FittedModel* fm = ctx->model;
  AnalysisState* as = ctx->analysis;
  if (fm == nullptr || as == nullptr || fm->design == nullptr || fm->design->model == nullptr ||
      (fm->design->source == nullptr && fm->in_store == nullptr)) {
    return stmt_not_available(ctx, "SCORE");
  }
  DesignState* s = fm->design;
  HostTask* task = host_current_task();
  HostPool* pool = nullptr;
  if (wqPoolCreate(&pool, nullptr, 1024, kPoolRun, task != nullptr ? task->task_pool : nullptr) !=
          0 ||
      pool == nullptr) {
    return 11;
  }
  auto* w = static_cast<ScoreWork*>(pool_alloc(pool, sizeof(ScoreWork), kAllocZeroed));
  if (w == nullptr) {
    wqPoolDestroy(pool);
    return 11;
  }
  w->pool = pool;
  w->node = node;
  RunPutBack put_back{ctx, w, s, {}};
  if (s->source == nullptr) lend_source(ctx, w, s, &put_back.lent);
  w->infer = ctx->inference;
  infer_init_from_fit(ctx, w->infer);
  ModelDescription* m = s->model;
  w->saved_source = s->source->data_set;
  w->model_data_available = w->saved_source != nullptr && ctx->no_data_pass == 0 ? 1 : 0;
  auto descriptors = [&](int32_t n) {
    return n > 0 ? static_cast<VariableDescriptor**>(
                       engine_alloc(ctx, pool, static_cast<int64_t>(n) * 8, kAllocZeroedShort))
                 : nullptr;
  };
  w->saved_class = descriptors(m->class_var_count);
  w->new_class = descriptors(m->class_var_count);
  w->saved_cont = descriptors(m->cont_var_count);
  w->new_cont = descriptors(m->cont_var_count);
  for (int32_t i = 0; i < m->class_var_count; ++i) w->saved_class[i] = m->class_vars[i].descriptor;
  for (int32_t i = 0; i < m->cont_var_count; ++i) w->saved_cont[i] = m->cont_vars[i].descriptor;
  // The role variables as the design holds them.
  w->saved_weight = s->weight_vars;
  w->saved_weight_count = s->weight_count;
  w->saved_freq = s->freq_var;
  w->saved_trials = s->trials_var;
  w->saved_offset = s->offset_var;
  w->saved_responses = s->responses;
  w->saved_response_count = s->response_count;
  w->saved_response_descriptor =
      s->responses != nullptr && s->response_count > 0 ? s->responses[0].descriptor : nullptr;
  const ModelVariable* roles[4] = {s->weight_vars, s->freq_var, s->trials_var, s->offset_var};
  for (int32_t k = 0; k < 4; ++k) {
    w->saved_role_descriptors[k] = roles[k] != nullptr ? roles[k]->descriptor : nullptr;
  }

  const int32_t status = run(ctx, node, w);
  return status != 0 && status != 5 ? 11 : status;
}
