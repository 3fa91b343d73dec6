// The whole scoring program of one CODE statement: banner, BY-group guard,
// the used effects and inputs, the naming bridge and its check of the
// inputs, declarations, the missing check of the interval inputs, design
// variables, the empty-cell checks, the averages, the linear predictors, the
// predicted values and the closing lines.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/fit/fit_quantities.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "numeric/links.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace {

constexpr int32_t kFormatBufferSize = 256;
constexpr int32_t kStatusFailed = 11;
constexpr int32_t kStatusWarning = 4;
// Smallest status returned when the response means cannot be obtained; a larger one from the fit
// is passed on.
constexpr int32_t kStatusMeansMissing = 1012;
constexpr int32_t kMessageMeansMissing = 923;
constexpr int32_t kMessageInputRefused = 921;
constexpr char kBridgeName[] = "dravenul";

// The text is borrowed from the model and not copied, and the length excludes trailing blanks, so
// print it by length.
struct Name {
  int32_t length;
  const char* text;
};

Name variable_name(const ModelVariable* v) {
  if (v == nullptr || v->descriptor == nullptr || v->descriptor->name == nullptr) return {0, ""};
  return {text_trimmed_length(v->descriptor->name, v->descriptor->name_length),
          v->descriptor->name};
}

// The base name is used when the effect has no name of its own, and an empty name when both are
// null.
Name effect_name(const ModelEffect& e) {
  const char* n = e.name != nullptr ? e.name : e.base_name;
  if (n == nullptr) return {0, ""};
  return {text_trimmed_length(n, static_cast<int32_t>(std::strlen(n))), n};
}

// The model must not be null; write_program tests it before the layout is made.
bool has_intercept(const ModelDescription* m) {
  return (m->coding_flags & kCodingNoIntercept) == 0;
}

void skip_goto(CodeOptions* o) {
  wqLinePrintf("goto %w%*v%w;", static_cast<int32_t>(o->skip_label_length), o->skip_label);
  // code_write_predictions reads this flag when it decides on the label, so a jump must be written
  // through this function to have a target.
  o->skip_label_used = 1;
}

// The lines of an observation the model cannot score: with the averages it
// is marked (warning letter at position, M missing or U unknown cell) and
// imputed; without them it is flagged and the code jumps to the skip label.
void unusable_lines(CodeOptions* o, int32_t position, char letter) {
  // The averages mode only marks the observation and lets the code run on to averages_block, so
  // several checks can leave their letters in _WARN_. The other mode leaves at the first failed
  // check.
  if (o->averages != 0) {
    wqLinePrintf("substr(_WARN_,%i,1) = '%c';", position, letter);
    wqLinePrintf("_PQT_IMPUTE = 1;");
  } else {
    wqLinePrintf("_PQT_BAD=1;");
    skip_goto(o);
  }
}

// The number of linear predictors, the first effect and the first
// coefficient of the main model's terms.
struct TermLayout {
  int32_t f;
  int32_t first_effect;
  int32_t first_coefficient;
};
TermLayout term_layout(const EngineContext* ctx, const ModelDescription* m) {
  const bool intercept = has_intercept(m);
  const int32_t K = ctx->analysis != nullptr ? ctx->analysis->response_levels : 0;
  if (ctx->link == kLinkGeneralizedLogit) {
    // There is a predictor for each level but the last, and the intercepts come first in the
    // coefficients. Three levels with an intercept give 2 predictors, first effect 1 and first
    // coefficient 2.
    const int32_t f = std::max(K - 1, 1);
    return {f, intercept ? 1 : 0, intercept ? f : 0};
  }
  // The range test relies on the cumulative links being numbered consecutively.
  if (ctx->link >= static_cast<int32_t>(kLinkCumulativeProbit) &&
      ctx->link <= static_cast<int32_t>(kLinkCumulativeLoglog)) {
    // One shared predictor, preceded by K - 1 intercepts: with 4 levels the terms start at
    // coefficient 3. Effect 0 is skipped here without asking for the intercept flag.
    return {1, 1, std::max(K - 1, 0)};
  }
  return {1, intercept ? 1 : 0, intercept ? 1 : 0};
}

