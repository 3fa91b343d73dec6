// The predicted values the scoring code computes, against R: the
// generalized-logit (nnet::multinom) and cumulative-logit (MASS::polr) fits
// of the fitted-model builder on the housing data. The linear predictors are
// made by hand from the design rows and the estimates; the written section
// turns them into level probabilities, which a small evaluator of the
// numeric statements runs; the probabilities must equal R's predict(type =
// "probs") (tests/reference/scoring/runcode_housing_*.csv, made by
// make_code_runcode.R).
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "design/design.h"
#include "engine/fit/fit_quantities.h"
#include "engine/kernel/text.h"
#include "scoring/code_text.h"
#include "scoring/code_writer.h"
#include "store/analysis_state.h"
#include "store/members.h"
#include "tests/scoring/code_model_support.h"
#include "tests/scoring/code_test_support.h"
#include "tests/support/fitted_model_builder.h"

namespace kelvorin_test {
namespace {

// Runs numeric statements: assignments, "if C then S", "if C then do; ...
// end;", "else S", "else do; ... end;", and "drop"; stops at a "select".
// Missing values are NaN.
class NumericEvaluator {
 public:
  // The caller puts the linear predictors in before run() and takes the results out after it.
  // Values stay from one run to the next, so each data row uses an evaluator of its own.
  std::map<std::string, double> vars;

  // Cuts the code into statements at each ';', with line breaks as blanks so that a statement may
  // span lines, then walks the list with block(). Text after the last ';' is dropped, and a ';'
  // ends a statement wherever it stands, so the code must have none inside a quoted text.
  void run(const std::string& code) {
    std::vector<std::string> statements;
    std::string cur;
    for (const char c : code) {
      if (c == ';') {
        statements.push_back(trim(cur));
        cur.clear();
      } else {
        cur += c == '\n' ? ' ' : c;
      }
    }
    size_t i = 0;
    block(statements, i, true);
  }

 private:
  static std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
  }

  // Runs statements until the "end" of the block (returns after it).
  void block(const std::vector<std::string>& st, size_t& i, bool run) {
    // The outcome of the latest "if" at this level. It is local, so an "if" inside a nested block
    // cannot change which way the "else" of the outer one goes.
    bool last_if = false;
    while (i < st.size()) {
      const std::string s = st[i++];
      if (s.rfind("select", 0) == 0) {
        // Moving i to the end stops the enclosing blocks too, as all of them share it.
        i = st.size();
        return;
      }
      if (s == "end") return;
      if (s.rfind("if ", 0) == 0) {
        const size_t then = s.find(" then ");
        // In a skipped block the condition is not evaluated, so names that were never set there do
        // no harm. In "if _P0 > 0 then _P0 = 1" the text " then " is found at 10, the condition is
        // the 7 characters from 3, and the rest starts at 16.
        const bool take = run && truth(s.substr(3, then - 3));
        last_if = take;
        branch(st, i, s.substr(then + 6), take);
        continue;
      }
      if (s.rfind("else ", 0) == 0) {
        branch(st, i, s.substr(5), run && !last_if);
        continue;
      }
      if (run) statement(s);
    }
  }

  void branch(const std::vector<std::string>& st, size_t& i, const std::string& rest, bool take) {
    // A "do" block is walked even when it is not taken, with run false: its statements have to be
    // passed over up to the matching "end", or they would run as part of the outer block.
    if (trim(rest) == "do") {
      block(st, i, take);
    } else if (take) {
      statement(trim(rest));
    }
  }

  void statement(const std::string& s) {
    if (s.empty() || s.rfind("drop", 0) == 0 || s.rfind("*", 0) == 0) return;
    // The first '=' is the assignment; a later one, as in a = (b = 1), is left to expression() as
    // a comparison.
    const size_t eq = s.find('=');
    ASSERT_NE(eq, std::string::npos) << s;
    const std::string name = trim(s.substr(0, eq));
    text_ = s.substr(eq + 1);
    p_ = 0;
    vars[name] = expression();
  }

  bool truth(const std::string& c) {
    text_ = c;
    p_ = 0;
    return expression() != 0.0;
  }

