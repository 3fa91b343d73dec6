// AT values, cells and panel layout: every fixed variable gets its AT values
// (the mean, minimum, maximum or midrange of a continuous variable, the
// reference level, the last level or all levels of a classification
// variable), repeats are removed and the values ordered when asked, the
// width that tells them apart is found, the cells and PLOTBY groups are
// counted and the panel layout is resolved. After the labels, the response
// ranges, the distance, the observed cells and the mosaic arrays are made
// ready for the observation pass and the plot data.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "design/design.h"
#include "effectplot/effectplot_messages.h"
#include "effectplot/effectplot_state.h"
#include "effectplot/role_phases.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "engine/statements/statements.h"
#include "host/missing.h"
#include "store/analysis_state.h"

namespace {

using namespace effectplot_opt;

// Any nonzero remainder divided by k is far above this threshold, so the test below picks out only
// a remainder of exactly zero.
constexpr double kFullPage = 1.110223024625157e-16;
constexpr int32_t kWidestAtValue = 256;

// (n mod k) / k, taken as 1 when the last page is full.
double page_fraction(int32_t n, int32_t k) {
  // For n = 5 and k = 4 the last page is a quarter full, giving 0.25. For n = 8 the remainder is
  // 0, which is turned into 1 so that a full last page ranks best rather than worst.
  const double f = static_cast<double>(n % k) / k;
  return f < kFullPage ? 1.0 : f;
}

// The page grid G3(n).
void grid3(int32_t n, int32_t* rows, int32_t* columns) {
  // Two panels sit side by side. Without this case the fractions 0.5, 0.33 and 0.22 would pick a 2
  // x 2 page that is half empty.
  if (n == 2) {
    *rows = 1;
    *columns = 2;
    return;
  }
  const double f4 = page_fraction(n, 4);
  const double f6 = page_fraction(n, 6);
  const double f9 = page_fraction(n, 9);
  // The grid with the fullest last page wins: n = 5 gives 0.25, 0.83 and 0.56, hence 2 x 3. Ties
  // go to the larger grid, so n = 12, where 4 and 6 both fill their pages, also gives 2 x 3.
  if (f4 > f6 && f4 > f9) {
    *rows = *columns = 2;
  } else if (f6 >= f4 && f6 > f9) {
    *rows = 2;
    *columns = 3;
  } else {
    *rows = *columns = 3;
  }
}

// The strip G2(n).
int32_t grid2(int32_t n) {
  if (n < 4) return n;
  // A tie goes to 3: n = 6 fills both strips and gives 3, while n = 4 gives 2 because 4 mod 3
  // leaves a third of a page.
  return page_fraction(n, 2) <= page_fraction(n, 3) ? 3 : 2;
}

// The missing dimension D(n, m).
int32_t missing_dimension(int32_t n, int32_t m) {
  // q + 1 is the number of lines of m panels that n needs, and q / m + 1 the number of pages they
  // are spread over. For n = 10 and m = 3, q is 3, so four lines go on two pages and the result is
  // 2. The given dimension m must not be zero.
  const int32_t q = (n - 1) / m;
  return q / (q / m + 1) + 1;
}

// The dimension that was not given is still 0, so the smaller of the two is the one to write.
void fill_missing(EffectPlotLayout* l, int32_t x) {
  if (l->columns < l->rows) {
    l->columns = x;
  } else {
    l->rows = x;
  }
}

// Rows x columns = 1 x n or n x 1, along the dimension that was given.
void one_line(EffectPlotLayout* l, int32_t n) {
  // The given dimension only sets the direction here and is itself replaced: 8 rows given for n =
  // 5 become 5 x 1.
  if (l->columns < l->rows) {
    l->rows = n;
    l->columns = 1;
  } else {
    l->rows = 1;
    l->columns = n;
  }
}

}  // namespace

