// Per-observation regression statistics: a small request-and-result record
// for one observation or one prediction point. A caller sets the request
// bits, closes them (mode 0), gives the inputs (modes 1 to 3) and computes:
// residual, leverage, standard errors and limits of the mean and of a
// prediction, PRESS residual, studentized residual, Cook's D, RSTUDENT with
// its p-value, DFFITS and COVRATIO. The effect plots fill one record per
// point; the plot builder hands one record to the fit-diagnostics plots.
#pragma once

#include <cstddef>
#include <cstdint>

struct ObsStatistics {
  uint8_t request;   // R1: first request set
  uint8_t request2;  // R2: second request set
  uint8_t request3;  // R3: third request set (only 0x80 is used)
  double df_error;
  double xvx;  // x' V x of the point's design row (the leverage before weighting)
  double t_value;
  double rank;
  double weight;
  double observed;
  double predicted;
  double mse;
  // Results, "." unless their rule computes them.
  double residual;
  double leverage;
  double one_minus_h;
  double stdp;
  double lclm;
  double uclm;
  double stdi;
  double lcl;
  double ucl;
  double press;
  double cooksd;
  double stdr;
  double student;
  double spare_stat;  // reset with the others, never computed
  double rstudent;
  double dffits;
  double covratio;
  double rstudent_p;
  // Positive when the observation took part in the fit (its frequency);
  // missing otherwise.
  double in_fit;
};
static_assert(offsetof(ObsStatistics, df_error) == 8);
static_assert(offsetof(ObsStatistics, residual) == 72);
static_assert(offsetof(ObsStatistics, rstudent_p) == 72 + 17 * 8);
static_assert(sizeof(ObsStatistics) == 72 + 19 * 8);

// Request bits of R1 (request).
inline constexpr uint8_t kObsResidualGroup = 0x01;  // press, stdr, cooksd, student
inline constexpr uint8_t kObsMean2 = 0x02;
inline constexpr uint8_t kObsPrediction4 = 0x04;
inline constexpr uint8_t kObsPrediction = 0x08;  // stdi, lcl, ucl
inline constexpr uint8_t kObsMean10 = 0x10;
inline constexpr uint8_t kObsMean = 0x20;  // stdp, lclm, uclm
// Request bits of R2 (request2).
inline constexpr uint8_t kObsCovratio = 0x01;
inline constexpr uint8_t kObsDeletion2 = 0x02;
inline constexpr uint8_t kObsRstudent = 0x04;  // rstudent, dffits
inline constexpr uint8_t kObsLeverage = 0x10;  // leverage and everything after it
inline constexpr uint8_t kObsPrediction80 = 0x80;
// Request bit of R3 (request3).
inline constexpr uint8_t kObsRstudentP = 0x80;

// Input modes of obs_stats_set_input.
inline constexpr int32_t kObsCloseRequests = 0;
inline constexpr int32_t kObsInputModel = 1;       // t_value, df_error, rank
inline constexpr int32_t kObsInputPoint = 2;       // xvx, weight, in_fit
inline constexpr int32_t kObsInputPrediction = 3;  // observed, predicted, mse

// Mode 0 closes the request bits over the statistics they depend on; modes 1
// to 3 store their three values (see the constants above); in mode 2 an
// in_fit that is not missing and is 0 or below is stored as "."; any other
// mode does nothing.
void obs_stats_set_input(int32_t mode, ObsStatistics* stats, double a, double b, double c);

// Sets the 18 results to "." and computes those the request bits ask for and
// the inputs allow: a missing input, a negative variance or weight, or a
// leverage within 1e-12 of 1 leaves the results that need it at ".".
void obs_stats_compute(ObsStatistics* stats);
