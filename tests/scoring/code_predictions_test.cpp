// The predicted-value section of the scoring program and the classification
// outputs of a multinomial response: the inverse links by distribution and
// link, the level probabilities of binomial, cumulative and generalized-logit
// responses, zero inflation, residual and error, the averages switch, and
// the balance of every "do;" with its "end;".
#include <cmath>

#include "host/binding.h"
#include "qorhost/scoring_services.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "tests/scoring/code_model_support.h"
#include "tests/scoring/code_test_support.h"

namespace kelvorin_test {
namespace {

// A number as "%-*.*f" writes it with the default width 20.
std::string num(const std::string& text) { return code_number(text); }

// Each test sets up a CodeModel through single or multinomial, sets switches in options, and calls
// write, which runs the declarations and then the predictions and returns the lines of the latter.
// The expected program text is compared line by line, often on a stretch cut out by between. The
// options last for the whole test, so a test that writes several models must set again each switch
// it wants changed. The fixture also owns the level values and parameters to which the models
// point.
class CodePredictions : public CodeFixture {
 protected:
  void SetUp() override {
    CodeFixture::SetUp();
    std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
    load_naming_bridge(&bridge);
    options.bridge = &bridge;
  }
  // The bridge is finalized while the base fixture is still up, and only if loading filled in its
  // finalize pointer.
  void TearDown() override {
    if (bridge.finalize != nullptr) bridge.finalize(&bridge);
    qor::scoring_host().reset_switches();
    CodeFixture::TearDown();
  }
  // The response is a plain numeric variable named count, and response_var keeps its -1, so no
  // classification variable stands for it.
  static void single(CodeModel& m, int32_t distribution, int32_t link) {
    m.set_response(-1, "count", true);
    m.ctx.distribution = distribution;
    m.ctx.link = link;
  }
  void multinomial(CodeModel& m, bool numeric, int32_t distribution, int32_t link, int32_t kind,
                   const std::vector<std::string>& levels, int32_t reference) {
    // Formatted texts are 1 wide for the numeric response and 3 for the character one. The raw
    // character values below are 4 long, so that formatted and unformatted output can be told
    // apart.
    const int32_t v = m.add_class(numeric ? "grade" : "rating", levels, numeric ? 1 : 3,
                                  kParamEffect, reference, numeric);
    m.set_response(v, "", numeric);
    m.analysis.response_var = v;
    m.analysis.response_kind = kind;
    m.analysis.response_levels = static_cast<int32_t>(levels.size());
    m.ctx.distribution = distribution;
    m.ctx.link = link;
    // The previous call's values are thrown away here, so a model set up earlier by this function
    // must not be written again afterwards.
    values.clear();
    raw.clear();
    // Each record keeps a pointer to its string's characters. Without the reserve, growth could
    // move the short strings and leave the earlier pointers dangling.
    raw.reserve(levels.size());
    for (size_t l = 0; l < levels.size(); ++l) {
      LevelText t{};
      if (numeric) {
        t.number = static_cast<double>(l + 1);
      } else {
        // Pads to 4 characters, "hi" to "hi" and two blanks. A level may have at most 4
        // characters, since the unsigned difference would wrap around for a longer one.
        raw.push_back(levels[l] + std::string(4 - levels[l].size(), ' '));
        t.text = raw.back().c_str();
        t.length = 4;
      }
      values.push_back(t);
    }
    m.model.class_vars[v].level_values = values.data();
    // Replaces the length add_class took from the format width. The response shares this
    // descriptor and sees the change too.
    m.model.class_vars[v].descriptor->length = numeric ? 8 : 4;
  }
  // Declarations first (they make the names), then the predictions; the
  // predictions' lines.
  std::vector<std::string> write(CodeModel& m, std::vector<double> parameters = {}) {
    // The analysis record holds a bare pointer, so the values are moved into the fixture, where
    // they outlast the call. An empty list is passed on as null.
    params = std::move(parameters);
    m.analysis.parameters = params.empty() ? nullptr : params.data();
    // EXPECT is used here because a Google Test ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(code_write_declarations(&m.ctx, &work), 0);
    take_lines();
    EXPECT_EQ(code_write_predictions(&m.ctx, &work), 0);
    // The name records and the indentation must be back in their starting state, or a following
    // section would begin with leftovers.
    EXPECT_EQ(options.name_records, nullptr);
    EXPECT_EQ(options.indent, 0);
    std::vector<std::string> lines = take_lines();
    expect_balanced(lines);
    return lines;
  }
  // The lines from the first that begins with from (inclusive) to the first
  // after it that begins with to (exclusive).
  static std::vector<std::string> between(const std::vector<std::string>& lines,
                                          const std::string& from, const std::string& to) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
      // Matching is by prefix, indentation included. The end is tested only once a line has been
      // kept, so the starting line may itself begin with the end text. A start that is not found
      // gives an empty result, and an end that is not found gives everything to the last line; the
      // tests use NOTHING for that.
      if (!in && l.rfind(from, 0) == 0) in = true;
      if (in && !out.empty() && l.rfind(to, 0) == 0) break;
      if (in) out.push_back(l);
    }
    return out;
  }

