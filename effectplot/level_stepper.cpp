// The level stepper of the effect plots: walks the combinations of one plot
// role like an odometer (the last variable of the role changes fastest),
// sets the current levels and values into the level array and the
// DesignState, and makes the texts of the combination: the AT and
// fixed-value titles, the PLOTBY label and the level texts of the X,
// SLICEBY, second and third variables. Also the two cell indexes over the
// current levels.
#include <algorithm>
#include <cstring>

#include "effectplot/effectplot_state.h"
#include "engine/kernel/text.h"
#include "host/services.h"

namespace {

// Length of the literal "(coded)", which fixed_texts passes as the width for %*s; change the two
// together.
constexpr int32_t kCodedWidth = 7;

// Bundles the borrowed pointers of one effectplot_next_levels call, so its const methods still
// write through them. roles is indexed with the continuous variables first and the classification
// variables after them, hence the ncont() + j below, while levels is indexed by classification
// variable alone.
struct Stepper {
  EffectPlotState* st;
  const int32_t* roles;
  int32_t* levels;
  ModelDescription* m;
  EffectPlotSpec* spec;
  DesignState* ds;

  int32_t ncont() const { return m->cont_var_count; }
  int32_t ncls() const { return m->class_var_count; }

  void set_level(int32_t j, int32_t level) const { levels[j] = level; }
  // Stepping changes levels only; the text methods call this afterwards to pass a level on to the
  // DesignState. Without a DesignState or its level array it does nothing.
  void design_level(int32_t j) const {
    if (ds != nullptr && ds->levels != nullptr) ds->levels[j] = levels[j];
  }
  void design_value(int32_t i, double v) const {
    if (ds != nullptr && ds->inputs != nullptr) ds->inputs[i] = v;
  }

  // One odometer step over the classification variables of `role` against
  // their level counts; cursor 0 sets them all to 0. False when the first
  // variable carried (all back at 0).
  bool class_odometer(int32_t role, int32_t cursor) const {
    // True is returned even when no variable has the role, so a role without variables still
    // yields one combination. The next call then finds nothing to advance and returns false.
    if (cursor == 0) {
      for (int32_t j = 0; j < ncls(); ++j) {
        if (roles[ncont() + j] == role) set_level(j, 0);
      }
      return true;
    }
    // Works from the levels left by the previous call, so the caller must not change them in
    // between. With level counts 2 and 3 the order is (0,0), (0,1), (0,2), (1,0): at (0,2) the
    // second variable falls back to 0 and the first moves up to 1.
    for (int32_t j = ncls() - 1; j >= 0; --j) {
      if (roles[ncont() + j] != role) continue;
      if (levels[j] + 1 < m->class_vars[j].level_count) {
        set_level(j, levels[j] + 1);
        return true;
      }
      set_level(j, 0);
    }
    return false;
  }

  // The member levels of row `row` of an effect's value list.
  void effect_row(const ModelEffect* e, int32_t row) const {
    for (int32_t k = 0; k < e->class_count; ++k) {
      // The table holds one row after another with class_count entries each: row 2 of a two-member
      // effect starts at entry 4. The product is taken in 64 bits so that a long table cannot
      // overflow it. Without a table the row number itself serves as the level.
      const int64_t at = int64_t{row} * e->class_count + k;
      const int32_t level = e->level_table != nullptr ? e->level_table[at] : row;
      set_level(e->class_members[k], level);
    }
  }

  // Roles 2, 3 (classification part), 6 and 8.
  bool step_levels(const ModelEffect* e, int32_t role, int32_t cursor) const {
    // Under full-level coding the cursor picks a row of the effect's own value list, so the walk
    // covers the listed rows instead of the full crossing of the member variables, and it doesn't
    // depend on the levels left by the step before.
    if (e != nullptr && st->full_level_coding != 0) {
      if (cursor >= e->level_count) return false;
      effect_row(e, cursor);
      return true;
    }
    return class_odometer(role, cursor);
  }

  // Takes an index over both kinds of variables. A negative response index matches nothing, as
  // neither side of the comparison can then be equal.
  bool is_response(int32_t index) const {
    return index < ncont() ? index == st->resp_cont_index : index - ncont() == st->resp_class_index;
  }

