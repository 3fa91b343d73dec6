// B-spline knot vectors: equal spacing with and without repeated boundary
// knots, bounds, given lists and their range checks, the basis of lists with
// boundary knots against R's splineDesign, and percentile knots against R's
// quantile(type = 2), unweighted and with frequencies.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "modelbuild/spline_knots.h"
#include "numeric/bspline.h"
#include "tests/support/host_fixture.h"
#include "tests/support/reference_csv.h"

namespace {

using kelvorin_test::read_reference_csv;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Counts the reads and rewinds of utility files while it lives: the two
// slots of the bound host are replaced by counting ones for the time.
class FileCallCounter {
 public:
  FileCallCounter() {
    ServiceGroupTable* t = host_interface()->services;
    read_group_ = t->groups[svc::UtilFileRead.group];
    rewind_group_ = t->groups[svc::Group48Slot8.group];
    reads_.assign(read_group_, read_group_ + t->slot_counts[svc::UtilFileRead.group]);
    rewinds_.assign(rewind_group_, rewind_group_ + t->slot_counts[svc::Group48Slot8.group]);
    real_read_ = reinterpret_cast<Read>(reads_[svc::UtilFileRead.slot]);
    real_rewind_ = reinterpret_cast<Rewind>(rewinds_[svc::Group48Slot8.slot]);
    reads_[svc::UtilFileRead.slot] = reinterpret_cast<void*>(&counted_read);
    rewinds_[svc::Group48Slot8.slot] = reinterpret_cast<void*>(&counted_rewind);
    t->groups[svc::UtilFileRead.group] = reads_.data();
    t->groups[svc::Group48Slot8.group] = rewinds_.data();
    read_count_ = rewind_count_ = 0;
  }
  ~FileCallCounter() {
    ServiceGroupTable* t = host_interface()->services;
    t->groups[svc::UtilFileRead.group] = read_group_;
    t->groups[svc::Group48Slot8.group] = rewind_group_;
  }
  static int reads() { return read_count_; }
  static int rewinds() { return rewind_count_; }

 private:
  using Read = int32_t (*)(void*, void*, int32_t);
  using Rewind = int32_t (*)(void*, int32_t);
  static int32_t counted_read(void* file, void* buffer, int32_t bytes) {
    ++read_count_;
    return real_read_(file, buffer, bytes);
  }
  static int32_t counted_rewind(void* file, int32_t zero) {
    ++rewind_count_;
    return real_rewind_(file, zero);
  }
  void* const* read_group_;
  void* const* rewind_group_;
  std::vector<void*> reads_, rewinds_;
  static inline Read real_read_ = nullptr;
  static inline Rewind real_rewind_ = nullptr;
  static inline int read_count_ = 0;
  static inline int rewind_count_ = 0;
};

class SplineKnots : public kelvorin_test::HostFixture {
 protected:
  // One continuous member with data range [lo, hi], its centre and scale
  // as the levelization makes them.
  void member(double lo, double hi) {
    var_ = ModelVariable{};
    var_.centre = (hi + lo) / 2;
    var_.scale = (hi - lo) / 2;
    var_.smallest = lo;
    var_.largest = hi;
    descriptor_ = VariableDescriptor{};
    descriptor_.name = "x";
    descriptor_.name_length = 1;
    var_.descriptor = &descriptor_;
    model_ = ModelDescription{};
    model_.cont_var_count = 1;
    model_.cont_vars = &var_;
    def_ = SplineDefinition{};
    def_.storedReal1 = kNone;
    def_.storedReal2 = kNone;
    effect_ = ConstructedEffectVar{};
    effect_.name = "s";
    effect_.nameLength = 1;
    effect_.kind = kConstructedSpline;
    effect_.numericCount = 1;
    effect_.numericMembers = &member_index_;
    effect_.spline = &def_;
  }
  // A member with data range [lo, hi] and a copy of the list as its knot
  // list; the case's description, for a trace.
  std::string given(double lo, double hi, int32_t method, int32_t degree,
                    const std::vector<double>& list) {
    std::ostringstream what;
    what << "method " << method << " degree " << degree << " data " << lo << " to " << hi
         << " knots";
    for (double k : list) what << " " << k;
    member(lo, hi);
    list_ = list;
    def_.knotValList = list_.data();
    return what.str();
  }
  std::vector<double> place(int32_t method, int32_t degree, int32_t n, int32_t* result = nullptr) {
    def_.knotOption = static_cast<uint8_t>(method);
    def_.degree = degree;
    def_.storedCount = n;
    const int32_t r = ce_spline_knots(&effect_, &model_, &session().task_pool()->header, &files_);
    if (result != nullptr) *result = r;
    if (r != 0) return {};
    return std::vector<double>(def_.knots[0], def_.knots[0] + def_.knotCounts[0]);
  }
  // The member's sorted values (and frequencies) in a utility file.
  void sorted(const std::vector<double>& values, const std::vector<double>& freqs) {
    HostMemberRecord m{};
    m.flags = kUtilityFileFlags;
    ASSERT_EQ(wqUtilFileOpen(&file_, &m), 0);
    double w = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      wqUtilFileWrite(file_, &values[i], 8);
      if (!freqs.empty()) {
        wqUtilFileWrite(file_, &freqs[i], 8);
        w += freqs[i];
      }
    }
    wqGroup48Slot8(file_, 0);
    files_ = SortedValueFiles{};
    files_.count = 1;
    files_.variable_slots = &slot_;
    files_.sorted_files = &file_;
    files_.observations = static_cast<double>(values.size());
    files_.frequency_sum = w;
  }
  void TearDown() override {
    if (file_ != nullptr) wqUtilFileClose(file_, 1);
    HostFixture::TearDown();
  }