  NamingBridge bridge{};
  std::vector<double> params;
  std::vector<LevelText> values;
  std::vector<std::string> raw;
};

// Branch C of a binomial response, link by link: the probability of the
// first level from the intercept (or the linear predictor alone), then the
// second as one minus the first. Links 1, 4, 7, 8, 9 have no probability form
// of their own and take the single-response inverse link of their argument.
struct BinomialCase {
  int32_t link;
  // Matters for link 9 in these cases: 0 gives the exponential, and 0.5 gives a power of 1 / 0.5.
  double power;
  bool intercept;
  std::vector<std::string> lines;  // from the first probability to "_P1 = 1.0 - _P0;"
};

TEST_F(CodePredictions, BinomialFirstLevelByLink) {
  // Link 2 is written in two forms to keep the exponential in range. At _TEMP = -800, exp(-_TEMP)
  // would overflow, while exp(_TEMP) / (1 + exp(_TEMP)) just goes to 0; for _TEMP of 0 or more the
  // other form has the small exponent.
  const std::vector<BinomialCase> cases = {
      {6, 0, false, {"_P0 = exp(-exp(-(_LP0)));", "_P1 = 1.0 - _P0;"}},
      {2,
       0,
       true,
       {"_TEMP = " + num("0.25") + "  + _LP0;", "if (_TEMP < 0) then do;", "   _TEMP = exp(_TEMP);",
        "   _P0 = _TEMP / (1 + _TEMP);", "end;", "else _P0 = 1 / (1 + exp(-_TEMP));",
        "_P1 = 1.0 - _P0;"}},
      {2,
       0,
       false,
       {"_TEMP = _LP0;", "if (_TEMP < 0) then do;", "   _TEMP = exp(_TEMP);",
        "   _P0 = _TEMP / (1 + _TEMP);", "end;", "else _P0 = 1 / (1 + exp(-_TEMP));",
        "_P1 = 1.0 - _P0;"}},
      {3, 0, true, {"_P0 = probnorm((" + num("0.25") + ") + _LP0);", "_P1 = 1.0 - _P0;"}},
      {3, 0, false, {"_P0 = probnorm(_LP0);", "_P1 = 1.0 - _P0;"}},
      {5, 0, true, {"_P0 = 1 - exp(-exp(((" + num("0.25") + ") + _LP0)));", "_P1 = 1.0 - _P0;"}},
      {5, 0, false, {"_P0 = 1 - exp(-exp(((_LP0))));", "_P1 = 1.0 - _P0;"}},
      {6, 0, true, {"_P0 = exp(-exp(-((" + num("0.25") + ") + _LP0)));", "_P1 = 1.0 - _P0;"}},
      // The links without a probability form: the inverse link of branch S.
      {1, 0, true, {"_P0 = (" + num("0.25") + ") + _LP0;", "_P1 = 1.0 - _P0;"}},
      {1, 0, false, {"_P0 = _LP0;", "_P1 = 1.0 - _P0;"}},
      {4, 0, true, {"_P0 = (" + num("0.25") + ") + _LP0;", "_P0 = exp(_P0);", "_P1 = 1.0 - _P0;"}},
      {7,
       0,
       false,
       {"_P0 = _LP0;", "if abs(_P0) > 1E-10 then _P0 = 1  / _P0;", "else _P0 = .;",
        "_P1 = 1.0 - _P0;"}},
      {8,
       0,
       false,
       {"_P0 = _LP0;", "if _P0 > 1E-20 then _P0 = 1  / sqrt(_P0);", "else _P0 = .;",
        "_P1 = 1.0 - _P0;"}},
      {9, 0, false, {"_P0 = _LP0;", "_P0 = exp(_P0);", "_P1 = 1.0 - _P0;"}},
      {9,
       0.5,
       true,
       {"_P0 = (" + num("0.25") + ") + _LP0;", "_P0 = _P0 ** (1 / " + num("0.5") + ");",
        "_P1 = 1.0 - _P0;"}},
  };
  for (const BinomialCase& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link) + (c.intercept ? " with" : " without") +
                 " intercept");
    CodeModel m;
    single(m, 3, c.link);
    m.ctx.link_power = c.power;
    // The parameters are still passed, so this case also shows that 0.25 is left out of the text
    // when the flag is set.
    if (!c.intercept) m.model.coding_flags |= kCodingNoIntercept;
    // Set back for every case, because the options outlive the model and the check at the end
    // expects 1 for link 2 alone.
    options.temp_used = 0;
    const std::vector<std::string> lines = write(m, {0.25, 1.5});
    // The checks below index up to lines[2], so a shorter result has to stop the test.
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[0], "*** Predicted values;");
    EXPECT_EQ(lines[1], "drop _P0 _P1;");
    // The third line serves as its own start text, so the comparison covers everything between the
    // drop statement and the first output.
    EXPECT_EQ(between(lines, lines[2], "P_EVENT"), c.lines);
    EXPECT_EQ(options.temp_used, c.link == 2 ? 1 : 0);
  }
}

