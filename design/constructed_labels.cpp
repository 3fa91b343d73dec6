// Column labels of COLLECTION, SPLINE, POLYNOMIAL and LAG effects, and the maps from the
// columns of MM and COLLECTION effects back to their members' levels.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "design/constructed.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"

// Builds label text for constructed effects, and inverse tables that lead from an effect column to
// the level each class member has there. ce_column_labels passes each chosen effect without labels
// to make_labels, which composes the strings and stores them through LabelWriter.
// ce_member_level_maps fills tables with one row per class member and one entry per column, and
// ce_column_member_levels reads them, so the maps have to be built first for it to report real
// levels. Labels and maps both rely on block_width and on numeric members' columns coming before
// class blocks.
std::string coding_name(int32_t coding, int32_t k) {
  const char* prefix = nullptr;
  switch (coding) {
    case kParamOrthEffect:
      prefix = "OEFF";
      break;
    case kParamOrthReference:
      prefix = "OREF";
      break;
    case kParamPolynomial:
      prefix = "POLY";
      break;
    case kParamOrthPolynomial:
      prefix = "OPOLY";
      break;
    case kParamOrthThermometer:
      prefix = "OORD";
      break;
    case kParamOrthPlusMinus:
      prefix = "OBATH";
      break;
    default:
      // An empty result tells column_suffix that this coding has no numbered names, so it falls
      // back on the level's text.
      return {};
  }
  return prefix + std::to_string(k + 1);
}

namespace {

bool full_rank(const ModelDescription* m) { return (m->coding_flags & kCodingFullRank) != 0; }

// The name is copied by its stored length, without relying on a terminator; a missing or empty
// name gives an empty string.
std::string variable_name(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr || d->name == nullptr || d->name_length <= 0) return std::string();
  return std::string(d->name, static_cast<size_t>(d->name_length));
}

// The suffix of column k (from 1) of a classification variable's block: a
// numbered name for the orthogonal and polynomial codings, else the
// formatted text of level k - 1 without trailing blanks.
std::string column_suffix(const ModelVariable& v, int32_t k) {
  // k counts from 1 here but from 0 in coding_name, which adds the 1 back: column 3 of a
  // polynomial coding passes 2 and gets "POLY3".
  std::string coded = coding_name(v.param_type, k - 1);
  if (!coded.empty()) return coded;
  if (v.level_texts == nullptr || k - 1 >= v.level_count) return std::string();
  const char* text = v.level_texts[k - 1];
  return std::string(text, static_cast<size_t>(text_trimmed_length(text, v.format_width)));
}

// Full-rank coding takes one column fewer than there are levels, so 3 levels give 2 columns. With
// no levels it gives -1, which callers must tolerate.
int32_t block_width(const ModelDescription* m, const ModelVariable& v) {
  return full_rank(m) ? v.level_count - 1 : v.level_count;
}

// Stores the labels made for an effect, each at its exact length.
struct LabelWriter {
  HostPool* pool;
  ConstructedEffectVar* e;
  int32_t next = 0;
  void add(const std::string& label) {
    // The label arrays hold columnCount entries, so surplus labels are dropped rather than written
    // past the end.
    if (next >= e->columnCount) return;
    const auto n = static_cast<int32_t>(label.size());
    // The stored text has no terminating zero and must be read together with its length. An empty
    // label allocates no text but still takes up its column, keeping later labels aligned.
    if (n > 0) {
      auto* text = static_cast<char*>(design_alloc(pool, n, false));
      std::memcpy(text, label.data(), static_cast<size_t>(n));
      e->labels[next] = text;
    }
    e->labelLengths[next] = n;
    e->labelWidth = std::max(e->labelWidth, n);
    ++next;
  }
};

