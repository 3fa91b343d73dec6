// The plot variables of an EFFECTPLOT statement: the effects of X=,
// SLICEBY=, PLOTBY= and Y= matched to the model. A named effect of the model
// is used as it is; a single variable that the model uses only inside larger
// effects gets an effect of its own, made for the statement; in a
// multinomial model the response may be named. Continuous SLICEBY and PLOTBY
// effects carry the values at which the plot is sliced.
#include <algorithm>
#include <cstring>

#include "design/constructed.h"
#include "design/design.h"
#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/statements/statements.h"
#include "inference/lrows.h"

namespace {

using namespace effectplot_opt;

void* pool_alloc_checked(HostPool* pool, int64_t size) {
  void* block = pool_alloc(pool, size, kAllocZeroed);
  if (block == nullptr) engine_out_of_memory_without_context();
  return block;
}

struct Labelled {
  const char* text = nullptr;
  int32_t length = 0;
};

Labelled label_of(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr) return {};
  if (d->label != nullptr && d->label_length > 0) return {d->label, d->label_length};
  return {d->name, d->name_length};
}

Labelled name_of(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr) return {};
  return {d->name, d->name_length};
}

bool contains(const int32_t* list, int32_t n, int32_t v) {
  for (int32_t i = 0; list != nullptr && i < n; ++i) {
    if (list[i] == v) return true;
  }
  return false;
}

// The first EffectSpec of an effect-list slot, or null.
EffectSpec* first_spec(const StatementNode* stmt, int32_t k, int32_t* count) {
  EffectSpec* const* specs = stmt_slot_effect_specs(stmt, k, count);
  return specs != nullptr && *count > 0 ? specs[0] : nullptr;
}

class PlotVariables {
 public:
  PlotVariables(EngineContext* ctx, const StatementNode* stmt, EffectPlotState* st, int32_t* work)
      : ctx_(ctx), stmt_(stmt), st_(st), spec_(st->spec), model_(st->model), work_(work) {}

  void run() {
    x();
    if (spec_->no_sliceby == 0) sliceby();
    plotby();
    y();
  }

 private:
  bool multinomial() const { return st_->distribution == distribution::kMultinomial; }

  // The variables of member indexes; a model read from a store may describe
  // fewer variables than its effects name (null then).
  const ModelVariable* cont_var(int32_t v) const {
    return v >= 0 && v < model_->cont_var_count ? &model_->cont_vars[v] : nullptr;
  }
  const ModelVariable* class_var(int32_t c) const {
    return c >= 0 && c < model_->class_var_count ? &model_->class_vars[c] : nullptr;
  }
  Labelled cont_label(int32_t v) const { return cont_var(v) ? label_of(*cont_var(v)) : Labelled{}; }
  Labelled class_label(int32_t c) const {
    return class_var(c) ? label_of(*class_var(c)) : Labelled{};
  }
  Labelled cont_name(int32_t v) const { return cont_var(v) ? name_of(*cont_var(v)) : Labelled{}; }
  Labelled class_name(int32_t c) const {
    return class_var(c) ? name_of(*class_var(c)) : Labelled{};
  }

  // The model effect the EffectSpec names, or null.
  ModelEffect* find(const EffectSpec* spec) const {
    int32_t number = -1;
    int32_t count = 0;
    if (effect_find_by_spec(spec, model_, nullptr, &number, &count) == 0) return nullptr;
    return &model_->effects[number];
  }

  // The refusal of an option's variable or effect that is not in the model,
  // named as the statement wrote it.
  [[noreturn]] void refuse_not_in_model(const EffectSpec* spec, const char* option) const {
    effectplot_refuse(ctx_, kMsgPlotVariableNotInModel, option, std::max(spec->name_length, 0),
                      spec->name != nullptr ? spec->name : "");
  }

  // A name that is no variable or effect of the model (nor the multinomial
  // response) is refused as such, before what the option takes is checked.
  void refuse_unknown(const EffectSpec* spec, const char* option) const {
    if (spec != nullptr && effect_spec_names_nothing(spec, model_) && !names_response(spec, true)) {
      refuse_not_in_model(spec, option);
    }
  }

