// The declarations of the scoring program: generated names through the
// naming bridge and the prefix table, labels, the response-level order of a
// multinomial response, the averages switch, and the failures of the bridge.
#include "host/binding.h"
#include "host/message_numbers.h"
#include "qorhost/scoring_services.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "tests/scoring/code_model_support.h"
#include "tests/scoring/code_test_support.h"

namespace kelvorin_test {
namespace {

// Checks the lines code_write_declarations emits for hand-built models, and the labels, name
// records and response order it leaves in options. A test fills a CodeModel through single or
// multinomial, sets switches in options, runs the writer and drains the output with take_lines, so
// a second call in the same test is judged on its own lines. The naming bridge is loaded before
// each test and options points to it; tests of fixed names clear that pointer to show that no name
// is requested.
class CodeDeclarations : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    // The prefix is a fixed-width field padded with blanks, so an all-blank one adds nothing and
    // the skip label comes out as plain SKIP_000.
    std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
    load_naming_bridge(&bridge);
    options.bridge = &bridge;
  }
  void TearDown() override {
    // Finalizes through the fixture's own member, because some tests set options.bridge to null
    // and the bridge would then never be released.
    if (bridge.finalize != nullptr) bridge.finalize(&bridge);
    // The host switches outlive a test, so fail_name_maker would otherwise carry over into the
    // next one.
    qor::scoring_host().reset_switches();
    CodeFixture::TearDown();
  }
  // A single numeric response "breaks".
  static void single(CodeModel& m) {
    m.set_response(-1, "breaks", true);
    m.ctx.distribution = 0;
  }
  // A multinomial response among the classification variables.
  static void multinomial(CodeModel& m, bool numeric, int32_t distribution, int32_t kind,
                          const std::vector<std::string>& levels, int32_t reference) {
    // The width passed is that of the level texts: 1 for digits such as '1', 3 to hold 'mid'. The
    // reference is a zero-based level index.
    const int32_t v = m.add_class(numeric ? "grade" : "rating", levels, numeric ? 1 : 3,
                                  kParamEffect, reference, numeric);
    m.set_response(v, "", numeric);
    m.analysis.response_var = v;
    m.analysis.response_kind = kind;
    m.analysis.response_levels = static_cast<int32_t>(levels.size());
    m.ctx.distribution = distribution;
  }
  std::string skip_label() const {
    return std::string(options.skip_label, static_cast<size_t>(options.skip_label_length));
  }
  std::vector<int32_t> order(int32_t L) const {
    return std::vector<int32_t>(options.response_order, options.response_order + L);
  }

  NamingBridge bridge{};
};

TEST_F(CodeDeclarations, SingleResponseWithResidualAndError) {
  CodeModel m;
  single(m);
  options.residual = 1;
  options.error = 1;
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  EXPECT_EQ(joined(take_lines()), read_reference_text("decl_single.txt"));
  EXPECT_EQ(skip_label(), "SKIP_000");
  EXPECT_EQ(std::string(options.name_records[0].area, 8), "E_breaks");
}

TEST_F(CodeDeclarations, NameAndLabelSuffixes) {
  CodeModel m;
  single(m);
  std::string name_suffix = "_s1";
  std::string label_suffix = "grp A";
  m.ctx.code_labels[0] = name_suffix.data();
  m.ctx.code_label_lengths[0] = 3;
  m.ctx.code_labels[1] = label_suffix.data();
  m.ctx.code_label_lengths[1] = 5;
  m.ctx.code_label_counter2 = 0;
  // The group index shows up as the first digit of the label number: 2 gives 200, where the
  // single-response test gets 000. The full label is the prefix, SKIP_200, then the name suffix.
  work.by_group_index = 2;
  std::memcpy(options.label_prefix, "pre", 3);
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  EXPECT_EQ(skip_label(), "preSKIP_200_s1");
  const std::vector<std::string> lines = take_lines();
  ASSERT_GE(lines.size(), 1U);
  EXPECT_EQ(lines[0], "label P_breaks_s1 = 'Predicted: breaks grp A' ;");
  // The requested name is cut so that name and suffix hold at most 30.
  CodeModel longer;
  // Of the 31 letters 27 survive: 27 plus the 3 of _s1 make 30, and P_ brings the whole name to
  // 32. The first line stops after the equals sign, so the label text is not on it.
  longer.set_response(-1, std::string(31, 'y'), true);
  longer.ctx.code_labels[0] = name_suffix.data();
  longer.ctx.code_label_lengths[0] = 3;
  ASSERT_EQ(code_write_declarations(&longer.ctx, &work), 0);
  EXPECT_EQ(take_lines()[0], "label P_" + std::string(27, 'y') + "_s1 = ");
}

TEST_F(CodeDeclarations, TwoLevelResponseHasFixedNamesAndAsksNoNames) {
  CodeModel m;
  single(m);
  m.ctx.distribution = 3;
  // A null bridge makes a name request fail, as NamesTheBridgeCannotMake shows, so success here
  // proves that none was made.
  options.bridge = nullptr;
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"label P_EVENT = 'Predicted: Event' ;",
                                                    "label P_NONEVENT = 'Predicted: NonEvent' ;",
                                                    "drop _PQT_BAD;", "_PQT_BAD=0;", ""}));
}