// Turns the requested layout into a final code, rows and columns for p PLOTBY groups and c cells;
// a dimension of 0 means not given. A request of -1 leaves the choice to the code after the
// switch. In the results chosen there, 1 stands for groups only, 2 for cells only, 3 for
// everything on one line, 5 for columns that follow the groups, 6 for rows that follow the groups,
// and 4 for the other mixtures.
void effectplot_resolve_layout(int32_t p, int32_t c, int32_t kind, EffectPlotLayout* l) {
  // One panel per page settles everything, so this test comes first. It also guarantees that the
  // cases below never see a 1 x 1 grid or p = c = 1.
  if ((p == 1 && c == 1) || (l->rows == 1 && l->columns == 1) || l->layout == 0 || l->unpack != 0 ||
      kind == kPlotBox || kind == kPlotMosaic) {
    l->layout = 0;
    l->rows = l->columns = 1;
    return;
  }
  const bool none_given = l->rows == 0 && l->columns == 0;
  // When only one dimension was given, this is that one, because the other is 0.
  const int32_t m = std::max(l->rows, l->columns);
  const int32_t n = p * c;
  switch (l->layout) {
    case 1:
      // The requested code is replaced by one that tells what the panels run over: groups alone,
      // cells alone or both.
      l->layout = p >= 2 && c == 1 ? 1 : p == 1 && c >= 1 ? 2 : 3;
      if (l->rows * l->columns < 1) {
        if (none_given) {
          grid3(n, &l->rows, &l->columns);
        } else {
          fill_missing(l, missing_dimension(n, m));
        }
      }
      return;
    case 4:
      // With one cell per group there is nothing to put together on a page, so each group becomes
      // a single unpacked panel.
      if (c == 1) {
        l->layout = 0;
        l->rows = l->columns = 1;
        l->unpack = 1;
      } else if (p == 1) {
        // With a single group the grid is worked out from the cells alone, and rows or columns
        // that were given are overwritten.
        l->layout = 2;
        grid3(c, &l->rows, &l->columns);
      } else if (l->rows * l->columns < 2) {
        if (none_given) {
          grid3(c, &l->rows, &l->columns);
        } else {
          fill_missing(l, m < c ? missing_dimension(n, m) : c);
        }
      }
      return;
    case 5:
      // Columns follow the groups and must be settled first, since the choice of rows below reads
      // them.
      if (l->columns == 0) l->columns = grid2(p);
      if (l->rows == 0) {
        // For p = 3 and c = 5 there are 3 columns, fewer than the cells, so the page fractions 0.5
        // and 0.67 decide and 3 rows result. For c = 2 the first test gives 2 rows.
        l->rows = l->columns >= c                              ? c
                  : l->columns == 2                            ? 2
                  : page_fraction(c, 2) <= page_fraction(c, 3) ? 3
                                                               : 2;
      }
      return;
    case 6:
      // The counterpart of the case above with the axes exchanged: rows follow the groups and
      // columns the cells.
      if (l->rows == 0) l->rows = grid2(p);
      if (l->columns == 0) l->columns = grid2(c);
      return;
    case -1:
      break;
    default:
      return;
  }
  // A product of at least 2 means both dimensions were given; they are kept and only the code is
  // chosen.
  if (l->rows * l->columns >= 2) {
    // The first match wins. With p = 3 and c = 4, a 2 x 3 grid gives 5, a 3 x 2 grid gives 6, and
    // a 3 x 3 grid gives 5 because columns are tested before rows.
    l->layout = p >= 2 && c == 1                     ? 1
                : p == 1 && c > 1                    ? 2
                : l->columns >= 2 && l->columns == p ? 5
                : l->rows >= 2 && l->rows == p       ? 6
                                                     : 4;
    return;
  }
  if (none_given) {
    if (p >= 2 && c == 1) {
      l->layout = 1;
      grid3(p, &l->rows, &l->columns);
    } else if (p == 1 && c > 1) {
      l->layout = 2;
      grid3(c, &l->rows, &l->columns);
    } else if (p == 3) {
      // Three groups get a column each and two groups, below, a row each, with at most three cells
      // along the other direction of a page.
      l->layout = 5;
      l->columns = 3;
      l->rows = std::min(c, 3);
    } else if (p == 2) {
      l->layout = 6;
      l->rows = 2;
      l->columns = std::min(c, 3);
    } else {
      l->layout = 4;
      grid3(c, &l->rows, &l->columns);
    }
    return;
  }
  // From here exactly one dimension was given, so m is not zero.
  const int32_t q = (n - 1) / m;
  // Used when only groups or only cells vary, so its argument equals n. With m = 3, seven panels
  // need q + 1 = 3 lines and make a 3 x 3 page, while ten would need 4, more than m, and get 2
  // from the missing dimension. If m covers all panels, they go on one line.
  const auto single = [&](int32_t groups) {
    if (m < groups) {
      fill_missing(l, q + 1 <= m ? q + 1 : missing_dimension(n, m));
    } else {
      one_line(l, groups);
    }
  };
  if (p >= 2 && c == 1) {
    l->layout = 1;
    single(p);
  } else if (p == 1 && c > 1) {
    l->layout = 2;
    single(c);
  } else if (m < n) {
    l->layout = 4;
    fill_missing(l, m < c ? missing_dimension(n, m) : c);
  } else {
    l->layout = 3;
    one_line(l, n);
  }
}