  // Whether a model effect or a constructed effect has the variable among
  // its continuous (classification == false) or classification members.
  bool member_found(int32_t v, bool classification) const {
    for (int32_t e = 0; e < model_->effect_count; ++e) {
      const ModelEffect& effect = model_->effects[e];
      if (classification ? contains(effect.class_members, effect.class_count, v)
                         : contains(effect.cont_members, effect.cont_member_count, v)) {
        return true;
      }
    }
    for (int32_t c = 0; model_->constructed != nullptr && c < model_->constructed_count; ++c) {
      const ConstructedEffectVar& ce = model_->constructed[c];
      if (classification ? contains(ce.classMembers, ce.classCount, v)
                         : contains(ce.numericMembers, ce.numericCount, v)) {
        return true;
      }
    }
    return false;
  }

  // An effect made for the statement from the EffectSpec.
  ModelEffect* statement_effect(EffectSpec* spec, int32_t class_var) {
    auto* effect = engine_alloc_record<ModelEffect>(ctx_, st_->pool, kAllocZeroed);
    design_effect_from_spec(model_, effect, spec, st_->pool);
    design_effect_column_levels(st_->design_state, effect, work_, st_->pool);
    if (class_var >= 0 && effect->column_levels == nullptr) {
      const int32_t levels =
          this->class_var(class_var) ? model_->class_vars[class_var].level_count : 0;
      effect->column_count = st_->full_level_coding != 0 ? levels : levels - 1;
      effect->level_count = levels;
      effect->column_levels = level_map(levels);
      if (effect->level_table == nullptr && effect->full_rank_table == nullptr) {
        if ((model_->coding_flags & kCodingFullRank) != 0) {
          effect->full_rank_table = effect->column_levels;
        } else {
          effect->level_table = effect->column_levels;
        }
      }
    }
    return effect;
  }

  int32_t* level_map(int32_t levels) {
    if (levels <= 0) return nullptr;
    auto* map =
        static_cast<int32_t*>(engine_alloc(ctx_, st_->pool, 4 * int64_t{levels}, kAllocZeroed));
    for (int32_t i = 0; i < levels; ++i) map[i] = i;
    return map;
  }

  // The response effect of a multinomial model.
  ModelEffect* response_effect() {
    auto* effect = engine_alloc_record<ModelEffect>(ctx_, st_->pool, kAllocZeroed);
    effectplot_variable_effect(st_, effect, st_->resp_class_index, st_->pool, 1);
    return effect;
  }

  // Whether an EffectSpec names the multinomial response; with_name also
  // takes a continuous reference beyond the continuous variables whose name
  // is the response's.
  bool names_response(const EffectSpec* spec, bool with_name) const {
    if (!multinomial() || st_->resp_class_index < 0) return false;
    if (spec->crossed_count == 1 && spec->cont_count == 0) {
      return spec->crossed[0] == st_->resp_class_index;
    }
    if (spec->cont_count != 1 || spec->crossed_count != 0) return false;
    if (class_var(st_->resp_class_index) == nullptr) return false;
    const ModelVariable& resp = model_->class_vars[st_->resp_class_index];
    const int32_t v = spec->cont[0];
    if (v >= 0 && v < model_->cont_var_count) {
      const VariableDescriptor* d = cont_var(v)->descriptor;
      return d != nullptr && resp.descriptor != nullptr &&
             d->var_number == resp.descriptor->var_number;
    }
    if (!with_name || resp.descriptor == nullptr || spec->name == nullptr) return false;
    return spec->name_length == resp.descriptor->name_length &&
           wqTextCompare(spec->name, resp.descriptor->name, spec->name_length) == 0;
  }

