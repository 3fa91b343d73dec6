// Fits of R's mtcars data by PROC KORVEL, in process, with a plot builder
// bound to the fitted model where the engine runs statements: the tests of
// the fit diagnostics call the builder's handler slots on it and read the
// observation data and graphs from the captured document.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effectplot/plot_builder.h"
#include "qorhost/output/document.h"
#include "tests/support/host_fixture.h"
#include "tests/support/output_document.h"

namespace kelvorin_test {

class DiagnosticsTest : public HostFixture {
 protected:
  // Fits "proc korvel data=dgdata.<data>; <statements> run;" (the data sets of
  // tests/reference/diagnostics, or of the folder given under
  // tests/reference) and calls body with a builder bound to the fit: parent
  // the procedure's output object, the DesignState (setter 26) and response 0
  // (setter 19). The step must end without an error.
  void fit(const std::string& statements, const std::function<void(PlotBuilder*)>& body,
           const std::string& data = "mtcars", const std::string& folder = "diagnostics");

  HostString* str(const char* text);
  // The observation data of the step, and the graphs in document order.
  TableView obs_data();
  std::vector<const qor::output::Node*> graphs();
  // Every row of the observation data with an observation number (the
  // completion rows have none).
  std::vector<size_t> observation_rows(const TableView& t);
  // A graph's dynamics in order, each as "name=value".
  static std::vector<std::string> dynamics(const qor::output::Node* graph);
  // The builder's second dynamics list, (name, number) in order.
  static std::vector<std::pair<std::string, double>> numeric_dynamics(const PlotBuilder* b);
  // The names of a graph's dynamics in order.
  static std::vector<std::string> dynamic_names(const qor::output::Node* graph);
};

}  // namespace kelvorin_test
