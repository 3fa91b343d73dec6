// The renderer's layout step: tick labels side by side, on several lines,
// upright, moved apart at uneven places, thinned to every k-th and cut with
// an ellipsis as their room requires; vertical axes as wide as their widest label; legends wrapped
// into rows, or into columns beside the panels (the page growing for them);
// titles and footnotes wrapped; insets and texts at data points inside their
// areas; plot areas aligned along the page's grid; the painted page as large
// as the layout's.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "qorhost/render/families.h"
#include "qorhost/render/graph_data.h"
#include "qorhost/render/layout.h"
#include "qorhost/render/painter.h"
#include "tests/qorhost/render_support.h"

namespace kelvorin_test {
namespace {

using namespace qor::render;
using qor::output::Node;

std::vector<const PlacedText*> texts_of(const Layout& l, TextRole role, int panel = 0) {
  std::vector<const PlacedText*> out;
  for (const PlacedText& t : l.texts) {
    if (t.role == role && (panel < 0 || t.panel == panel)) out.push_back(&t);
  }
  return out;
}

// Every text inside the page and no two of these overlapping.
void expect_apart_and_inside(const Layout& l, const std::vector<const PlacedText*>& texts) {
  const Box page{0, 0, l.width, l.height};
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(texts[i]->box.inside(page)) << texts[i]->run.text;
    for (size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_FALSE(texts[i]->box.overlaps(texts[j]->box))
          << texts[i]->run.text << " | " << texts[j]->run.text;
    }
  }
}

std::string numbered(const std::string& stem, size_t i, int width = 3) {
  std::string n = std::to_string(i + 1);
  return stem +
         std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(n.size()))), '0') + n;
}

Scene category_scene(const std::vector<std::string>& labels, bool horizontal_values = false) {
  Scene s;
  s.title = "Categories";
  Panel p;
  category_axis(horizontal_values ? &p.y : &p.x, labels);
  fit_axis(horizontal_values ? &p.x : &p.y, 0, 10);
  p.x.label = "x";
  p.y.label = "y";
  s.panels.push_back(std::move(p));
  return s;
}

TEST(RenderLayout, CategoryTickLabelsFitTheirRoom) {
  const std::string long_text(200, 'w');
  struct Case {
    const char* what;
    size_t n;
    std::string stem;
    bool upright;
    bool thinned;
    bool shortened;
  };
  const Case cases[] = {
      {"two short", 2, "Zürich ", false, false, false},
      {"twelve", 12, "Group μ-level ", true, false, false},
      {"120", 120, "item", true, true, false},
      {"1000", 1000, "item", true, true, false},
      {"two of 200 characters", 2, long_text, false, false, true},
      {"thirty of 200 characters", 30, long_text, true, false, true},
  };
  TextSetter setter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> labels;
    for (size_t i = 0; i < c.n; ++i) labels.push_back(numbered(c.stem, i));
    const Scene s = category_scene(labels);
    const Layout l = layout_scene(s, &setter);
    const auto ticks = texts_of(l, TextRole::XTick);
    ASSERT_FALSE(ticks.empty());
    expect_apart_and_inside(l, ticks);
    EXPECT_EQ(ticks.front()->run.vertical, c.upright);
    EXPECT_EQ(ticks.size() < c.n, c.thinned) << ticks.size();
    bool shortened = false;
    for (const PlacedText* t : ticks) shortened = shortened || t->shortened;
    EXPECT_EQ(shortened, c.shortened);
    // Thinned labels are every k-th from the first.
    const int k = ticks.size() > 1 ? ticks[1]->item - ticks[0]->item : 1;
    for (size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_EQ(ticks[i]->item, static_cast<int>(i) * k);
    }
    // The labels stay under the plot area and above the axis title.
    const Box& a = l.areas[0];
    const auto title = texts_of(l, TextRole::XTitle);
    ASSERT_EQ(title.size(), 1u);
    for (const PlacedText* t : ticks) {
      EXPECT_GE(t->box.y, a.bottom());
      EXPECT_LE(t->box.bottom(), title[0]->box.y);
    }
  }
}