// The used effects and their inputs. An effect is used when one of
// its coefficients is not zero (a missing one counts).
int32_t* used_flags(EngineContext* ctx, CodeWriterWork* work, const ModelDescription* m,
                    const TermLayout& layout) {
  const int32_t ne = m->effect_count;
  const int32_t nc = m->cont_var_count;
  // One array holds three runs of flags: effects, continuous variables, classification variables.
  // With 3 effects and 2 continuous variables, classification variable 1 is at 3 + 2 + 1 = 6.
  // missing_check and write_program use the same offsets.
  const int32_t total = ne + nc + m->class_var_count;
  // At least one element is requested, so a model without effects or variables still gets an
  // array.
  auto* flags = static_cast<int32_t*>(
      engine_alloc(ctx, work->pool, 4 * static_cast<int64_t>(std::max(total, 1)), kAllocZeroedShort));
  const double* b = ctx->analysis != nullptr ? ctx->analysis->parameters : nullptr;
  int64_t position = layout.first_coefficient;
  for (int32_t e = layout.first_effect; e < ne; ++e) {
    const ModelEffect& effect = m->effects[e];
    // An effect owns a run of columns times predictors, so 3 columns with 2 predictors take 6
    // coefficients.
    const int64_t count = static_cast<int64_t>(effect.column_count) * layout.f;
    bool used = false;
    // Stops at the first nonzero value. Without estimates no effect counts as used.
    for (int64_t k = 0; b != nullptr && k < count && !used; ++k) used = b[position + k] != 0.0;
    // The position moves on before the unused effect is skipped; otherwise all later effects would
    // read the wrong coefficients.
    position += count;
    if (!used) continue;
    flags[e] = 1;
    // An input is marked through the used effects that contain it, so one that occurs only in
    // unused effects is not required in the scored data.
    for (int32_t k = 0; k < effect.cont_member_count; ++k) flags[ne + effect.cont_members[k]] = 1;
    for (int32_t k = 0; k < effect.class_count; ++k) {
      flags[ne + nc + effect.class_members[k]] = 1;
    }
  }
  return flags;
}

// The level indices of column c of an effect (its classification members in
// order).
const int32_t* column_tuple(const ModelEffect& e, int32_t c) {
  if (e.column_levels != nullptr) {
    // Each row has tuple_width entries, of which the constructed ones come first and are passed
    // over. For column 2 with width 3 and one constructed entry the offset is 2 * 3 + 1 = 7.
    return e.column_levels + static_cast<int64_t>(c) * e.tuple_width + e.constructed_count;
  }
  if (e.level_table == nullptr) return nullptr;
  // This table holds classification levels alone, so a row is class_count wide.
  return e.level_table + static_cast<int64_t>(c) * e.class_count;
}