  ModelVariable var_{};
  std::vector<double> list_;
  VariableDescriptor descriptor_{};
  ModelDescription model_{};
  SplineDefinition def_{};
  ConstructedEffectVar effect_{};
  int32_t member_index_ = 0;
  int32_t slot_ = 0;
  void* file_ = nullptr;
  SortedValueFiles files_{};
};

TEST_F(SplineKnots, EqualSpacingWithSentinelsJustOutsideTheData) {
  member(0, 3);
  auto k = place(1, 0, 2);
  ASSERT_EQ(k.size(), 3u);
  EXPECT_EQ(k[0], 1.0);
  EXPECT_EQ(k[1], 2.0);
  EXPECT_GT(k[2], 3.0);
  EXPECT_LT(k[2], 3.0 + 1e-9);
  EXPECT_EQ(def_.columnsPerMember, 3);
  EXPECT_EQ(effect_.columnCount, 3);

  member(0, 2);
  k = place(1, 3, 1);
  ASSERT_EQ(k.size(), 7u);
  EXPECT_EQ(k[0], -2.0);
  EXPECT_EQ(k[1], -1.0);
  EXPECT_LT(k[2], 0.0);
  EXPECT_GT(k[2], -1e-9);
  EXPECT_EQ(k[3], 1.0);
  EXPECT_GT(k[4], 2.0);
  EXPECT_LT(k[4], 2.0 + 1e-9);
  EXPECT_EQ(k[5], 3.0);
  EXPECT_EQ(k[6], 4.0);
  EXPECT_EQ(def_.columnsPerMember, 5);
  // Repeated boundary knots: three just below 0 and three just above 2.
  member(0, 2);
  def_.storedOption = 1;
  k = place(1, 3, 1);
  ASSERT_EQ(k.size(), 7u);
  for (int i : {0, 1, 2}) EXPECT_EQ(k[i], k[2]);
  for (int i : {4, 5, 6}) EXPECT_EQ(k[i], k[4]);
  EXPECT_LT(k[0], 0.0);
  EXPECT_GT(k[6], 2.0);
  // A zero-width range still gets strictly increasing sentinels.
  member(5, 5);
  k = place(1, 2, 0);
  ASSERT_EQ(k.size(), 4u);
  EXPECT_LT(k[1], 5.0);
  EXPECT_GT(k[2], 5.0);
}

TEST_F(SplineKnots, BoundsBeyondTheSentinelsAreUsedOthersIgnored) {
  member(0, 2);
  def_.storedReal1 = -4;
  def_.storedReal2 = 6;
  double list[] = {1.0};
  def_.knotValList = list;
  auto k = place(3, 3, 1);
  ASSERT_EQ(k.size(), 7u);
  EXPECT_EQ(k[0], -4.0);
  EXPECT_NEAR(k[1], -2.0, 1e-9);
  EXPECT_LT(k[2], 0.0);
  EXPECT_EQ(k[3], 1.0);
  EXPECT_GT(k[4], 2.0);
  EXPECT_NEAR(k[5], 4.0, 1e-9);
  EXPECT_EQ(k[6], 6.0);
  member(0, 2);
  def_.storedReal1 = 0;  // not below the lower sentinel: ignored
  def_.knotValList = list;
  k = place(3, 1, 1);
  ASSERT_EQ(k.size(), 3u);
  EXPECT_LT(k[0], 0.0);
}

