// The simulated chi-bar-square test of a joint test restricted to a box:
// the statistic compares the squared Mahalanobis distance of the estimates
// from zero with their squared distance from the box [lower, upper], and its
// p-value is the share of statistics of simulated normal vectors (with the
// estimates' covariance) at least as large as the observed one. The distance
// to the box comes from the host's minimiser "wqznlo", driven through the
// objective and gradient callbacks below.
#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/minimiser_extension.h"
#include "random/samplers.h"

struct ChiBarSqRequest {
  const double* estimates;   // y, the q estimates (minus the rows' test values)
  const double* covariance;  // packed lower triangle of their covariance V
  const double* lower;       // q lower bounds; null: every lower bound is 0
  const double* upper;       // q upper bounds; null: the largest double
  double tolerance;          // singularity tolerance of the root and the sweep
  double alpha;              // level of the sample-size rule
  double eps;                // confidence epsilon of the sample-size rule
  double acc;                // accuracy of the simulated p-value
  double chibarsq;           // out: the statistic, or "."
  double p_value;            // out: the simulated p-value, or "."
  double sample_size;        // vectors to simulate when above 0, else derived
  int32_t seed;              // in: the stream's seed; out: the seed it used
  int32_t q;
  int32_t threads;  // below 1 counts as 1
  // The progress of a long run, or null: called on the drawing thread with
  // the seconds elapsed, the vectors drawn and the vectors asked for, each
  // time progress_seconds have passed since the run began or the last call
  // (the clock is read once per kChiBarSqProgressStride vectors), and once
  // more at the end of a run that was reported on.
  void (*progress)(double elapsed_seconds, double done, double total);
  double progress_seconds;
};
inline constexpr double kChiBarSqProgressStride = 65536.0;

struct ChiBarSqContext;

// The work of one thread: its optimiser, vectors, batch and counts.
struct ChiBarSqWorkItem {
  int32_t index;
  int32_t batch_count;     // vectors in the current batch
  int32_t batch_capacity;  // B
  int32_t batches;         // batches handed to the item
  int32_t q;
  double total;     // simulated statistics counted
  double exceed;    // of them, not below the observed one
  double current;   // the current quadratic form, then statistic
  double observed;  // T
  double minimum;   // the value of the last objective call
  const double* estimates;
  double* y;  // the current vector
  double* x;  // the optimiser's point
  double* d;  // scratch, y - x
  double* A;  // packed generalized inverse of V (item 0's, shared)
  double* L;  // packed lower Cholesky root of V (item 0's, shared)
  const double* lower;
  const double* upper;
  double* batch;  // batch_capacity vectors of q doubles
  NamedPool* pool;
  ChiBarSqContext* context;
  MinimiserObject* optimiser;
};

struct ChiBarSqContext {
  const double* estimates;
  const double* covariance;
  const double* lower;
  const double* upper;
  int32_t q;
  int32_t threads;
  double sample_size;  // N, a whole number
  double generated;    // vectors drawn so far
  double tolerance;
  NamedPool* pool;  // "zcsi pool"
  void (*progress)(double elapsed_seconds, double done, double total);
  double progress_seconds;
  double started;        // the steady clock's seconds when the run began
  double last_reported;  // and when progress was last reported
  double reported_done;  // the vectors drawn then
  bool reported;
  ChiBarSqWorkItem** item_pointers;
  ChiBarSqWorkItem* items;
  RngSamplerStream* stream;
  MinimiserExtension* extension;
};

// The test of one request: 0 with both outputs set; 1 when the minimisation
// for the observed estimates failed (both outputs "."), a batch buffer could
// not be had or every simulated vector was dropped (chibarsq set, p_value
// "."); 2 for an invalid request or a set-up that failed (both outputs ".",
// seed not written back).
int32_t contrast_chibarsq_simulate(ChiBarSqRequest* request);

// The optimiser's callbacks: the value (y - x)'A(y - x) at the optimiser's
// point, and with it the gradient -2A(y - x); both return 0.
int32_t chibarsq_objective(MinimiserObject* object);
int32_t chibarsq_objective_gradient(MinimiserObject* object);

// The producer of the threaded run, on the calling thread: fills the item's
// batch with the next vectors (*flag -1 once all N are drawn, else 0) and
// returns how many it put there.
int32_t chibarsq_fill_batch(ChiBarSqWorkItem* item, int32_t* flag);
// The consumer, on a worker thread: the statistics of the item's batch; 0.
int32_t chibarsq_process_batch(ChiBarSqWorkItem* item);

// The number of vectors the request asks for: sample_size when above 0, else
// the rule (sqrt(a(1 - a)) z(1 - eps/2) / acc)^2 - 2 with the defaults 0.05,
// 0.01 and 0.005 for values that are missing or out of range; not rounded.
double chibarsq_sample_size(double sample_size, double alpha, double eps, double acc);
