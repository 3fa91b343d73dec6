// A stored model whose members come from outside: mpg ~ wt + hp on R's
// mtcars data, fitted by R for each value of am (tests/reference/
// store_methods), handed to the engine through its method table the way a
// fitting procedure does and stored as an item store.
#pragma once

#include <string>
#include <vector>

#include "qorhost/session.h"

namespace kelvorin_test {

// One BY group's members as R computed them.
struct LinearGroup {
  double am;
  double nobs;
  double df_error;
  double mse;
  std::vector<double> estimate;  // Intercept, wt, hp
  std::vector<double> cov;       // 3 x 3 by rows
  std::vector<double> xpx;       // 3 x 3 by rows
};

// The two groups (am 0 and 1) of tests/reference/store_methods/by_am.ref.
std::vector<LinearGroup> read_by_am_reference();

// The lower triangle of an n x n matrix given by rows, packed by rows.
std::vector<double> packed_lower(const std::vector<double>& full, int n);

// Stores the model in LIBRARY.MEMBER through the method table, inside the
// session's running step: handler, open stores, per group begin item set,
// put item (Parameters, Covariance, XpX, the fit information), commit items,
// next BY group; terminate. With by set the store has the BY variable am and
// one BY group per entry of groups; without it the first group is stored
// alone. The library must be assigned; its directory receives the data set
// CARS (the BY values) that the store names as its source. The source lines
// of the step are stored as the model's program.
void store_linear_model(qor::Session& session, const std::string& library,
                        const std::string& library_dir, const std::string& member,
                        const std::vector<LinearGroup>& groups, bool by);

}  // namespace kelvorin_test
