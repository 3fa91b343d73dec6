// The odds-ratio plot of PLOTS=: the odds ratios of a binomial fit with the
// logit link and their Wald limits, registered as a data object and drawn by
// the odds-ratio plot.
#include "engine/fit_odds_ratios.h"

#include <cmath>
#include <cstring>

#include "design/design.h"
#include "diagplots/diag_support.h"
#include "diagplots/odds_ratio_plot.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/vector.h"
#include "engine/output/object_call.h"
#include "host/message_numbers.h"
#include "host/missing.h"
#include "inference/estimability.h"
#include "lsmeans/lsm_rows.h"
#include "numeric/links.h"
#include "numeric/normal.h"
#include "numeric/packed_products.h"
#include "store/analysis_state.h"

namespace {

// Drops trailing blanks. An all-blank text becomes empty, because npos + 1 wraps to 0 and erase
// then removes everything; a null text gives an empty string too.
std::string trimmed(const char* text, size_t length) {
  std::string t(text != nullptr ? text : "", text != nullptr ? length : 0);
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

std::string variable_name(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  return d != nullptr ? trimmed(d->name, static_cast<size_t>(d->name_length)) : std::string();
}

// The level text is taken at the variable's full format width, so its blank padding has to be
// trimmed before it goes into a label. The caller must pass a level below level_count.
std::string level_text(const ModelVariable& v, int32_t level) {
  return trimmed(v.level_texts[level], static_cast<size_t>(v.format_width));
}

bool among(const int32_t* members, int32_t count, int32_t var) {
  for (int32_t i = 0; i < count; ++i) {
    if (members[i] == var) return true;
  }
  return false;
}

// Whether the variable (continuous, or classification) is a member of an
// effect of the model other than effect j, or of one of its constructed
// members.
bool held_elsewhere(const ModelDescription* m, int32_t j, int32_t var, bool continuous) {
  for (int32_t f = 0; f < m->effect_count; ++f) {
    if (f == j) continue;
    const ModelEffect& e = m->effects[f];
    if (continuous ? among(e.cont_members, e.cont_member_count, var)
                   : among(e.class_members, e.class_count, var)) {
      return true;
    }
    // A constructed effect brings in its variables indirectly, so its own member lists are
    // searched as well as those of the model effect.
    for (int32_t k = 0; k < e.constructed_count; ++k) {
      const ConstructedEffectVar& ce = m->constructed[e.constructed_members[k]];
      if (continuous ? among(ce.numericMembers, ce.numericCount, var)
                     : among(ce.classMembers, ce.classCount, var)) {
        return true;
      }
    }
  }
  return false;
}

// The effect's columns at a level of its one classification variable: the
// level's column where each column is a level (the columns of a
// less-than-full-rank coding, or of the first effect of a model without an
// intercept), else the level's codes.
std::vector<double> level_columns(const ModelEffect& e, const ModelVariable& v, int32_t level) {
  std::vector<double> y(static_cast<size_t>(e.column_count));
  if (e.column_count == v.level_count) {
    for (int32_t c = 0; c < e.column_count; ++c) {
      // The level of each column is looked up, not inferred from the column's position. Exactly
      // the columns that carry this level get 1.
      y[static_cast<size_t>(c)] = lsm_row_class_levels(&e, c)[0] == level ? 1.0 : 0.0;
    }
  } else {
    design_code_level(&v, y.data(), level, e.column_count, 1.0);
  }
  return y;
}

// Issues the message with its text and marks the context's BY group as having a note.
void note(EngineContext* ctx, int32_t number, const char* text) {
  wqMessageIssue(kMessageGroupEngine, number, text);
  ctx->by_group_noted = 1;
}

// Registers the odds ratios and their limits as the builder's data object
// "OddsRatios" (columns Effect, OddsRatioEst, LowerCL, UpperCL); the handle
// of the registered data.
OutputObject* register_odds_ratios(PlotBuilder* b, HostString* label,
                                   const std::vector<FitOddsRatio>& rows, const double* values) {
  OutputObject* data = nullptr;
  // A negative status goes to the abort check; a call that merely yields no object returns null,
  // and the caller then draws nothing.
  const int32_t status = object_create_data(b->parent, "OddsRatios", label, &data);
  if (status < 0) status_check_or_abort(status);
  if (data == nullptr) return nullptr;
  HostString* effect = nullptr;
  double row_values[3] = {};
  // The columns are bound to the addresses of effect and row_values, not to values. The row loop
  // therefore refills these same variables before each emit_row, and they must stay in scope until
  // the last row is out.
  OutputAttribute text_column[] = {outattr::integer(kKeyColumnType, kColumnString),
                                   outattr::string(kKeyName, diag::text("Effect")),
                                   outattr::address(kKeyValueAddress, &effect)};
  diag::call(data, kMethodDefineColumn, 3, text_column);
  const char* names[3] = {"OddsRatioEst", "LowerCL", "UpperCL"};
  for (int i = 0; i < 3; ++i) {
    OutputAttribute a[] = {outattr::integer(kKeyColumnType, kColumnDouble),
                           outattr::string(kKeyName, diag::text(names[i])),
                           outattr::address(kKeyValueAddress, &row_values[i])};
    diag::call(data, kMethodDefineColumn, 3, a);
  }
  diag::call(data, kMethodEndColumns, 0, nullptr);
  OutputObject* handle = nullptr;
  // Registration comes after the columns are complete and before the first row; publishing waits
  // until the data object is closed.
  void* registration = diag::register_data(b, data, "OddsRatios", &handle);
  for (size_t r = 0; r < rows.size(); ++r) {
    effect = wqStringFromText(rows[r].effect.c_str(), static_cast<int32_t>(rows[r].effect.size()));
    // Three values belong to each ratio, in the order of the column names: row 2 reads values[6]
    // to values[8].
    for (int i = 0; i < 3; ++i) row_values[i] = values[3 * r + static_cast<size_t>(i)];
    diag::emit_row(data);
  }
  diag::close_data(data);
  diag::publish(b, registration);
  return handle;
}

}  // namespace

// Sorts each effect into one of three cases: a lone classification variable, a lone continuous
// variable, or left out. Each row spans all model columns and is zero outside its effect, so its
// product with the parameters is a difference of linear predictors. The function appends to
// *left_out, so the caller passes an empty string.
std::vector<FitOddsRatio> fit_odds_ratio_rows(const ModelDescription* m, std::string* left_out) {
  std::vector<FitOddsRatio> out;
  const auto columns = static_cast<size_t>(m->column_count);
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    // An effect with no members at all is the intercept, which is skipped without being named as
    // left out.
    if (e.class_count == 0 && e.cont_member_count == 0 && e.constructed_count == 0) continue;
    const bool plain = e.constructed_count == 0 && e.nested_count == 0;
    // A variable that another effect also holds has no single odds ratio, since its effect would
    // depend on the other members. With A, B and A*B in the model, A and B fail this test through
    // A*B, and all three are left out.
    if (plain && e.crossed_count == 1 && e.cont_member_count == 0 &&
        !held_elsewhere(m, j, e.crossed_members[0], false)) {
      const ModelVariable& v = m->class_vars[e.crossed_members[0]];
      // A reference level outside 0 to level_count - 1 falls back to the last level.
      const int32_t ref = v.reference_level >= 0 && v.reference_level < v.level_count
                              ? v.reference_level
                              : v.level_count - 1;
      const std::vector<double> at_ref = level_columns(e, v, ref);
      for (int32_t l = 0; l < v.level_count; ++l) {
        if (l == ref) continue;
        FitOddsRatio r{variable_name(v) + " " + level_text(v, l) + " vs " + level_text(v, ref),
                       std::vector<double>(columns)};
        const std::vector<double> at = level_columns(e, v, l);
        for (size_t c = 0; c < at.size(); ++c) {
          // The difference of the two codings cancels what they share. With three levels, one
          // column each in level order, the first against the third gives 1, 0, -1, placed from
          // the effect's first column on.
          r.row[static_cast<size_t>(e.first_column) + c] = at[c] - at_ref[c];
        }
        out.push_back(std::move(r));
      }
    } else if (plain && e.class_count == 0 && e.cont_member_count == 1 && e.column_count == 1 &&
               !held_elsewhere(m, j, e.cont_members[0], true)) {
      FitOddsRatio r{variable_name(m->cont_vars[e.cont_members[0]]), std::vector<double>(columns)};
      r.row[static_cast<size_t>(e.first_column)] = 1.0;
      out.push_back(std::move(r));
    } else {
      if (!left_out->empty()) *left_out += ", ";
      *left_out += trimmed(e.name, std::strlen(e.name));
    }
  }
  return out;
}