TEST_F(CodePredictions, BinomialOutputsWithTrialsResidualAndError) {
  CodeModel m;
  single(m, 3, 2);
  const int32_t n = m.add_continuous("n");
  // Points into the model's vector of continuous variables, so no further one may be added after
  // this.
  m.design.trials_var = &m.model.cont_vars[n];
  options.residual = 1;
  options.error = 1;
  options.skip_label_used = 1;
  const std::vector<std::string> lines = write(m, {0.25});
  // With trials the observed value is the proportion, and n = 0 is treated as missing so that the
  // division is never reached. For count = 3, n = 4 and _P0 = 0.5 the residual is 0.25 and the
  // error is -log(0.5), about 0.693. The outputs are set to missing after the label, so a jump to
  // it passes through that test as well.
  EXPECT_EQ(between(lines, "P_EVENT", "NOTHING"),
            (std::vector<std::string>{
                "P_EVENT = _P0;",
                "P_NONEVENT = _P1;",
                "if missing(count) or missing(n) or n=0 then do;",
                "   Residual = .;",
                "   Error = .;",
                "end;",
                "else do;",
                "   _TEMP= count / n;",
                "   Residual = _TEMP - _P0;",
                "   Error = -(_TEMP * log(_P0) + (1 - _TEMP) * log(_P1));",
                "end;",
                "SKIP_000:",
                "if _PQT_BAD=1",
                " then do;",
                "   P_EVENT = .;",
                "   P_NONEVENT = .;",
                "   Residual = .;",
                "   Error = .;",
                "end;",
            }));
  // Without trials: the response itself; the error alone.
  CodeModel plain;
  single(plain, 3, 2);
  // The error switch stays on from the first model; the residual and the label are turned off to
  // see the error by itself.
  options.residual = 0;
  options.skip_label_used = 0;
  const std::vector<std::string> other = write(plain, {0.25});
  // With no trials variable the response is used as it stands, and the test for missing covers
  // just that one variable.
  EXPECT_EQ(between(other, "if missing(", "if _PQT_BAD"),
            (std::vector<std::string>{"if missing(count) then do;", "   Error = .;", "end;",
                                      "else do;", "   Error = count * log(_P0 / _P1);", "end;"}));
}

