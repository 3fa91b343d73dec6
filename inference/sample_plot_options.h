// The settings of the two posterior-sample plots a statement asks for: the
// distribution panel of each estimate's samples and the box plot of all of
// them. The statement's option readers make them; the plot routines read
// them (and fill the distribution plot's working fields while they draw).
#pragma once

#include <cstdint>

#include "host/interface.h"

struct SampleDistPlotOptions {
  uint8_t lead;            // not read by the plots
  uint8_t histogram;       // a histogram of the samples
  uint8_t normal_density;  // the normal density of the samples' mean and spread
  uint8_t kernel_density;  // a kernel density estimate
  uint8_t single_plot;     // one graph per estimate instead of panels
  uint8_t box;             // an inset box plot
  int32_t rows;            // panel rows, 0 when not given
  int32_t columns;         // panel columns, 0 when not given
  // Working fields of one drawing call.
  double* value_row;
  char** labels;
  HostPool* pool;
  double view_min;
  double view_max;
};

struct SampleBoxPlotOptions {
  int32_t group_count;  // 0 when not given
  uint8_t horizontal;
};
