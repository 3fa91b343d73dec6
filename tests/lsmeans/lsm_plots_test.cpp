// The LS-means graphs' small routines: the level strides, positions and
// labels of an effect (both builds), the diffogram's groups and segment ends,
// the decision limits of the control and analysis-of-means plots, and the
// checks lsmeans_plot makes before it touches any output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/binding.h"
#include "host/missing.h"
#include "lsmeans/lsm_plots.h"
#include "tests/support/host_fixture.h"

namespace {

const double kDot = missing::ordinary();

// A model of six classification variables; the effect takes the members
// listed, each variable with the given level texts (blank-padded to width).
struct Model {
  std::vector<std::vector<std::string>> texts;  // per variable
  std::vector<std::vector<char*>> pointers;
  std::vector<ModelVariable> vars;
  ModelDescription md{};
  ModelEffect effect{};
  std::vector<int32_t> members;
  std::vector<int32_t> table;

  Model(const std::vector<int32_t>& member_vars, const std::vector<int32_t>& level_counts,
        int32_t width) {
    texts.resize(6);
    pointers.resize(6);
    vars.resize(6);
    for (int32_t v = 0; v < 6; ++v) {
      const int32_t count = level_counts[static_cast<size_t>(v)];
      for (int32_t l = 0; l < count; ++l) {
        std::string t = std::string(1, static_cast<char>('a' + v)) + std::to_string(l);
        t.resize(static_cast<size_t>(width), ' ');
        texts[static_cast<size_t>(v)].push_back(t);
      }
      for (auto& t : texts[static_cast<size_t>(v)])
        pointers[static_cast<size_t>(v)].push_back(t.data());
      ModelVariable& var = vars[static_cast<size_t>(v)];
      var.level_count = count;
      var.level_texts = pointers[static_cast<size_t>(v)].data();
      var.format_width = width;
    }
    md.class_var_count = 6;
    md.class_vars = vars.data();
    members = member_vars;
    effect.class_count = static_cast<int32_t>(members.size());
    effect.crossed_count = effect.class_count;
    effect.class_members = members.data();
    effect.crossed_members = members.data();
    // Level table: every combination, the last member fastest.
    int32_t levels = 1;
    for (int32_t v : members) levels *= level_counts[static_cast<size_t>(v)];
    for (int32_t l = 0; l < levels; ++l) {
      int32_t rest = l;
      std::vector<int32_t> row(members.size());
      for (size_t i = members.size(); i-- > 0;) {
        const int32_t c = level_counts[static_cast<size_t>(members[i])];
        row[i] = rest % c;
        rest /= c;
      }
      table.insert(table.end(), row.begin(), row.end());
    }
    effect.level_count = levels;
    effect.level_table = table.data();
  }
};

using StridesFn = void (*)(const ModelDescription*, const ModelEffect*, int32_t*);
using PositionFn = int32_t (*)(int32_t, const ModelEffect*, const int32_t*, int32_t*);
using LabelFn = void (*)(const ModelDescription*, PlotLevelEntry*, int32_t, const ModelEffect*,
                         const int32_t*, int32_t, HostPool*);
struct Build {
  const char* name;
  StridesFn strides;
  PositionFn position;
  LabelFn label;
};
const Build kBuilds[] = {
    {"generic", level_strides_generic, level_position_generic, level_label_build_generic},
    {"avx", level_strides_avx, level_position_avx, level_label_build_avx},
};

// A (3 levels, variable 2) and B (4 levels, variable 5): strides 4 and 1
// whatever the member order; leaving a member out makes the other's stride
// 1. The position is the sum of the strides times the level indices.
TEST(LevelRoutines, StridesAndPositionsInBothBuilds) {
  struct Case {
    std::vector<int32_t> members;
    std::vector<int32_t> selected;  // -1 leaves the member out
    std::vector<int32_t> strides;
    std::vector<int32_t> a_b;  // the level's indices of A and B
    int32_t position;
  };
  const std::vector<int32_t> counts = {2, 2, 3, 2, 2, 4};
  const Case cases[] = {
      {{2, 5}, {0, 0}, {4, 1}, {2, 3}, 11},    {{5, 2}, {0, 0}, {1, 4}, {2, 3}, 11},
      {{2, 5}, {0, -1}, {1, -1}, {2, 3}, 2},   {{2, 5}, {-1, 0}, {-1, 1}, {1, 2}, 2},
      {{2, 5}, {-1, -1}, {-1, -1}, {2, 3}, 0},
  };
  for (const Build& b : kBuilds) {
    for (const Case& c : cases) {
      Model m(c.members, counts, 4);
      std::vector<int32_t> mask = c.selected;
      for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] >= 0) mask[i] = c.members[i];
      }
      b.strides(&m.md, &m.effect, mask.data());
      EXPECT_EQ(mask, c.strides) << b.name;
      // The level whose A and B indices are as given.
      const bool a_first = c.members[0] == 2;
      int32_t level = -1;
      for (int32_t l = 0; l < m.effect.level_count; ++l) {
        const int32_t* row = m.effect.level_table + 2 * l;
        const int32_t a = a_first ? row[0] : row[1];
        const int32_t bb = a_first ? row[1] : row[0];
        if (a == c.a_b[0] && bb == c.a_b[1]) level = l;
      }
      ASSERT_GE(level, 0);
      int32_t out = -7;
      EXPECT_EQ(b.position(level, &m.effect, mask.data(), &out), c.position) << b.name;
      EXPECT_EQ(out, 0) << b.name;  // no constructed member
    }
  }
}