// Checks the distribution, the link and then the estimates, each failure ending in its own note.
// After that it builds the rows, computes the ratios with their limits, registers them as data and
// hands the request to the plot.
void fit_odds_ratio_plot(EngineContext* ctx, PlotBuilder* b) {
  const bool binomial =
      ctx->distribution == distribution::kBinomial || ctx->distribution == distribution::kBinary;
  if (!binomial) {
    note(ctx, kMsgOddsRatioPlotNotDrawn,
         "it shows the odds ratios of a binomial fit, and this fit "
         "is not binomial");
    return;
  }
  // Only under the logit link is the exponential of a difference in linear predictors an odds
  // ratio.
  if (static_cast<uint32_t>(ctx->link) != kLinkLogit) {
    note(ctx, kMsgOddsRatioPlotNotDrawn,
         "odds ratios are the effects of a binomial fit with the logit link, and this fit has "
         "another link");
    return;
  }
  const ModelDescription* m = b->design_state != nullptr ? b->design_state->model : nullptr;
  AnalysisState* as = ctx->analysis;
  // The quantities are requested before the analysis pointers are tested, and the null test on the
  // analysis state precedes each use of it. The parameter count must equal the column count,
  // because the rows built below are multiplied directly with the estimates and the covariance.
  if (m == nullptr || fit_quantity_ensure(ctx, kCodeParameters, false) != 0 ||
      fit_quantity_ensure(ctx, kCodeCovariance, false) != 0 ||
      fit_quantity_ensure(ctx, kCodeHermite, true) != 0 || as == nullptr ||
      as->parameters == nullptr || as->covariance == nullptr || as->parm_count != m->column_count ||
      as->response_kind != kResponseOneSet) {
    note(ctx, kMsgOddsRatioPlotNotDrawn,
         "the model's parameter estimates and their covariance are not available");
    return;
  }
  std::string left_out;
  const std::vector<FitOddsRatio> rows = fit_odds_ratio_rows(m, &left_out);
  // This note precedes the empty check, so a model whose effects are all left out gets both notes.
  if (!left_out.empty()) note(ctx, kMsgOddsRatioPlotLeftOut, left_out.c_str());
  if (rows.empty()) {
    note(ctx, kMsgOddsRatioPlotNotDrawn,
         "no effect of the model is a classification or continuous variable of its own");
    return;
  }

  // Each row's estimate x'b, exponentiated with its Wald limits
  // exp(x'b -+ z sqrt(x'Vx)); a row that is not estimable has none.
  const int32_t P = m->column_count;
  const auto n = static_cast<int32_t>(rows.size());
  // The rows are laid end to end as one n by P matrix, the form the estimability check takes; row
  // r starts at r * P.
  std::vector<double> coefficients;
  for (const FitOddsRatio& r : rows)
    coefficients.insert(coefficients.end(), r.row.begin(), r.row.end());
  LBlock block{const_cast<ModelDescription*>(m), n, 0, coefficients.data()};
  std::vector<int32_t> not_estimable(rows.size());
  const double tolerance = ctx->model != nullptr ? ctx->model->tolerances[kTolEstimate] : 1e-4;
  lmat_check_estimability(&block, as->estimability, tolerance, not_estimable.data());
  // An alpha outside 0 to 1, or a missing one, becomes 0.05, which makes z about 1.96.
  const double alpha = b->alpha > 0 && b->alpha < 1 ? b->alpha : 0.05;
  const double z = prob_normal_quantile(1 - alpha / 2);
  // Every value starts as missing, so a row skipped in the loop below still appears in the data
  // with its label but without estimate or limits.
  std::vector<double> values(3 * rows.size(), missing::ordinary());
  for (size_t r = 0; r < rows.size(); ++r) {
    const double* x = coefficients.data() + r * static_cast<size_t>(P);
    const double estimate = vec_dot(x, as->parameters, P);
    const double variance = packed_quad_form(x, as->covariance, P, 1);
    // Written as a negated comparison so that a NaN variance is skipped along with a negative one.
    // A variance of 0 passes and gives limits equal to the estimate.
    if (not_estimable[r] != 0 || missing::is_missing(estimate) || !(variance >= 0)) continue;
    const double half = z * std::sqrt(variance);
    // The limits are formed on the logit scale and then exponentiated, so they are not symmetric
    // about the ratio. An estimate of 0.7 with variance 0.04 and z 1.96 has half 0.392, giving
    // 2.01 with limits 1.36 and 2.98.
    values[3 * r] = std::exp(estimate);
    values[3 * r + 1] = std::exp(estimate - half);
    values[3 * r + 2] = std::exp(estimate + half);
  }

  // The title receives the confidence level in percent, 95 for an alpha of 0.05.
  HostString* title =
      wqStringFromMessageArgs(kMessageGroupEngine, kMsgOddsRatioPlotTitle, 100.0 * (1.0 - alpha));
  OutputObject* handle = register_odds_ratios(b, title, rows, values.data());
  if (handle == nullptr) return;
  OddsRatioPlotRequest request{};
  request.axis_min = request.axis_max = missing::ordinary();
  request.reference_line = 1.0;
  request.bar_size = -1;
  request.log_base = 10;
  request.odds_ratio_count = n;
  request.output = b->parent;
  request.template_root = b->template_root;
  // The request holds the address of the local handle, so it is valid only during this call.
  request.data = &handle;
  request.title = title;
  request.effect_axis_label = wqStringFromMessage(kMessageGroupEngine, kMsgShowEffect);
  // These four names must match the columns that register_odds_ratios defines.
  request.effect = diag::text("Effect");
  request.odds_ratio = diag::text("OddsRatioEst");
  request.lower = diag::text("LowerCL");
  request.upper = diag::text("UpperCL");
  orplot_draw(&request);
}