// The effects some of whose level combinations have no column.
CodeEmptyCellRecord* empty_cells(EngineContext* ctx, CodeWriterWork* work,
                                 const ModelDescription* m) {
  bool any = false;
  std::vector<uint8_t> effect_flags(static_cast<size_t>(m->effect_count), 0);
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& effect = m->effects[e];
    // The check is about combinations, so effects with fewer than two classification variables are
    // left out.
    if (effect.class_count < 2) continue;
    // Kept as a double because the product of many level counts could overflow an integer.
    double cells = 1.0;
    for (int32_t k = 0; k < effect.class_count; ++k) {
      cells *= m->class_vars[effect.class_members[k]].level_count;
    }
    // Factors with 3 and 4 levels make 12 cells; an effect with 10 columns lacks two of them and
    // is flagged.
    if (static_cast<double>(effect.column_count) < cells) {
      effect_flags[static_cast<size_t>(e)] = 1;
      any = true;
    }
  }
  // Null means that no effect needs a check, and write_program then writes none.
  if (!any) return nullptr;
  auto* r = engine_alloc_record<CodeEmptyCellRecord>(ctx, work->pool, kAllocZeroedShort);
  r->effect_count = m->effect_count;
  r->variable_count = m->class_var_count;
  auto* bytes = static_cast<uint8_t*>(
      engine_alloc(ctx, work->pool, static_cast<int64_t>(m->effect_count) + m->class_var_count + 1,
                   kAllocZeroedShort));
  r->effect_flags = bytes;
  // Both flag arrays share one allocation: effects first, variables right behind them.
  r->variable_flags = bytes + m->effect_count;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    if (effect_flags[static_cast<size_t>(e)] == 0) continue;
    r->effect_flags[e] = 1;
    const ModelEffect& effect = m->effects[e];
    // Marks the level variables the checks will read; empty_cell_checks uses this for its drop
    // list.
    for (int32_t k = 0; k < effect.class_count; ++k) r->variable_flags[effect.class_members[k]] = 1;
  }
  return r;
}

// The naming bridge, loaded and its entry called; null after a
// failure (the log line written).
NamingBridge* load_bridge(EngineContext* ctx, CodeWriterWork* work) {
  auto* bridge = engine_alloc_record<NamingBridge>(ctx, work->pool, kAllocZeroedShort);
  void* handle = nullptr;
  void* entry = nullptr;
  int64_t word = 0;
  // Each step runs only when the one before it succeeded, so the entry is not looked up on a null
  // handle.
  bool ok = wqModuleLoad(&handle, kBridgeName, 3, 1, 0, 1) == 0 && handle != nullptr;
  if (ok) {
    bridge->module_handle = handle;
    ok = wqModuleEntryGet(handle, &entry) == 0;
  }
  // A lookup that succeeds with a null entry is not a failure here. The bridge then has no check
  // function, and input_accepted refuses the inputs.
  if (ok && entry != nullptr) ok = reinterpret_cast<NamingBridgeEntry>(entry)(bridge, &word) == 0;
  // Stored even after a failure, so that the release step of write_program can still call a
  // finalizer that was set.
  work->options->bridge = bridge;
  if (!ok) {
    wqLogPrintf("%1zCould not load %s bridge.", kBridgeName);
    return nullptr;
  }
  return bridge;
}

// The bridge's check of one input variable: true when accepted.
bool input_accepted(NamingBridge* bridge, const Name& n) {
  // Without a check function no input is accepted.
  if (bridge->input_check == nullptr) return false;
  InputCheckRequest request{};
  request.name_length = n.length;
  request.name = n.text;
  return bridge->input_check(bridge, 0, &request) == 0;
}

void banner(const EngineContext* ctx) {
  const CallerInfo* caller = ctx->caller;
  const int32_t n = caller != nullptr ? caller->procedure_name_length : 0;
  wqLinePrintf("*****************************************;");
  wqLinePrintf("** QOR Scoring Code for PROC %*s;", n,
               caller != nullptr ? caller->procedure_name : "");
  wqLinePrintf("*****************************************;");
  wqLineEnd(nullptr);
}

