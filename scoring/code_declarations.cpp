// The declarations of the scoring program: the statement labels the later
// pieces jump to, the warning and flag variables, and the names and labels of
// the generated output variables (through the naming bridge and the prefix
// table), with the response-level order of a multinomial response.
#include <algorithm>
#include <cstring>

#include "design/design.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"

namespace {

constexpr int32_t kLabelArea = 512;
constexpr int32_t kFormatBufferSize = 256;
// The limit for the response name and its suffix together; the name gives way first.
constexpr int32_t kSuffixedNameMax = 30;
constexpr int32_t kMessageNamesNotMade = 922;

// A label made in a local area.
struct Label {
  CodeTextBuffer buffer;
  char area[kLabelArea];
  // The buffer points into the label's own area, so a copied Label would still write into the
  // original. Pass it by reference or through its buffer.
  Label() : buffer{kLabelArea, 0, area} {}
  int32_t length() const { return static_cast<int32_t>(buffer.length); }
};

int32_t trimmed(const char* text, int64_t length) {
  return text_trimmed_length(text, static_cast<int32_t>(length));
}

void label_statement(CodeOptions* o, const CodeTextBuffer& name, const char* label,
                     int32_t label_length) {
  zcodlab(o, name.text, static_cast<int32_t>(name.length), label, label_length);
}

// The buffer points into the record itself, so a record must be set up at its final address and
// not moved afterwards. The allocation alone leaves that pointer unset.
void name_record_init(CodeNameRecord* r) {
  r->buffer.capacity = kCodeNameCapacity;
  r->buffer.length = 0;
  r->buffer.text = r->area;
  std::memset(r->area, ' ', sizeof r->area);
}

// Needs a record already passed through name_record_init, since only the text and its length are
// set here. The text must fit in kCodeNameCapacity characters, because its full length is
// recorded.
void name_record_set(CodeNameRecord* r, const char* text) {
  const auto n = static_cast<int32_t>(std::strlen(text));
  text_copy_padded(text, n, r->area, kCodeNameCapacity);
  r->buffer.length = n;
}

// "%*sNAME_%i%i%i" with the trimmed label prefix, the BY group index, the
// second label number and the response index, into a field of size bytes.
int16_t make_label(const EngineContext* ctx, const CodeWriterWork* work, const char* kind,
                   char* field, int32_t size) {
  // With the prefix AB, kind TARG, BY group 1 and the numbers 0 and 2 the label is ABTARG_102.
  const CodeOptions* o = work->options;
  char text[kLabelArea];
  const int32_t n = wqTextFormat(
      text, kLabelArea, "%*s%s_%i%i%i", text_trimmed_length(o->label_prefix, 16), o->label_prefix,
      kind, work->by_group_index, ctx->code_label_counter2, ctx->code_label_counter);
  // The field gets no terminating zero and is cut at its size, so readers must use the returned
  // length.
  const int32_t length = std::min(n, size);
  std::memcpy(field, text, static_cast<size_t>(length));
  return static_cast<int16_t>(length);
}

bool names_available(const NamingBridge* bridge) {
  return bridge != nullptr && bridge->name_maker != nullptr && bridge->names_present != 0;
}

// Stores the pointer to the name, not its characters, so the name must live until the name maker
// has run. The level fields are left as they were; each caller sets them itself.
void request_response(NamingBridge* bridge, const char* name, int32_t length) {
  NamingRequest& r = bridge->request;
  r.word = 2;
  r.flag = 1;
  std::memset(&r.input, 0, sizeof r.input);
  r.input.name_length = length;
  r.input.name = name;
}

// The name is used with its length, not up to a terminator. A length of 0 stands for a response
// without a name.
struct Response {
  const VariableDescriptor* d;
  const char* name;
  int32_t name_length;
};

// Whether the model names its response: a model read back from a store
// whose procedure named none keeps no response variable. The code names its
// predictions after the response and reads its values for residuals and
// errors; without it the statement says so and writes no code.
bool response_named(const Response& y) {
  if (y.name_length > 0) return true;
  wqMessageIssue(kMessageGroupEngine, kMsgCodeNoResponse);
  return false;
}

// The generated names of a multinomial response.
int32_t declare_multinomial(EngineContext* ctx, CodeWriterWork* work, const Response& y) {
  CodeOptions* o = work->options;
  const ModelDescription* m = code_main_model(ctx);
  const AnalysisState* as = ctx->analysis;
  const ModelVariable& var = m->class_vars[as->response_var];
  const int32_t L = var.level_count;
  const int32_t w = code_level_width(&var);
  o->target_label_length = make_label(ctx, work, "TARG", o->target_label, kCodeLabelSize);
  o->response_order = static_cast<int32_t*>(
      engine_alloc(ctx, work->pool, 4 * static_cast<int64_t>(L), kAllocZeroedShort));
  // A cumulative response takes its last level as reference, which leaves the levels in their
  // stored order. Otherwise the reference moves to the end: three levels with reference 0 give {1,
  // 2, 0}.
  const int32_t reference = as->response_kind == kResponseCumulative ? L - 1 : var.reference_level;
  int32_t position = 0;
  for (int32_t l = 0; l < L; ++l) {
    if (l != reference) o->response_order[position++] = l;
  }
  // A reference outside the range of levels matches none, so the loop has already filled all L
  // places; the test then prevents a write past the end.
  if (position < L) o->response_order[position] = reference;

  const bool outputs = o->residual != 0 || o->error != 0;
  // The first L records belong to the levels, and the one at index L is shared by the outputs that
  // concern the whole response.
  const int32_t records = outputs ? L + 3 : L + 1;
  o->name_records = static_cast<CodeNameRecord*>(engine_alloc(
      ctx, work->pool, static_cast<int64_t>(sizeof(CodeNameRecord)) * records, kAllocZeroedShort));
  for (int32_t k = 0; k < records; ++k) name_record_init(&o->name_records[k]);
  CodeNameRecord* ir = &o->name_records[L];
  o->response_record = ir;

  // One blank-padded row of w characters per level, in stored level order, so level l starts at l
  // * w. The request keeps a pointer to the rows, hence memory from the pool rather than a local
  // array.
  auto* texts = static_cast<char*>(
      engine_alloc(ctx, work->pool, static_cast<int64_t>(L) * w + 1, kAllocZeroedShort));
  for (int32_t l = 0; l < L; ++l) {
    text_copy_padded(var.level_texts != nullptr ? var.level_texts[l] : "", w,
                     texts + static_cast<int64_t>(l) * w, w);
  }
  NamingBridge* bridge = o->bridge;
  if (bridge != nullptr) {
    request_response(bridge, y.name, y.name_length);
    bridge->request.level_texts = texts;
    bridge->request.level_width = w;
    bridge->request.level_count = L;
  }
  // The order of the tests matters: the bridge is checked before its maker is called, and the
  // slots are looked at only after the maker has succeeded.
  if (!names_available(bridge) || bridge->name_maker(bridge, 0, L) != 0 ||
      bridge->request.level_slots == nullptr) {
    wqMessageIssue(kMessageGroupEngine, kMessageNamesNotMade, L);
    return 1;
  }
  // The slots hold the response label, then L level labels, then L level names, then the response
  // name. For L = 3 these are slot 0, slots 1 to 3, slots 4 to 6 and slot 7.
  CodeTextBuffer** slots = bridge->request.level_slots;
  const CodeTextBuffer* response_label = slots[0];
  const CodeTextBuffer* response_base = slots[2 * L + 1];
  // Gives only the length of the name, to go in front of the area in the print calls.
  const auto name_of = [](const CodeNameRecord* r) {
    return static_cast<int32_t>(r->buffer.length);
  };
  char format[kFormatBufferSize];
  const int32_t format_length = code_put_format(y.d, y.d->formatted_length, format);

  Label label;
  zprefix(kPrefixInto, response_base, response_label, &ir->buffer, &label.buffer, 0.0);
  wqLinePrintf("length %w%*v%w $ %i;", name_of(ir), ir->area, w);
  label_statement(o, ir->buffer, label.area, label.length());

  // Turns the I_ name still held in the record into the U_ name, so that the length statement can
  // use it before zprefix builds it.
  ir->area[0] = 'U';
  if (y.d->type != kVarNumeric) {
    wqLinePrintf("length %*v $ %i;", name_of(ir), ir->area, y.d->length);
  }
  zprefix(kPrefixUnnormalized, response_base, response_label, &ir->buffer, &label.buffer, 0.0);
  label_statement(o, ir->buffer, label.area, label.length());
  if (descriptor_has_format(*y.d) || y.d->format_width != 0) {
    wqLinePrintf("format %w%*v%w %*s;", name_of(ir), ir->area, format_length, format);
  }
  // Only a numeric response gets this second label; a character one keeps whatever length the
  // options already held.
  if (y.d->type == kVarNumeric) {
    o->unnormalized_label_length =
        make_label(ctx, work, "UNNORM", o->unnormalized_label, kCodeLabelSize);
    wqLineEnd(nullptr);
  }
  // Residuals and errors need to know which level was observed. The statements written here format
  // the response into the F_ variable and compare that with the level texts to set _Y.
  if (outputs) {
    ir->area[0] = 'F';
    wqLinePrintf("*** Generate indices for %w%*v;", y.name_length, y.name);
    wqLinePrintf("drop _Y;");
    zprefix(kPrefixFrom, response_base, response_label, &ir->buffer, &label.buffer, 0.0);
    label_statement(o, ir->buffer, label.area, label.length());
    wqLinePrintf("length %w%*v%w $ %i;", name_of(ir), ir->area, w);
    // Two ways to bring the formatted value into the form that is compared: dmnorm changes the F_
    // variable in place by a second statement, the other branch aligns and trims it within the
    // assignment.
    if ((m->weight_flags & kWeightLevelsNormalised) != 0) {
      wqLinePrintf("%*v = put(%w%*v%w, %*s);", name_of(ir), ir->area, y.name_length, y.name,
                   format_length, format);
      wqLinePrintf("call dmnorm(%*v, %i);", name_of(ir), ir->area, w);
    } else {
      wqLinePrintf("%*v = %wleft(trim(put (%w%*v%w, %*s)));", name_of(ir), ir->area, y.name_length,
                   y.name, format_length, format);
    }
    // _Y is the position in the response order, not the stored level number. With the order {1, 2,
    // 0}, the text of level 1 gives _Y = 0 and that of level 0 gives _Y = 2.
    for (int32_t i = 0; i < L; ++i) {
      wqTextPrintf(i == 0 ? "if %w%*v%w = " : "else if %w%*v%w = ", name_of(ir), ir->area);
      zcodqs(o, texts + static_cast<int64_t>(o->response_order[i]) * w, w, kQuoteTrim);
      if (i == 0) {
        wqLinePrintf(" then _Y = 0;");
      } else {
        wqLinePrintf(" then _Y = %i;", i);
      }
    }
    // A value that matches no level becomes missing, which the class outputs test before they
    // compute a residual or an error.
    wqLinePrintf("else _Y = .;");
    // Puts back the letter that the F_ variable replaced in the shared record.
    ir->area[0] = 'I';
    wqLineEnd(nullptr);
  }
  // Each level position i names record i after level order[i].
  const auto name_levels = [&](int32_t index) {
    for (int32_t i = 0; i < L; ++i) {
      const int32_t l = o->response_order[i];
      CodeNameRecord* r = &o->name_records[i];
      // Record i is indexed by position but the slots by level, so record i agrees with _Pi and
      // with _Y = i.
      zprefix(index, slots[L + 1 + l], slots[1 + l], &r->buffer, &label.buffer, 0.0);
      label_statement(o, r->buffer, label.area, label.length());
    }
    wqLineEnd(nullptr);
  };
  name_levels(kPrefixPredicted);
  // Reuses the same records, so the residual names replace the predicted ones. The class outputs
  // return to P by changing the first letter, which works only while the two names differ in that
  // letter alone.
  if (o->residual != 0) name_levels(kPrefixResidual);
  // Uses the shared response record, whose first letter the class outputs later set to I, U or E
  // as needed.
  if (o->error != 0) {
    zprefix(kPrefixError, response_base, response_label, &ir->buffer, &label.buffer, 0.0);
    label_statement(o, ir->buffer, label.area, label.length());
    wqLineEnd(nullptr);
  }
  return 0;
}

// The generated names of any other response.
int32_t declare_single(EngineContext* ctx, CodeWriterWork* work, const Response& y) {
  // A single record serves one name after another here, so each name must be written out before
  // the next is made. Returns 1 when the response has no name or the bridge cannot supply one.
  CodeOptions* o = work->options;
  o->name_records = static_cast<CodeNameRecord*>(engine_alloc(
      ctx, work->pool, static_cast<int64_t>(sizeof(CodeNameRecord)), kAllocZeroedShort));
  CodeNameRecord* r = o->name_records;
  name_record_init(r);
  // The pZero name is needed only for this label statement; the record is overwritten by the names
  // that follow.
  if (ctx->zero_inflated != 0) {
    name_record_set(r, "pZero");
    wqLinePrintf("label %w%*v%w = 'Zero Inflation Probability';",
                 static_cast<int32_t>(r->buffer.length), r->area);
  }
  // The linear predictor has a fixed name, so this path ends before the response name is checked
  // and declares neither residual nor error.
  if (ctx->predict_linear != 0) {
    name_record_set(r, "XBETA");
    wqLinePrintf("label %w%*v%w = 'Linear Predictor';", static_cast<int32_t>(r->buffer.length),
                 r->area);
    return 0;
  }
  if (!response_named(y)) return 1;
  const char* suffix = ctx->code_labels[0];
  const int32_t suffix_length = suffix != nullptr ? ctx->code_label_lengths[0] : 0;
  char requested[kLabelArea];
  int32_t requested_length = y.name_length;
  const char* requested_name = y.name;
  if (suffix_length > 0) {
    // The suffix is kept and the name shortened to make room. A name of 28 characters with a
    // suffix of 5 keeps 25, for 30 in all; a suffix longer than 30 leaves nothing of the name and
    // is itself cut to 30.
    const int32_t kept = std::max(0, std::min(y.name_length, kSuffixedNameMax - suffix_length));
    requested_length = wqTextFormat(requested, kLabelArea, "%*s%*s", kept, y.name,
                                    std::min(suffix_length, kSuffixedNameMax), suffix);
    requested_name = requested;
  }
  NamingBridge* bridge = o->bridge;
  if (bridge != nullptr) {
    request_response(bridge, requested_name, requested_length);
    // Clears what an earlier multinomial request may have left, so that the maker is asked for one
    // name without levels.
    bridge->request.level_texts = nullptr;
    bridge->request.level_count = 0;
    bridge->request.level_width = 0;
  }
  if (!names_available(bridge) || bridge->name_maker(bridge, 0) != 0 ||
      bridge->request.base_name == nullptr || bridge->request.label_argument == nullptr) {
    return 1;
  }
  const CodeTextBuffer* base = bridge->request.base_name;
  const CodeTextBuffer* argument = bridge->request.label_argument;
  const char* label_suffix = ctx->code_labels[1];
  const int32_t label_suffix_length = label_suffix != nullptr ? ctx->code_label_lengths[1] : 0;
  Label label;
  const auto write = [&](int32_t index, const char* suffixed_form) {
    zprefix(index, base, argument, &r->buffer, &label.buffer, 0.0);
    // The label built by zprefix is replaced when a label suffix is given, so its length has to be
    // set again. The full response name is used, not the shortened one: response Y with suffix
    // Group 1 gives "Predicted: Y Group 1".
    if (label_suffix_length > 0) {
      const int32_t n = wqTextFormat(label.area, kLabelArea, suffixed_form, y.name_length, y.name,
                                     label_suffix_length, label_suffix);
      label.buffer.length = n;
    }
    label_statement(o, r->buffer, label.area, label.length());
  };
  // After these calls the record holds the last name made: the error's if requested, else the
  // residual's, else the predicted one.
  write(kPrefixPredicted, "Predicted: %*s %*s");
  if (o->residual != 0) write(kPrefixResidual, "Residual: %*s %*s");
  if (o->error != 0) write(kPrefixError, "Error: %*s %*s");
  // Here _Y is the response value itself, unlike the level position it holds for a multinomial
  // response.
  if (o->residual != 0 || o->error != 0) {
    wqLinePrintf("drop _Y;");
    wqLinePrintf("_Y = %w%*v%w ;", y.name_length, y.name);
  }
  return 0;
}

// Build does not enter the body; it only gives each of the two entry points its own instance. A
// result of 1 means the names could not be made, and statements written up to then stay in the
// output.
template <class Build>
int32_t write_declarations(EngineContext* ctx, CodeWriterWork* work) {
  CodeOptions* o = work->options;
  // 1. The skip label, with the name suffix.
  {
    char text[kLabelArea];
    int32_t n = make_label(ctx, work, "SKIP", text, kLabelArea);
    const int32_t suffix_length = ctx->code_labels[0] != nullptr ? ctx->code_label_lengths[0] : 0;
    if (suffix_length > 0) {
      // Limits the copy to the space left in text. The cut to the size of the option field comes
      // later, so an overlong label loses the end of its suffix first.
      const int32_t add = std::min(suffix_length, kLabelArea - n);
      std::memcpy(text + n, ctx->code_labels[0], static_cast<size_t>(add));
      n += add;
    }
    n = std::min(n, kCodeSkipLabelSize);
    std::memcpy(o->skip_label, text, static_cast<size_t>(n));
    o->skip_label_length = static_cast<int16_t>(n);
  }
  // 2. The warning variable of the averages.
  if (o->averages != 0) {
    wqLinePrintf("length _WARN_ $%i;", 4);
    zcodlab(o, "_WARN_", 6, "Warning", 7);
    wqLinePrintf("_WARN_ = '';");
    wqLinePrintf("drop _PQT_IMPUTE;");
    wqLinePrintf("_PQT_IMPUTE = 0;");
  }
  // 3. The generated names by the response.
  // A model read back from an item store may have no response records.
  const DesignState* design = ctx->model != nullptr ? ctx->model->design : nullptr;
  const ModelVariable* role = design != nullptr && design->responses != nullptr
                                  ? &design->responses[ctx->code_label_counter]
                                  : nullptr;
  Response y{role != nullptr ? role->descriptor : nullptr, nullptr, 0};
  if (y.d != nullptr && y.d->name != nullptr) {
    y.name = y.d->name;
    y.name_length = trimmed(y.d->name, y.d->name_length);
  }
  if (ctx->distribution == distribution::kBinomial) {
    // The two binomial outputs have fixed names, so a response name is required only when
    // residuals or errors must read the observed value.
    if ((o->residual != 0 || o->error != 0) && !response_named(y)) return 1;
    o->name_records = static_cast<CodeNameRecord*>(engine_alloc(
        ctx, work->pool, 2 * static_cast<int64_t>(sizeof(CodeNameRecord)), kAllocZeroedShort));
    static constexpr const char* kNames[2] = {"P_EVENT", "P_NONEVENT"};
    static constexpr const char* kLabels[2] = {"Predicted: Event", "Predicted: NonEvent"};
    for (int32_t k = 0; k < 2; ++k) {
      CodeNameRecord* r = &o->name_records[k];
      name_record_init(r);
      name_record_set(r, kNames[k]);
      label_statement(o, r->buffer, kLabels[k], static_cast<int32_t>(std::strlen(kLabels[k])));
    }
  } else if (ctx->distribution == distribution::kBinary ||
             ctx->distribution == distribution::kMultinomial) {
    // A binary response takes the same path as a multinomial one, with its levels, response order
    // and reference.
    if (declare_multinomial(ctx, work, y) != 0) return 1;
  } else {
    if (declare_single(ctx, work, y) != 0) return 1;
  }
  // 6. The flag of unusable observations.
  wqLinePrintf("drop _PQT_BAD;");
  wqLinePrintf("_PQT_BAD=0;");
  wqLineEnd(nullptr);
  return 0;
}

// Empty tags that keep the two instances of write_declarations apart.
struct GenericBuild {};
struct AvxBuild {};

}  // namespace

int32_t code_write_declarations_generic(EngineContext* ctx, CodeWriterWork* work) {
  return write_declarations<GenericBuild>(ctx, work);
}

// May run only on a processor with AVX, so callers should go through code_write_declarations,
// which tests for it.
__attribute__((target("avx"))) int32_t code_write_declarations_avx(EngineContext* ctx,
                                                                   CodeWriterWork* work) {
  return write_declarations<AvxBuild>(ctx, work);
}

// Both choices run the same source and return its result unchanged: 0 when the declarations are
// complete, 1 when not.
int32_t code_write_declarations(EngineContext* ctx, CodeWriterWork* work) {
  return cpu_use_avx() ? code_write_declarations_avx(ctx, work)
                       : code_write_declarations_generic(ctx, work);
}