TEST_F(CodePredictions, CumulativeFourLevelsFromThreeIntercepts) {
  CodeModel m;
  // Four numeric levels with the last as reference; response kind 1 goes with the cumulative form
  // and link 3 with probnorm.
  multinomial(m, true, 11, 3, 1, {"1", "2", "3", "4"}, 3);
  const std::vector<std::string> lines = write(m, {-1.0, 0.5, 2.0, 0.75});
  // The cumulative probabilities become level probabilities from the top down, since each
  // difference needs the lower value still cumulative. With _LP0 = 0 they are 0.1587, 0.6915 and
  // 0.9772, which gives 0.1587, 0.5328, 0.2857 and 0.0228, with a sum of 1. Subtracting from the
  // bottom up would use values already changed.
  EXPECT_EQ(between(lines, "drop", "P_grade1"),
            (std::vector<std::string>{"drop _MAXP _IY _P0 _P1 _P2 _P3;",
                                      "_P0 = probnorm((" + num("-1") + ") + _LP0);",
                                      "_P1 = probnorm((" + num("0.5") + ") + _LP0);",
                                      "_P2 = probnorm((" + num("2") + ") + _LP0);",
                                      "_P3 = 1.0 - _P2;", "_P2 = _P2 - _P1;", "_P1 = _P1 - _P0;"}));
  // The most likely level: a later level replaces the maximum only by more
  // than 1e-8, so ties go to the first.
  EXPECT_EQ(between(lines, "P_grade1", "P_grade3"),
            (std::vector<std::string>{"P_grade1 = _P0;", "_MAXP = _P0;", "_IY = 1;",
                                      "P_grade2 = _P1;", "if (_P1 >  _MAXP + 1e-08) then do;",
                                      "   _MAXP = _P1;", "   _IY = 2;", "end;"}));
  // The numeric response's unformatted values and its missing value.
  EXPECT_EQ(between(lines, "select( _IY );", "   when (2)"),
            (std::vector<std::string>{"select( _IY );", "   when (1) do;", "      I_grade = '1' ;",
                                      "      U_grade = " + num("1") + ";", "   end;"}));
  // An index that matches no level gives a blank formatted value and, for this numeric response, a
  // missing unformatted one.
  EXPECT_EQ(between(lines, "   otherwise", "if _PQT_BAD"),
            (std::vector<std::string>{"   otherwise do;", "      I_grade = '';",
                                      "      U_grade = .;", "   end;", "end;"}));
  // This section writes blanks around the equals sign, unlike the binomial and single-response
  // sections, and the prefix match depends on it. The predicted level is cleared together with the
  // probabilities.
  EXPECT_EQ(between(lines, "if _PQT_BAD = 1", "end;"),
            (std::vector<std::string>{"if _PQT_BAD = 1 then do;", "   I_grade = '';",
                                      "   U_grade = .;", "   P_grade1 = .;", "   P_grade2 = .;",
                                      "   P_grade3 = .;", "   P_grade4 = .;"}));
}

TEST_F(CodePredictions, GeneralizedLogitSoftmax) {
  CodeModel m;
  // With reference level 0 the probabilities stand for mid, hi and lo in that order, so _P2
  // belongs to the reference.
  multinomial(m, false, 4, 14, 2, {"lo", "mid", "hi"}, 0);
  std::vector<std::string> lines = write(m, {0.5, -0.5});
  // _LPMAX starts at 0 because that is the reference level's predictor. Subtracting the maximum
  // keeps every exponent at or below 0, so none overflows. With both incoming predictors 0 the
  // maximum is 0.5 and the terms are 1, 0.3679 and 0.6065, giving 0.5065, 0.1863 and 0.3072. _P2
  // carries the common factor until the last line, so it must be finished last.
  EXPECT_EQ(
      between(lines, "drop _LPMAX", "P_rating"),
      (std::vector<std::string>{
          "drop _LPMAX _MAXP _IY _P0 _P1 _P2;", "_LPMAX= 0;",
          "_LP0 = " + std::string(17, ' ') + "0.5 + _LP0;", "if _LPMAX < _LP0 then _LPMAX = _LP0;",
          "_LP1 = " + std::string(16, ' ') + "-0.5 + _LP1;", "if _LPMAX < _LP1 then _LPMAX = _LP1;",
          "_LP0 = exp(_LP0 - _LPMAX);", "_LP1 = exp(_LP1 - _LPMAX);", "_LPMAX = exp(-_LPMAX);",
          "_P2 = 1 / (_LPMAX + _LP0 + _LP1);", "_P0 = _LP0 * _P2;", "_P1 = _LP1 * _P2;",
          "_P2 = _LPMAX * _P2;"}));
  // Without an intercept: no intercept lines, the _LPMAX lines stay.
  CodeModel none;
  multinomial(none, false, 4, 14, 2, {"lo", "mid", "hi"}, 0);
  none.model.coding_flags |= kCodingNoIntercept;
  // No parameters are given, so the analysis holds a null pointer and this path has to work
  // without reading an intercept.
  lines = write(none);
  EXPECT_EQ(between(lines, "_LPMAX= 0;", "_LP0 = exp"),
            (std::vector<std::string>{"_LPMAX= 0;", "if _LPMAX < _LP0 then _LPMAX = _LP0;",
                                      "if _LPMAX < _LP1 then _LPMAX = _LP1;"}));
}

