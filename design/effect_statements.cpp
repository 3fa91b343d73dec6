// Effects written in statements: a model effect built from a statement's
// written effect, and the level of an effect that a statement names by
// level texts (one text per member position, the first constructed member
// most significant).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/services.h"

namespace {

// An empty or null list gives null, so a positive count can still stand beside a null list.
int32_t* copy_list(HostPool* pool, const int32_t* list, int32_t n) {
  if (n <= 0 || list == nullptr) return nullptr;
  auto* out = static_cast<int32_t*>(design_alloc(pool, 4 * int64_t{n}, false));
  std::memcpy(out, list, 4 * static_cast<size_t>(n));
  return out;
}

bool constructed_reference(int32_t r) { return r <= kEffectRefConstructedBase; }

const ConstructedEffectVar& member(const ModelEffect* e, int32_t position) {
  return e->model->constructed[e->constructed_members[position]];
}

const int32_t* class_table(const ModelEffect* e) {
  const bool fr = (e->model->coding_flags & kCodingFullRank) != 0;
  return fr ? e->full_rank_table : e->level_table;
}

// The number of choices at the classification position.
int32_t class_part_width(const ModelEffect* e) {
  // Without classification members the width is at least 1; a zero radix would wipe out the
  // constructed part of the index in design_level_index_from_texts.
  return e->class_count > 0 ? e->class_rows : std::max(e->class_rows, 1);
}

bool same_text(const char* a, const char* b, int32_t b_length) {
  const auto a_length = static_cast<int32_t>(safe_strlen(a));
  return text_compare_trimmed(a, a_length, b, b_length) == 0;
}

bool empty_text(const char* t) {
  return t == nullptr || text_trimmed_length(t, static_cast<int32_t>(safe_strlen(t))) == 0;
}

std::string effect_name(const ModelEffect* e) {
  if (e->name == nullptr) return std::string();
  const auto n = static_cast<int32_t>(safe_strlen(e->name));
  return std::string(e->name, static_cast<size_t>(text_trimmed_length(e->name, n)));
}

}  // namespace

// Builds the member lists of e from the written effect, of which e keeps the pointer. One block
// holds the classification members, crossed before nested, with the strides in its second half;
// class_members and crossed_members are the same address, so the block must be freed only once.
void design_effect_from_spec(ModelDescription* md, ModelEffect* e, EffectSpec* s, HostPool* pool) {
  e->model = md;
  e->spec = s;
  e->cont_member_count = s->cont_count;
  e->cont_members = copy_list(pool, s->cont, s->cont_count);
  const int32_t joined = s->crossed_count + s->nested_count;
  int32_t* block = nullptr;
  if (joined > 0) {
    block = static_cast<int32_t*>(design_alloc(pool, 8 * int64_t{joined}, true));
    if (s->crossed_count > 0)
      std::memcpy(block, s->crossed, 4 * static_cast<size_t>(s->crossed_count));
    if (s->nested_count > 0) {
      std::memcpy(block + s->crossed_count, s->nested, 4 * static_cast<size_t>(s->nested_count));
    }
  }
  int32_t crossed = s->crossed_count;
  int32_t nested = s->nested_count;

  // A negative length leaves e->name as it was.
  if (s->name_length >= 0) {
    auto* name = static_cast<char*>(design_alloc(pool, int64_t{s->name_length} + 1, false));
    const int32_t trimmed = text_trimmed_length(s->name, s->name_length);
    // Any letter case of the word, with trailing blanks ignored, is stored in this one spelling,
    // padded to the written length.
    if (text_compare_nocase(s->name, trimmed, "Intercept", 9, 0) == 0) {
      text_copy_padded("Intercept", 9, name, s->name_length);
    } else if (s->name_length > 0) {
      std::memcpy(name, s->name, static_cast<size_t>(s->name_length));
    }
    name[s->name_length] = '\0';
    e->name = name;
  }

  const int32_t added = md->added_var_count != nullptr ? *md->added_var_count : 0;
  if (added != 0) {
    const auto relative = [&](int32_t* list, int32_t n) {
      for (int32_t i = 0; i < n && list != nullptr; ++i) {
        if (list[i] >= kEffectRefRelativeLow && list[i] <= kEffectRefRelativeHigh) {
          // The numbering runs backward: a reference one lower gives a position one higher. With
          // 10 variables of which 2 are added, a relative reference of -3 would become 10 + 3 - 2
          // - 2 = 9. This runs before the constructed members are split off, so that test sees the
          // rewritten values.
          list[i] = md->cont_var_count - list[i] - 2 - added;
        }
      }
    };
    relative(e->cont_members, e->cont_member_count);
    relative(block, joined);
  }

  // Constructed members leave the classification list, in order.
  std::vector<int32_t> constructed;
  int32_t kept = 0;
  for (int32_t i = 0; i < joined; ++i) {
    if (!constructed_reference(block[i])) {
      // Compacting in place works because kept never passes i. Crossed {2, constructed} and nested
      // {5} leave {2, 5} with one crossed and one nested member, so nested_members starts at block
      // + 1.
      block[kept++] = block[i];
      continue;
    }
    // The base itself becomes reference 0, the number below it 1, and so on.
    constructed.push_back(-block[i] + kEffectRefConstructedBase);
    // The test uses the written crossed count, since crossed itself shrinks during the loop.
    --(i < s->crossed_count ? crossed : nested);
  }
  // With only constructed members the block is dropped, which leaves all the classification
  // pointers and the strides null.
  if (joined > 0 && kept == 0) {
    pool_free(pool, block);
    block = nullptr;
  }
  e->class_count = kept;
  e->crossed_count = crossed;
  e->nested_count = nested;
  e->class_members = block;
  e->crossed_members = block;
  e->nested_members = block != nullptr ? block + crossed : nullptr;
  // The strides start after the joined slots originally allocated, not after the kept ones.
  e->strides = block != nullptr ? block + joined : nullptr;
  if (constructed.empty()) return;

  // Reference numbers become positions in the constructed-effect array; a
  // number the model's table cannot place is left out of the effect.
  e->constructed_table = &md->constructed_count;
  std::vector<int32_t> positions;
  for (int32_t r : constructed) {
    if (md->reference_table == nullptr || r < 0) continue;
    int32_t position = 0;
    // Only the leading four bytes of the table entry are read, as an int32_t.
    std::memcpy(&position, &md->reference_table[r], sizeof position);
    if (position >= 0 && position < md->constructed_count) positions.push_back(position);
  }
  // The count covers the placed members only, so it can be lower than the number written.
  e->constructed_count = static_cast<int32_t>(positions.size());
  e->constructed_members = copy_list(pool, positions.data(), e->constructed_count);
}

