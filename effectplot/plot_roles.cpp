// Plot roles and plot kind: every model variable gets a role (X, SLICEBY,
// PLOTBY, the second or third axis, or fixed at its AT values), the plot
// kind is settled from the roles and the statement (the model decides when
// the statement names none), the display options are reconciled with the
// kind, the groups are counted and the builder's FitPlotDesign is made.
// Then the AT values, cells, layout and labels complete the statement.
#include <cstring>
#include <initializer_list>

#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "effectplot/role_phases.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "host/missing.h"
#include "store/analysis_state.h"

namespace {

using namespace effectplot_opt;

// Returns the address of the slot, so that callers can both test for an effect and store one. A
// role with no slot, such as kFixed, gives null.
ModelEffect** role_effect(EffectPlotSpec* spec, int32_t role) {
  switch (role) {
    case plot_role::kX:
      return &spec->x_effect;
    case plot_role::kSliceBy:
      return &spec->sliceby_effect;
    case plot_role::kPlotBy:
      return &spec->plotby_effect;
    case plot_role::kY:
      return &spec->y_effect;
    case plot_role::kZ:
      return &spec->z_effect;
    default:
      return nullptr;
  }
}

// Makes a one-variable effect when the model has none to offer. The index counts within its own
// kind: from 0 among the classification variables when classification is 1, otherwise among the
// continuous ones.
ModelEffect* one_variable_effect(EffectPlotState* st, HostPool* pool, int32_t variable,
                                 int32_t classification) {
  auto* e = static_cast<ModelEffect*>(pool_alloc(pool, sizeof(ModelEffect), kAllocZeroed));
  if (e == nullptr) engine_out_of_memory_without_context();
  effectplot_variable_effect(st, e, variable, pool, classification);
  return e;
}

// Copies the variable's label into the role's label fields when they are
// still empty (PLOTBY has none).
void copy_label(EffectPlotState* st, const ModelVariable& var, int32_t role) {
  const VariableDescriptor* d = var.descriptor;
  if (d == nullptr || d->label_length == 0 || d->label == nullptr) return;
  EffectPlotSpec* spec = st->spec;
  const char** text = nullptr;
  int32_t* length = nullptr;
  switch (role) {
    case plot_role::kX:
      text = &spec->x_var_label;
      length = &spec->x_var_label_length;
      break;
    case plot_role::kY:
      text = &spec->y_var_label;
      length = &spec->y_var_label_length;
      break;
    case plot_role::kZ:
      text = &spec->z_var_label;
      length = &spec->z_var_label_length;
      break;
    case plot_role::kSliceBy:
      text = &st->sliceby_label_text;
      length = &st->sliceby_label_length;
      break;
    default:
      return;
  }
  // The first label to arrive stays. Only the pointer is stored, so the descriptor's text must
  // live as long as the spec or state that refers to it.
  if (*text == nullptr || *length == 0) {
    *text = d->label;
    *length = d->label_length;
  }
}

// The level combinations of a classification-only effect.
int64_t effect_combinations(const EffectPlotState* st, const ModelEffect& e) {
  // Under full level coding the column count is used. Otherwise the level counts are multiplied,
  // so variables of 3 and 4 levels give 12 whether or not all combinations occur.
  if (st->full_level_coding != 0) return e.column_count;
  int64_t n = 1;
  for (int32_t k = 0; k < e.class_count; ++k) {
    n *= st->model->class_vars[e.class_members[k]].level_count;
  }
  return n;
}

// At least one classification member is required, which keeps out an effect with no members at
// all.
bool class_only_effect(const ModelEffect& e) {
  return e.cont_member_count == 0 && e.constructed_count == 0 && e.class_count >= 1;
}

// Looks at classification members only and is true for an effect without any, so callers test
// class_only_effect first.
bool members_fixed(const int32_t* roles, int32_t ncont, const ModelEffect& e) {
  for (int32_t k = 0; k < e.class_count; ++k) {
    if (roles[ncont + e.class_members[k]] != plot_role::kFixed) return false;
  }
  return true;
}

bool members_distinct(const ModelEffect& e) {
  for (int32_t a = 0; a < e.class_count; ++a) {
    for (int32_t c = a + 1; c < e.class_count; ++c) {
      if (e.class_members[a] == e.class_members[c]) return false;
    }
  }
  return true;
}

}  // namespace