// The guard that limits the code to the current BY group.
void by_guard(CodeWriterWork* work) {
  // Opens a do block that write_program closes at its end under the same by_count test. Everything
  // written between them applies to this BY group only.
  CodeOptions* o = work->options;
  char format[kFormatBufferSize];
  for (int32_t k = 0; k < work->by_count; ++k) {
    const VariableDescriptor* d = work->by_vars[k];
    // Lengths and offsets come in pairs per variable, and the odd index holds the formatted value:
    // variable 1 uses index 3.
    const int32_t formatted = work->by_lengths[2 * k + 1];
    wqLinePrintf("drop _byvar%i; length _byvar%i $ %i;", k, k, formatted);
    const int32_t format_length = code_put_format(d, d->formatted_length, format);
    // The generated code compares formatted text, left-aligned and trimmed, so the stored value
    // has to be brought to the same form below.
    wqLinePrintf("_byvar%i=left(trim(put(%w%*v%w, %*s)));", k,
                 text_trimmed_length(d->name, d->name_length), d->name, format_length, format);
  }
  for (int32_t k = 0; k < work->by_count; ++k) {
    wqTextPrintf(k == 0 ? "if " : " and ");
    wqTextPrintf("_byvar%i = ", k);
    const char* value = work->by_buffer + work->by_offsets[2 * k + 1];
    int32_t length = work->by_lengths[2 * k + 1];
    // Removes leading blanks to match the left() above: "   12" of length 5 becomes "12" of length
    // 2.
    while (length > 0 && *value == ' ') {
      ++value;
      --length;
    }
    zcodqs(o, value, length, kQuoteTrim);
  }
  wqLinePrintf(" then do;");
  zcodind(o, 3);
}

// The missing check of the interval inputs.
void missing_check(EngineContext* ctx, CodeOptions* o, const ModelDescription* m,
                   const int32_t* used) {
  // Collects the offset, the used continuous inputs and all continuous inputs of the
  // zero-inflation model. A variable of both models is listed twice, which does not change whether
  // the count is above zero.
  std::vector<Name> inputs;
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  if (design != nullptr && design->offset_var != nullptr) {
    inputs.push_back(variable_name(design->offset_var));
  }
  for (int32_t v = 0; v < m->cont_var_count; ++v) {
    if (used[m->effect_count + v] != 0) inputs.push_back(variable_name(&m->cont_vars[v]));
  }
  const ModelDescription* zi = ctx->zero_inflated != 0 ? code_zi_model(ctx) : nullptr;
  for (int32_t v = 0; zi != nullptr && v < zi->cont_var_count; ++v) {
    inputs.push_back(variable_name(&zi->cont_vars[v]));
  }
  // Nothing is written without inputs, since nmiss needs an argument.
  if (inputs.empty()) return;
  wqLinePrintf("*** Check interval variables for missing values;");
  wqTextPrintf("if nmiss(");
  for (size_t k = 0; k < inputs.size(); ++k) {
    // The last name closes the parenthesis, the others add a comma.
    wqTextPrintf(k + 1 < inputs.size() ? "%w%*v,%w" : "%w%*v)%w", inputs[k].length, inputs[k].text);
  }
  wqLinePrintf(" then do;");
  zcodind(o, 3);
  // Position 1 of _WARN_ belongs to missing inputs; the empty-cell checks use position 2.
  unusable_lines(o, 1, 'M');
  zcodind(o, -3);
  wqLinePrintf("end;");
  wqLineEnd(nullptr);
}

