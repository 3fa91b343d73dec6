// tests/programs/lsm_lines_plot.qor end to end: the lines plot's data object
// "LSMLinePhantom" and graph "LinesPlot" through qor's JSON document, against
// the LS-means and Tukey p-values of emmeans
// (tests/reference/lsmeans/make_lines_plot.R); with --svg and --png the graph
// files are valid SVG (xmllint) and PNG (signature).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;
using kelvorin_test::trimmed;

// Runs the program once for the whole suite and keeps the reference row, the log and the parsed
// documents in statics that the tests only read. A failed run is not reported by the setup itself,
// so each test begins by asserting status_ and prints the log when it is not 0.
class LinesPlotProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    expected_ = new kelvorin_test::ReferenceTable(
        kelvorin_test::read_reference_csv("lsmeans/lines_plot_expected.csv"));
    dir_ = new std::string(kelvorin_test::fresh_directory("lsm_lines_plot"));
    const std::string json = *dir_ + "/doc.json";
    // The trailing 2>&1 folds stderr into the captured output, so a failing assertion on status_
    // shows the messages of both streams.
    const auto r = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --svg " + *dir_ + "/svg --png " + *dir_ + "/png" +
        " --library REF=" + KELVORIN_REFERENCE_DIR + "/korvel/programs --json " + json + " " +
        KELVORIN_SOURCE_DIR + "/tests/programs/lsm_lines_plot.qor 2>&1");
    status_ = r.status;
    output_ = new std::string(r.output);
    // The JSON file is read only after a successful run; otherwise an empty array stands in, so
    // the tests fail on status_ with the log instead of on reading the document.
    docs_ = new Json(r.status == 0 ? kelvorin_test::read_json_documents(json) : Json::array());
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete dir_;
    delete output_;
    delete docs_;
  }
  // Looks a value up by column name in the first data row. An unknown column records a failure and
  // yields NAN, which also makes any EXPECT_NEAR against it fail.
  static double ref(const std::string& key) {
    const int c = expected_->column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected_->rows[0][static_cast<size_t>(c)];
  }
  // A step index past the end gives an empty list, so the caller's assertion on the size fails
  // rather than an out-of-range access.
  static std::vector<const Json*> find(size_t doc, const std::string& type,
                                       const std::string& name) {
    if (docs_->size() <= doc) return {};
    return JsonDocumentView(&(*docs_)[doc]).items(type, name);
  }
  static kelvorin_test::ReferenceTable* expected_;
  static std::string* dir_;
  static std::string* output_;
  static Json* docs_;
  static int status_;
};
kelvorin_test::ReferenceTable* LinesPlotProgram::expected_ = nullptr;
std::string* LinesPlotProgram::dir_ = nullptr;
std::string* LinesPlotProgram::output_ = nullptr;
Json* LinesPlotProgram::docs_ = nullptr;
int LinesPlotProgram::status_ = -1;

