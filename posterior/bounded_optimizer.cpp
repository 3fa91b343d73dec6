/*
 * Minimises a caller-supplied function by repeated Newton steps from a feasible start. After the
 * first evaluation and the division of the scratch area, each iteration builds the reduced
 * Hessian, factors it, solves for a step, searches along it and lets the caller stop, go on or
 * release a constraint. The active count, the free flags or reflectors and the row order describe
 * one active set and must change together, which the activate and release routines do. The step
 * solve needs the Cholesky factor left in the working matrix, and the line search needs saved to
 * equal the current point.
 */
#include "posterior/bounded_optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernel/numeric_constants.h"
#include "engine/kernel/vector.h"
#include "numeric/cholesky.h"
#include "numeric/householder.h"
#include "numeric/vector_kernels.h"

namespace {

// Relative size below which a step, a step fraction or a predicted decrease counts as nothing.
constexpr double kStepFuzz = 1.110223024625157e-13;

double norm2(const double* v, int32_t n) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    s += v[i] * v[i];
  }
  return std::sqrt(s);
}

int32_t rows_m(const OptimizerSettings* s) { return s->neq + s->nineq; }

// Order of the working matrix.
int32_t reduced_order(const OptimizerSettings* s) { return s->n - s->nact; }

// The layout must match the sizes in optimizeAreaSize. In linear mode second lies inside the room
// of the full n by n matrix, so the two cannot be in use together; only the bounds branch of the
// step solve uses second.
void divide_area(OptimizerSettings* s, OptimizerWork* w) {
  const int64_t n = s->n;
  const int64_t m = rows_m(s);
  const int64_t packed = n * (n + 1) / 2;
  double* p = w->area;
  if (s->bounds != 0) {
    w->matrix = p;
    p += packed;
    w->step = p;
    p += n;
    w->row = p;
    p += n;
    w->second = p;
    p += n;
    if (w->active == nullptr) {
      w->active = reinterpret_cast<int32_t*>(p);
    }
    return;
  }
  w->matrix = p;
  w->second = p + packed;
  p += std::max(n * n, packed + n);
  w->step = p;
  p += n;
  w->reflectors = p;
  p += n * m;
  w->betas = p;
  p += m;
  w->row = p;
  p += n;
  w->active = reinterpret_cast<int32_t*>(p);
}

void apply_reflections(const OptimizerWork* w, int32_t n, int32_t count, double* y,
                       int32_t stride) {
  for (int32_t j = 0; j < count; ++j) {
    householder_apply(y, w->reflectors, j, w->betas[j], stride, n);
  }
}

// Exchanges a row with its right-hand side and its entry in active, so active[position] still
// gives the original row number after reordering. Reflectors are not exchanged; a caller that
// moves an active row must rebuild them.
void swap_rows(OptimizerSettings* s, OptimizerWork* w, int32_t a, int32_t b) {
  if (a == b) {
    return;
  }
  const int32_t n = s->n;
  std::swap_ranges(w->constraints + static_cast<int64_t>(a) * n,
                   w->constraints + static_cast<int64_t>(a + 1) * n,
                   w->constraints + static_cast<int64_t>(b) * n);
  std::swap(w->rhs[a], w->rhs[b]);
  std::swap(w->active[a], w->active[b]);
}

}  // namespace

// The int32_t active array is stored in doubles, two entries to each, rounded up. For n = 4 and m
// = 3, linear mode needs max(16, 14) + 4 + 12 + 3 + 4 + 2 = 41 doubles; bounds mode without a
// given active array needs 10 + 12 + 2 = 24.
int64_t optimizeAreaSize(int32_t n, int32_t m, int32_t bounds, bool active_given) {
  const int64_t nn = n;
  const int64_t packed = nn * (nn + 1) / 2;
  if (bounds != 0) {
    return packed + 3 * nn + (active_given ? 0 : (nn + 1) / 2);
  }
  return std::max(nn * nn, packed + nn) + nn + nn * m + m + nn + (m + 1) / 2;
}

