// The observation data "PhantomObs" and the fit data "PhantomFit": their
// columns and the records the columns read, the classification of the
// model's shape that decides which fit plot can be drawn, and the range
// alignment of a contour plot's two data objects.
#include <algorithm>
#include <cmath>
#include <vector>

#include "diagplots/diag_support.h"
#include "diagplots/fit_diagnostics.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/missing.h"

namespace diag {

// The request is raised to at least one byte, so a count of zero still yields a real block;
// classify_fit_plot relies on this when it allocates levels for a model without classification
// variables. A null from the pool goes to the out-of-memory routine, which is why callers use the
// result without testing it. The memory belongs to the builder's pool.
void* builder_zeroed(PlotBuilder* b, int64_t bytes) {
  void* block = pool_alloc(b->pool, std::max<int64_t>(bytes, 1), kAllocZeroedShort);
  if (block == nullptr) engine_out_of_memory_without_context();
  return block;
}

}  // namespace diag

namespace {

using diag::message;
using diag::text;

constexpr int32_t kStringWidth = 20;

// A column definition (method 338) built attribute by attribute.
class Column {
 public:
  Column& type(int32_t t) { return add(outattr::integer(kKeyColumnType, t)); }
  Column& variable(const VariableDescriptor* v) { return add(outattr::variable(kKeyVariable, v)); }
  Column& name(HostString* s) { return add(outattr::string(kKeyName, s)); }
  Column& label(HostString* s) { return add(outattr::string(kKeyLabel, s)); }
  Column& generic() { return add(outattr::string(kKeyTemplate, text("GenericValue"))); }
  // Hands over the address of a value, not the value. pad_response_ranges depends on this: it
  // defines the columns first, then stores numbers at these addresses and emits a row.
  Column& at(const void* p) { return add(outattr::address(kKeyValueAddress, p)); }
  Column& width(int32_t w) { return add(outattr::integer(kKeyWidth, w)); }
  // The array has twelve places and the index is not tested, so a chain must stay within that. The
  // longest one here, an ID column with a numeric format, uses seven: variable, decimals, format
  // width, name, label, address and template.
  Column& add(const OutputAttribute& a) {
    a_[n_++] = a;
    return *this;
  }
  // Sends just the attributes added so far; nothing reaches the data object until this is called,
  // so a chain that does not end here defines no column.
  void define(OutputObject* data) { diag::call(data, kMethodDefineColumn, n_, a_); }

 private:
  OutputAttribute a_[12];
  int64_t n_ = 0;
};

// The column attributes a variable gives: its descriptor, and the format
// figures of a numeric one (or key 337 = 5 without a format).
void variable_form(Column& c, const VariableDescriptor* v) {
  c.variable(v);
  // A character variable needs nothing beyond its descriptor.
  if (v->type != kVarNumeric) return;
  // Either a format flag or a format name counts as having a format; with neither, the decimals
  // and width are not passed on.
  if (v->format_flag != 0 || v->format_name_length != 0) {
    c.add(outattr::integer(kKeyDecimals, v->format_decimals));
    c.add(outattr::integer(kKeyFormatWidth, v->format_width));
  } else {
    c.add(outattr::integer(kKeyColumnOption, 5));
  }
}

// Standardized wording needs a model, the no-standardize coding flag clear and option_n at zero.
// Without a model the answer is false, so the label helpers fall back to the plain form.
bool standardized_labels(const PlotBuilder* b, const ModelDescription* m) {
  return m != nullptr && (m->coding_flags & kCodingNoStandardize) == 0 && b->option_n == 0;
}

// Used for the effect columns, the raw continuous columns and the fit columns alike, so one
// variable is labelled the same way in both data objects.
HostString* continuous_label(const PlotBuilder* b, const ModelDescription* m,
                             const VariableDescriptor* v) {
  HostString* s = diag::label_or_name(v);
  return standardized_labels(b, m)
             ? wqStringFromMessageArgs(kMessageGroupFitPlots, kMsgDiagStandardized, s)
             : s;
}

int32_t effect_name_length(const ModelEffect& e) {
  // The scan stops at 256 bytes, which bounds the read if the name has no terminator, and trailing
  // blanks are then dropped. A null name has length 0.
  return e.name != nullptr ? text_trimmed_length(e.name, static_cast<int32_t>(strnlen(e.name, 256)))
                           : 0;
}

HostString* effect_label(const PlotBuilder* b, const ModelDescription* m, const ModelEffect& e) {
  const int32_t n = effect_name_length(e);
  return standardized_labels(b, m)
             ? wqStringFromMessageArgs(kMessageGroupFitPlots, kMsgDiagStandardizedEffect, n, e.name)
             : wqStringFormat("%*s", -1, n, e.name);
}

// The limit labels carry the confidence level of the builder's alpha.
HostString* limit_label(const PlotBuilder* b, int32_t number) {
  // An alpha that is not above zero falls back to 0.05, which gives 100 * (1 - 0.05) = 95 in the
  // label; an alpha of 0.1 gives 90.
  const double alpha = b->alpha > 0 ? b->alpha : 0.05;
  return wqStringFromMessageArgs(kMessageGroupFitPlots, number, 100.0 * (1.0 - alpha));
}

OutputObject* create_data(PlotBuilder* b, const char* name) {
  OutputObject* data = nullptr;
  const int32_t status =
      object_create_data(b->parent, name, message(kMsgDiagObservationStatistics), &data);
  // A negative status does not come back to the caller as a null data object; it goes to the abort
  // check, so the define functions go on to add columns without testing the result.
  if (status < 0) status_check_or_abort(status);
  return data;
}

// A true result guarantees a design state with a model, which define_effect_columns needs before
// it walks the effects. With three or more continuous variables the effect columns appear only if
// option_b or option_c asks for them.
bool residual_columns_wanted(const PlotBuilder* b) {
  const DesignState* ds = b->design_state;
  return ds != nullptr && ds->model != nullptr && b->option_i == 0 &&
         (ds->model->cont_var_count < 3 || b->option_b != 0 || b->option_c != 0);
}

double level_product(const ModelDescription* m, const int32_t* roles, int32_t C, int32_t flag) {
  // Kept in double so that crossing several variables with many levels cannot overflow a 32-bit
  // integer before the comparison with a limit. With no variable in the given role the product is
  // 1.
  double product = 1;
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    if (roles[C + i] == flag) product *= m->class_vars[i].level_count;
  }
  return product;
}