  void blanks() {
    while (p_ < text_.size() && text_[p_] == ' ') ++p_;
  }
  bool take(const std::string& op) {
    blanks();
    if (text_.compare(p_, op.size(), op) != 0) return false;
    p_ += op.size();
    return true;
  }
  double expression() {
    double a = sum();
    for (;;) {
      // The two-character operators are tried first: "<" would match the start of "<=" and leave
      // the "=" behind. A comparison gives 1 or 0, and comparisons bind loosest.
      if (take("<=")) {
        a = a <= sum();
      } else if (take(">=")) {
        a = a >= sum();
      } else if (take("<")) {
        a = a < sum();
      } else if (take(">")) {
        a = a > sum();
      } else if (take("=")) {
        a = a == sum();
      } else {
        return a;
      }
    }
  }
  double sum() {
    double a = product();
    for (;;) {
      if (take("+")) {
        a += product();
      } else if (take("-")) {
        a -= product();
      } else {
        return a;
      }
    }
  }
  double product() {
    double a = power();
    for (;;) {
      // power() has already taken any "**", so a "*" met here is a multiplication: in 2 * 3 ** 2
      // the right side comes back as 9 and the product is 18.
      if (take("*")) {
        a *= power();
      } else if (take("/")) {
        a /= power();
      } else {
        return a;
      }
    }
  }
  double power() {
    const double a = unary();
    // The right side is a power again, so 2 ** 3 ** 2 is 2 ** 9 = 512.
    if (take("**")) return std::pow(a, power());
    return a;
  }
  double unary() {
    if (take("-")) return -unary();
    return primary();
  }
  double primary() {
    blanks();
    if (take("(")) {
      const double v = expression();
      take(")");
      return v;
    }
    const size_t start = p_;
    if (p_ < text_.size() &&
        (std::isdigit(static_cast<unsigned char>(text_[p_])) || text_[p_] == '.')) {
      char* end = nullptr;
      // strtod also takes the exponent, so the minus sign in 1E-10 is not read as a subtraction.
      // On a "." alone it takes nothing and p_ stays at start, which is how the missing value is
      // told from .5.
      const double v = std::strtod(text_.c_str() + p_, &end);
      p_ = static_cast<size_t>(end - text_.c_str());
      if (p_ == start) {
        ++p_;  // "." alone: missing
        return std::nan("");
      }
      return v;
    }
    while (p_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[p_])) || text_[p_] == '_')) {
      ++p_;
    }
    const std::string name = text_.substr(start, p_ - start);
    if (take("(")) {
      const double v = expression();
      take(")");
      if (name == "exp") return std::exp(v);
      if (name == "log") return std::log(v);
      if (name == "sqrt") return std::sqrt(v);
      if (name == "abs") return std::fabs(v);
      // erfc keeps the digits of small probabilities in the lower tail, where 1 minus an upper
      // tail would lose them; for v = 0 it gives 0.5 * 1 = 0.5.
      if (name == "probnorm") return 0.5 * std::erfc(-v / std::sqrt(2.0));
      ADD_FAILURE() << "function " << name;
      return 0.0;
    }
    // ASSERT cannot be used in a function that returns a value. An unknown name is reported and
    // then added with 0 by the next line, so the same evaluator reports it once.
    EXPECT_TRUE(vars.count(name)) << name;
    return vars[name];
  }

  std::string text_;
  size_t p_ = 0;
};

// Row 0 is the header. Cells are cut at every comma without regard to quotes, and an empty cell at
// the end of a line is not kept; access with at() then throws instead of reading past the row.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, ',');) cells.push_back(c);
    rows.push_back(cells);
  }
  return rows;
}

class CodeAccuracy : public CodeFixture {
 protected:
  // The predicted-value section of the fit in ctx (the declarations first,
  // for the names and the response-level order).
  void write_section(EngineContext* ctx, std::string* code, std::vector<int32_t>* order) {
    ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
    ASSERT_EQ(fit_quantity_ensure(ctx, kCodeParameters, false), 0);
    ASSERT_NE(ctx->analysis->parameters, nullptr);
    seen = document_lines(session()).size();
    std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
    // options points to this local object, so it has to live through both writer calls and is
    // finalized after them.
    NamingBridge bridge{};
    load_naming_bridge(&bridge);
    options.bridge = &bridge;
    ASSERT_EQ(code_write_declarations(ctx, &work), 0);
    if (options.response_order != nullptr) {
      order->assign(options.response_order,
                    options.response_order + ctx->analysis->response_levels);
    }
    // Takes the declaration lines away, so that code holds the prediction section alone.
    take_lines();
    ASSERT_EQ(code_write_predictions(ctx, &work), 0);
    *code = joined(take_lines());
    if (bridge.finalize != nullptr) bridge.finalize(&bridge);
  }