  // Slice values of a continuous effect from SLICEBY= or PLOTBY=, or the five
  // default values from the minimum to the maximum.
  void slice_values(ModelEffect* effect, bool of_model, int32_t slot, int32_t* state,
                    int32_t* width, double** values, int32_t* count, EffectSliceSave* save) {
    const int32_t v = effect->cont_members[0];
    const int32_t n = stmt_slot_count(stmt_, slot);
    double* list;
    int32_t size;
    if (n <= 0) {
      const ModelVariable* x = cont_var(v);
      const double m = x != nullptr ? x->centre : 0.0;
      const double h = x != nullptr ? x->scale : 0.0;
      list = static_cast<double*>(engine_alloc(ctx_, st_->pool, 5 * 8, kAllocZeroed));
      list[0] = m - h;
      list[1] = m - h / 2;
      list[2] = m;
      list[3] = m + h / 2;
      list[4] = m + h;
      size = 5;
      *width = 5;
      if (of_model) *state = 2;
    } else {
      list = static_cast<double*>(stmt_slot(stmt_, slot)->list);
      size = n;
      *width = 12;
      if (of_model) *state = 1;
    }
    if (of_model) *save = EffectSliceSave{effect, effect->level_count, effect->column_values};
    effect->level_count = size;
    effect->column_values = list;
    if (!of_model) effect->column_count = 1;
    *values = list;
    *count = size;
  }