// The sign of want picks the path. Negative places the response; zero or more accepts an effect
// the statement gave, or else searches: an effect of exactly want variables, then the first effect
// that fits, then a single variable. A limit of 0 or less means no limit. roles and the slot
// change only on success.
int32_t effectplot_assign_class_role(EffectPlotState* st, int32_t* roles, HostPool* pool,
                                     int32_t role, int32_t limit, int32_t want) {
  EffectPlotSpec* spec = st->spec;
  const ModelDescription* m = st->model;
  const int32_t ncont = m->cont_var_count;
  ModelEffect** slot = role_effect(spec, role);
  if (slot == nullptr) return kClassRoleNoneFree;
  // The slot is taken, so nothing is chosen, only verified. An axis whose effect has no
  // classification variable in the role gives kClassRoleNotHeld; SLICEBY and PLOTBY pass, since
  // their variable may be continuous.
  if (*slot != nullptr && want >= 0) {
    for (int32_t j = 0; j < m->class_var_count; ++j) {
      if (roles[ncont + j] == role) return kClassRolePlaced;
    }
    const bool axis = role == plot_role::kX || role == plot_role::kY || role == plot_role::kZ;
    return axis ? kClassRoleNotHeld : kClassRolePlaced;
  }
  // Reached even when the slot is filled, so the response replaces an effect already there. No
  // level limit applies to it.
  if (want < 0) {
    const int32_t r = st->resp_class_index;
    if (r < 0 || r >= m->class_var_count) return kClassRoleNoneFree;
    roles[ncont + r] = role;
    *slot = one_variable_effect(st, pool, r, 1);
    copy_label(st, m->class_vars[r], role);
    return kClassRolePlaced;
  }
  bool refused = false;
  ModelEffect* chosen = nullptr;
  const auto over = [&](const ModelEffect& e) {
    return limit > 0 && effect_combinations(st, e) > limit;
  };
  // Prefers an effect that crosses exactly want different variables. With effects A, B and A*B and
  // want 2, this finds A*B, where the general search below would stop at A.
  if (want > 0 && spec->plot_type != kPlotMosaic) {
    for (int32_t i = 0; i < m->effect_count; ++i) {
      ModelEffect& e = m->effects[i];
      if (!class_only_effect(e) || e.class_count != want || !members_distinct(e) ||
          !members_fixed(roles, ncont, e)) {
        continue;
      }
      if (over(e)) {
        refused = true;
      } else {
        chosen = &e;
      }
      // Only the first effect of the right size is tried. If it is over the limit, the general
      // search takes over.
      break;
    }
  }
  // Takes the first effect in model order whose variables are all still free. Effects over the
  // limit are passed by, but remembered in refused.
  for (int32_t i = 0; chosen == nullptr && i < m->effect_count; ++i) {
    ModelEffect& e = m->effects[i];
    if (!class_only_effect(e) || !members_fixed(roles, ncont, e)) continue;
    if (over(e)) {
      refused = true;
    } else {
      chosen = &e;
    }
  }
  // Last resort: a variable that no usable effect offers alone, for example one that occurs only
  // together with a continuous variable.
  if (chosen == nullptr) {
    for (int32_t j = 0; j < m->class_var_count; ++j) {
      if (roles[ncont + j] != plot_role::kFixed) continue;
      // Without full level coding one is added to the level count, so with a limit of 10 a
      // variable of 9 levels passes and one of 10 does not.
      const int32_t n = m->class_vars[j].level_count + (st->full_level_coding != 0 ? 0 : 1);
      if (limit > 0 && n > limit) {
        refused = true;
        continue;
      }
      chosen = one_variable_effect(st, pool, j, 1);
      break;
    }
  }
  // Tells "everything was too large" from "nothing was free", which callers report differently.
  if (chosen == nullptr) return refused ? kClassRoleTooMany : kClassRoleNoneFree;
  *slot = chosen;
  // Every member takes the role, so a later search cannot use it again. A label is copied only for
  // a single variable, as a crossed effect has no one label.
  for (int32_t k = 0; k < chosen->class_count; ++k) roles[ncont + chosen->class_members[k]] = role;
  if (chosen->class_count == 1) copy_label(st, m->class_vars[chosen->class_members[0]], role);
  return kClassRolePlaced;
}

// Returns 0 when the role is settled, kContinuousRoleOthersFixed when surplus variables lost the
// role, or a failure code. Unlike the classification version it has no level limit, and it takes
// one variable per role.
int32_t effectplot_assign_continuous_role(EffectPlotState* st, int32_t* roles, HostPool* pool,
                                          int32_t role) {
  const ModelDescription* m = st->model;
  const int32_t ncont = m->cont_var_count;
  ModelEffect** slot = role_effect(st->spec, role);
  if (slot == nullptr) return kRolesNoneFits;
  // The statement gave an effect. Its first continuous variable keeps the role and the others go
  // back to kFixed: for an X effect of x1 and x2, x1 stays on the axis. An effect without
  // continuous variables gives 0.
  if (*slot != nullptr) {
    int32_t first = -1;
    int32_t result = 0;
    for (int32_t i = 0; i < ncont; ++i) {
      if (roles[i] != role) continue;
      if (first < 0) {
        first = i;
        if (m->cont_vars[i].scale == 0.0) return kRolesOneValue;
      } else {
        roles[i] = plot_role::kFixed;
        result = kContinuousRoleOthersFixed;
      }
    }
    return result;
  }
  int32_t v = -1;
  for (int32_t i = 0; i < ncont && v < 0; ++i) {
    if (roles[i] == plot_role::kFixed) v = i;
  }
  if (v < 0) return kRolesNoneFits;
  // A scale of 0 marks a variable with one value, which cannot span an axis. The search ends here
  // and does not move on to the next variable, and no role has been set yet.
  if (m->cont_vars[v].scale == 0.0) return kRolesOneValue;
  roles[v] = role;
  // Uses the model's own effect where one has this variable as its sole continuous member; a new
  // effect is made only if none does.
  for (int32_t i = 0; i < m->effect_count; ++i) {
    ModelEffect& e = m->effects[i];
    if (e.cont_member_count == 1 && e.cont_members[0] == v) {
      *slot = &e;
      break;
    }
  }
  if (*slot == nullptr) *slot = one_variable_effect(st, pool, v, 0);
  copy_label(st, m->cont_vars[v], role);
  return 0;
}

namespace {

// Carries one statement through role assignment. choose() settles roles, kind, options and the
// design; finish() adds cells, labels and the last checks. The methods share roles_, kc_, kd_ and
// requested_, so their order in choose() matters. The constructor reads st->model, which must not
// be null.
class RoleAssignment {
 public:
  RoleAssignment(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st, StatementNode* stmt)
      : ctx_(ctx),
        b_(b),
        st_(st),
        stmt_(stmt),
        spec_(st->spec),
        m_(st->model),
        ncont_(st->model->cont_var_count),
        ncls_(st->model->class_var_count) {}