// The longest level text of a classification variable, without trailing blanks.
int32_t level_text_width(const ModelVariable& v) {
  int32_t width = 0;
  // A variable without level texts gives width 0, and so adds no text of its own to its side of
  // the plot.
  for (int32_t l = 0; l < v.level_count && v.level_texts != nullptr; ++l) {
    width = std::max(width, text_trimmed_length(v.level_texts[l], v.format_width));
  }
  return width;
}

// The X-level text, the group text and the group index, each when its text
// exists.
void level_text_columns(OutputObject* data, FitPlotDesign* fd, const char* x_name,
                        const char* group_name, const char* index_name) {
  struct Side {
    int32_t width;
    const char* name;
    HostString* label;
    char* text;
  };
  // The addresses are taken from the design as it stands now, so level_text_sides must already
  // have allocated the text areas.
  const Side sides[2] = {{fd->x_text_width, x_name, fd->x_label, fd->x_text},
                         {fd->sliceby_text_width, group_name, fd->sliceby_label, fd->sliceby_text}};
  for (const Side& side : sides) {
    // Width 0 means that no classification variable with text is on this side, and then no text
    // area was allocated either.
    if (side.width <= 0) continue;
    Column()
        .type(kColumnChar)
        .width(side.width)
        .name(text(side.name))
        .label(side.label)
        .at(side.text)
        .generic()
        .define(data);
  }
  // The group index accompanies the group text; an X text alone gets no index column.
  if (fd->sliceby_text_width > 0) {
    Column()
        .type(kColumnInt)
        .name(text(index_name))
        .label(text("Index"))
        .at(&fd->sliceby_index)
        .generic()
        .define(data);
  }
}

// What the columns of the observation data are defined from.
struct ObsColumns {
  // A bundle of pointers that lives for one define_phantom_obs call. The design state, model and
  // design may be null; the row record may not, since define_phantom_obs returns early without
  // one.
  PlotBuilder* b;
  PhantomRowRecord* row;
  ObsStatistics* stats;
  DesignState* ds;
  ModelDescription* m;
  diag::Dims d;
  FitPlotDesign* fd;
  bool texts;
  OutputObject* data;
  double* x;
};

// The columns of the continuous effects of one variable or a product, and
// with level texts the raw continuous values.
void define_effect_columns(const ObsColumns& o, bool effect_columns) {
  PlotBuilder* b = o.b;
  const ModelDescription* m = o.m;
  const diag::Dims& d = o.d;
  OutputObject* data = o.data;
  double* x = o.x;
  // The model is used here without a test because both effect_columns and texts are false when
  // there is none.
  if (effect_columns) {
    int32_t k = 0;
    for (int32_t e = 0; e < m->effect_count; ++e) {
      const ModelEffect& eff = m->effects[e];
      // Takes effects made purely of continuous members; an effect with a classification member,
      // or with no continuous member, gets no column and uses up no number.
      if (eff.cont_member_count == 0 || eff.class_count != 0) continue;
      // Numbers the columns actually defined, not the effects of the model: if the second of three
      // effects is skipped, the third becomes _X2.
      ++k;
      Column c;
      // A single continuous member can use the variable's own descriptor. A product has no
      // variable behind it, so it is a plain double labelled with the effect's name.
      if (eff.cont_member_count == 1) {
        const VariableDescriptor* v = m->cont_vars[eff.cont_members[0]].descriptor;
        c.variable(v).label(continuous_label(b, m, v));
      } else {
        c.type(kColumnDouble).label(effect_label(b, m, eff));
      }
      // The value is read from the effect's own first column in the design row, so the skipped
      // effects do not shift the addresses.
      c.name(wqStringFormat("_X%d", -1, k)).at(x + eff.first_column).generic().define(data);
    }
  }
  // The raw values are numbered from d.P + 1 and lie at offset d.P + 1 + d.R in the same row. With
  // d.P = 4 and d.R = 1, the first is _X5 and is read from x[6], so name and offset must not be
  // mixed up.
  if (o.texts && o.fd != nullptr) {
    for (int32_t i = 0; i < d.C; ++i) {
      const VariableDescriptor* v = m->cont_vars[i].descriptor;
      Column()
          .variable(v)
          .name(wqStringFormat("_X%d", -1, d.P + 1 + i))
          .label(continuous_label(b, m, v))
          .at(x + d.P + 1 + d.R + i)
          .generic()
          .define(data);
    }
  }
}

