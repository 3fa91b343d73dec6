// The scoring-code pieces on models the fitted-model builder lays out from
// data as KORVEL does (tests/reference/postfit/): a generalized-logit model
// of a three-level response with indicator-coded classification effects,
// and a zero-inflated Poisson model.
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>

#include "design/design.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"
#include "store/members.h"
#include "tests/scoring/code_test_support.h"
#include "tests/support/fitted_model_builder.h"

namespace kelvorin_test {
namespace {

// Each test hands a callback to build_fitted_model and, once prepare_model has run, drives the
// scoring-code writer on the resulting context. The writer's calls share the fixture's options and
// work; take_lines collects what they wrote, and a LookupEvaluator or a pattern turns that text
// back into values to compare with the model. begin_document must come before the first write,
// because prepare_model and the fit run in the same session.
class CodeFitted : public CodeFixture {
 protected:
  // Starts from the number of lines the session's document already holds, so that text from the
  // fit is not taken for the writer's. The label fields are fixed-size character arrays: the
  // prefix is filled with blanks, and SKIP_000 is copied as 8 characters without a terminator,
  // which is why its length is stored beside it.
  void begin_document() {
    seen = document_lines(session()).size();
    std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
    const std::string skip = "SKIP_000";
    std::memcpy(options.skip_label, skip.data(), skip.size());
    options.skip_label_length = static_cast<int16_t>(skip.size());
  }
  // Loads the module, asks for its entry point and lets that entry fill bridge. The steps depend
  // on each other, so each is an ASSERT; a failing one leaves this helper but not the test body
  // that called it.
  void load_bridge() {
    void* handle = nullptr;
    void* entry = nullptr;
    int64_t word = 0;
    ASSERT_EQ(wqModuleLoad(&handle, "dravenul", 3, 1, 0, 1), 0);
    ASSERT_EQ(wqModuleEntryGet(handle, &entry), 0);
    ASSERT_EQ(reinterpret_cast<NamingBridgeEntry>(entry)(&bridge, &word), 0);
    // The options keep the address of the fixture's member, so the bridge has to stay in place for
    // as long as the writer is used.
    options.bridge = &bridge;
  }
  // Level texts are read by width, not up to a terminator, and the blank padding is then cut off:
  // a text "ab" held in four characters comes back as "ab". A level of blanks alone gives an empty
  // string.
  static std::string level_text(const ModelVariable& v, int32_t l) {
    std::string t(v.level_texts[l], static_cast<size_t>(code_level_width(&v)));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  // Zero-initialized so that finalize is null until the module's entry fills it; the test relies
  // on that null to tell whether there is anything to finalize.
  NamingBridge bridge{};
};

TEST_F(CodeFitted, GeneralizedLogitModelOfTheBuilder) {
  const FittedModelFixture f = load_fitted_model(PostfitFit::kGeneralizedLogit);
  bool ready = false;
  // An ASSERT inside the lambda returns from the lambda alone, and the checks after the build
  // still run.
  const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
    ready = true;
    ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
    begin_document();
    load_bridge();
    const ModelDescription* m = code_main_model(ctx);
    ASSERT_NE(m, nullptr);
    const AnalysisState* as = ctx->analysis;
    ASSERT_GE(as->response_var, 0);
    const ModelVariable& y = m->class_vars[as->response_var];
    // With L = 3 response levels the model has two linear predictors, one for each level but the
    // reference.
    const int32_t L = y.level_count;
    ASSERT_EQ(L, 3);

    // The index code of the observed response follows the response-level
    // order: every level but the reference in level order, the reference last.
    options.residual = 1;
    ASSERT_EQ(code_write_declarations(ctx, &work), 0);
    std::vector<int32_t> expected_order;
    for (int32_t l = 0; l < L; ++l) {
      if (l != y.reference_level) expected_order.push_back(l);
    }
    // With reference level 0 of three the order is 1, 2, 0, so level 1 is expected to get _Y = 0
    // and the reference _Y = 2.
    expected_order.push_back(y.reference_level);
    EXPECT_EQ(std::vector<int32_t>(options.response_order, options.response_order + L),
              expected_order);
    // The written declarations are run as a program for one level text at a time. The evaluator
    // returns variables as text, hence the comparison with std::to_string.
    LookupEvaluator index_code(joined(take_lines()));
    for (int32_t i = 0; i < L; ++i) {
      auto vars = index_code.run(level_text(y, expected_order[static_cast<size_t>(i)]), nullptr);
      EXPECT_EQ(vars["_Y"], std::to_string(i)) << level_text(y, expected_order[i]);
    }

    // Indicator coding: each classification input gets one 0/1 variable per
    // level, set for its own level only.
    ASSERT_TRUE(code_indicator_coding(m));
    ASSERT_EQ(code_write_design_vars(ctx, &work), 0);
    // Drops the design section's lines, so that the next take_lines returns just the indicator
    // code written in the loop.
    take_lines();
    for (int32_t v = 0; v < m->class_var_count; ++v) {
      // The response is stored among the classification variables but is not an input, so it is
      // passed over.
      if (v == as->response_var) continue;
      const ModelVariable& x = m->class_vars[v];
      // The three lookup forms are different code for the same mapping, so each must give the same
      // indicators.
      for (const int32_t method : {kLookupSelect, kLookupChain, kLookupBisection}) {
        options.lookup_method = method;
        ASSERT_EQ(code_write_class_indicators(ctx, &work, v, 1, 0), 0);
        LookupEvaluator code(joined(take_lines()));
        for (int32_t l = 0; l < x.level_count; ++l) {
          // Starts as true so that the check below passes only if the evaluated code really
          // reports the level as found.
          bool not_found = true;
          auto vars = code.run(level_text(x, l), &not_found);
          EXPECT_FALSE(not_found);
          for (int32_t j = 0; j < x.level_count; ++j) {
            // Names are _variable_level. For variable 1 with three levels and the text of level 2,
            // _1_0 and _1_1 must be 0 and _1_2 must be 1.
            EXPECT_EQ(vars["_" + std::to_string(v) + "_" + std::to_string(j)], j == l ? "1" : "0");
          }
        }
      }
    }

    // The terms of each effect name every design variable of its member
    // once per linear predictor, with the coefficient read back exactly.
    const int32_t lp = L - 1;
    // The \1 demands the same predictor number on both sides of the assignment. Groups 2 to 4 are
    // the coefficient, the variable and the level; blanks that pad the number before the closing
    // parenthesis are skipped. The pattern holds a single design variable, which is why the loop
    // insists on effects with one classification member.
    const std::regex term(R"(_LP(\d+) = _LP\1 \+ \((\S+) *\) \* _(\d+)_(\d+);)");
    for (int32_t e = 1; e < m->effect_count; ++e) {
      const ModelEffect& effect = m->effects[e];
      ASSERT_EQ(effect.class_count, 1);
      std::vector<double> b(static_cast<size_t>(effect.column_count * lp));
      // The values differ from each other and none is 0, since k + 1 is never 3.5, so a swapped or
      // dropped coefficient shows. Sevenths have no exact binary form and test the number of
      // digits written.
      for (size_t k = 0; k < b.size(); ++k) b[k] = (k + 1) / 7.0 - 0.5;
      ASSERT_EQ(code_write_effect_terms(ctx, &work, 0, e, lp, b.data()), 0);
      std::set<std::string> named;
      size_t terms = 0;
      for (const std::string& line : take_lines()) {
        std::smatch s;
        // Lines that are not terms are skipped silently; a term in an unexpected form is caught
        // later by the count.
        if (!std::regex_match(line, s, term)) continue;
        const int32_t j = std::stoi(s[1]);
        const int32_t v = std::stoi(s[3]);
        const int32_t level = std::stoi(s[4]);
        EXPECT_EQ(v, effect.class_members[0]);
        // Coefficients are stored by level, with the predictors side by side. With lp = 2, level 1
        // and predictor 0 use b[2] = 3/7 - 0.5.
        const double coefficient = b[static_cast<size_t>(level * lp + j)];
        // The relative bound allows a few units in the last place of a double for the trip through
        // text.
        EXPECT_LE(std::fabs(std::strtod(s[2].str().c_str(), nullptr) - coefficient),
                  1e-15 * std::fabs(coefficient));
        named.insert(s[3].str() + "_" + s[4].str() + "@" + s[1].str());
        ++terms;
      }
      // The count and the set are both needed: one term written twice and another left out would
      // give the right count, but one name too few in the set.
      EXPECT_EQ(terms, b.size()) << effect.name;
      EXPECT_EQ(named.size(), b.size()) << effect.name;
    }
    // Within the step that loaded it: the step's end deletes a bridge left
    // unfinalized (here when an assertion above returns early).
    if (bridge.finalize != nullptr) bridge.finalize(&bridge);
  });
  // Without this check a callback that never ran would let the test pass with nothing compared.
  EXPECT_TRUE(ready);
  EXPECT_EQ(failed, 0);
}

TEST_F(CodeFitted, ZeroInflatedModelOfTheBuilder) {
  const FittedModelFixture f = load_fitted_model(PostfitFit::kZeroInflated);
  // The zero part is dereferenced further down, so the test stops here if the fixture has none.
  ASSERT_TRUE(f.zi.has_value());
  bool ready = false;
  const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
    ready = true;
    ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
    begin_document();
    const ModelDescription* zm = code_zi_model(ctx);
    ASSERT_NE(zm, nullptr);
    // The zero part has continuous inputs only: no design variables.
    ASSERT_EQ(code_write_zi_design_vars(ctx, &work), 0);
    EXPECT_TRUE(take_lines().empty());
    // Its effects after the intercept go to _zLP0 with their estimates.
    const double* gamma = ctx->model->zi_model->zi_gamma;
    // Index 0 of gamma belongs to the intercept, which the loop leaves out; position then moves on
    // by each effect's column count.
    int32_t position = 1;
    for (int32_t e = 1; e < zm->effect_count; ++e) {
      const ModelEffect& effect = zm->effects[e];
      ASSERT_EQ(code_write_effect_terms(ctx, &work, 1, e, 1, gamma + position), 0);
      const std::vector<std::string> lines = take_lines();
      ASSERT_EQ(lines.size(), 2U);
      // The fixture's list has no entry for the intercept, so effect e matches variable e - 1.
      const std::string x = f.zi->variables[static_cast<size_t>(e - 1)];
      // The expected start is 17 characters long, which is also the offset at which strtod reads
      // the coefficient below.
      EXPECT_EQ(lines[1].substr(0, 17), "_zLP0 = _zLP0 + (");
      // The tail is the four characters of ") * ", the name and a semicolon, hence the name's size
      // plus 5.
      EXPECT_EQ(lines[1].substr(lines[1].size() - x.size() - 5), ") * " + x + ";");
      const double written = std::strtod(lines[1].c_str() + 17, nullptr);
      EXPECT_LE(std::fabs(written - gamma[position]), 1e-15 * std::fabs(gamma[position]));
      position += effect.column_count;
    }
    // The effects together must have used up every estimate, with none left over.
    EXPECT_EQ(position, static_cast<int32_t>(f.zi->gamma.size()));
    // The main model's classification input is indicator-coded.
    ASSERT_EQ(code_write_design_vars(ctx, &work), 0);
    const std::string text = joined(take_lines());
    EXPECT_NE(text.find("*** Generate design variables for fem;"), std::string::npos) << text;
  });
  EXPECT_TRUE(ready);
  EXPECT_EQ(failed, 0);
}