// A list with boundary knots (method 6) of n knots and degree d is accepted
// when its basis is defined over the data: knots d and n - d + 1, the last
// lower and the first upper boundary knot, differ and enclose the data
// (degree 0: the last knot lies at or above it). Interior knots may lie
// outside the data, and any of these knots on its ends. A refusal names the
// data's range and the knots that must enclose it. The data's ends are the
// values as read: on ranges where centre -/+ half-range misses an end by a
// rounding (15.9 to 16.9 gives 15.899999999999999 back), a knot on that end
// lies within the data for both kinds of list.
TEST_F(SplineKnots, GivenListsOutsideTheDataAreRefused) {
  struct Case {
    double lo, hi;  // the data's range
    int32_t method;
    int32_t degree;
    std::vector<double> list;
    int32_t message;   // 0: accepted
    std::string args;  // of the message, separated by blanks
  };
  const int32_t kOutside = kMsgKnotListWithBoundaryOutside;
  const int32_t kLast = kMsgKnotListWithBoundaryLast;
  const int32_t kShort = kMsgSplineBoundaryListShort;
  const std::vector<Case> cases{
      {0, 2, 3, 2, {-1, 1}, kMsgKnotListOutside, "x"},
      {0, 2, 3, 2, {0.5, 3}, kMsgKnotListOutside, "x"},
      {0, 2, 3, 2, {0, 2}, 0, ""},
      {0, 2, 4, 2, {0.25, 0.5}, 0, ""},
      {0, 2, 6, 1, {-1, 0.5, 1.5, 3}, 0, ""},
      {0, 2, 6, 1, {-1, -0.5, 1.5, 3}, 0, ""},
      {0, 2, 6, 1, {-1, -0.5, 1, 1.5}, kOutside, "x 0 2 1 1 -1 4 1.5"},
      {0, 2, 6, 1, {0.5, 1, 2, 3}, kOutside, "x 0 2 1 1 0.5 4 3"},
      // Clamped cubics, the end knots given four times or three times.
      {1, 9, 6, 3, {0, 0, 0, 0, 5, 10, 10, 10, 10}, 0, ""},
      {0, 10, 6, 3, {0, 0, 0, 0, 5, 10, 10, 10, 10}, 0, ""},
      {0, 10, 6, 3, {0, 0, 0, 5, 10, 10, 10}, 0, ""},
      {-0.5, 10, 6, 3, {0, 0, 0, 5, 10, 10, 10}, kOutside, "x -0.5 10 3 3 0 5 10"},
      {0, 10.5, 6, 3, {0, 0, 0, 5, 10, 10, 10}, kOutside, "x 0 10.5 3 3 0 5 10"},
      // Knots 3 and 5 on the data's ends; an interior knot repeated.
      {1, 9, 6, 3, {-1, 0, 1, 5, 9, 10, 11}, 0, ""},
      {0, 10, 6, 2, {0, 0, 3, 3, 3, 7, 10, 10}, 0, ""},
      // The two knots the same: no interval to define the basis on.
      {5, 5, 6, 1, {5, 5}, kOutside, "x 5 5 1 1 5 2 5"},
      // Degree 0: the first column takes the values below the first knot.
      {0, 2, 6, 0, {5}, 0, ""},
      {0, 2, 6, 0, {-1, 2}, 0, ""},
      {0, 2, 6, 0, {1}, kLast, "x 0 2 1"},
      // Too short to hold the boundary knots: refused, not read outside.
      {0, 2, 6, 2, {1, 2}, kShort, "2 4"},
      {0, 2, 6, 3, {-1, -1, -1, 3, 3}, kShort, "3 6"},
      {0, 2, 6, 0, {}, kShort, "0 1"},
      // Knots on the data's ends, whose centre -/+ half-range lies below the
      // smallest value (15.9, -5.8 .. -5.5), above it (-5.8 .. -5.6), below
      // the largest (-5 .. -4.8) or above it (-6 .. -5.7).
      {15.9, 16.9, 6, 1, {15.9, 16.4, 16.9}, 0, ""},
      {-5.8, -5.5, 6, 3, {-5.8, -5.8, -5.8, -5.6, -5.5, -5.4, -5.3}, 0, ""},
      {-6, -5.7, 6, 2, {-6.5, -6, -5.85, -5.7, -5.2}, 0, ""},
      {-6, -5.7, 6, 0, {-5.9, -5.7}, 0, ""},
      {-5.8, -5.6, 3, 3, {-5.8, -5.7}, 0, ""},
      {-5, -4.8, 3, 3, {-4.9, -4.8}, 0, ""},
      // Exactly: a knot one step above the smallest value is still refused.
      {15.9,
       16.9,
       6,
       1,
       {std::nextafter(15.9, 16.0), 16.4, 16.9},
       kOutside,
       "x 15.9 16.899999999999999 1 1 15.900000000000002 3 16.899999999999999"},
      {-5, -4.8, 3, 3, {-4.9, -4.79}, kMsgKnotListOutside, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(given(c.lo, c.hi, c.method, c.degree, c.list));
    const std::vector<double>& list = c.list;
    int32_t result = -1;
    const size_t before = message_args(kMessageGroupModelBuild, c.message ? c.message : 63).size();
    const auto k = place(c.method, c.degree, static_cast<int32_t>(list.size()), &result);
    EXPECT_EQ(result, c.message ? 1 : 0);
    if (c.message != 0) {
      const auto issued = message_args(kMessageGroupModelBuild, c.message);
      ASSERT_EQ(issued.size(), before + 1);
      std::string args;
      for (const std::string& a : issued.back()) args += (args.empty() ? "" : " ") + a;
      EXPECT_EQ(args, c.args);
      EXPECT_GE(model_.worst_status, 112);
    } else if (c.method == 4) {
      EXPECT_EQ(k[static_cast<size_t>(c.degree)], 0.5);
      EXPECT_EQ(k[static_cast<size_t>(c.degree) + 1], 1.0);
    } else if (c.method == 6) {
      EXPECT_EQ(k, list);
      const auto n = static_cast<int32_t>(list.size());
      EXPECT_EQ(def_.columnsPerMember, c.degree == 0 ? n : n - c.degree + 1);
    }
  }
}

// Columns that are 0 over the whole range of the data (their knots lie at or
// beyond its ends) are named in a note, numbered within the effect; a basis
// without such columns draws none. A clamped cubic given with four copies of
// each end has its first and last column 0 (R's splineDesign, case 1 of
// tests/reference/constructed/make_knot_vectors.R), three copies none;
// interior knots beyond the data leave the hat functions there 0, and so
// does degree 0 beyond its first and last knot. A LIST knot on the data's
// largest value leaves the last column, between it and the boundary knot
// just above the data, 0 there too.
TEST_F(SplineKnots, ColumnsThatAreZeroOverTheDataAreNamedInANote) {
  struct Case {
    double lo, hi;
    int32_t method;
    int32_t degree;
    std::vector<double> list;
    std::string columns;  // "": no note
  };
  const std::vector<Case> cases{
      {0, 10, 6, 3, {0, 0, 0, 0, 5, 10, 10, 10, 10}, "1 7"},
      {1, 9, 6, 3, {0, 0, 0, 0, 5, 10, 10, 10, 10}, "1 7"},
      {0, 10, 6, 3, {0, 0, 0, 5, 10, 10, 10}, ""},
      {0, 10, 6, 2, {0, 0, 0, 3, 3, 3, 7, 10, 10}, "1"},
      {0, 2, 6, 1, {-3, -2, -1, 0, 1, 2, 3, 4}, "1 2 3 7 8"},
      {0, 2, 6, 0, {-1, 1, 3, 5}, "1 4"},
      {0, 2, 6, 0, {1, 3}, ""},
      {0, 2, 3, 1, {1, 2}, "4"},
      {0, 2, 3, 3, {0.5, 1.5}, ""},
      {0, 2, 1, 3, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(given(c.lo, c.hi, c.method, c.degree, c.list));
    const size_t before = message_args(kMessageGroupModelBuild, kMsgSplineColumnsZero).size();
    const int32_t n = c.method == 1 ? 3 : static_cast<int32_t>(c.list.size());
    int32_t result = -1;
    place(c.method, c.degree, n, &result);
    ASSERT_EQ(result, 0);
    const auto issued = message_args(kMessageGroupModelBuild, kMsgSplineColumnsZero);
    if (c.columns.empty()) {
      EXPECT_EQ(issued.size(), before);
      continue;
    }
    ASSERT_EQ(issued.size(), before + 1);
    ASSERT_EQ(issued.back().size(), 2u);
    EXPECT_EQ(issued.back()[0], "s");
    EXPECT_EQ(issued.back()[1], c.columns);
  }
}

// The basis of accepted lists with boundary knots against R's splineDesign
// (tests/reference/constructed/make_knot_vectors.R): the basis of order d + 1
// on the list with one more knot beyond each end, at points that run over the
// whole basic interval, its ends included. A clamped cubic given with four
// copies of each end knot has R's columns on the same knots between two
// columns of zeros; given with three copies it has R's columns alone. At an
// upper end repeated d + 1 times the values are the limits from the left.
TEST_F(SplineKnots, GivenKnotVectorsGiveTheBasisOfRsSplineDesign) {
  const std::vector<std::vector<double>> lists{{0, 0, 0, 0, 5, 10, 10, 10, 10},
                                               {0, 0, 0, 5, 10, 10, 10},
                                               {-1, 0, 1, 5, 9, 10, 11},
                                               {0, 0, 3, 3, 3, 7, 10, 10},
                                               {0, 0, 4, 10, 10}};
  const auto table = read_reference_csv("constructed/knot_vectors.csv");
  ASSERT_EQ(table.rows.size(), 51u);
  const int first = table.column("b1");
  ASSERT_GE(first, 0);
  for (size_t c = 0; c < lists.size(); ++c) {
    std::vector<std::vector<double>> rows;
    for (const auto& row : table.rows) {
      if (row[0] == static_cast<double>(c + 1)) rows.push_back(row);
    }
    ASSERT_FALSE(rows.empty()) << "case " << c + 1;
    const auto d = static_cast<int32_t>(rows[0][1]);
    double lo = rows[0][2], hi = rows[0][2];
    for (const auto& row : rows) {
      lo = std::min(lo, row[2]);
      hi = std::max(hi, row[2]);
    }
    member(lo, hi);
    std::vector<double> list = lists[c];
    def_.knotValList = list.data();
    const auto n = static_cast<int32_t>(list.size());
    const auto knots = place(6, d, n);
    ASSERT_EQ(knots, list) << "case " << c + 1;
    const int32_t columns = def_.columnsPerMember;
    ASSERT_EQ(columns, n - d + 1);
    for (const auto& row : rows) {
      const double x = row[2];
      std::vector<double> got(static_cast<size_t>(columns), 0.0);
      std::vector<double> b(static_cast<size_t>(d) + 1), work(2 * static_cast<size_t>(d) + 1);
      int32_t pos = d;
      EXPECT_EQ(bspline_basis(x, d, n, &pos, knots.data(), b.data(), work.data(), work.data() + d),
                kBsplineInside);
      ASSERT_LE(pos, columns - 1);
      std::copy(b.begin(), b.end(), got.begin() + (pos - d));
      double sum = 0.0;
      for (int32_t j = 0; j < columns; ++j) {
        EXPECT_NEAR(got[static_cast<size_t>(j)], row[static_cast<size_t>(first + j)], 1e-15)
            << "case " << c + 1 << " x " << x << " column " << j + 1;
        sum += got[static_cast<size_t>(j)];
      }
      EXPECT_NEAR(sum, 1.0, 1e-15) << "case " << c + 1 << " x " << x;
    }
  }
}
TEST_F(SplineKnots, PercentileKnotsMatchRQuantileType2WithAndWithoutFrequencies) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/levelize/knots.txt");
  std::string line;
  std::vector<double> values;
  std::vector<double> freqs;
  std::vector<std::vector<double>> knots;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string tag;
    row >> tag;
    std::vector<double> v;
    for (double x; row >> x;) v.push_back(x);
    if (tag == "values") values = v;
    if (tag == "freqs") freqs = v;
    if (tag == "knot") knots.push_back(v);
  }
  ASSERT_EQ(knots.size(), 11u);
  std::vector<size_t> order(values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return values[a] < values[b]; });
  std::vector<double> sv;
  std::vector<double> sf;
  for (size_t i : order) {
    sv.push_back(values[i]);
    sf.push_back(freqs[i]);
  }
  std::vector<double> percents;
  for (const auto& k : knots) percents.push_back(k[0]);
  for (bool weighted : {false, true}) {
    member(sv.front(), sv.back());
    sorted(sv, weighted ? sf : std::vector<double>{});
    def_.percentileForm = 1;
    def_.percents = percents.data();
    const auto k = place(5, 0, static_cast<int32_t>(percents.size()));
    ASSERT_EQ(k.size(), percents.size() + 1);
    for (size_t i = 0; i < percents.size(); ++i) {
      EXPECT_EQ(k[i], knots[i][weighted ? 2 : 1])
          << (weighted ? "weighted " : "") << "percentile " << percents[i];
    }
    wqUtilFileClose(file_, 1);
    file_ = nullptr;
  }
  // The small cases: 1, 2, 3, 4 at 50 is 2.5, at 40 is 2; 1, 2, 3, 4, 5 at
  // 50 is 3; 1, 2 with frequencies 3, 1 at 50 is 1.
  struct Small {
    std::vector<double> v, f;
    double p, knot;
  };
  const std::vector<Small> small{{{1, 2, 3, 4}, {}, 50, 2.5},
                                 {{1, 2, 3, 4}, {}, 40, 2},
                                 {{1, 2, 3, 4, 5}, {}, 50, 3},
                                 {{1, 2, 3, 4}, {1, 1, 1, 1}, 50, 2.5},
                                 {{1, 2}, {3, 1}, 50, 1}};
  for (const Small& s : small) {
    member(s.v.front(), s.v.back());
    sorted(s.v, s.f);
    double p = s.p;
    def_.percentileForm = 1;
    def_.percents = &p;
    const auto k = place(5, 0, 1);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0], s.knot) << s.v.size() << " values at " << s.p;
    wqUtilFileClose(file_, 1);
    file_ = nullptr;
  }
}