// The observation number, the response, the level texts, the response
// number, the weight, the prediction and residual and the influence
// statistics.
void define_statistic_columns(const ObsColumns& o, const VariableDescriptor* yv,
                              HostString* y_label) {
  PlotBuilder* b = o.b;
  PhantomRowRecord* row = o.row;
  ObsStatistics* stats = o.stats;
  const DesignState* ds = o.ds;
  FitPlotDesign* fd = o.fd;
  OutputObject* data = o.data;
  Column()
      .type(kColumnDouble)
      .name(text("Observation"))
      .label(message(kMsgDiagObservation))
      .at(row->obsnum_values)
      .define(data);
  {
    Column c;
    // With a descriptor the column takes the form of the response variable; otherwise it is a
    // plain double, whose label comes from the builder.
    if (yv != nullptr) {
      c.variable(yv);
    } else {
      c.type(kColumnDouble);
    }
    c.name(text("_YVAR")).label(y_label).at(&stats->observed).generic().define(data);
  }
  // texts can be true while the design is null: with flag_f set, classify_fit_plot returns a class
  // but stores no design. Hence the second test.
  if (o.texts && fd != nullptr)
    level_text_columns(data, fd, "_XCLAS_OBS", "_GROUP_OBS", "_INDEX_OBS");
  Column()
      .type(kColumnInt)
      .name(text("RespNum"))
      .label(message(kMsgDiagResponseNumber))
      .at(&b->response_index)
      .define(data);
  if (ds != nullptr && ds->weight_count > 0) {
    Column()
        .type(kColumnDouble)
        .name(text("Weight"))
        .label(message(kMsgDiagWeight))
        .at(&stats->weight)
        .define(data);
  }
  Column()
      .type(kColumnDouble)
      .name(text("Predicted"))
      .label(message(kMsgDiagPredicted))
      .at(&stats->predicted)
      .define(data);
  Column()
      .type(kColumnDouble)
      .name(text("Residual"))
      .label(message(kMsgDiagResidual))
      .at(&stats->residual)
      .generic()
      .define(data);
  // Either option being set leaves out these three statistics together; the prediction and
  // residual above are unaffected.
  if (b->option_g == 0 && b->option_h == 0) {
    Column()
        .type(kColumnDouble)
        .name(text("Leverage"))
        .label(message(kMsgDiagLeverage))
        .at(&stats->leverage)
        .generic()
        .define(data);
    Column()
        .type(kColumnDouble)
        .name(text("RStudent"))
        .label(message(kMsgDiagRstudent))
        .at(&stats->rstudent)
        .generic()
        .define(data);
    Column()
        .type(kColumnDouble)
        .name(text("CooksD"))
        .label(message(kMsgDiagCooksD))
        .at(&stats->cooksd)
        .generic()
        .define(data);
  }
}

// The outlier labels, which take the form of the first ID variable, and the
// leverage groups.
void define_label_columns(const ObsColumns& o, HostDataSet* input) {
  PlotBuilder* b = o.b;
  PhantomRowRecord* row = o.row;
  OutputObject* data = o.data;
  VariableDescriptor first{};
  // The label columns can copy an ID variable's form only if there is an ID variable, an input
  // data set and a successful describe call; if one fails, they become plain doubles.
  const bool has_first = b->id_count > 0 && b->id_var_numbers != nullptr && input != nullptr &&
                         wqVarDescribe(input, b->id_var_numbers[0], &first) == 0;
  // Eight bytes is the size of the double used when there is no ID variable, and also the fallback
  // when the recorded width is zero or less.
  const int32_t label_width = has_first && row->first_width > 0 ? row->first_width : 8;
  // The buffers are allocated even when option_m defines no columns for them, so the row record's
  // pointers are valid after either path. A further call allocates new buffers and redirects both
  // pointers.
  row->cooksd_label = static_cast<char*>(diag::builder_zeroed(b, label_width));
  row->leverage_label = static_cast<char*>(diag::builder_zeroed(b, label_width));
  if (b->option_m != 0) {
    const char* names[2] = {"_OutCooksDLabel", "_OutLevLabel"};
    char* buffers[2] = {row->cooksd_label, row->leverage_label};
    for (int i = 0; i < 2; ++i) {
      Column c;
      if (has_first) {
        variable_form(c, &first);
      } else {
        c.type(kColumnDouble);
      }
      c.name(text(names[i])).at(buffers[i]).generic().define(data);
    }
  }
  if (b->option_k != 0) {
    Column()
        .type(kColumnString)
        .add(outattr::integer(kKeyFormatWidth, kStringWidth))
        .name(text("_RsByLevGroup"))
        .at(&row->leverage_group_label)
        .generic()
        .define(data);
    Column()
        .type(kColumnDouble)
        .name(text("_RsByLevIndex"))
        .at(&row->leverage_group)
        .generic()
        .define(data);
  }
}