// Gives the number of texts a position consumes. Positions below constructed_count are constructed
// members, and the one after them stands for all classification members together. A collection
// takes one text per classification variable, though only one of them may be filled.
int32_t design_member_value_count(const ModelEffect* e, int32_t position) {
  if (position >= e->constructed_count) return e->class_count;
  const ConstructedEffectVar& c = member(e, position);
  switch (c.kind) {
    case kConstructedMM:
    case kConstructedLag:
      return 1;
    case kConstructedCollection:
      return c.classCount;
    default:
      return 0;
  }
}

int32_t design_level_value_count(const ModelEffect* e) {
  int32_t n = 0;
  // The bound is inclusive to count the classification position: an MM member, a collection with 2
  // classification variables and 3 classification members need 1 + 2 + 3 = 6 texts.
  for (int32_t i = 0; i <= e->constructed_count; ++i) n += design_member_value_count(e, i);
  return n;
}

// Returns the zero-based choice at one position, or -1 for no match: a column for a constructed
// member, a row of the level table for the classification part. The caller multiplies these
// choices into one index, so they must stay below the radix used there.
int32_t design_match_level_texts(const ModelEffect* e, int32_t position, const char* const* texts,
                                 int32_t m) {
  const ModelDescription* md = e->model;
  if (position < e->constructed_count) {
    const ConstructedEffectVar& c = member(e, position);
    if (c.kind == kConstructedMM || c.kind == kConstructedLag) {
      // MM effects of a stored model may carry their level names only.
      char* const* labels = c.labels != nullptr ? c.labels : c.levelNames;
      const int32_t* lengths = c.labels != nullptr ? c.labelLengths : c.levelNameLengths;
      if (m < 1 || labels == nullptr || lengths == nullptr) return -1;
      const char* t = texts[0] != nullptr ? texts[0] : "";
      for (int32_t col = 0; col < c.columnCount; ++col) {
        if (labels[col] != nullptr && same_text(t, labels[col], lengths[col])) return col;
      }
      return -1;
    }
    if (c.kind != kConstructedCollection) return -1;
    int32_t given = -1;
    for (int32_t k = 0; k < std::min(c.classCount, m); ++k) {
      if (empty_text(texts[k])) continue;
      // A collection column belongs to a single variable's level, so a second filled text matches
      // nothing, just as all blanks do.
      if (given >= 0) return -1;
      given = k;
    }
    if (given < 0) return -1;
    // Numeric columns come first, then each variable's levels in turn. With 2 numeric columns and
    // level counts 3 and 4, level 1 of the second variable is column 2 + 3 + 1 = 6.
    int32_t first = c.numericCount;
    for (int32_t k = 0; k < given; ++k) first += md->class_vars[c.classMembers[k]].level_count;
    const ModelVariable& v = md->class_vars[c.classMembers[given]];
    for (int32_t l = 0; l < v.level_count; ++l) {
      if (same_text(texts[given], v.level_texts[l], v.format_width)) return first + l;
    }
    return -1;
  }
  if (m < e->class_count) return -1;
  // No classification members means a single choice, which adds nothing to the index.
  if (e->class_count == 0) return 0;
  const int32_t* table = class_table(e);
  if (table == nullptr) return -1;
  for (int32_t r = 0; r < e->class_rows; ++r) {
    const int32_t* tuple = table + static_cast<int64_t>(r) * e->class_count;
    bool all = true;
    for (int32_t j = 0; j < e->class_count && all; ++j) {
      const ModelVariable& v = md->class_vars[e->class_members[j]];
      const int32_t l = tuple[j];
      const char* t = texts[j] != nullptr ? texts[j] : "";
      // The range test comes first because it protects the level_texts lookup; a tuple with a
      // level out of range can never match.
      all = l >= 0 && l < v.level_count && same_text(t, v.level_texts[l], v.format_width);
    }
    if (all) return r;
  }
  return -1;
}