// In linear mode k is the current position of an inactive row, which is swapped to the end of the
// active block; in bounds mode it is a parameter number.
void optimizeActivate(OptimizerSettings* s, OptimizerWork* w, double* ridge, int32_t k) {
  if (s->bounds != 0) {
    w->row[k] = 0.0;
    w->active[s->nact] = k;
    s->nact += 1;
  } else {
    const int32_t n = s->n;
    const int32_t nact = s->nact;
    swap_rows(s, w, k, nact);
    std::memcpy(w->row, w->constraints + static_cast<int64_t>(nact) * n,
                sizeof(double) * static_cast<size_t>(n));
    // The new reflector is built from the row as the earlier reflections leave it, so reflector j
    // depends on rows 0 to j and on their order.
    apply_reflections(w, n, nact, w->row, 1);
    householder_make(w->row, w->reflectors, &w->betas[nact], nact, 1, n);
    s->nact += 1;
  }
  *ridge = 0.0;
}

void optimizeRelease(OptimizerSettings* s, OptimizerWork* w, double* ridge, int32_t k) {
  if (s->bounds != 0) {
    int32_t pos = -1;
    for (int32_t i = 0; i < s->nact; ++i) {
      if (w->active[i] == k) {
        pos = i;
        break;
      }
    }
    if (pos < 0) {
      return;
    }
    // Closing the gap keeps the remaining fixed parameters in the order they were added.
    for (int32_t i = pos; i + 1 < s->nact; ++i) {
      w->active[i] = w->active[i + 1];
    }
    s->nact -= 1;
    w->row[k] = 1.0;
    w->active[s->nact] = -1;
    *ridge = 0.0;
    return;
  }
  if (k < 0 || k >= s->nact) {
    return;
  }
  const int32_t n = s->n;
  s->nact -= 1;
  *ridge = 0.0;
  // The last active row fills the gap, so the reflectors from k onwards no longer match their rows
  // and are rebuilt. With four active rows, releasing position 1 moves row 3 there and rebuilds
  // reflectors 1 and 2; reflector 0 stands.
  swap_rows(s, w, k, s->nact);
  for (int32_t j = k; j < s->nact; ++j) {
    std::memcpy(w->row, w->constraints + static_cast<int64_t>(j) * n,
                sizeof(double) * static_cast<size_t>(n));
    apply_reflections(w, n, j, w->row, 1);
    householder_make(w->row, w->reflectors, &w->betas[j], j, 1, n);
  }
}

// Every parameter starts free, even one that lies exactly on a bound; the line search fixes it if
// the step pushes outwards.
int32_t optimizeStartBounds(OptimizerSettings* s, OptimizerWork* w) {
  s->nact = 0;
  for (int32_t i = 0; i < s->n; ++i) {
    w->row[i] = 1.0;
    w->active[i] = -1;
  }
  for (int32_t i = 0; i < s->n; ++i) {
    if (w->x[i] < w->lower[i] || w->x[i] > w->upper[i]) {
      return 5;
    }
  }
  return 0;
}

int32_t optimizeStartConstraints(OptimizerSettings* s, OptimizerWork* w, double* ridge) {
  const int32_t n = s->n;
  const int32_t m = rows_m(s);
  s->nact = 0;
  // The identity order must be in place before the first activation, because swaps permute it.
  for (int32_t i = 0; i < m; ++i) {
    w->active[i] = i;
  }
  for (int32_t i = 0; i < s->neq; ++i) {
    const double v = vec_dot(w->constraints + static_cast<int64_t>(i) * n, w->x, n);
    // The tolerance is relative for large values and absolute below 1: a product of 1000 may miss
    // its right-hand side by 1e-9.
    if (std::fabs(v - w->rhs[i]) > std::max(1.0, std::fabs(v)) * 1e-12) {
      return 5;
    }
    optimizeActivate(s, w, ridge, i);
  }
  s->nact = s->neq;
  for (int32_t i = s->neq; i < m; ++i) {
    const double v = vec_dot(w->constraints + static_cast<int64_t>(i) * n, w->x, n);
    if (w->rhs[i] - std::max(1.0, std::fabs(v)) * 1e-12 > v) {
      return 5;
    }
  }
  return 0;
}