// Reads option slot k of the statement. A null statement counts as an absent option, and since
// absent options give 0.0, only the present flag tells them from an explicit zero.
double effectplot_option_value(const StatementNode* stmt, int32_t k, bool* present) {
  const StatementOptionSlot* s = stmt != nullptr ? stmt_slot(stmt, k) : nullptr;
  *present = s != nullptr && s->present != 0;
  return *present ? s->value : 0.0;
}

namespace {

// Serves one call: it holds borrowed pointers and writes its results into the plot state, the spec
// and the design's role array. Only the cell count is kept in the object between steps.
class AtCells {
 public:
  AtCells(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st, const StatementNode* stmt,
          int32_t kind)
      : ctx_(ctx),
        b_(b),
        st_(st),
        stmt_(stmt),
        spec_(st->spec),
        m_(st->model),
        roles_(b->design->roles),
        ncont_(st->model->cont_var_count),
        ncls_(st->model->class_var_count),
        kind_(kind) {}

  // The order matters: the cell count needs AT values without repeats, the width step needs the
  // coded flag set while counting, and the layout needs the final cell count. Returns 0, or -8
  // when the basis for the estimability check cannot be had.
  int32_t run(int32_t p) {
    at_values();
    cells();
    width();
    // Tested only after the cells are counted, because that step can switch the check on itself.
    if (spec_->check_estimable != 0) {
      const AnalysisState* as = ctx_->analysis;
      fit_quantity_ensure(ctx_, kCodeHermite, true);
      if (as == nullptr || as->available == nullptr || as->available[kFitHermite] == 0) {
        effectplot_note(ctx_, kMsgEstimabilityBasisMissing);
        effectplot_raise_worst(ctx_, kHostErrorStoreOrOption);
        return -8;
      }
    }
    coded_rows();
    groups(p);
    return 0;
  }

 private:
  double option(int32_t k, bool* present) const {
    return effectplot_option_value(stmt_, k, present);
  }
  // For options where absence and an explicit 0 mean the same default.
  int32_t option_or_zero(int32_t k) const {
    bool present = false;
    return static_cast<int32_t>(option(k, &present));
  }
  // Zeroed storage from the plot's pool; a request for no elements still gets room for one.
  double* doubles(int64_t n) {
    return static_cast<double*>(
        engine_alloc(ctx_, st_->pool, 8 * std::max<int64_t>(n, 1), kAllocZeroed));
  }

