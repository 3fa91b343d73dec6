// The drawing procedures of the fit diagnostics and fit plots, installed in
// handler slots 1 to 3 of every plot builder: the diagnostics panel and
// plots, the fit plots and the surface plot. The module shell binds them when
// it starts a statement. Each takes the builder as its single argument.
#pragma once

struct PlotBuilder;

// PENDING(fit diagnostics): each entry says that it is not available yet and
// draws nothing.
void plot_run_diagnostics(PlotBuilder* b);
void plot_run_fit_plots(PlotBuilder* b);
void plot_run_surface(PlotBuilder* b);