void optimizeReducedHessian(OptimizerSettings* s, OptimizerWork* w) {
  const int32_t n = s->n;
  const int32_t nact = s->nact;
  if (nact == 0) {
    std::memcpy(w->matrix, w->hessian, sizeof(double) * static_cast<size_t>(n * (n + 1) / 2));
    return;
  }
  // Keeps only rows and columns of free parameters, still packed. With n = 3 and parameter 1
  // fixed, packed elements 0, 3 and 5 remain.
  if (s->bounds != 0) {
    double* out = w->matrix;
    for (int32_t i = 0; i < n; ++i) {
      if (w->row[i] == 0.0) {
        continue;
      }
      for (int32_t j = 0; j <= i; ++j) {
        if (w->row[j] != 0.0) {
          *out++ = w->hessian[i * (i + 1) / 2 + j];
        }
      }
    }
    return;
  }
  // Applies the reflections from both sides, first down the columns and then along the rows. Only
  // the trailing block of order n - nact is kept, so the first nact rows can skip the second pass.
  packed_to_full(w->hessian, w->matrix, n);
  for (int32_t c = 0; c < n; ++c) {
    apply_reflections(w, n, nact, w->matrix + c, n);
  }
  for (int32_t r = nact; r < n; ++r) {
    apply_reflections(w, n, nact, w->matrix + static_cast<int64_t>(r) * n, 1);
  }
  packed_from_submatrix(w->matrix, w->matrix, nact + 1, n, n);
}

double optimizeAddRidge(OptimizerSettings* s, OptimizerWork* w, double ridge) {
  const int32_t r = reduced_order(s);
  const int32_t c = r * (r + 1) / 2;
  if (ridge > 0.0 && c > 0) {
    double sum = 0.0;
    for (int32_t i = 0; i < c; ++i) {
      sum += w->matrix[i] * w->matrix[i];
    }
    const double amount0 = ridge * std::sqrt(sum) / c;
    // A matrix of zeros or tiny elements would give almost no ridge, so 1 is added instead.
    // Otherwise the amount scales with the matrix: for the 2 by 2 identity and ridge 0.3125 it is
    // 0.3125 * sqrt(2) / 3, about 0.147.
    const double amount = amount0 < s->tol ? 1.0 : amount0;
    for (int32_t i = 0; i < r; ++i) {
      w->matrix[i * (i + 1) / 2 + i] += amount;
    }
  }
  double largest = 0.0;
  for (int32_t i = 0; i < r; ++i) {
    largest = std::max(largest, w->matrix[i * (i + 1) / 2 + i]);
  }
  return s->tol * largest;
}

void optimizeNewtonStep(OptimizerSettings* s, OptimizerWork* w) {
  const int32_t n = s->n;
  const int32_t nact = s->nact;
  const int32_t r = n - nact;
  double* v = w->step;
  if (s->bounds == 0) {
    std::memcpy(v, w->gradient, sizeof(double) * static_cast<size_t>(n));
    apply_reflections(w, n, nact, v, 1);
    // Clearing the leading components removes movement along the active rows' normals, so the step
    // keeps those constraints at their present values.
    for (int32_t i = 0; i < nact; ++i) {
      v[i] = 0.0;
    }
    packed_forward_solve(r, w->matrix, v + nact);
    packed_backward_solve(r, w->matrix, v + nact);
    // The reflections are undone in reverse order to bring the step back to the original
    // coordinates.
    for (int32_t j = nact - 1; j >= 0; --j) {
      householder_apply(v, w->reflectors, j, w->betas[j], 1, n);
    }
    for (int32_t i = 0; i < n; ++i) {
      v[i] = -v[i];
    }
    return;
  }
  // The free gradient entries are gathered into a short vector, solved, and scattered back with
  // zeros for fixed parameters.
  double* z = w->second;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (w->row[i] != 0.0) {
      z[k++] = w->gradient[i];
    }
  }
  packed_forward_solve(r, w->matrix, z);
  packed_backward_solve(r, w->matrix, z);
  k = 0;
  for (int32_t i = 0; i < n; ++i) {
    v[i] = w->row[i] != 0.0 ? -z[k++] : 0.0;
  }
}