void make_labels(DesignState* s, ConstructedEffectVar* e) {
  const ModelDescription* m = s->model;
  HostPool* pool = s->source->pool;
  if (e->columnCount > 0) {
    // Widening columnCount to 64 bits before multiplying keeps the byte count from overflowing; 8
    // is the size of a pointer.
    e->labels = static_cast<char**>(design_alloc(pool, 8 * int64_t{e->columnCount}, true));
    e->labelLengths = static_cast<int32_t*>(design_alloc(pool, 4 * int64_t{e->columnCount}, true));
  }
  if (e->labels == nullptr) return;
  LabelWriter out{pool, e};
  switch (e->kind) {
    case kConstructedCollection:
      // add only ever raises labelWidth, so each labelled kind starts it from zero.
      e->labelWidth = 0;
      for (int32_t k = 0; k < e->numericCount; ++k) {
        out.add(variable_name(m->cont_vars[e->numericMembers[k]]));
      }
      for (int32_t k = 0; k < e->classCount; ++k) {
        const ModelVariable& v = m->class_vars[e->classMembers[k]];
        const std::string name = variable_name(v) + ":";
        // Under full rank, a class variable A with levels x, y and z yields "A:x" and "A:y";
        // otherwise "A:z" follows.
        for (int32_t c = 1; c <= block_width(m, v); ++c) out.add(name + column_suffix(v, c));
      }
      break;
    case kConstructedSpline:
      e->labelWidth = 0;
      if (e->spline == nullptr || e->spline->multiScale != 0) break;
      for (int32_t k = 0; k < e->numericCount; ++k) {
        // A single numeric member needs no prefix, giving "1", "2"; with members x and w the
        // labels run "x:1", "x:2", then "w:1", "w:2".
        const std::string name =
            e->numericCount > 1 ? variable_name(m->cont_vars[e->numericMembers[k]]) + ":" : "";
        for (int32_t c = 1; c <= e->spline->columnsPerMember; ++c) {
          out.add(name + std::to_string(c));
        }
      }
      break;
    case kConstructedLag: {
      e->labelWidth = 0;
      if (e->lag == nullptr) break;
      const ModelVariable& v = m->class_vars[e->lag->laggedVariable];
      for (int32_t c = 1; c <= block_width(m, v); ++c) out.add(column_suffix(v, c));
      break;
    }
    case kConstructedPolynomial:
      // A polynomial kept whole labels each column with its term's name (x,
      // y, x^2, x*y, ...), the names its split form gives its effects; the
      // parts of a split one are named by their terms and need no labels.
      e->labelWidth = 0;
      if (e->split != 0 || e->levelNames == nullptr || e->levelNameLengths == nullptr) break;
      for (int32_t c = 0; c < e->columnCount; ++c) {
        out.add(std::string(e->levelNames[c], static_cast<size_t>(e->levelNameLengths[c])));
      }
      break;
    default:
      // MM labels come with the stored model.
      break;
  }
}

// Fills a member-level map of rows x columns with -1; null on a failed
// allocation.
int32_t* new_map(HostPool* pool, int64_t rows, int64_t columns) {
  // The cells are filled by hand because -1, not zero, has to mean "no level": 0 is a valid level
  // index.
  auto* map = static_cast<int32_t*>(pool_alloc(pool, 4 * rows * columns, kAllocUninit));
  if (map != nullptr) std::fill(map, map + rows * columns, -1);
  return map;
}

}  // namespace

// A count of 0 selects every constructed effect and leaves list unread; otherwise list holds count
// indices into the model's constructed effects.
void ce_column_labels(DesignState* s, int32_t count, const int32_t* list) {
  ModelDescription* m = s->model;
  const int32_t n = count == 0 ? m->constructed_count : count;
  for (int32_t i = 0; i < n; ++i) {
    ConstructedEffectVar* e = &m->constructed[count == 0 ? i : list[i]];
    // Effects that already have labels are skipped, so repeated calls neither allocate them again
    // nor replace them.
    if (e->labels == nullptr) make_labels(s, e);
  }
}