class LevelLabels : public kelvorin_test::HostFixture {
 protected:
  HostPool* pool() { return host_required("test")->default_pool; }
};

// Labels: the selected members' texts without their padding, joined by one
// blank; nothing selected gives the empty label.
TEST_F(LevelLabels, JoinTheSelectedTextsInBothBuilds) {
  Model m({2, 5}, {2, 2, 3, 2, 2, 4}, 8);
  m.texts[2][1] = "Low     ";
  m.texts[5][2] = "2       ";
  m.pointers[2][1] = m.texts[2][1].data();
  m.pointers[5][2] = m.texts[5][2].data();
  const int32_t level = 1 * 4 + 2;  // A = 1, B = 2
  struct Case {
    std::vector<int32_t> mask;
    std::string label;
  };
  const Case cases[] = {
      {{2, 5}, "Low 2"},
      {{2, -1}, "Low"},
      {{-1, 5}, "2"},
      {{-1, -1}, ""},
  };
  for (const Build& b : kBuilds) {
    for (const Case& c : cases) {
      PlotLevelEntry e{};
      e.label_length = -1;
      b.label(&m.md, &e, level, &m.effect, c.mask.data(), 1, pool());
      EXPECT_EQ(e.label_length, static_cast<int32_t>(c.label.size())) << b.name;
      EXPECT_EQ(std::string(e.label != nullptr ? e.label : "", static_cast<size_t>(e.label_length)),
                c.label)
          << b.name;
      if (c.label.empty()) {
        EXPECT_EQ(e.label, nullptr);
      }
    }
  }
}

// A pair joins group 2 exactly when its interval covers zero, the
// boundaries included; a missing limit joins none.
TEST(Diffogram, GroupsOfPairs) {
  struct Case {
    double lower;
    double upper;
    int32_t group;
  };
  const Case cases[] = {
      {-1, 0, 2}, {0, 0, 2}, {0, 3, 2},   {2, 0, 2},    {3, -1, 2},
      {-6, 2, 2}, {1, 2, 1}, {-2, -1, 1}, {kDot, 1, 0}, {-1, kDot, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diffogram_group(c.lower, c.upper), c.group) << c.lower << ", " << c.upper;
  }
}