// A crowded numeric axis is thinned, never turned.
TEST(RenderLayout, NumericTickLabelsThinInNarrowPanels) {
  Scene s;
  s.cols = 8;
  for (int c = 0; c < 8; ++c) {
    Panel p;
    p.col = c;
    fit_axis(&p.x, -123456.5, 987654.25);
    fit_axis(&p.y, 0, 1);
    p.x.ticks = {-100000, 0, 100000, 200000, 300000, 400000, 500000, 600000, 700000, 800000};
    s.panels.push_back(std::move(p));
  }
  TextSetter setter;
  const Layout l = layout_scene(s, &setter);
  const auto ticks = texts_of(l, TextRole::XTick, -1);
  expect_apart_and_inside(l, ticks);
  for (const PlacedText* t : ticks) EXPECT_FALSE(t->run.vertical);
  EXPECT_LT(ticks.size(), 80u);
}

// Labels at uneven places (a diffogram's levels at their LS-means, packed
// at one end and in a cluster) are moved apart, in their order and inside
// the axis, each joined to its tick by a leader line, when the axis has
// room for all of them; when it has not, some are left out and none is
// moved.
TEST(RenderLayout, UnevenLabelsMoveApartWhereThereIsRoom) {
  for (size_t n : {12u, 200u}) {
    SCOPED_TRACE(n);
    Scene s;
    Panel p;
    p.square = true;
    fit_axis(&p.x, 0, 100);
    fit_axis(&p.y, 0, 100);
    for (Axis* a : {&p.x2, &p.y2}) {
      *a = p.x;
      a->shown = true;
      a->ticks.clear();
      for (size_t i = 0; i < n; ++i) {
        // Half of them within one unit of the top of the range, half in a
        // cluster in the middle.
        a->ticks.push_back(i % 2 == 0 ? 99.0 + 0.1 * static_cast<double>(i % 10)
                                      : 50.0 + 0.05 * static_cast<double>(i));
        a->tick_labels.push_back(numbered("Level ", i, 2));
      }
    }
    s.panels.push_back(std::move(p));
    TextSetter setter;
    const Layout l = layout_scene(s, &setter);
    const Box& a = l.areas.at(0);
    for (TextRole role : {TextRole::X2Tick, TextRole::Y2Tick}) {
      const auto labels = texts_of(l, role);
      expect_apart_and_inside(l, labels);
      if (n == 12) {
        EXPECT_EQ(labels.size(), 12u);
        for (const PlacedText* t : labels) {
          // Centred within the axis's extent.
          const double c =
              role == TextRole::X2Tick ? t->box.x + t->box.w / 2 : t->box.y + t->box.h / 2;
          const double lo = role == TextRole::X2Tick ? a.x : a.y;
          const double hi = role == TextRole::X2Tick ? a.right() : a.bottom();
          EXPECT_TRUE(c >= lo - 0.5 && c <= hi + 0.5) << t->run.text;
        }
      } else {
        EXPECT_LT(labels.size(), 200u);
        EXPECT_GT(labels.size(), 2u);
      }
    }
    if (n == 12) {
      EXPECT_EQ(l.leaders.size(), 24u);
      for (const Leader& d : l.leaders) EXPECT_EQ(d.panel, 0);
    } else {
      EXPECT_TRUE(l.leaders.empty());
    }
  }
}

// The level labels of a horizontal axis of levels take the room they need,
// up to a share of the page; the plot area starts right of them.
TEST(RenderLayout, VerticalAxisRoomFromTheWidestLabel) {
  TextSetter setter;
  for (const std::string& widest :
       {std::string("d horsebean"), std::string("age (unit=1) of the mother"),
        std::string(200, 'x')}) {
    SCOPED_TRACE(widest);
    const Scene s = category_scene({"a", widest, "casein"}, true);
    const Layout l = layout_scene(s, &setter);
    const auto ticks = texts_of(l, TextRole::YTick);
    ASSERT_EQ(ticks.size(), 3u);
    expect_apart_and_inside(l, ticks);
    const auto title = texts_of(l, TextRole::YTitle);
    ASSERT_EQ(title.size(), 1u);
    for (const PlacedText* t : ticks) {
      EXPECT_LE(t->box.right(), l.areas[0].x);
      EXPECT_GE(t->box.x, title[0]->box.right());
      EXPECT_EQ(t->shortened, t->run.text.size() == 200) << t->run.text;
    }
  }
}

