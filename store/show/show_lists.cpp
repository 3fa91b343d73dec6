// Two tables of SHOW: AnalysisInfo, which tells for a stored model which
// post-fit statements it supports and what limits them, and FitStatistics.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/kernel/memory.h"
#include "engine/output/item_set.h"
#include "host/missing.h"
#include "host/services.h"
#include "store/item_store_handle.h"
#include "store/show/show_internal.h"

namespace {

// The text of message 505/number without arguments, at most `size`
// characters into buf; its length (0 when the text cannot be had).
int32_t message_text(int32_t number, char* buf, int32_t size) {
  HostString* s = wqStringFromMessage(kMessageGroupEngine, number);
  if (s == nullptr) return 0;
  // Only the text itself is copied, with no terminator or padding, so callers must use the
  // returned length. The clamp also cuts a longer text to the buffer.
  const int32_t n = std::clamp(wqStringLength(s), 0, size);
  if (n > 0) wqStringCopyOut(s, buf, n);
  return n;
}

// Measures by copying into a scratch buffer, so a text over 512 characters counts as 512.
int32_t message_length(int32_t number) {
  char buf[512];
  return message_text(number, buf, sizeof(buf));
}

// Takes n + 1 bytes because the copy is terminated here; text itself need not be, and is not read
// when n is 0.
char* pool_copy(EngineContext* ctx, HostPool* pool, const char* text, int32_t n) {
  auto* out = static_cast<char*>(engine_alloc(ctx, pool, n + 1, kAllocUninit));
  if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = '\0';
  return out;
}

// Adds message `number` at the tail of the entry's list, so lines keep the order of the calls. The
// zeroed allocation supplies the null next that ends the list, and the entry must start zeroed
// too. A text that cannot be had still adds a line, of length 0.
void append_line(EngineContext* ctx, ShowWork* w, StmtInfoEntry* e, int32_t number) {
  char buf[512];
  const int32_t n = message_text(number, buf, sizeof(buf));
  auto* line = static_cast<StmtInfoLine*>(
      engine_alloc(ctx, w->pool, static_cast<int64_t>(sizeof(StmtInfoLine)), kAllocZeroed));
  line->text = pool_copy(ctx, w->pool, buf, n);
  line->length = n;
  if (e->last != nullptr) {
    e->last->next = line;
  } else {
    e->first = line;
  }
  e->last = line;
  ++e->line_count;
}

// statistic is the index into the fit record's values; message is the number of the text that
// labels the row.
struct FitRow {
  int32_t statistic;
  int32_t message;
};

// The order here is the order of the printed rows, not that of the indexes: statistic 3 comes
// before 2, and 13 before 4.
constexpr FitRow kFitRows[] = {
    {0, 36},   {1, 37},   {3, 39},   {2, 38},   {13, 487}, {14, 488}, {19, 489}, {20, 490},
    {4, 40},   {5, 41},   {6, 367},  {7, 703},  {8, 704},  {22, 713}, {9, 705},  {23, 315},
    {10, 368}, {11, 369}, {21, 493}, {15, 370}, {16, 380}, {18, 491}, {17, 492},
};

// Both the width pass and the row pass take their message from here, so the column is measured on
// the texts it prints. Statistic 17 has message 492 for kResponseOneSet and 499 for other response
// kinds.
int32_t fit_message(const AnalysisState* as, const FitRow& row) {
  return row.statistic == 17 && as->response_kind != kResponseOneSet ? 499 : row.message;
}

}  // namespace

