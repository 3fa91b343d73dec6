// Store sections and BY-group records that statement processing calls: the
// response layout (QPOInfo) with the parameter names and the posterior samples.
//
// PENDING(store members): declared here until those routines land;
// each body then replaces its stand-in in pending_sections.cpp.
#pragma once

#include <cstdint>

#include "host/engine_records.h"

// Writes QPOInfo and the parameter names to the output store: 0 or 5.
int32_t store_write_qpo_info(EngineContext* ctx);
// Reads QPOInfo (response_var, response_levels, response_kind of the
// AnalysisState) and the parameter names from the input store: 0 or 2.
int32_t store_read_qpo_info(EngineContext* ctx);
// Counts the posterior samples into the AnalysisState and writes ParmSample to
// the output store: 0 or 5.
int32_t store_write_parm_sample(EngineContext* ctx, double* buffer);
