// tests/programs/effectplot_option_texts.qor end to end: the EFFECTPLOT
// options that name a graph's texts (TITLES=, YLABELS=) and its limits
// (CLM, CLI, NOCLM, NOCLI) do what docs/statements.md says of them, read
// from the graphs' dynamics in the JSON document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"

namespace {

using Json = nlohmann::json;

// The line of an option in the EFFECTPLOT section of the reference.
std::string option_text(const std::string& reference, const std::string& option) {
  const size_t section = reference.find("### EFFECTPLOT");
  if (section == std::string::npos) return {};
  for (const char* after : {" ", ":", "="}) {
    const size_t at = reference.find("\n- " + option + after, section);
    if (at != std::string::npos) {
      return reference.substr(at + 1, reference.find('\n', at + 1) - at - 1);
    }
  }
  return {};
}

TEST(EffectPlotOptionTexts, OptionsDoWhatTheReferenceSays) {
  const kelvorin_test::ProgramResult r = kelvorin_test::run_test_program("effectplot_option_texts");
  ASSERT_EQ(r.status, 0) << r.output;
  const Json doc = Json::parse(r.json);
  const std::vector<const Json*> graphs =
      kelvorin_test::JsonDocumentView(&doc["documents"].at(0)).items("graph");
  ASSERT_EQ(graphs.size(), 5u);
  const auto dynamic = [&](size_t g, const char* name) {
    return (*graphs[g])["dynamics"].value(name, std::string("(none)"));
  };
  const std::string reference =
      kelvorin_test::read_file(std::string(KELVORIN_SOURCE_DIR) + "/docs/statements.md");

  // TITLES= labels the response axis; in a contour plot, which has none, it
  // titles the graph.
  EXPECT_NE(option_text(reference, "TITLES").find("the response axis of FIT, SLICEFIT"),
            std::string::npos)
      << option_text(reference, "TITLES");
  EXPECT_EQ(dynamic(0, "_YLABEL"), "Miles per gallon");
  EXPECT_EQ(dynamic(0, "_TITLE"), "Fit for mpg");
  EXPECT_EQ(dynamic(2, "_YLABEL"), "Miles per gallon");
  EXPECT_EQ(dynamic(4, "_TITLE"), "Miles per gallon for mpg");
  // YLABELS= labels the second variable of a contour plot; a fit plot has
  // no use for it.
  EXPECT_NE(option_text(reference, "YLABELS").find("the second variable of a CONTOUR plot"),
            std::string::npos)
      << option_text(reference, "YLABELS");
  EXPECT_EQ(dynamic(4, "_XLABEL2"), "Horsepower");
  EXPECT_EQ((*graphs[0]).dump().find("Unused"), std::string::npos);
  // A FIT plot draws its limits unasked, none with NOCLM NOCLI; a SLICEFIT
  // plot only with CLM.
  EXPECT_NE(option_text(reference, "CLM").find("a FIT plot draws them unless NOCLM"),
            std::string::npos)
      << option_text(reference, "CLM");
  EXPECT_NE(option_text(reference, "CLI").find("a FIT plot of such a model draws them unless"),
            std::string::npos)
      << option_text(reference, "CLI");
  EXPECT_EQ(dynamic(0, "_TITLE2"), "95% Confidence and Prediction Limits");
  EXPECT_EQ(dynamic(1, "_TITLE2"), "(none)");
  EXPECT_EQ(dynamic(2, "_TITLE2"), "(none)");
  EXPECT_EQ(dynamic(3, "_TITLE2"), "95% Confidence Limits");
}

}  // namespace
