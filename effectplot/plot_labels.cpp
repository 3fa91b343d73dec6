// Plot labels and text widths: the names and labels of the role effects,
// the joined names of the X and SLICEBY variables, the level-text buffers
// of the X, Y, Z and SLICEBY roles, and the widths of the AT title, the
// fixed-value title and the PLOTBY label. Level texts cut to the largest
// label width are checked for repeats (warnings 563 and 564).
#include <algorithm>

#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "effectplot/role_phases.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"

namespace {

// Extra width for a variable whose AT values are marked as coded; added once per variable, not
// once per value.
constexpr int32_t kCodedWidth = 7;

HostString* effect_name(const ModelEffect* e) {
  return wqStringFormat("%*s", -1, static_cast<int32_t>(safe_strlen(e->name)), e->name);
}

// The label the statement gave (the first text of its list), else the role
// variable's label, else none.
HostString* label_of(const StatementOptionSlot* given, const char* text, int32_t length) {
  // A given list whose first item is null counts as no list, so the variable's own label is still
  // tried.
  if (given != nullptr && given->list != nullptr) {
    int32_t n = 0;
    const char* t = wqTextListItem(given->list, 0, &n);
    if (t != nullptr) return wqStringFormat("%*s", 3, n, t);
  }
  if (text != nullptr && length != 0) return wqStringFormat("%*s", 3, length, text);
  return nullptr;
}

// Prefers the label, then the name. A variable without a descriptor gives an empty string, never
// null, so join can format it.
HostString* display_text(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr) return wqStringFromText("", 0);
  if (d->label_length != 0) return wqStringFromText(d->label, d->label_length);
  return wqStringFromText(d->name, d->name_length);
}

int32_t widest_level(const ModelVariable& v) {
  int32_t w = 0;
  for (int32_t l = 0; l < v.level_count; ++l) {
    w = std::max(w, text_trimmed_length(v.level_texts[l], v.format_width));
  }
  return w;
}

// Adds w to a sum, with a separator before every addition after the first.
void add_width(int32_t* sum, int32_t w) {
  // The separator depends on the sum, not on the number of calls: widths 5 and 3 give 5 + 1 + 3 =
  // 9, while 0 and 4 give 4.
  if (*sum != 0) ++*sum;
  *sum += w;
}

}  // namespace