  int32_t run() {
    // Four bytes per role, with one spare entry so that the size is not zero for a model without
    // variables. Zeroed roles mark variables as not in use.
    roles_ = static_cast<int32_t*>(
        engine_alloc(ctx_, b_->pool, 4 * (int64_t{ncont_} + ncls_ + 1), kAllocZeroed));
    int32_t kind = choose();
    if (kind >= 0) kind = finish(kind);
    // On failure the array is freed, and a design that shares it loses its pointer too, so nothing
    // refers to freed memory. A design with an array of its own keeps it.
    if (kind < 0) {
      pool_free(b_->pool, roles_);
      if (b_->design != nullptr && b_->design->roles == roles_) b_->design->roles = nullptr;
    }
    return kind;
  }

 private:
  // Classification roles follow the ncont_ continuous ones. resp_role() indexes without a range
  // check, so response() must have been found non-null first.
  int32_t* cls_role(int32_t j) { return &roles_[ncont_ + j]; }
  int32_t resp_role() { return *cls_role(st_->resp_class_index); }
  const ModelVariable* response() const {
    const int32_t r = st_->resp_class_index;
    return r >= 0 && r < ncls_ ? &m_->class_vars[r] : nullptr;
  }
  int32_t resp_name_length() const {
    const ModelVariable* v = response();
    return v != nullptr && v->descriptor != nullptr ? v->descriptor->name_length : 0;
  }
  const char* resp_name() const {
    const ModelVariable* v = response();
    return v != nullptr && v->descriptor != nullptr ? v->descriptor->name : "";
  }
  // Returns kRolesNoted, which tells the caller that the note is already written.
  int32_t fatal_note(int32_t number) {
    effectplot_note(ctx_, number, resp_name_length(), resp_name());
    effectplot_raise_worst(ctx_, kHostErrorStoreOrOption);
    return kRolesNoted;
  }
  // The -1 selects the response path of effectplot_assign_class_role; the 0 is its unused limit.
  int32_t place_response(int32_t role) {
    return effectplot_assign_class_role(st_, roles_, b_->pool, role, 0, -1);
  }
  int32_t cls(int32_t role, int32_t limit, int32_t want) {
    return effectplot_assign_class_role(st_, roles_, b_->pool, role, limit, want);
  }
  int32_t cont(int32_t role) {
    return effectplot_assign_continuous_role(st_, roles_, b_->pool, role);
  }

  // The variables the model's effects use.
  void variables_in_use() {
    // Roles start at zero and only variables found in an effect become kFixed. The searches look
    // for kFixed, so a variable outside the model is never picked by them.
    for (int32_t i = 0; i < m_->effect_count; ++i) {
      const ModelEffect& e = m_->effects[i];
      for (int32_t k = 0; k < e.cont_member_count; ++k)
        roles_[e.cont_members[k]] = plot_role::kFixed;
      for (int32_t k = 0; k < e.class_count; ++k) *cls_role(e.class_members[k]) = plot_role::kFixed;
      for (int32_t k = 0; k < e.constructed_count; ++k) {
        const int32_t c = e.constructed_members[k];
        if (c < 0 || c >= m_->constructed_count) continue;
        const ConstructedEffectVar& ce = m_->constructed[c];
        for (int32_t t = 0; t < ce.numericCount; ++t)
          roles_[ce.numericMembers[t]] = plot_role::kFixed;
        for (int32_t t = 0; t < ce.classCount; ++t)
          *cls_role(ce.classMembers[t]) = plot_role::kFixed;
      }
    }
    // Counted before the statement's roles go in, while every used variable is still kFixed; later
    // a continuous X would be missed. A model with x, A and x*A gives kc_ = 1 and kd_ = 1, as each
    // variable counts once.
    kc_ = kd_ = 0;
    for (int32_t i = 0; i < ncont_; ++i) kc_ += roles_[i] == plot_role::kFixed ? 1 : 0;
    for (int32_t j = 0; j < ncls_; ++j) kd_ += *cls_role(j) > plot_role::kUnused ? 1 : 0;
    if (kc_ >= 2 || kd_ >= 1) spec_->smooth = 0;
  }

  // The roles the statement gave.
  void statement_roles() {
    const auto all = [&](const ModelEffect* e, int32_t role, bool cont_first) {
      if (e == nullptr) return;
      const auto conts = [&] {
        for (int32_t k = 0; k < e->cont_member_count; ++k) roles_[e->cont_members[k]] = role;
      };
      const auto classes = [&] {
        for (int32_t k = 0; k < e->class_count; ++k) *cls_role(e->class_members[k]) = role;
      };
      if (cont_first) {
        conts();
        classes();
      } else {
        classes();
        conts();
      }
    };
    // SLICEBY and PLOTBY group by one continuous variable or by classification variables, not
    // both: with a continuous member present, the first one gets the role and the class members
    // are left alone.
    const auto group = [&](const ModelEffect* e, int32_t role) {
      if (e == nullptr) return;
      if (e->cont_member_count > 0) {
        roles_[e->cont_members[0]] = role;
      } else {
        for (int32_t k = 0; k < e->class_count; ++k) *cls_role(e->class_members[k]) = role;
      }
    };
    // Later calls overwrite earlier ones, so a variable named for both X and PLOTBY ends up with
    // PLOTBY.
    all(spec_->x_effect, plot_role::kX, true);
    group(spec_->sliceby_effect, plot_role::kSliceBy);
    group(spec_->plotby_effect, plot_role::kPlotBy);
    all(spec_->y_effect, plot_role::kY, false);
    all(spec_->z_effect, plot_role::kZ, true);
  }