// Each step: one row per mean in descending order of the emmeans LS-means,
// numbered by level; every pair of means shares a line exactly when its
// Tukey p-value is above 0.05 (the lines show every test here, so no note).
TEST_F(LinesPlotProgram, RowsAndLinesAgreeWithEmmeans) {
  ASSERT_EQ(status_, 0) << *output_;
  // Indexed by step, these prefix the reference columns: two_mean_1 is level L in the first step,
  // one_p_1_3 is the pair L and H in the second.
  const char* tags[] = {"two", "one"};
  const char* levels[] = {"L", "M", "H"};
  for (size_t doc = 0; doc < 2; ++doc) {
    SCOPED_TRACE(tags[doc]);
    const auto data = find(doc, "plot_data", "LSMLinePhantom");
    ASSERT_EQ(data.size(), 1u) << *output_;
    const JsonTableView t(data[0]);
    ASSERT_EQ(t.row_count(), 3u);
    // start and stop are indexed by table row and stay NAN where a row carries no line, while
    // position is indexed by level number.
    std::vector<double> start(3, NAN);
    std::vector<double> stop(3, NAN);
    std::vector<int> position(3, -1);  // sorted position of each level
    // Starting from infinity lets the first mean pass the descending check; equal neighbours pass
    // too.
    double last = INFINITY;
    int lines = 0;
    for (size_t j = 0; j < 3; ++j) {
      const int n = static_cast<int>(t.number(j, "_LSMeanNumber"));
      // The number is 1-based and indexes position and levels below, so a value out of range must
      // stop the test here.
      ASSERT_TRUE(n >= 1 && n <= 3);
      position[static_cast<size_t>(n - 1)] = static_cast<int>(j);
      EXPECT_EQ(t.number(j, "_Row"), static_cast<double>(j));
      EXPECT_EQ(trimmed(t.text(j, "_Class1")), levels[n - 1]);
      const double m = t.number(j, "_LSMean");
      const double r = ref(std::string(tags[doc]) + "_mean_" + std::to_string(n));
      EXPECT_NEAR(m, r, 1e-9 * std::fabs(r));
      EXPECT_LE(m, last);
      last = m;
      const double line = t.number(j, "_Line");
      if (!std::isnan(line)) {
        ++lines;
        EXPECT_EQ(line, static_cast<double>(j + 1));
        start[j] = t.number(j, "_LineStart");
        stop[j] = t.number(j, "_LineStop");
        EXPECT_GE(t.number(j, "_LineColumn"), 1.0);
      }
    }
    ASSERT_GE(lines, 1);
    for (int a = 0; a < 3; ++a) {
      for (int b = a + 1; b < 3; ++b) {
        const double p = ref(std::string(tags[doc]) + "_p_" + std::to_string(a + 1) + "_" +
                             std::to_string(b + 1));
        const double pa = position[static_cast<size_t>(a)];
        const double pb = position[static_cast<size_t>(b)];
        // A line covers the rows from start to stop, both included, and a pair shares it when both
        // positions lie inside. With a line from 0 to 1, positions 0 and 1 share it, but 0 and 2
        // do not, since 2 is beyond the stop.
        bool shared = false;
        for (size_t l = 0; l < 3; ++l) {
          if (std::isnan(start[l])) continue;
          shared = shared || (start[l] <= std::min(pa, pb) && std::max(pa, pb) <= stop[l]);
        }
        EXPECT_EQ(shared, p > 0.05) << levels[a] << "-" << levels[b];
      }
    }
    const Json& dyn = t.node()["dynamics"];
    EXPECT_EQ(dyn["npair1"], 0);
    EXPECT_EQ(dyn["npair2"], 0);
    EXPECT_FALSE(dyn.contains("Note1"));
    EXPECT_FALSE(dyn.contains("Note2"));
    EXPECT_EQ(dyn["effect"], "tension");
    EXPECT_EQ(dyn["comp"], "Tukey");
    EXPECT_EQ(dyn["yname"], "breaks");
    EXPECT_EQ(dyn["_ClassName1"], "tension");
    EXPECT_EQ(dyn["_alpha"], 0.05);
    // The width grows with the lines counted above: one line gives 25 * 2 + 325 = 375, two give
    // 400. The height depends on the three means alone, 12 * 3 + 280 = 316.
    EXPECT_EQ(dyn["_Width"], 25 * (1 + lines) + 325);
    EXPECT_EQ(dyn["_Height"], 12 * 3 + 280);
    EXPECT_DOUBLE_EQ(dyn["_offsetmin"].get<double>(), 0.5 / std::max(1, lines));
    EXPECT_DOUBLE_EQ(dyn["_offsetmax"].get<double>(), 0.5 / std::max(1, lines));
    // The title and the estimate's label are the table's own texts.
    const std::string title = dyn.value("_Title", "");
    // An absent title reads as an empty string and fails here.
    EXPECT_NE(title.find("tension"), std::string::npos) << title;
    EXPECT_EQ(title.find("This is"), std::string::npos) << title;
    EXPECT_EQ(dyn["_MeanName"], "Estimate");
    const auto graphs = find(doc, "graph", "LinesPlot");
    ASSERT_EQ(graphs.size(), 1u);
    EXPECT_EQ((*graphs[0])["template"], "Stat.KVL.Graphics.LSMLinesPlot");
  }
}

// --svg and --png write one valid file per lines plot.
TEST_F(LinesPlotProgram, GraphFilesAreValid) {
  ASSERT_EQ(status_, 0) << *output_;
  namespace fs = std::filesystem;
  int svgs = 0;
  for (const auto& f : fs::directory_iterator(*dir_ + "/svg")) {
    // Only files with the plot's name in their path count, so other graphs in the directory do not
    // disturb the expected two, one for each step.
    if (f.path().string().find("LinesPlot") == std::string::npos) continue;
    ++svgs;
    // With --noout xmllint prints only its complaints, and its exit status tells whether the file
    // parses as XML.
    const auto r = kelvorin_test::run_command("xmllint --noout '" + f.path().string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << f.path() << r.output;
  }
  EXPECT_EQ(svgs, 2);
  int pngs = 0;
  for (const auto& f : fs::directory_iterator(*dir_ + "/png")) {
    if (f.path().string().find("LinesPlot") == std::string::npos) continue;
    ++pngs;
    const std::string bytes = kelvorin_test::read_file(f.path().string());
    ASSERT_GE(bytes.size(), 8u);
    // The first eight bytes are compared with the PNG signature; the image data after them is not
    // decoded.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << f.path();
  }
  EXPECT_EQ(pngs, 2);
}

}  // namespace