// Returns the accepted fraction of the step, or 0 when none is accepted. A 0 can still come with a
// newly activated constraint, so the caller compares nact before and after.
double optimizeLineSearch(void* problem, OptimizerSettings* s, OptimizerWork* w, double* ridge,
                          OptimizerObjective objective) {
  const int32_t n = s->n;
  const double* d = w->step;
  const double f0 = w->f;
  if (kStepFuzz * norm2(w->x, n) >= norm2(d, n)) {
    w->f_previous = w->f;
    return 0.0;
  }
  double alpha_max = 10.0;
  double alpha_min = kStepFuzz;
  int32_t blocking = -1;
  if (s->bounds != 0) {
    for (int32_t i = 0; i < n; ++i) {
      if (w->row[i] == 0.0 || std::fabs(d[i]) < 1.110223024625157e-16) {
        continue;
      }
      const double bound = d[i] > 0.0 ? w->upper[i] : w->lower[i];
      if (bound >= kLargestDouble || bound <= -kLargestDouble) {
        continue;
      }
      // Largest fraction that stays within this bound: from x = 1 with d = 4 and an upper bound of
      // 3, t is 0.5. The smallest such t limits the search and names the blocking parameter.
      const double t = (bound - w->x[i]) / d[i];
      if (t <= alpha_max) {
        alpha_max = std::max(t, 0.0);
        blocking = i;
        alpha_min = std::min(alpha_min, alpha_max);
      }
    }
  } else {
    const int32_t m = rows_m(s);
    for (int32_t k = s->nact; k < m; ++k) {
      const double* a = w->constraints + static_cast<int64_t>(k) * n;
      const double sd = -vec_dot(a, d, n);
      // Only a row whose product falls along the step can be violated; its slack divided by that
      // rate gives the limit.
      if (sd > 0.0) {
        const double t = (vec_dot(a, w->x, n) - w->rhs[k]) / sd;
        if (t <= alpha_max) {
          alpha_max = t;
          blocking = k;
          alpha_min = std::min(alpha_min, t);
        }
      }
    }
  }
  const double slope = 0.05 * (-vec_dot(w->gradient, d, n));
  // Also stops on an uphill direction, where slope is negative.
  if (kStepFuzz * std::fabs(f0) > slope) {
    return 0.0;
  }
  // Without a nearby limit this is the full Newton step, 1; with a limit of 0.5 it starts at 0.25.
  double alpha = std::min(alpha_max, 2.0) / 2.0;
  double fa = 0.0;
  auto set_x = [&](double a) { vec_add_scaled(w->x, w->saved, d, n, a); };
  bool accepted = false;
  if (blocking >= 0) {
    set_x(alpha_max);
    // The constraint is practically reached already, so it joins the active set and no function
    // value is spent on so short a move.
    if (alpha_max <= 1e-5) {
      optimizeActivate(s, w, ridge, blocking);
      return 0.0;
    }
    const double f1 = objective(problem);
    set_x(alpha);
    const double f2 = objective(problem);
    const bool max_better = f2 > f1;
    const double a_better = max_better ? alpha_max : alpha;
    double f_better = max_better ? f1 : f2;
    if (f0 - f_better > slope * a_better) {
      // The last evaluation was at alpha, so the function is evaluated again at the limit to leave
      // the problem's state at the accepted point.
      if (max_better) {
        set_x(alpha_max);
        f_better = objective(problem);
        optimizeActivate(s, w, ridge, blocking);
      }
      alpha = a_better;
      fa = f_better;
      accepted = true;
    }
  }
  if (!accepted) {
    for (;;) {
      if (!(alpha > alpha_min)) {
        return 0.0;
      }
      set_x(alpha);
      fa = objective(problem);
      if (f0 - fa >= slope * alpha) {
        break;
      }
      alpha /= 2.0;
    }
    // Lengthens the step by a fifth at a time while each extension still lowers the function
    // enough, staying short of the limit.
    if (s->no_expand == 0) {
      for (;;) {
        const double next = 1.2 * alpha;
        if (!(next < alpha_max)) {
          break;
        }
        set_x(next);
        const double fb = objective(problem);
        if (slope * alpha >= fa - fb) {
          break;
        }
        alpha = next;
        fa = fb;
      }
    }
  }
  // The last trial may have been a rejected extension, so x is set back to the accepted point.
  set_x(alpha);
  w->f_previous = f0;
  w->f = fa;
  return alpha;
}