  // The AT values of every variable.
  void at_values() {
    AtValues* at = spec_->at_values;
    const int32_t n = ncont_ + ncls_;
    // Changing role 1 to 7 takes these continuous variables out of every later test for role 1, so
    // they no longer multiply the cells. The change is made in the design's own array and so
    // outlasts this object.
    if (st_->has_offset != 0 && spec_->use_obs_values != 0 &&
        !(effectplot_poisson_log(st_) && spec_->rate != 0)) {
      for (int32_t i = 0; i < ncont_; ++i) {
        if (roles_[i] == 1) roles_[i] = 7;
      }
    }
    int32_t cont_rule = option_or_zero(18);
    const int32_t class_rule = option_or_zero(20);
    // The means are asked for only if some AT list holds the mean marker or a continuous variable
    // without a list falls under the default rule 0.
    bool means_needed = false;
    for (int32_t v = 0; v < n; ++v) {
      if (roles_[v] != 1) continue;
      for (int32_t r = 0; v < ncont_ && r < at[v].count; ++r) {
        means_needed = means_needed || at[v].values[r] == kAtMeanMarker;
      }
      means_needed = means_needed || (cont_rule == 0 && v < ncont_ && at[v].count == 0);
    }
    const double* means = nullptr;
    if (means_needed) {
      const DesignState* ds = st_->design_state;
      fit_quantity_ensure(ctx_, kCodeContMeansNM, ds != nullptr && ds->source != nullptr);
      const AnalysisState* as = ctx_->analysis;
      if (as != nullptr && as->available != nullptr && as->available[kFitContMeansNM] != 0) {
        means = as->cont_means_nm;
      }
      // Without means, the default rule and the mean marker both fall back to the variable's
      // centre.
      if (means == nullptr) {
        effectplot_note(ctx_, kMsgPlotMeansUnavailable);
        cont_rule = 3;
      }
    }
    // This count must match the calls of the lambda below exactly, because they hand out the block
    // one value at a time without a bounds check. The one case left out is a classification
    // variable that takes all its levels and gets its own arrays.
    int32_t singles = 0;
    for (int32_t v = 0; v < n; ++v) {
      singles += at[v].count == 0 && !(roles_[v] == 1 && v >= ncont_ && class_rule == 1) ? 1 : 0;
    }
    double* block = doubles(singles);
    const auto single = [&](AtValues& a, double value) {
      *block = value;
      a.values = block++;
      a.count = 1;
      a.ref_marker = 0;
    };
    for (int32_t v = 0; v < n; ++v) {
      AtValues& a = at[v];
      if (v < ncont_) {
        const ModelVariable& var = m_->cont_vars[v];
        const double centre = var.centre;
        const double mean = means != nullptr ? means[v] : centre;
        if (roles_[v] == 1 && a.count == 0) {
          // With centre 50 and scale 10, rule 1 gives 60, rule 2 gives 40 and rule 3 gives 50; any
          // other rule gives the mean.
          single(a, cont_rule == 1   ? centre + var.scale
                    : cont_rule == 2 ? centre - var.scale
                    : cont_rule == 3 ? centre
                                     : mean);
        } else if (roles_[v] == 1 && means_needed) {
          for (int32_t r = 0; r < a.count; ++r) {
            if (a.values[r] == kAtMeanMarker) {
              a.values[r] = mean;
              break;
            }
          }
        } else if (a.count == 0) {
          // Variables outside the AT list still get one value, so each continuous variable leaves
          // this loop with a nonempty list.
          single(a, 0.0);
        }
        continue;
      }
      const ModelVariable& var = m_->class_vars[v - ncont_];
      // A list that was given in the statement is kept as it stands.
      if (a.count != 0) continue;
      if (roles_[v] == 1 && class_rule == 1) {
        // All levels: the values are the level indexes from 0 up, and the texts point at the
        // model's own level texts, with lengths that leave out trailing padding.
        a.count = var.level_count;
        a.values = doubles(a.count);
        a.texts = static_cast<const char**>(
            engine_alloc(ctx_, st_->pool, 8 * std::max<int64_t>(a.count, 1), kAllocZeroed));
        a.text_lengths = static_cast<int32_t*>(
            engine_alloc(ctx_, st_->pool, 4 * std::max<int64_t>(a.count, 1), kAllocZeroed));
        for (int32_t l = 0; l < a.count; ++l) {
          a.values[l] = l;
          a.texts[l] = var.level_texts[l];
          a.text_lengths[l] = text_trimmed_length(var.level_texts[l], var.format_width);
        }
        if (a.count == 1) a.ref_marker = 0;
      } else if (roles_[v] == 1) {
        // Under full-level coding the last level, at index level_count - 1, stands in for the
        // reference level.
        single(a, st_->full_level_coding != 0 ? var.level_count - 1 : var.reference_level);
      } else {
        single(a, 0.0);
      }
    }
    // Runs after the mean markers are filled in, so a listed number that equals the mean is
    // dropped as a repeat too.
    for (int32_t v = 0; v < n; ++v) remove_repeats(at[v]);
    // Order 1 sorts from high to low and 2 from low to high. Classification values keep the order
    // they have.
    const int32_t order = option_or_zero(19);
    if (order == 1 || order == 2) {
      for (int32_t v = 0; v < ncont_; ++v) {
        AtValues& a = at[v];
        for (int32_t i = 0; i + 1 < a.count; ++i) {
          for (int32_t k = i + 1; k < a.count; ++k) {
            if (order == 1 ? a.values[k] > a.values[i] : a.values[k] < a.values[i]) {
              std::swap(a.values[i], a.values[k]);
            }
          }
        }
      }
    }
  }