TEST_F(SplineKnots, PercentileKnotsWithFrequenciesReadTheRecordsForwardOnce) {
  // 400 records with frequencies 1 to 3 and 9 percentile knots, with and
  // without the equal-spacing form: one rewind and each record read at most
  // once for the member (rewinding for every knot reads about 9 x 200). A
  // list that falls back (90 after 10) rewinds for it and still gives the
  // knots that each percentile gets alone.
  std::vector<double> values, freqs;
  for (int i = 0; i < 400; ++i) {
    values.push_back(0.25 * i);
    freqs.push_back(1 + i % 3);
  }
  std::vector<double> up{5, 10, 12.5, 25, 50, 62.5, 75, 90, 99};
  std::vector<double> back{10, 90, 50, 5};
  std::vector<double> alone;
  member(values.front(), values.back());
  sorted(values, freqs);
  for (double p : up) {
    int32_t status = 0;
    alone.push_back(percentile_knot(file_, p / 100, files_.frequency_sum, true, &status));
    ASSERT_EQ(status, 0);
  }
  for (int form : {1, 2}) {
    def_.percentileForm = form;
    def_.percents = up.data();
    std::vector<double> k;
    {
      FileCallCounter counter;
      k = place(5, 0, static_cast<int32_t>(up.size()));
      EXPECT_EQ(FileCallCounter::rewinds(), 1) << "form " << form;
      EXPECT_LE(FileCallCounter::reads(), 400) << "form " << form;
    }
    ASSERT_EQ(k.size(), up.size() + 1);
    if (form == 1) {
      for (size_t i = 0; i < up.size(); ++i) EXPECT_EQ(k[i], alone[i]) << up[i];
    }
  }
  def_.percentileForm = 1;
  def_.percents = back.data();
  const auto k = place(5, 0, static_cast<int32_t>(back.size()));
  ASSERT_EQ(k.size(), back.size() + 1);
  for (size_t i = 0; i < back.size(); ++i) {
    const size_t at = std::find(up.begin(), up.end(), back[i]) - up.begin();
    EXPECT_EQ(k[i], alone[at]) << back[i];
  }
}

}  // namespace
