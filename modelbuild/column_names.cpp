// The model's design-column names and labels: either directly from the
// effect names and the member levels of each column, or through
// level-information records that compose names and labels from variable
// names, labels and level texts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "design/design.h"
#include "engine/kernel/cpu.h"
#include "engine/kernel/memory.h"
#include "engine/kernel/text.h"
#include "host/services.h"
#include "modelbuild/column_labels.h"
#include "modelbuild/column_names.h"
#include "modelbuild/driver.h"
#include "modelbuild/level_names.h"

namespace {

// Fields in the level and column records have these fixed widths and are padded with blanks, so a
// full field has no terminator and must be read by width.
constexpr int32_t kNameField = 32;
constexpr int32_t kLabelField = 256;
constexpr int32_t kNameMax = 32;

int32_t text_length(const char* text) {
  return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
}

// The extra byte is for the terminator. design_column_names_from_levels copies only the characters
// and then measures with strlen, so it depends on that byte being zero.
char* alloc_text(HostPool* pool, int32_t length) {
  return static_cast<char*>(design_alloc(pool, static_cast<int64_t>(length) + 1, true));
}

// The width of a classification member's level in a label: the reserved
// length of its largest level number for the coded types, else its longest
// trimmed level text.
int32_t level_label_width(const ModelVariable& v) {
  if (v.level_count <= 0) return 0;
  // The last level has the largest number, so its coding name is the longest; one call replaces a
  // loop over the levels.
  const std::string coded = coding_name(v.param_type, v.level_count - 1);
  if (!coded.empty()) return static_cast<int32_t>(coded.size());
  int32_t width = 0;
  for (int32_t k = 0; v.level_texts != nullptr && k < v.level_count; ++k) {
    width = std::max(width, text_trimmed_length(v.level_texts[k], v.format_width));
  }
  return width;
}

const int32_t* column_tuple(const ModelEffect& e, int32_t j) {
  // Tuples are stored one after another: with a tuple width of 3, column 2 starts at entry 6. An
  // effect without stored levels gives null.
  return e.column_levels != nullptr ? e.column_levels + static_cast<int64_t>(j) * e.tuple_width
                                    : nullptr;
}

// Copies a text into a blank field of the given width, cut to it.
void put_field(char* field, int32_t width, const char* text, int32_t length) {
  std::memset(field, ' ', static_cast<size_t>(width));
  if (text != nullptr && length > 0) {
    std::memcpy(field, text, static_cast<size_t>(std::min(length, width)));
  }
}

// A coding text ("OEFF%d" and the like) formatted into its blank field, a
// zero byte after the text.
void put_coding(char* field, int32_t width, const std::string& text) {
  std::memset(field, ' ', static_cast<size_t>(width));
  // One byte is held back for the zero. "OEFF3" in a 32-byte field takes bytes 0 to 4, the zero
  // goes to byte 5 and blanks follow.
  const auto n = std::min<size_t>(text.size(), static_cast<size_t>(width) - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// The coding prefix of the coded types, empty for the others.
const char* coding_prefix(int32_t coding) {
  // design_column_names_from_levels uses the empty result as its test for a type that shows its
  // level texts.
  switch (coding) {
    case kParamOrthEffect:
      return "OEFF";
    case kParamOrthReference:
      return "OREF";
    case kParamPolynomial:
      return "POLY";
    case kParamOrthPolynomial:
      return "OPOLY";
    case kParamOrthThermometer:
      return "OORD";
    case kParamOrthPlusMinus:
      return "OBATH";
    default:
      return "";
  }
}

LevelNode* new_node(HostPool* pool, LevelInfoRecord* owner) {
  // All four texts start blank, so a field that is never filled later reads as blanks. The node
  // comes from the given pool and must not be used after that pool is destroyed.
  auto* node = static_cast<LevelNode*>(design_alloc(pool, sizeof(LevelNode), true));
  std::memset(node->cls, ' ', sizeof node->cls);
  std::memset(node->label, ' ', sizeof node->label);
  std::memset(node->coding_class, ' ', sizeof node->coding_class);
  std::memset(node->coding_label, ' ', sizeof node->coding_label);
  node->owner = owner;
  return node;
}

std::string counted(const char* text, int32_t length) {
  // Callers pass a stored length-plus-one minus 1, so an unset 0 arrives as -1 and gives an empty
  // string.
  return text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length))
                                       : std::string();
}

}  // namespace