  // Keeps the first of equal rows and closes the gaps in place: 3, 5, 3, 7 becomes 3, 5, 7 with a
  // count of 3. The comparison is exact, with no tolerance.
  static void remove_repeats(AtValues& a) {
    if (a.count < 2) return;
    // A coded entry is a whole row of column values, and two entries are equal only if the full
    // rows agree.
    const int32_t w = a.coded != 0 ? std::max(a.columns, 1) : 1;
    int32_t kept = 0;
    for (int32_t r = 0; r < a.count; ++r) {
      const double* row = a.values + int64_t{r} * w;
      bool seen = false;
      for (int32_t k = 0; k < kept && !seen; ++k) {
        seen = std::equal(row, row + w, a.values + int64_t{k} * w);
      }
      if (seen) continue;
      // The kept count never runs ahead of r, so a row is moved only onto a place already
      // examined. Texts and lengths move along to stay paired with their values.
      if (kept != r) {
        std::copy(row, row + w, a.values + int64_t{kept} * w);
        if (a.texts != nullptr) a.texts[kept] = a.texts[r];
        if (a.text_lengths != nullptr) a.text_lengths[kept] = a.text_lengths[r];
      }
      ++kept;
    }
    a.count = kept;
  }

  // The cell count C.
  void cells() {
    const AtValues* at = spec_->at_values;
    bool present = false;
    const double estimable = option(kEstCheckSlot, &present);
    // The product over the role 1 variables: counts of 2 and 3 give 6 cells, and with no such
    // variable the count stays 1.
    cells_ = 1;
    for (int32_t v = 0; v < ncont_ + ncls_; ++v) {
      if (roles_[v] != 1) continue;
      cells_ *= at[v].count;
      if (spec_->show_distance != 0 && kind_ == 1) st_->distance_on = 1;
      if (at[v].coded != 0) {
        st_->coded_at = 1;
        // Coded AT rows under full-level coding turn the estimability check on only when the
        // option was given explicitly as 1.
        if (st_->full_level_coding != 0 && present && estimable == 1.0) spec_->check_estimable = 1;
      }
    }
  }

