// tests/programs/effectplot_graphs.qor end to end: the graphs of every kind
// of effect plot in the JSON document (name, template, the data they draw,
// dynamics), the number of graphs a statement makes by its layout, and the
// pictures `qor --svg` and `--png` write: every SVG valid for xmllint, its
// element counts, and the fit plot's curve and bands mapping back to the
// PhantomFit rows. Never pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/json_tables.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

using kelvorin_test::JsonDocumentView;
using kelvorin_test::JsonTableView;

// The plot data of a step by its id.
std::map<int, const Json*> plot_data_by_id(const Json& step) {
  std::map<int, const Json*> out;
  for (const Json* d : JsonDocumentView(&step).items("plot_data")) {
    if (d->contains("id")) out[(*d)["id"].get<int>()] = d;
  }
  return out;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class EffectPlotGraphsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = kelvorin_test::fresh_directory("effectplot_graphs_program");
    const std::string json = dir_ + "/doc.json";
    const auto r = kelvorin_test::run_command(
        std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
        "/korvel/programs --json " + json + " --svg " + dir_ + "/svg --png " + dir_ + "/png " +
        KELVORIN_SOURCE_DIR + "/tests/programs/effectplot_graphs.qor 2>&1");
    status_ = r.status;
    log_ = r.output;
    steps_ = kelvorin_test::read_json_documents(json);
  }

  static std::vector<const Json*> graphs(size_t step) {
    return JsonDocumentView(step < steps_.size() ? &steps_[step] : nullptr).items("graph");
  }

  static std::vector<fs::path> files(const std::string& sub, const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_ + "/" + sub)) {
      if (e.path().extension() == ext) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string dir_;
  static int status_;
  static std::string log_;
  static Json steps_;
};

std::string EffectPlotGraphsProgram::dir_;
int EffectPlotGraphsProgram::status_ = -1;
std::string EffectPlotGraphsProgram::log_;
Json EffectPlotGraphsProgram::steps_;

// The graphs of the first step: one per statement, named and templated by
// kind, each drawing plot data of the statement (PhantomObs, PhantomFit, or
// the box plot's merged PhantomAll), with the dynamics that name the
// columns it draws.
TEST_F(EffectPlotGraphsProgram, EveryKindHasItsGraph) {
  EXPECT_EQ(status_, 0) << log_;
  EXPECT_EQ(log_.find("ERROR"), std::string::npos) << log_;
  ASSERT_EQ(steps_.size(), 3u) << log_;
  struct Kind {
    const char* name;
    const char* template_end;
    std::vector<std::pair<std::string, std::string>> dynamics;
  };
  const Kind kinds[] = {
      {"FitPlot",
       ".Graphics.FitPlot",
       {{"_XVAR", "_XCONT1"}, {"_YVAR", "_PREDICTED"}, {"_LCLM", "_LCLM"}, {"_UCL", "_UCL"}}},
      {"ContourFitPlot",
       ".Graphics.ContourFit",
       {{"_XVAR1", "_XCONT1"},
        {"_XVAR2", "_XCONT2"},
        {"_ZVAR", "_PREDICTED"},
        {"_ZVAR_OBS", "_Y_OBS"}}},
      {"SliceFitPanel",
       ".Graphics.SLICEFITPanel",
       {{"_XVAR", "_XCONT1"}, {"_GROUP", "_GROUP"}, {"_PLOTBY", "_PLOTBY"}}},
      {"InteractionPlot", ".Graphics.IntPlot", {{"_YVAR", "_PREDICTED"}, {"_GROUP", "_GROUP"}}},
      {"BoxFitPlot", ".Graphics.BoxFitPlot", {{"_YVAR_OBS", "_Y_OBS"}}},
      {"MosaicFitPlot", ".Graphics.MosaicFitPlot", {}},
  };
  const auto g = graphs(0);
  ASSERT_EQ(g.size(), std::size(kinds));
  const auto data = plot_data_by_id(steps_[0]);
  for (size_t k = 0; k < g.size(); ++k) {
    const Json& graph = *g[k];
    SCOPED_TRACE(kinds[k].name);
    EXPECT_EQ(graph["name"], kinds[k].name);
    EXPECT_TRUE(ends_with(graph["template"].get<std::string>(), kinds[k].template_end))
        << graph["template"];
    ASSERT_FALSE(graph["data"].empty());
    for (const Json& id : graph["data"]) {
      ASSERT_TRUE(id.is_number());
      ASSERT_EQ(data.count(id.get<int>()), 1u);
      const std::string name = (*data.at(id.get<int>()))["name"];
      EXPECT_TRUE(name == "PhantomObs" || name == "PhantomFit" || name == "PhantomAll") << name;
    }
    for (const auto& [key, value] : kinds[k].dynamics) {
      ASSERT_TRUE(graph["dynamics"].contains(key)) << key;
      EXPECT_EQ(graph["dynamics"][key], value) << key;
    }
    EXPECT_EQ(graph["dynamics"].value("_TITLE", ""), "Fit for mpg");
  }
  // The box plot's description says once what it shows, then where.
  EXPECT_EQ((*g[4])["label"],
            "Interaction Plot for mpg by cyl and am with the observations at each level of cyl "
            "at wt=3.21725 hp=146.688");
}