// The checks that an observation's level combination has a column.
void empty_cell_checks(CodeOptions* o, const ModelDescription* m) {
  // The record must exist; write_program calls this only when empty_cells returned one.
  const CodeEmptyCellRecord* r = o->empty_cells;
  wqTextPrintf("drop _foo");
  for (int32_t v = 0; v < r->variable_count; ++v) {
    // Only level variables of flagged effects are named, and _foo is the shared work variable of
    // all checks.
    if (r->variable_flags[v] != 0) wqTextPrintf(" %w__%i", v);
  }
  wqLinePrintf(";");
  for (int32_t e = 0; e < r->effect_count; ++e) {
    if (r->effect_flags[e] == 0) continue;
    const ModelEffect& effect = m->effects[e];
    const Name n = effect_name(effect);
    wqLinePrintf("*** Empty Cells for %*v;", n.length, n.text);
    const int32_t* members = effect.class_members;
    // An observation with a missing level index is not tested for an empty cell.
    wqTextPrintf("if not (__%i = .", members[0]);
    for (int32_t k = 1; k < effect.class_count; ++k) wqTextPrintf("%w or __%i = .", members[k]);
    wqTextPrintf(")");
    wqLinePrintf(" then do;");
    zcodind(o, 3);
    wqLinePrintf("_foo = __%i;", members[0]);
    for (int32_t k = 1; k < effect.class_count; ++k) {
      // Folds the level indices into one number, like digits with a different base at each place.
      // For factors with 3 and 4 levels, indices 2 and 1 give 2 * 4 + 1 = 9.
      wqLinePrintf("_foo = _foo * %i + __%i;", m->class_vars[members[k]].level_count, members[k]);
    }
    wqTextPrintf("if not (_foo in (");
    for (int32_t c = 0; c < effect.column_count; ++c) {
      const int32_t* tuple = column_tuple(effect, c);
      int64_t code = tuple != nullptr ? tuple[0] : 0;
      for (int32_t k = 1; tuple != nullptr && k < effect.class_count; ++k) {
        // Must stay the same formula as the generated _foo lines, in the same member order, or
        // existing cells would be reported as empty.
        code = code * m->class_vars[members[k]].level_count + tuple[k];
      }
      // The last code closes both the list and the condition.
      wqTextPrintf(c + 1 < effect.column_count ? "%w%i," : "%w%i))", static_cast<int32_t>(code));
    }
    wqLinePrintf(" then do;");
    zcodind(o, 3);
    unusable_lines(o, 2, 'U');
    zcodind(o, -3);
    wqLinePrintf("end;");
    zcodind(o, -3);
    wqLinePrintf("end;");
    wqLineEnd(nullptr);
  }
}

// The averages used when inputs are missing or invalid.
void averages_block(EngineContext* ctx, CodeOptions* o) {
  const int32_t w = o->number_width;
  const int32_t c = o->format_code;
  const double* means = ctx->analysis->ymean;
  // Without stored means the averages are written as 0.
  const auto mean = [&](int32_t k) { return means != nullptr ? means[k] : 0.0; };
  wqLinePrintf("*** If missing or invalid inputs, use averages;");
  wqTextPrintf("if _PQT_IMPUTE > 0");
  wqLinePrintf(" then do;");
  zcodind(o, 3);
  if (ctx->distribution == distribution::kBinomial) {
    wqLinePrintf("_P0 = %-*.*f;", w, c, mean(0));
    // The second probability is the complement, so a mean of 0.3 gives 0.7 here.
    wqLinePrintf("_P1 = %-*.*f;", w, c, 1.0 - mean(0));
  } else if (ctx->distribution == distribution::kBinary ||
             ctx->distribution == distribution::kMultinomial) {
    const int32_t L = ctx->analysis->response_levels;
    for (int32_t i = 0; i < L; ++i) {
      // The written order of levels can differ from the stored one. With the order 2, 0, 1 the
      // variable _P0 receives the mean of level 2; without an order the index is used as it is.
      const int32_t level = o->response_order != nullptr ? o->response_order[i] : i;
      wqLinePrintf("_P%i = %-*.*f;", i, w, c, mean(level));
    }
  } else {
    // This is a mean and not a linear predictor, which is correct because the jump below lands
    // behind the inverse link.
    wqLinePrintf("_LP0 = %-*.*f;", w, c, mean(0));
  }
  // Skips the linear predictors and links, which would overwrite the averages with results from
  // unusable inputs.
  skip_goto(o);
  zcodind(o, -3);
  wqLinePrintf("end;");
  wqLineEnd(nullptr);
}