  // The column of a variable in the data's header.
  static size_t column_of(const std::vector<std::string>& header, const VariableDescriptor* d) {
    const std::string name(d->name,
                           static_cast<size_t>(text_trimmed_length(d->name, d->name_length)));
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  }

  // The design row x of one data row: each classification variable at the
  // level of its text, each continuous variable at its value.
  static void design_row(EngineContext* ctx, const std::vector<std::string>& header,
                         const std::vector<std::string>& row, std::vector<double>* x) {
    DesignState* state = ctx->model->design;
    ModelDescription* m = state->model;
    x->assign(static_cast<size_t>(m->column_count), 0.0);
    // At least one element, so that data() has a value to point to when the model has no
    // continuous variable.
    std::vector<double> inputs(static_cast<size_t>(std::max(m->cont_var_count, 1)), 0.0);
    for (int32_t v = 0; v < m->class_var_count; ++v) {
      const ModelVariable& var = m->class_vars[v];
      const size_t col = column_of(header, var.descriptor);
      ASSERT_LT(col, header.size());
      const int32_t w = code_level_width(&var);
      for (int32_t l = 0; l < var.level_count; ++l) {
        const std::string text(var.level_texts[l],
                               static_cast<size_t>(text_trimmed_length(var.level_texts[l], w)));
        // Blanks at the end of the level text are cut before the comparison. A text equal to no
        // level would leave state->levels[v] unchanged, so the data may hold only levels of the
        // fit.
        if (text == row.at(col)) state->levels[v] = l;
      }
    }
    for (int32_t v = 0; v < m->cont_var_count; ++v) {
      const size_t col = column_of(header, m->cont_vars[v].descriptor);
      ASSERT_LT(col, header.size());
      inputs[static_cast<size_t>(v)] = std::stod(row.at(col));
    }
    for (int32_t e = 0; e < m->effect_count; ++e) {
      // The product of the effect's continuous members, as the observation
      // fetch leaves it.
      const ModelEffect& effect = m->effects[e];
      // An effect without continuous members keeps 1.0, the neutral factor; one that lists a
      // variable of value 3 twice gets 9.
      double product = 1.0;
      for (int32_t k = 0; k < effect.cont_member_count; ++k) {
        product *= inputs[static_cast<size_t>(effect.cont_members[k])];
      }
      m->effect_state[e].product = product;
      m->effect_state[e].level_index = design_level_index(&effect, state->levels);
    }
    design_fill_row(state, inputs.data(), state->levels, x->data());
  }
};

struct AccuracyCase {
  PostfitFit fit;
  const char* reference;
  // Tells how the parameters are laid out: one slope per column after K - 1 intercepts, or K - 1
  // estimates for each column.
  bool cumulative;
};