// The odds-ratio plot of effects with long names keeps them whole.
TEST(RenderLayout, OddsRatioEffectsAreNotClipped) {
  GraphDocument d;
  const Node* data = d.data("ORData", {"Effect", "OddsRatioEst", "LowerCL", "UpperCL"},
                            {{txt("age (unit=1)"), num(0.95), num(0.89), num(1.02)},
                             {txt("lwt (unit=1)"), num(0.98), num(0.97), num(1.0)},
                             {txt("race black vs white"), num(3.6), num(1.1), num(11.6)}});
  const Node* g = d.graph(
      "ORPlot", "Stat.Logistic.Graphics.ORPlot", {data},
      {dyn("_ODDSRATIO", txt("OddsRatioEst")), dyn("_LOWER", txt("LowerCL")),
       dyn("_UPPER", txt("UpperCL")), dyn("_EFFECT", txt("Effect")), dyn("_TYPE", txt("LOG")),
       dyn("_EFFECTAXISLABEL", txt("Effect")), dyn("_FOOTNOTE", txt("Wald limits"))});
  TextSetter setter;
  const Scene s = graph_scene(read_graph(*g)[0]);
  const Layout l = layout_scene(s, &setter);
  const auto ticks = texts_of(l, TextRole::YTick);
  ASSERT_EQ(ticks.size(), 3u);
  for (const PlacedText* t : ticks) {
    EXPECT_FALSE(t->shortened) << t->run.text;
    EXPECT_GE(t->box.x, 0);
  }
  EXPECT_EQ(texts_of(l, TextRole::YTitle).size(), 1u);
  ASSERT_EQ(texts_of(l, TextRole::Note, -1).size(), 1u);
}

// Legends: rows under the panels while they take little room, else columns
// beside them; the page grows until every entry has its place.
TEST(RenderLayout, LegendsWrapAndKeepEveryEntry) {
  struct Case {
    size_t n;
    std::string stem;
    bool beside;
    bool grows;
  };
  const Case cases[] = {
      {6, "level ", false, false},
      {9, "fitted group ", false, false},
      {100, "b", true, false},
      {1000, "b", true, true},
      {3, std::string(200, 'L'), false, false},
  };
  TextSetter setter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Scene s = category_scene({"a", "b"});
    s.legend_title = "Group";
    for (size_t i = 0; i < c.n; ++i) s.legend.push_back({numbered(c.stem, i), colors::series(i)});
    const Layout l = layout_scene(s, &setter);
    const auto entries = texts_of(l, TextRole::LegendEntry, -1);
    ASSERT_EQ(entries.size(), c.n);
    ASSERT_EQ(l.swatches.size(), c.n);
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(entries[i]->item, static_cast<int>(i));
    std::vector<const PlacedText*> all = entries;
    for (const PlacedText* t : texts_of(l, TextRole::LegendTitle, -1)) all.push_back(t);
    for (const PlacedText* t : texts_of(l, TextRole::XTick)) all.push_back(t);
    for (const PlacedText* t : texts_of(l, TextRole::XTitle)) all.push_back(t);
    expect_apart_and_inside(l, all);
    const Box& a = l.areas[0];
    for (const PlacedText* t : entries) {
      EXPECT_TRUE(c.beside ? t->box.x > a.right() : t->box.y > a.bottom()) << t->run.text;
    }
    for (const PlacedSwatch& w : l.swatches) EXPECT_FALSE(w.box.overlaps(a));
    EXPECT_EQ(l.height > s.height, c.grows);
  }
}

// A long title and footnotes wrap onto the page's width, under and over the
// panels.
TEST(RenderLayout, TitlesAndFootnotesWrapOnThePage) {
  Scene s = category_scene({"a", "b"});
  s.title = "Interaction Plot for " + std::string(20, 'y') + " " + std::string(150, 'z');
  s.notes = {"income=6938.86 education=10.7951 prestige of the occupation " + std::string(300, 'p'),
             "95% Confidence Limits"};
  TextSetter setter;
  const Layout l = layout_scene(s, &setter);
  const auto title = texts_of(l, TextRole::Title, -1);
  const auto notes = texts_of(l, TextRole::Note, -1);
  ASSERT_EQ(title.size(), 1u);
  ASSERT_EQ(notes.size(), 2u);
  const double line = notes[1]->box.h;
  EXPECT_GT(notes[0]->box.h, 1.5 * line) << "wrapped onto lines";
  EXPECT_GT(title[0]->box.h, 1.5 * line);
  std::vector<const PlacedText*> all = {title[0], notes[0], notes[1]};
  for (TextRole r : {TextRole::XTick, TextRole::XTitle, TextRole::YTick, TextRole::YTitle}) {
    for (const PlacedText* t : texts_of(l, r)) all.push_back(t);
  }
  expect_apart_and_inside(l, all);
  EXPECT_LT(title[0]->box.bottom(), l.areas[0].y);
  EXPECT_GT(notes[0]->box.y, l.areas[0].bottom());
}

