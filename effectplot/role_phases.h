// The phases of the role assignment after the roles and the kind are
// settled: the AT values, cells and panel layout (before and after the
// labels) and the labels and text widths. Private to effectplot/.
#pragma once

#include <cstdint>

#include "effectplot/effectplot_state.h"

// The value of option slot k of the statement; `present` tells whether the
// statement gave it.
double effectplot_option_value(const StatementNode* stmt, int32_t k, bool* present);

// AT values, cells, width W, estimability, coded rows, groups and layout
// (P: the PLOTBY number). 0, or -8 after its message.
int32_t effectplot_at_cells(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st,
                            const StatementNode* stmt, int32_t kind, int32_t plotby_number);
// Names, labels, level-text buffers and the title and label widths.
void effectplot_labels(EngineContext* ctx, PlotBuilder* b, EffectPlotState* st);
// range_mode, distance, observed cells, mosaic arrays and the contour view.
// 0, or -8 after its message.
int32_t effectplot_last_checks(EngineContext* ctx, EffectPlotState* st, const StatementNode* stmt,
                               int32_t kind);
