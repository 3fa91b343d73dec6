/*
 * Runs one KORVEL step in process, hands the test's callback the live plot builder, and afterwards
 * turns the session's output into plain values to compare. The table and graph readers depend on
 * the session a fit has filled, so they come after it; the reader of the builder's own list
 * belongs inside the callback.
 */
#include "tests/diagplots/diagnostics_support.h"

#include <cstring>

#include "diagplots/fit_plot_handlers.h"
#include "host/missing.h"
#include "host/services.h"
#include "qorhost/output/output_system.h"
#include "tests/support/korvel_driver.h"

namespace kelvorin_test {

using qor::output::Node;

void DiagnosticsTest::fit(const std::string& statements,
                          const std::function<void(PlotBuilder*)>& body, const std::string& data,
                          const std::string& folder) {
  int calls = 0;
  const int failed = run_korvel_fit_with_builder(
      session(), "DGDATA", std::string(KELVORIN_REFERENCE_DIR) + "/" + folder,
      "proc korvel data=dgdata." + data + "; " + statements + " run;", "Stat.Test",
      [&](PlotBuilder* b) {
        ++calls;
        body(b);
      });
  // Both checks here are non-fatal, so a test continues after a failed step, with the log in its
  // message.
  if (failed != 0) {
    std::string lines;
    for (const auto& l : log().lines()) lines += l + "\n";
    ADD_FAILURE() << "the step failed:\n" << lines;
  }
  // Without this count, a callback that never ran would skip its expectations unnoticed.
  EXPECT_EQ(calls, 1);
}

HostString* DiagnosticsTest::str(const char* t) {
  return wqStringFromText(t, static_cast<int32_t>(std::strlen(t)));
}

TableView DiagnosticsTest::obs_data() { return captured_document(session()).table("PhantomObs"); }

std::vector<const Node*> DiagnosticsTest::graphs() {
  return session().output().current()->nodes(Node::Kind::Graph);
}

std::vector<size_t> DiagnosticsTest::observation_rows(const TableView& t) {
  std::vector<size_t> rows;
  for (size_t i = 0; i < t.row_count(); ++i) {
    // The indices are table rows: after six completion rows the first observation is at 6.
    // Box-plot copies, whose number is missing, are left out too.
    if (!missing::is_missing(t.number(i, "Observation"))) rows.push_back(i);
  }
  return rows;
}

std::vector<std::string> DiagnosticsTest::dynamics(const Node* graph) {
  std::vector<std::string> out;
  for (const auto& d : graph->dynamics) out.push_back(d.name + "=" + d.value.as_text());
  return out;
}

std::vector<std::pair<std::string, double>> DiagnosticsTest::numeric_dynamics(
    const PlotBuilder* b) {
  std::vector<std::pair<std::string, double>> out;
  // Names and values alternate; with a count of 5, entry 4 has no partner and is not read.
  for (int32_t i = 0; i + 1 < b->num_dynamics_count; i += 2) {
    const auto* name = static_cast<const HostString*>(outattr::pointer_value(b->num_dynamics[i]));
    out.emplace_back(name != nullptr ? name->text : "",
                     outattr::double_value(b->num_dynamics[i + 1]));
  }
  return out;
}

std::vector<std::string> DiagnosticsTest::dynamic_names(const Node* graph) {
  std::vector<std::string> out;
  for (const auto& d : graph->dynamics) out.push_back(d.name);
  return out;
}

}  // namespace kelvorin_test