// Insets sit in their corner inside the area (a line too long for it is
// cut), texts at data points are kept inside it.
TEST(RenderLayout, InsetsAndPointTextsStayInTheArea) {
  TextSetter setter;
  const Corner corners[] = {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft,
                            Corner::BottomRight};
  for (size_t c = 0; c <= 4; ++c) {
    SCOPED_TRACE(c);
    Scene s = category_scene({"a", "b"});
    Panel& p = s.panels[0];
    p.inset = {"Observations  98", "R-Square  0.5123"};
    if (c == 4) p.inset.push_back(std::string(300, 'i'));
    p.inset_corner = corners[c % 4];
    Mark m;
    m.kind = MarkKind::Text;
    m.points = {{0.5, 10}};  // the corner of the range
    m.text = "F = 12.3, p = 0.0001";
    p.marks.push_back(m);
    const Layout l = layout_scene(s, &setter);
    const Box& a = l.areas[0];
    const auto inset = texts_of(l, TextRole::Inset);
    ASSERT_EQ(inset.size(), p.inset.size());
    for (const PlacedText* t : inset) EXPECT_TRUE(t->box.inside(a)) << t->run.text;
    if (c == 4) {
      EXPECT_TRUE(inset[2]->shortened);
    } else {
      const bool right =
          p.inset_corner == Corner::TopRight || p.inset_corner == Corner::BottomRight;
      const bool low =
          p.inset_corner == Corner::BottomLeft || p.inset_corner == Corner::BottomRight;
      EXPECT_EQ(inset[0]->box.x > a.x + a.w / 2, right);
      EXPECT_EQ(inset[0]->box.y > a.y + a.h / 2, low);
    }
    const auto marks = texts_of(l, TextRole::MarkText);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_TRUE(marks[0]->box.inside(a));
  }
}

// The areas of a column share their left and right edges whatever their
// labels; a square panel is square.
TEST(RenderLayout, AreasAlignAlongTheGrid) {
  Scene s;
  s.rows = 2;
  s.row_weights = {0.7, 0.3};
  Panel top;
  fit_axis(&top.x, 0, 1);
  fit_axis(&top.y, 0, 123456789);
  top.y.label = "Density";
  top.x.shown = false;
  Panel strip;
  strip.row = 1;
  strip.x = top.x;
  strip.x.shown = true;
  strip.x.label = "Estimate";
  strip.y.shown = false;
  s.panels = {top, strip};
  TextSetter setter;
  Layout l = layout_scene(s, &setter);
  EXPECT_DOUBLE_EQ(l.areas[0].x, l.areas[1].x);
  EXPECT_DOUBLE_EQ(l.areas[0].right(), l.areas[1].right());

  Scene sq = category_scene({"a", "b"});
  sq.panels[0].square = true;
  l = layout_scene(sq, &setter);
  EXPECT_DOUBLE_EQ(l.areas[0].w, l.areas[0].h);
}

// The painted page is the layout's, grown for a long legend.
TEST(RenderLayout, PaintedPageIsTheLayoutsPage) {
  Scene s = category_scene({"a", "b"});
  for (size_t i = 0; i < 400; ++i) s.legend.push_back({numbered("g", i), colors::series(i)});
  TextSetter setter;
  const Layout l = layout_scene(s, &setter);
  ASSERT_GT(l.height, s.height);
  const std::string svg = paint_scene(s, ImageFormat::Svg);
  EXPECT_TRUE(xmllint_accepts(svg));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex(R"(height="([0-9.]+)(pt)?")")));
  EXPECT_NEAR(std::stod(m[1].str()), l.height, 1.0);
}

}  // namespace
}  // namespace kelvorin_test