// Turns n texts, starting at entry first of the list, into a level index of the effect. No texts
// at all give 0, while too few texts or an unmatched one give -1 after a message.
int32_t design_level_index_from_texts(int32_t n, const ParsedNameList* list, int32_t first,
                                      ModelDescription* /*md*/, ModelEffect* e) {
  if (n == 0) return 0;
  const std::string name = effect_name(e);
  const auto name_length = static_cast<int32_t>(name.size());
  const int32_t N = design_level_value_count(e);
  if (n < N) {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgLevelTextsTooFew, name_length, name.c_str());
    return -1;
  }
  if (n > N) {
    wqMessageIssue(kMessageGroupLevelTexts, kMsgLevelTextsTooMany, name_length, name.c_str());
    // Surplus texts are reported but do not fail the call; the leading N are still matched.
    n = N;
    if (N == 0) return 0;
  }
  // Each text is copied and left-justified in the copy; the parser's list is
  // read only.
  HostPool* pool = host_interface()->default_pool;
  auto* texts = static_cast<char**>(design_alloc(pool, 8 * int64_t{n}, true));
  for (int32_t i = 0; i < n; ++i) {
    const char* text = nullptr;
    int32_t length = 0;
    if (option_string_at(list, first + i, &text, &length) != 0) {
      // A text that cannot be fetched is treated as blank, so a collection sees it as not given.
      text = nullptr;
      length = 0;
    }
    std::string field(text != nullptr ? text : "", static_cast<size_t>(std::max(length, 0)));
    int32_t kept = 0;
    if (!field.empty()) {
      text_justify(field.data(), static_cast<int32_t>(field.size()), 'L', &kept, nullptr);
    }
    texts[i] = static_cast<char*>(design_alloc(pool, int64_t{kept} + 1, false));
    std::memcpy(texts[i], field.data(), static_cast<size_t>(kept));
    texts[i][kept] = '\0';
  }
  int32_t result = 0;
  int32_t used = 0;
  for (int32_t i = 0; i <= e->constructed_count && result >= 0; ++i) {
    const int32_t count = design_member_value_count(e, i);
    // A constructed kind without texts of its own still returns -1 here, so an effect containing
    // one fails as a whole.
    const int32_t c = design_match_level_texts(e, i, texts + used, count);
    if (c < 0) {
      result = -1;
      break;
    }
    const int32_t radix = i < e->constructed_count ? member(e, i).columnCount : class_part_width(e);
    // Mixed radix, first member most significant: choice 2 of an MM member followed by row 3 of a
    // 6-row level table gives 2 * 6 + 3 = 15.
    result = result * radix + c;
    used += count;
  }
  if (result < 0) {
    if (n == 1) {
      const auto length = static_cast<int32_t>(safe_strlen(texts[0]));
      // A lone blank text is shown as a quoted blank of 3 characters, since an empty string would
      // be invisible in the message.
      if (length == 0) {
        wqMessageIssue(kMessageGroupLevelTexts, kMsgLevelTextNoLevel, 3, "' '", name_length,
                       name.c_str());
      } else {
        wqMessageIssue(kMessageGroupLevelTexts, kMsgLevelTextNoLevel, length, texts[0], name_length,
                       name.c_str());
      }
    } else {
      wqMessageIssue(kMessageGroupLevelTexts, kMsgLevelTextsNoLevel, name_length, name.c_str());
    }
  }
  // The copies are freed only now because the message above may print texts[0]; success and
  // failure both pass through here.
  for (int32_t i = 0; i < n; ++i) pool_free(pool, texts[i]);
  pool_free(pool, texts);
  return result;
}