// The ends lie a quarter of the interval width off the centre, so that x - y
// runs over the difference -+ half the width: the segment meets the diagonal
// exactly when the interval covers zero.
TEST(Diffogram, SegmentEnds) {
  struct Case {
    double ea, eb, lower, upper;
    double ends[4];
  };
  const Case cases[] = {
      {10, 12, -6, 2, {8, 14, 12, 10}},
      {10, 12, -3, -1, {9.5, 12.5, 10.5, 11.5}},
      {10, 12, -4, 0, {9, 13, 11, 11}},
      {kDot, 12, -6, 2, {kDot, 14, kDot, 10}},
  };
  for (const Case& c : cases) {
    double ends[4];
    diffogram_segment(c.ea, c.eb, c.lower, c.upper, ends);
    for (int k = 0; k < 4; ++k) {
      if (missing::is_missing(c.ends[k])) {
        EXPECT_TRUE(missing::is_missing(ends[k])) << k;
      } else {
        EXPECT_DOUBLE_EQ(ends[k], c.ends[k]) << k;
      }
    }
    // The segment crosses the diagonal exactly when the interval covers 0.
    if (!missing::is_missing(c.ea)) {
      const bool crosses = (ends[0] - ends[1]) * (ends[2] - ends[3]) <= 0;
      EXPECT_EQ(crosses, diffogram_group(c.lower, c.upper) == 2);
    }
  }
}

// Decision limits r -+ c from the limits (d - c, d + c) of d = m - r; a side
// without any limit stays at the reference.
TEST(ControlPlot, DecisionLimits) {
  struct Case {
    double m, lower, upper, r;
    bool lower_exist, upper_exist;
    double out[2];
  };
  const Case cases[] = {
      {12, -1, 5, 10, true, true, {7, 13}},      {9, -4, 2, 10, true, true, {7, 13}},
      {12, -1, kDot, 10, true, false, {10, 13}}, {12, kDot, 5, 10, false, true, {7, 10}},
      {12, kDot, 5, 10, true, true, {7, kDot}},
  };
  for (const Case& c : cases) {
    double out[2];
    decision_limits(c.m, c.lower, c.upper, c.r, c.lower_exist, c.upper_exist, out);
    for (int k = 0; k < 2; ++k) {
      if (missing::is_missing(c.out[k])) {
        EXPECT_TRUE(missing::is_missing(out[k]));
      } else {
        EXPECT_DOUBLE_EQ(out[k], c.out[k]);
      }
    }
  }
}

// The checks before anything is created, in their order; the centre of the
// analysis of means is cleared on every return.
TEST(LsmeansPlot, ChecksBeforeAnyOutput) {
  PlotLevelLabel labels[3] = {{1, "a"}, {1, "b"}, {1, "c"}};
  double centre = 5.0;
  auto* some_output = reinterpret_cast<OutputObject*>(&centre);
  struct Case {
    int32_t family;
    int32_t count;
    bool output;
    bool labels;
    double alpha;
    int32_t status;
  };
  const Case cases[] = {
      {-1, 3, true, false, 0.05, 4},      // a diffogram without level labels
      {-1, 3, false, true, 0.05, 4},      // no output object
      {-2, 1, true, true, 0.05, 1},       // a control with one level
      {-3, 1, true, true, 2.0, 1},        // the level count comes before alpha
      {-5, 3, true, true, 1.0000001, 7},  // alpha above 1
      {-5, 3, true, true, -0.1, 7},
      {-5, 3, true, true, 1.0, 4},    // alpha 1 passes; no utility table to read
      {-1, 3, true, true, 0.0, 4},    // alpha 0 passes
      {3, 3, false, false, 0.05, 4},  // a mean plot without output
      {3, 3, true, false, 0.05, 4},   // a mean plot: no estimates, no table
  };
  for (const Case& c : cases) {
    LsmPlotRequest q{};
    q.family = c.family;
    q.count = c.count;
    q.output = c.output ? some_output : nullptr;
    q.level_labels = c.labels ? labels : nullptr;
    q.alpha = c.alpha;
    q.anom_centre = &centre;
    EXPECT_EQ(lsmeans_plot(&q), c.status) << "family " << c.family << " alpha " << c.alpha;
    EXPECT_EQ(q.anom_centre, nullptr);
  }
}

}  // namespace