int32_t optimizeBounded(void* problem, OptimizerWork* work, OptimizerSettings* s, double* ridge,
                        OptimizerObjective objective, OptimizerDerivatives derivatives,
                        OptimizerConverged converged) {
  if (s->use_defaults != 0) {
    s->max_iterations = 50;
    s->final_derivatives = 0;
    s->no_expand = 1;
    s->tol = 1e-6;
    s->ridge_max = 1024.0;
    s->ridge_init = 0.3125;
    s->ridge_factor = 4.0;
  }
  const int32_t n = s->n;
  *ridge = 0.0;
  work->f = objective(problem);
  derivatives(problem);
  divide_area(s, work);
  const int32_t start =
      s->bounds != 0 ? optimizeStartBounds(s, work) : optimizeStartConstraints(s, work, ridge);
  if (start == 5) {
    return 5;
  }
  int32_t zero_steps = 0;
  double t = 0.0;
  for (int32_t iteration = 1; iteration <= s->max_iterations; ++iteration) {
    *ridge = 0.0;
    std::memcpy(work->saved, work->x, sizeof(double) * static_cast<size_t>(n));
    optimizeReducedHessian(s, work);
    for (;;) {
      t = optimizeAddRidge(s, work, *ridge);
      const int32_t r = reduced_order(s);
      bool factored = true;
      for (int32_t k = 0; k < r; ++k) {
        const double e = packed_cholesky(k, work->matrix, t);
        // The negated test also rejects a NaN pivot.
        if (!(e > t)) {
          factored = false;
          break;
        }
      }
      if (factored) {
        break;
      }
      *ridge = *ridge == 0.0 ? s->ridge_init : *ridge * s->ridge_factor;
      // With the defaults the ridge runs 0.3125, 1.25, 5, 20, 80, 320; the next value, 1280,
      // exceeds 1024 and ends the search.
      if (*ridge > s->ridge_max) {
        std::memcpy(work->x, work->saved, sizeof(double) * static_cast<size_t>(n));
        return 3;
      }
      // The failed attempt left its ridge on the diagonal, so the matrix is rebuilt before a
      // larger one is added.
      optimizeReducedHessian(s, work);
    }
    optimizeNewtonStep(s, work);
    const int32_t nact0 = s->nact;
    const double alpha = optimizeLineSearch(problem, s, work, ridge, objective);
    if (alpha != 0.0) {
      zero_steps = 0;
    } else {
      // With n = 2 the fourth zero step in a row ends the search.
      if (zero_steps > n) {
        return 1;
      }
      ++zero_steps;
      // A new constraint became active, so the next iteration reuses the present derivatives with
      // the larger active set.
      if (s->nact > nact0) {
        continue;
      }
    }
    derivatives(problem);
    const int32_t c = converged(problem);
    if (c == 0) {
      if (*ridge == 0.0) {
        return 0;
      }
      if (s->final_derivatives != 0) {
        derivatives(problem);
      }
      // The last step used a ridge, so the full Hessian, neither reduced nor ridged, is factored
      // once more to see whether it is positive definite by itself.
      std::memcpy(work->matrix, work->hessian,
                  sizeof(double) * static_cast<size_t>(n * (n + 1) / 2));
      for (int32_t k = 0; k < n; ++k) {
        packed_cholesky(k, work->matrix, t);
        if (t > work->matrix[k * (k + 1) / 2 + k]) {
          return 4;
        }
      }
      return 0;
    }
    if (c < 0) {
      // Decodes the position or parameter: c = -3 releases 2.
      optimizeRelease(s, work, ridge, -c - 1);
    }
  }
  return 1;
}
