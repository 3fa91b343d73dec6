// The plot data sets of one effect-plot cell: "PhantomObs", the usable
// observations with their positions, predictions and texts, and
// "PhantomFit", the prediction grid. Both carry the same column names so
// that the graph template can read either; the host copies every bound cell
// at each row emission (method 329).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "design/design.h"
#include "effectplot/effectplot_data.h"
#include "effectplot/effectplot_state.h"
#include "effectplot/plot_builder.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/status.h"
#include "engine/output/object_call.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "host/services.h"
#include "host/statement_options.h"

namespace {

using namespace effectplot_opt;

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kJitterBound = 1.3407807929942596e154;
constexpr int32_t kBlankMin = 256;

bool miss(double x) { return missing::is_missing(x); }

HostString* text(const char* s) {
  return wqStringFromText(s, static_cast<int32_t>(std::strlen(s)));
}
HostString* message(int32_t number) { return wqStringFromMessage(kMessageGroupEngine, number); }

HostString* label_or_name(const VariableDescriptor* v) {
  if (v == nullptr) return nullptr;
  if (v->label_length != 0) return wqStringFormat("%*s", -1, v->label_length, v->label);
  return wqStringFormat("%*s", -1, v->name_length, v->name);
}

int32_t first_continuous(const ModelEffect* e) {
  return e != nullptr && e->cont_member_count > 0 ? e->cont_members[0] : -1;
}
bool has_class_members(const ModelEffect* e) { return e != nullptr && e->class_count > 0; }

// One data set being written: its object, the status of the last call and
// the constant cells that stand for the columns of the other data set.
struct Writer {
  EngineContext* ctx;
  PlotBuilder* b;
  EffectPlotState* st;
  OutputObject* data = nullptr;
  void* registration = nullptr;
  OutputObject* phantom = nullptr;  // received through key 784
  int32_t status = 0;
  double missing_cell = 0.0;
  char* blank = nullptr;  // blanks as wide as the widest text column bound to it
  bool fit_columns = true;

  int32_t call(OutputObject* object, int32_t method, int64_t count, OutputAttribute* a) {
    status = object_call_method(object, nullptr, method, count, a);
    if (status < 0) status_check_or_abort(status);
    return status;
  }

  // The constant blank text: at least 256 blanks, and as wide as the widest
  // text column that reads it.
  void make_blank(int32_t widest) {
    const int32_t w = std::max(kBlankMin, widest);
    blank = static_cast<char*>(pool_alloc(st->pool, w + 1, kAllocZeroedShort));
    if (blank == nullptr) engine_out_of_memory_without_context();
    std::memset(blank, ' ', static_cast<size_t>(w));
  }

  void create(const char* name) {
    status = object_create_data(b->parent, name, message(kMsgLabelObservedData), &data);
    if (status < 0) status_check_or_abort(status);
  }

  // One column; nothing is asked of the host without a data object.
  struct Column {
    OutputAttribute a[12];
    int64_t n = 0;
    Column& add(const OutputAttribute& x) {
      a[n++] = x;
      return *this;
    }
    Column& type(int32_t t) { return add(outattr::integer(kKeyColumnType, t)); }
    Column& name(HostString* s) { return add(outattr::string(kKeyName, s)); }
    Column& label(HostString* s) {
      return s != nullptr ? add(outattr::string(kKeyLabel, s)) : *this;
    }
    Column& at(const void* p) { return add(outattr::address(kKeyValueAddress, p)); }
    Column& width(int32_t w) { return add(outattr::integer(kKeyWidth, w)); }
    Column& key(uint16_t k, int32_t v) { return add(outattr::integer(k, v)); }
    // A column that takes a variable's type and format; a variable the
    // data set does not describe gives a double column.
    Column& variable(const VariableDescriptor* v) {
      return v != nullptr ? add(outattr::variable(kKeyVariable, v)) : type(kColumnDouble);
    }
    // A variable column with the variable's display: a numeric variable
    // with a format keeps its decimals and width, one without gets the
    // plain number option; a text variable takes neither.
    Column& formatted_variable(const VariableDescriptor* v) {
      variable(v);
      if (v == nullptr || v->type != kVarNumeric) return *this;
      if (v->format_flag != 0 || v->format_name_length != 0) {
        return key(kKeyDecimals, v->format_decimals).key(kKeyFormatWidth, v->format_width);
      }
      return key(kKeyColumnOption, 5);
    }
  };
  void define(Column& c) {
    if (data == nullptr) return;
    c.add(outattr::string(kKeyTemplate, text("GenericValue")));
    call(data, kMethodDefineColumn, c.n, c.a);
  }

  void emit() {
    if (data != nullptr) call(data, kMethodEmitRow, 0, nullptr);
  }