  // Widens w until every listed variable's rows are distinct; false when a
  // check could not run (w stays).
  bool widen(int32_t* w, bool classification) {
    AtValues* at = spec_->at_values;
    // The loop has no step of its own, because a widening sends v back to the first variable; each
    // branch advances it where needed.
    for (int32_t v = classification ? ncont_ : 0; v < (classification ? ncont_ + ncls_ : ncont_);) {
      const AtValues& a = at[v];
      if (roles_[v] != 1 || (classification && a.coded == 0)) {
        ++v;
        continue;
      }
      if (classification) {
        // Without full-level coding one column fewer is shown.
        const int32_t shown = st_->full_level_coding != 0 ? a.columns : a.columns - 1;
        st_->class_at_columns = std::max(st_->class_at_columns, shown);
      }
      if (a.count <= 1) {
        ++v;
        continue;
      }
      const int32_t r =
          effectplot_dup_at_values(ctx_->analysis, st_, v, *w, classification ? a.columns : 1);
      if (r < 0) return false;
      if (r == 0) {
        ++v;
        continue;
      }
      // Past the limit the search ends with w one above it, which the caller uses to skip the
      // classification pass.
      if (++*w > kWidestAtValue) return true;
      // One width serves all variables, so those already passed are tested again at the new width.
      v = classification ? ncont_ : 0;
    }
    return true;
  }

  // The AT value width W.
  void width() {
    // The width stays 0 when there are neither continuous variables nor coded classification rows;
    // otherwise the search starts at 5.
    int32_t w = 0;
    bool going = true;
    if (ncont_ > 0) {
      w = 5;
      going = widen(&w, false);
    }
    // Must be set before the classification pass, which only ever raises it.
    st_->class_at_columns = 1;
    if (ncls_ > 0 && st_->coded_at != 0) {
      if (w == 0) w = 5;
      if (going && w <= kWidestAtValue) widen(&w, true);
    }
    st_->at_value_width = w;
  }

  // Coded classification rows.
  void coded_rows() {
    if (st_->coded_at == 0) return;
    bool any = false;
    for (int32_t j = 0; j < ncls_; ++j) {
      const AtValues& a = spec_->at_values[ncont_ + j];
      if (roles_[ncont_ + j] != 1 || a.coded == 0) continue;
      // Allocated at the first coded variable and zeroed, so entries of the other classification
      // variables stay null.
      if (st_->class_at_values == nullptr) {
        st_->class_at_values =
            static_cast<double**>(engine_alloc(ctx_, st_->pool, 8 * int64_t{ncls_}, kAllocZeroed));
      }
      // The rows are shared with the AT values, not copied.
      st_->class_at_values[j] = a.values;
      any = true;
    }
    if (any) {
      // A model read from a store has no observation source: the tables are
      // made with the input store's allocator.
      const DesignStoreLoan loan(ctx_, st_->design_state);
      // Must stay in the same block as the loan, which ends with it.
      design_column_levels(st_->design_state, 0, nullptr);
    }
  }

