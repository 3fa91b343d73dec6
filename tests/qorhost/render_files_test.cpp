// Writing graphs as files: one file per graph named like the CSV tables, ".2"
// for a repeated name, one file per block of a grouped graph; a directory that
// cannot be made or a file that cannot be written gives a clear error and
// leaves no partial file; `qor --svg DIR` and `qor --png DIR`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qorhost/render/painter.h"
#include "tests/qorhost/render_support.h"
#include "tests/support/command.h"

namespace kelvorin_test {
namespace {

using qor::output::Node;
using qor::output::Value;
using qor::render::ImageFormat;
using qor::render::write_graph_files;
namespace fs = std::filesystem;

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A document with a mean plot drawn twice and a grouped box plot of three
// groups, two per graph.
std::vector<std::unique_ptr<qor::output::Document>> sample_documents() {
  GraphDocument d;
  const Node* means =
      d.data("MeanPlotData", {"Index", "Position", "Level", "mean"},
             {{num(1), num(1), txt("L"), num(3)}, {num(1), num(2), txt("M"), num(4)}});
  d.graph("MeanPlot", "Stat.Graphics.MeanPlot", {means}, {dyn("_Title", txt("Means"))});
  d.graph("MeanPlot", "Stat.Graphics.MeanPlot", {means}, {dyn("_Title", txt("Means again"))});
  const Node* box =
      d.data("EstPanelData", {"Estimate", "Group"},
             {{num(1), txt("a")}, {num(2), txt("b")}, {num(3), txt("c")}, {num(1.5), txt("a")}});
  Node* g = d.graph("BoxPlot", "Stat.Graphics.SampleBoxPlot", {box},
                    {dyn("_XVAR", txt("Group")), dyn("_YVAR", txt("Estimate"))});
  g->group_column = "Group";
  g->groups_per_graph = 2;
  std::vector<std::unique_ptr<qor::output::Document>> docs;
  docs.push_back(std::move(d.document));
  return docs;
}

TEST(RenderFiles, OneFilePerGraphNamedLikeTheTables) {
  const auto docs = sample_documents();
  for (ImageFormat f : {ImageFormat::Svg, ImageFormat::Png}) {
    const std::string ext = f == ImageFormat::Svg ? ".svg" : ".png";
    const std::string dir = fresh_directory("graphs" + ext);
    std::string error;
    ASSERT_TRUE(write_graph_files(docs, dir + "/sub", f, &error)) << error;
    EXPECT_EQ(files_in(dir + "/sub"),
              (std::vector<std::string>{"1.QPO.BoxPlot.2" + ext, "1.QPO.BoxPlot" + ext,
                                        "1.QPO.MeanPlot.2" + ext, "1.QPO.MeanPlot" + ext}));
    for (const std::string& name : files_in(dir + "/sub")) {
      const std::string bytes = read_file(dir + "/sub/" + name);
      if (f == ImageFormat::Svg) {
        EXPECT_TRUE(xmllint_accepts(bytes)) << name;
      } else {
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
      }
    }
  }
}

TEST(RenderFiles, UnwritablePlacesGiveAnErrorAndNoPartialFile) {
  const auto docs = sample_documents();
  const std::string dir = fresh_directory("graphs_bad");
  std::ofstream(dir + "/plain_file") << "x";
  std::string error;
  EXPECT_FALSE(write_graph_files(docs, dir + "/plain_file/graphs", ImageFormat::Svg, &error));
  EXPECT_NE(error.find("cannot make directory"), std::string::npos) << error;

  // A directory where the first graph's file would go: that file cannot be
  // written, and nothing of it is left.
  fs::create_directories(dir + "/out/1.QPO.MeanPlot.svg");
  error.clear();
  EXPECT_FALSE(write_graph_files(docs, dir + "/out", ImageFormat::Svg, &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_NE(error.find("1.QPO.MeanPlot.svg"), std::string::npos) << error;
  EXPECT_EQ(files_in(dir + "/out"), (std::vector<std::string>{"1.QPO.MeanPlot.svg"}));
}

TEST(RenderFiles, QorCommandOptions) {
  const std::string dir = fresh_directory("qor_graphs");
  std::ofstream(dir + "/prog.qor") << "proc qpo; run;\n";
  std::ofstream(dir + "/plain_file") << "x";
  struct Case {
    std::string options;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"--svg " + dir + "/svg --png " + dir + "/png", 0, ""},
      {"--svg " + dir + "/plain_file/svg", 1, "qor: cannot make the folder"},
      {"--png " + dir + "/plain_file/png", 1, "qor: cannot make the folder"},
  };
  for (const Case& c : cases) {
    const CommandResult r =
        run_command(std::string(QOR_BINARY) + " " + c.options + " " + dir + "/prog.qor 2>&1");
    EXPECT_EQ(r.status, c.status) << c.options << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  }
  EXPECT_TRUE(fs::is_directory(dir + "/svg"));
  EXPECT_TRUE(fs::is_directory(dir + "/png"));
}

}  // namespace
}  // namespace kelvorin_test