TEST_F(CodeAccuracy, LevelProbabilitiesOfTheBuilderFitsAgainstR) {
  for (const AccuracyCase& c :
       {AccuracyCase{PostfitFit::kGeneralizedLogit, "runcode_housing_multinom.csv", false},
        AccuracyCase{PostfitFit::kCumulativeLogit, "runcode_housing_polr.csv", true}}) {
    SCOPED_TRACE(c.reference);
    const auto expected = read_csv(std::string(KELVORIN_REFERENCE_DIR) + "/scoring/" + c.reference);
    const auto data = read_csv(std::string(KELVORIN_REFERENCE_DIR) + "/postfit/housing_data.csv");
    ASSERT_EQ(expected.size(), data.size());
    const FittedModelFixture f = load_fitted_model(c.fit);
    // The checks run inside the callback; ready shows at the end that it was called, as a callback
    // that never ran would leave no failure of its own.
    bool ready = false;
    const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
      ready = true;
      std::string code;
      std::vector<int32_t> order;
      write_section(ctx, &code, &order);
      const ModelDescription* m = ctx->model->design->model;
      const int32_t K = ctx->analysis->response_levels;
      // A failed ASSERT in write_section() leaves only that function, so this check also stops the
      // work when it ended before the order was filled.
      ASSERT_EQ(order.size(), static_cast<size_t>(K));
      const int32_t f_count = c.cumulative ? 1 : K - 1;
      const double* b = ctx->analysis->parameters;
      std::vector<double> x;
      for (size_t r = 1; r < data.size(); ++r) {
        design_row(ctx, data[0], data[r], &x);
        // The linear predictors without the intercepts, which the section
        // adds itself.
        NumericEvaluator eval;
        for (int32_t j = 0; j < f_count; ++j) {
          double lp = 0.0;
          for (int32_t col = 1; col < m->column_count; ++col) {
            // With K = 3 and column 1, the cumulative model has its intercepts at b[0] and b[1]
            // and the slope at b[2]; the generalized logit has b[2] for predictor 0 and b[3] for
            // predictor 1.
            const double beta = c.cumulative ? b[K - 2 + col] : b[col * f_count + j];
            lp += x[static_cast<size_t>(col)] * beta;
          }
          eval.vars["_LP" + std::to_string(j)] = lp;
        }
        eval.run(code);
        for (int32_t i = 0; i < K; ++i) {
          // Position i holds level order[i]; R's columns are the levels 1..K.
          const double want = std::stod(expected[r].at(static_cast<size_t>(order[i])));
          const double got = eval.vars["_P" + std::to_string(i)];
          EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << "row " << r << " level " << i;
        }
      }
    });
    EXPECT_TRUE(ready);
    EXPECT_EQ(failed, 0);
  }
}

// The zero-inflated Poisson fit (pscl::zeroinfl on bioChemists): the mean
// (1 - pZero) exp(eta) and the zero probability against predict(type =
// "response") and predict(type = "zero").
TEST_F(CodeAccuracy, ZeroInflatedPoissonAgainstR) {
  const auto expected =
      read_csv(std::string(KELVORIN_REFERENCE_DIR) + "/scoring/runcode_biochemists_zeroinfl.csv");
  const auto data = read_csv(std::string(KELVORIN_REFERENCE_DIR) + "/postfit/biochemists_data.csv");
  ASSERT_EQ(expected.size(), data.size());
  const FittedModelFixture f = load_fitted_model(PostfitFit::kZeroInflated);
  bool ready = false;
  const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
    ready = true;
    std::string code;
    std::vector<int32_t> order;
    write_section(ctx, &code, &order);
    ASSERT_NE(ctx->model->zi_model, nullptr);
    const ModelDescription* m = ctx->model->design->model;
    const ModelDescription* zm = code_zi_model(ctx);
    ASSERT_NE(zm, nullptr);
    const double* b = ctx->analysis->parameters;
    const double* g = ctx->model->zi_model->zi_gamma;
    std::vector<double> x;
    for (size_t r = 1; r < data.size(); ++r) {
      design_row(ctx, data[0], data[r], &x);
      double lp = 0.0;
      for (int32_t col = 1; col < m->column_count; ++col)
        lp += x[static_cast<size_t>(col)] * b[col];
      // The zero part: its intercept and one estimate per continuous variable.
      double zlp = g[0];
      for (int32_t v = 0; v < zm->cont_var_count; ++v) {
        const size_t col = column_of(data[0], zm->cont_vars[v].descriptor);
        ASSERT_LT(col, data[0].size());
        zlp += g[v + 1] * std::stod(data[r].at(col));
      }
      NumericEvaluator eval;
      eval.vars["_LP0"] = lp;
      eval.vars["_zLP0"] = zlp;
      // The evaluator reports a name without a value as a failure, so the mark is set here, to 0
      // for a good row.
      eval.vars["_PQT_BAD"] = 0;
      eval.run(code);
      const double mean = std::stod(expected[r].at(0));
      const double zero = std::stod(expected[r].at(1));
      EXPECT_NEAR(eval.vars["pZero"], zero, 1e-12 * zero) << "row " << r;
      // The section writes the mean back over the predictor, so _LP0 goes in as eta and comes out
      // as the response.
      EXPECT_NEAR(eval.vars["_LP0"], mean, 1e-12 * mean) << "row " << r;
    }
  });
  EXPECT_TRUE(ready);
  EXPECT_EQ(failed, 0);
}

