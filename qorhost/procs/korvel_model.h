// What a KORVEL step asks for, read from its parsed statements, and the
// checks of its data set before anything is fitted or stored.
//
// MODEL response = effects [/ NOINT DIST=name LINK=name OFFSET=variable];
// MODEL events/trials = effects [/ ...];  binomial counts out of trials
//   DIST=  NORMAL (default), POISSON, BINOMIAL, GAMMA, IGAUSS
//   LINK=  IDENTITY, LOG, LOGIT, PROBIT, CLOGLOG, LOGLOG, INVERSE (1/mu),
//          INVSQ (1/mu^2); the distribution's canonical link by default
// CLASS variables; WEIGHT variable; FREQ variable; BY [DESCENDING] variables;
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/statements.h"

namespace qor {

struct DataColumn;
struct DataSetObject;

// A problem with the step's statements or data: the step ends with the text
// as its error message.
struct KorvelError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct KorvelModelSpec {
  std::string data_library;  // empty: WORK
  std::string data_member;
  std::string store_library;
  std::string store_member;  // empty: no store
  std::string response;
  std::string trials;                    // events/trials: the trials variable (empty: none)
  std::string offset;                    // OFFSET=: the offset variable (empty: none)
  std::vector<std::string> effects;      // as written: "A", "A*B", "B(A)"
  std::vector<std::string> constructed;  // names the EFFECT statements define
  bool no_intercept = false;
  int32_t distribution = 1;
  uint32_t link = 0;  // 0 until resolved: the canonical link
  std::vector<std::string> class_vars;
  std::string weight;
  std::string frequency;
  std::vector<std::string> by;
  std::vector<bool> by_descending;
  bool by_notsorted = false;  // BY ... NOTSORTED: groups of consecutive equal values
  // NOPRINT: the procedure prints none of its own tables (the model is still
  // fitted and stored, and post-fit statements print as always).
  bool noprint = false;
};

// Reads what the step asks for from its statement list and procedure options (as
// the host's parser installed them). Throws KorvelError for a missing DATA=
// or MODEL statement, an unknown distribution or link name, a link the
// distribution cannot take, a store name that is not a valid name, more
// than one variable in WEIGHT, FREQ or OFFSET=, a model with neither
// effects nor an intercept, the response among the effects, or events/trials
// with a distribution other than the binomial (events/trials without DIST=
// is binomial).
KorvelModelSpec korvel_read_spec(const StatementNode* statements, const StatementOption* options);

// The distribution and link codes of their names (any case); 0 when unknown.
int32_t korvel_distribution_code(const std::string& name);
uint32_t korvel_link_code(const std::string& name);

// What the observations of a data set give a fit.
struct KorvelObservationUse {
  std::vector<char> used;  // per row: 1 when the row enters the fit
  int64_t rows_read = 0;
  int64_t rows_used = 0;
  std::vector<std::string> notes;  // why rows were left out, once per reason
  // The variables a missing value of which leaves a row out (the response,
  // trials, offset, WEIGHT, FREQ and the model's variables), and the WEIGHT
  // and FREQ variables (null: none): columns of the data set checked.
  std::vector<const DataColumn*> needed;
  const DataColumn* weight = nullptr;
  const DataColumn* frequency = nullptr;
};

// Checks the variables it names against the data set (each must exist;
// response, trials, offset, WEIGHT, FREQ and continuous effect variables
// must be numeric) and marks the usable rows: rows with a missing response,
// trials, offset, weight, frequency or model variable, trials or a weight
// not above 0, or a frequency whose integer part is not above 0 (a negative
// one included), are left out with a note. A fractional frequency counts
// by its integer part (truncated toward zero, with a note). Throws
// KorvelError for an unknown or character variable, a negative weight, a
// response outside the distribution's range (binomial outside [0, 1], or
// events outside [0, trials], Poisson negative, gamma and inverse Gaussian
// not above 0), a classification variable with one level among the usable
// rows, or when no row is usable. A large data set is checked on up to
// `threads` threads, with the notes and the error of a check row by row.
KorvelObservationUse korvel_check_data(const KorvelModelSpec& spec, const DataSetObject& data,
                                       int32_t threads = 1);

// Why no row from first to last (not included) of the data set checked by
// korvel_check_data can be used, when one reason holds for every one of
// them: "x2 is missing in every one" (the needed variables missing in each
// row), else "the FREQ variable f is below 1 in every one" or "the WEIGHT
// variable w is 0 in every one"; empty when the rows are left out for
// different reasons.
std::string korvel_unusable_reason(const KorvelObservationUse& use, const DataSetObject& data,
                                   int64_t first, int64_t last);

// The variable names an effect text mentions ("A*B(C)" -> A, B, C).
std::vector<std::string> korvel_effect_variables(const std::string& effect);

}  // namespace qor
