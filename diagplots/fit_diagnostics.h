// The fit diagnostics of a plot builder bound to a fitted model: the
// observation statistics pass that writes the observation data "PhantomObs"
// and the fit statistics, the definitions of the observation and fit data
// objects, the classification of the model's shape for the fit plots, the
// diagnostics panel and the residual plots by regressor.
//
// The builder's settings are read through its fields (effectplot/
// plot_builder.h); the routines below keep to the builder's tables for what
// they change.
#pragma once

#include <cstdint>

#include "effectplot/plot_builder.h"

// Design classes of classify_fit_plot, and its failures.
inline constexpr int32_t kFitGroupsOverLimit = -1;  // more group combinations than the limit
inline constexpr int32_t kFitXOverLimit = -2;       // more X combinations than the limit
inline constexpr int32_t kFitNoShape = -3;          // no drawable shape (or a lag effect)
inline constexpr int32_t kFitZeroScale = -4;        // a used continuous variable has scale 0
inline constexpr int32_t kFitBoxWithWeight = -5;    // box plot asked for a weighted model

// Role flags of FitPlotDesign::roles.
inline constexpr int32_t kRoleUnused = 0;
inline constexpr int32_t kRoleX = 1;
inline constexpr int32_t kRoleGroup = 2;
inline constexpr int32_t kRoleNested = 5;

// Group index of a row without group text or with a level not found.
inline constexpr int32_t kNoGroupIndex = 2147483647;

// The observation statistics pass: 0 when the observation data existed, the
// publish status after a pass, -1 when no data object could be defined or no
// observation was usable.
int32_t build_phantom_diagnostics(PlotBuilder* b);
// Writes the completion rows (every X and group level combination and the
// leverage groups) into the observation data object `data`.
void write_completion_rows(PlotBuilder* b, OutputObject** data);

// The observation data object with its columns, or null without a
// PhantomRowRecord.
OutputObject* define_phantom_obs(PlotBuilder* b);
// The fit data object, or null without a DesignState or FitPlotDesign, or
// when the fit data exist.
OutputObject* define_phantom_fit(PlotBuilder* b);
// The design class 0 to 7, or -1 to -5; on success (without the
// classify-only flag) the builder holds a new FitPlotDesign.
int32_t classify_fit_plot(PlotBuilder* b);
// Extends the observation and fit data of a contour plot to one response
// range. Returns 0.
int32_t pad_response_ranges(PlotBuilder* b);

// The diagnostics panel, or its plots unpacked into the group
// "DiagnosticPlots".
void diagnostics_panel(PlotBuilder* b);
// The residuals against each continuous regressor, in panels of up to four.
void residual_plots(PlotBuilder* b);

// The estimate x'b and the variance factor x'Gx of one design row of p
// columns (G the packed generalized inverse, lower triangle by rows), over
// the row's nonzero columns only; nonzero has room for p indices. The AVX
// build or the generic one, with the same results.
void diagnostic_row_kernel(bool avx, const double* x, int32_t p, const double* b, const double* G,
                           int32_t* nonzero, double* estimate, double* factor);

// The fit statistics of a linear model as the pass lists them: n
// observations, p parameters (the rank), the error and corrected total sums
// of squares and the error degrees of freedom. Missing values are the
// ordinary missing value.
struct FitStatistics {
  double edf, mse, adjrsq, aic, bic, cp, gmsep, jp, pc, rmse, rsquare, sbc, sigmafull, sp, sst;
};
FitStatistics fit_statistics(double n, double p, double sse, double sst, double edf);
// The dynamic names of FitStatistics, in the order of its fields.
inline constexpr const char* kFitStatisticNames[15] = {
    "_EDF", "_MSE",  "_ADJRSQ",  "_AIC", "_BIC",       "_CP", "_GMSEP", "_JP",
    "_PC",  "_RMSE", "_RSQUARE", "_SBC", "_SIGMAFULL", "_SP", "_SST"};