// Fills the entry of one kind with a line for each condition that holds. It reads the flags
// through as->available, so the probe in show_analysis_info must have finished first. The entry is
// not reset, so a second call for the same kind would append its lines again.
void show_stmt_info(EngineContext* ctx, ShowWork* w, int32_t kind) {
  if (kind < 1 || kind > 6 || w->stmt_lists == nullptr) return;
  const AnalysisState* as = ctx->analysis;
  const uint8_t* a = as->available;
  const ModelDescription* md = as->model_description;
  const DesignState* ds = ctx->model != nullptr ? ctx->model->design : nullptr;
  const bool h = a[3] != 0 || a[13] != 0;
  const bool data = ds != nullptr && ds->source != nullptr && ds->source->data_set != nullptr;
  const bool cont_means_missing = md != nullptr && md->class_var_count > 0 &&
                                  md->cont_var_count > 0 && !(a[8] != 0 && a[9] != 0);
  const bool no_coding = as->default_coding == 0;
  struct Line {
    int32_t number;
    bool holds;
  };
  const char* text = nullptr;
  // Each candidate pairs a message number with the condition that brings it in; the order written
  // below is the order printed.
  std::vector<Line> lines;
  switch (kind) {
    case kKindTest:
      text = "TEST";
      lines = {{403, a[1] == 0},       {404, a[2] == 0}, {405, no_coding},
               {411, !h || a[4] == 0}, {412, a[0] == 0}, {413, a[11] == 0}};
      break;
    case kKindLsmeans:
    case kKindSlice:
      text = "LSMEANS, SLICE";
      lines = {{399, !h},        {403, a[1] == 0}, {404, a[2] == 0},         {405, no_coding},
               {410, a[0] == 0}, {406, !data},     {409, cont_means_missing}};
      break;
    case kKindLsmestimate:
      text = "LSMESTIMATE";
      lines = {{399, !h},        {403, a[1] == 0}, {404, a[2] == 0},
               {405, no_coding}, {406, !data},     {409, cont_means_missing}};
      break;
    case kKindScore:
      text = "SCORE";
      lines = {{407, !data}, {401, a[1] == 0}, {402, a[2] == 0}};
      break;
    case kKindEstimate:
      text = "ESTIMATE";
      lines = {{399, !h}, {403, a[1] == 0}, {404, a[2] == 0}, {405, no_coding}};
      break;
    default:
      return;
  }
  StmtInfoEntry* e = &w->stmt_lists[kind];
  const auto n = static_cast<int32_t>(std::strlen(text));
  e->text = pool_copy(ctx, w->pool, text, n);
  e->length = n;
  // For ESTIMATE with h true, flag 1 set, flag 2 clear and a nonzero default_coding, only 404 is
  // appended.
  for (const Line& l : lines) {
    if (l.holds) append_line(ctx, w, e, l.number);
  }
  // An entry without limits gets message 400 as its one line; with an empty list the table would
  // skip the statement altogether.
  if (e->line_count == 0) append_line(ctx, w, e, 400);
}

void show_analysis_info(EngineContext* ctx, ShowWork* w) {
  AnalysisState* as = ctx->analysis;
  if (as->available == nullptr) return;
  // The probe works on a copy of the flags: it finds out what could be had
  // and changes nothing.
  uint8_t flags[kAvailableFlagCount];
  std::memcpy(flags, as->available, sizeof(flags));
  // The copy lives on this stack frame, so the saved pointer must be put back and query_only
  // cleared on every way out. A return added between here and the end would leave as->available
  // dangling.
  uint8_t* saved = as->available;
  as->available = flags;
  as->query_only = 1;
  for (int32_t code : {kShowCodeFitInfo, kShowCodeParameters, kShowCodeCovariance, kShowCodeXpX}) {
    show_quantity_ensure(ctx, code, 0);
  }
  if (flags[0] != 0) {
    flags[3] = flags[4] = flags[11] = 1;
  } else {
    for (int32_t code : {kShowCodeHermite, kShowCodeXpXI, kShowCodeSweepDf}) {
      if (flags[show_available_flag(code)] == 0) show_quantity_ensure(ctx, code, 0);
    }
  }
  for (int32_t code : {kShowCodeContMeans, kShowCodeContMeansNM, kShowCodeEffectMeans}) {
    show_quantity_ensure(ctx, code, 0);
  }
  // Zeroing matters twice: append_line relies on null list ends, and kinds never filled keep a
  // null first and are passed over when printing.
  w->stmt_lists = static_cast<StmtInfoEntry*>(engine_alloc(
      ctx, w->pool, kStmtInfoCount * static_cast<int64_t>(sizeof(StmtInfoEntry)), kAllocZeroed));
  // The order of these calls does not show in the table, which walks the entries by index.
  for (int32_t kind : {1, 2, 3, 6, 5, 7}) show_stmt_info(ctx, w, kind);

  int32_t text_width = 0;
  int32_t line_width = 0;
  for (int32_t k = 0; k < kStmtInfoCount; ++k) {
    const StmtInfoEntry& e = w->stmt_lists[k];
    text_width = std::max(text_width, e.length);
    for (const StmtInfoLine* l = e.first; l != nullptr; l = l->next) {
      line_width = std::max(line_width, l->length);
    }
  }
  // Both columns share the label buffer: longer lines are cut to what is left.
  text_width = std::min(text_width, as->label_buffer_size);
  // The statement text is served first. With a buffer of 100 and a text width of 14, a line of 120
  // is cut to 86; if the text takes the whole buffer, the line width is 0.
  line_width = std::max(0, std::min(line_width, as->label_buffer_size - text_width));

  OutputTable* t = as->out_table;
  const ItemStoreHandle* s = ctx->model->in_store;
  const auto name_length = static_cast<int32_t>(strnlen(s->full_name, sizeof(s->full_name)));
  HostString* label =
      wqStringFromMessageArgs(kMessageGroupEngine, kMsgShowAnalysisInfo, name_length, s->full_name);
  outtab_define(t, label, nullptr, 0, "AnalysisInfo", 0);
  // The two columns lie side by side in the buffer, so one fill from stmt over both widths blanks
  // a whole row.
  char* stmt = as->label_buffer;
  char* info = as->label_buffer + text_width;
  outtab_add_char_column(t, text_width, stmt, kMsgShowBlankLabel, "Stmt");
  outtab_add_char_column(t, line_width, info, kMsgShowBlankLabel, "Info");
  outtab_end_columns(t);
  show_detail::set_template(ctx, "Analysis");
  bool first_entry = true;
  for (int32_t k = 0; k < kStmtInfoCount; ++k) {
    const StmtInfoEntry& e = w->stmt_lists[k];
    if (e.first == nullptr) continue;
    // A blank row separates two statements; none comes before the first.
    if (!first_entry) {
      std::memset(stmt, ' ', static_cast<size_t>(text_width + line_width));
      outtab_emit_row(t);
    }
    first_entry = false;
    bool first_line = true;
    for (const StmtInfoLine* l = e.first; l != nullptr; l = l->next) {
      std::memset(stmt, ' ', static_cast<size_t>(text_width + line_width));
      // The statement's name stands only on its first row; the rows that follow leave that column
      // blank.
      if (first_line)
        std::memcpy(stmt, e.text, static_cast<size_t>(std::min(e.length, text_width)));
      std::memcpy(info, l->text, static_cast<size_t>(std::min(l->length, line_width)));
      first_line = false;
      outtab_emit_row(t);
    }
  }
  outtab_close(t);
  as->query_only = 0;
  as->available = saved;
}