namespace {

// One effect's names and labels. The build for processors with AVX and the
// generic build instantiate the same text code and give the same bytes.
template <int Build>
void effect_columns(ModelDescription* m, HostPool* pool, int32_t index, int32_t width) {
  const ModelEffect& e = m->effects[index];
  const int32_t name_length = text_length(e.name);
  // T and S bound the member part of the label: each constructed member adds its label width and a
  // blank, each visible classification member its widest level and a separator.
  int32_t T = 0;
  for (int32_t k = 0; k < e.constructed_count; ++k) {
    T += m->constructed[e.constructed_members[k]].labelWidth + 1;
  }
  int32_t S = 0;
  for (int32_t i = 0; i < e.class_count; ++i) {
    const ModelVariable& v = m->class_vars[e.class_members[i]];
    if (v.hidden_in_labels == 0) S += level_label_width(v) + 1;
  }
  // Style 1 starts the member part at the same position for all effects: with a widest name of 5,
  // effect "A" is followed by 4 blanks before its member part. Other styles put it right after the
  // name.
  const int32_t lead = m->label_style == 1 ? width : name_length;
  // With a widest name of 8 and one classification member whose longest level has 6 characters, Y
  // is 8 + 0 + 7 = 15, and alloc_text adds the byte for the zero.
  const int32_t Y = std::max(width, lead) + T + S;
  for (int32_t j = 0; j < e.column_count; ++j) {
    const int32_t p = e.first_column + j;
    char* label = alloc_text(pool, Y);
    std::memset(label, ' ', static_cast<size_t>(Y));
    if (name_length > 0) std::memcpy(label, e.name, static_cast<size_t>(name_length));
    int32_t pos = lead;
    const int32_t* tuple = column_tuple(e, j);
    pos += column_label_suffix(m, &e, label + pos, tuple);
    // column_label_suffix writes no terminator; placing it at pos also drops the unused blanks up
    // to Y.
    label[pos] = '\0';
    m->column_labels[p] = label;
    m->column_label_width = std::max(m->column_label_width, pos);
    char* name = nullptr;
    int32_t length = 0;
    if (m->generated_names != 0) {
      // The length is stored plus one, so 0 means no prefix was set and 1 means an empty one; both
      // lead to the "_X" form.
      const int32_t prefix = std::max(m->name_prefix_length_plus_one - 1, 0);
      char buffer[64];
      if (prefix > 0 && m->name_prefix != nullptr) {
        // At most 40 prefix characters and 11 for the number fit the 64-byte buffer with its zero.
        // The precision also means that the prefix needs no terminator at its end.
        length = std::snprintf(buffer, sizeof buffer, "%.*s%d", std::min(prefix, 40),
                               m->name_prefix, j + 1);
      } else {
        length = std::snprintf(buffer, sizeof buffer, "_X%d", j + 1);
      }
      name = alloc_text(pool, length);
      std::memcpy(name, buffer, static_cast<size_t>(length));
    } else {
      // The name is the start of the label, cut to 32 characters before it is made valid; a
      // 40-character label loses its last 8.
      length = std::min(pos, kNameMax);
      name = alloc_text(pool, kNameMax);
      std::memcpy(name, label, static_cast<size_t>(length));
      if (length > 0) wqNameMakeValid(nullptr, name, length);
      // Blanks after the name are the label's padding, not part of the name.
      length = text_trimmed_length(name, text_length(name));
      name[length] = '\0';
    }
    m->column_names[p] = name;
    m->column_name_width = std::max(m->column_name_width, length);
  }
}

}  // namespace

void effect_column_names_generic(ModelDescription* m, HostPool* pool, int32_t index,
                                 int32_t width) {
  effect_columns<0>(m, pool, index, width);
}