  // Steps role 1, where the position lives in AtValues::current and not in levels, because a
  // variable moves through its list of requested values and not through its levels. Continuous and
  // classification variables share this one odometer; the response is left out of it.
  bool step_fixed(int32_t cursor) const {
    AtValues* at = spec->at_values;
    const int32_t n = ncont() + ncls();
    if (cursor == 0) {
      for (int32_t v = 0; v < n; ++v) {
        if (roles[v] == 1 && !is_response(v)) at[v].current = 0;
      }
    } else {
      // Stays true when each variable wrapped to 0, and also when no variable has role 1, so that
      // such a plot gets exactly one pass.
      bool carried_out = true;
      for (int32_t v = n - 1; v >= 0; --v) {
        if (roles[v] != 1 || is_response(v)) continue;
        if (at[v].current + 1 < at[v].count) {
          ++at[v].current;
          carried_out = false;
          break;
        }
        at[v].current = 0;
      }
      if (carried_out) return false;
    }
    // Turns the new list positions into levels, and so must follow the odometer above.
    for (int32_t j = 0; j < ncls(); ++j) {
      const int32_t v = ncont() + j;
      if (roles[v] != 1 || j == st->resp_class_index) continue;
      const AtValues& a = at[v];
      if (a.coded != 0) {
        // A coded variable has no single level: its reference level is stored, and class_at_values
        // is pointed at the current row of coded values. That pointer refers into the AtValues
        // storage, so it is valid only as long as those values are.
        set_level(j, m->class_vars[j].reference_level);
        if (st->class_at_values != nullptr) {
          st->class_at_values[j] = a.values + int64_t{a.columns} * a.current;
        }
      } else if (a.values != nullptr) {
        // The list holds the level index itself as a double, so the cast is enough.
        set_level(j, static_cast<int32_t>(a.values[a.current]));
      }
    }
    return true;
  }

  // Moves to combination `cursor` (0-based) of the role and returns false once there are no more.
  // Roles without a case change nothing and always succeed.
  bool step(int32_t cursor, int32_t role) const {
    switch (role) {
      case 1:
        return step_fixed(cursor);
      case 3: {
        const ModelEffect* e = spec->sliceby_effect;
        // With a count set here the steps are positions in a list of values, not class levels;
        // sliceby_texts later fetches the value by the cursor.
        if (e != nullptr && st->sliceby_levels != 0) return cursor < st->sliceby_levels;
        return step_levels(e, 3, cursor);
      }
      case 4: {
        const ModelEffect* e = spec->plotby_effect;
        if (e == nullptr) {
          // No PLOTBY effect means a single pass, with any variable of role 4 set to level 0.
          if (cursor != 0) return false;
          class_odometer(4, 0);
          return true;
        }
        if (st->plotby_levels != 0) return cursor < st->plotby_levels;
        if (st->resp_in_plotby != 0) {
          // With 4 levels and the last one dropped the limit is 3, so cursors 0 to 2 are accepted.
          const int32_t limit = e->level_count - (st->drop_last_level != 0 ? 1 : 0);
          if (cursor >= limit) return false;
          if (st->resp_class_index >= 0) {
            set_level(st->resp_class_index,
                      e->level_table != nullptr ? e->level_table[cursor] : cursor);
          }
          return true;
        }
        return step_levels(e, 4, cursor);
      }
      case 2:
        return step_levels(spec->x_effect, 2, cursor);
      case 6:
        return step_levels(spec->y_effect, 6, cursor);
      case 8:
        return step_levels(spec->z_effect, 8, cursor);
      default:
        return true;
    }
  }

  // --- texts ---

