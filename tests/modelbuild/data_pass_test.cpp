// The levelization data pass over a CSV data set: percentile knots against R's
// quantile(type = 2) with and without frequencies and weights, standardization
// sums and polynomial centres and scales against numpy, B-spline columns after
// the pass against splines::bs (tests/reference/levelize/make_data_pass.R and
// make_data_pass_sums.py), truncated-power and natural column counts and knot
// checks, the multimember level union, collections, LAG subject-by-period
// tables worked out by hand, and the host sort the pass runs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "host/message_numbers.h"
#include "host/sort_request.h"
#include "modelbuild/data_pass.h"
#include "modelbuild/driver.h"
#include "modelbuild/reader_setup.h"
#include "modelbuild/spline_knots.h"
#include "tests/design/design_fixture.h"

namespace {

using design_test::ClassVar;
using design_test::ContVar;

// Stands for a missing value in sort records and for an unset bound in spline definitions. It
// compares unequal even to itself, so checks on missing records have to go by another field.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::string reference_path(const std::string& name) {
  return std::string(KELVORIN_REFERENCE_DIR) + "/levelize/" + name;
}

// A file that cannot be opened gives an empty string and no error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lines of a fixture file, split into words.
std::vector<std::vector<std::string>> fixture(const std::string& name) {
  // Blank lines are dropped, so every row has a first word and r[0] is valid for callers. A file
  // that cannot be opened gives no rows, which is why tests that loop over rows also check how
  // many they found.
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(reference_path(name));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Converts the words from position `from` to the end of the row. std::stod throws on a word that
// does not start with a number, so `from` must lie past the row's key words.
std::vector<double> numbers(const std::vector<std::string>& row, size_t from) {
  std::vector<double> v;
  for (size_t i = from; i < row.size(); ++i) v.push_back(std::stod(row[i]));
  return v;
}

// Tests here load data, build the model, install weights, frequencies and constructed effects, run
// the pass and then read the results. The design state and model keep bare pointers to weight_,
// freq_ and constructed_, which is why those are members of the fixture. Spline, polynomial and
// sums records belong to the test and must live as long as the pass uses them.
class LevelizeDataPass : public design_test::DesignFixture {
 protected:
  // The reference data set with x and z as continuous variables (centre and
  // half-range of their data) and g as classification variable.
  void reference_model(uint8_t coding = 0) {
    data(read_file(reference_path("data_pass.csv")));
    std::map<std::string, std::pair<double, double>> centre;
    for (const auto& r : fixture("data_pass_sums.txt")) {
      // A centre row holds the variable's name, its centre and its half-range. The map lookups
      // below would quietly give 0 and 0 for a name that is not in the file.
      if (r[0] == "centre") centre[r[1]] = {std::stod(r[2]), std::stod(r[3])};
    }
    model({ClassVar("g", {"a", "b", "c"})},
          {ContVar("x", centre["x"].first, centre["x"].second),
           ContVar("z", centre["z"].first, centre["z"].second)},
          {}, coding);
    reading();
  }

  // The pass reads through the design state's start and next-record entries.
  void reading() {
    state_.start_entry = reinterpret_cast<void*>(&start_direct_read);
    state_.next_record_entry = reinterpret_cast<void*>(&read_next_record_direct);
  }

  void use_weight(const std::string& name) {
    // Cleared first, so nothing from an earlier round of the same test stays in the record.
    weight_ = ModelVariable{};
    weight_.descriptor = describe(name);
    state_.weight_vars = &weight_;
    state_.weight_count = 1;
  }
  void use_frequency(const std::string& name) {
    freq_ = ModelVariable{};
    freq_.descriptor = describe(name);
    // A single pointer, unlike the weights, which are an array with a count.
    state_.freq_var = &freq_;
  }

  // Installs the constructed effects.
  void constructed(std::vector<ConstructedEffectVar> effects) {
    // The records are moved into the fixture, and the pass fills them there. Results must be read
    // from constructed_, not from the record the test passed in, and a later call ends the life of
    // the earlier records.
    constructed_ = std::move(effects);
    model_.constructed_count = static_cast<int32_t>(constructed_.size());
    model_.constructed = constructed_.data();
  }

  // The effect keeps the pointer S without copying, so the knots and column counts made by the
  // pass are read from the caller's own definition. It is marked as head of its group; a test that
  // wants a continuation record clears that flag.
  ConstructedEffectVar spline_effect(SplineDefinition* S, std::vector<int32_t> members) {
    ConstructedEffectVar e{};
    e.kind = kConstructedSpline;
    e.isGroupHead = 1;
    e.numericCount = static_cast<int32_t>(members.size());
    e.numericMembers = store(members);
    e.spline = S;
    e.name = "s";
    e.nameLength = 1;
    e.primaryName = "s";
    e.primaryNameLength = 1;
    return e;
  }

  // A POLYNOMIAL effect "poly" of continuous variable 0, standardized by
  // `method` from `info` (which covers that variable and is installed as the
  // model's plain or weighted sums).
  ConstructedEffectVar polynomial_effect(PolynomialDefinition* P, int32_t method,
                                         StandardizationInfo* info) {
    // One list holding variable 0 serves as both the variables covered by the sums and the members
    // of the effect, so the two cannot differ.
    int32_t* covered = store(std::vector<int32_t>{0});
    info->std_count = 1;
    info->std_ints = covered;
    (method == 2 ? model_.standardization_weighted : model_.standardization) = info;
    // Method 2 works from the weighted sums and gets `info` installed there; for any other value
    // it goes in as the plain sums.
    P->standardizeMethod = method;
    P->variableCount = 1;
    ConstructedEffectVar e{};
    e.kind = kConstructedPolynomial;
    e.inputCount = 1;
    e.numericCount = 1;
    e.numericMembers = covered;
    e.polynomial = P;
    e.primaryName = "poly";
    e.primaryNameLength = 4;
    return e;
  }

  static SplineDefinition truncated(int32_t method, int32_t k, int32_t degree) {
    SplineDefinition S{};
    S.basis = 2;
    S.knotOption = static_cast<uint8_t>(method);
    S.knotValueCount = k;
    S.degree = degree;
    // The columns expected in these tests show the effect of this field without the natural
    // option: 0 gives only the k knot columns, 1 adds one per degree, and 2 adds the constant as
    // well. With k = 3 and degree 2, the last two give 5 and 6.
    S.polynomialTerms = 2;
    S.storedReal1 = kNone;
    S.storedReal2 = kNone;
    return S;
  }

  ModelVariable weight_{};
  ModelVariable freq_{};
  std::vector<ConstructedEffectVar> constructed_;
};

TEST_F(LevelizeDataPass, PercentileKnotsMatchRQuantileType2WithFrequenciesAndWeights) {
  std::map<std::string, std::vector<double>> expected;
  for (const auto& r : fixture("data_pass_knots.txt")) {
    if (r[0] == "knots") expected[r[1] + " " + r[2]] = numbers(r, 3);
  }
  // Three cases in two forms make six rows, and the values for z used by the next test are the
  // seventh.
  ASSERT_EQ(expected.size(), 7u);
  std::vector<double> percents{10, 25, 50, 62.5, 90};
  for (const std::string kase : {"plain", "freq", "weightfreq"}) {
    for (const std::string form : {"list", "equal"}) {
      reference_model();
      if (kase != "plain") use_frequency("f");
      if (kase == "weightfreq") use_weight("w");
      // The list form asks for one knot per given percent, hence 5. The equal form asks for 4, so
      // the two forms also differ in their number of knots and columns.
      SplineDefinition S = truncated(5, form == "list" ? 5 : 4, 1);
      S.percentileForm = form == "list" ? 1 : 2;
      S.percents = percents.data();
      S.percentCount = 5;
      constructed({spline_effect(&S, {0})});
      ASSERT_EQ(levelize_data_pass(&state_), 0) << kase << " " << form;
      const auto& want = expected[kase + " " + form];
      ASSERT_EQ(S.knotCounts[0], static_cast<int32_t>(want.size()));
      for (size_t j = 0; j < want.size(); ++j) {
        // Exact equality is right here: a type 2 quantile is either an observed value or the mean
        // of two neighbouring ones, with no interpolation that could round differently.
        EXPECT_EQ(S.knots[0][j], want[j]) << kase << " " << form << " knot " << j;
      }
      // Knots, then the degree's power and the constant: k + 1 + 1 columns.
      EXPECT_EQ(S.columnsPerMember, S.knotValueCount + 2);
      // The effect has a single member, so its total equals the columns per member.
      EXPECT_EQ(constructed_[0].columnCount, S.columnsPerMember);
      EXPECT_EQ(constructed_[0].valueCount, S.columnsPerMember);
      EXPECT_NE(constructed_[0].values, nullptr);
      // Closes this round's data set before the next reference_model reads the file again.
      wqDataSetClose(ds_, 0);
    }
  }
}

TEST_F(LevelizeDataPass, EveryVariableOfASplitPercentileSplineIsCollected) {
  // A spline of x and z split into one record per variable: only the first
  // record is the statement's head, the second still needs z's values.
  std::vector<double> want;
  for (const auto& r : fixture("data_pass_knots.txt")) {
    if (r[0] == "knots" && r[1] == "plainz") want = numbers(r, 3);
  }
  ASSERT_EQ(want.size(), 5u);
  reference_model();
  std::vector<double> percents{10, 25, 50, 62.5, 90};
  // Each record has a definition of its own, so the knots of z cannot land in those of x.
  SplineDefinition S[2] = {truncated(5, 5, 1), truncated(5, 5, 1)};
  for (SplineDefinition& d : S) {
    d.percentileForm = 1;
    d.percents = percents.data();
    d.percentCount = 5;
  }
  ConstructedEffectVar first = spline_effect(&S[0], {0});
  ConstructedEffectVar second = spline_effect(&S[1], {1});
  first.split = second.split = 1;
  // Clearing the flag makes this a continuation record. Collecting values for group heads alone
  // would leave it without z's data.
  second.isGroupHead = 0;
  constructed({first, second});
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  // Knots are indexed by the member's position in its own record, so z is at 0 here although it is
  // continuous variable 1.
  EXPECT_EQ(std::vector<double>(S[1].knots[0], S[1].knots[0] + 5), want);
}

TEST_F(LevelizeDataPass, StandardizationSumsAndPolynomialScalesMatchNumpyOnValuesAsRead) {
  std::map<std::string, std::vector<double>> want;
  for (const auto& r : fixture("data_pass_sums.txt")) {
    // These rows set up the model in reference_model and hold no expected results.
    if (r[0] == "centre") continue;
    // "totals kind ...", "kind var ...", "poly kind var ...".
    const size_t words = r[0] == "poly" ? 3 : 2;
    // The key is the leading words joined by blanks, such as "plain x" or "poly weighted z"; the
    // remaining words of the row are the numbers.
    std::string key = r[0];
    for (size_t w = 1; w < words; ++w) key += " " + r[w];
    want[key] = numbers(r, words);
  }
  // The fetch would standardize the values; the pass reads them as they are
  // and leaves the caller's setting as it was.
  reference_model(0);
  use_weight("w");
  use_frequency("f");
  std::vector<int32_t> covered{0, 1};
  StandardizationInfo plain{};
  StandardizationInfo weighted{};
  for (StandardizationInfo* info : {&plain, &weighted}) {
    info->std_count = 2;
    info->std_ints = covered.data();
  }
  model_.standardization = &plain;
  model_.standardization_weighted = &weighted;
  // Room for the results, provided by the test: the first index is the kind of sums, the second
  // the variable.
  std::vector<double> centres[2] = {std::vector<double>(2), std::vector<double>(2)};
  std::vector<double> scales[2] = {std::vector<double>(2), std::vector<double>(2)};
  PolynomialDefinition P[2]{};
  std::vector<ConstructedEffectVar> effects;
  for (int i = 0; i < 2; ++i) {
    // The first polynomial takes method 1, the plain sums, and the second method 2, the weighted
    // ones. This matches the order of `infos` and `kinds` below.
    P[i].standardizeMethod = static_cast<uint8_t>(i + 1);
    P[i].centres = centres[i].data();
    P[i].scales = scales[i].data();
    P[i].variableCount = 2;
    ConstructedEffectVar e{};
    e.kind = kConstructedPolynomial;
    e.inputCount = 2;
    e.numericCount = 2;
    e.numericMembers = covered.data();
    e.polynomial = &P[i];
    effects.push_back(e);
  }
  constructed(effects);
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  EXPECT_EQ(model_.coding_flags & kCodingNoStandardize, 0);
  auto near = [](double got, double ref) {
    // The tolerance is relative for references above 1 in size and absolute below. A reference of
    // 5000 allows 5e-9, while one near 0, as a centred sum can be, still allows 1e-12.
    EXPECT_NEAR(got, ref, 1e-12 * std::max(1.0, std::fabs(ref)));
  };
  const char* names[2] = {"x", "z"};
  const char* kinds[2] = {"plain", "weighted"};
  StandardizationInfo* infos[2] = {&plain, &weighted};
  for (int k = 0; k < 2; ++k) {
    const auto& totals = want[std::string("totals ") + kinds[k]];
    // Frequencies and observation counts are whole numbers, so they are compared exactly; the sum
    // of weights may round and is not.
    EXPECT_EQ(infos[k]->sum_freqs, totals[0]) << kinds[k];
    EXPECT_EQ(infos[k]->obs_count, totals[1]) << kinds[k];
    near(infos[k]->sum_weights, totals[2]);
    for (int v = 0; v < 2; ++v) {
      const auto& s = want[std::string(kinds[k]) + " " + names[v]];
      near(infos[k]->centered_sums[v], s[0]);
      near(infos[k]->centered_squares[v], s[1]);
      const auto& p = want[std::string("poly ") + kinds[k] + " " + names[v]];
      near(centres[k][static_cast<size_t>(v)], p[0]);
      near(scales[k][static_cast<size_t>(v)], p[1]);
    }
  }
}

TEST_F(LevelizeDataPass, BothBuildsGiveTheSameBits) {
  std::vector<double> percents{10, 25, 50, 62.5, 90};
  std::vector<int32_t> covered{0, 1};
  struct Result {
    std::vector<double> knots, sums;
  };
  // Runs one build of the pass on a freshly built model, so the second run starts from the same
  // state as the first.
  auto run = [&](int32_t (*pass)(DesignState*)) {
    reference_model();
    use_weight("w");
    use_frequency("f");
    SplineDefinition S = truncated(5, 5, 1);
    S.percentileForm = 1;
    S.percents = percents.data();
    S.percentCount = 5;
    constructed({spline_effect(&S, {0})});
    StandardizationInfo info{};
    info.std_count = 2;
    info.std_ints = covered.data();
    model_.standardization_weighted = &info;
    // An ASSERT macro returns without a value and so cannot be used in a lambda that returns a
    // Result.
    EXPECT_EQ(pass(&state_), 0);
    Result r;
    // Results are copied out before the data set is closed and before S and info, which are local
    // to the lambda, go away.
    r.knots.assign(S.knots[0], S.knots[0] + 5);
    r.sums = {info.centered_sums[0], info.centered_sums[1], info.centered_squares[0],
              info.centered_squares[1], info.sum_weights};
    wqDataSetClose(ds_, 0);
    return r;
  };
  const Result a = run(&levelize_data_pass_generic);
  const Result b = run(&levelize_data_pass_avx);
  // A comparison of bytes is stricter than ==: it tells 0.0 from -0.0 and treats equal missing
  // values as equal.
  EXPECT_EQ(std::memcmp(a.knots.data(), b.knots.data(), 8 * a.knots.size()), 0);
  EXPECT_EQ(std::memcmp(a.sums.data(), b.sums.data(), 8 * a.sums.size()), 0);
}

TEST_F(LevelizeDataPass, BsplineColumnsAfterThePassMatchRBs) {
  // Without standardization the inputs keep the units of the data, which the comparison with R's
  // columns and the check on x below both need.
  reference_model(kCodingNoStandardize);
  std::vector<double> percents{25, 50, 75};
  SplineDefinition S{};
  S.basis = 1;
  S.knotOption = 5;
  S.degree = 3;
  S.storedOption = 1;  // repeated boundary knots, as bs() places them
  S.storedCount = 3;
  S.knotValueCount = 3;
  S.percentileForm = 1;
  S.percents = percents.data();
  S.percentCount = 3;
  S.storedReal1 = kNone;
  S.storedReal2 = kNone;
  constructed({spline_effect(&S, {0})});
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  ConstructedEffectVar& e = constructed_[0];
  // Three inner knots, degree 3 and one more make 7 columns, the full basis with its intercept
  // column.
  ASSERT_EQ(e.columnCount, 7);
  ASSERT_EQ(e.valueCount, 7);
  int rows = 0;
  for (const auto& r : fixture("data_pass_knots.txt")) {
    if (r[0] != "bs") continue;
    const auto v = numbers(r, 1);
    // A bs row holds the observation number, the value of x and then the seven basis columns.
    ASSERT_EQ(fetch(static_cast<int64_t>(v[0])), 0u) << v[0];
    // Makes sure the right observation was fetched before its columns are compared.
    ASSERT_EQ(state_.inputs[0], v[1]);
    // Works from the inputs of the observation last fetched, so it has to follow fetch().
    ce_fill_columns(&state_, &e);
    for (int c = 0; c < 7; ++c) {
      EXPECT_NEAR(e.values[c], v[static_cast<size_t>(2 + c)], 1e-9)
          << "row " << v[0] << " col " << c;
    }
    ++rows;
  }
  // Guards against a fixture file without bs rows, for which the loop would pass without checking
  // anything.
  EXPECT_EQ(rows, 25);
}

TEST_F(LevelizeDataPass, TruncatedPowerAndNaturalColumnsAndKnotChecks) {
  // x spans 0 .. 8 (centre 4, half-range 4).
  data("x\n0\n2\n2\n5\n8\n");
  model({}, {ContVar("x", 4, 4)}, {}, 0);
  reading();
  struct Case {
    uint8_t natural;
    int32_t method;
    std::vector<double> list;  // given values or fractions
    int32_t k;
    // Goes to polynomialTerms and decides which columns join those of the knots.
    uint8_t poly;
    int32_t degree;
    int32_t result;
    int32_t columns;  // per member
    std::vector<double> knots;
    // The message expected with the result; 0 leaves the message count unchecked.
    int32_t message;
  };
  // Method 1 spaces k knots evenly inside the range: three on 0 to 8 lie at 2, 4 and 6. Method 4
  // takes fractions of the range, so 0.25 gives 0 + 0.25 * 8 = 2. Method 3 takes the knots as
  // given: the ends 0 and 8 are accepted, while -1 and 9 lie outside and give 3. Equal neighbours
  // such as 1, 1, 5 are refused for a natural spline of three knots.
  const std::vector<Case> cases{
      {1, 1, {}, 3, 2, 3, 0, 3, {2, 4, 6}, 0},        // natural, 3 knots, part 2: 3 columns
      {0, 1, {}, 3, 2, 2, 0, 6, {2, 4, 6}, 0},        // k + degree + 1
      {0, 1, {}, 3, 1, 2, 0, 5, {2, 4, 6}, 0},        // k + degree
      {0, 4, {0.25, 0.5}, 2, 0, 3, 0, 2, {2, 4}, 0},  // fractions of the range
      {1, 3, {1, 1, 5}, 3, 1, 3, 3, 0, {}, kMsgSplineNaturalNeighbourKnots},
      {1, 3, {1, 1}, 2, 1, 3, 0, 1, {1, 1}, 0},  // two knots: no neighbour check
      {0, 3, {-1, 5}, 2, 0, 1, 3, 0, {}, kMsgKnotListOutside},
      {0, 3, {1, 9}, 2, 0, 1, 3, 0, {}, kMsgKnotListOutside},
      {0, 3, {0, 8}, 2, 0, 1, 0, 2, {0, 8}, 0},
      {0, 6, {0, 8}, 2, 0, 1, 3, 0, {}, 0},  // not a method of this basis
  };
  for (const Case& c : cases) {
    SplineDefinition S = truncated(c.method, c.k, c.degree);
    S.natural = c.natural;
    S.polynomialTerms = c.poly;
    // A copy that can be written to, since the definition takes a plain pointer to double and the
    // cases are const.
    std::vector<double> list = c.list;
    S.knotValList = list.data();
    constructed({spline_effect(&S, {0})});
    // Reset in each round, so the status left by an earlier failing case cannot satisfy the check
    // below.
    model_.worst_status = 0;
    // Messages pile up over the rounds, and two cases expect the same one, so the count is
    // compared with its value before the pass.
    const size_t before =
        c.message != 0 ? message_args(kMessageGroupModelBuild, c.message).size() : 0;
    EXPECT_EQ(levelize_data_pass(&state_), c.result) << c.method << " " << c.k;
    if (c.message != 0) {
      EXPECT_EQ(message_args(kMessageGroupModelBuild, c.message).size(), before + 1);
    }
    if (c.message == kMsgKnotListOutside) {
      EXPECT_GE(model_.worst_status, 112);
    }
    // A case that fails has no finished knots to compare.
    if (c.result != 0) continue;
    EXPECT_EQ(S.columnsPerMember, c.columns);
    EXPECT_EQ(S.knotCounts[0], c.k);
    EXPECT_EQ(std::vector<double>(S.knots[0], S.knots[0] + c.k), c.knots);
  }
}

TEST_F(LevelizeDataPass, SplitSplineColumnsGoToTheContinuationRecords) {
  data("x\n0\n8\n");
  model({}, {ContVar("x", 4, 4)}, {}, 0);
  reading();
  // One evenly spaced knot falls at the middle of 0 to 8, which is 4.
  SplineDefinition S = truncated(1, 1, 1);
  S.polynomialTerms = 1;  // columns: x, (x - 4)+
  S.splitColumns = 1;
  ConstructedEffectVar head = spline_effect(&S, {0});
  // The copy keeps the pointer to S, so both records describe the same spline and differ only in
  // their flags.
  ConstructedEffectVar next = head;
  next.sharesHead = 1;
  next.isGroupHead = 0;
  constructed({head, next});
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  EXPECT_EQ(constructed_[0].columnCount, 1);
  // The head holds the values of all the columns, 2 here, although it shows only one itself. The
  // continuation has no storage of its own, hence its count of 0, and points at the second value
  // of the head's array. Its values are therefore valid only as long as the head's are.
  EXPECT_EQ(constructed_[0].valueCount, 2);
  EXPECT_EQ(constructed_[1].columnCount, 1);
  EXPECT_EQ(constructed_[1].valueCount, 0);
  EXPECT_EQ(constructed_[1].values, constructed_[0].values + 1);
}

TEST_F(LevelizeDataPass, NoUsableObservationForPercentilesGivesThree) {
  // Weights of 0 and below take an observation out of the percentiles, so these three rows leave
  // nothing to sort and the knot cannot be placed.
  data("x,w\n1,0\n2,-1\n3,0\n");
  model({}, {ContVar("x", 2, 1)}, {}, 0);
  reading();
  use_weight("w");
  SplineDefinition S = truncated(5, 1, 1);
  S.percentileForm = 2;
  constructed({spline_effect(&S, {0})});
  EXPECT_EQ(levelize_data_pass(&state_), 3);
}

TEST_F(LevelizeDataPass, PolynomialThatCannotBeStandardizedGivesFour) {
  data("x,w\n1,1\n");
  model({}, {ContVar("x", 1, 0)}, {}, 0);
  reading();
  use_weight("w");
  StandardizationInfo info{};
  double centre = 0;
  double scale = 0;
  PolynomialDefinition P{};
  // Only a scale is asked for and the centres stay null, so the failure comes from the scale
  // alone.
  P.scales = &scale;
  constructed({polynomial_effect(&P, 1, &info)});
  // One observation: a sum of frequencies below 2 leaves no scale.
  EXPECT_EQ(levelize_data_pass(&state_), 4);
  ASSERT_EQ(message_args(kMessageGroupModelBuild, kMsgPolynomialFewObservations).size(), 1u);
  // The first argument of the message is the effect's name as set in polynomial_effect.
  EXPECT_EQ(message_args(kMessageGroupModelBuild, kMsgPolynomialFewObservations)[0][0], "poly");
  // Its own centre and half-range: a half-range of 0 gives scale 1.
  P.standardizeMethod = 3;
  P.centres = &centre;
  EXPECT_EQ(levelize_data_pass(&state_), 0);
  // The centre is the one given to ContVar, 1.
  EXPECT_EQ(centre, 1.0);
  EXPECT_EQ(scale, 1.0);
}

// Centres from the standardization sums need some weight: observations of
// weight 0 add nothing, so a polynomial of such data has no centre (174/70
// with its name, status 4, the centre not written), by the plain sums and by
// the weighted ones alike.
TEST_F(LevelizeDataPass, PolynomialCentresWithoutWeightGiveFour) {
  for (const int32_t method : {1, 2}) {
    SCOPED_TRACE(method);
    data("x,w\n1,0\n2,0\n3,-1\n");
    model({}, {ContVar("x", 2, 1)}, {}, 0);
    reading();
    use_weight("w");
    StandardizationInfo info{};
    // A value that data from 1 to 3 cannot give as a centre, so any write to it would show.
    double centre = -7;
    PolynomialDefinition P{};
    // Only centres are asked for, so the rule about too few observations for a scale does not come
    // into play.
    P.centres = &centre;
    constructed({polynomial_effect(&P, method, &info)});
    // Both methods log the same message, so the second round already starts with one.
    const size_t before = message_args(kMessageGroupModelBuild, kMsgPolynomialNoWeight).size();
    EXPECT_EQ(levelize_data_pass(&state_), 4);
    const auto notes = message_args(kMessageGroupModelBuild, kMsgPolynomialNoWeight);
    ASSERT_EQ(notes.size(), before + 1);
    EXPECT_EQ(notes.back()[0], "poly");
    EXPECT_EQ(centre, -7.0);
  }
}

TEST_F(LevelizeDataPass, MultimemberUnionOfBlankFilledLevelTexts) {
  data("x\n1\n");
  // The third variable holds "b " with a trailing blank, which must count as the same level as the
  // b of the other two.
  model({ClassVar("", {"a", "b"}), ClassVar("", {"b", "c"}), ClassVar("", {"b ", "ab"})},
        {ContVar("x")}, {}, 0);
  reading();
  std::vector<int32_t> members{0, 1, 2};
  ConstructedEffectVar e{};
  e.kind = kConstructedMM;
  e.classCount = 3;
  e.classMembers = members.data();
  constructed({e});
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  const ConstructedEffectVar& m = constructed_[0];
  // Six level texts give four columns, as b occurs in all three variables and is counted once.
  ASSERT_EQ(m.columnCount, 4);
  EXPECT_EQ(m.valueCount, 4);
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i)
    texts.emplace_back(m.labels[i], static_cast<size_t>(m.labelLengths[i]));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "ab", "b", "c"}));
  // The widest label is ab. The blank after b is not part of its label, which has length 1.
  EXPECT_EQ(m.labelWidth, 2);
  // mmMap[m][l] is the column of level l of member m, in the sorted order a, ab, b, c. The first
  // variable's b goes to 2, and the third variable's "b " and ab go to 2 and 1, so a map need not
  // be increasing.
  EXPECT_EQ(std::vector<int32_t>(m.mmMap[0], m.mmMap[0] + 2), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(std::vector<int32_t>(m.mmMap[1], m.mmMap[1] + 2), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(std::vector<int32_t>(m.mmMap[2], m.mmMap[2] + 2), (std::vector<int32_t>{2, 1}));
}

TEST_F(LevelizeDataPass, CollectionColumnsCountLevelsLessOneUnderFullRank) {
  data("x\n1\n");
  for (uint8_t coding : {uint8_t{0}, kCodingFullRank}) {
    model({ClassVar("", {"a", "b", "c"}), ClassVar("", {"p", "q"})}, {ContVar("x")}, {}, coding);
    reading();
    std::vector<int32_t> cls{0, 1};
    std::vector<int32_t> cont{0};
    ConstructedEffectVar e{};
    e.kind = kConstructedCollection;
    e.classCount = 2;
    e.classMembers = cls.data();
    e.numericCount = 1;
    e.numericMembers = cont.data();
    constructed({e});
    ASSERT_EQ(levelize_data_pass(&state_), 0);
    // With coding 0, the continuous variable and all levels count: 1 + 3 + 2 = 6. Full rank drops
    // one level per classification variable: 1 + 2 + 1 = 4.
    EXPECT_EQ(constructed_[0].columnCount, coding != 0 ? 4 : 6);
    EXPECT_EQ(constructed_[0].valueCount, constructed_[0].columnCount);
  }
}

// LAG tables: subject s, period p, lagged level g.
class LevelizeLagPass : public LevelizeDataPass {
 protected:
  // The order of the classification variables matters, since lag_effect refers to them by
  // position: s is 0, the period p is 1, the lagged g is 2 and k is 3.
  void lag_model(const std::string& csv, uint8_t coding = 0) {
    data(csv);
    model({ClassVar("s", {"1", "2"}), ClassVar("p", {"1", "2", "3"}),
           ClassVar("g", {"a", "b", "c"}), ClassVar("k", {"x", "y"})},
          {ContVar("t")}, {}, coding);
    reading();
  }
  // Installs one lag effect whose subjects are the combinations of the `keys` variables. The keys
  // are moved into the fixture because lag_ points at them. With `listed` the definition is also
  // entered in the model's table list; without it that list is empty.
  void lag_effect(std::vector<int32_t> keys, bool listed) {
    keys_ = std::move(keys);
    lag_ = LagDefinition{};
    lag_.lag = 1;
    lag_.keyCount = static_cast<int32_t>(keys_.size());
    lag_.keyVariables = keys_.data();
    lag_.laggedVariable = 2;
    lag_.periodVariable = 1;
    lag_.tableSelector = -1;
    ConstructedEffectVar e{};
    e.kind = kConstructedLag;
    e.lag = &lag_;
    e.primaryName = "L";
    e.primaryNameLength = 1;
    constructed({e});
    listed_ = &lag_;
    model_.lag_table_count = listed ? 1 : 0;
    model_.lag_tables = listed ? &listed_ : nullptr;
  }
  // Reads the table as a flat array, one row per subject and one column per period. It may only be
  // called after a pass that built the table, as `levels` can be null.
  std::vector<int32_t> table() const {
    return std::vector<int32_t>(lag_.table.levels,
                                lag_.table.levels + lag_.table.subjectCount * lag_.periodCount);
  }
  std::vector<int32_t> keys_;
  LagDefinition lag_{};
  LagDefinition* listed_ = nullptr;
};

TEST_F(LevelizeLagPass, SubjectByPeriodTableOfOneSubjectVariable) {
  lag_model("s,p,g,k,t\n1,1,a,x,1\n1,2,b,x,1\n1,3,c,x,1\n2,1,b,x,1\n2,3,a,x,1\n");
  lag_effect({0}, false);
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  EXPECT_EQ(constructed_[0].columnCount, 3);
  EXPECT_EQ(lag_.periodCount, 3);
  EXPECT_EQ(lag_.table.subjectCount, 2);
  // Entries are the level of g plus one, and 0 marks a period without an observation. Subject 1
  // has a, b, c, giving 1, 2, 3; subject 2 has b, nothing and a, giving 2, 0, 1.
  EXPECT_EQ(table(), (std::vector<int32_t>{1, 2, 3, 2, 0, 1}));
  EXPECT_EQ(model_.lag_tables_ready, 1);
}

TEST_F(LevelizeLagPass, SubjectsOfTwoVariablesAreNumberedInKeyOrder) {
  // Subjects (s, k): (2, x) first seen, then (1, y), then (1, x).
  lag_model("s,p,g,k,t\n2,1,c,x,1\n1,1,a,y,1\n1,2,b,x,1\n2,2,a,x,1\n1,3,b,y,1\n", kCodingFullRank);
  lag_effect({0, 3}, true);
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  EXPECT_EQ(constructed_[0].columnCount, 2);  // full rank: levels less one
  // Two variables of two levels could make four subjects, but (2, y) does not occur in the data
  // and gets no row.
  ASSERT_EQ(lag_.table.subjectCount, 3);
  // Key order (1, x), (1, y), (2, x): rows 0, 1, 2.
  EXPECT_EQ(table(), (std::vector<int32_t>{0, 2, 0, 1, 0, 2, 3, 1, 0}));
  ASSERT_NE(lag_.probe, nullptr);
}

TEST_F(LevelizeLagPass, TwoObservationsOfASubjectInOnePeriodGiveFive) {
  // Both rows are subject 1 in period 1, and one table cell cannot hold the two levels a and b.
  lag_model("s,p,g,k,t\n1,1,a,x,1\n1,1,b,x,1\n");
  lag_effect({0}, false);
  EXPECT_EQ(levelize_data_pass(&state_), 5);
  ASSERT_EQ(message_args(kMessageGroupModelBuild, kMsgLagTwiceInPeriod).size(), 1u);
  // The flag stays off after a failure, so a half-built table does not count as ready.
  EXPECT_EQ(model_.lag_tables_ready, 0);
}

TEST_F(LevelizeLagPass, ThroughACursorOnlyTheColumnsAreSet) {
  lag_model("s,p,g,k,t\n1,1,a,x,1\n", kCodingReadThroughCursor);
  lag_effect({0}, false);
  ASSERT_EQ(levelize_data_pass(&state_), 0);
  // The count comes from the three levels of g declared in the model; the data hold only the level
  // a.
  EXPECT_EQ(constructed_[0].columnCount, 3);
  EXPECT_EQ(lag_.table.levels, nullptr);
}

// Needs only the host services, so it has no model or data set; records pass through utility
// files.
class HostSort : public kelvorin_test::HostFixture {};

TEST_F(HostSort, SortsRecordsByTheirLeadingDoubleAndReleasesEveryThunk) {
  void* in = nullptr;
  void* out = nullptr;
  ASSERT_EQ(wqUtilFileOpen(&in, nullptr), 0);
  ASSERT_EQ(wqUtilFileOpen(&out, nullptr), 0);
  // The first number is the sort key and the second the input position. The position identifies a
  // record even when its key is missing or tied.
  const double records[5][2] = {{3, 1}, {-1, 2}, {kNone, 3}, {3, 4}, {0.5, 5}};
  for (const auto& r : records) ASSERT_EQ(wqUtilFileWrite(in, r, 16), 0);
  HostSortInput input{in, 16, 0, 5, nullptr};
  HostSortKey key{0, 8, 1, 1, 0};
  HostSortRequest request{};
  request.first_callback = host_service_slot(481, 5, "wqGroup481Slot5");
  request.second_callback = host_service_slot(481, 6, "wqGroup481Slot6");
  request.further_callbacks[0] = host_service_slot(481, 7, "wqGroup481Slot7");
  request.input = &input;
  request.output_file = out;
  request.options = 1;
  request.key = &key;
  // Success is any result that is not negative.
  EXPECT_GE(runHostRequest(&request), 0);
  EXPECT_EQ(request.first_thunk, nullptr);
  EXPECT_EQ(request.second_thunk, nullptr);
  for (void* t : request.further_thunks) EXPECT_EQ(t, nullptr);
  // Missing first, ties in their input order.
  const double order[5] = {3, 2, 5, 1, 4};
  for (double want : order) {
    double r[2] = {0, 0};
    ASSERT_EQ(wqUtilFileRead(out, r, 16), 0);
    EXPECT_EQ(r[1], want);
  }
  // A request whose key lies outside the record fails, and still releases
  // its thunks.
  key.offset = 12;
  EXPECT_LT(runHostRequest(&request), 0);
  EXPECT_EQ(request.first_thunk, nullptr);
  wqUtilFileClose(in, 1);
  wqUtilFileClose(out, 1);
}

TEST_F(HostSort, RecordsBeyondOneWorkBufferAreSortedInRunsAndMergedStably) {
  // 25000 records: three runs of the 10000-record work buffer. Keys repeat
  // (ties across runs) and some are missing; the merged file must equal a
  // stable sort of the input with missing values first.
  void* in = nullptr;
  void* out = nullptr;
  ASSERT_EQ(wqUtilFileOpen(&in, nullptr), 0);
  ASSERT_EQ(wqUtilFileOpen(&out, nullptr), 0);
  std::vector<std::array<double, 2>> records;
  uint64_t x = 12345;
  for (int i = 0; i < 25000; ++i) {
    // A linear congruential step whose unsigned overflow wraps by definition, so the keys are the
    // same in every run and on every platform.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const auto k = static_cast<int>((x >> 33) % 500);
    // 500 possible keys over 25000 records repeat about 50 times each, which puts ties in
    // different runs. The second number is the input position, by which the order of tied records
    // is checked.
    records.push_back({k == 7 ? kNone : k * 0.25, static_cast<double>(i)});
  }
  for (const auto& r : records) ASSERT_EQ(wqUtilFileWrite(in, r.data(), 16), 0);
  // Two doubles per record make room for 10000 records at a time.
  std::vector<double> work(2 * 10000);
  HostSortInput input{in, 16, 0, 25000, work.data()};
  HostSortKey key{0, 8, 1, 1, 0};
  // Builds a new request each time, since running one changes it. The further callbacks fill the
  // slots in the order listed, and the rest stay null.
  auto request_with = [&](std::initializer_list<int> further) {
    HostSortRequest r{};
    r.first_callback = host_service_slot(481, 5, "wqGroup481Slot5");
    r.second_callback = host_service_slot(481, 6, "wqGroup481Slot6");
    int i = 0;
    for (int slot : further) r.further_callbacks[i++] = host_service_slot(481, slot, "further");
    r.input = &input;
    r.output_file = out;
    r.options = 1;
    r.key = &key;
    return r;
  };
  auto want = records;
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    // Missing keys go before all numbers and are equal among themselves. A plain < would make a
    // missing key equal to every number, which is not a valid order for std::stable_sort.
    if (std::isnan(a[0]) || std::isnan(b[0])) return std::isnan(a[0]) && !std::isnan(b[0]);
    return a[0] < b[0];
  });
  // With the merge and both checks, and without any further callback (the
  // sink merges), the sorted file is the same.
  for (auto further : {std::vector<int>{7, 8, 9}, std::vector<int>{}}) {
    // The helper takes an initializer list, which cannot be made from a vector, so the two cases
    // are spelled out.
    HostSortRequest r = further.empty() ? request_with({}) : request_with({7, 8, 9});
    ASSERT_GE(runHostRequest(&r), 0);
    for (size_t i = 0; i < want.size(); ++i) {
      double got[2] = {0, 0};
      ASSERT_EQ(wqUtilFileRead(out, got, 16), 0);
      // Comparing input positions checks both the order of the keys and the order within ties, and
      // it works for missing keys too.
      ASSERT_EQ(got[1], want[i][1]) << "record " << i;
    }
  }
  // The checks refuse runs that were never merged: a request that asks for
  // them without the merge fails.
  for (int check : {8, 9}) {
    HostSortRequest r = request_with({check});
    EXPECT_LT(runHostRequest(&r), 0) << check;
  }
  wqUtilFileClose(in, 1);
  wqUtilFileClose(out, 1);
}