  // Groups, the distance check, the multinomial PLOTBY, the layout
  // and the X extension.
  void groups(int32_t p) {
    st_->plotby_cells = p;
    st_->cell_count = cells_;
    // Both flags are cleared, so the later checks do not set up any distance arrays.
    if (spec_->show_distance != 0 && st_->has_offset != 0 && spec_->rate == 0 &&
        (cells_ < 2 || spec_->use_obs_values != 0)) {
      effectplot_note(ctx_, kMsgDistanceOffset);
      st_->distance_on = 0;
      spec_->show_distance = 0;
    }
    // For cumulative links, and for the log-inverse-only link without the inverse link, the last
    // response level gets no group: p = 4 becomes 3. This has to happen before the layout is
    // resolved, which works from the reduced p.
    if (st_->resp_in_plotby != 0 && spec_->category_probs_mean == 0) {
      const bool cumulative = effectplot_link(st_) >= kLinkCumulativeProbit &&
                              effectplot_link(st_) <= kLinkCumulativeLoglog;
      if (cumulative || (effectplot_link(st_) == kLinkLogInverseOnly && spec_->ilink == 0)) {
        p -= 1;
        st_->plotby_count = st_->plotby_cells = p;
        st_->plotby_levels = 0;
        st_->resp_level_groups = cumulative ? 1 : 0;
        st_->drop_last_level = 1;
      }
    }
    // The four settings live in two structures, so they are gathered for the resolver and written
    // back afterwards.
    EffectPlotLayout l{st_->layout, spec_->rows, spec_->columns, spec_->unpack};
    effectplot_resolve_layout(p, cells_, kind_, &l);
    st_->layout = l.layout;
    spec_->rows = l.rows;
    spec_->columns = l.columns;
    spec_->unpack = l.unpack;
    // The value -1 survives only with a continuous variable in role 2 or 6 and no response level
    // groups; otherwise the extension becomes 0.
    if (spec_->x_extend == -1.0) {
      bool continuous_axis = false;
      for (int32_t i = 0; i < ncont_; ++i) {
        continuous_axis = continuous_axis || roles_[i] == 2 || roles_[i] == 6;
      }
      if (st_->resp_level_groups == 0 && !continuous_axis)
        effectplot_note(ctx_, kMsgPlotClassAtAverage);
      if (st_->resp_level_groups != 0 || !continuous_axis) spec_->x_extend = 0.0;
    } else if (spec_->x_extend == -3.0) {
      // The value -3 asks for a default that depends on the plot kind.
      spec_->x_extend = kind_ == 2 ? 0.05 : 0.0;
    }
  }

  EngineContext* ctx_;
  PlotBuilder* b_;
  EffectPlotState* st_;
  const StatementNode* stmt_;
  EffectPlotSpec* spec_;
  ModelDescription* m_;
  int32_t* roles_;
  int32_t ncont_;
  int32_t ncls_;
  int32_t kind_;
  int32_t cells_ = 1;
};

}  // namespace

int32_t effectplot_at_cells(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st,
                            const StatementNode* stmt, int32_t kind, int32_t plotby_number) {
  return AtCells(ctx, b, st, stmt, kind).run(plotby_number);
}