// The limits of a prediction and of the mean.
void define_limit_columns(const ObsColumns& o) {
  PlotBuilder* b = o.b;
  ObsStatistics* stats = o.stats;
  OutputObject* data = o.data;
  // The limit columns differ only in name, label message and address, so a table drives them;
  // limit_label adds the confidence level to each.
  const struct {
    const char* name;
    int32_t label;
    const double* value;
  } lims[] = {{"LCL", kMsgDiagLcl, &stats->lcl},
              {"UCL", kMsgDiagUcl, &stats->ucl},
              {"LCLM", kMsgDiagLclm, &stats->lclm},
              {"UCLM", kMsgDiagUclm, &stats->uclm}};
  for (const auto& l : lims) {
    Column()
        .type(kColumnDouble)
        .name(text(l.name))
        .label(limit_label(b, l.label))
        .at(l.value)
        .define(data);
  }
}

// The ID variables' columns, one after another in the row's ID area.
void define_id_columns(const ObsColumns& o, HostDataSet* input) {
  PlotBuilder* b = o.b;
  OutputObject* data = o.data;
  // The slots are laid out in the order of the ID variables, and whatever fills the area must use
  // the same order and rounding.
  char* slot = o.row->id_row;
  for (int32_t i = 0; i < b->id_count; ++i) {
    VariableDescriptor v{};
    // Stops rather than skips, because without this variable's length the slots of the following
    // variables cannot be located.
    if (wqVarDescribe(input, b->id_var_numbers[i], &v) != 0) break;
    // The descriptor is copied into the builder's pool since v ends with this pass of the loop,
    // while the column refers to the descriptor by pointer.
    auto* kept = static_cast<VariableDescriptor*>(diag::builder_zeroed(b, sizeof v));
    *kept = v;
    Column c;
    variable_form(c, kept);
    c.name(wqStringFormat("_ID%d", -1, i + 1))
        .label(diag::label_or_name(kept))
        .at(slot)
        .generic()
        .define(data);
    // Rounds the length up to a multiple of eight, so a numeric slot after a character one stays
    // aligned: length 5 takes 8 bytes, 8 takes 8, and 9 takes 16.
    slot += (v.length + 7) / 8 * 8;
  }
}

}  // namespace

// Works in three steps: decide which column groups apply, create the data object, then add the
// groups in a fixed order and close the column list. It returns null without a row record. It can
// also classify the model and set the builder's design as a side effect.
OutputObject* define_phantom_obs(PlotBuilder* b) {
  PhantomRowRecord* row = b->diag_inputs;
  if (row == nullptr) return nullptr;
  ObsStatistics* stats = b->row_access->plot_obs_statistics(b);
  DesignState* ds = b->design_state;
  ModelDescription* m = ds != nullptr ? ds->model : nullptr;
  const diag::Dims d = diag::dims_of(b);
  const VariableDescriptor* yv = diag::response_variable(b);
  HostString* y_label = yv != nullptr                      ? diag::label_or_name(yv)
                        : b->response_var_label != nullptr ? b->response_var_label
                                                           : b->response_label;

  const bool effect_columns = residual_columns_wanted(b);
  // If no design exists yet, the classification runs here and a refusal turns the level texts off.
  // An existing design is reused, so the model is not classified twice.
  const bool texts =
      b->option_f == 0 && m != nullptr && (b->design != nullptr || classify_fit_plot(b) >= 0);
  // Limits need the level texts to apply and, when a pair record is present, also a first cell
  // object with option_d off, or a request through clm or cli.
  const bool limits =
      texts && (b->pair_record == nullptr ||
                (b->cell_object_count > 0 && b->cell_objects[0] != nullptr && b->option_d == 0) ||
                b->clm != 0 || b->cli != 0);
  // Must be read after the line that computes texts, because classify_fit_plot may just have
  // stored the design; read earlier, it would be null on the first call.
  FitPlotDesign* fd = b->design;

  OutputObject* data = create_data(b, "PhantomObs");
  const ObsColumns o{b, row, stats, ds, m, d, fd, texts, data, row->x_values};
  define_effect_columns(o, effect_columns);
  define_statistic_columns(o, yv, y_label);
  HostDataSet* input = ds != nullptr && ds->source != nullptr ? ds->source->data_set : nullptr;
  define_label_columns(o, input);
  if (limits) define_limit_columns(o);
  if (b->id_count > 0 && b->id_var_numbers != nullptr && input != nullptr) {
    define_id_columns(o, input);
  }
  diag::call(data, kMethodEndColumns, 0, nullptr);
  return data;
}