  void end_for_category_probs() {
    if (spec_->category_probs != 0) effectplot_refuse(ctx_, kMsgProbsResponseInPlotBy);
  }
  // kd_ rises only if the flag was not yet set, so the response counts once as a classification
  // variable.
  void in_plotby() {
    if (st_->resp_in_plotby == 0) ++kd_;
    st_->resp_in_plotby = 1;
    place_response(plot_role::kPlotBy);
  }
  void in_sliceby() {
    if (st_->resp_role_slot == 0) ++kd_;
    st_->resp_role_slot = 1;
    place_response(plot_role::kSliceBy);
  }

  // Where the multinomial response goes. 0, or a negative result.
  int32_t multinomial_response() {
    // Ends here for other distributions and for a response index out of range, so the resp_role()
    // calls below index a valid entry.
    if (st_->distribution != distribution::kMultinomial || response() == nullptr) return 0;
    if (resp_role() == plot_role::kPlotBy) {
      end_for_category_probs();
      st_->resp_in_plotby = 1;
      ++kd_;
      return 0;
    }
    if (resp_role() == plot_role::kSliceBy) {
      st_->resp_role_slot = 1;
      ++kd_;
      return 0;
    }
    const int32_t asked = requested_;
    // SLICEBY is taken by another variable, so PLOTBY is the one group role left; with both taken
    // the statement fails with a note.
    if (spec_->sliceby_effect != nullptr) {
      end_for_category_probs();
      if (spec_->plotby_effect != nullptr) {
        return fatal_note(asked == kPlotContour ? kMsgResponseNotInContourPlotBy
                                                : kMsgResponseNotInPlotBy);
      }
      in_plotby();
      return 0;
    }
    if (spec_->plotby_effect != nullptr) {
      if (spec_->no_sliceby != 0) {
        return fatal_note(asked == kPlotContour ? kMsgResponseNotInContourPlotBy
                                                : kMsgResponseNotInPlotBy);
      }
      switch (asked) {
        case 0:
        case kPlotFit:
        case kPlotSliceFit:
        case kPlotBox:
        case kPlotInteraction:
          in_sliceby();
          // A fit with the response as SLICEBY is a sliced fit. Changing requested_ works because
          // choose() picks the kind after this method returns.
          if (asked == kPlotFit) requested_ = kPlotSliceFit;
          return 0;
        case kPlotContour:
          return fatal_note(kMsgResponseNotInContourPlotBy);
        default:
          return 0;
      }
    }
    switch (asked) {
      case 0:
        // The response is counted first and then has to fit. One continuous variable gives kd_ =
        // 1, kc_ = 1 and passes; adding a class variable gives kd_ = 2, kc_ = 1 and fails, as do
        // two class variables with kd_ = 3.
        ++kd_;
        st_->resp_role_slot = 1;
        if (kd_ < 3 && kc_ < 2 && !(kd_ == 2 && kc_ == 1)) {
          place_response(plot_role::kSliceBy);
          return 0;
        }
        return kRolesNoneFits;
      case kPlotFit:
      case kPlotSliceFit:
      case kPlotBox:
      case kPlotInteraction:
        if (spec_->no_sliceby == 0) {
          in_sliceby();
          if (asked == kPlotFit) requested_ = kPlotSliceFit;
        } else {
          in_plotby();
        }
        return 0;
      // A contour plot has no slices, and requested() takes SLICEBY away for it, so the response
      // goes to PLOTBY.
      case kPlotContour:
        in_plotby();
        return 0;
      default:
        return 0;
    }
  }

  // True for a model of classification effects with exactly one nesting, such as A and B(A):
  // nested counts 0 + 1 = 1. A, B and A*B fails because the crossed pair has a nested count of 0.
  bool nested_model() const {
    if (st_->distribution == distribution::kMultinomial) return false;
    int32_t nested_total = 0;
    for (int32_t i = 0; i < m_->effect_count; ++i) {
      const ModelEffect& e = m_->effects[i];
      if (e.cont_member_count != 0 || e.constructed_count != 0 || e.class_count > 2) return false;
      if (e.class_count == 2 && e.nested_count != 1) return false;
      nested_total += e.nested_count;
    }
    return nested_total == 1;
  }

  // A continuous choice for an automatic or requested kind: a variable of
  // one value passes; none that fits becomes 505/526 with the option.
  int32_t continuous_choice(int32_t role, const char* option, int32_t* result) {
    *result = cont(role);
    if (*result == kRolesOneValue) return kRolesOneValue;
    // kContinuousRoleOthersFixed is no failure: it returns 0 here and reaches the caller through
    // result, so that the caller can write its own note.
    if (*result == kRolesNoneFits) {
      effectplot_note(ctx_, kMsgPlotVariableNotContinuous, option);
      return kRolesNoted;
    }
    return 0;
  }

  void cluster_default() {
    // -1 means the statement left the option open; a value it gave is kept, width included.
    if (spec_->cluster == -1) {
      spec_->cluster = 1;
      spec_->cluster_width = 0.8;
    }
  }