  void end_and_register() {
    if (data == nullptr) return;
    call(data, kMethodEndColumns, 0, nullptr);
    const bool trace = st->spec->trace_level != 0;
    if (trace) {
      OutputAttribute a[] = {outattr::text(kKeyDataSetOutput, "DS", 2)};
      call(b->parent, kMethodDataSetOutput, 1, a);
    }
    OutputAttribute a[] = {outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, data),
                           outattr::string(kKeyTemplate, text("Stat.PQT.Phantom.Table")),
                           outattr::pair(kKeyPhantom, 0, trace ? 0 : 1),
                           outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &phantom)};
    call(b->parent, kMethodRegister, 5, a);
    registration = outattr::pointer_value(a[0]);
  }

  void close_and_publish() {
    if (data == nullptr) return;
    call(data, kMethodClose, 0, nullptr);
    OutputAttribute a[] = {outattr::object(kKeyObject, registration)};
    call(b->parent, kMethodPublish, 1, a);
    if (st->spec->trace_level != 0) call(b->parent, kMethodDataSetOutput, 0, nullptr);
  }

  void pass_on(int32_t cell) {
    if (data != nullptr && b->setters != nullptr && b->setters->set_cell_object != nullptr) {
      b->setters->set_cell_object(b, phantom, cell);
    }
  }

  // --- columns shared by both data sets ---

  // The value cell of the k-th (from 1) "_X..." column of variable v: its
  // current value, or element k of row_work when its effect has several
  // continuous members.
  double* x_cell(int32_t v, const ModelEffect* effect, int32_t k) {
    if (effect == nullptr || effect->cont_member_count == 1) return &st->design_state->inputs[v];
    return &st->row_work[k];
  }

  // "_XCONT%d" or "_X_OBS%d" per continuous variable of role 2, then of role 6.
  template <class After>
  void x_columns(const char* pattern, bool constant, After after) {
    const ModelDescription* m = st->model;
    const EffectPlotSpec* spec = st->spec;
    int32_t k = 0;
    for (int32_t role : {2, 6}) {
      const ModelEffect* effect = role == 2                   ? spec->x_effect
                                  : spec->y_effect != nullptr ? spec->y_effect
                                                              : spec->x_effect;
      for (int32_t v = 0; v < m->cont_var_count; ++v) {
        if (st->roles[v] != role) continue;
        ++k;
        const VariableDescriptor* d = m->cont_vars[v].descriptor;
        Column c;
        c.variable(d)
            .name(wqStringFormat(pattern, -1, k))
            .label(label_or_name(d))
            .at(constant ? &missing_cell : x_cell(v, effect, k));
        define(c);
        after(role, k, d);
      }
    }
  }

  void plotby_at_columns() {
    const int32_t layout = st->layout;
    if (layout == 1 || layout == 3 || layout == 5 || layout == 6) {
      Column c;
      c.type(kColumnString).key(kKeyFormatWidth, st->plotby_label_width).name(text("_PLOTBY"));
      c.at(&st->plotby_label);
      define(c);
    }
    const int32_t at_width = st->at_title_width * std::max(st->class_at_columns, 1);
    if (st->cell_count > 1 && layout >= 2 && at_width > 0) {
      Column c;
      c.type(kColumnString).key(kKeyFormatWidth, at_width).name(text("_AT")).at(&st->at_title);
      define(c);
    }
  }

  void text_column(const char* name, int32_t width, HostString* label, const void* cell) {
    if (width <= 0) return;
    Column c;
    c.type(kColumnChar).width(width).name(text(name)).label(label).at(cell);
    define(c);
  }

  void group_columns() {
    FitPlotDesign* fd = b->design;
    if (fd->sliceby_text_width <= 0) return;
    text_column("_GROUP", fd->sliceby_text_width, fd->sliceby_label, fd->sliceby_text);
    Column c;
    c.type(kColumnInt).name(text("_INDEX")).label(text("Index")).at(&fd->sliceby_index);
    define(c);
  }

  void number_column(const char* name, HostString* label, const void* cell) {
    Column c;
    c.type(kColumnDouble).name(text(name)).label(label).at(cell);
    define(c);
  }

  // The limit columns; their labels say (1 - alpha) x 100 from the
  // statement's alpha, which is the one the limits were computed with.
  void limit_columns() {
    const double alpha = st->spec->alpha > 0 ? st->spec->alpha : 0.05;
    const double level = (1.0 - alpha) * 100.0;
    ObsStatistics* o = st->obs_stats;
    const auto limit = [&](const char* name, int32_t number, const double* cell) {
      number_column(name, wqStringFromMessageArgs(kMessageGroupEngine, number, level), cell);
    };
    if (b->cli != 0) {
      limit("_LCL", 573, &o->lcl);
      limit("_UCL", 574, &o->ucl);
    }
    if (b->clm != 0) {
      limit("_LCLM", 575, &o->lclm);
      limit("_UCLM", 576, &o->uclm);
    }
    Column c;
    c.type(kColumnInt)
        .name(text("_RESPONSE_NUM"))
        .label(message(kMsgLabelResponseNumber))
        .at(&b->response_index);
    define(c);
  }

  const VariableDescriptor* response_descriptor() const {
    const DesignState* ds = st->design_state;
    const int32_t r = std::max(b->response_index, 0);
    if (ds->responses == nullptr || r >= ds->response_count) return nullptr;
    return ds->responses[r].descriptor;
  }

  HostString* response_label() const {
    return b->response_var_label != nullptr ? b->response_var_label
                                            : label_or_name(response_descriptor());
  }

  bool character_response() const {
    const VariableDescriptor* d = response_descriptor();
    return d != nullptr && d->type != kVarNumeric;
  }

  // The observation columns, bound to the observation's cells (PhantomObs)
  // or to the constant cells (PhantomFit, constant set).
  void observation_columns(bool constant) {
    ObsStatistics* o = st->obs_stats;
    const EffectPlotSpec* spec = st->spec;
    FitPlotDesign* fd = b->design;
    const DesignState* ds = st->design_state;
    const auto num = [&](double* cell) -> const void* { return constant ? &missing_cell : cell; };
    number_column("_PREDICTED_OBS", message(kMsgLabelPredicted), num(&o->predicted));
    x_columns("_X_OBS%d", constant, [&](int32_t role, int32_t k, const VariableDescriptor* d) {
      const bool jitter = (role == 2 && k == 1 && spec->jitter_x != 0) ||
                          (role == 6 && k == 2 && spec->jitter_y != 0);
      if (!jitter) return;
      Column c;
      c.variable(d)
          .name(text(role == 2 ? "_X_OBS1_JITTER" : "_X_OBS2_JITTER"))
          .label(label_or_name(d))
          .at(num(role == 2 ? &st->x_jitter_value : &st->y_jitter_value));
      define(c);
    });
    Column obsnum;
    obsnum.type(kColumnDouble).name(text("_OBSNUM")).label(text("Observation"));
    obsnum.key(kKeyDecimals, 0).at(num(&st->obs_number));
    define(obsnum);
    number_column("_Y_OBS", message(kMsgLabelPredicted), num(&o->observed));
    if (spec->jitter_y != 0 && fd->kind != kPlotContour) {
      number_column("_Y_OBS_JITTER", message(kMsgLabelPredicted), num(&st->y_jitter_value));
    }
    const VariableDescriptor* yd = response_descriptor();
    if (character_response()) {
      const int32_t w = constant ? yd->length : st->resp_text_width;
      text_column("_YVAR_OBS_VALUE", w, response_label(),
                  constant ? static_cast<const void*>(blank) : st->resp_text);
    } else {
      Column c;
      c.formatted_variable(yd).name(text("_YVAR_OBS_VALUE")).label(response_label());
      if (yd == nullptr) c.key(kKeyColumnOption, 5);
      c.at(num(&st->resp_work[std::max(b->response_index, 0)]));
      define(c);
    }
    text_column("_XCLAS_OBS", fd->x_text_width, fd->x_label != nullptr ? fd->x_label : fd->x_name,
                constant ? static_cast<const void*>(blank) : fd->x_text);
    const auto label_of = [&](const ModelVariable* v) -> HostString* {
      return constant || v == nullptr ? nullptr : label_or_name(v->descriptor);
    };
    if (ds->weight_vars != nullptr && ds->weight_count > 0) {
      number_column("_WEIGHT", label_of(ds->weight_vars), num(&o->weight));
    }
    if (ds->freq_var != nullptr)
      number_column("_FREQUENCY", label_of(ds->freq_var), num(&o->in_fit));
    number_column("_RESIDUAL", nullptr, num(&o->residual));
    if (st->distance_on != 0) {
      st->distance_zero_seen = 0;
      number_column("_DISTANCE", nullptr, num(&st->distance));
    }
    id_columns(constant);
  }

  // One column per ID variable of the builder, in its order, up to the first
  // one the data set cannot describe: bound to the variable's place in the
  // builder's ID row, each value taking its length raised to a multiple of
  // 8; the constant set binds them to no address.
  void id_columns(bool constant) {
    char* row = b->row_access->plot_row_data(b);
    const DesignState* ds = st->design_state;
    HostDataSet* input = ds->source != nullptr ? ds->source->data_set : nullptr;
    if (b->id_count <= 0 || b->id_var_numbers == nullptr || input == nullptr) return;
    int64_t offset = 0;
    for (int32_t i = 0; i < b->id_count; ++i) {
      // The column keeps the descriptor's address: it lives in the
      // statement's pool.
      auto* d = static_cast<VariableDescriptor*>(
          pool_alloc(st->pool, sizeof(VariableDescriptor), kAllocZeroedShort));
      if (d == nullptr) engine_out_of_memory_without_context();
      if (wqVarDescribe(input, b->id_var_numbers[i], d) != 0) break;
      Column c;
      c.formatted_variable(d).name(wqStringFormat("_ID%d", -1, i + 1)).label(label_or_name(d));
      c.at(constant || row == nullptr ? nullptr : row + offset);
      define(c);
      offset += (int64_t{d->length} + 7) / 8 * 8;
    }
  }
};