// Branch S, link by link, with the intercept line first.
TEST_F(CodePredictions, SingleResponseInverseLinks) {
  struct Case {
    int32_t link;
    double power;
    std::vector<std::string> lines;
  };
  // Links 7 and 8 test their argument first and give a missing value where the reciprocal or the
  // root cannot be formed. Link 9 with power -2 raises to 1 / -2, so a predictor of 4 becomes 0.5.
  const std::vector<Case> cases = {
      {1, 0, {}},
      {4, 0, {"_LP0 = exp(_LP0);"}},
      {7, 0, {"if abs(_LP0) > 1E-10 then _LP0 = 1  / _LP0;", "else _LP0 = .;"}},
      {8, 0, {"if _LP0 > 1E-20 then _LP0 = 1  / sqrt(_LP0);", "else _LP0 = .;"}},
      {9, 0, {"_LP0 = exp(_LP0);"}},
      {9, -2, {"_LP0 = _LP0 ** (1 / " + num("-2") + ");"}},
      {3, 0, {"_LP0 = probnorm(_LP0);"}},
      {5, 0, {"_LP0 = 1 - exp(-exp(_LP0));"}},
      {6, 0, {"_LP0 = exp(-exp(-_LP0));"}},
      {2,
       0,
       {"_TEMP = _LP0;", "if (_TEMP < 0) then do;", "   _TEMP = exp(_TEMP);",
        "   _LP0 = _TEMP / (1 + _TEMP);", "end;", "else _LP0 = 1 / (1 + exp(-_TEMP));"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link));
    CodeModel m;
    single(m, 5, c.link);
    m.ctx.link_power = c.power;
    const std::vector<std::string> lines = write(m, {1.25});
    ASSERT_GE(lines.size(), 3U);
    // The intercept is right-aligned in 20 columns here, 16 blanks and 4 characters, while
    // code_number puts its padding after the digits.
    EXPECT_EQ(lines[1], "_LP0 = _LP0 + " + std::string(16, ' ') + "1.25;");
    std::vector<std::string> link_lines(lines.begin() + 2, lines.end());
    link_lines = between(link_lines, link_lines[0], "if _PQT_BAD=1");
    // The identity link adds no line, so the third line is already the bad-value test. between
    // would keep that line as its start and read on, which is why this case is checked directly.
    if (c.lines.empty()) {
      EXPECT_EQ(lines[2], "if _PQT_BAD=1 then do;");
    } else {
      EXPECT_EQ(link_lines, c.lines);
    }
  }
}