// To be called only where the processor has AVX; effect_column_names makes that check.
__attribute__((target("avx"))) void effect_column_names_avx(ModelDescription* m, HostPool* pool,
                                                            int32_t index, int32_t width) {
  effect_columns<1>(m, pool, index, width);
}

void effect_column_names(ModelDescription* m, HostPool* pool, int32_t index, int32_t width) {
  if (cpu_use_avx()) {
    effect_column_names_avx(m, pool, index, width);
  } else {
    effect_column_names_generic(m, pool, index, width);
  }
}

void design_column_names(DesignState* state, int32_t count, const int32_t* effects) {
  ModelDescription* m = state->model;
  // Both widths are reset here because effect_columns only ever raises them.
  m->column_name_width = 0;
  m->column_label_width = 0;
  // Style 0 composes the names of the whole model from level records and ignores count and
  // effects.
  if (m->label_style == 0) {
    design_column_names_from_levels(state);
    return;
  }
  HostPool* pool = state->source->pool;
  const int64_t columns = std::max(m->column_count, 0);
  // At least one pointer is requested, so a model without columns still asks for a nonempty block.
  m->column_names =
      static_cast<char**>(design_alloc(pool, 8 * std::max<int64_t>(columns, 1), true));
  m->column_labels =
      static_cast<char**>(design_alloc(pool, 8 * std::max<int64_t>(columns, 1), true));
  // A negative count stops with the arrays allocated but no names made; effect_column_names can
  // then fill them one effect at a time.
  if (count < 0) return;
  // Zero stands for all effects in model order, and effects is then not read. A positive count
  // takes the listed ones, and the common width covers only those.
  const int32_t n = count == 0 ? m->effect_count : count;
  const auto effect_at = [&](int32_t i) { return count == 0 ? i : effects[i]; };
  int32_t width = 0;
  for (int32_t i = 0; i < n; ++i)
    width = std::max(width, text_length(m->effects[effect_at(i)].name));
  for (int32_t i = 0; i < n; ++i) effect_column_names(m, pool, effect_at(i), width);
}