// Works through the effects in order and returns 1 at the first one whose map can't be made,
// leaving later effects untouched and earlier maps in place. A null pool means the host's default
// pool.
int32_t ce_member_level_maps(HostPool* pool, ModelDescription* m) {
  if (pool == nullptr) pool = host_interface()->default_pool;
  for (int32_t i = 0; i < m->constructed_count; ++i) {
    ConstructedEffectVar* e = &m->constructed[i];
    if (e->kind == kConstructedMM) {
      const int64_t columns = e->columnCount;
      if (int64_t{e->classCount} * columns == 0) {
        e->mmColumnLevels = nullptr;
        return 1;
      }
      e->mmColumnLevels = new_map(pool, e->classCount, columns);
      if (e->mmColumnLevels == nullptr) return 1;
      for (int32_t k = 0; k < e->classCount; ++k) {
        const ModelVariable& v = m->class_vars[e->classMembers[k]];
        for (int32_t l = 0; l < v.level_count && e->mmMap != nullptr && e->mmMap[k] != nullptr;
             ++l) {
          // mmMap leads from level to column, and this inverts it: if member 0 has level 2 in
          // column 4, entry 4 of row 0 becomes 2. Where several levels of a member share a column,
          // the last one stays.
          const int32_t c = e->mmMap[k][l];
          if (c >= 0 && c < columns) e->mmColumnLevels[k * columns + c] = l;
        }
      }
    } else if (e->kind == kConstructedCollection) {
      // The map covers class columns only, so its column 0 is the effect's column numericCount.
      const int64_t columns = e->columnCount - e->numericCount;
      if (columns <= 0) continue;
      if (int64_t{e->classCount} * columns == 0) {
        e->collectionColumnLevels = nullptr;
        return 1;
      }
      e->collectionColumnLevels = new_map(pool, e->classCount, columns);
      if (e->collectionColumnLevels == nullptr) return 1;
      // first is where the current member's block starts. Without full rank, members of 3 and 2
      // levels give the rows 0 1 2 -1 -1 and -1 -1 -1 0 1.
      int64_t first = 0;
      for (int32_t k = 0; k < e->classCount; ++k) {
        const int32_t width = block_width(m, m->class_vars[e->classMembers[k]]);
        for (int32_t l = 0; l < width && first + l < columns; ++l) {
          e->collectionColumnLevels[k * columns + first + l] = l;
        }
        // A width of -1 must not pull the next member's block back over the previous one.
        first += std::max(width, 0);
      }
    }
  }
  return 0;
}

// Writes the levels behind column a of the effect into out, which the caller must size for the
// class members of its MM and COLLECTION effects plus its own class variables.
int32_t ce_column_member_levels(const ModelEffect* e, int32_t a, int32_t* out) {
  const ModelDescription* m = e->model;
  // Each column owns tuple_width consecutive entries, the constructed effects' column numbers
  // first and the class variables' levels after them.
  const int32_t* tuple = e->column_levels + static_cast<int64_t>(a) * e->tuple_width;
  int32_t n = 0;
  for (int32_t k = 0; k < e->constructed_count; ++k) {
    const ConstructedEffectVar& c = m->constructed[e->constructed_members[k]];
    const int32_t column = tuple[k];
    if (c.kind == kConstructedMM && c.mmColumnLevels != nullptr) {
      for (int32_t i = 0; i < c.classCount; ++i) {
        out[n++] = c.mmColumnLevels[static_cast<int64_t>(i) * c.columnCount + column];
      }
    } else if (c.kind == kConstructedCollection) {
      const int32_t width = c.columnCount - c.numericCount;
      for (int32_t i = 0; i < c.classCount; ++i) {
        // Numeric columns have no level and give -1 for each class member. With 2 numeric members,
        // column 3 reads entry 1 of each member's row.
        out[n++] = column < c.numericCount || c.collectionColumnLevels == nullptr
                       ? -1
                       : c.collectionColumnLevels[static_cast<int64_t>(i) * width + column -
                                                  c.numericCount];
      }
    }
  }
  for (int32_t k = 0; k < e->class_count; ++k) out[n++] = tuple[e->constructed_count + k];
  return e->class_count;
}
