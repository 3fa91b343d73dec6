// The odds-ratio plot a procedure's PLOTS= option asks for (the odds-ratio bit
// of the context's fit_plots), drawn for the current model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "effectplot/plot_builder.h"
#include "host/engine_records.h"

// One odds ratio of a model: the text that names it and its L row over the
// model's columns, the difference of the linear predictor it exponentiates.
struct FitOddsRatio {
  std::string effect;
  std::vector<double> row;
};

// The odds ratios of the model's effects that are one variable of their
// own, in effect order: of a continuous variable, per unit ("x"); of a
// classification variable, each level against the variable's reference
// level ("A a1 vs a3"), through the variable's coding. A variable that is
// also a member of another effect (an interaction, a nesting, a constructed
// effect) has none; the names of the effects without odds ratios (but the
// intercept) go to *left_out, separated by ", ".
std::vector<FitOddsRatio> fit_odds_ratio_rows(const ModelDescription* model, std::string* left_out);

// Draws the odds-ratio plot of the current model: the odds ratios of
// fit_odds_ratio_rows with their Wald limits at the builder's alpha, on a
// log axis with a reference line at 1 and the effects along an axis titled
// "Effect", registered as the data object
// "OddsRatios" of the builder's output object and drawn by orplot_draw. On a
// fit other than a binomial fit with the logit link, or one whose effects
// give no odds ratio, a note says why and nothing is drawn; the effects left
// out are named in a note.
void fit_odds_ratio_plot(EngineContext* ctx, PlotBuilder* b);