// The inverse link of every link code, as a single response (branch S) and
// as the first level of a binomial response (branch C, where links 1, 4, 7,
// 8 and 9 take the same inverse link), against R's linkinv
// (tests/reference/scoring/inverse_links.csv, make_inverse_links.R).
TEST_F(CodeAccuracy, InverseLinksAgainstR) {
  const auto cases = read_csv(std::string(KELVORIN_REFERENCE_DIR) + "/scoring/inverse_links.csv");
  // The header and at least 30 cases: a table that is cut short or not found must not pass by
  // running an empty loop.
  ASSERT_GT(cases.size(), 30U);
  NamingBridge bridge{};
  load_naming_bridge(&bridge);
  for (size_t r = 1; r < cases.size(); ++r) {
    const int32_t link = std::stoi(cases[r].at(0));
    const double power = std::stod(cases[r].at(1));
    const double eta = std::stod(cases[r].at(2));
    const double mu = std::stod(cases[r].at(3));
    for (const int32_t distribution : {5, 3}) {
      SCOPED_TRACE("link " + std::to_string(link) + " power " + cases[r][1] + " eta " +
                   cases[r][2] + " distribution " + std::to_string(distribution));
      CodeModel m;
      m.set_response(-1, "y", true);
      m.ctx.distribution = distribution;
      m.ctx.link = link;
      m.ctx.link_power = power;
      // Without an intercept the section takes _LP0 as it is, so eta from the table goes straight
      // into the inverse link.
      m.model.coding_flags |= kCodingNoIntercept;
      options = CodeOptions{};
      code_options_defaults(&options);
      options.lineptr = line;
      std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
      options.bridge = &bridge;
      ASSERT_EQ(code_write_declarations(&m.ctx, &work), 0);
      take_lines();
      ASSERT_EQ(code_write_predictions(&m.ctx, &work), 0);
      NumericEvaluator eval;
      eval.vars["_LP0"] = eta;
      eval.vars["_PQT_BAD"] = 0;
      eval.run(joined(take_lines()));
      const double got = eval.vars[distribution == 3 ? "_P0" : "_LP0"];
      // Relative to mu; the tiny constant keeps the bound above 0 when mu is 0.
      EXPECT_NEAR(got, mu, 1e-13 * std::fabs(mu) + 1e-300);
      if (distribution == 3) {
        // 1 - mu loses relative digits when mu is near 1, so this bound is absolute.
        EXPECT_NEAR(eval.vars["_P1"], 1.0 - mu, 1e-13);
      }
    }
  }
  if (bridge.finalize != nullptr) bridge.finalize(&bridge);
}

// Whole programs of the builder fits, kept as expected texts (also the
// input of the scoring-code runner's tests): every block closed and the
// indentation back at 0.
TEST_F(CodeAccuracy, WholeProgramsOfTheBuilderFits) {
  struct Program {
    PostfitFit fit;
    const char* file;
    bool residual;
  };
  for (const Program& p :
       {Program{PostfitFit::kGeneralizedLogit, "program_housing_multinom.txt", true},
        Program{PostfitFit::kZeroInflated, "program_biochemists_zeroinfl.txt", false}}) {
    SCOPED_TRACE(p.file);
    const FittedModelFixture f = load_fitted_model(p.fit);
    bool ready = false;
    const int failed = build_fitted_model(session(), f, {}, [&](EngineContext* ctx) {
      ready = true;
      ASSERT_EQ(ctx->methods->prepare_model(ctx), 0);
      seen = document_lines(session()).size();
      std::memset(options.label_prefix, ' ', sizeof options.label_prefix);
      options.residual = p.residual ? 1 : 0;
      options.error = p.residual ? 1 : 0;
      work.registration_result = 1;
      ASSERT_EQ(code_write_program(ctx, &work), 0);
      EXPECT_EQ(options.indent, 0);
      const std::vector<std::string> lines = take_lines();
      expect_balanced(lines);
      // With this variable set, the kept text is replaced by the lines just written before the
      // comparison, so such a run refreshes the file and is no test of the wording.
      if (std::getenv("KELVORIN_WRITE_PROGRAMS") != nullptr) {
        std::ofstream(std::string(KELVORIN_REFERENCE_DIR) + "/scoring/" + p.file) << joined(lines);
      }
      EXPECT_EQ(joined(lines), read_reference_text(p.file));
    });
    EXPECT_TRUE(ready);
    EXPECT_EQ(failed, 0);
  }
}

}  // namespace
}  // namespace kelvorin_test