TEST_F(CodePredictions, PoissonErrorIsTheDevianceContribution) {
  CodeModel m;
  single(m, 2, 4);
  options.residual = 1;
  options.error = 1;
  // The whole section is compared, so an extra line fails as well. The error is 2(y log(y / m) + m
  // - y); y = 0 has its own line because the logarithm is undefined there, and the expression
  // reduces to 2m. For y = 2 and m = 1 it is about 0.773.
  EXPECT_EQ(write(m, {0.5}), (std::vector<std::string>{
                                 "*** Predicted values;",
                                 "_LP0 = _LP0 + " + std::string(17, ' ') + "0.5;",
                                 "_LP0 = exp(_LP0);",
                                 "if _PQT_BAD=1 then do;",
                                 "   P_count = .;",
                                 "   R_count = .;",
                                 "   E_count = .;",
                                 "end;",
                                 "else do;",
                                 "   P_count = _LP0;",
                                 "   drop _R;",
                                 "   if (_Y = .) then do;",
                                 "      E_count = .;",
                                 "      R_count = .;",
                                 "   end;",
                                 "   else do;",
                                 "      _R = _Y - _LP0;",
                                 "      if _Y=0 then E_count = 2*_LP0;",
                                 "      else do;",
                                 "         E_count = 2*(_Y*log(_Y/_LP0)+_LP0-_Y);",
                                 "      end;",
                                 "      R_count = _R;",
                                 "   end;",
                                 "end;",
                             }));
  // Any other distribution: the squared residual; with the averages switch
  // no _PQT_BAD wrapper, the assignment follows the label directly.
  CodeModel normal;
  single(normal, 1, 1);
  // The error switch is still on from the Poisson model, so turning the residual off leaves the
  // squared error as the one statistic.
  options.residual = 0;
  options.averages = 1;
  options.skip_label_used = 1;
  const std::vector<std::string> lines = write(normal, {0.5});
  // The end text has no indentation: without the surrounding else block, the drop statement stands
  // at the left margin.
  EXPECT_EQ(between(lines, "SKIP_000:", "drop _R;"),
            (std::vector<std::string>{"SKIP_000:", "P_count = _LP0;"}));
  EXPECT_EQ(between(lines, "   _R = _Y", "end;"),
            (std::vector<std::string>{"   _R = _Y - _LP0;", "   E_count = _R*_R;"}));
  for (const std::string& l : lines) EXPECT_EQ(l.find("_PQT_BAD"), std::string::npos) << l;
}

TEST_F(CodePredictions, ZeroInflationByItsLink) {
  // The three links with a formula compute pZero from _zLP0 and then scale the mean. At _zLP0 = 0,
  // links 2 and 3 give pZero = 0.5 and halve the prediction. For link 4 the scaling line alone is
  // expected.
  const std::vector<std::pair<int32_t, std::vector<std::string>>> cases = {
      {2,
       {"pZero = _zLP0;", "if (pZero < 0) then do;", "   pZero = exp(pZero);",
        "   pZero = pZero / (1 + pZero);", "end;", "else pZero = 1 / (1 + exp(-pZero));",
        "_LP0 = _LP0 * (1-pZero);"}},
      {5, {"pZero = 1 - exp(-exp(_zLP0));", "_LP0 = _LP0 * (1-pZero);"}},
      {3, {"pZero = probnorm(_zLP0);", "_LP0 = _LP0 * (1-pZero);"}},
      {4, {"_LP0 = _LP0 * (1-pZero);"}},
  };
  for (const auto& [zi_link, expected] : cases) {
    SCOPED_TRACE("zero-inflation link " + std::to_string(zi_link));
    CodeModel m;
    single(m, 2, 4);
    m.ctx.zero_inflated = 1;
    // The model record keeps this address, so the object must live until write returns; a fresh
    // one is made for each link.
    ZeroInflationModel zi{};
    zi.zi_link = zi_link;
    m.model_record.zi_model = &zi;
    const std::vector<std::string> lines = write(m, {0.5});
    ASSERT_GE(lines.size(), 4U);
    // The count part's inverse link has to come before the scaling, because 1 - pZero multiplies
    // the mean and not the linear predictor.
    EXPECT_EQ(lines[2], "_LP0 = exp(_LP0);");
    EXPECT_EQ(between(lines, lines[3], "if _PQT_BAD"), expected);
  }
}

TEST_F(CodePredictions, LinearPredictorOutputAndSeparateIntercepts) {
  CodeModel m;
  single(m, 2, 4);
  m.ctx.predict_linear = 1;
  // With this switch the 0.5 passed below does not appear: no intercept line is written in this
  // section.
  m.ctx.separate_intercepts = 1;
  options.skip_label_used = 1;
  EXPECT_EQ(write(m, {0.5}), (std::vector<std::string>{"*** Predicted values;", "_LP0 = exp(_LP0);",
                                                       "SKIP_000:", "if _PQT_BAD=1 then XBETA = .;",
                                                       "else XBETA = _LP0;"}));
}