// Builds a record for each constructed effect and classification variable, with a node per level,
// then lets each design column point to the nodes of its levels. make_valid_names and
// build_effect_names work on these records, and the finished texts are copied into the model's
// pool. Everything else lives in a temporary pool.
int32_t design_column_names_from_levels(DesignState* state) {
  ModelDescription* m = state->model;
  HostPool* temp = nullptr;
  wqPoolCreateSized(&temp, 0, 1024, 0);
  const int32_t nce = m->constructed_count;
  const int32_t ncls = m->class_var_count;
  // Constructed effects take records 0 to nce - 1 and classification variable v takes nce + v;
  // nodes uses the same index.
  LevelInfoRecord* records = alloc_level_info(nce + ncls, temp);
  if (records == nullptr && nce + ncls > 0) engine_out_of_memory_without_context();
  // The level nodes of every record, for direct access by level.
  std::vector<std::vector<LevelNode*>> nodes(static_cast<size_t>(nce + ncls));
  // Appends at the tail, so the chained list and the vector both keep level order and position k
  // in the vector is level k.
  const auto link = [&](int32_t r, LevelNode* node) {
    auto& list = nodes[static_cast<size_t>(r)];
    if (list.empty()) {
      records[r].levels = node;
    } else {
      list.back()->next = node;
    }
    list.push_back(node);
  };
  for (int32_t c = 0; c < nce; ++c) {
    const ConstructedEffectVar& ce = m->constructed[c];
    LevelInfoRecord& r = records[c];
    put_field(r.name, kNameField, ce.name, ce.nameLength);
    put_field(r.label, kLabelField, ce.name, ce.nameLength);
    r.nfl = 0;
    r.cprefix = -1;
    r.lprefix = -1;
    for (int32_t k = 0; k < ce.columnCount; ++k) {
      LevelNode* node = new_node(temp, &r);
      const char* text = ce.labels != nullptr ? ce.labels[k] : nullptr;
      const int32_t length = text != nullptr && ce.labelLengths != nullptr ? ce.labelLengths[k] : 0;
      put_field(node->cls, kNameField, text, length);
      put_field(node->label, kLabelField, text, length);
      // A constructed effect has just one text per column, so its coding fields repeat the plain
      // ones.
      std::memcpy(node->coding_class, node->cls, sizeof node->cls);
      std::memcpy(node->coding_label, node->label, sizeof node->label);
      link(c, node);
    }
  }
  for (int32_t v = 0; v < ncls; ++v) {
    const ModelVariable& var = m->class_vars[v];
    // The node list stays empty, so any level looked up for this variable below gives null.
    if (var.level_count <= 0) continue;
    LevelInfoRecord& r = records[nce + v];
    const VariableDescriptor* d = var.descriptor;
    if (d != nullptr) {
      put_field(r.name, kNameField, d->name, d->name_length);
      if (d->label_length != 0) {
        put_field(r.label, kLabelField, d->label, d->label_length);
      } else {
        // A variable without a label is labelled with its name.
        put_field(r.label, kLabelField, d->name, d->name_length);
      }
    }
    r.nfl = var.format_width;
    r.cprefix = var.name_prefix_length;
    r.lprefix = var.label_prefix_length;
    const std::string prefix = coding_prefix(var.param_type);
    for (int32_t k = 0; k < var.level_count; ++k) {
      LevelNode* node = new_node(temp, &r);
      const char* text = var.level_texts != nullptr ? var.level_texts[k] : nullptr;
      put_field(node->cls, kNameField, text, var.format_width);
      put_field(node->label, kLabelField, text, var.format_width);
      if (!prefix.empty()) {
        // Level numbers start at 1 here: the third level (k = 2) of the orthogonal effect coding
        // becomes "OEFF3" in the name field and "OEFF 3" in the label field.
        put_coding(node->coding_class, kNameField, prefix + std::to_string(k + 1));
        // Types in this range without a prefix reuse the level text. For the given-matrix type and
        // types outside the range the coding fields keep the blanks from new_node.
        put_coding(node->coding_label, kLabelField, prefix + " " + std::to_string(k + 1));
      } else if (var.param_type >= 0 && var.param_type <= kParamPlusMinus &&
                 var.param_type != kParamGivenMatrix) {
        std::memcpy(node->coding_class, node->cls, sizeof node->cls);
        std::memcpy(node->coding_label, node->label, sizeof node->label);
      }
      link(nce + v, node);
    }
  }
  std::vector<ContinuousNameRecord*> cont(static_cast<size_t>(m->cont_var_count));
  for (int32_t c = 0; c < m->cont_var_count; ++c) {
    auto* record =
        static_cast<ContinuousNameRecord*>(design_alloc(temp, sizeof(ContinuousNameRecord), true));
    const VariableDescriptor* d = m->cont_vars[c].descriptor;
    put_field(record->name, kNameField, d != nullptr ? d->name : nullptr,
              d != nullptr ? d->name_length : 0);
    // Unlike a classification variable, a continuous one without a label gets a blank label field,
    // not its name.
    put_field(record->label, kLabelField, d != nullptr ? d->label : nullptr,
              d != nullptr ? d->label_length : 0);
    cont[static_cast<size_t>(c)] = record;
  }
  const int32_t columns = std::max(m->column_count, 0);
  auto* column_records = static_cast<ColumnNameRecord*>(design_alloc(
      temp, static_cast<int64_t>(sizeof(ColumnNameRecord)) * std::max(columns, 1), true));
  const std::string separator =
      counted(m->effect_separator, m->effect_separator_length_plus_one - 1);
  for (int32_t j = 0; j < m->effect_count; ++j) {
    const ModelEffect& e = m->effects[j];
    const int32_t members = e.constructed_count + e.class_count;
    for (int32_t c = 0; c < e.column_count; ++c) {
      const int32_t p = e.first_column + c;
      // A column number outside the model's range is skipped, since column_records has no entry
      // for it.
      if (p < 0 || p >= columns) continue;
      ColumnNameRecord& col = column_records[p];
      std::memset(col.name, ' ', sizeof col.name);
      std::memset(col.label, ' ', sizeof col.label);
      // A stored length of 1 is a separator that was set but is empty; with 0 the record's
      // separator fields are not filled at all.
      if (m->effect_separator_length_plus_one > 0 && m->effect_separator != nullptr) {
        col.sepint = m->effect_separator;
        col.sepint_length = static_cast<int32_t>(separator.size());
      }
      col.class_count = members;
      col.cont_count = e.cont_member_count;
      col.leading_count = e.constructed_count + e.crossed_count;
      col.class_members = static_cast<LevelNode**>(
          design_alloc(temp, 8 * static_cast<int64_t>(std::max(members, 1)), true));
      const int32_t* tuple = column_tuple(e, c);
      // The tuple lists the constructed members first and the classification members after them,
      // and class_members keeps that order.
      for (int32_t k = 0; k < e.constructed_count && tuple != nullptr; ++k) {
        const auto& list = nodes[static_cast<size_t>(e.constructed_members[k])];
        const int32_t level = tuple[k];
        col.class_members[k] =
            level >= 0 && level < static_cast<int32_t>(list.size()) ? list[level] : nullptr;
      }
      for (int32_t i = 0; i < e.class_count && tuple != nullptr; ++i) {
        const auto& list = nodes[static_cast<size_t>(nce + e.class_members[i])];
        const int32_t level = tuple[e.constructed_count + i];
        col.class_members[e.constructed_count + i] =
            level >= 0 && level < static_cast<int32_t>(list.size()) ? list[level] : nullptr;
      }
      col.cont_members = static_cast<ContinuousNameRecord**>(
          design_alloc(temp, 8 * static_cast<int64_t>(std::max(e.cont_member_count, 1)), true));
      for (int32_t i = 0; i < e.cont_member_count; ++i) {
        col.cont_members[i] = cont[static_cast<size_t>(e.cont_members[i])];
      }
    }
  }
  // Must come before build_effect_names: the columns reach the level texts only through node
  // pointers, so a change made to the records has to be in place before names are composed.
  if (records != nullptr) make_valid_names(records, nce + ncls);
  build_effect_names(column_records, columns);
  m->column_name_width = 0;
  m->column_label_width = 0;
  if (columns == 0) {
    // With no columns both arrays are null here, whereas the direct path in design_column_names
    // still requests one pointer.
    m->column_names = nullptr;
    m->column_labels = nullptr;
  } else {
    HostPool* pool = state->source->pool;
    m->column_names =
        static_cast<char**>(design_alloc(pool, 8 * static_cast<int64_t>(columns), true));
    m->column_labels =
        static_cast<char**>(design_alloc(pool, 8 * static_cast<int64_t>(columns), true));
    // Unless the no-intercept flag is set, column 0 is the intercept, and its composed name and
    // label are ignored in favour of the fixed text.
    const bool intercept = (m->coding_flags & kCodingNoIntercept) == 0;
    for (int32_t i = 0; i < columns; ++i) {
      const ColumnNameRecord& col = column_records[i];
      std::string name =
          intercept && i == 0
              ? std::string("Intercept")
              : std::string(col.name,
                            static_cast<size_t>(text_trimmed_length(col.name, kNameField)));
      char* n = alloc_text(pool, static_cast<int32_t>(name.size()));
      std::memcpy(n, name.data(), name.size());
      if (!name.empty()) wqNameMakeValid(nullptr, n, static_cast<int32_t>(name.size()));
      m->column_names[i] = n;
      // Measured on the buffer after wqNameMakeValid has worked on it, not on the text that was
      // composed.
      m->column_name_width = std::max(m->column_name_width, text_length(n));
      const std::string label =
          intercept && i == 0
              ? std::string(n)
              : std::string(col.label,
                            static_cast<size_t>(text_trimmed_length(col.label, kLabelField)));
      char* l = alloc_text(pool, static_cast<int32_t>(label.size()));
      std::memcpy(l, label.data(), label.size());
      m->column_labels[i] = l;
      m->column_label_width = std::max(m->column_label_width, static_cast<int32_t>(label.size()));
    }
  }
  // Frees the records, nodes and column records together. This is possible only now that the names
  // and labels have been copied to the model's pool.
  if (temp != nullptr) wqPoolDestroy(temp);
  return 0;
}
