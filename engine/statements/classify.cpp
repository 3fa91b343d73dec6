// Reading parsed statements, classifying them into kinds and checking them
// against the calling procedure's output settings.
#include <cmath>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "engine/statements/statements.h"
#include "host/binding.h"
#include "host/missing.h"
#include "host/output.h"
#include "host/services.h"

namespace {

// The keywords in the order they are tried: a keyword matches when the
// statement keyword's first `length` characters equal it.
struct KeywordTest {
  const char* keyword;
  int32_t length;
  int32_t kind;
};
// The first match wins, so LSMEANS has to stand before LSMEAN. In the other order a LSMEANS
// statement would match on 6 characters, and its recorded name would lose the final S.
constexpr KeywordTest kKeywordTests[] = {
    {"TEST", 4, kKindTest},
    {"LSMEANS", 7, kKindLsmeans},
    {"LSMEAN", 6, kKindLsmeans},
    {"SHOW", 4, kKindShow},
    {"SCORE", 5, kKindScore},
    {"ESTIMATE", 8, kKindEstimate},
    {"LSMESTIMATE", 11, kKindLsmestimate},
    {"SLICE", 5, kKindSlice},
    {"EFFECTPLOT", 10, kKindEffectplot},
    {"CODE", 4, kKindCode},
};

// The kinds that stmt_classify refuses when the analysis has default_coding 0.
bool needs_default_coding(int32_t kind) {
  return kind == kKindTest || kind == kKindLsmeans || kind == kKindLsmestimate ||
         kind == kKindSlice;
}

// Lengths are compared first, so a name that merely begins with the given one does not match;
// without a caller the answer is false.
bool caller_is(const EngineContext* ctx, const char* name) {
  const CallerInfo* c = ctx->caller;
  const auto n = static_cast<int32_t>(std::strlen(name));
  return c != nullptr && c->procedure_name_length == n &&
         std::memcmp(c->procedure_name, name, static_cast<size_t>(n)) == 0;
}

}  // namespace

StatementNode* stmt_list_first() {
  HostTask* task = host_current_task();
  if (task == nullptr || task->statements == nullptr) return nullptr;
  return task->statements->first;
}

// The slot readers below all go through this bounds check, so a null node, a node without options
// or an index outside 0 to slot_count - 1 comes back as their "absent" answer.
const StatementOptionSlot* stmt_slot(const StatementNode* node, int32_t k) {
  if (node == nullptr || node->options == nullptr || k < 0 || k >= node->slot_count) {
    return nullptr;
  }
  return &node->options[k];
}

double stmt_slot_value(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  return s != nullptr && s->present != 0 ? s->value : missing::ordinary();
}

EffectSpec* const* stmt_slot_effect_specs(const StatementNode* node, int32_t k, int32_t* count) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  // The list pointer is untyped, so the kind must be tested before the cast. The count is written
  // as 0 when the test fails, and a loop over it then does nothing.
  const bool bound = s != nullptr && s->present != 0 && s->kind == kSlotEffectSpecs &&
                     s->count > 0 && s->list != nullptr;
  if (count != nullptr) *count = bound ? s->count : 0;
  return bound ? static_cast<EffectSpec* const*>(s->list) : nullptr;
}

HostDataSet* stmt_slot_data_set(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  // Here the list pointer is itself the handle, so unlike the list readers this one does not look
  // at the count.
  if (s == nullptr || s->present == 0 || s->kind != kSlotDataSetHandle) return nullptr;
  return static_cast<HostDataSet*>(s->list);
}

int32_t stmt_slot_count(const StatementNode* node, int32_t k) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  return s != nullptr && s->present != 0 ? s->count : 0;
}

// On false, *first is left untouched, so a default set beforehand by the caller survives.
bool stmt_slot_first_int(const StatementNode* node, int32_t k, int32_t* first) {
  const StatementOptionSlot* s = stmt_slot(node, k);
  if (s == nullptr || s->present == 0 || s->count <= 0 || s->list == nullptr ||
      s->kind != kSlotIntList) {
    return false;
  }
  *first = static_cast<const int32_t*>(s->list)[0];
  return true;
}

// Bits count from the least significant: bit 3 tests mask 8. Neither the node nor the byte index
// is checked, so both must be valid.
bool stmt_bit(const StatementNode* node, int32_t byte, int32_t bit) {
  return (node->option_bits[byte] & (1u << bit)) != 0;
}

bool stmt_has_stamp(const StatementNode* node) {
  const StatementOptionSlot* s = stmt_slot(node, kStampSlot);
  if (s == nullptr || missing::is_missing(s->value)) return false;
  // The fraction is dropped before comparing, so a value of the stamp plus 0.5 still counts as
  // stamped.
  return std::trunc(s->value) == static_cast<double>(kStatementStamp);
}

bool stmt_asks_graphics(const StatementNode* node, int32_t kind) {
  switch (kind) {
    case kKindEstimate:
    case kKindLsmestimate:
      return statement_asks_graphics(*node, PlotStatement::Estimate);
    case kKindLsmeans:
    case kKindSlice:
      return statement_asks_graphics(*node, PlotStatement::Lsmeans);
    case kKindEffectplot:
      return statement_asks_graphics(*node, PlotStatement::EffectPlot);
    default:
      return false;
  }
}

