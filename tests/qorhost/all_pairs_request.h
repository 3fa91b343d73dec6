// The max-t request of all pairs e_i - e_j (i < j, in that order) of n
// estimates with the packed covariance given, for the tests of the simulation
// and of the extension.
#pragma once

#include <cstdint>
#include <vector>

#include "qorhost/max_t_simulation.h"

namespace kelvorin_test {

inline qor::MaxTRequest all_pairs_request(int32_t n, const std::vector<double>& packed) {
  qor::MaxTRequest r;
  r.estimates = n;
  r.covariance = packed;
  r.row_start = {0};
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      r.row_index.insert(r.row_index.end(), {i, j});
      r.row_coefficient.insert(r.row_coefficient.end(), {1.0, -1.0});
      r.row_start.push_back(static_cast<int64_t>(r.row_index.size()));
    }
  }
  r.k = static_cast<int32_t>(r.row_start.size()) - 1;
  return r;
}

}  // namespace kelvorin_test