void set_missing(double* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] = missing::ordinary();
}

// Blanks a text and writes the level texts (trailing blanks dropped, each
// followed by one blank) of the classification variables of `role` that
// have a level.
void fill_level_texts(const EffectPlotState* st, const int32_t* levels, int32_t role, char* buf,
                      int32_t width) {
  if (buf == nullptr || width <= 0) return;
  std::memset(buf, ' ', static_cast<size_t>(width));
  const ModelDescription* m = st->model;
  const int32_t nc = m->cont_var_count;
  int32_t at = 0;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    const ModelVariable& v = m->class_vars[j];
    if (st->roles[nc + j] != role || levels[j] < 0 || v.level_texts == nullptr) continue;
    const char* t = v.level_texts[levels[j]];
    int32_t n = v.format_width;
    while (n > 0 && t[n - 1] == ' ') --n;
    n = std::min(n, width - at);
    if (n <= 0) break;
    std::memcpy(buf + at, t, static_cast<size_t>(n));
    at += n + 1;
    if (at >= width) break;
  }
}

// The radix number of the levels of the classification variables of `role`
// (last variable fastest); -1 when one has no level.
int32_t radix_number(const EffectPlotState* st, const int32_t* levels, int32_t role,
                     bool stop_at_missing) {
  const ModelDescription* m = st->model;
  const int32_t nc = m->cont_var_count;
  int32_t n = 0;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    if (st->roles[nc + j] != role) continue;
    if (levels[j] < 0) return stop_at_missing ? -1 : n;
    n = n * m->class_vars[j].level_count + levels[j];
  }
  return n;
}

// The position (from 0) of the first level combination of the effect whose
// member levels all equal `levels`; the number of combinations when none
// does. The combinations are the rows the level stepper walks under
// one-column-per-level coding.
int32_t effect_combination_index(const ModelEffect* e, const int32_t* levels) {
  for (int32_t row = 0; row < e->level_count; ++row) {
    bool all = true;
    for (int32_t k = 0; k < e->class_count && all; ++k) {
      const int64_t at = int64_t{row} * e->class_count + k;
      const int32_t level = e->level_table != nullptr ? e->level_table[at] : row;
      all = levels[e->class_members[k]] == level;
    }
    if (all) return row;
  }
  return e->level_count;
}

bool levels_match(const EffectPlotState* st, const int32_t* levels, int32_t role, bool skip_coded) {
  const ModelDescription* m = st->model;
  const int32_t nc = m->cont_var_count;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    if (st->roles[nc + j] != role) continue;
    if (skip_coded && st->spec->at_values != nullptr && st->spec->at_values[nc + j].coded != 0) {
      continue;
    }
    if (levels[j] != st->levels[j]) return false;
  }
  return true;
}