// Returns kKindNone for an unknown keyword, a kind refused for its coding, a kind turned off or a
// statement without the stamp. With no analysis state, only keyword and stamp decide, and
// kind_flag is not written.
int32_t stmt_classify(EngineContext* ctx, const StatementNode* node, uint8_t count_it,
                      uint8_t** kind_flag) {
  AnalysisState* as = ctx->analysis;
  if (as != nullptr && as->stmt_name != nullptr) {
    // Blanking first keeps the tail of a longer earlier name from showing behind a shorter one.
    std::memset(as->stmt_name, ' ', kStmtNameSize);
  }
  const bool stamped = stmt_has_stamp(node);
  for (const KeywordTest& t : kKeywordTests) {
    // Only the table entry's length is compared, so longer keywords with the same beginning match
    // too. The keyword buffer must be readable for 11 characters, the longest entry.
    if (std::memcmp(node->keyword, t.keyword, static_cast<size_t>(t.length)) != 0) continue;
    if (stamped && needs_default_coding(t.kind) && as != nullptr && as->default_coding == 0) {
      // The note and the raised status come once per analysis state; later statements of these
      // kinds are refused silently.
      if (as->kinds_note_given == 0) {
        // SIGMAR fits its own kinds of model, so its users get a note that speaks
        // of them; every other caller gets the general note.
        wqMessageIssue(kMessageGroupEngine, caller_is(ctx, "SIGMAR")
                                                ? kMsgKindsNeedDefaultCodingSigmar
                                                : kMsgKindsNeedDefaultCoding);
        raise_worst(ctx, 4);
        as->note_given = 1;
        as->kinds_note_given = 1;
      }
      return kKindNone;
    }
    int32_t kind = t.kind;
    if (as != nullptr) {
      // Counting comes before the off flag and the stamp are looked at, so statements rejected by
      // those are counted too, while those refused for their coding are not.
      if (count_it == 1) ++as->stmt_count[kStmtCountIndex[kind]];
      as->stmt_name_len = t.length;
      // The caller receives a pointer into the analysis state: a value written through it decides
      // how the next statement of this kind is classified.
      uint8_t* flag = &as->kind_off[kKindOffIndex[kind]];
      if (kind_flag != nullptr) *kind_flag = flag;
      if (*flag != 0) kind = kKindNone;
    }
    if (!stamped) return kKindNone;
    if (kind != kKindNone && as != nullptr && as->stmt_name != nullptr) {
      std::memcpy(as->stmt_name, node->keyword, static_cast<size_t>(as->stmt_name_len));
    }
    return kind;
  }
  return kKindNone;
}

// Returns 1 when noprint leaves the statement nothing to do, otherwise 0. The three once flags
// belong to the caller, must not be null, and limit each note to one appearance; once1 serves both
// graphics mismatch notes.
int32_t stmt_check(EngineContext* ctx, const StatementNode* node, int32_t kind, uint8_t* once1,
                   uint8_t* once2, uint8_t* once3) {
  CallerInfo* caller = ctx->caller;
  if (caller != nullptr && caller->output != nullptr) {
    OutputAttribute graphics{};
    graphics.key = kKeyGraphics;
    graphics.type = kAttrIntPair;
    const int32_t status = object_query_attributes(caller->output, 1, &graphics);
    if (status < 0) {
      status_check_or_abort(status);
    } else if (graphics.value[4] == 0) {
      // This function sets output_off but does not clear it, so a later query that finds graphics
      // on leaves an earlier 1 in place.
      ctx->output_off = 1;
    }
  }
  const bool runs_without_print = kind == kKindScore || kind == kKindCode;
  // For this caller noprint alone decides, without any notes, but the query above has already had
  // its effect on output_off.
  if (caller_is(ctx, "QPO")) {
    return ctx->noprint != 0 && !runs_without_print ? 1 : 0;
  }
  if (ctx->noprint != 0) {
    // These kinds still return 1 below; the note only tells the user that the requested graphics
    // are lost as well.
    if ((kind == kKindEstimate || kind == kKindLsmestimate || kind == kKindLsmeans ||
         kind == kKindSlice) &&
        stmt_asks_graphics(node, kind) && *once2 == 0) {
      *once2 = 1;
      wqMessageIssue(kMessageGroupThreads, kMsgGraphicsWithNoPrint);
    }
    if (kind == kKindEffectplot) {
      if (*once3 == 0) {
        *once3 = 1;
        wqMessageIssue(kMessageGroupEngine, kMsgEffectPlotNoPrint);
      }
      return 1;
    }
    return runs_without_print ? 0 : 1;
  }
  const bool g = ctx->output_off != 0;
  const bool s = ctx->graphics_option != 0;
  // When both flags agree there is nothing to reconcile, and ctx->graphics keeps its value.
  if (g == s) return 0;
  if (g) {
    // Only this direction, output off without the graphics option, raises the status to at least
    // 4; the opposite one just issues a note.
    if (stmt_asks_graphics(node, kind) && *once1 == 0) {
      *once1 = 1;
      wqMessageIssue(kMessageGroupThreads, kMsgGraphicsOff);
      raise_worst(ctx, 4);
    }
  } else if (stmt_asks_graphics(node, kind) && *once1 == 0) {
    *once1 = 1;
    wqMessageIssue(kMessageGroupEngine, kMsgPlotsSuppressed);
  }
  // Cleared on either mismatch, even if this statement asked for no graphics or its note was given
  // before. The statement itself still runs.
  ctx->graphics = 0;
  return 0;
}

int32_t stmt_not_available(EngineContext* ctx, const char* keyword) {
  const AnalysisState* as = ctx != nullptr ? ctx->analysis : nullptr;
  // The recorded name is passed with its length because the buffer is blank-padded; the keyword
  // argument stands in when no name length is recorded.
  if (as != nullptr && as->stmt_name != nullptr && as->stmt_name_len > 0) {
    wqMessageIssue(kMessageGroupEngine, kMsgStatementNotAvailable, as->stmt_name_len,
                   as->stmt_name);
  } else {
    wqMessageIssue(kMessageGroupEngine, kMsgStatementNotAvailable,
                   static_cast<int32_t>(std::strlen(keyword)), keyword);
  }
  return kStatusKindOff;
}