// Runs after the AT cells are settled, since it reads the distance flag, the AT counts and the
// cell count. It returns -8 only when ranges are asked for without a multinomial distribution.
int32_t effectplot_last_checks(EngineContext* ctx, EffectPlotState* st, const StatementNode* stmt,
                               int32_t kind) {
  EffectPlotSpec* spec = st->spec;
  const ModelDescription* m = st->model;
  const int32_t ncont = m->cont_var_count;
  const int32_t ncls = m->class_var_count;
  const int32_t* roles = st->builder->design->roles;
  // A negative mode means that no range was asked for. It becomes 0 here, so that the eligibility
  // test below alone decides whether the default stays or is turned off with -1.
  if (spec->range_mode < 0) {
    spec->range_mode = 0;
  } else {
    if (st->distribution != distribution::kMultinomial) {
      effectplot_note(ctx, kMsgRangeNeedsMultinomial);
      effectplot_raise_worst(ctx, kHostErrorStatement);
      return -8;
    }
    if (st->resp_in_plotby != 0) {
      effectplot_note(ctx, kMsgPlotByResponseRanges);
      spec->range_mode = -1;
    }
    if (spec->range_mode == 2 || spec->range_mode == 3) {
      bool present = false;
      const double offset = effectplot_option_value(stmt, kLevelOffsetSlot, &present);
      spec->level_offset = present ? offset : 0.03;
      // The offsets of all slices together may span at most 1. With 51 slices the default gives
      // 0.03 * 50 = 1.5, so the offset is cut to 1 / 50 = 0.02.
      if (st->slice_count > 1 && spec->level_offset * (st->slice_count - 1) > 1.0) {
        spec->level_offset = 1.0 / (st->slice_count - 1);
      }
    }
  }
  if (spec->range_mode >= 0 &&
      !(st->distribution == distribution::kMultinomial && st->resp_role_slot != 0 &&
        (kind == kPlotSliceFit || kind == kPlotInteraction))) {
    spec->range_mode = -1;
  }
  if (st->distance_on != 0) {
    int32_t n = 0;
    for (int32_t v = 0; v < ncont + ncls; ++v) {
      const AtValues& a = spec->at_values[v];
      if (a.coded != 0) continue;
      // With an offset and no rate, a variable counts only if it has more than one AT value;
      // otherwise roles 1 and 4 both count.
      if (st->has_offset != 0 && spec->rate == 0) {
        n += roles[v] == 1 && a.count > 1 ? 1 : 0;
      } else {
        n += roles[v] == 1 || roles[v] == 4 ? 1 : 0;
      }
    }
    // The square root of the number of counted variables: four of them give 2.
    st->distance_max = std::sqrt(static_cast<double>(n));
    st->distance_ref = static_cast<double*>(
        engine_alloc(ctx, st->pool, 8 * std::max<int64_t>(int64_t{ncont} + ncls, 1), kAllocZeroed));
  }
  if (spec->observed_only != 0) {
    int64_t cells = 1;
    // One flag for each combination of levels of the classification variables in use: 3 and 4
    // levels give 12.
    for (int32_t j = 0; j < ncls; ++j) {
      if (roles[ncont + j] != 0 && roles[ncont + j] != 7) cells *= m->class_vars[j].level_count;
    }
    st->observed_cells =
        static_cast<char*>(engine_alloc(ctx, st->pool, std::max<int64_t>(cells, 1), kAllocUninit));
    // The flags are characters, so the uninitialised block is filled with the digit '0' and not
    // with zero bytes.
    std::memset(st->observed_cells, '0', static_cast<size_t>(std::max<int64_t>(cells, 1)));
  }
  if (kind == kPlotMosaic) {
    int64_t cells = 1;
    for (int32_t j = 0; j < ncls; ++j) {
      const int32_t r = roles[ncont + j];
      // A role 1 variable joins the mosaic only when observed values are used and there are at
      // least two cells.
      if (r == 2 || r == 6 || r == 8 ||
          (r == 1 && spec->use_obs_values != 0 && st->cell_count >= 2)) {
        cells *= m->class_vars[j].level_count;
      }
    }
    const auto doubles = [&](int64_t n) {
      return static_cast<double*>(
          engine_alloc(ctx, st->pool, 8 * std::max<int64_t>(n, 1), kAllocZeroed));
    };
    st->mosaic_cells = static_cast<int32_t>(cells);
    st->mosaic_counts = doubles(cells);
    if (spec->mosaic_mode == 2) {
      // With 12 cells and 3 response levels, a multinomial response in PLOTBY needs 36 second
      // counts. A multinomial response elsewhere needs 12, plus a third array of 12 / 3 = 4.
      if (st->resp_in_plotby != 0 || st->distribution != distribution::kMultinomial) {
        st->mosaic_counts2 = doubles(
            st->distribution == distribution::kMultinomial ? cells * st->resp_level_count : cells);
      } else {
        st->mosaic_counts2 = doubles(cells);
        st->mosaic_counts3 =
            doubles(st->resp_level_count > 0 ? cells / st->resp_level_count : cells);
      }
    }
  } else if (kind == kPlotContour &&
             (!missing::is_missing(spec->yview_min) || !missing::is_missing(spec->yview_max))) {
    // One given limit is enough to cause the note, and both are then reset to missing.
    effectplot_note(ctx, kMsgContourViewIgnored);
    spec->yview_min = spec->yview_max = missing::ordinary();
  }
  return 0;
}
