#include "modelbuild/row_utilities.h"

#include <cstring>

#include "engine/kernel/text.h"
#include "host/message_numbers.h"
#include "host/services.h"

void row_spread_kronecker(double* row, int32_t a, const double* data, int32_t w) {
  if (a == 0 || w == 0) {
    return;
  }
  // From the last, so that no leading value is overwritten before it moved.
  for (int32_t k = a - 1; k >= 1; --k) {
    row[static_cast<int64_t>(k) * w] = row[k];
  }
  for (int32_t k = 0; k < a; ++k) {
    double* block = row + static_cast<int64_t>(k) * w;
    const double b = block[0];
    for (int32_t j = 0; j < w; ++j) {
      block[j] = b * data[j];
    }
  }
}

void row_kronecker_in_place(double* row, int32_t w, const double* v, int32_t m) {
  if (m == 0 || w == 0) {
    return;
  }
  // Block 0 holds the base and is written last.
  for (int32_t k = m - 1; k >= 0; --k) {
    double* block = row + static_cast<int64_t>(k) * w;
    for (int32_t j = 0; j < w; ++j) {
      block[j] = v[k] * row[j];
    }
  }
}

int32_t report_single_level_class_vars(DesignState* state) {
  const ModelDescription* model = state->model;
  for (int32_t j = 0; j < model->class_var_count; ++j) {
    const ModelVariable& v = model->class_vars[j];
    if (v.level_count != 1 || v.descriptor == nullptr) {
      continue;
    }
    wqMessageIssue(kMessageGroupDesign, kMsgSingleLevel,
                   static_cast<int32_t>(v.descriptor->name_length), v.descriptor->name,
                   v.format_width, v.level_texts[0]);
  }
  return 0;
}

int32_t compare_text_at_offset(const void* a, const void* b, int32_t /*ignored*/, int32_t offset) {
  const char* ta = static_cast<const char*>(a) + offset;
  const char* tb = static_cast<const char*>(b) + offset;
  const int32_t c = text_compare_padded(ta, static_cast<int32_t>(std::strlen(ta)), tb,
                                        static_cast<int32_t>(std::strlen(tb)));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