  const VariableDescriptor* descriptor(int32_t v) const {
    return v < ncont() ? m->cont_vars[v].descriptor : m->class_vars[v - ncont()].descriptor;
  }
  HostString* name_of(int32_t v) const {
    const VariableDescriptor* d = descriptor(v);
    return d != nullptr ? wqStringFromText(d->name, d->name_length) : wqStringFromText("", 0);
  }
  // The label when AT labels are asked for and the variable has one, else
  // the name.
  HostString* label_or_name(int32_t v) const {
    const VariableDescriptor* d = descriptor(v);
    if (spec->at_label_style != 0 && d != nullptr && d->label_length != 0) {
      return wqStringFromText(d->label, d->label_length);
    }
    return name_of(v);
  }
  // A level text cut to `most` characters.
  static HostString* level_text(const ModelVariable& var, int32_t level, int32_t most) {
    // The level must be a valid index into level_texts. The text has format_width characters at
    // most, and its trimmed length is cut further by `most`.
    const char* t = var.level_texts[level];
    const int32_t n = std::min(most, text_trimmed_length(t, var.format_width));
    return wqStringFormat("%*s", 3, n, t);
  }
  // Builds the list piece by piece: a null so_far starts it as "A=1", and the next call makes it
  // "A=1 B=2".
  static HostString* join(HostString* so_far, HostString* name, HostString* value) {
    return so_far == nullptr ? wqStringFormat("%k=%k", -1, name, value)
                             : wqStringFormat("%k %k=%k", -1, so_far, name, value);
  }

  // Rebuilds both titles for the current AT combination. A variable with several requested values
  // goes into at_title, as its value changes between combinations; one with a single value goes
  // into fixed_title. The same loop hands the values and levels to the DesignState.
  void fixed_texts() const {
    st->at_title = nullptr;
    st->fixed_title = nullptr;
    const AtValues* at = spec->at_values;
    const int32_t width = std::min(spec->at_label_max, st->at_value_width);
    for (int32_t v = 0; v < ncont() + ncls(); ++v) {
      if (roles[v] != 1) continue;
      const AtValues& a = at[v];
      HostString* name = name_of(v);
      HostString* value = nullptr;
      if (v < ncont()) {
        const double x = a.values != nullptr ? a.values[a.current] : 0.0;
        design_value(v, x);
        value = wqStringFormat("%*g", 3, -width, x);
      } else {
        const int32_t j = v - ncont();
        design_level(j);
        if (a.coded != 0) {
          name = wqStringFormat("%k%*s", 5, name, kCodedWidth, "(coded)");
          // Start of the current row: with 3 columns and current 2 it begins at entry 6.
          const double* row = a.values + int64_t{a.columns} * a.current;
          if (a.columns == 1) {
            value = wqStringFormat("%*g", 3, -width, row[0]);
          } else {
            for (int32_t c = 0; c < a.columns; ++c) {
              // The reference column is shown only under full-level coding. With 3 columns and
              // reference column 2, the text otherwise has the values of columns 0 and 1,
              // separated by a blank.
              if (c == a.ref_column && st->full_level_coding == 0) continue;
              value = value == nullptr ? wqStringFormat("%*g", 3, -width, row[c])
                                       : wqStringFormat("%k %*g", -1, value, -width, row[c]);
            }
          }
        } else {
          value = level_text(m->class_vars[j], levels[j], spec->at_label_max);
        }
      }
      // Tested only here, after the DesignState was set: a label limit of 0 switches off the
      // titles but not the values the plot is computed at.
      if (spec->at_label_max <= 0) continue;
      if (value == nullptr) value = wqStringFromText("", 0);
      if (a.count > 1) {
        st->at_title = join(st->at_title, name, value);
      } else {
        st->fixed_title = join(st->fixed_title, name, value);
      }
    }
  }

  // The cursor is 1-based here, because effectplot_next_levels has already advanced its counter.
  // The label comes from the response level, from a continuous PLOTBY value or from the
  // classification variables of role 4, in that order of preference.
  void plotby_texts(int32_t cursor) const {
    st->plotby_label = nullptr;
    st->plotby_group_label = nullptr;
    const ModelEffect* e = spec->plotby_effect;
    if (st->resp_in_plotby != 0 && st->resp_class_index >= 0) {
      const int32_t j = st->resp_class_index;
      HostString* name = label_or_name(ncont() + j);
      HostString* value = level_text(m->class_vars[j], levels[j], spec->plotby_label_max);
      if (spec->plotby_label_max > 0) {
        // With response level groups, and no request for category means, a panel stands for all
        // levels up to the current one, so the label reads "name<=level".
        const bool at_most = st->resp_level_groups != 0 && spec->category_probs_mean == 0;
        st->plotby_label = wqStringFormat(at_most ? "%k<=%k" : "%k=%k", -1, name, value);
      }
    } else if (st->plotby_levels != 0 && e != nullptr && e->cont_member_count > 0) {
      const int32_t i = e->cont_members[0];
      const double x = st->plotby_values != nullptr ? st->plotby_values[cursor - 1] : 0.0;
      design_value(i, x);
      st->plotby_label = wqStringFormat("%k=%k", -1, label_or_name(i),
                                        wqStringFormat("%*g", 3, -st->plotby_value_width, x));
    } else {
      for (int32_t j = 0; j < ncls(); ++j) {
        if (roles[ncont() + j] != 4) continue;
        design_level(j);
        if (spec->plotby_label_max <= 0) continue;
        st->plotby_label = join(st->plotby_label, label_or_name(ncont() + j),
                                level_text(m->class_vars[j], levels[j], spec->plotby_label_max));
      }
    }
    // Both fields then hold the same string object, not two copies.
    if (st->layout == 0 || st->layout == 4) st->plotby_group_label = st->plotby_label;
  }