  void x() {
    int32_t count = 0;
    EffectSpec* spec = first_spec(stmt_, kXSlot, &count);
    const int32_t type = spec_->plot_type;
    refuse_unknown(spec, "X=");
    if (spec == nullptr || type == kPlotAutomatic || type == kPlotNoGrid) return;
    if (type == kPlotFit || type == kPlotContour || type == kPlotSliceFit) {
      spec_->x_effect =
          continuous_effect(spec, "X=", &spec_->x_var_label, &spec_->x_var_label_length);
      return;
    }
    if (type == kPlotBox || type == kPlotInteraction) {
      spec_->x_effect =
          class_effect(spec, 0, &spec_->x_var_label, &spec_->x_var_label_length, false);
      return;
    }
    if (type != kPlotMosaic) return;
    EffectSpec* const* specs = stmt_slot_effect_specs(stmt_, kXSlot, &count);
    ModelEffect** slots[3] = {&spec_->x_effect, &spec_->y_effect, &spec_->z_effect};
    const char** labels[3] = {&spec_->x_var_label, &spec_->y_var_label, &spec_->z_var_label};
    int32_t* lengths[3] = {&spec_->x_var_label_length, &spec_->y_var_label_length,
                           &spec_->z_var_label_length};
    for (int32_t i = 0; i < count && i < 3; ++i) {
      *slots[i] = class_effect(specs[i], i + 1, labels[i], lengths[i], true);
    }
    const int32_t pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs) {
      const ModelEffect* a = *slots[p[0]];
      const ModelEffect* b = *slots[p[1]];
      if (a == nullptr || b == nullptr) continue;
      for (int32_t k = 0; k < a->class_count; ++k) {
        if (contains(b->class_members, b->class_count, a->class_members[k])) {
          const Labelled n = class_name(a->class_members[k]);
          effectplot_refuse(ctx_, kMsgMosaicClassInTwoEffects, n.length, n.text);
        }
      }
    }
  }

  // A variable that enters the model through a split polynomial names the
  // polynomial's first-degree term of it, a constructed effect of the model:
  // as X= or Y= it stands for the variable, whose values the plot sets in
  // every term that holds it, and names it (the term's own name is the
  // polynomial's, which would title the plot). Any other EffectSpec is
  // returned as it is.
  EffectSpec* polynomial_variable(EffectSpec* spec) const {
    if (spec->cont_count != 0 || spec->nested_count != 0 || spec->crossed_count != 1 ||
        spec->crossed[0] >= kEffectRefRelativeLow) {
      return spec;
    }
    const int32_t c = kEffectRefConstructedBase - spec->crossed[0];
    if (model_->constructed == nullptr || c < 0 || c >= model_->constructed_count) return spec;
    const ConstructedEffectVar& ce = model_->constructed[c];
    if (ce.kind != kConstructedPolynomial || ce.split == 0 || ce.numericCount != 1 ||
        ce.numericMembers == nullptr || cont_var(ce.numericMembers[0]) == nullptr) {
      return spec;
    }
    auto* variable = static_cast<EffectSpec*>(pool_alloc_checked(st_->pool, sizeof(EffectSpec)));
    *variable = *spec;
    variable->cont = static_cast<int32_t*>(pool_alloc_checked(st_->pool, 4));
    variable->cont[0] = ce.numericMembers[0];
    variable->cont_count = 1;
    variable->crossed = nullptr;
    variable->crossed_count = 0;
    const Labelled name = cont_name(ce.numericMembers[0]);
    variable->name = name.text;
    variable->name_length = name.length;
    return variable;
  }

  // X= of a fit, contour or slice-fit plot, and Y= of a contour plot.
  ModelEffect* continuous_effect(EffectSpec* spec, const char* option, const char** label,
                                 int32_t* label_length) {
    refuse_unknown(spec, option);
    const EffectSpec* given = spec;
    spec = polynomial_variable(spec);
    // An EffectSpec that names an effect only by its name (its one
    // classification reference is no variable and no constructed effect,
    // as for a model read from a store) is looked up by that name; any
    // other must be at most one continuous reference.
    const bool name_only = spec->cont_count == 0 && spec->nested_count == 0 &&
                           spec->crossed_count == 1 && spec->crossed[0] < 0 &&
                           spec->crossed[0] >= kEffectRefRelativeLow;
    if (!name_only &&
        (spec->cont_count > 1 || spec->crossed_count != 0 || spec->nested_count != 0)) {
      effectplot_refuse(ctx_, kMsgPlotOneContinuous, option);
    }
    // A variable that stands for a polynomial's terms is no effect of the
    // model: an effect of a stored model is found by its name, which would
    // find the polynomial's first-degree term, a constructed effect.
    ModelEffect* effect = spec == given ? find(spec) : nullptr;
    if (effect == nullptr && name_only) effectplot_refuse(ctx_, kMsgPlotOneContinuous, option);
    if (effect != nullptr) {
      if (label != nullptr && effect->cont_member_count > 0) {
        const Labelled l = cont_label(effect->cont_members[0]);
        *label = l.text;
        *label_length = l.length;
      }
    } else if (spec->cont_count == 1 && member_found(spec->cont[0], false)) {
      if (label != nullptr) {
        const Labelled l = cont_label(spec->cont[0]);
        *label = l.text;
        *label_length = l.length;
      }
      effect = statement_effect(spec, -1);
    } else {
      effectplot_refuse(ctx_, kMsgPlotOneContinuous, option);
    }
    if (effect->class_count > 0) effectplot_refuse(ctx_, kMsgPlotClassificationNotAllowed, option);
    if (effect->cont_member_count > 1) effectplot_refuse(ctx_, kMsgPlotOneContinuous, option);
    if (effect->constructed_count > 0) effectplot_refuse(ctx_, kMsgPlotConstructedEffect, option);
    return effect;
  }

  // X= of a box, interaction or mosaic plot (position 1 to 3 of a mosaic).
  ModelEffect* class_effect(EffectSpec* spec, int32_t position, const char** label,
                            int32_t* label_length, bool mosaic) {
    refuse_unknown(spec, "X=");
    ModelEffect* effect = find(spec);
    const bool one_class =
        spec->crossed_count == 1 && spec->cont_count == 0 && spec->nested_count == 0;
    if (effect != nullptr) {
      if (one_class && spec->crossed[0] >= 0) {
        const Labelled l = class_label(spec->crossed[0]);
        *label = l.text;
        *label_length = l.length;
      }
    } else if (one_class && spec->crossed[0] < kEffectRefRelativeLow) {
      effectplot_refuse(ctx_, kMsgPlotConstructedEffect, "X=");
    } else if (one_class && spec->crossed[0] >= 0 && member_found(spec->crossed[0], true)) {
      const Labelled l = class_label(spec->crossed[0]);
      *label = l.text;
      *label_length = l.length;
      effect = statement_effect(spec, spec->crossed[0]);
    } else if (mosaic && names_response(spec, false)) {
      st_->resp_role_slot = position;
      effect = response_effect();
    } else {
      refuse_not_in_model(spec, "X=");
    }
    if (effect->cont_member_count > 0) effectplot_refuse(ctx_, kMsgPlotContinuousNotAllowed, "X=");
    if (effect->constructed_count > 0) effectplot_refuse(ctx_, kMsgPlotConstructedEffect, "X=");
    return effect;
  }

  // The SLICEBY= or PLOTBY= effect. Null when a continuous
  // PLOTBY effect is dropped in an offset model without rates.
  ModelEffect* by_effect(EffectSpec* spec, const char* option, bool plotby, bool dropped) {
    refuse_unknown(spec, option);
    const int32_t values_slot = plotby ? kPlotByValuesSlot : kSliceByValuesSlot;
    if ((spec->cont_count > 1 && spec->crossed_count == 0) ||
        (spec->cont_count > 0 && spec->crossed_count > 0)) {
      effectplot_refuse(ctx_, kMsgPlotContinuousOrClassification, option);
    }
    int32_t* state = plotby ? &spec_->plotby_values_state : &spec_->sliceby_values_state;
    int32_t* width = plotby ? &st_->plotby_value_width : &st_->sliceby_value_width;
    double** values = plotby ? &st_->plotby_values : &st_->sliceby_values;
    int32_t* count = plotby ? &st_->plotby_value_count : &st_->sliceby_value_count;
    EffectSliceSave* save = plotby ? &st_->plotby_save : &st_->sliceby_save;
    const auto set_label = [&](const Labelled& l) {
      if (!plotby) {
        st_->sliceby_label_text = l.text;
        st_->sliceby_label_length = l.length;
      }
    };
    const auto response_or_refuse = [&]() -> ModelEffect* {
      if (names_response(spec, true) && (!plotby || st_->resp_role_slot == 0)) {
        if (plotby) {
          st_->resp_in_plotby = 1;
        } else {
          st_->resp_role_slot = 1;
          set_label(class_label(st_->resp_class_index));
        }
        return response_effect();
      }
      if (multinomial() && spec->crossed_count > 0) {
        effectplot_refuse(ctx_, kMsgPlotClassificationOrResponse, option);
      }
      refuse_not_in_model(spec, option);
    };

    ModelEffect* effect = find(spec);
    if (effect != nullptr) {
      if (effect->constructed_count > 0) effectplot_refuse(ctx_, kMsgPlotConstructedEffect, option);
      if (effect->cont_member_count > 0) {
        if (dropped) {
          effectplot_note(ctx_, kMsgPlotContinuousOffset, option);
          return nullptr;
        }
        slice_values(effect, true, values_slot, state, width, values, count, save);
      }
      if (spec->crossed_count == 1 && spec->cont_count == 0 && spec->crossed[0] >= 0) {
        set_label(class_label(spec->crossed[0]));
      } else if (spec->cont_count == 1 && spec->crossed_count == 0) {
        set_label(cont_label(spec->cont[0]));
      }
    } else if (spec->crossed_count >= 2) {
      if (multinomial()) effectplot_refuse(ctx_, kMsgPlotClassificationOrResponse, option);
      refuse_not_in_model(spec, option);
    } else if (spec->crossed_count == 1) {
      const int32_t c = spec->crossed[0];
      if (c < kEffectRefRelativeLow) effectplot_refuse(ctx_, kMsgPlotConstructedEffect, option);
      if (plotby && stmt_slot_count(stmt_, values_slot) > 0)
        effectplot_refuse(ctx_, kMsgPlotByValuesForClassification);
      if (c >= 0 && member_found(c, true)) {
        set_label(class_label(c));
        effect = statement_effect(spec, c);
      } else {
        effect = response_or_refuse();
      }
    } else if (spec->cont_count == 1) {
      if (dropped) {
        effectplot_note(ctx_, kMsgPlotContinuousOffset, option);
        return nullptr;
      }
      const int32_t v = spec->cont[0];
      if (v >= 0 && v < model_->cont_var_count && member_found(v, false)) {
        set_label(cont_label(v));
        effect = statement_effect(spec, -1);
        slice_values(effect, false, values_slot, state, width, values, count, save);
      } else {
        if (names_response(spec, true) && (!plotby || st_->resp_role_slot == 0)) {
          effect = response_or_refuse();
        } else {
          refuse_not_in_model(spec, option);
        }
      }
    } else {
      refuse_not_in_model(spec, option);
    }
    if (plotby && effect->class_count > 0 && stmt_slot_count(stmt_, values_slot) > 0) {
      effectplot_refuse(ctx_, kMsgPlotByValuesForClassification);
    }
    return effect;
  }

  // A classification member of both effects, refused with 507.
  void shared_class_member(const ModelEffect* a, const ModelEffect* b, const char* first,
                           const char* second) {
    if (a == nullptr || b == nullptr) return;
    for (int32_t k = 0; k < a->class_count; ++k) {
      if (contains(b->class_members, b->class_count, a->class_members[k])) {
        const Labelled n = class_name(a->class_members[k]);
        effectplot_refuse(ctx_, kMsgPlotVariableInTwoOptions, n.length, n.text, first, second);
      }
    }
  }

  // b's first continuous member among a's continuous members, refused with 507.
  void shared_cont_member(const ModelEffect* a, const ModelEffect* b, const char* first,
                          const char* second) {
    if (a == nullptr || b == nullptr || b->cont_member_count == 0) return;
    const int32_t v = b->cont_members[0];
    if (contains(a->cont_members, a->cont_member_count, v)) {
      const Labelled n = cont_name(v);
      effectplot_refuse(ctx_, kMsgPlotVariableInTwoOptions, n.length, n.text, first, second);
    }
  }

  void sliceby() {
    int32_t count = 0;
    EffectSpec* spec = first_spec(stmt_, kSliceBySlot, &count);
    if (spec == nullptr) return;
    const int32_t type = spec_->plot_type;
    if (type == kPlotFit || type == kPlotContour || type == kPlotMosaic) {
      effectplot_refuse(ctx_, kMsgPlotOptionNotForType, "SLICEBY=");
    }
    ModelEffect* effect = by_effect(spec, "SLICEBY=", false, false);
    spec_->sliceby_effect = effect;
    if (effect->cont_member_count == 0) {
      shared_class_member(effect, spec_->x_effect, "X=", "SLICEBY=");
    } else {
      shared_cont_member(spec_->x_effect, effect, "X=", "SLICEBY=");
    }
  }

  void plotby() {
    int32_t count = 0;
    EffectSpec* spec = first_spec(stmt_, kPlotBySlot, &count);
    if (spec == nullptr) return;
    const bool dropped = st_->has_offset != 0 && !(effectplot_poisson_log(st_) && spec_->rate != 0);
    ModelEffect* effect = by_effect(spec, "PLOTBY=", true, dropped);
    spec_->plotby_effect = effect;
    if (effect == nullptr) return;
    if (effect->cont_member_count == 0) {
      shared_class_member(effect, spec_->x_effect, "X=", "PLOTBY=");
    } else {
      shared_cont_member(spec_->x_effect, effect, "X=", "PLOTBY=");
    }
    if (effect->class_count > 0) {
      shared_class_member(effect, spec_->y_effect, "X=", "PLOTBY=");
      shared_class_member(effect, spec_->z_effect, "X=", "PLOTBY=");
    }
    const ModelEffect* slice = spec_->sliceby_effect;
    if (slice != nullptr && slice->cont_member_count > 0 && effect->cont_member_count > 0) {
      if (slice->cont_members[0] == effect->cont_members[0]) {
        const Labelled n = cont_name(effect->cont_members[0]);
        effectplot_refuse(ctx_, kMsgPlotVariableInTwoOptions, n.length, n.text,
                          "SLICEBY=", "PLOTBY=");
      }
    } else {
      shared_class_member(effect, slice, "SLICEBY=", "PLOTBY=");
    }
  }

  void y() {
    int32_t count = 0;
    EffectSpec* spec = first_spec(stmt_, kYSlot, &count);
    if (spec == nullptr) return;
    const int32_t type = spec_->plot_type;
    if (type == kPlotFit || type == kPlotSliceFit || type == kPlotBox || type == kPlotInteraction ||
        type == kPlotMosaic) {
      effectplot_refuse(ctx_, kMsgPlotOptionNotForType, "Y=");
    }
    if (type != kPlotContour) return;
    spec_->y_effect = continuous_effect(spec, "Y=", nullptr, nullptr);
    if (spec_->y_effect->cont_member_count > 0) {
      const int32_t v = spec_->y_effect->cont_members[0];
      const ModelEffect* x = spec_->x_effect;
      if (x != nullptr && contains(x->cont_members, x->cont_member_count, v)) {
        const Labelled n = cont_name(v);
        effectplot_refuse(ctx_, kMsgPlotVariableInTwoOptions, n.length, n.text, "X=", "Y=");
      }
    }
  }

  EngineContext* ctx_;
  const StatementNode* stmt_;
  EffectPlotState* st_;
  EffectPlotSpec* spec_;
  ModelDescription* model_;
  int32_t* work_;
};

}  // namespace