// How many graphs a statement makes: with UNPACK one per cell (three cyl
// levels: three graphs in the statement's group); with LAYOUT=4 one per
// PLOTBY group, each in its own "PLOTBY" group.
TEST_F(EffectPlotGraphsProgram, GraphCountFollowsTheLayout) {
  ASSERT_EQ(steps_.size(), 3u) << log_;
  std::vector<const Json*> groups;
  for (const Json& item : steps_[2]["items"]) {
    if (item.value("name", "") == "EffectPlots") groups.push_back(&item);
  }
  ASSERT_EQ(groups.size(), 2u);
  size_t direct = 0;
  for (const Json& item : (*groups[0])["items"]) {
    if (item.value("type", "") == "graph") {
      ++direct;
      EXPECT_EQ(item["name"], "FitPlot");
    }
  }
  EXPECT_EQ(direct, 3u);
  std::vector<std::string> labels;
  for (const Json& item : (*groups[1])["items"]) {
    EXPECT_NE(item.value("type", ""), "graph") << "a graph outside its PLOTBY group";
    if (item.value("type", "") != "group") continue;
    EXPECT_EQ(item["name"], "PLOTBY");
    labels.push_back(item["label"]);
    const auto inside = JsonDocumentView(&item).items("graph");
    ASSERT_EQ(inside.size(), 1u);
    EXPECT_EQ((*inside[0])["name"], "FitPanel");
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"am=0", "am=1"}));
}

