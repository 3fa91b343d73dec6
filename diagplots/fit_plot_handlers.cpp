// PENDING(fit diagnostics): the drawing procedures report that they are not
// available yet.
#include "diagplots/fit_plot_handlers.h"

#include "effectplot/plot_builder.h"
#include "engine/kernel/not_available.h"

void plot_run_diagnostics(PlotBuilder*) { report_not_available("plot_run_diagnostics"); }
void plot_run_fit_plots(PlotBuilder*) { report_not_available("plot_run_fit_plots"); }
void plot_run_surface(PlotBuilder*) { report_not_available("plot_run_surface"); }
