// PENDING(fit plots): the fit plots of handler slot 2 report that they are
// not available yet.
#include "diagplots/fit_plot_handlers.h"

#include "effectplot/plot_builder.h"
#include "engine/kernel/not_available.h"

void plot_run_fit_plots(PlotBuilder*) { report_not_available("plot_run_fit_plots"); }