bool has_role(const EffectPlotState* st, int32_t role, bool classification_only) {
  const ModelDescription* m = st->model;
  const int32_t total = m->cont_var_count + m->class_var_count;
  for (int32_t i = classification_only ? m->cont_var_count : 0; i < total; ++i) {
    if (st->roles[i] == role) return true;
  }
  return false;
}

// The level rows: every level of the class axis and of the groups, with
// "." in every numeric column.
void level_rows(Writer& w) {
  EffectPlotState* st = w.st;
  FitPlotDesign* fd = w.b->design;
  const ModelDescription* m = st->model;
  const int32_t nc = m->cont_var_count;
  for (int32_t j = 0; j < m->class_var_count; ++j) {
    const int32_t r = st->roles[nc + j];
    if (r == 2 || r == 3) st->levels[j] = 0;
  }
  const bool class_x = has_role(st, 2, true);
  bool sliceby = has_role(st, 3, true);
  for (int32_t v = 0; v < nc; ++v) sliceby = sliceby || st->roles[v] == 3;
  const bool nested = sliceby && st->spec->cluster != 0;
  ObsStatistics* o = st->obs_stats;
  st->x_jitter_value = st->y_jitter_value = missing::ordinary();
  o->predicted = o->lcl = o->ucl = o->lclm = o->uclm = o->observed = o->residual =
      missing::ordinary();
  if (w.character_response()) {
    if (st->resp_text != nullptr) std::memset(st->resp_text, ' ', st->resp_text_width);
  } else {
    st->resp_work[std::max(w.b->response_index, 0)] = missing::ordinary();
  }
  if (st->distance_on != 0) st->distance = missing::ordinary();
  set_missing(st->row_work, int64_t{m->column_count} + st->design_state->response_count + 1);
  st->obs_number = missing::ordinary();
  // The level rows carry "." in every numeric column, the X columns too.
  for (int32_t v = 0; v < nc; ++v) {
    if (st->roles[v] == 2 || st->roles[v] == 6) st->design_state->inputs[v] = missing::ordinary();
  }
  if (!class_x && !sliceby) return;
  if (fd->sliceby_text_width > 0) {
    std::memset(fd->sliceby_text, ' ', static_cast<size_t>(fd->sliceby_text_width));
    fd->sliceby_index = 0;
  } else {
    fd->sliceby_index = 2147483647;
  }
  if (fd->x_text_width > 0) std::memset(fd->x_text, ' ', static_cast<size_t>(fd->x_text_width));
  const auto next = [&](int32_t* counter, int32_t role) {
    return effectplot_next_levels(st, st->roles, st->levels, counter, role) != 0;
  };
  int32_t cs = 0;
  int32_t cx = 0;
  if (nested && class_x) {
    while (next(&cs, 3)) {
      cx = 0;
      while (next(&cx, 2)) w.emit();
    }
  } else if (class_x && sliceby) {
    bool s_more = true;
    bool x_more = true;
    for (;;) {
      if (s_more) s_more = next(&cs, 3);
      if (x_more) x_more = next(&cx, 2);
      if (!s_more && !x_more) break;
      w.emit();
    }
  } else {
    const int32_t role = class_x ? 2 : 3;
    while (next(&cs, role)) w.emit();
  }
}

double trials_value(const DesignState* ds) {
  return ds->trials_var != nullptr ? ds->trials_var->value : missing::ordinary();
}

// The PhantomObs data of one cell: the level rows, one row per usable
// observation (or the mosaic counts), and the rows that widen the axes.
struct ObsDataWriter {
  EngineContext* ctx;
  PlotBuilder* b;
  EffectPlotState* st;
  double* count;

  ObsDataWriter(EngineContext* c, PlotBuilder* builder, EffectPlotState* state, double* n)
      : ctx(c), b(builder), st(state), count(n) {}

  EffectPlotSpec* spec = st->spec;
  DesignState* ds = st->design_state;
  const ModelDescription* m = st->model;
  FitPlotDesign* fd = b->design;
  ObsStatistics* o = st->obs_stats;
  const int32_t nc = m->cont_var_count;
  const int32_t kind = fd->kind;
  const bool mosaic = spec->plot_type == kPlotMosaic;
  Writer w{ctx, b, st};
  ObsViewEnds ends;
  bool have_data = false;
  int32_t passes = 1;
  double y_lo = kLargest, y_hi = -kLargest, r_lo = kLargest, r_hi = -kLargest;
  bool prediction_seen = false;
  int32_t usable = 0;

  // The response text and the table's columns (none for a mosaic plot).
  void create_table() {
    w.missing_cell = missing::ordinary();
    w.fit_columns = st->has_offset == 0 || spec->rate != 0;
    const VariableDescriptor* yd = w.response_descriptor();
    if (w.character_response() && st->resp_text == nullptr && yd->length >= 0) {
      st->resp_text_width = yd->length;
      st->resp_text = static_cast<char*>(pool_alloc(st->pool, yd->length + 1, kAllocZeroedShort));
      if (st->resp_text == nullptr) engine_out_of_memory_without_context();
    }
    w.make_blank(std::max(fd->x_text_width, fd->y_text_width));
    if (mosaic) return;
    w.create("PhantomObs");
    if (w.fit_columns) w.x_columns("_XCONT%d", true, [](int32_t, int32_t, const void*) {});
    w.plotby_at_columns();
    if (w.fit_columns) {
      w.text_column("_XCLAS", fd->x_text_width, fd->x_label != nullptr ? fd->x_label : fd->x_name,
                    w.blank);
      w.text_column("_YCLAS", fd->y_text_width, fd->y_label, w.blank);
    }
    w.group_columns();
    if (w.fit_columns) w.number_column("_PREDICTED", message(kMsgLabelPredicted), &w.missing_cell);
    w.limit_columns();
    w.observation_columns(false);
    w.end_and_register();
  }