// Unlike define_phantom_obs it never classifies: it returns null without a design. It also returns
// null once the second cell object exists, so a caller wanting another fit data object must clear
// that entry first.
OutputObject* define_phantom_fit(PlotBuilder* b) {
  DesignState* ds = b->design_state;
  FitPlotDesign* fd = b->design;
  if (ds == nullptr || fd == nullptr ||
      (b->cell_object_count > 1 && b->cell_objects[1] != nullptr)) {
    return nullptr;
  }
  ObsStatistics* stats = b->row_access->plot_obs_statistics(b);
  ModelDescription* m = ds->model;
  const int32_t S = fd->continuous_used;
  const bool statistics = b->pair_record == nullptr && b->option_d == 0;
  const bool prediction_limits = statistics || b->cli != 0;
  const bool mean_limits = statistics || b->clm != 0;

  OutputObject* data = create_data(b, "PhantomFit");
  // One place per continuous variable used, plus a last one for the second prediction of a
  // contour. With two variables, xs[0] and xs[1] hold the coordinates and xs[2] that prediction.
  auto* xs = static_cast<double*>(diag::builder_zeroed(b, 8 * static_cast<int64_t>(S + 1)));
  int32_t j = 0;
  for (int32_t i = 0; m != nullptr && i < m->cont_var_count; ++i) {
    // Unused variables are passed over and j advances only for used ones, so _XCONT names and
    // places in xs have no gaps: if the first and third variables are used, they become _XCONT1 at
    // xs[0] and _XCONT2 at xs[1].
    if (fd->roles == nullptr || fd->roles[i] == kRoleUnused) continue;
    const VariableDescriptor* v = m->cont_vars[i].descriptor;
    Column()
        .variable(v)
        .name(wqStringFormat("_XCONT%d", -1, j + 1))
        .label(continuous_label(b, m, v))
        .at(xs + j)
        .generic()
        .define(data);
    ++j;
  }
  level_text_columns(data, fd, "_XCLAS", "_GROUP_FIT", "_INDEX_FIT");
  Column()
      .type(kColumnDouble)
      .name(text("_Predicted_FIT"))
      .label(message(kMsgDiagPredicted))
      .at(&stats->predicted)
      .generic()
      .define(data);
  if (fd->design_class == 1) {
    Column()
        .type(kColumnDouble)
        .name(text("_Predicted2_FIT"))
        .label(message(kMsgDiagPredicted))
        .at(xs + S)
        .generic()
        .define(data);
  }
  if (prediction_limits) {
    Column()
        .type(kColumnDouble)
        .name(text("_LCL_FIT"))
        .label(limit_label(b, kMsgDiagLcl))
        .at(&stats->lcl)
        .generic()
        .define(data);
    Column()
        .type(kColumnDouble)
        .name(text("_UCL_FIT"))
        .label(limit_label(b, kMsgDiagUcl))
        .at(&stats->ucl)
        .generic()
        .define(data);
  }
  if (mean_limits) {
    Column()
        .type(kColumnDouble)
        .name(text("_LCLM_FIT"))
        .label(limit_label(b, kMsgDiagLclm))
        .at(&stats->lclm)
        .generic()
        .define(data);
    Column()
        .type(kColumnDouble)
        .name(text("_UCLM_FIT"))
        .label(limit_label(b, kMsgDiagUclm))
        .at(&stats->uclm)
        .generic()
        .define(data);
  }
  diag::call(data, kMethodEndColumns, 0, nullptr);
  // Publishes the coordinate row through the design, so code that fills fit rows, such as
  // pad_response_ranges, writes to the addresses these columns read.
  fd->fit_row_x = xs;
  return data;
}

namespace {

// The role of every variable in the model's effects: X for members, nested
// for the classification variables an effect nests in. False for a LAG
// effect, which has no fit plot. simple clears for constructed effects,
// continuous members and crossings other than one nesting.
bool assign_roles(const ModelDescription* m, int32_t* roles, bool* simple) {
  // The roles array holds the continuous variables first and the classification variables from
  // index C on. It must arrive zeroed, since variables in no effect are not touched here.
  const int32_t C = m->cont_var_count;
  for (int32_t e = 0; e < m->effect_count; ++e) {
    const ModelEffect& eff = m->effects[e];
    for (int32_t i = 0; i < eff.cont_member_count; ++i) roles[eff.cont_members[i]] = kRoleX;
    for (int32_t i = 0; i < eff.class_count; ++i) roles[C + eff.class_members[i]] = kRoleX;
    for (int32_t i = 0; i < eff.constructed_count; ++i) {
      const ConstructedEffectVar& ce = m->constructed[eff.constructed_members[i]];
      // Roles set up to this point stay in the array, so the caller has to discard it on false.
      if (ce.kind == kConstructedLag) return false;
      for (int32_t j = 0; j < ce.numericCount; ++j) roles[ce.numericMembers[j]] = kRoleX;
      for (int32_t j = 0; j < ce.classCount; ++j) roles[C + ce.classMembers[j]] = kRoleX;
      *simple = false;
    }
    if (eff.cont_member_count > 0 || eff.class_count > 2 ||
        (eff.class_count == 2 && eff.nested_count != 1)) {
      *simple = false;
    }
    // Runs after the members were marked X and overwrites the leading nested_count of them. For
    // B(A) with members A, B and nested_count 1, A becomes nested and B stays X. A later effect
    // that contains A without nesting in it sets A back to X.
    for (int32_t i = 0; i < eff.nested_count && i < eff.class_count; ++i) {
      roles[C + eff.class_members[i]] = kRoleNested;
    }
  }
  return true;
}

// Two continuous variables and no classification: a contour (1) or a
// surface (2); the contour's grid reaches 5% beyond the data unless a spline
// uses a plotted variable.
int32_t two_continuous_class(const PlotBuilder* b, const ModelDescription* m, const int32_t* roles,
                             double* extension) {
  int32_t cls = b->contour_display != 0 ? 1 : 2;
  // A plotted variable with scale 0 replaces the class with a refusal, and the contour branch
  // below is then skipped, leaving the extension at its initial value.
  for (int32_t i = 0; i < m->cont_var_count; ++i) {
    if (roles[i] == kRoleX && m->cont_vars[i].scale == 0) cls = kFitZeroScale;
  }
  if (cls == 1) {
    *extension = 0.05;
    // A spline matters here only if one of its numeric members has a role; a single such member is
    // enough to take the extension back to zero.
    for (int32_t c = 0; c < m->constructed_count; ++c) {
      const ConstructedEffectVar& ce = m->constructed[c];
      if (ce.kind != kConstructedSpline) continue;
      for (int32_t j = 0; j < ce.numericCount; ++j) {
        if (roles[ce.numericMembers[j]] != kRoleUnused) *extension = 0;
      }
    }
  }
  return cls;
}

// Classification variables only, on one axis: a box plot (4) or means (5).
int32_t one_axis_class(const PlotBuilder* b, const DesignState* ds, const ModelDescription* m,
                       int32_t* roles) {
  const int32_t C = m->cont_var_count;
  double product = 1;
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    // Nested and crossed variables alike are turned into X variables, so level_text_sides joins
    // them into one axis text. Levels multiply: 4 and 5 levels need 20 places on the axis.
    if (roles[C + i] > 0) {
      product *= m->class_vars[i].level_count;
      roles[C + i] = kRoleX;
    }
  }
  if (product > b->max_axis_levels) return kFitXOverLimit;
  // The box plot is refused when there are weights; the means plot has no such condition.
  if (b->box_flag != 0) return ds->weight_count > 0 ? kFitBoxWithWeight : 4;
  return 5;
}