  // The kind from the model.
  int32_t automatic() {
    // The counts decide. One continuous variable alone gives a fit, two a contour, one with class
    // variables a sliced fit, and class variables alone an interaction or box plot. Three
    // continuous variables, or two with a class variable, fit no kind.
    int32_t r = 0;
    if (kc_ == 1 && kd_ == 0) {
      const int32_t c = continuous_choice(plot_role::kX, "X=", &r);
      return c < 0 ? c : kPlotFit;
    }
    if (kc_ == 2 && kd_ == 0) {
      // X goes first; it leaves kFixed, so the search for Y finds the next continuous variable.
      int32_t c = continuous_choice(plot_role::kX, "X=", &r);
      if (c < 0) return c;
      c = continuous_choice(plot_role::kY, "Y=", &r);
      return c < 0 ? c : kPlotContour;
    }
    if (kc_ == 1 && kd_ >= 1) {
      const int32_t c = continuous_choice(plot_role::kX, "X=", &r);
      if (c < 0) return c;
      // Passing kd_ asks for one effect that crosses all the class variables, so that each
      // combination gets its own slice.
      r = cls(plot_role::kSliceBy, b_->max_group_levels, kd_);
      if (r == kClassRoleNoneFree) return kRolesNoClassificationSliceBy;
      if (r == kClassRoleTooMany) return kRolesTooManySliceLevels;
      return kPlotSliceFit;
    }
    if (kc_ != 0 || kd_ < 1) return kRolesNoneFits;
    if (spec_->category_probs != 0) {
      // The response was added to kd_ but holds a group role, so it is subtracted: kd_ = 2 with
      // the response in PLOTBY looks for a one-variable X.
      r = cls(plot_role::kX, b_->max_axis_levels, kd_ - st_->resp_in_plotby - st_->resp_role_slot);
      if (r == kClassRoleNoneFree) return kRolesNoClassificationX;
      if (r == kClassRoleTooMany) return kRolesTooManyXLevels;
      cls(plot_role::kSliceBy, b_->max_group_levels, 0);
      return kPlotInteraction;
    }
    const bool nested = nested_model();
    // Sets the first nested_count members of each effect aside, so that X is chosen from the
    // others. With members P and Q and a nested count of 1, P is held, Q can become X, and P is
    // then free for SLICEBY.
    if (nested) {
      for (int32_t i = 0; i < m_->effect_count; ++i) {
        const ModelEffect& e = m_->effects[i];
        for (int32_t k = 0; k < e.nested_count && k < e.class_count; ++k) {
          *cls_role(e.class_members[k]) = plot_role::kNestedHeld;
        }
      }
    }
    r = cls(plot_role::kX, b_->max_axis_levels, 0);
    // Releases the held variables before the failure checks and the SLICEBY search, both of which
    // need them to be ordinary fixed variables again.
    for (int32_t j = 0; j < ncls_; ++j) {
      if (*cls_role(j) == plot_role::kNestedHeld) *cls_role(j) = plot_role::kFixed;
    }
    if (r == kClassRoleNoneFree) return kRolesNoClassificationX;
    if (r == kClassRoleTooMany) return kRolesTooManyXLevels;
    // The result is ignored on purpose of the plot's form: without a fitting SLICEBY variable it
    // is drawn ungrouped.
    cls(plot_role::kSliceBy, b_->max_group_levels, 0);
    if (!nested) return kPlotInteraction;
    if (st_->distribution == distribution::kBinary) {
      cluster_default();
      if (spec_->obs_mode_asked == 0) spec_->obs_mode = 0;
      return kPlotInteraction;
    }
    // Boxes are made from observations; without them the nested model gets the clustered
    // interaction plot instead.
    if (!have_obs()) {
      cluster_default();
      return kPlotInteraction;
    }
    spec_->obs_mode = 1;
    if (spec_->box_width < 0) spec_->box_width = 0.8;
    cluster_default();
    return kPlotBox;
  }

  // Needs an open data set behind the design and a model whose in_store is null.
  bool have_obs() const {
    const DesignState* ds = st_->design_state;
    return ds != nullptr && ds->source != nullptr && ds->source->data_set != nullptr &&
           ctx_->model != nullptr && ctx_->model->in_store == nullptr;
  }

  // Sets the listed roles of the continuous (cont) or classification
  // variables back to 1; true when one changed.
  bool reset(bool continuous, std::initializer_list<int32_t> which) {
    bool changed = false;
    // Works on one half of roles_ only. The effect pointers in the spec stay as they are; just the
    // roles change.
    const int32_t from = continuous ? 0 : ncont_;
    const int32_t to = continuous ? ncont_ : ncont_ + ncls_;
    for (int32_t v = from; v < to; ++v) {
      for (const int32_t role : which) {
        if (roles_[v] == role) {
          roles_[v] = plot_role::kFixed;
          changed = true;
        }
      }
    }
    return changed;
  }

  // The continuous X of kinds 1 and 3 (505/528 when further X variables
  // went back).
  int32_t continuous_x() {
    int32_t r = 0;
    const int32_t c = continuous_choice(plot_role::kX, "X=", &r);
    if (c < 0) return c;
    if (r == kContinuousRoleOthersFixed) effectplot_note(ctx_, kMsgPlotFitOthersAtReference);
    return 0;
  }