// Every graph drawn as SVG and PNG: the same files by name, every SVG
// accepted by xmllint, every PNG a PNG.
TEST_F(EffectPlotGraphsProgram, EveryGraphIsDrawnAsValidSvgAndPng) {
  size_t count = 0;
  for (size_t s = 0; s < steps_.size(); ++s) count += graphs(s).size();
  EXPECT_EQ(count, 12u);
  const auto svgs = files("svg", ".svg"), pngs = files("png", ".png");
  ASSERT_EQ(svgs.size(), count);
  ASSERT_EQ(pngs.size(), count);
  for (size_t k = 0; k < svgs.size(); ++k) {
    EXPECT_EQ(svgs[k].stem(), pngs[k].stem());
    const auto r = kelvorin_test::run_command("xmllint --noout '" + svgs[k].string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << svgs[k] << "\n" << r.output;
    EXPECT_EQ(kelvorin_test::read_file(pngs[k].string()).substr(0, 8), "\x89PNG\r\n\x1a\n")
        << pngs[k];
  }
}

// The drawn paths of an SVG (outside its glyph definitions): style and the
// points of the path data.
struct SvgPath {
  std::string style;
  std::vector<std::pair<double, double>> points;
  bool curved = false;
};
std::vector<SvgPath> svg_paths(const std::string& svg) {
  std::vector<SvgPath> out;
  const size_t body = svg.find("</defs>");
  const std::string text = svg.substr(body == std::string::npos ? 0 : body);
  static const std::regex path(R"re(<path style="([^"]*)" d="([^"]*)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), path); it != std::sregex_iterator();
       ++it) {
    SvgPath p;
    p.style = (*it)[1];
    const std::string d = (*it)[2];
    p.curved = d.find('C') != std::string::npos;
    std::istringstream in(d);
    std::string word;
    while (in >> word) {
      if (word == "M" || word == "L") {
        double x = 0, y = 0;
        in >> x >> y;
        p.points.emplace_back(x, y);
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The fit plot's picture: its curve and both limit bands map back to the
// PhantomFit rows (the map of each axis taken from the curve's ends) to the
// SVG's precision, and the frame of the plot holds them all: the axes span
// the data.
TEST_F(EffectPlotGraphsProgram, FitPlotCurveAndBandsMapBackToTheFitData) {
  const auto fit = plot_data_by_id(steps_[0]);
  const Json& graph = *graphs(0)[0];
  ASSERT_EQ(graph["data"].size(), 1u);
  const JsonTableView rows_table(fit.at(graph["data"][0].get<int>()));
  ASSERT_EQ(rows_table.row_count(), 200u);
  std::vector<double> x, y, lclm, uclm, lcl, ucl;
  for (size_t row = 0; row < rows_table.row_count(); ++row) {
    const auto at = [&](const char* name) { return rows_table.value(row, name).get<double>(); };
    x.push_back(at("_XCONT1"));
    y.push_back(at("_PREDICTED"));
    lclm.push_back(at("_LCLM"));
    uclm.push_back(at("_UCLM"));
    lcl.push_back(at("_LCL"));
    ucl.push_back(at("_UCL"));
  }
  const auto paths =
      svg_paths(kelvorin_test::read_file(dir_ + "/svg/1.KORVEL.EffectPlots.FitPlot.svg"));
  const SvgPath* curve = nullptr;
  std::vector<const SvgPath*> bands;
  const SvgPath* frame = nullptr;
  for (const SvgPath& p : paths) {
    if (p.style.find("fill-opacity:0.") != std::string::npos) bands.push_back(&p);
    if (p.style.find("stroke-width:1.5") != std::string::npos) curve = &p;
    if (frame == nullptr && p.style.find("fill:none") != std::string::npos &&
        p.points.size() == 5) {
      frame = &p;
    }
  }
  ASSERT_NE(curve, nullptr);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(bands.size(), 2u);  // the prediction band and the confidence band
  ASSERT_LE(curve->points.size(), 200u);
  const auto [px0, py0] = curve->points.front();
  const auto [px1, py1] = curve->points.back();
  const double bx = (px1 - px0) / (x.back() - x.front());
  const double by = (py1 - py0) / (y.back() - y.front());
  const auto data_x = [&](double px) { return x.front() + (px - px0) / bx; };
  const auto data_y = [&](double py) { return y.front() + (py - py0) / by; };
  // Cairo keeps 1/256 of a pixel: the tolerance is 1/100 of a pixel.
  const double tx = 0.01 / std::fabs(bx), ty = 0.01 / std::fabs(by);
  const auto row_at = [&](double dx) {
    size_t best = 0;
    for (size_t i = 1; i < x.size(); ++i) {
      if (std::fabs(x[i] - dx) < std::fabs(x[best] - dx)) best = i;
    }
    EXPECT_NEAR(x[best], dx, tx);
    return best;
  };
  // A polyline through the rows of a column: its vertices on rows of the
  // column in the order of the rows, from the first row to the last, and
  // every row between two vertices on the segment that joins them (Cairo
  // merges consecutive points that fall on one line).
  const auto expect_polyline = [&](const std::vector<std::pair<double, double>>& pts,
                                   const std::vector<double>& column, const char* what) {
    std::vector<size_t> rows;
    for (const auto& [px, py] : pts) {
      rows.push_back(row_at(data_x(px)));
      EXPECT_NEAR(data_y(py), column[rows.back()], ty) << what;
    }
    ASSERT_GE(rows.size(), 2u) << what;
    EXPECT_EQ(rows.front(), 0u) << what;
    EXPECT_EQ(rows.back(), x.size() - 1) << what;
    for (size_t v = 1; v < rows.size(); ++v) {
      const size_t a = rows[v - 1], b = rows[v];
      ASSERT_LT(a, b) << what << ": the vertices follow the rows";
      for (size_t r = a + 1; r < b; ++r) {
        const double t = (x[r] - x[a]) / (x[b] - x[a]);
        EXPECT_NEAR(column[r], column[a] + t * (column[b] - column[a]), 2 * ty)
            << what << ": row " << r << " off the segment";
      }
    }
  };
  expect_polyline(curve->points, y, "curve");
  // Each band runs along the lower limits and back along the upper ones.
  const std::vector<double>* limits[2][2] = {{&lcl, &ucl}, {&lclm, &uclm}};
  for (size_t b = 0; b < 2; ++b) {
    // The closed path's data end where it began ("Z M" the first point).
    std::vector<std::pair<double, double>> pts = bands[b]->points;
    if (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    // The lower side up to the vertex at the last row, the upper side back.
    size_t turn = 0;
    while (turn + 1 < pts.size() && std::fabs(data_x(pts[turn].first) - x.back()) > tx) ++turn;
    const std::vector<std::pair<double, double>> lower(pts.begin(), pts.begin() + turn + 1);
    std::vector<std::pair<double, double>> upper(pts.begin() + turn + 1, pts.end());
    std::reverse(upper.begin(), upper.end());
    expect_polyline(lower, *limits[b][0], b == 0 ? "prediction band, lower" : "band, lower");
    expect_polyline(upper, *limits[b][1], b == 0 ? "prediction band, upper" : "band, upper");
  }
  // The frame holds every vertex: the axes span the data.
  double fx0 = 1e300, fx1 = -1e300, fy0 = 1e300, fy1 = -1e300;
  for (const auto& [fx, fy] : frame->points) {
    fx0 = std::min(fx0, fx);
    fx1 = std::max(fx1, fx);
    fy0 = std::min(fy0, fy);
    fy1 = std::max(fy1, fy);
  }
  for (const SvgPath* p : {curve, bands[0], bands[1]}) {
    for (const auto& [px, py] : p->points) {
      EXPECT_TRUE(px >= fx0 && px <= fx1 && py >= fy0 && py <= fy1) << px << " " << py;
    }
  }
}

// The contour plots' pictures: a colour cell per grid point of each panel
// cell (50 x 50), the 32 observations as markers over the cells of the
// panel (each a use of a marker drawn once), the legend's colour scale; the
// single plot likewise in one cell.
TEST_F(EffectPlotGraphsProgram, ContourPicturesHoldTheGridAndTheObservations) {
  struct Case {
    const char* file;
    size_t cells;
  };
  const Case cases[] = {{"1.KORVEL.EffectPlots.ContourFitPlot.svg", 1},
                        {"2.KORVEL.EffectPlots.ContourFitPanel.svg", 2}};
  for (const Case& c : cases) {
    const std::string svg = kelvorin_test::read_file(dir_ + "/svg/" + c.file);
    // A marker is drawn once among the definitions and placed at each
    // observation by a <use> of it.
    size_t markers = 0, filled = 0, curved = 0;
    const std::string use = "<use xlink:href=\"#surface";
    for (size_t at = svg.find(use); at != std::string::npos; at = svg.find(use, at + 1)) ++markers;
    for (const SvgPath& p : svg_paths(svg)) {
      if (p.curved) {
        ++curved;
      } else if (p.style.find("fill-rule") != std::string::npos) {
        ++filled;
      }
    }
    EXPECT_EQ(markers, 32u) << c.file;
    EXPECT_EQ(curved, 0u) << c.file << " (no marker drawn outside the definitions)";
    // The grid, and the legend's swatches: the colour scale's two ends and
    // the values between them.
    EXPECT_GE(filled, c.cells * 2500 + 4) << c.file;
    EXPECT_LE(filled, c.cells * 2500 + 8) << c.file;
  }
  const Json& panel = *graphs(1).at(0);
  EXPECT_EQ(panel["name"], "ContourFitPanel");
  EXPECT_TRUE(ends_with(panel["template"].get<std::string>(), ".Graphics.ContourFitPanel"));
  EXPECT_EQ(panel["dynamics"].value("_PLOTBY", ""), "_PLOTBY");
}

}  // namespace