// Two classification variables, the first on the X axis and the second
// grouping (6), or a nesting one grouping the other it nests (7).
int32_t two_factor_class(const PlotBuilder* b, const ModelDescription* m, int32_t* roles,
                         bool simple) {
  const int32_t C = m->cont_var_count;
  int32_t cls = 6;
  // The role the second variable will receive, settled by what happens to the first.
  int32_t second_flag = kRoleGroup;
  bool first = true;
  for (int32_t i = 0; i < m->class_var_count && cls >= 0; ++i) {
    int32_t& flag = roles[C + i];
    if (flag <= 0) continue;
    const int32_t levels = m->class_vars[i].level_count;
    if (first) {
      first = false;
      if (levels > b->max_axis_levels) cls = kFitXOverLimit;
      // For B(A) the nesting variable A groups in either order. If A comes first, it becomes the
      // group here and B gets X. If B comes first, it takes X, and A, found nested as the second
      // variable, becomes the group. Both give class 7.
      if (flag == kRoleNested && simple) {
        flag = kRoleGroup;
        // Keeps a refusal already set by the level limit instead of overwriting it with 7.
        cls = cls >= 0 ? 7 : cls;
        second_flag = kRoleX;
      } else {
        flag = kRoleX;
        second_flag = kRoleGroup;
      }
    } else {
      if (levels > b->max_group_levels) {
        cls = kFitGroupsOverLimit;
        break;
      }
      if (flag == kRoleNested && simple) cls = 7;
      flag = second_flag;
    }
  }
  return cls;
}

// The plot's class by the S continuous and G classification variables the
// model uses, or a refusal (negative).
int32_t plot_class(const PlotBuilder* b, const DesignState* ds, const ModelDescription* m,
                   int32_t* roles, int32_t S, int32_t G, bool simple, double* extension) {
  // Chooses by the two counts and also rewrites roles as it goes, so the roles are final only
  // after this returns a class that is not negative.
  const int32_t C = m->cont_var_count;
  if (S == 1) {
    if (G == 0) return 0;
    if (G > 2) return kFitNoShape;
    // The single continuous variable has the X axis, so classification variables marked X become
    // grouping variables. Two of them with 3 and 4 levels make 12 groups to compare with
    // max_group_levels.
    for (int32_t i = 0; i < m->class_var_count; ++i) {
      if (roles[C + i] == kRoleX) roles[C + i] = kRoleGroup;
    }
    return level_product(m, roles, C, kRoleGroup) > b->max_group_levels ? kFitGroupsOverLimit : 3;
  }
  if (S == 2) return G == 0 ? two_continuous_class(b, m, roles, extension) : kFitNoShape;
  // With flag_a set, two classification variables share one axis, which takes precedence over the
  // grouped layouts on the next line.
  if (S == 0 && (G == 1 || (G == 2 && b->flag_a != 0))) return one_axis_class(b, ds, m, roles);
  if (S == 0 && G == 2) return two_factor_class(b, m, roles, simple);
  return kFitNoShape;
}

