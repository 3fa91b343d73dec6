// The simulation side of the multiple-comparison engine: the reports of a
// simulated adjustment. multcomp_run calls them through these declarations;
// the grid settings and the child-session output are inference/grid_session.h.
#pragma once

#include <cstdint>

#include "host/interface.h"
#include "host/multcomp_extension.h"
#include "host/output.h"
#include "inference/grid_session.h"

// The SimDetails and SimResults reports of a finished simulation (parent may
// be null: then a text log).
void multcomp_write_sim_details(McSimObject* object, OutputObject* parent);
// The SubsetSim callback: 1 without a table when the copy's stepdown_report is
// 0, else 0.
int32_t multcomp_write_subset_sim(McSimObject* object);
// The progress callback; returns 0.
int32_t multcomp_sim_progress(McSimObject* object, double elapsed_seconds, double samples_done);
