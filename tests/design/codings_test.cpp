// Design rows of every classification coding against R's model.matrix
// (tests/reference/design/make_codings.R): a model of mixed classification
// and continuous effects with interactions and nesting, read observation by
// observation from a CSV data set through the observation reader.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/design/design_fixture.h"
#include "tests/support/reference_data.h"

namespace design_test {
namespace {

// One coding as read from the reference file: the reference level and coding matrix of each of the
// three classification variables, and the expected design row of each observation.
struct CodingCase {
  int type = 0;
  int ref[3] = {0, 0, 0};
  std::vector<double> matrix[3];
  std::vector<std::vector<double>> rows;
};

// Gathers the lines by case number. Fields 1 to 4 hold the type and the three reference levels,
// and field 5 the kind: 0 to 2 appends a row to that variable's matrix, a higher one adds a design
// row. The values start at field 6.
std::map<int, CodingCase> read_cases() {
  std::map<int, CodingCase> cases;
  for (const auto& r : kelvorin_test::read_reference_rows("design/codings.txt")) {
    CodingCase& c = cases[static_cast<int>(r[0])];
    c.type = static_cast<int>(r[1]);
    for (int k = 0; k < 3; ++k) c.ref[k] = static_cast<int>(r[2 + k]);
    const int kind = static_cast<int>(r[5]);
    std::vector<double> values(r.begin() + 6, r.end());
    if (kind < 3) {
      c.matrix[kind].insert(c.matrix[kind].end(), values.begin(), values.end());
    } else {
      c.rows.push_back(values);
    }
  }
  return cases;
}

class Codings : public DesignFixture {};

TEST_F(Codings, EveryCodingMatchesModelMatrix) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/design/codings_data.csv");
  std::stringstream csv;
  csv << in.rdbuf();
  data(csv.str());
  const auto cases = read_cases();
  ASSERT_EQ(cases.size(), 13u);
  for (const auto& [id, c] : cases) {
    SCOPED_TRACE("case " + std::to_string(id) + ", coding type " + std::to_string(c.type));
    // These types get their matrix from the reference file, as they would from a store; the others
    // are given an empty one.
    const bool stored =
        c.type == 1 || c.type == 3 || c.type == 5 || c.type == 6 || c.type == 8 || c.type == 10;
    std::vector<ClassVar> cls = {
        {"A", {"a", "b", "c"}, {}, c.type, c.ref[0], stored ? c.matrix[0] : std::vector<double>{}},
        {"B", {"1", "2"}, {1, 2}, c.type, c.ref[1], stored ? c.matrix[1] : std::vector<double>{}},
        {"C",
         {"10", "20", "30"},
         {10, 20, 30},
         c.type,
         c.ref[2],
         stored ? c.matrix[2] : std::vector<double>{}},
    };
    model(cls, {{"x"}},
          {E(), E({0}), E({1}), E({2}), E({0, 1}), E({}, {}, {0}), E({0}, {}, {0}), E({1}, {0}),
           E({0, 2})},
          kCodingFullRank | kCodingNoStandardize);
    // With 3, 2 and 3 levels at full rank the effects have 1, 2, 1, 2, 2, 1, 2, 3 and 4 columns,
    // 18 in all. The nested B within A has 3, one for each level of A.
    ASSERT_EQ(model_.column_count, 18);
    ASSERT_EQ(c.rows.size(), 12u);
    design_column_levels(&state_, 0, nullptr);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(fetch(static_cast<int64_t>(i)), 0u) << "observation " << i + 1;
      const std::vector<double> x = row();
      for (size_t k = 0; k < x.size(); ++k) {
        // The tolerance is absolute near 0 and grows with the expected value, so large entries are
        // compared relatively.
        EXPECT_NEAR(x[k], c.rows[i][k], 1e-14 * (1 + std::fabs(c.rows[i][k])))
            << "observation " << i + 1 << ", column " << k + 1;
      }
    }
  }
}

}  // namespace
}  // namespace design_test
