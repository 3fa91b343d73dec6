// Newton minimisation of a smooth function of n parameters under linear
// constraints (equality rows a.x = b and inequality rows a.x >= b, by an
// active set and Householder reflections) or simple bounds (by fixing
// parameters at a bound). Each iteration factors the Hessian projected on
// the free directions by Cholesky, adds a growing ridge while that fails, and
// takes an Armijo line search along the Newton step.
#pragma once

#include <cstdint>

struct OptimizerSettings {
  int32_t n;                  // number of parameters
  int32_t nact;               // active constraints / fixed parameters (set by the optimizer)
  int32_t neq;                // equality rows (linear mode)
  int32_t nineq;              // inequality rows (linear mode)
  int32_t bounds;             // nonzero: bounds mode; 0: linear-constraint mode
  int32_t use_defaults;       // nonzero: the seven settings below take their defaults
  int32_t max_iterations;     // default 50
  int32_t final_derivatives;  // default 0
  int32_t no_expand;          // default 1
  double tol;                 // default 1e-6
  double ridge_max;           // default 1024
  double ridge_init;          // default 0.3125
  double ridge_factor;        // default 4
};

struct OptimizerWork {
  double* area;         // scratch the optimizer divides (see optimizeBounded)
  double* hessian;      // n(n+1)/2, packed lower triangle by rows
  double* gradient;     // n
  double* scratch;      // n
  double* saved;        // n: the point at the start of the iteration
  double* x;            // n: start point in, solution out
  double* constraints;  // m rows of n (linear mode)
  double* rhs;          // m (linear mode)
  double* matrix;       // set by the optimizer: working matrix and its factor
  double* row;          // set: scratch row (linear) or free flags (bounds)
  double* lower;        // n (bounds mode); -DBL_MAX: no bound
  double* upper;        // n (bounds mode); DBL_MAX: no bound
  double* reflectors;   // set (linear mode): n m doubles
  double* betas;        // set (linear mode): m
  double f;             // objective at x
  double f_previous;    // objective before the last accepted step
  int32_t* active;      // linear: m positions (set); bounds: n entries (may be given)
  double* step;         // set: the Newton step
  double* second;       // set: the second n-vector of the step computation
};

using OptimizerObjective = double (*)(void* problem);
using OptimizerDerivatives = int32_t (*)(void* problem);
using OptimizerConverged = int32_t (*)(void* problem);

// Size in doubles of the area the optimizer divides for n parameters and m
// constraint rows: linear mode max(n^2, n(n+1)/2 + n) + n + n m + m + n + m/2
// rounded up; bounds mode n(n+1)/2 + 3n (+ n/2 rounded up when the caller
// gives no active array).
int64_t optimizeAreaSize(int32_t n, int32_t m, int32_t bounds, bool active_given);

// Codes: 0 converged; 1 max_iterations reached or more than n + 1 iterations
// in a row took no step; 3 the ridge would exceed ridge_max (x is the point at
// the start of that iteration); 4 converged with a ridge in force and a
// Hessian that is not positive definite at the solution; 5 infeasible start.
// The ridge cell holds the current ridge (0 at the start of each iteration).
// converged returns 0 to finish, -(k+1) to release active position k (linear)
// or free parameter k (bounds), anything positive to go on.
int32_t optimizeBounded(void* problem, OptimizerWork* work, OptimizerSettings* settings,
                        double* ridge, OptimizerObjective objective,
                        OptimizerDerivatives derivatives, OptimizerConverged converged);

// The step routines. Each reads the settings and work; the ones that change
// the active set also clear the ridge cell.
int32_t optimizeStartBounds(OptimizerSettings* settings, OptimizerWork* work);
int32_t optimizeStartConstraints(OptimizerSettings* settings, OptimizerWork* work, double* ridge);
void optimizeReducedHessian(OptimizerSettings* settings, OptimizerWork* work);
// Adds the ridge amount to the diagonal of the working matrix; returns the
// pivot tolerance tol * max(0, largest diagonal element).
double optimizeAddRidge(OptimizerSettings* settings, OptimizerWork* work, double ridge);
void optimizeNewtonStep(OptimizerSettings* settings, OptimizerWork* work);
double optimizeLineSearch(void* problem, OptimizerSettings* settings, OptimizerWork* work,
                          double* ridge, OptimizerObjective objective);
void optimizeActivate(OptimizerSettings* settings, OptimizerWork* work, double* ridge, int32_t k);
void optimizeRelease(OptimizerSettings* settings, OptimizerWork* work, double* ridge, int32_t k);