// Goes over kFitRows twice, first to size the label column and then to emit the rows. Without a
// fit record no table is opened, and the result is 0 in either case.
int32_t show_fit_statistics(EngineContext* ctx, ShowWork*) {
  AnalysisState* as = ctx->analysis;
  show_quantity_ensure(ctx, kShowCodeFitInfo, 0);
  const FitInfoRecord* fi = ctx->model != nullptr ? ctx->model->fit_info : nullptr;
  if (fi == nullptr) return 0;
  // Only missing code 1 hides a statistic; a value with another missing code keeps its row.
  auto shown = [&](const FitRow& r) { return missing::code(fi->values[r.statistic]) != 1; };
  int32_t longest = 0;
  for (const FitRow& r : kFitRows) {
    if (shown(r)) longest = std::max(longest, message_length(fit_message(as, r)));
  }
  // Zero means that no statistic is shown or that none of the shown ones has a label text.
  if (longest == 0) return 0;
  OutputTable* t = as->out_table;
  const int32_t width = std::min(as->label_buffer_size, longest);
  // The Value column is bound to this variable's address, so it must be set before each row is
  // emitted and stay in scope while rows are written.
  double value = 0.0;
  outtab_define(t, nullptr, nullptr, kMsgShowFitStatistics, "FitStatistics", 0);
  if (ctx->item_set != nullptr) outtab_add_by_columns(t, ctx->item_set);
  outtab_add_char_column(t, width, as->label_buffer, kMsgShowDescr, "Descr");
  outtab_add_double_column(t, &value, kMsgShowValue, "Value");
  outtab_end_columns(t);
  show_detail::set_template(ctx, "FitStatistics");
  for (const FitRow& r : kFitRows) {
    if (!shown(r)) continue;
    // message_text does not pad, so without the fill a short label would keep the tail of a longer
    // one before it.
    std::memset(as->label_buffer, ' ', static_cast<size_t>(width));
    message_text(fit_message(as, r), as->label_buffer, width);
    value = fi->values[r.statistic];
    outtab_emit_row(t);
  }
  outtab_close(t);
  return 0;
}