  // The data set opened, the level rows written, the view ends and the
  // mosaic counts reset, and the passes of a box plot counted.
  void start() {
    o->weight = 1.0;
    o->in_fit = 1.0;
    have_data = ds->source != nullptr && ds->data_next != nullptr && ds->data_rewind != nullptr;
    if (have_data) wqDataSetReadStart(ds->source->data_set, kReadStartCode);
    if (st->distance_on != 0) effectplot_obs_distance_refs(st);
    // The level rows and the rows after the observations show no ID values.
    plot_clear_id_values(b);
    if (!mosaic && !(kind == kPlotBox && spec->box_mode != 0)) level_rows(w);
    st->obs_number = 0;

    effectplot_obs_view_ends(ctx, b, st, &ends);
    if (mosaic && st->mosaic_counts != nullptr) clear_mosaic_counts();

    st->y_jitter_min = kJitterBound;
    st->y_jitter_max = -kJitterBound;
    if (kind == kPlotBox && spec->box_mode != 0) {
      for (int32_t j = 0; j < m->class_var_count; ++j) {
        if (st->roles[nc + j] == 2) passes *= m->class_vars[j].level_count;
      }
    }
  }

  void clear_mosaic_counts() {
    std::fill_n(st->mosaic_counts, st->mosaic_cells, 0.0);
    if (spec->mosaic_mode == 2 && st->mosaic_counts2 != nullptr) {
      const int32_t levels = std::max(st->resp_level_count, 1);
      if (st->distribution == distribution::kMultinomial && st->resp_in_plotby != 0) {
        std::fill_n(st->mosaic_counts2, int64_t{st->mosaic_cells} * levels, 0.0);
      } else {
        std::fill_n(st->mosaic_counts2, st->mosaic_cells, 0.0);
        if (st->distribution == distribution::kMultinomial && st->mosaic_counts3 != nullptr) {
          std::fill_n(st->mosaic_counts3, st->mosaic_cells / levels, 0.0);
        }
      }
    }
  }

  void read_observations() {
    const bool x_class = has_class_members(spec->x_effect);
    (void)x_class;
    for (int32_t pass = 0; pass < passes && have_data; ++pass) {
      st->obs_number = 0;
      usable = 0;
      ds->data_rewind(ds);
      while (ds->data_next(ds) != 0) observation(pass);
    }
    plot_clear_id_values(b);
  }

  // One observation of the data set in the given pass.
  void observation(int32_t pass) {
    st->obs_number += 1;
    const uint32_t flags = design_fetch_observation(ds, st->resp_work, &o->weight, &o->in_fit);
    effectplot_unscale_inputs(ds);
    if (!effectplot_observation_usable(st, flags)) return;
    ++usable;
    if (spec->observed_only == 1 && st->observed_cells != nullptr) {
      st->observed_cells[effectplot_observed_cell_index(m, ds->levels, st->roles)] = '1';
    }
    if (spec->x_extend == kExtendData) effectplot_collect_cell_x_ranges(ctx, st);
    if (st->resp_in_plotby != 0) {
      if (st->drop_last_level == 0 && st->resp_class_index >= 0 &&
          ds->levels[st->resp_class_index] != st->levels[st->resp_class_index]) {
        return;
      }
    } else if (has_class_members(spec->plotby_effect) && !levels_match(st, ds->levels, 4, false)) {
      return;
    }
    if (spec->use_obs_values != 0 && !levels_match(st, ds->levels, 1, true)) return;
    const double trials = trials_value(ds);
    if (st->distribution == distribution::kBinomial) {
      o->observed = ds->trials_var != nullptr ? st->resp_work[0] / trials : st->resp_work[0];
    } else if (st->resp_class_index >= 0) {
      o->observed = ds->levels[st->resp_class_index];
    } else {
      o->observed = st->resp_work[std::max(b->response_index, 0)];
    }
    effectplot_predict_point(ctx, b, st);
    if (!mosaic) {
      effectplot_obs_y_position(ctx, b, st, ds->levels, &ends);
    } else if (st->distribution == distribution::kBinomial) {
      o->observed = st->resp_work[0];
    }
    if (passes > 1 && radix_number(st, ds->levels, 2, true) != pass) return;
    if (!(st->full_level_coding != 0 && spec->use_obs_values == 0 &&
          !levels_match(st, ds->levels, 1, true))) {
      *count += 1.0;
    }
    if (st->distance_on != 0) effectplot_obs_distance(st, ds->levels);
    if (mosaic) {
      if (st->mosaic_counts != nullptr) count_in_mosaic(trials);
      return;
    }
    place_texts();
    if (kind == kPlotContour) {
      if (spec->no_fit != 0 && !miss(o->residual)) {
        r_lo = std::fmin(r_lo, o->residual);
        r_hi = std::fmax(r_hi, o->residual);
      }
      if (!miss(o->observed)) {
        y_lo = std::fmin(y_lo, o->observed);
        y_hi = std::fmax(y_hi, o->observed);
      }
    }
    if (!miss(o->predicted)) prediction_seen = true;
    // Under FREQEXPAND a frequency f gives ceil(f) rows; a missing or
    // infinite frequency gives one row.
    double rows = 1.0;
    if (ds->freq_var != nullptr && spec->freq_expand != 0 && kind != kPlotBox &&
        std::isfinite(o->in_fit) && !miss(o->in_fit)) {
      rows = std::max(1.0, std::ceil(o->in_fit));
    }
    plot_fetch_id_values(b);
    for (double r = 0; r < rows; r += 1.0) {
      effectplot_jitter_observation(st, b);
      w.emit();
    }
  }