  // The rules of a requested kind.
  int32_t requested(int32_t kind) {
    int32_t r = 0;
    switch (kind) {
      case kPlotFit: {
        if (kc_ < 1) return kRolesVariablesMissing;
        if (const int32_t c = continuous_x(); c < 0) return c;
        // X is settled before this, so clearing the classification roles leaves the continuous X
        // in place. PLOTBY is not listed and keeps its variables.
        bool lost =
            reset(false, {plot_role::kX, plot_role::kSliceBy, plot_role::kY, plot_role::kZ});
        // reset() stands on the left of || so that it runs even when lost is already true; the
        // other way round it would be skipped.
        lost = reset(true, {plot_role::kSliceBy}) || lost;
        if (lost) effectplot_note(ctx_, kMsgPlotUnusedAtReference);
        return kPlotFit;
      }
      case kPlotContour: {
        if (kc_ < 2) return kRolesVariablesMissing;
        int32_t c = continuous_choice(plot_role::kX, "X=", &r);
        if (c < 0) return c;
        if (r == kContinuousRoleOthersFixed) {
          effectplot_note(ctx_, kMsgContourVariableChosen, "X=");
        }
        c = continuous_choice(plot_role::kY, "Y=", &r);
        if (c < 0) return c;
        if (r == kContinuousRoleOthersFixed) {
          effectplot_note(ctx_, kMsgContourVariableChosen, "Y=");
        }
        bool lost = reset(false, {plot_role::kX, plot_role::kSliceBy, plot_role::kY});
        lost = reset(true, {plot_role::kSliceBy}) || lost;
        if (lost) effectplot_note(ctx_, kMsgPlotUnusedAtReference);
        return kPlotContour;
      }
      case kPlotSliceFit: {
        // A sliced fit needs a continuous X and something to slice by: a class variable, or a
        // second continuous variable with SLICEBY values of known width.
        if (kc_ < 1 || (kc_ == 1 && kd_ == 0) || (kd_ < 1 && st_->sliceby_value_width <= 0)) {
          return kRolesVariablesMissing;
        }
        r = cls(plot_role::kSliceBy, b_->max_group_levels, 0);
        if (r == kClassRoleNoneFree || r == kClassRoleNotHeld) {
          return kRolesNoClassificationSliceBy;
        }
        if (r == kClassRoleTooMany) return kRolesTooManySliceLevels;
        if (const int32_t c = continuous_x(); c < 0) return c;
        if (reset(false, {plot_role::kX, plot_role::kY})) {
          effectplot_note(ctx_, kMsgPlotUnusedClassAtReference);
        }
        return kPlotSliceFit;
      }
      case kPlotBox: {
        if (kd_ < 1) return kRolesVariablesMissing;
        if (st_->distribution == distribution::kBinary ||
            st_->distribution == distribution::kMultinomial) {
          effectplot_note(ctx_, kMsgBoxPlotDistribution, st_->distribution);
          effectplot_raise_worst(ctx_, kHostErrorStoreOrOption);
          return kRolesNoted;
        }
        // Clears continuous axes first. If the statement's X was continuous, its effect still
        // fills the slot but no class variable holds the role, and cls() then answers
        // kClassRoleNotHeld.
        reset(true, {plot_role::kX, plot_role::kY});
        r = cls(plot_role::kX, b_->max_axis_levels, kd_);
        if (r == kClassRoleNoneFree || r == kClassRoleNotHeld) return kRolesNoClassificationX;
        if (r == kClassRoleTooMany) return kRolesTooManyXLevels;
        // Groups are optional for boxes, so even too many levels is no error here, unlike in the
        // interaction plot.
        if (spec_->no_sliceby == 0) cls(plot_role::kSliceBy, b_->max_group_levels, 0);
        return kPlotBox;
      }
      case kPlotInteraction: {
        if (kd_ < 1) return kRolesVariablesMissing;
        reset(true, {plot_role::kX, plot_role::kY});
        // Only category probabilities ask for an X effect of a set size; 0 skips that search and
        // takes the first effect that fits.
        const int32_t want =
            spec_->category_probs != 0 ? kd_ - st_->resp_in_plotby - st_->resp_role_slot : 0;
        r = cls(plot_role::kX, b_->max_axis_levels, want);
        if (r == kClassRoleNoneFree || r == kClassRoleNotHeld) return kRolesNoClassificationX;
        if (r == kClassRoleTooMany) return kRolesTooManyXLevels;
        if (spec_->no_sliceby == 0) {
          r = cls(plot_role::kSliceBy, b_->max_group_levels, 0);
          if (r == kClassRoleNotHeld) return kRolesNoClassificationSliceBy;
          if (r == kClassRoleTooMany) return kRolesTooManySliceLevels;
        }
        if (reset(false, {plot_role::kY})) effectplot_note(ctx_, kMsgPlotUnusedClassAtReference);
        return kPlotInteraction;
      }
      case kPlotMosaic:
        return mosaic();
      default:
        return kind;
    }
  }

  // Whether the first classification member of one of the statement's role
  // effects is the response.
  bool response_in_mosaic_role() const {
    const ModelVariable* resp = response();
    // Variables are compared by descriptor number, with -1 when the response has none.
    const int32_t number =
        resp != nullptr && resp->descriptor != nullptr ? resp->descriptor->var_number : -1;
    for (const ModelEffect* e : {spec_->x_effect, spec_->y_effect, spec_->z_effect}) {
      if (e == nullptr || e->class_count == 0) continue;
      const ModelVariable& v = m_->class_vars[e->class_members[0]];
      if (v.descriptor != nullptr && v.descriptor->var_number == number) return true;
    }
    return false;
  }