  // Copies the trimmed level text of classification variable j at *offset
  // of a buffer of `width` bytes and moves the offset past it and a blank.
  void put_level(char* buffer, int32_t width, int32_t* offset, int32_t j) const {
    // A text that doesn't fit is cut, and later ones are dropped. In a buffer of 10, "High" moves
    // the offset to 5, "Medium" is cut to 5 characters and moves it to 11; from there n is -1,
    // nothing is copied and the offset stays at 11. The blank between texts isn't written here: it
    // comes from the caller filling the buffer with blanks first.
    const ModelVariable& var = m->class_vars[j];
    const char* t = var.level_texts[levels[j]];
    const int32_t n = std::min(text_trimmed_length(t, var.format_width), width - *offset);
    if (n > 0) std::memcpy(buffer + *offset, t, static_cast<size_t>(n));
    *offset += n + 1;
  }

  void sliceby_texts(int32_t cursor) const {
    FitPlotDesign* d = st->builder != nullptr ? st->builder->design : nullptr;
    char* text = d != nullptr ? d->sliceby_text : nullptr;
    const int32_t width = d != nullptr ? d->sliceby_text_width : 0;
    if (text != nullptr) std::memset(text, ' ', static_cast<size_t>(width));
    const ModelEffect* e = spec->sliceby_effect;
    if (st->resp_role_slot != 0 && st->resp_class_index >= 0) {
      const int32_t j = st->resp_class_index;
      design_level(j);
      int32_t offset = 0;
      if (text != nullptr) put_level(text, width, &offset, j);
    }
    if (st->sliceby_levels != 0 && e != nullptr && e->cont_member_count > 0) {
      const double x = st->sliceby_values != nullptr ? st->sliceby_values[cursor - 1] : 0.0;
      design_value(e->cont_members[0], x);
      if (d != nullptr) {
        d->sliceby_number = cursor;
        if (text != nullptr) {
          char field[320];
          // The formatted size is bounded by the local field, whatever the value width is.
          const int32_t size = std::min<int32_t>(st->sliceby_value_width + 1, sizeof field);
          const int32_t n = wqTextFormat(field, size, "%*g", -st->sliceby_value_width, x);
          std::memcpy(text, field, static_cast<size_t>(std::min(n, width)));
          d->sliceby_text_width = std::max(d->sliceby_text_width, n);
        }
      }
      return;
    }
    int32_t offset = 0;
    // Every classification variable is passed to the DesignState, not just those of role 3, while
    // only the latter add to the text.
    for (int32_t j = 0; j < ncls(); ++j) {
      design_level(j);
      if (roles[ncont() + j] == 3 && text != nullptr) put_level(text, width, &offset, j);
    }
    if (d != nullptr) {
      // Numbers the slice with the last variable fastest, as class_odometer walks them, starting
      // at 1. For level counts 2 and 3 and levels (1,2): 0 * 2 + 1 = 1, then 1 * 3 + 2 = 5, so the
      // number is 6. A negative level counts as 0.
      int32_t number = 0;
      for (int32_t j = 0; j < ncls(); ++j) {
        if (roles[ncont() + j] != 3) continue;
        const int32_t level = ds != nullptr && ds->levels != nullptr ? ds->levels[j] : levels[j];
        number = number * m->class_vars[j].level_count + std::max(level, 0);
      }
      d->sliceby_number = number + 1;
    }
  }