// Needs b->design with its roles already set, which RoleAssignment::design does. The roles array
// holds the continuous variables first, so classification variable j is at ncont + j.
void effectplot_labels(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st) {
  FitPlotDesign* d = b->design;
  EffectPlotSpec* spec = st->spec;
  const ModelDescription* m = st->model;
  const int32_t ncont = m->cont_var_count;
  const int32_t ncls = m->class_var_count;
  const int32_t* roles = d->roles;

  // A builder's design can be used again, so old texts are cleared first. y_label and z_label are
  // missing here because they are assigned unconditionally below.
  d->x_label = d->y_name = d->z_name = d->x_name = d->sliceby_label = d->sliceby_name = nullptr;
  st->sliceby_names = nullptr;
  if (spec->x_effect != nullptr) d->x_name = effect_name(spec->x_effect);
  if (spec->y_effect != nullptr) d->y_name = effect_name(spec->y_effect);
  if (spec->z_effect != nullptr) d->z_name = effect_name(spec->z_effect);
  if (spec->sliceby_effect != nullptr) d->sliceby_name = effect_name(spec->sliceby_effect);
  d->x_label = label_of(spec->x_labels, spec->x_var_label, spec->x_var_label_length);
  d->y_label = label_of(spec->y_labels, spec->y_var_label, spec->y_var_label_length);
  d->z_label = label_of(spec->z_labels, spec->z_var_label, spec->z_var_label_length);

  // The first text is taken as it is and each later one follows a blank, so texts A, B and C
  // become "A B C".
  const auto join = [](HostString* so_far, HostString* text) {
    return so_far == nullptr ? text : wqStringFormat("%k %k", -1, so_far, text);
  };
  st->x_class_names = nullptr;
  for (int32_t j = 0; j < ncls; ++j) {
    if (roles[ncont + j] == 2)
      st->x_class_names = join(st->x_class_names, display_text(m->class_vars[j]));
  }
  if (spec->sliceby_effect != nullptr) {
    // Falls back to the effect name, so this must come after sliceby_name is set above.
    d->sliceby_label = st->sliceby_label_text != nullptr
                           ? wqStringFromText(st->sliceby_label_text, st->sliceby_label_length)
                           : d->sliceby_name;
    for (int32_t i = 0; i < ncont; ++i) {
      if (roles[i] == 3) st->sliceby_names = join(st->sliceby_names, display_text(m->cont_vars[i]));
    }
    for (int32_t j = 0; j < ncls; ++j) {
      if (roles[ncont + j] == 3) {
        st->sliceby_names = join(st->sliceby_names, display_text(m->class_vars[j]));
      }
    }
  }

  // Level-text buffers.
  d->x_text_width = d->sliceby_text_width = d->y_text_width = d->z_text_width = 0;
  // Each width is the sum of the widest levels of the variables in that role: two X variables with
  // widest levels 4 and 6 need 4 + 1 + 6 = 11.
  for (int32_t j = 0; j < ncls; ++j) {
    int32_t* w = nullptr;
    switch (roles[ncont + j]) {
      case 2:
        w = &d->x_text_width;
        break;
      case 3:
        w = &d->sliceby_text_width;
        break;
      case 6:
        w = &d->y_text_width;
        break;
      case 8:
        w = &d->z_text_width;
        break;
      default:
        // Skips add_width for the other roles, for which w is still null.
        continue;
    }
    add_width(w, widest_level(m->class_vars[j]));
  }
  // A non-zero sliceby_levels means that SLICEBY runs over values of a continuous variable, so the
  // width of those values replaces the sum over class levels.
  if (st->sliceby_levels != 0) d->sliceby_text_width = st->sliceby_value_width;
  // A width of 0 gives a null buffer. No byte is added for a terminator, so a buffer is to be used
  // together with its width.
  const auto buffer = [&](int32_t w) {
    return w > 0 ? static_cast<char*>(engine_alloc(ctx, b->pool, w, kAllocZeroed)) : nullptr;
  };
  d->x_text = buffer(d->x_text_width);
  d->sliceby_text = buffer(d->sliceby_text_width);
  d->y_text = buffer(d->y_text_width);
  d->z_text = buffer(d->z_text_width);

  // Title and label widths.
  st->fixed_title_width = st->at_title_width = st->plotby_label_width = 0;
  int32_t warn_563 = 0;
  int32_t warn_564 = 0;
  const int32_t w_at = st->at_value_width;
  // One index runs over both kinds of variables, in the same order as roles and at_values.
  for (int32_t v = 0; v < ncont + ncls; ++v) {
    const bool classification = v >= ncont;
    const ModelVariable& var = classification ? m->class_vars[v - ncont] : m->cont_vars[v];
    const VariableDescriptor* desc = var.descriptor;
    const int32_t n = desc != nullptr ? desc->name_length : 0;
    const AtValues& a = spec->at_values[v];
    const int32_t coded = a.coded != 0 ? kCodedWidth : 0;
    // A row without a recorded text length, or with one below 1, takes the common AT value width.
    const auto row_width = [&](int32_t r) {
      return a.text_lengths != nullptr && a.text_lengths[r] >= 1 ? a.text_lengths[r] : w_at;
    };
    if (roles[v] == 1 && a.count == 1) {
      // A single AT value goes into the fixed title. A name of 3 and a value of 5 take 3 + 1 + 5 =
      // 9, or 16 when coded; the value part is cut at at_label_max.
      add_width(&st->fixed_title_width, n + 1 + std::min(row_width(0), spec->at_label_max) + coded);
    } else if (roles[v] == 1) {
      int32_t w = 0;
      for (int32_t r = 0; r < a.count; ++r) w = std::max(w, row_width(r));
      if (w > spec->at_label_max) {
        w = spec->at_label_max;
        // Numbers cut short set the flag without a check, while class levels are compared for
        // repeats first. Once the flag is non-zero no further variable is checked.
        if (!classification) {
          if (warn_563 == 0) warn_563 = 1;
        } else if (warn_563 == 0) {
          warn_563 = effectplot_dup_level_texts(ctx->analysis, &var, spec->at_label_max);
        }
      }
      add_width(&st->at_title_width, n + 1 + w + coded);
    } else if (roles[v] == 4) {
      int32_t w = 0;
      if (!classification) {
        if (st->plotby_levels != 0) w = std::max(st->plotby_value_width, spec->plotby_label_max);
      } else {
        w = widest_level(var);
        if (w > spec->plotby_label_max) {
          w = spec->plotby_label_max;
          if (warn_564 == 0) {
            warn_564 = effectplot_dup_level_texts(ctx->analysis, &var, spec->plotby_label_max);
          }
        }
      }
      // The label replaces the name only when the style asks for it and the label is not empty.
      const bool by_label = spec->at_label_style != 0 && desc != nullptr && desc->label_length != 0;
      add_width(&st->plotby_label_width, w + 1 + (by_label ? desc->label_length : n));
      if (st->resp_in_plotby != 0 && st->resp_level_groups != 0 && spec->category_probs_mean == 0) {
        ++st->plotby_label_width;
      }
    }
  }
  // Done after the loop because the loop still reads at_label_max. A model with an offset keeps
  // its fixed title only with observed values, or with RATE on a Poisson log model.
  if (st->has_offset != 0 && spec->use_obs_values == 0 &&
      !(effectplot_poisson_log(st) && spec->rate != 0)) {
    st->fixed_title_width = 0;
    spec->at_label_max = spec->at_label_min = spec->at_label_length = 0;
  }
  // The flag gives one note per statement however many variables were cut, and only for the value
  // 1.
  if (warn_563 == 1) {
    effectplot_note(ctx, kMsgPlotWidthsCrowded);
    effectplot_raise_worst(ctx, 4);
  }
  if (warn_564 == 1) {
    effectplot_note(ctx, kMsgPlotHeightsCrowded);
    effectplot_raise_worst(ctx, 4);
  }
}