  // The observation's weight added to its mosaic cell.
  void count_in_mosaic(double trials) {
    const int32_t c = effectplot_mosaic_cell_index(st, m, ds->levels);
    double wt = o->weight * o->in_fit;
    if (ds->trials_var != nullptr) wt *= trials;
    const auto add = [](double* p, double v) { *p = (miss(*p) ? 0.0 : *p) + v; };
    add(&st->mosaic_counts[c], wt);
    if (spec->mosaic_mode == 2 && st->mosaic_counts2 != nullptr) {
      if (st->distribution == distribution::kMultinomial && st->resp_in_plotby != 0) {
        add(&st->mosaic_counts2[int64_t{st->mosaic_cells} * static_cast<int32_t>(o->observed) + c],
            wt);
      } else if (st->distribution == distribution::kMultinomial) {
        add(&st->mosaic_counts2[c], wt);
        if (st->mosaic_counts3 != nullptr) {
          add(&st->mosaic_counts3[effectplot_mosaic_cell_index_no_response(st, m, ds->levels)], wt);
        }
      } else {
        add(&st->mosaic_counts2[c], wt * o->observed);
      }
    }
  }

  // The observation's level texts, group index and response text.
  void place_texts() {
    fill_level_texts(st, ds->levels, 2, fd->x_text, fd->x_text_width);
    fill_level_texts(st, ds->levels, 6, fd->y_text, fd->y_text_width);
    if (fd->sliceby_text_width > 0) {
      if (has_class_members(spec->sliceby_effect)) {
        fill_level_texts(st, ds->levels, 3, fd->sliceby_text, fd->sliceby_text_width);
      } else {
        std::memset(fd->sliceby_text, ' ', static_cast<size_t>(fd->sliceby_text_width));
      }
    }
    if (!has_class_members(spec->sliceby_effect)) {
      fd->sliceby_index = 1 + (st->resp_class_index >= 0 ? ds->levels[st->resp_class_index] : -1);
    } else if (st->full_level_coding != 0) {
      fd->sliceby_index = 1 + effect_combination_index(spec->sliceby_effect, ds->levels);
    } else {
      fd->sliceby_index = 1 + radix_number(st, ds->levels, 3, false);
    }
    if (w.character_response() && st->resp_text != nullptr && st->resp_class_index >= 0) {
      const ModelVariable& rv = m->class_vars[st->resp_class_index];
      const int32_t l = ds->levels[st->resp_class_index];
      std::memset(st->resp_text, ' ', static_cast<size_t>(st->resp_text_width));
      if (l >= 0 && rv.level_texts != nullptr) {
        std::memcpy(st->resp_text, rv.level_texts[l],
                    static_cast<size_t>(std::min(rv.format_width, st->resp_text_width)));
      }
    }
  }

  // A row of "." everywhere, for the rows that only widen an axis.
  void clear_row() {
    set_missing(st->row_work, int64_t{m->column_count} + ds->response_count + 1);
    for (int32_t v = 0; v < nc; ++v) ds->inputs[v] = missing::ordinary();
    o->predicted = o->lcl = o->ucl = o->lclm = o->uclm = o->observed = o->residual =
        missing::ordinary();
    st->obs_number = missing::ordinary();
  }

  // After the observations: the note on observations placed at the view's
  // ends, and the rows that widen the contour's response range, the
  // distance axis and the X range.
  void closing_rows() {
    if (ends.lower_end_only != 0 && !miss(ends.lo_recorded)) {
      wqMessageIssue(
          kMessageGroupEngine,
          kind == kPlotBox ? kMsgBoxObservationsBelowLowerEnd : kMsgObservationsBelowLowerEnd,
          ends.lo_ext);
      ctx->by_group_noted = 1;
    } else if (!miss(ends.lo_recorded) || !miss(ends.hi_recorded)) {
      wqMessageIssue(kMessageGroupEngine,
                     kind == kPlotBox ? kMsgBoxObservationsBeyondEnds : kMsgObservationsBeyondEnds,
                     ends.lo_ext, ends.hi_ext);
      ctx->by_group_noted = 1;
    }
    if (ends.placed_at_end == 0) st->view_lo_used = st->view_hi_used = missing::ordinary();
    if (kind == kPlotContour) contour_range_rows();
    if (st->distance_on != 0) {
      clear_row();
      if (!w.character_response()) {
        st->resp_work[std::max(b->response_index, 0)] = missing::ordinary();
      }
      if (st->distance_zero_seen == 0) {
        st->distance = 0.0;
        w.emit();
      }
      st->distance = 1.1 * st->distance_max;
      w.emit();
    }
    if (spec->x_extend > 0 && spec->no_fit != 0) x_range_rows();
  }

  void contour_range_rows() {
    clear_row();
    set_missing(st->resp_work, ds->response_count + 1);
    st->distance = missing::ordinary();
    if (spec->no_fit != 0) {
      if (r_hi != -r_lo && r_hi > -kLargest) {
        o->residual = r_hi > -r_lo ? -r_hi : -r_lo;
        w.emit();
      }
    } else if (st->plotby_count > 1 || spec->obs_display == 1 || spec->obs_display == 3) {
      if (st->resp_max > y_hi) {
        o->predicted = o->observed = st->resp_max;
        w.emit();
      }
      if (st->resp_min < y_lo) {
        o->predicted = o->observed = st->resp_min;
        w.emit();
      }
    }
  }

  void x_range_rows() {
    clear_row();
    st->distance = missing::ordinary();
    const double f = spec->x_extend;
    const auto anchors = [&](int32_t v, double* jitter_cell, bool jitter) {
      if (v < 0) return;
      const ModelVariable& var = m->cont_vars[v];
      const double h = var.scale == 0.0 ? 0.5 : var.scale;
      for (double x : {var.centre - (1 + f) * h, var.centre + (1 + f) * h}) {
        ds->inputs[v] = x;
        if (jitter) *jitter_cell = x;
        w.emit();
      }
      ds->inputs[v] = missing::ordinary();
      if (jitter) *jitter_cell = missing::ordinary();
    };
    anchors(first_continuous(spec->x_effect), &st->x_jitter_value, spec->jitter_x != 0);
    if (spec->y_effect != nullptr) {
      anchors(first_continuous(spec->y_effect), &st->y_jitter_value, spec->jitter_y != 0);
    }
  }
};

}  // namespace