// The linear predictors of the main model and of the zero-inflation
// model.
void linear_predictors(EngineContext* ctx, CodeWriterWork* work, const ModelDescription* m,
                       const TermLayout& layout) {
  const CodeOptions* o = work->options;
  wqLinePrintf("*** Compute Linear Predictors;");
  wqTextPrintf("drop _LP0");
  for (int32_t k = 1; k < layout.f; ++k) wqTextPrintf("%w _LP%i", k);
  wqTextPrintf(";");
  wqLineEnd(nullptr);
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  const ModelVariable* offset = design != nullptr ? design->offset_var : nullptr;
  for (int32_t k = 0; k < layout.f; ++k) {
    if (offset != nullptr) {
      const Name n = variable_name(offset);
      // Every predictor starts from the offset when there is one, otherwise from 0, and the effect
      // terms are added to it.
      wqLinePrintf("_LP%i = %w%*v%w;", k, n.length, n.text);
    } else {
      wqLinePrintf("_LP%i = 0;", k);
    }
  }
  wqLineEnd(nullptr);
  const double* b = ctx->analysis->parameters;
  // Starts behind the intercepts. Those are not added here; code_write_predictions puts them in
  // with the link.
  int64_t position = layout.first_coefficient;
  for (int32_t e = layout.first_effect; e < m->effect_count; ++e) {
    if (b != nullptr) code_write_effect_terms(ctx, work, 0, e, layout.f, b + position);
    // Advances exactly as in used_flags, so both functions see the same coefficients for an
    // effect.
    position += static_cast<int64_t>(m->effects[e].column_count) * layout.f;
  }
  if (ctx->zero_inflated == 0) return;
  const ZeroInflationModel* zi = ctx->model != nullptr ? ctx->model->zi_model : nullptr;
  const ModelDescription* zm = code_zi_model(ctx);
  const double* g = zi != nullptr ? zi->zi_gamma : nullptr;
  wqLinePrintf("drop _zLP0;");
  // The first zero-inflation coefficient is the intercept and starts _zLP0; it is written as 0
  // without estimates.
  wqLinePrintf("_zLP0 = (%-*.*f);", o->number_width, o->format_code, g != nullptr ? g[0] : 0.0);
  // Effect 0 and coefficient 0 are the intercept handled above, so both counters start at 1. There
  // is a single predictor, hence no factor for the number of predictors.
  int64_t zposition = 1;
  for (int32_t e = 1; zm != nullptr && g != nullptr && e < zm->effect_count; ++e) {
    code_write_effect_terms(ctx, work, 1, e, 1, g + zposition);
    zposition += zm->effects[e].column_count;
  }
}