// The classification outputs of a character response: formatted values
// trimmed, unformatted ones whole, each switch's lines alone.
TEST_F(CodePredictions, ClassOutputsOfACharacterResponse) {
  struct Case {
    bool residual;
    bool error;
    bool averages;
  };
  // Besides both statistics together, each is tried alone, then both with averages, then none, so
  // that lines tied to one switch cannot hide behind another.
  for (const Case& c : std::vector<Case>{{true, true, false},
                                         {false, true, false},
                                         {true, false, false},
                                         {true, true, true},
                                         {false, false, false}}) {
    SCOPED_TRACE(std::to_string(c.residual) + std::to_string(c.error) + std::to_string(c.averages));
    CodeModel m;
    multinomial(m, false, 4, 14, 2, {"lo", "mid", "hi"}, 0);
    // All three switches are assigned in every round, as the options carry over from one case to
    // the next.
    options.residual = c.residual ? 1 : 0;
    options.error = c.error ? 1 : 0;
    options.averages = c.averages ? 1 : 0;
    const std::vector<std::string> lines = write(m, {0.5, -0.5});
    const std::string text = joined(lines);
    // Level order: mid, hi, then the reference lo.
    EXPECT_EQ(between(lines, "   when (1)", "   when (2)"),
              (std::vector<std::string>{"   when (1) do;", "      I_rating = 'mid' ;",
                                        "      U_rating = 'mid ' ;", "   end;"}));
    EXPECT_NE(text.find("      U_rating = '';"), std::string::npos);
    // The averages switch removes the bad-value test from the whole section, not just from the
    // statistics.
    EXPECT_EQ(text.find("if _PQT_BAD = 1") != std::string::npos, !c.averages);
    EXPECT_EQ(text.find("_PY") != std::string::npos, c.error);
    EXPECT_EQ(text.find("R_rating") != std::string::npos, c.residual);
    // The test for a missing response is shared: either statistic brings it in, and it is absent
    // when both are off.
    EXPECT_EQ(text.find("if (_Y = .)") != std::string::npos, c.residual || c.error);
    if (c.residual && c.error && !c.averages) {
      // The start text matches the unindented else, so the block is taken from its outer level.
      // Below 1e-10 the error follows the tangent of -log at that point: both forms give 10 log
      // 10, about 23.03, at the boundary, and a probability of 0 gives about 24.03 instead of a
      // failed logarithm. Each residual starts as minus its probability and the observed level
      // gains 1, so 0.5065 for an observed mid gives 0.4935.
      EXPECT_EQ(between(lines, "else do;", "NOTHING"),
                (std::vector<std::string>{
                    "else do;",
                    "   if (_Y = .) then do;",
                    "      E_rating = .;",
                    "      R_ratingmid = .;",
                    "      R_ratinghi = .;",
                    "      R_ratinglo = .;",
                    "   end;",
                    "   else do;",
                    "      drop _PY;",
                    "      select( _Y );",
                    "         when (0)  _PY = _P0;",
                    "         when (1)  _PY = _P1;",
                    "         when (2)  _PY = _P2;",
                    "      end;",
                    "      if (_PY < 1e-10) then E_rating  = 1 + 10*LOG(10) - 1E10*_PY; ",
                    "      else E_rating = -LOG(_PY);",
                    "      R_ratingmid = - _P0;",
                    "      R_ratinghi = - _P1;",
                    "      R_ratinglo = - _P2;",
                    "      select( _Y );",
                    "         when (0)  R_ratingmid = R_ratingmid + 1;",
                    "         when (1)  R_ratinghi = R_ratinghi + 1;",
                    "         when (2)  R_ratinglo = R_ratinglo + 1;",
                    "      end;",
                    "   end;",
                    "end;",
                }));
    }
    // With averages on there is no else block around the statistics, so both the placement after
    // the select and the lack of the nested form are checked.
    if (c.averages) {
      // The _Y test follows the select directly.
      EXPECT_NE(text.find("   end;\nend;\nif (_Y = .) then do;\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("else do;\n   if (_Y"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kelvorin_test
