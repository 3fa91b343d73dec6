// Fitted models that the host's own fitting procedure cannot make, handed to
// the engine the way a fitting procedure hands its fit: mixed models with
// per-effect denominator degrees of freedom (member 18) or Kenward-Roger and
// Satterthwaite data (member 21), a fit with posterior samples and a summary
// context, cumulative and generalized-logit multinomial models, and a
// zero-inflated model. Their members come from R fits recorded under
// tests/reference/postfit/ (make_fixtures.R there says what each holds).
//
// The design is built as KORVEL builds it: the CLASS and MODEL statements of
// the fit are bound to its data set (a CSV file beside the fixture) and
// levelized by the module's model-building routines, so effects, columns and
// class levels are those a KORVEL step would make from the same statements.
// Then, in the order a fitting procedure drives the module, the builder opens the stores,
// begins the item set, hands over every member through put item (or item
// request, for members whose count is not the design's), writes the
// response's attributes, commits the items when it stores the model, binds
// the effect lists of the step's post-fit statements to the model's effects,
// and calls back with the EngineContext ready for run statements. Terminate
// follows the call back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/engine_records.h"
#include "qorhost/session.h"

namespace kelvorin_test {

// The fits recorded under tests/reference/postfit/, one builder model each.
enum class PostfitFit {
  kMixedDenDF,        // lmer sleepstudy, lmerTest's Satterthwaite df per effect (member 18)
  kMixedKRSat,        // the same fit, pbkrtest's KRSatInfo data (member 21, method 5)
  kGibbsSamples,      // a seeded Gibbs sampler's posterior samples, with a summary context
  kCumulativeLogit,   // MASS::polr on housing: response kind 1
  kGeneralizedLogit,  // nnet::multinom on housing: response kind 2
  kZeroInflated,      // pscl::zeroinfl on bioChemists: Poisson with a logit zero part
  kOatsKRSat,         // lmer on Oats without six rows, pbkrtest's KRSatInfo data (method 5)
  kZeroInflClass,     // pscl::zeroinfl on bioChemists, zero part fem + ment + fem*ment
  kZeroInflKid5,      // pscl::zeroinfl on bioChemists, zero part fem + kid5 (kid5 its own)
};

// Degrees-of-freedom data of a random-effects fit (the engine's KRSatInfo).
struct KRSatFixture {
  int32_t method = 5;                           // 5: second derivatives present
  int32_t fixed_count = 0;                      // p, the fixed-effect parameters
  std::vector<double> wij;                      // n(n+1)/2, packed by rows
  std::vector<std::vector<double>> first_der;   // n matrices, each p(p+1)/2 packed
  std::vector<std::vector<double>> second_der;  // n(n+1)/2 matrices in packed order
  std::vector<double> phi;                      // p(p+1)/2: the fixed effects' covariance
  int32_t param_count() const { return static_cast<int32_t>(first_der.size()); }
  int32_t vector_length() const { return fixed_count * (fixed_count + 1) / 2; }
};

// The zero part of a zero-inflated model: an intercept and effects of
// variables of the data set. A member that is a CLASS variable of the design
// is a classification member with the design's levels (one column per level
// or level combination); any other is continuous.
struct ZeroInflationFixture {
  std::vector<std::string> variables;  // continuous variables after the intercept
  // Effects after the intercept, each the names of its members; when given,
  // they replace one effect per entry of variables.
  std::vector<std::vector<std::string>> effects;
  std::vector<double> gamma;  // K estimates, one per zero-part column
  std::vector<double> cov;    // K p + K(K+1)/2 (the last K rows of the joint)
  int32_t link = 0;
};

// One R fit: the statements that lay out its design, the procedure's
// settings, and the members the builder hands over.
struct FittedModelFixture {
  PostfitFit fit{};
  std::string name;        // tests/reference/postfit/<name>.txt
  std::string data;        // tests/reference/postfit/<data>.csv
  std::string statements;  // CLASS, MODEL, FREQ statements for the design
  int32_t distribution = 1;
  int32_t link = 1;
  int32_t ddf_method = 0;
  uint8_t linear_model = 0;
  uint8_t sample_based = 0;
  std::vector<double> parameters;  // the model's parameter count
  std::vector<double> covariance;  // packed lower triangle, by rows
  // The Hessian of the negative log-likelihood in the parameters' layout
  // (packed like the covariance), or none: the multinomial fits hand it so
  // that the engine can sweep it for the estimability basis, as a fitting
  // procedure without a crossproducts matrix does.
  std::vector<double> hessian;
  double nobs = 0;             // observations read and used (elements 3 and 2)
  double mse = 1.0;            // error mean square (element 0) and sigma^2 (element 1);
                               // NaN leaves both missing
  double df_error = 0;         // error df (element 4); 0 leaves it missing
  std::vector<double> den_df;  // one per model effect, or none
  std::optional<KRSatFixture> kr;
  std::vector<std::vector<double>> samples;  // posterior samples, one parameter vector each
  std::vector<double> percentiles;           // of the summary context (probabilities)
  std::optional<ZeroInflationFixture> zi;
  // Further values R computed from the same fit (reference_* lines and the
  // like), for the tests of the statements that use the model.
  std::map<std::string, std::vector<double>> reference;

  // Whether the response is multinomial: its parameters are not one per
  // design column, so the parameter members go through item requests that
  // carry their own count.
  bool multi_response() const { return distribution == 11; }
};

// The fit's members as R recorded them.
FittedModelFixture load_fitted_model(PostfitFit fit);

// lm(breaks ~ wool * tension) on warpbreaks (tension in data order) with
// R's 997 parameter samples (tests/reference/postfit/warpbreaks_samples.csv)
// and the percentiles 2.5, 25, 50, 75 and 97.5.
FittedModelFixture warpbreaks_samples_fit();

// Every recorded fit, in the order of PostfitFit.
std::vector<PostfitFit> all_postfit_fits();

// A text naming the fit (for test traces).
std::string postfit_fit_name(PostfitFit fit);

// Where and how the builder's step runs.
struct BuildRequest {
  // The library holding the fixtures' data sets: assigned to
  // tests/reference/postfit/ by the builder when not yet assigned.
  std::string data_library = "PFDATA";
  // STORE= LIBRARY.MEMBER of the step, or empty for no output store.
  std::string store;
  // Post-fit statements of the step (text, each ending in ';'): they are
  // parsed with the step and run when ready calls run statements.
  std::string statements;
};

// Called inside the step with the engine ready for run statements: the
// design bound, the members handed over and, with a store, committed.
using ModelReady = std::function<void(EngineContext* ctx)>;

// Runs one step "proc fmbuild data=... [store=...]; <design statements>
// <post-fit statements> run;" that builds the fit's model, hands it to the
// engine, calls ready and terminates the engine. Returns what
// qor::run_program returns (the number of failed steps).
int build_fitted_model(qor::Session& session, const FittedModelFixture& fit,
                       const BuildRequest& request, const ModelReady& ready);

// Builds the fit's model in one step (as build_fitted_model, default data
// library and no store) and runs the post-fit statements on it: what the
// engine's run-statements entry returned, -1 when it was not reached. A
// failed step is a test failure.
int32_t run_statements_on_fit(qor::Session& session, const FittedModelFixture& fit,
                              const std::string& statements);

}  // namespace kelvorin_test
