// L rows made from the ESTIMATE statements of a program, on the model KORVEL
// fits and on the same model read back by QPO from its item store: each
// ESTIMATE statement is turned into a CoefListRequest from its option slots,
// as the statement handler fills one, and given to lrows_from_coefficients
// while the step's statements are bound to the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "engine/fit/cache/fit_matrix_cache.h"
#include "host/statements.h"
#include "inference/lrows.h"
#include "tests/support/host_fixture.h"

namespace lrows_test {

// One ESTIMATE statement's outcome.
struct RowsOutcome {
  bool made = false;
  std::vector<std::vector<double>> rows;
  std::vector<int32_t> row_ends_after;  // the request's row ends after the call
  bool slots_unchanged = false;         // slots 6 and 10 to 19, lists included, byte for byte
  std::vector<std::vector<std::string>> messages;  // "group/number" then the arguments
};

// One binding (KORVEL's, then QPO's): the model's effects and every
// ESTIMATE statement's outcome, in order.
struct BoundModel {
  std::vector<std::string> effect_names;
  std::vector<int32_t> first_columns;
  int32_t columns = 0;
  std::vector<RowsOutcome> estimates;
};

// Lets a test change a request before the call (rows, row ends, fill).
using RequestEdit = std::function<void(CoefListRequest&, std::vector<int32_t>& row_ends)>;

class LRowModels : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores the model KORVEL fits on ref.<data> with the design statements,
  // then runs KORVEL with the design and the ESTIMATE statements and QPO on
  // the store with the same statements. Returns those two bindings.
  std::vector<BoundModel> run_both(const std::string& data, const std::string& design,
                                   const std::string& estimates);
  // Runs a program and collects the bindings it makes.
  std::vector<BoundModel> run(const std::string& program);

  // Called while a model is bound, after its ESTIMATE statements were made
  // into rows: the model, the step's first statement and what was made.
  std::function<void(ModelDescription*, const StatementNode*, const BoundModel&)> on_model;
  RequestEdit edit;

  std::filesystem::path dir_;
  std::vector<BoundModel> bound_;
};

// The messages the L rows issue.
const std::vector<std::pair<int, int>>& lrow_message_ids();

}  // namespace lrows_test