  int32_t mosaic() {
    if (kd_ < 1) return kRolesVariablesMissing;
    reset(true, {plot_role::kX, plot_role::kY, plot_role::kZ});
    reset(false, {plot_role::kSliceBy});
    const bool x = spec_->x_effect != nullptr;
    const bool y = spec_->y_effect != nullptr;
    const bool z = spec_->z_effect != nullptr;
    // The number of axes the statement asks for: 3 with Z or with no axis given, 2 with Y, 1 with
    // X alone. It is fixed before the response is placed, so X alone plus a response on Y searches
    // for no further axis.
    const int32_t n = z || (!x && !y) ? 3 : y ? 2 : 1;
    int32_t held = 0;
    // A multinomial response must be on an axis unless it is in PLOTBY. It takes the first of X, Y
    // and Z left open, and held keeps that axis out of the searches below.
    if (st_->distribution == distribution::kMultinomial && st_->resp_in_plotby == 0 &&
        !response_in_mosaic_role()) {
      if (!x) {
        place_response(plot_role::kX);
        held = st_->resp_role_slot = 1;
      } else if (!y) {
        place_response(plot_role::kY);
        held = st_->resp_role_slot = 2;
      } else if (!z) {
        place_response(plot_role::kZ);
        held = st_->resp_role_slot = 3;
      } else {
        effectplot_note(ctx_, kMsgMosaicNeedsResponse, resp_name_length(), resp_name(),
                        resp_name_length(), resp_name());
        return kRolesNoted;
      }
    }
    int32_t r = 0;
    if (held != 1) {
      r = cls(plot_role::kX, b_->max_axis_levels, 0);
      if (r == kClassRoleNoneFree || r == kClassRoleNotHeld) return kRolesNoClassificationX;
      if (r == kClassRoleTooMany) return kRolesTooManyXLevels;
    }
    // Only too many levels is an error for Y and Z. If no variable is free, the mosaic simply has
    // fewer axes.
    if (n >= 2 && held != 2 && cls(plot_role::kY, b_->max_axis_levels, 0) == kClassRoleTooMany) {
      return kRolesTooManyXLevels;
    }
    if (n == 3 && held != 3 && cls(plot_role::kZ, b_->max_axis_levels, 0) == kClassRoleTooMany) {
      return kRolesTooManyXLevels;
    }
    return kPlotMosaic;
  }

  // Display options the kind does not show.
  void display_options(int32_t kind) {
    if (spec_->obs_mode == 0) return;
    EffectPlotSpec& s = *spec_;
    switch (kind) {
      case kPlotFit:
        s.no_fit = 0;
        s.range_mode = -1;
        break;
      case kPlotContour:
        s.obs_depth = 0;
        s.show_distance = s.fringe = 0;
        s.range_mode = -1;
        break;
      case kPlotSliceFit:
        s.no_fit = s.show_distance = 0;
        break;
      case kPlotBox:
        s.no_fit = s.show_distance = s.fringe = 0;
        s.obs_depth = 0;
        s.jitter_x = s.jitter_y = 0.0;
        s.range_mode = -1;
        break;
      case kPlotInteraction:
        s.no_fit = s.show_distance = s.fringe = 0;
        s.jitter_x = 0.0;
        break;
      case kPlotMosaic:
        s.no_fit = s.obs_labels = s.show_distance = s.fringe = 0;
        s.jitter_x = s.jitter_y = 0.0;
        s.obs_depth = s.obs_mode = 0;
        s.x_extend = 0.0;
        s.range_mode = -1;
        break;
      default:
        break;
    }
    // Comes after the switch because most kinds clear fringe there; of the kinds listed, just the
    // two fit plots can still have it set.
    if (s.fringe != 0) {
      s.show_distance = 0;
      s.jitter_y = 0.0;
      s.range_mode = -1;
    }
  }

  // SLICEBY and PLOTBY groups; returns P.
  int32_t group_counts() {
    // Counts start at 1, so a missing effect is one group. The _levels fields are for continuous
    // effects and stay 0 otherwise, which effectplot_labels uses to tell the two apart.
    st_->plotby_count = st_->sliceby_count = st_->slice_count = 1;
    st_->plotby_levels = st_->sliceby_levels = 0;
    const auto count = [&](const ModelEffect* e, int32_t role, int32_t* values, int32_t* groups) {
      if (e == nullptr) return;
      if (e->cont_member_count > 0) {
        *values = e->level_count;
      } else if (st_->full_level_coding != 0) {
        *groups = e->level_count;
      } else {
        // Multiplies over the variables that hold the role now: levels 3 and 2 give 6 groups. If
        // the roles were reset for this kind, n stays 1.
        int32_t n = 1;
        for (int32_t j = 0; j < ncls_; ++j) {
          if (*cls_role(j) == role) n *= m_->class_vars[j].level_count;
        }
        *groups = n;
      }
    };
    count(spec_->sliceby_effect, plot_role::kSliceBy, &st_->sliceby_levels, &st_->sliceby_count);
    st_->slice_count = st_->sliceby_levels != 0 ? st_->sliceby_levels : st_->sliceby_count;
    count(spec_->plotby_effect, plot_role::kPlotBy, &st_->plotby_levels, &st_->plotby_count);
    return st_->plotby_levels != 0 ? st_->plotby_levels : st_->plotby_count;
  }

  bool linear() const { return ctx_->linear_model != 0 || (effectplot_normal_identity(st_)); }
  // False when no fit information exists or the scale value is missing.
  bool error_variance() const {
    const FittedModel* fm = ctx_->model;
    return fm != nullptr && fm->fit_info != nullptr &&
           !missing::is_missing(fm->fit_info->values[kFitInfoScale]);
  }
  void kind1_defaults() {
    if (spec_->no_clm == 0) spec_->clm = 1;
    if (spec_->no_cli == 0 && linear()) spec_->cli = 1;
  }

  // A plot of a fit on a model with an offset, without RATE: neither the fit
  // nor its limits are drawn, and a note says why.
  void offset_without_rates(int32_t kind) {
    const char* word = effectplot_fit_needing_rate(st_, kind);
    if (word == nullptr) return;
    effectplot_note(ctx_, kMsgOffsetFitNeedsRate, word);
    spec_->cli = spec_->clm = 0;
  }

