// The drawing procedures of the fit diagnostics and fit plots, installed in
// handler slots 1 to 3 of every plot builder: the diagnostics panel and
// plots, the fit plots and the surface plot. The module shell binds them when
// it starts a statement. Each takes the builder as its single argument.
#pragma once

struct PlotBuilder;

// Slot 1: makes sure the observation data of the model exist (the
// observation statistics pass), then draws the diagnostics panel and the
// residual plots by regressor.
void plot_run_diagnostics(PlotBuilder* b);
// Slot 2: makes sure the observation and fit data of the model exist, then
// draws the fit plot of the model's shape (its design class).
void plot_run_fit_plots(PlotBuilder* b);
// Slot 3: a placeholder for a surface plot; names the graph and writes "Not
// Enabled Yet" to the log, drawing nothing.
void plot_run_surface(PlotBuilder* b);