int32_t effectplot_write_obs_data(EngineContext* ctx, StatementNode*, PlotBuilder* b,
                                  EffectPlotState* st, int32_t cell, double* count) {
  *count = 0.0;
  ObsDataWriter d{ctx, b, st, count};
  if (b->alpha == 0) b->alpha = 0.05;
  d.create_table();
  d.start();
  d.read_observations();
  if (*count > 0 && !d.mosaic) d.closing_rows();

  if (d.mosaic) return d.usable > 0 ? 0 : -1;
  d.w.close_and_publish();
  if (*count > 0 && (d.w.fit_columns || d.prediction_seen)) d.w.pass_on(cell);
  if (d.usable == 0) return -1;
  plot_dyn_clear(b);
  return d.w.status;
}

namespace {

// The mosaic rows: one per combination of the role-2, role-6 and role-8
// levels, with the cell count in `weight` and, under mosaic_mode 2, the
// Pearson residual. The expected count has a cell of its own, so that the
// observation columns keep their ".".
bool mosaic_rows(Writer& w, double* residual_cell) {
  EffectPlotState* st = w.st;
  const EffectPlotSpec* spec = st->spec;
  const ModelDescription* m = st->model;
  DesignState* ds = st->design_state;
  ObsStatistics* o = st->obs_stats;
  bool written = false;
  st->resp_min = kLargest;
  st->resp_max = -kLargest;
  const auto widen = [&](double v) {
    st->resp_min = std::fmin(st->resp_min, v);
    st->resp_max = std::fmax(st->resp_max, v);
  };
  const auto next = [&](int32_t* counter, int32_t role) {
    return effectplot_next_levels(st, st->roles, st->levels, counter, role) != 0;
  };
  int32_t c2 = 0;
  while (next(&c2, 2)) {
    int32_t c6 = 0;
    while (next(&c6, 6)) {
      int32_t c8 = 0;
      while (next(&c8, 8)) {
        effectplot_place_combination(st, w.b->design->plotby_cursor);
        const int32_t cell = effectplot_mosaic_cell_index(st, m, ds->levels);
        const double count = st->mosaic_counts != nullptr ? st->mosaic_counts[cell] : 0.0;
        o->weight = count + (spec->mosaic_add > 0 ? spec->mosaic_add : 0.0);
        if ((spec->observed_only != 0 && count == 0) || effectplot_cell_unobserved(st)) {
          o->predicted = missing::ordinary();
          *residual_cell = missing::ordinary();
        } else {
          effectplot_predict_point(w.ctx, w.b, st);
        }
        if (!miss(o->predicted)) {
          written = true;
          if (spec->mosaic_mode < 2) {
            widen(o->predicted);
          } else {
            double e;
            double obs;
            const int32_t level = st->resp_class_index >= 0 ? st->levels[st->resp_class_index] : 0;
            if (st->distribution == distribution::kMultinomial && st->resp_in_plotby != 0) {
              e = count * st->ord_level_work[level];
              obs = st->mosaic_counts2[cell + int64_t{level} * st->mosaic_cells];
            } else if (st->distribution == distribution::kMultinomial) {
              e = st->mosaic_counts3[effectplot_mosaic_cell_index_no_response(st, m, ds->levels)] *
                  st->ord_level_work[level];
              obs = st->mosaic_counts2[cell];
            } else {
              e = count * o->predicted;
              obs = st->mosaic_counts2[cell];
            }
            double r;
            if (e > 0) {
              r = (obs - e) / std::sqrt(e);
            } else {
              r = obs == 0 ? 0.0 : missing::ordinary();
            }
            *residual_cell = r;
            if (!miss(r)) widen(r);
            if (!miss(r) && spec->residual_cutoff_on != 0 && std::fabs(r) < spec->residual_cutoff) {
              *residual_cell = 0.0;
            }
          }
        }
        w.emit();
      }
    }
  }
  return written;
}

// The points of a fit curve over variable v; true when a row was written.
bool curve_rows(Writer& w, int32_t v, const GridAxis& g) {
  DesignState* ds = w.st->design_state;
  bool written = false;
  double x = g.start;
  for (int32_t i = 0; i <= g.k; ++i, x += g.step) {
    if (v >= 0) ds->inputs[v] = x;
    effectplot_predict_point(w.ctx, w.b, w.st);
    if (miss(w.st->obs_stats->predicted)) continue;
    w.emit();
    written = true;
  }
  return written;
}

// The PhantomFit table and its columns; one and residual are the cells of
// a mosaic plot's _ONE and _RESIDUAL columns.
void create_fit_table(Writer& w, double* one, double* residual) {
  EffectPlotState* st = w.st;
  const EffectPlotSpec* spec = st->spec;
  const DesignState* ds = st->design_state;
  const FitPlotDesign* fd = w.b->design;
  ObsStatistics* o = st->obs_stats;
  const bool mosaic = spec->plot_type == kPlotMosaic;
  w.create("PhantomFit");
  if (w.data == nullptr) return;
  w.x_columns("_XCONT%d", false, [](int32_t, int32_t, const void*) {});
  w.plotby_at_columns();
  w.text_column("_XCLAS", fd->x_text_width, fd->x_label != nullptr ? fd->x_label : fd->x_name,
                fd->x_text);
  w.text_column("_YCLAS", fd->y_text_width, fd->y_label != nullptr ? fd->y_label : fd->y_name,
                fd->y_text);
  w.text_column("_X2CLAS", fd->z_text_width, fd->z_label != nullptr ? fd->z_label : fd->z_name,
                fd->z_text);
  w.group_columns();
  w.number_column("_PREDICTED", message(kMsgLabelPredicted), &o->predicted);
  w.limit_columns();
  if ((spec->obs_mode & 0xFF) != 0) w.observation_columns(true);
  if (mosaic) {
    const ModelVariable* wv = ds->weight_count > 0 ? ds->weight_vars : nullptr;
    const ModelVariable* fv = ds->freq_var;
    HostString* label;
    if (wv != nullptr && fv != nullptr) {
      label = wqStringFormat("%k * %k", -1, label_or_name(wv->descriptor),
                             label_or_name(fv->descriptor));
    } else if (wv != nullptr || fv != nullptr) {
      label = label_or_name((wv != nullptr ? wv : fv)->descriptor);
    } else {
      label = message(kMsgLabelWeight);
    }
    w.number_column("_WEIGHT", label, &o->weight);
    if (spec->no_obs != 0) w.number_column("_ONE", message(kMsgLabelOne), one);
    if (spec->mosaic_mode == 2) w.number_column("_RESIDUAL", message(kMsgLabelResidual), residual);
  }
  w.end_and_register();
}

}  // namespace