TEST_F(CodeDeclarations, AveragesDeclareTheWarningFirst) {
  CodeModel m;
  single(m);
  options.averages = 1;
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  const std::vector<std::string> lines = take_lines();
  ASSERT_GE(lines.size(), 6U);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"length _WARN_ $4;", "label _WARN_ = 'Warning' ;",
                                      "_WARN_ = '';", "drop _PQT_IMPUTE;", "_PQT_IMPUTE = 0;",
                                      "label P_breaks = 'Predicted: breaks' ;"}));
  // Without residual or error no _Y is written.
  for (const std::string& l : lines) EXPECT_EQ(l.find("_Y"), std::string::npos) << l;
}

TEST_F(CodeDeclarations, MultinomialCharacterResponse) {
  CodeModel m;
  multinomial(m, false, 4, 2, {"lo", "mid", "hi"}, 0);
  options.residual = 1;
  options.error = 1;
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  EXPECT_EQ(joined(take_lines()), read_reference_text("decl_multinomial.txt"));
  // Reference level 0, 'lo', moves to the end and the others keep their order: 0, 1, 2 becomes 1,
  // 2, 0.
  EXPECT_EQ(order(3), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(std::string(options.target_label, static_cast<size_t>(options.target_label_length)),
            "TARG_000");
  // This character response gets no unnormalized label; the numeric one in the next test gets
  // UNNORM_000.
  EXPECT_EQ(options.unnormalized_label_length, 0);
  EXPECT_EQ(options.response_record, &options.name_records[3]);
}

TEST_F(CodeDeclarations, CumulativeNumericResponse) {
  CodeModel m;
  multinomial(m, true, 11, 1, {"1", "2", "3"}, 0);
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  // The cumulative response keeps level order although its reference is also 0, unlike the
  // multinomial case, which moves the reference last.
  EXPECT_EQ(order(3), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(std::string(options.unnormalized_label,
                        static_cast<size_t>(options.unnormalized_label_length)),
            "UNNORM_000");
  const std::vector<std::string> lines = take_lines();
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "length I_grade $ 1;", "label I_grade = 'Into: grade' ;",
                "label U_grade = 'Unnormalized Into: grade' ;", "",
                "label P_grade1 = 'Predicted: 1' ;", "label P_grade2 = 'Predicted: 2' ;",
                "label P_grade3 = 'Predicted: 3' ;", "", "drop _PQT_BAD;", "_PQT_BAD=0;", ""}));
}

TEST_F(CodeDeclarations, ZeroInflationAndLinearPredictorNames) {
  CodeModel m;
  single(m);
  m.ctx.zero_inflated = 1;
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  const std::vector<std::string> zi = take_lines();
  ASSERT_GE(zi.size(), 2U);
  EXPECT_EQ(zi[0], "label pZero = 'Zero Inflation Probability';");
  EXPECT_EQ(zi[1], "label P_breaks = 'Predicted: breaks' ;");
  m.ctx.zero_inflated = 0;
  m.ctx.predict_linear = 1;
  // The linear-predictor case writes the fixed name XBETA in place of a P_ name, so it must also
  // succeed without a bridge.
  options.bridge = nullptr;
  ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
  EXPECT_EQ(take_lines(), (std::vector<std::string>{"label XBETA = 'Linear Predictor';",
                                                    "drop _PQT_BAD;", "_PQT_BAD=0;", ""}));
}

TEST_F(CodeDeclarations, NamesTheBridgeCannotMake) {
  qor::scoring_host().fail_name_maker = true;
  CodeModel multi;
  multinomial(multi, false, 4, 2, {"lo", "mid", "hi"}, 0);
  EXPECT_EQ(code_write_declarations(&multi.ctx, &work), 1);
  const auto issued = message_args(kMessageGroupEngine, 922);
  ASSERT_EQ(issued.size(), 1U);
  EXPECT_EQ(issued[0], std::vector<std::string>{"3"});
  CodeModel one;
  single(one);
  EXPECT_EQ(code_write_declarations(&one.ctx, &work), 1);
  EXPECT_EQ(message_args(kMessageGroupEngine, 922).size(), 1U);
  // No bridge at all.
  qor::scoring_host().reset_switches();
  options.bridge = nullptr;
  EXPECT_EQ(code_write_declarations(&one.ctx, &work), 1);
  take_lines();
}

TEST_F(CodeDeclarations, AvxAndGenericBuildsWriteTheSameText) {
  CodeModel m;
  multinomial(m, false, 4, 2, {"lo", "mid", "hi"}, 0);
  options.residual = 1;
  // Both builds run on the same model and options, one after the other, so the second must also
  // reproduce the text from whatever state the first left in options.
  ASSERT_EQ(code_write_declarations_generic(&m.ctx, &work), 0);
  const std::vector<std::string> generic = take_lines();
  ASSERT_EQ(code_write_declarations_avx(&m.ctx, &work), 0);
  EXPECT_EQ(take_lines(), generic);
}

}  // namespace
}  // namespace kelvorin_test