void effectplot_plot_variables(EngineContext* ctx, const StatementNode* stmt,
                               EffectPlotState* state, int32_t* work) {
  PlotVariables(ctx, stmt, state, work).run();
}

void effectplot_variable_effect(EffectPlotState* state, ModelEffect* effect, int32_t variable,
                                HostPool* pool, int32_t classification) {
  const ModelDescription* model = state->model;
  const ModelVariable& v =
      classification != 0 ? model->class_vars[variable] : model->cont_vars[variable];
  auto* member = static_cast<int32_t*>(pool_alloc_checked(pool, 4));
  *member = variable;
  const VariableDescriptor* d = v.descriptor;
  const int32_t n = d != nullptr ? d->name_length : 0;
  auto* name = static_cast<char*>(pool_alloc_checked(pool, int64_t{n} + 1));
  if (n > 0) std::memcpy(name, d->name, static_cast<size_t>(n));
  name[n] = '\0';
  effect->name = name;
  if (classification != 0) {
    effect->class_count = 1;
    effect->crossed_count = 1;
    effect->class_members = member;
    effect->crossed_members = member;
    const int32_t levels = v.level_count;
    effect->column_count = state->full_level_coding != 0 ? levels : levels - 1;
    effect->level_count = levels;
    if (levels > 0) {
      auto* map = static_cast<int32_t*>(pool_alloc_checked(pool, 4 * int64_t{levels}));
      for (int32_t i = 0; i < levels; ++i) map[i] = i;
      effect->column_levels = map;
    }
  } else {
    effect->cont_member_count = 1;
    effect->cont_members = member;
  }
}

void effectplot_restore_effects(EffectPlotState* state) {
  EffectPlotSpec* spec = state->spec;
  if (spec == nullptr) return;
  const auto restore = [](int32_t* values_state, EffectSliceSave* save) {
    if (*values_state > 0 && save->effect != nullptr) {
      save->effect->level_count = save->level_count;
      save->effect->column_values = save->column_values;
    }
    *values_state = 0;
    *save = EffectSliceSave{};
  };
  // In the reverse order of installing: when SLICEBY= and PLOTBY= name the
  // same model effect, the PLOTBY save holds the SLICEBY values.
  restore(&spec->plotby_values_state, &state->plotby_save);
  restore(&spec->sliceby_values_state, &state->sliceby_save);
}