  // Confidence and prediction limits.
  void limits(int32_t kind) {
    // Remembers whether prediction limits were on before the defaults, so that limits switched on
    // only by default are dropped without a note.
    const bool cli_before = spec_->cli != 0;
    if (kind == kPlotFit) kind1_defaults();
    if (spec_->cli != 0 && st_->use_samples == 0 && !(linear() && error_variance())) {
      spec_->cli = 0;
      spec_->no_cli = 1;
      if (cli_before) effectplot_note(ctx_, kMsgPlotPredictionLimitsUnavailable);
    }
    // Running the defaults again cannot restore dropped prediction limits, because no_cli was set
    // with them.
    if (requested_ == kPlotFit || kind == kPlotFit) kind1_defaults();
    if (spec_->cli != 0 || spec_->clm != 0) {
      // A linear model needs its error variance, and every model needs the covariance. The chain
      // stops at the first failure, so the covariance is not requested when the variance is
      // missing.
      bool ok = ctx_->linear_model == 0 || error_variance();
      const AnalysisState* as = ctx_->analysis;
      ok = ok && fit_quantity_ensure(ctx_, kCodeCovariance, linear()) == 0 && as != nullptr &&
           as->available != nullptr && as->available[kFitCovariance] != 0;
      if (!ok) {
        spec_->cli = spec_->clm = 0;
        spec_->no_cli = spec_->no_clm = 1;
      }
    }
    offset_without_rates(kind);
    // Comes last so that the no_ flags also reflect limits removed by the offset rule.
    if (spec_->cli == 0) spec_->no_cli = 1;
    if (spec_->clm == 0) spec_->no_clm = 1;
    if (spec_->obs_mode_default != 0 && kind == kPlotInteraction && st_->slice_count > 1 &&
        (spec_->cli != 0 || spec_->clm != 0)) {
      spec_->obs_mode = 0;
    }
  }

  // The builder's FitPlotDesign.
  void design(int32_t kind) {
    FitPlotDesign* d = b_->design;
    if (d == nullptr) {
      d = engine_alloc_record<FitPlotDesign>(ctx_, b_->pool, kAllocZeroed);
      if (ncls_ > 0) {
        d->levels =
            static_cast<int32_t*>(engine_alloc(ctx_, b_->pool, 4 * int64_t{ncls_}, kAllocZeroed));
      }
      d->roles = roles_;
      b_->design = d;
    } else {
      // A design with its own array gets a copy, which must have room for all ncont_ + ncls_
      // roles. Otherwise the design takes roles_ itself, and that shared case is what run() tests
      // on failure.
      if (d->roles != nullptr && d->roles != roles_) {
        std::memcpy(d->roles, roles_, 4 * (static_cast<size_t>(ncont_) + ncls_));
      } else {
        d->roles = roles_;
      }
      if (d->levels != nullptr) std::memset(d->levels, 0, 4 * static_cast<size_t>(ncls_));
    }
    d->kind = kind;
    d->continuous_used = kc_;
    d->class_used = kd_;
    // -1 means no statistic yet; emit_grouped_box hides the inset while overall_f still has it.
    d->overall_f = d->overall_p = -1.0;
  }

  // The order is binding: used variables before the statement's roles, which overwrite them; the
  // response before the kind, since it can change requested_ and kd_; group counts before
  // limits(), which reads slice_count.
  int32_t choose() {
    variables_in_use();
    statement_roles();
    requested_ = spec_->plot_type;
    if (const int32_t r = multinomial_response(); r < 0) return r;
    int32_t kind = requested_ == 0    ? automatic()
                   : requested_ == -1 ? kRolesNoneFits
                                      : requested(requested_);
    if (kind < 0) return kind;
    const DesignState* ds = st_->design_state;
    if (kind == kPlotBox && ds != nullptr && ds->weight_count > 0) return kRolesBoxWeighted;
    display_options(kind);
    plotby_number_ = group_counts();
    limits(kind);
    design(kind);
    return kind;
  }

  // Runs after design(), because effectplot_labels reads b_->design without a null test. The first
  // negative result ends the statement.
  int32_t finish(int32_t kind) {
    if (const int32_t r = effectplot_at_cells(ctx_, b_, st_, stmt_, kind, plotby_number_); r < 0) {
      return r;
    }
    effectplot_labels(ctx_, b_, st_);
    if (const int32_t r = effectplot_last_checks(ctx_, st_, stmt_, kind); r < 0) return r;
    return kind;
  }

  EngineContext* ctx_;
  PlotBuilder* b_;
  EffectPlotState* st_;
  StatementNode* stmt_;
  EffectPlotSpec* spec_;
  ModelDescription* m_;
  int32_t ncont_;
  int32_t ncls_;
  int32_t* roles_ = nullptr;
  // Numbers of continuous (kc_) and classification (kd_) variables in use; a multinomial response
  // can raise kd_ after the first count.
  int32_t kc_ = 0;
  int32_t kd_ = 0;
  // Starts as the statement's plot type, 0 for automatic, and may turn from a fit into a sliced
  // fit.
  int32_t requested_ = 0;
  int32_t plotby_number_ = 1;
};

}  // namespace

// Returns the plot kind, or a negative result on failure. The helper object lasts for this call
// only; what it settles stays in the state, its spec and the builder's design.
int32_t effectplot_assign_roles(EngineContext* ctx, PlotBuilder* builder, EffectPlotState* state,
                                StatementNode* stmt) {
  return RoleAssignment(ctx, builder, state, stmt).run();
}
