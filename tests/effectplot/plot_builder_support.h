// A host session with a plot builder whose parent is the step's procedure
// output object, plot data made as the effect plots make them, and readers of
// the graphs the host captured.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "effectplot/plot_builder.h"
#include "qorhost/output/document.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace kelvorin_test {

class PlotBuilderTest : public HostFixture {
 protected:
  void SetUp() override;

  HostString* str(const char* text);
  std::string text(const HostString* s) const;
  // A builder under the name "Stat.Test" whose parent is the procedure's
  // output object.
  PlotBuilder* make_builder();
  OutputObject* proc();

  // A plot data set of that name with one double column "_X" and the given
  // rows, registered and published as the effect plots do; returns the data
  // reference the host put in the registration's 784 slot.
  OutputObject* plot_data(const char* name, const std::vector<double>& rows);
  // The table node a data reference names.
  const qor::output::Node* data_table(size_t index_in_document);
  size_t data_table_count();

  std::vector<const qor::output::Node*> graphs();
  // A graph's dynamics in order, each as "name=value" (the value's text).
  static std::vector<std::string> dynamics(const qor::output::Node* graph);
  // The pairs of a dynamics list of the builder, each as "name=value".
  static std::vector<std::string> pairs(const OutputAttribute* list, int32_t count);
};

}  // namespace kelvorin_test