// Whether the fit of one or two continuous variables is a straight line or
// plane: no effect has more than one continuous member, nor a spline or
// polynomial.
bool straight_fit(const ModelDescription* m) {
  bool straight = true;
  for (int32_t e = 0; e < m->effect_count && straight; ++e) {
    const ModelEffect& eff = m->effects[e];
    // Adds the effect's continuous members to the numeric members of its constructed parts. An
    // effect x * x counts 2 and is curved, while separate effects x and z count 1 each and stay
    // straight.
    int32_t count = eff.cont_member_count;
    for (int32_t i = 0; i < eff.constructed_count; ++i) {
      const ConstructedEffectVar& ce = m->constructed[eff.constructed_members[i]];
      if (ce.kind == kConstructedSpline || ce.kind == kConstructedPolynomial) {
        straight = false;
      } else {
        count += ce.numericCount;
      }
    }
    if (count > 1) straight = false;
  }
  return straight;
}

// The names, labels and level text widths of the X side and the group side,
// with their text areas.
void level_text_sides(PlotBuilder* b, const ModelDescription* m, FitPlotDesign* d) {
  const int32_t C = m->cont_var_count;
  int32_t x_width = 0;
  int32_t group_width = 0;
  for (int32_t i = 0; i < m->class_var_count; ++i) {
    const int32_t flag = d->roles[C + i];
    if (flag != kRoleX && flag != kRoleGroup) continue;
    const ModelVariable& v = m->class_vars[i];
    const VariableDescriptor* vd = v.descriptor;
    int32_t& width = flag == kRoleX ? x_width : group_width;
    HostString*& names = flag == kRoleX ? d->x_name : d->sliceby_name;
    HostString*& labels = flag == kRoleX ? d->x_label : d->sliceby_label;
    // A null name marks the first variable of a side, which works because the design was allocated
    // zeroed.
    const bool first = names == nullptr;
    // Later variables add one position for a separator: widths 5 and 3 need 5 + 1 + 3 = 9.
    width += level_text_width(v) + (first ? 0 : 1);
    HostString* name = vd != nullptr ? diag::name_of(vd) : text("");
    HostString* label = vd != nullptr ? diag::label_or_name(vd) : name;
    names = first ? name : wqStringFormat("%k * %k", -1, names, name);
    labels = first ? label : wqStringFormat("%k * %k", -1, labels, label);
  }
  d->x_text_width = x_width;
  d->sliceby_text_width = group_width;
  // The areas are exactly as wide as the columns that read them, with no place for a terminating
  // zero, so they must be handled by width.
  if (x_width > 0) d->x_text = static_cast<char*>(diag::builder_zeroed(b, x_width));
  if (group_width > 0) d->sliceby_text = static_cast<char*>(diag::builder_zeroed(b, group_width));
}

}  // namespace

// On success with flag_f clear, the design is stored in the builder and takes over the roles
// array. A refusal, or flag_f set, frees the roles and leaves the builder's design as it was.
int32_t classify_fit_plot(PlotBuilder* b) {
  DesignState* ds = b->design_state;
  ModelDescription* m = ds != nullptr ? ds->model : nullptr;
  if (m == nullptr) return kFitNoShape;
  const int32_t C = m->cont_var_count;
  const int32_t K = m->class_var_count;
  // Without variables the array is null; the counts then stay zero and the result is kFitNoShape.
  auto* roles = C + K > 0 ? static_cast<int32_t*>(diag::builder_zeroed(b, 4 * (C + K))) : nullptr;
  auto fail = [&](int32_t result) {
    if (roles != nullptr) pool_free(b->pool, roles);
    return result;
  };
  bool simple = true;
  if (!assign_roles(m, roles, &simple)) return fail(kFitNoShape);
  int32_t S = 0;
  int32_t G = 0;
  // Sums the role values themselves, so S is a count only as long as kRoleX is 1 and a continuous
  // variable has no role other than X or unused. The classification roles have several values and
  // are therefore tested, not summed.
  for (int32_t i = 0; i < C; ++i) S += roles[i];
  for (int32_t i = 0; i < K; ++i) G += roles[C + i] > 0 ? 1 : 0;

  double extension = 0;
  const int32_t cls = plot_class(b, ds, m, roles, S, G, simple, &extension);
  if (cls < 0) return fail(cls);
  // Lets a caller ask for the class alone, without a design being created.
  if (b->flag_f != 0) return fail(cls);

  auto* d = static_cast<FitPlotDesign*>(diag::builder_zeroed(b, sizeof(FitPlotDesign)));
  d->design_class = cls;
  d->continuous_used = S;
  d->class_used = G;
  d->roles = roles;
  d->overall_f = -1;
  d->overall_p = -1;
  d->levels = static_cast<int32_t*>(diag::builder_zeroed(b, 4 * static_cast<int64_t>(K)));
  d->grid_extension = extension;
  // The minima start at the largest finite double and the maxima at its negative, so the first
  // real value replaces both.
  d->fitted_min = d->observed_min = 1.7976931348623157e308;
  d->fitted_max = d->observed_max = -1.7976931348623157e308;
  b->design = d;
  if (S == 1 || S == 2) d->straight_line = straight_fit(m) && cls != 1 ? 1 : 0;
  // Fills in the number of grid intervals only when it is still zero: 49 for a contour, 199
  // otherwise, so a value set earlier is kept.
  if (b->grid_intervals == 0) b->setters->set_grid_intervals(b, cls == 1 ? 49 : 199);
  level_text_sides(b, m, d);
  return cls;
}

