// The classification outputs of a multinomial response in the scoring
// program: the most likely level as a formatted text (I_) and as its
// unformatted value (U_), and on request one residual per level and the
// error of the observation (minus the log of the observed level's
// probability, continued by its tangent below 1e-10).
#include "design/design_records.h"
#include "host/services.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"

namespace {

struct Name {
  int32_t length;
  const char* text;
};
// Changes the first letter inside the record itself and returns a view of it, not a copy. A Name
// taken earlier from the same record therefore shows the new letter too, so each one must be
// printed before the next call. The length is unchanged, since one letter replaces another.
Name name_of(CodeNameRecord* r, char first) {
  r->area[0] = first;
  return {static_cast<int32_t>(r->buffer.length), r->area};
}

void indent(CodeOptions* o) { zcodind(o, 3); }
void outdent(CodeOptions* o) { zcodind(o, -3); }

// "name = ." for a numeric value, "name = ''" for a character one.
void missing_value_line(const Name& n, bool numeric) {
  wqLinePrintf(numeric ? "%w%*v%w = .;" : "%w%*v%w = '';", n.length, n.text);
}

}  // namespace

// Writes nothing when there is no main model or the response is not among its class variables.
// Relies on the name records having been set up by the declarations; K is the number of level
// records that it names with P and R.
void code_write_class_outputs(EngineContext* ctx, CodeWriterWork* work, int32_t K) {
  CodeOptions* o = work->options;
  const ModelDescription* m = code_main_model(ctx);
  const int32_t position = ctx->analysis != nullptr ? ctx->analysis->response_var : -1;
  if (m == nullptr || position < 0 || position >= m->class_var_count) return;
  const ModelVariable& y = m->class_vars[position];
  const VariableDescriptor* d = y.descriptor;
  // A response without a descriptor counts as numeric, so the character branches below have a
  // descriptor.
  const bool numeric = d == nullptr || d->type == kVarNumeric;
  const int32_t width = code_level_width(&y);
  CodeNameRecord* level_name = o->response_record;
  const bool residual = o->residual != 0;
  const bool error = o->error != 0;

  // 1. The most likely level, formatted and unformatted.
  wqLinePrintf("select( _IY );");
  indent(o);
  for (int32_t i = 1; i <= y.level_count; ++i) {
    // _IY counts from 1 along the response order, not along the stored levels. With the order {1,
    // 2, 0}, _IY = 1 writes level 1 and _IY = 3 writes level 0.
    const int32_t p = o->response_order != nullptr ? o->response_order[i - 1] : i - 1;
    wqTextPrintf("when (%i) ", i);
    wqLinePrintf("do;");
    indent(o);
    Name n = name_of(level_name, 'I');
    wqTextPrintf("%w%*v%w = ", n.length, n.text);
    zcodqs(o, y.level_texts != nullptr ? y.level_texts[p] : "", width, kQuoteTrim);
    wqLinePrintf(";");
    n = name_of(level_name, 'U');
    wqTextPrintf("%w%*v%w = ", n.length, n.text);
    const LevelText* value = y.level_values != nullptr ? &y.level_values[p] : nullptr;
    if (numeric) {
      wqTextPrintf("%-*.*f", o->number_width, o->format_code,
                   value != nullptr ? value->number : 0.0);
    } else {
      zcodqs(o, value != nullptr && value->text != nullptr ? value->text : "",
             d != nullptr ? d->length : 0, 0);
    }
    wqLinePrintf(";");
    outdent(o);
    wqLinePrintf("end;");
  }
  // Reached in the scoring program when _IY matches no level; both outputs are then made missing.
  wqTextPrintf("otherwise ");
  wqLinePrintf("do;");
  indent(o);
  Name n = name_of(level_name, 'I');
  wqLinePrintf("%w%*v%w = '';", n.length, n.text);
  n = name_of(level_name, 'U');
  wqTextPrintf("%w%*v%w = ", n.length, n.text);
  wqTextPrintf(numeric ? "." : "''");
  wqLinePrintf(";");
  outdent(o);
  wqLinePrintf("end;");
  outdent(o);
  wqLinePrintf("end;");

  // 2. Missing or invalid inputs.
  if (o->averages == 0) {
    // The label has to stand before the test, so that a jump to it still runs the test of
    // _PQT_BAD.
    if (o->skip_label_used != 0) {
      wqLinePrintf("%w%*v%w:", static_cast<int32_t>(o->skip_label_length), o->skip_label);
    }
    wqTextPrintf("if _PQT_BAD = 1");
    wqLinePrintf(" then do;");
    indent(o);
    n = name_of(level_name, 'I');
    wqLinePrintf("%w%*v%w = '';", n.length, n.text);
    // U_ follows the type of the response, while the probabilities, residuals and error are
    // numeric for either type.
    missing_value_line(name_of(level_name, 'U'), numeric);
    for (int32_t i = 0; i < K; ++i) missing_value_line(name_of(&o->name_records[i], 'P'), true);
    if (residual) {
      for (int32_t i = 0; i < K; ++i) missing_value_line(name_of(&o->name_records[i], 'R'), true);
    }
    if (error) missing_value_line(name_of(level_name, 'E'), true);
    outdent(o);
    wqLinePrintf("end;");
  }

  // 3. Residuals and error.
  if (!residual && !error) return;
  // This else belongs to the _PQT_BAD block that ends just above, so no statement may be written
  // between them. It is closed at the end under the same condition.
  if (o->averages == 0) {
    wqLinePrintf("else do;");
    indent(o);
  }
  // _Y is missing when the observed value matched none of the level texts, so there is no
  // probability to compare with.
  wqTextPrintf("if (_Y = .)");
  wqLinePrintf(" then do;");
  indent(o);
  if (error) missing_value_line(name_of(level_name, 'E'), true);
  if (residual) {
    for (int32_t i = 0; i < K; ++i) missing_value_line(name_of(&o->name_records[i], 'R'), true);
  }
  outdent(o);
  wqLinePrintf("end;");
  wqLinePrintf("else do;");
  indent(o);
  if (error) {
    wqLinePrintf("drop _PY;");
    wqLinePrintf("select( _Y );");
    indent(o);
    // _Y and the _P names count from 0 along the response order, whereas _IY counts from 1.
    for (int32_t i = 0; i < K; ++i) wqLinePrintf("when (%i)  _PY = _P%i;", i, i);
    outdent(o);
    wqLinePrintf("end;");
    n = name_of(level_name, 'E');
    // The tangent of -log(p) at 1e-10 meets the curve there at 10 log(10), about 23.03, and
    // reaches about 24.03 at p = 0, where the logarithm itself would fail.
    wqLinePrintf("if (_PY < 1e-10) then %w%*v%w  = 1 + 10*LOG(10) - 1E10*_PY; ", n.length, n.text);
    wqLinePrintf("else %w%*v%w = -LOG(_PY);", n.length, n.text);
  }
  if (residual) {
    // Each residual starts as minus its probability, then the observed level gains 1.
    // Probabilities 0.2, 0.5 and 0.3 with _Y = 1 give -0.2, 0.5 and -0.3, which sum to 0.
    for (int32_t i = 0; i < K; ++i) {
      n = name_of(&o->name_records[i], 'R');
      wqLinePrintf("%w%*v%w = - _P%i;", n.length, n.text, i);
    }
    wqLinePrintf("select( _Y );");
    indent(o);
    for (int32_t i = 0; i < K; ++i) {
      n = name_of(&o->name_records[i], 'R');
      wqLinePrintf("when (%i)  %w%*v%w = %w%*v%w + 1;", i, n.length, n.text, n.length, n.text);
    }
    outdent(o);
    wqLinePrintf("end;");
  }
  outdent(o);
  wqLinePrintf("end;");
  if (o->averages == 0) {
    outdent(o);
    wqLinePrintf("end;");
  }
}