TEST_F(HostSort, FailedReadsOfASortedFileAreReportedNotUsed) {
  void* file = nullptr;
  ASSERT_EQ(wqUtilFileOpen(&file, nullptr), 0);
  // Each pair is a value and its frequency.
  const double values[2][2] = {{1, 1}, {2, 1}};
  for (const auto& v : values) ASSERT_EQ(wqUtilFileWrite(file, v, 16), 0);
  // Unweighted: 3 values said, 2 records of 8 bytes too few for the last.
  int32_t status = 0;
  // The two records take 32 bytes, which is four 8-byte values against a stated total of 5.
  percentile_knot(file, 1.0, 5.0, false, &status);
  EXPECT_NE(status, 0);
  // Weighted: frequencies of 2 in all, 4 said.
  status = 0;
  percentile_knot(file, 1.0, 4.0, true, &status);
  EXPECT_NE(status, 0);
  status = 0;
  // Half of the total frequency 2 is 1, which is reached exactly at the end of the first value.
  // The knot is then the mean of the values on both sides, (1 + 2) / 2 = 1.5.
  EXPECT_EQ(percentile_knot(file, 0.5, 2.0, true, &status), 1.5);
  EXPECT_EQ(status, 0);
  wqUtilFileClose(file, 1);
}

}  // namespace