// Adds rows to whichever data object covers the shorter range, so that both span the same
// responses. With observed 2 to 10 and fitted 1 to 9, the observations get a row at 1 and the fit
// a row at 10. It applies only to class 1 with both data objects present, and the return value is
// 0 on each path.
int32_t pad_response_ranges(PlotBuilder* b) {
  FitPlotDesign* d = b->design;
  OutputObject* obs = b->cell_object_count > 0 ? b->cell_objects[0] : nullptr;
  OutputObject* fit = b->cell_object_count > 1 ? b->cell_objects[1] : nullptr;
  if (d == nullptr || obs == nullptr || fit == nullptr || d->design_class != 1 ||
      (b->contour_display != 1 && b->contour_display != 3)) {
    return 0;
  }
  // A missing end counts as a difference, so the shortcut return needs four known and matching
  // ends.
  const bool differ = d->observed_min != d->fitted_min || d->observed_max != d->fitted_max ||
                      missing::is_missing(d->observed_min) || missing::is_missing(d->fitted_min) ||
                      missing::is_missing(d->observed_max) || missing::is_missing(d->fitted_max);
  if (!differ) return 0;
  const double dot = missing::ordinary();
  const diag::Dims dims = diag::dims_of(b);
  ObsStatistics* s = b->row_access->plot_obs_statistics(b);
  double* x = b->diag_inputs != nullptr ? b->diag_inputs->x_values : nullptr;
  // A padding row stands for no observation.
  double* obsnum = b->diag_inputs != nullptr ? b->diag_inputs->obsnum_values : nullptr;
  // Sets the shared statistics record to missing, so a padding row carries just the one value
  // stored afterwards. This overwrites the values of the last real row. The residual is cleared
  // for the observations alone, as the fit data has no residual column.
  auto clear_stats = [&](bool residual) {
    s->observed = s->predicted = s->leverage = s->lclm = s->uclm = s->lcl = s->ucl = s->press =
        s->cooksd = s->student = s->rstudent = dot;
    if (residual) s->residual = dot;
    if (obsnum != nullptr) *obsnum = dot;
  };
  auto combine = [&](OutputObject* old_handle, OutputObject* new_handle, const char* name,
                     int32_t index) {
    // The original object comes first and the padding second; the combined object then takes over
    // the cell entry at the given index.
    OutputObject* handles[2] = {old_handle, new_handle};
    OutputObject* combined = nullptr;
    OutputAttribute a[] = {outattr::string(kKeyName, text(name)),
                           outattr::array(kKeyGraphArray, kAttrArray, 2, handles),
                           outattr::pointer(kKeyPlotWorkArea, kAttrWorkArea, &combined)};
    diag::call(b->parent, kMethodPhantom, 3, a);
    b->setters->set_cell_object(b, combined, index);
  };

  if (d->observed_min > d->fitted_min || d->fitted_max > d->observed_max) {
    // With this entry null, define_phantom_obs decides on the limit columns from the pair record,
    // clm and cli alone.
    b->cell_objects[0] = nullptr;
    OutputObject* data = define_phantom_obs(b);
    if (x != nullptr) std::fill(x, x + dims.row_length(), dot);
    clear_stats(true);
    OutputObject* handle = nullptr;
    void* reg = diag::register_data(b, data, "Phantom.Diagnostics", &handle);
    if (d->observed_min > d->fitted_min) {
      // Each end is tested on its own, so one or two rows are written. The second row changes just
      // the observed value, since the rest is still missing from the clearing above.
      s->observed = d->fitted_min;
      diag::emit_row(data);
    }
    if (d->fitted_max > d->observed_max) {
      s->observed = d->fitted_max;
      diag::emit_row(data);
    }
    diag::close_data(data);
    diag::publish(b, reg);
    combine(obs, handle, "PhantomObs2", 0);
  }
  if (d->fitted_min > d->observed_min || d->observed_max > d->fitted_max) {
    // Required before the next call: define_phantom_fit returns null while this entry is set. The
    // original object is still held in fit for the combination below.
    b->cell_objects[1] = nullptr;
    OutputObject* data = define_phantom_fit(b);
    if (data == nullptr) return 0;
    if (x != nullptr) std::fill(x, x + dims.R + dims.P + 1, dot);
    // The extra element is the second prediction's place, which must be missing as well. fit_row_x
    // is the row just allocated by define_phantom_fit, so this has to follow that call.
    std::fill(d->fit_row_x, d->fit_row_x + d->continuous_used + 1, dot);
    clear_stats(false);
    OutputObject* handle = nullptr;
    void* reg = diag::register_data(b, data, "Phantom.Fit", &handle);
    if (d->fitted_min > d->observed_min) {
      // The mirror of the observation case: the observed end is stored as a prediction, with the
      // coordinates missing, so the row extends the response range without adding a grid point.
      s->predicted = d->observed_min;
      diag::emit_row(data);
    }
    if (d->observed_max > d->fitted_max) {
      s->predicted = d->observed_max;
      diag::emit_row(data);
    }
    diag::close_data(data);
    diag::publish(b, reg);
    combine(fit, handle, "PhantomFit2", 1);
  }
  return 0;
}