// The linear predictor the written code computes (design variables of each
// classification input, then the terms of every effect) equals the design
// row of the model builder times the coefficients, for every level
// combination, under GLM, effect and reference coding.
TEST_F(CodeFitted, LinearPredictorsEqualDesignRowsForEachCoding) {
  struct Coding {
    const char* option;
    int32_t columns;
  };
  // The column counts fit two inputs with 3 and 4 levels. One column per level gives 1 + 3 + 4 +
  // 12 = 20; one column fewer for each input gives 1 + 2 + 3 + 6 = 12.
  const Coding codings[] = {{"", 20}, {" / param=effect", 12}, {" / param=ref", 12}};
  for (const Coding& coding : codings) {
    SCOPED_TRACE(coding.option);
    FittedModelFixture f;
    f.fit = PostfitFit::kZeroInflated;
    f.name = "housing_linear";
    f.data = "housing_data";
    f.statements =
        std::string("class infl type") + coding.option + "; model freq = infl type infl*type;";
    f.distribution = 1;
    f.link = 1;
    f.nobs = 72;
    const int32_t n = coding.columns;
    // No value is 0, which the later count of terms needs: k = 0, 1, 2 give 1/7, 2/7 - 0.5 and 3/7
    // - 1.
    for (int32_t k = 0; k < n; ++k) f.parameters.push_back((k + 1) / 7.0 - 0.5 * (k % 3));
    f.covariance.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    // The covariance is a packed triangle of n(n + 1)/2 values. Its diagonal sits at k(k + 3)/2,
    // that is 0, 2, 5, 9 and so on, so this makes an identity matrix.
    for (int32_t k = 0; k < n; ++k) f.covariance[static_cast<size_t>(k) * (k + 3) / 2] = 1.0;
    bool ready = false;
    const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
      ready = true;
      ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
      begin_document();
      DesignState* state = ctx->model->design;
      ModelDescription* m = state->model;
      ASSERT_EQ(m->column_count, n);
      const bool indicators = code_indicator_coding(m);
      // The empty option string is the GLM case, and the one case that must use indicator
      // variables.
      EXPECT_EQ(indicators, coding.option[0] == 0);
      // The design code of each input, evaluated level by level.
      std::vector<std::vector<std::map<std::string, std::string>>> design_values;
      for (int32_t v = 0; v < m->class_var_count; ++v) {
        options.lookup_method = kLookupBisection;
        ASSERT_EQ(indicators ? code_write_class_indicators(ctx, &work, v, 1, 0)
                             : code_write_class_coding(ctx, &work, v, 0),
                  0);
        LookupEvaluator code(joined(take_lines()));
        auto& per_level = design_values.emplace_back();
        for (int32_t l = 0; l < m->class_vars[v].level_count; ++l) {
          per_level.push_back(code.run(level_text(m->class_vars[v], l), nullptr));
        }
      }
      // The terms of every effect, as (coefficient, design variables).
      std::vector<std::pair<double, std::vector<std::string>>> terms;
      // Starts at effect 0, unlike the tests above, because the expected value includes the
      // intercept's column.
      for (int32_t e = 0; e < m->effect_count; ++e) {
        const ModelEffect& effect = m->effects[e];
        ASSERT_EQ(
            code_write_effect_terms(ctx, &work, 0, e, 1, f.parameters.data() + effect.first_column),
            0);
        // Title lines are dropped, as a parenthesis in one would be read as a coefficient. The
        // rest is joined so that a term running over several lines is still read whole.
        std::string text;
        for (const std::string& l : take_lines()) {
          if (l.rfind("***", 0) != 0) text += l + " ";
        }
        size_t p = 0;
        // Each opening parenthesis starts a coefficient, and the names up to the semicolon are its
        // factors. "(0.5) * _0_1 * _1_2;" becomes 0.5 with _0_1 and _1_2; a term without names
        // stays a bare coefficient.
        while ((p = text.find('(', p)) != std::string::npos) {
          const size_t close = text.find(')', p);
          const size_t end = text.find(';', close);
          std::pair<double, std::vector<std::string>> t;
          t.first = std::strtod(text.c_str() + p + 1, nullptr);
          std::istringstream names(text.substr(close + 1, end - close - 1));
          for (std::string w; names >> w;) {
            if (w != "*") t.second.push_back(w);
          }
          terms.push_back(t);
          p = end;
        }
      }
      // One term per design column (no coefficient is 0).
      EXPECT_EQ(terms.size(), static_cast<size_t>(n));
      // Every level combination.
      const ModelVariable& a = m->class_vars[0];
      const ModelVariable& b = m->class_vars[1];
      std::vector<double> x(static_cast<size_t>(n));
      for (int32_t i = 0; i < a.level_count; ++i) {
        for (int32_t j = 0; j < b.level_count; ++j) {
          const int32_t levels[2] = {i, j};
          std::memcpy(state->levels, levels, sizeof levels);
          // No observation is read here, so the per-effect state that goes with the levels is set
          // by hand before the row is filled. The product is 1 because the model has no continuous
          // factor.
          for (int32_t e = 0; e < m->effect_count; ++e) {
            m->effect_state[e].product = 1.0;
            m->effect_state[e].level_index = design_level_index(&m->effects[e], state->levels);
          }
          design_fill_row(state, nullptr, state->levels, x.data());
          double expected = 0.0;
          for (int32_t k = 0; k < n; ++k)
            expected += x[static_cast<size_t>(k)] * f.parameters[static_cast<size_t>(k)];
          double written = 0.0;
          for (const auto& [c, names] : terms) {
            double product = c;
            for (const std::string& name : names) {
              // std::stoi stops at the second underscore, so "_1_2" gives variable 1.
              const int32_t v = std::stoi(name.substr(1));
              auto& values =
                  design_values[static_cast<size_t>(v)][static_cast<size_t>(v == 0 ? i : j)];
              // Checked first because operator[] would insert an empty text for an unknown name,
              // and std::stod throws on that.
              ASSERT_TRUE(values.count(name)) << name;
              product *= std::stod(values[name]);
            }
            written += product;
          }
          // The two sums add their products in different ways, so they may differ by rounding.
          EXPECT_NEAR(written, expected, 1e-14) << i << " " << j;
        }
      }
    });
    EXPECT_TRUE(ready);
    EXPECT_EQ(failed, 0);
  }
}

}  // namespace
}  // namespace kelvorin_test
