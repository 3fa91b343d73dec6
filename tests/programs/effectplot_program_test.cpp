// tests/programs/effectplot_options.qor end to end: one step per case of the
// EFFECTPLOT options. Each step's log (the lines up to its "PROCEDURE ...
// ended" note) holds the message of its case; the JSON document holds the
// "EffectPlots" group of the steps whose statement ran, labelled with the
// statement's ordinal. A refusal ends its step, which opens no group.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace {

using Json = nlohmann::json;
using kelvorin_test::read_file;
using kelvorin_test::run_command;

struct ProgramRun {
  int status = -1;
  std::vector<std::string> logs;  // per step
  Json doc;
};

ProgramRun run_program(const std::string& options, const std::string& tag,
                       const std::string& program = "effectplot_options.qor") {
  const std::string dir = kelvorin_test::fresh_directory("effectplot_program_" + tag);
  const std::string json = dir + "/doc.json";
  // The listing goes to a file, the log to the pipe.
  const auto r = run_command(
      "(" + std::string(QOR_BINARY) + " " + options + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --library OUT=" + dir + " --json " + json + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/" + program + " 2>&1 >" + dir + "/listing.txt)");
  ProgramRun run;
  run.status = r.status;
  run.logs = kelvorin_test::step_logs(r.output);
  run.doc = Json::parse(read_file(json));
  return run;
}

// The labels of the step's top-level "EffectPlots" groups.
std::vector<std::string> effect_plot_groups(const Json& document) {
  std::vector<std::string> labels;
  for (const Json& item : document["items"]) {
    if (item["type"] == "group" && item["name"] == "EffectPlots") {
      labels.push_back(item["label"].get<std::string>());
    }
  }
  return labels;
}

TEST(EffectPlotProgram, EveryStepGivesItsMessageAndGroup) {
  struct Step {
    const char* message;  // a line of the step's log
    bool group;           // "Effect Plots of Statement 1" opened and closed
  };
  const Step steps[] = {
      // The roles are assigned, the plot data written and the graph made: no message.
      {"", true},
      {"ERROR: X= must name one continuous variable of the model.", false},
      {"ERROR: The variable wt is used in both X= and SLICEBY=.", false},
      {"ERROR: X= must not name a continuous variable for this plot type.", false},
      {"ERROR: SLICEBY= is not allowed for this plot type.", false},
      {"ERROR: AT MIN is given for a variable that is not continuous.", false},
      {"ERROR: The level c5 is not a level of cyl.", false},
      {"ERROR: The AT variable gear is not a variable of the model.", false},
      {"ERROR: The 4 coded values do not fill whole rows of the cyl columns (3 per row).", false},
      {"ERROR: RATE needs a Poisson model with the log link and an offset.", false},
      {"WARNING: The significance level of the EFFECTPLOT statement must lie strictly between 0 "
       "and 1; 0.05 is used.",
       true},
      // The stored model has no observations: the fit plot goes on without
      // them, the box plot is given up.
      {"WARNING: Observations are not available; they are not shown in the effect plot.", true},
      {"WARNING: The BOX plot of the EFFECTPLOT statement at line 61 cannot be drawn: a box "
       "plot needs the observations, which a stored model does not keep.",
       false},
  };
  const ProgramRun run = run_program("", "options");
  EXPECT_EQ(run.status, 1);  // the refused steps end with errors
  ASSERT_EQ(run.logs.size(), std::size(steps));
  ASSERT_EQ(run.doc["documents"].size(), std::size(steps));
  for (size_t k = 0; k < std::size(steps); ++k) {
    EXPECT_NE(run.logs[k].find(steps[k].message), std::string::npos) << "step " << k + 1 << ":\n"
                                                                     << run.logs[k];
    const bool refused = std::string(steps[k].message).rfind("ERROR", 0) == 0;
    EXPECT_EQ(run.logs[k].find("ended with errors") != std::string::npos, refused)
        << "step " << k + 1;
    EXPECT_EQ(effect_plot_groups(run.doc["documents"][k]),
              steps[k].group ? std::vector<std::string>{"Effect Plots of Statement 1"}
                             : std::vector<std::string>{})
        << "step " << k + 1;
  }
}

// With the host's graphics off the statement check switches the plots off:
// the KORVEL step says so once and the statement runs without any group.
TEST(EffectPlotProgram, GraphicsOffOpensNoGroup) {
  const ProgramRun run = run_program("--option GRAPHICS=OFF", "graphics_off");
  ASSERT_FALSE(run.logs.empty());
  EXPECT_NE(run.logs[0].find("WARNING: Graphics are off"), std::string::npos) << run.logs[0];
  EXPECT_EQ(run.logs[0].find("is not available yet"), std::string::npos) << run.logs[0];
  EXPECT_TRUE(effect_plot_groups(run.doc["documents"][0]).empty());
}

// tests/programs/effectplot_roles.qor: one step per decision of the plot
// roles and kind. Every statement opens its "EffectPlots" group (no graph:
// the plot data writers are not built yet); the step's log holds the
// message of its case. RANGE= without a multinomial response raises the
// worst status to 3000, so that step ends with errors.
TEST(EffectPlotProgram, RolesAndKinds) {
  const char* const messages[] = {
      "WARNING: Box plots are not made for a model with a weight variable.",
      "WARNING: The model does not have the variables this effect plot needs.",
      "WARNING: More than 20 levels would be plotted on the SLICEBY= axis; no effect plot is made.",
      "WARNING: The Y= variable must be continuous.",
      "ERROR: The range options need a multinomial response.",
      "NOTE: Prediction limits need the error variance, which is not available; they are not "
      "shown.",
      "NOTE: The Y view range is ignored for a contour plot.",
      "NOTE: Classification variables are held at the average of their levels.",
      "WARNING: Some plot widths could not be fitted; the plot may be crowded.",
      "WARNING: Some plot heights could not be fitted; the plot may be crowded.",
      // SEED= with JITTER: the seed in effect; the observation pass finds
      // the response range and the statement reaches the data writers.
      "NOTE: The random-number seed is 123.",
  };
  const ProgramRun run = run_program("", "roles", "effectplot_roles.qor");
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.logs.size(), std::size(messages));
  ASSERT_EQ(run.doc["documents"].size(), std::size(messages));
  for (size_t k = 0; k < std::size(messages); ++k) {
    const std::string& log = run.logs[k];
    EXPECT_NE(log.find(messages[k]), std::string::npos) << "step " << k + 1 << ":\n" << log;
    EXPECT_EQ(log.find("ended with errors") != std::string::npos,
              std::string(messages[k]).rfind("ERROR", 0) == 0)
        << "step " << k + 1;
    EXPECT_EQ(effect_plot_groups(run.doc["documents"][k]),
              std::vector<std::string>{"Effect Plots of Statement 1"})
        << "step " << k + 1;
  }
  EXPECT_EQ(
      run.logs.back().find("WARNING: No observation can be used for the range of the response"),
      std::string::npos)
      << run.logs.back();
  EXPECT_EQ(run.logs.back().find("not available yet"), std::string::npos) << run.logs.back();
}

}  // namespace