// Writes the program from top to bottom, so the order of the calls is the order of the generated
// code. A failure after the BY guard is carried in result rather than returned, because the
// closing lines and the release must still run.
template <class Build>
int32_t write_program(EngineContext* ctx, CodeWriterWork* work) {
  CodeOptions* o = work->options;
  int32_t result = 0;
  // 1. The response means of the averages.
  if (o->averages != 0) {
    // Asked for before any output, so this early return leaves no unfinished program or open
    // guard.
    const int32_t s = fit_quantity_ensure(ctx, kCodeYMean, true);
    if (s != 0) {
      wqMessageIssue(kMessageGroupEngine, kMessageMeansMissing);
      return std::max(s, kStatusMeansMissing);
    }
  }
  // 2. Banner, 3. BY guard.
  if (work->registration_result == 1) banner(ctx);
  if (work->by_count > 0) by_guard(work);
  const ModelDescription* m = code_main_model(ctx);
  NamingBridge* bridge = nullptr;
  // The estimates the terms and intercepts are written from.
  if (ctx->analysis != nullptr && ctx->analysis->parameters == nullptr) {
    // The status is not used; the test below looks at whether the parameters are there now.
    fit_quantity_ensure(ctx, kCodeParameters, false);
  }
  if (m == nullptr || ctx->analysis == nullptr || ctx->analysis->parameters == nullptr) {
    result = kStatusFailed;
  } else {
    // 4. Used flags and empty cells.
    const TermLayout layout = term_layout(ctx, m);
    o->used_flags = used_flags(ctx, work, m, layout);
    // Empty-cell checks apply to indicator coding only; otherwise the record is not set here.
    if (code_indicator_coding(m)) o->empty_cells = empty_cells(ctx, work, m);
    // 5. The bridge.
    bridge = load_bridge(ctx, work);
    if (bridge == nullptr) result = kStatusFailed;
    // 6. The inputs the code reads.
    if (result == 0) {
      int32_t status = 0;
      // A refused input is reported and the loop goes on, so one run names all refused inputs. The
      // warning status is turned into a failure after both loops.
      const auto check = [&](const ModelVariable* v) {
        const Name n = variable_name(v);
        if (input_accepted(bridge, n)) return;
        wqMessageIssue(kMessageGroupEngine, kMessageInputRefused, n.length, n.text);
        status = kStatusWarning;
      };
      for (int32_t v = 0; v < m->cont_var_count; ++v) {
        // Offsets follow the flag layout of used_flags; inputs of unused effects are not checked.
        if (o->used_flags[m->effect_count + v] != 0) check(&m->cont_vars[v]);
      }
      for (int32_t v = 0; v < m->class_var_count; ++v) {
        if (o->used_flags[m->effect_count + m->cont_var_count + v] != 0) check(&m->class_vars[v]);
      }
      if (status == kStatusWarning) result = kStatusFailed;
    }
    // 7. Declarations.
    if (result == 0 && code_write_declarations(ctx, work) != 0) result = kStatusFailed;
    if (result == 0) {
      // 8. Missing check, 9. design variables.
      missing_check(ctx, o, m, o->used_flags);
      result = code_write_design_vars(ctx, work);
      // The zero-inflation design follows only after the main one succeeded.
      if (result == 0 && ctx->zero_inflated != 0) result = code_write_zi_design_vars(ctx, work);
    }
    if (result == 0) {
      // 10. Empty cells, 11. averages, 12. linear predictors, 13. predictions.
      if (o->empty_cells != nullptr) empty_cell_checks(o, m);
      // Must come after the checks that set _PQT_IMPUTE and before the predictors that its jump
      // avoids.
      if (o->averages != 0) averages_block(ctx, o);
      // Fills the _LP variables that code_write_predictions then transforms in place.
      linear_predictors(ctx, work, m, layout);
      result = code_write_predictions(ctx, work);
      // 14. The temporary.
      if (o->temp_used == 1) wqLinePrintf("drop _TEMP;");
    }
  }
  // 15. The end of the BY guard.
  if (work->by_count > 0) {
    // Takes back the indentation of by_guard, on failed runs too.
    zcodind(o, -3);
    wqLinePrintf("end;");
  }
  // 16. Release.
  pool_free(work->pool, o->response_order);
  // Both arrays belong to one program; clearing the pointers keeps a later statement from using
  // freed memory.
  o->response_order = nullptr;
  pool_free(work->pool, o->used_flags);
  o->used_flags = nullptr;
  // Tested for null because the bridge may not have been loaded or may have set no finalizer.
  if (o->bridge != nullptr && o->bridge->finalize != nullptr) o->bridge->finalize(o->bridge);
  return result;
}

// Empty tags that give the two entry points separate instantiations of write_program; they carry
// no data.
struct GenericBuild {};
struct AvxBuild {};

}  // namespace

int32_t code_write_program_generic(EngineContext* ctx, CodeWriterWork* work) {
  return write_program<GenericBuild>(ctx, work);
}

// The attribute lets the compiler use AVX instructions in this function, so it must be called only
// on a processor that has them.
__attribute__((target("avx"))) int32_t code_write_program_avx(EngineContext* ctx,
                                                              CodeWriterWork* work) {
  return write_program<AvxBuild>(ctx, work);
}

int32_t code_write_program(EngineContext* ctx, CodeWriterWork* work) {
  // Chooses at run time; both paths take the same arguments and write the program through the same
  // template.
  return cpu_use_avx() ? code_write_program_avx(ctx, work) : code_write_program_generic(ctx, work);
}