int32_t effectplot_write_fit_data(EngineContext* ctx, StatementNode*, PlotBuilder* b,
                                  EffectPlotState* st, int32_t cell) {
  EffectPlotSpec* spec = st->spec;
  DesignState* ds = st->design_state;
  const ModelDescription* m = st->model;
  FitPlotDesign* fd = b->design;
  ObsStatistics* o = st->obs_stats;
  const int32_t nc = m->cont_var_count;

  Writer w{ctx, b, st};
  w.missing_cell = missing::ordinary();
  const VariableDescriptor* yd = w.response_descriptor();
  w.make_blank(std::max(fd->x_text_width, w.character_response() ? yd->length : 0));
  double one = 1.0;
  double residual = 0.0;

  create_fit_table(w, &one, &residual);
  if (w.data == nullptr) {
    plot_dyn_clear(b);
    return w.status;
  }

  if (b->alpha == 0) b->alpha = 0.05;
  const int32_t n = b->grid_intervals;
  if ((m->coding_flags & kCodingNoIntercept) == 0) st->row_work[0] = 1.0;
  effectplot_place_combination(st, fd->plotby_cursor);
  const int32_t xv = first_continuous(spec->x_effect);
  const int32_t yv = first_continuous(spec->y_effect);
  bool written = false;
  const auto next = [&](int32_t* counter, int32_t role) {
    return effectplot_next_levels(st, st->roles, st->levels, counter, role) != 0;
  };
  const auto sync = [&] {
    for (int32_t j = 0; j < m->class_var_count; ++j) {
      const int32_t r = st->roles[nc + j];
      ds->levels[j] = r == 0 || r == 7 ? 0 : st->levels[j];
    }
  };
  const bool keep_missing = spec->cluster != 0 && spec->sliceby_effect != nullptr;
  if (n >= 0) {
    switch (fd->kind) {
      case kPlotFit:
        written = curve_rows(w, xv, effectplot_grid_axis(ctx, st, xv, n, true));
        break;
      case kPlotContour: {
        const GridAxis gx = effectplot_grid_axis(ctx, st, xv, n, false);
        const GridAxis gy = effectplot_grid_axis(ctx, st, yv, n, false);
        double lo = kLargest, hi = -kLargest;
        double x = gx.start;
        for (int32_t i = 0; i <= n; ++i, x += gx.step) {
          double y = gy.start;
          for (int32_t j = 0; j <= n; ++j, y += gy.step) {
            if (xv >= 0) ds->inputs[xv] = x;
            if (yv >= 0) ds->inputs[yv] = y;
            effectplot_predict_point(ctx, b, st);
            effectplot_widen_range(o, &lo, &hi, 0);
            if (miss(o->predicted)) continue;
            w.emit();
            written = true;
          }
        }
        if (spec->no_fit == 0 &&
            (st->plotby_count > 1 || spec->obs_display == 1 || spec->obs_display == 3)) {
          set_missing(st->row_work, int64_t{m->column_count} + ds->response_count + 1);
          for (int32_t v = 0; v < nc; ++v) ds->inputs[v] = missing::ordinary();
          o->observed = o->residual = o->lcl = o->ucl = o->lclm = o->uclm = missing::ordinary();
          st->obs_number = missing::ordinary();
          if (st->resp_min < lo) {
            o->predicted = st->resp_min;
            w.emit();
          }
          if (st->resp_max > hi) {
            o->predicted = st->resp_max;
            w.emit();
          }
        }
        break;
      }
      case kPlotSliceFit: {
        GridAxis g = spec->x_extend >= 0 ? effectplot_grid_axis(ctx, st, xv, n, true) : GridAxis{};
        int32_t slice = 0;
        while (next(&slice, 3)) {
          sync();
          if (effectplot_cell_unobserved(st)) continue;
          if (spec->x_extend < 0) g = effectplot_grid_axis(ctx, st, xv, n, true);
          written = curve_rows(w, xv, g) || written;
        }
        fd->group_count = slice;
        break;
      }
      case kPlotBox:
      case kPlotInteraction: {
        fd->sliceby_index = 0;
        int32_t slice = 0;
        while (next(&slice, 3)) {
          int32_t level = 0;
          while (next(&level, 2)) {
            sync();
            if (effectplot_cell_unobserved(st)) {
              if (fd->kind == kPlotBox && keep_missing) {
                o->observed = o->residual = o->lcl = o->ucl = o->lclm = o->uclm = o->predicted =
                    missing::ordinary();
                w.emit();
              }
              continue;
            }
            effectplot_predict_point(ctx, b, st);
            if (!miss(o->predicted)) {
              w.emit();
              written = true;
            } else if (fd->kind == kPlotBox && keep_missing) {
              w.emit();
            }
          }
        }
        fd->group_count = fd->sliceby_index;
        break;
      }
      case kPlotMosaic:
        written = mosaic_rows(w, &residual);
        break;
      default:
        break;
    }
  }
  w.close_and_publish();
  if (written) w.pass_on(cell);
  plot_dyn_clear(b);
  return w.status;
}
