// tests/programs/lsm_diffs.qor end to end through the JSON document of qor,
// against R (tests/reference/lsmeans/make_lsm_diffs.R): the joint tests of
// equality of LS-means against emmeans' test(pairs(emm), joint = TRUE); the
// pairwise form (all 15 differences of six cells) reduces to the same rank
// and F as the reference form.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/reference_csv.h"

namespace {

using Json = nlohmann::json;

void collect_tables(const Json& items, const std::string& name, std::vector<const Json*>* out) {
  for (const Json& item : items) {
    const std::string type = item.value("type", "");
    if (type == "group") collect_tables(item["items"], name, out);
    if (type == "table" && item.value("name", "") == name) out->push_back(&item);
  }
}

double cell(const Json& table, size_t row, const std::string& column) {
  const Json& columns = table["columns"];
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c]["name"] != column) continue;
    const Json& v = table["rows"][row][c];
    return v.is_number() ? v.get<double>() : NAN;
  }
  ADD_FAILURE() << "no column " << column;
  return NAN;
}

TEST(LsmDiffsProgram, JointTestsOfEqualityMatchR) {
  const auto expected = kelvorin_test::read_reference_csv("lsmeans/lsm_diffs_expected.csv");
  auto ref = [&](const std::string& key) {
    const int c = expected.column(key);
    EXPECT_GE(c, 0) << key;
    return c < 0 ? NAN : expected.rows[0][static_cast<size_t>(c)];
  };
  const std::string out_dir = kelvorin_test::fresh_directory("lsm_diffs");
  const std::string json_path = out_dir + "/doc.json";
  const auto result = kelvorin_test::run_command(
      std::string(QOR_BINARY) + " --library REF=" + KELVORIN_REFERENCE_DIR +
      "/korvel/programs --json " + json_path + " " + KELVORIN_SOURCE_DIR +
      "/tests/programs/lsm_diffs.qor 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  const Json steps = Json::parse(kelvorin_test::read_file(json_path))["documents"];
  ASSERT_EQ(steps.size(), 1u);
  std::vector<const Json*> tests;
  collect_tables(steps[0]["items"], "LSMeansTests", &tests);
  ASSERT_EQ(tests.size(), 4u) << result.output;

  struct Case {
    size_t table;
    const char* prefix;
  };
  for (const Case& c : {Case{0, "wb_t"}, Case{1, "wb_w"}, Case{2, "wb_wt"}, Case{3, "wb_wt"}}) {
    SCOPED_TRACE(c.prefix);
    const Json& t = *tests[c.table];
    ASSERT_EQ(t["rows"].size(), 1u);
    const std::string p = c.prefix;
    EXPECT_EQ(cell(t, 0, "NumDF"), ref(p + "_numdf"));
    EXPECT_EQ(cell(t, 0, "DenDF"), ref(p + "_dendf"));
    EXPECT_NEAR(cell(t, 0, "FValue"), ref(p + "_f"), 1e-9 * ref(p + "_f"));
    EXPECT_NEAR(cell(t, 0, "ProbF"), ref(p + "_p"), 1e-9 * ref(p + "_p"));
  }
  EXPECT_NEAR(cell(*tests[0], 0, "ChiSq"), ref("wb_t_chisq"), 1e-9 * ref("wb_t_chisq"));
  EXPECT_NEAR(cell(*tests[0], 0, "ProbChiSq"), ref("wb_t_pchisq"), 1e-9 * ref("wb_t_pchisq"));
}

}  // namespace
