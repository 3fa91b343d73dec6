// The member part of design-column labels and the member levels of a column.
#include "modelbuild/column_labels.h"

#include <cmath>
#include <cstring>

#include "design/constructed.h"
#include "engine/kernel/text.h"

namespace {

constexpr int32_t kCodingNameMax = 32;

// The level as written into labels: its coding name or its trimmed text.
std::string level_label(const ModelVariable& v, int32_t k) {
  // A coding name takes precedence over the level text. Without one, a missing text table or an
  // index outside the levels gives an empty label.
  std::string name = coding_name(v.param_type, k);
  if (!name.empty()) return name.substr(0, kCodingNameMax);
  if (v.level_texts == nullptr || k < 0 || k >= v.level_count) return {};
  const char* text = v.level_texts[k];
  return std::string(text, static_cast<size_t>(text_trimmed_length(text, v.format_width)));
}

}  // namespace

void ce_make_column_labels(DesignState* s, ConstructedEffectVar* effect) {
  if (effect->labels != nullptr) return;
  // The index comes from pointer subtraction, so effect must point into the model's own
  // constructed array.
  const auto index = static_cast<int32_t>(effect - s->model->constructed);
  ce_column_labels(s, 1, &index);
}


int32_t level_number_digits(int32_t v) {
  // The added 0.5 keeps powers of ten clear of rounding: 1000 gives log10(1000.5), just above 3,
  // hence 4 digits, while 999 gives 3. Zero gives 0 digits.
  return static_cast<int32_t>(std::floor(std::log10(v + 0.5))) + 1;
}

// The text is composed first and then copied without a terminator, which the caller must add. With
// a null out only the length is returned.
int32_t column_label_suffix(const ModelDescription* m, const ModelEffect* e, char* out,
                            const int32_t* tuple) {
  std::string text;
  for (int32_t j = 0; j < e->constructed_count; ++j) {
    const ConstructedEffectVar& ce = m->constructed[e->constructed_members[j]];
    if (ce.labelWidth == 0 || ce.labels == nullptr) continue;
    const int32_t k = tuple[j];
    text += ' ';
    if (ce.labels[k] != nullptr) text.append(ce.labels[k], static_cast<size_t>(ce.labelLengths[k]));
  }
  for (int32_t i = 0; i < e->class_count; ++i) {
    const ModelVariable& v = m->class_vars[e->class_members[i]];
    if (v.hidden_in_labels != 0) continue;
    // The position counts hidden members too, so a visible second member gets the separator even
    // when the first is hidden.
    text += i == 0 ? ' ' : m->class_label_separator;
    text += level_label(v, tuple[e->constructed_count + i]);
  }
  if (out != nullptr) std::memcpy(out, text.data(), text.size());
  return static_cast<int32_t>(text.size());
}

int32_t column_label_suffix_length(const ModelDescription* m, const ModelEffect* e,
                                   const int32_t* tuple) {
  int32_t n = 0;
  for (int32_t j = 0; j < e->constructed_count; ++j) {
    const ConstructedEffectVar& ce = m->constructed[e->constructed_members[j]];
    // The blank is counted before the label check, so the result can exceed what
    // column_label_suffix writes but covers the blank it puts before a label.
    n += 1;
    if (ce.labelWidth != 0 && ce.labels != nullptr) n += ce.labelLengths[tuple[j]];
  }
  for (int32_t i = 0; i < e->class_count; ++i) {
    const ModelVariable& v = m->class_vars[e->class_members[i]];
    if (v.hidden_in_labels != 0) continue;
    n += 1 + static_cast<int32_t>(level_label(v, tuple[e->constructed_count + i]).size());
  }
  return n;
}

// texts and values are indexed by the variable's number in the model, not by its position in the
// effect. A text buffer must hold 33 bytes for a coding name.
void column_member_values(const ModelDescription* m, const ModelEffect* e, const int32_t* tuple,
                          char** texts, double* values) {
  for (int32_t i = 0; i < e->class_count; ++i) {
    const int32_t var = e->class_members[i];
    const ModelVariable& v = m->class_vars[var];
    const int32_t k = tuple[e->constructed_count + i];
    const std::string name = coding_name(v.param_type, k);
    if (!name.empty()) {
      const size_t n = std::min<size_t>(name.size(), kCodingNameMax);
      std::memcpy(texts[var], name.data(), n);
      texts[var][n] = '\0';
      continue;
    }
    // Without raw levels the caller's buffers stay untouched, as they do below for an empty
    // character value.
    if (v.level_values == nullptr) continue;
    const LevelText& raw = v.level_values[k];
    if (v.descriptor != nullptr && v.descriptor->type == kVarNumeric) {
      values[var] = raw.number;
    } else if (raw.text != nullptr && raw.length > 0) {
      std::memcpy(texts[var], raw.text, static_cast<size_t>(raw.length));
    }
  }
}