  // Fills the text of the axis that belongs to the role: 2 is X, 6 is Y and any other role is Z.
  // The caller passes only 2, 6 and 8.
  void axis_texts(int32_t role) const {
    FitPlotDesign* d = st->builder != nullptr ? st->builder->design : nullptr;
    if (d == nullptr) return;
    char* text = role == 2 ? d->x_text : role == 6 ? d->y_text : d->z_text;
    const int32_t width = role == 2   ? d->x_text_width
                          : role == 6 ? d->y_text_width
                                      : d->z_text_width;
    if (text != nullptr) std::memset(text, ' ', static_cast<size_t>(width));
    const int32_t slot = role == 2 ? 1 : role == 6 ? 2 : 3;
    int32_t offset = 0;
    // When the response itself lies on this axis of a mosaic plot, its level makes up the whole
    // text.
    if (spec->plot_type == effectplot_opt::kPlotMosaic && st->resp_role_slot == slot &&
        st->resp_class_index >= 0) {
      design_level(st->resp_class_index);
      if (text != nullptr) put_level(text, width, &offset, st->resp_class_index);
      return;
    }
    for (int32_t j = 0; j < ncls(); ++j) {
      if (roles[ncont() + j] != role) continue;
      design_level(j);
      if (text != nullptr) put_level(text, width, &offset, j);
    }
  }
};

// The positional index of the current levels over the classification
// variables that count (the first counted variable least significant).
template <class Counts>
int32_t positional_index(const ModelDescription* model, const int32_t* levels, Counts counts) {
  // The weights run the other way round than in sliceby_texts. For level counts 2 and 3, levels
  // (1,0) give 1 and (0,1) give 2. If no variable counts, the index is 0. Each level must be in
  // range, or two combinations could share an index.
  int32_t index = 0;
  int32_t radix = 1;
  for (int32_t j = 0; j < model->class_var_count; ++j) {
    if (!counts(j)) continue;
    index += levels[j] * radix;
    radix *= model->class_vars[j].level_count;
  }
  return index;
}

}  // namespace

// Advances one role by one combination and returns 1, or returns 0 at the end and leaves the
// counter alone. Start with a counter of 0 and pass the same counter and levels again on each
// call. Roles 5 and 7 return 1 without touching the counter, so a loop that waits for 0 would not
// end for them.
int32_t effectplot_next_levels(EffectPlotState* state, int32_t* roles, int32_t* levels,
                               int32_t* counter, int32_t role) {
  if (role == 5 || role == 7) return 1;
  const Stepper s{state, roles, levels, state->model, state->spec, state->design_state};
  // The step takes the 0-based counter; the texts below get it after the increment, as a 1-based
  // number.
  if (!s.step(*counter, role)) return 0;
  ++*counter;
  switch (role) {
    case 1:
      s.fixed_texts();
      break;
    case 4:
      s.plotby_texts(*counter);
      break;
    case 3:
      s.sliceby_texts(*counter);
      break;
    case 2:
    case 6:
    case 8:
      s.axis_texts(role);
      break;
    default:
      break;
  }
  return 1;
}

// Index of a cell over the AT, PLOTBY and SLICEBY variables. A role whose count is 1 is left out,
// so its levels cannot shift the index. effectplot_obs_y_position uses the result to look up the
// range accumulators.
int32_t effectplot_range_cell_index(const EffectPlotState* state, const ModelDescription* model,
                                    const int32_t* levels) {
  const int32_t* roles = state->roles;
  const int32_t ncont = model->cont_var_count;
  return positional_index(model, levels, [&](int32_t j) {
    const int32_t r = roles[ncont + j];
    return (r == 1 && state->cell_count > 1) || (r == 4 && state->plotby_count > 1) ||
           (r == 3 && state->sliceby_count > 1);
  });
}

// Counts each classification variable except those of role 0 or 7, whatever the cell counts are,
// and takes the roles from its argument instead of the state.
int32_t effectplot_observed_cell_index(const ModelDescription* model, const int32_t* levels,
                                       const int32_t* roles) {
  const int32_t ncont = model->cont_var_count;
  return positional_index(model, levels, [&](int32_t j) {
    const int32_t r = roles[ncont + j];
    return r != 0 && r != 7;
  });
}
