// The fit diagnostics and fit plots a calling procedure asks for with its
// PLOTS= option (the context's fit_plots bits), drawn for the current model
// before its post-fit statements run.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

// Binds a plot builder to the current model as a fitting procedure binds it
// (the procedure's output object, the model's DesignState, response 0 and
// the step's alpha) and calls its handler slot 1 (the diagnostics panel and
// the residuals by regressor, with the observation data "PhantomObs") and
// slot 2 (the fit plot). A normal model with the identity link and no
// offset is a least-squares fit, whose statistics the handlers compute; any
// other model hands the builder its estimates as a prediction record, so that
// the observation data carry the model's predicted means and their residuals
// and no least-squares statistic: the plots that need one are left out with
// a note each. The odds-ratio plot, when asked for, follows
// (fit_odds_ratio_plot). Returns 0, or 1 when no builder could be made.
int32_t fit_plots_draw(EngineContext* ctx);
