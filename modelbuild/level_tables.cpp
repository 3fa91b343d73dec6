// Level tables: a classification variable's level index becomes its table of
// level texts and raw values in the order its ORDER code asks for, with the
// reference level in place, a copy sorted by text for the lookup, and the
// orthogonal coding matrix its coding type needs. Continuous variables get
// their centre and half-range.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "design/design.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/build_extensions.h"
#include "host/message_numbers.h"
#include "host/services.h"
#include "modelbuild/levelize.h"
#include "numeric/qr.h"
#include "numeric/vector_kernels.h"

namespace {

// Turns the level index gathered during reading into the arrays a model variable keeps.
// build_level_table unrolls the index into a list, copies each level's text and raw value into the
// given pool, and hands them to order_levels. That packs one sort key per level into fixed-stride
// records, sorts them while tracking a permutation, applies it to texts and values, settles the
// reference level and, for the orthogonal codings, calls build_coding_matrix. Level numbers are
// final after that, so the value-tree levels and the text-sorted copy are filled in last.
// numeric_midrange stands apart and reads the context's ranges.
constexpr double kLargestFinite = std::numeric_limits<double>::max();

// A variable without a descriptor counts as character. The answer decides whether a level's number
// or its text pointer and length are read, so it has to agree with the test used when the levels
// were entered.
bool is_numeric(const ModelVariable& v) {
  return v.descriptor != nullptr && v.descriptor->type == kVarNumeric;
}
// A number whose formatted value is its own shortest text: no format (both
// format widths 0), or a BEST format, which the host also gives every
// number that has none. Its formatted texts, right-aligned, do not sort as
// the numbers do (" 11" before "2.5"), so ORDER=FORMATTED orders it by value.
bool number_as_itself(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr || d->type != kVarNumeric) return false;
  if (d->format_width == 0 && d->format_decimals == 0) return true;
  // The length is checked before the loop reads four characters of the name, so a shorter name is
  // not read past its end and a longer one that merely begins with BEST is refused.
  if (d->format_decimals != 0 || d->format_name == nullptr || d->format_name_length != 4) {
    return false;
  }
  for (int32_t i = 0; i < 4; ++i) {
    // toupper needs a value in unsigned char range, hence the cast; the comparison ignores case.
    if (std::toupper(static_cast<unsigned char>(d->format_name[i])) != "BEST"[i]) return false;
  }
  return true;
}
int32_t raw_length_of(const ModelVariable& v) {
  return v.descriptor != nullptr ? v.descriptor->length : 0;
}
// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16.
int32_t pad8(int32_t n) { return (n + 7) & ~7; }

// Missing values rank below every number and tie with each other, whatever their bit pattern.
// Plain < and > would be false both ways for a NaN, making it equal to every number and leaving
// the sort without a consistent order.
int compare_doubles_missing_first(double a, double b) {
  const bool ma = levelize_number_missing(a);
  const bool mb = levelize_number_missing(b);
  if (ma || mb) {
    return ma == mb ? 0 : (ma ? -1 : 1);
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// memcmp may return any magnitude, but the sort tests the result for equality with a direction of
// 1 or -1.
int sign_of(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Compares two records by one kind over width bytes from offset 0.
int compare_kind(const char* a, const char* b, char kind, int32_t width) {
  switch (kind) {
    case 'S':
      return sign_of(std::memcmp(a, b, static_cast<size_t>(width)));
    // The keys sit in a char buffer, so they are copied into typed variables instead of being read
    // through a cast pointer.
    case 'D': {
      double x = 0;
      double y = 0;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return compare_doubles_missing_first(x, y);
    }
    case 'L': {
      int64_t x = 0;
      int64_t y = 0;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    // An unknown or empty kind makes all records equal, so the sort leaves them where they are.
    default:
      return 0;
  }
}

// direction is the comparison result that means "swap": 1 sorts ascending, -1 descending.
struct Kind {
  int direction;
  char letter;
};
// A leading '-' sets the direction and the next character is the kind: "-L" gives {-1, 'L'}, "S"
// gives {1, 'S'}. Null or empty text gives the kind '\0', which compares as equal.
Kind parse_kind(const char* k) {
  if (k == nullptr || *k == '\0') return Kind{1, '\0'};
  if (*k == '-') return Kind{-1, k[1]};
  return Kind{1, k[0]};
}

}  // namespace

// Swaps just the bytes that belong to the keys, not the padding up to the stride. The kinds must
// be the ones the sort compares with, since they decide how many bytes move; a sign in front of a
// kind has no effect here.
void swap_keyed_records(char* a, char* b, const char* primary, const char* secondary,
                        int32_t width) {
  auto swap_bytes = [](char* x, char* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) std::swap(x[i], y[i]);
  };
  const Kind p = parse_kind(primary);
  switch (p.letter) {
    case 'S':
      swap_bytes(a, b, width);
      break;
    case 'D':
    case 'L':
      swap_bytes(a, b, 8);
      break;
    // A compound key is an 8-byte integer followed by the secondary key. width covers both, which
    // leaves width - 8 bytes for a secondary text.
    case 'X': {
      swap_bytes(a, b, 8);
      const Kind s = parse_kind(secondary);
      if (s.letter == 'D' || s.letter == 'L') {
        swap_bytes(a + 8, b + 8, 8);
      } else if (s.letter == 'S') {
        swap_bytes(a + 8, b + 8, width - 8);
      }
      break;
    }
    default:
      break;
  }
}

// A Shell sort with halving gaps, carrying the permutation through every swap. If it starts as 0,
// 1, 2, ..., permutation[i] ends as the original position of the record now at i: frequencies 5,
// 9, 7 under "-L" become 9, 7, 5 with permutation 1, 2, 0. Records with equal keys may change
// their relative order once count reaches 4, because gaps above 1 jump over neighbours.
void sort_keyed_records(char* records, int32_t count, int32_t* permutation, const char* primary,
                        const char* secondary, int32_t width, int32_t stride) {
  const Kind p = parse_kind(primary);
  const Kind s = parse_kind(secondary);
  auto out_of_order = [&](const char* a, const char* b) {
    if (p.letter == 'X') {
      const int c = compare_kind(a, b, 'L', 8);
      // The secondary key is looked at just for equal primaries, and it has its own direction, so
      // descending frequency can go with ascending text.
      if (c != 0) return c == p.direction;
      const int c2 = compare_kind(a + 8, b + 8, s.letter, width - 8);
      return c2 != 0 && c2 == s.direction;
    }
    const int c = compare_kind(a, b, p.letter, width);
    return c != 0 && c == p.direction;
  };
  for (int32_t gap = count / 2; gap >= 1; gap /= 2) {
    for (int32_t i = gap; i < count; ++i) {
      for (int32_t q = i - gap; q >= 0; q -= gap) {
        char* a = records + static_cast<int64_t>(q) * stride;
        char* b = records + static_cast<int64_t>(q + gap) * stride;
        if (!out_of_order(a, b)) break;
        swap_keyed_records(a, b, primary, secondary, width);
        if (permutation != nullptr) std::swap(permutation[q], permutation[q + gap]);
      }
    }
  }
}

namespace {

// The levels of variable j in list order ('L') or tree order ('T').
std::vector<LevelIndexNode*> levels_in_walk_order(LevelizeContext* c, int32_t j, char walk) {
  std::vector<LevelIndexNode*> nodes;
  if (walk == 'T') {
    // ZTREORD is given the root on each call and the walk ends at its null. The cast back to
    // LevelIndexNode needs header to be the node's first member.
    for (ZtreeNode* n = ZTREORD(&c->level_indexes[j]->header); n != nullptr;
         n = ZTREORD(&c->level_indexes[j]->header)) {
      nodes.push_back(reinterpret_cast<LevelIndexNode*>(n));
    }
  } else {
    for (LevelIndexNode* n = c->level_indexes[j]; n != nullptr;
         n = reinterpret_cast<LevelIndexNode*>(n->header.left)) {
      nodes.push_back(n);
    }
  }
  return nodes;
}

// The key kinds of an ORDER code (ascending; descending flips them).
struct OrderKeys {
  const char* primary;
  const char* secondary;
  int32_t width;
};

// Picks the key kinds and the key width in bytes, which must match what order_levels writes into
// the records. Without the descending flag, the frequency orders F, X, Y and Z put the most
// frequent level first, hence their "-L" and "-X"; descending flips the tie-breaking key as well.
// With a formatted width of 16, X needs 8 + 16 = 24 bytes.
OrderKeys keys_for(int32_t code, bool numeric, bool descending, int32_t formatted_width,
                   int32_t raw_length) {
  switch (code) {
    case 'D':
      return {descending ? "-L" : "L", nullptr, 8};
    case 'F':
      return {descending ? "L" : "-L", nullptr, 8};
    case 'I':
      return numeric ? OrderKeys{descending ? "-D" : "D", nullptr, 8}
                     : OrderKeys{descending ? "-S" : "S", nullptr, raw_length};
    case 'X':
      return {descending ? "X" : "-X", descending ? "-S" : "S", formatted_width + 8};
    case 'Y':
      return {descending ? "X" : "-X", descending ? "-L" : "L", 16};
    case 'Z':
      return numeric ? OrderKeys{descending ? "X" : "-X", descending ? "-D" : "D", 16}
                     : OrderKeys{descending ? "X" : "-X", descending ? "-S" : "S", raw_length + 8};
    default:  // 'M'
      return {descending ? "-S" : "S", nullptr, formatted_width};
  }
}

bool valid_order(int32_t code) {
  return code == 'D' || code == 'F' || code == 'I' || code == 'M' || code == 'X' || code == 'Y' ||
         code == 'Z';
}

// The trimmed length of a blank-padded text.
int32_t trimmed(const char* text, int32_t width) {
  while (width > 0 && (text[width - 1] == ' ' || text[width - 1] == '\0')) --width;
  // Blanks and null bytes both count as padding, so a text made of nothing else has length 0.
  return width;
}

// Moves level `from` to the end, the others keeping their order.
void move_to_end(ModelVariable& v, int32_t n, int32_t from) {
  char* text = v.level_texts[from];
  const LevelText raw = v.level_values[from];
  for (int32_t i = from; i + 1 < n; ++i) {
    v.level_texts[i] = v.level_texts[i + 1];
    v.level_values[i] = v.level_values[i + 1];
  }
  v.level_texts[n - 1] = text;
  v.level_values[n - 1] = raw;
}

// The n x (n - 1) base matrix of a coding type, its columns centred,
// orthonormalised and scaled by sqrt(n).
void build_coding_matrix(HostPool* pool, ModelVariable& v, int32_t n, int32_t r) {
  const int32_t m = n - 1;
  auto* a = static_cast<double*>(design_alloc(pool, 8 * int64_t{n} * m, false));
  const bool numeric = is_numeric(v);
  for (int32_t k = 0; k < n; ++k) {
    double* row = a + static_cast<int64_t>(k) * m;
    std::memset(row, 0, 8 * static_cast<size_t>(m));
    switch (v.param_type) {
      case kParamOrthEffect:
      case kParamOrthReference:
        // Levels after the reference use the column one to the left, as the reference has none of
        // its own. With n = 3 and r = 1 the effect rows are (1,0), (-1,-1), (0,1); for reference
        // coding the middle row stays (0,0).
        if (k < r) {
          row[k] = 1.0;
        } else if (k == r) {
          if (v.param_type == kParamOrthEffect) {
            for (int32_t c = 0; c < m; ++c) row[c] = -1.0;
          }
        } else {
          row[k - 1] = 1.0;
        }
        break;
      case kParamOrthPolynomial: {
        double x = 0.0;
        if (numeric) {
          // A numeric variable uses its raw values as the polynomial argument, so unequal spacing
          // between levels carries into the columns.
          x = v.level_values[k].number;
        } else if (2 * k != n - 1) {
          // Character levels are spaced evenly from -1 to 1: n = 4 gives -1, -1/3, 1/3, 1. The
          // middle level of an odd n keeps x at exactly 0.
          const double half = (n - 1) / 2.0;
          x = (k - half) / half;
        }
        double power = x;
        // Column c holds x to the power c + 1. There is no constant column.
        for (int32_t c = 0; c < m; ++c) {
          row[c] = x == 0.0 ? 0.0 : power;
          power *= x;
        }
        break;
      }
      case kParamOrthThermometer:
        // Row k begins with k ones: for n = 4 the rows are 000, 100, 110, 111.
        for (int32_t c = 0; c < k && c < m; ++c) row[c] = 1.0;
        break;
      case kParamOrthPlusMinus: {
        // For n = 3 this is sqrt(4.5 / 8) = 0.75, giving the rows (-0.75,-0.75), (0.75,-0.75),
        // (0.75,0.75).
        const double c0 = std::sqrt(1.5 * n / (static_cast<double>(n) * n - 1.0));
        for (int32_t c = 0; c < m; ++c) row[c] = c < k ? c0 : -c0;
        break;
      }
      default:
        break;
    }
  }
  // Centring makes every column orthogonal to a constant one. It must come before the
  // orthonormalisation, because subtracting means afterwards would spoil the unit lengths. Each
  // level counts once here, whatever its frequency.
  for (int32_t c = 0; c < m; ++c) {
    double mean = 0.0;
    for (int32_t k = 0; k < n; ++k) mean += a[static_cast<int64_t>(k) * m + c];
    mean /= n;
    for (int32_t k = 0; k < n; ++k) a[static_cast<int64_t>(k) * m + c] -= mean;
  }
  HostPool* work_pool = host_interface()->default_pool;
  auto* q = static_cast<double*>(design_alloc(work_pool, 8 * int64_t{n} * m, false));
  // Room for a packed triangle of m(m + 1)/2 numbers and one more. Both work arrays come from the
  // default pool and are released below; the result alone stays in the caller's pool.
  auto* rr =
      static_cast<double*>(design_alloc(work_pool, 8 * (int64_t{m} * (m + 1) / 2 + 1), false));
  qr_gram_schmidt(n, m, a, q, rr);
  std::memcpy(a, q, 8 * static_cast<size_t>(n) * static_cast<size_t>(m));
  pool_free(work_pool, q);
  pool_free(work_pool, rr);
  // Each unit-length column now has a sum of squares of n, so its mean square over the levels is
  // 1. n * m fits in 32 bits because order_levels limits the matrix size before calling.
  vec_scale(a, a, n * m, std::sqrt(static_cast<double>(n)));
  v.coding_matrix = a;
}

}  // namespace

// Expects v.level_values and *texts filled in the order that walk produces, since node i is paired
// with entry i. Settings outside their range are replaced in the variable itself, so later readers
// see the values in force.
void order_levels(HostPool* pool, LevelizeContext* context, ModelDescription* model, int32_t j,
                  char*** texts, char walk) {
  ModelVariable& v = model->class_vars[j];
  const int32_t n = context->level_counts[j];
  if (!valid_order(v.order_code)) v.order_code = model->default_level_order;
  if (!valid_order(v.order_code)) v.order_code = 'M';
  // -1 asks for the first level, -2 for the last, -3 for the one matching reference_text; 0 and up
  // is a position in the sorted order. Anything else becomes -2.
  if (!(v.reference_code == -1 || v.reference_code == -2 || v.reference_code == -3 ||
        (v.reference_code >= 0 && v.reference_code < n))) {
    v.reference_code = -2;
  }
  if (v.descending != 0 && v.descending != 1) v.descending = 0;
  // Same array as the caller's, so the reordering below shows through both pointers.
  v.level_texts = *texts;
  const bool numeric = is_numeric(v);
  const int32_t width = v.format_width;
  const int32_t raw_length = raw_length_of(v);

  int32_t code = v.order_code;
  bool compare_after = false;
  // The local code changes while v.order_code stays 'M', so the variable still reports the order
  // that was asked for.
  if (code == 'M' && number_as_itself(v)) {
    code = 'I';
    compare_after = true;
  }
  // Ascending formatted order is taken to be the order in which the levels arrive, so it is not
  // sorted again.
  const bool sort_needed = !(code == 'M' && v.descending == 0) && n > 1;
  if (sort_needed) {
    const OrderKeys keys = keys_for(code, numeric, v.descending != 0, width, raw_length);
    const int32_t stride = pad8(keys.width);
    // Zero filling matters: a raw text shorter than the key leaves zero bytes behind it, and a
    // null text leaves the whole key zero, so neither compares by leftover bytes.
    std::vector<char> records(static_cast<size_t>(stride) * n, '\0');
    std::vector<int32_t> perm(static_cast<size_t>(n));
    const std::vector<LevelIndexNode*> nodes = levels_in_walk_order(context, j, walk);
    for (int32_t i = 0; i < n; ++i) {
      perm[i] = i;
      char* rec = records.data() + static_cast<int64_t>(i) * stride;
      const LevelIndexNode* node = nodes[static_cast<size_t>(i)];
      auto put_raw = [&](char* at) {
        if (numeric) {
          std::memcpy(at, &v.level_values[i].number, 8);
        } else if (v.level_values[i].text != nullptr) {
          std::memcpy(at, v.level_values[i].text,
                      static_cast<size_t>(std::min(raw_length, v.level_values[i].length)));
        }
      };
      switch (code) {
        case 'D':
          std::memcpy(rec, &node->data_order, 8);
          break;
        case 'F':
          std::memcpy(rec, &node->frequency, 8);
          break;
        case 'I':
          put_raw(rec);
          break;
        case 'M':
          // The formatted value as the reading delivered it (numbers come
          // right-aligned), so that descending is the reverse of ascending.
          std::memcpy(rec, node->formatted, static_cast<size_t>(width));
          break;
        default:  // X, Y, Z: the frequency, then the second key
          std::memcpy(rec, &node->frequency, 8);
          if (code == 'X') {
            std::memcpy(rec + 8, node->formatted, static_cast<size_t>(width));
          } else if (code == 'Y') {
            std::memcpy(rec + 8, &node->data_order, 8);
          } else {
            put_raw(rec + 8);
          }
          break;
      }
    }
    // Kept to find out whether sorting by value moved anything compared with the incoming
    // formatted order.
    const std::vector<char> before = records;
    sort_keyed_records(records.data(), n, perm.data(), keys.primary, keys.secondary, keys.width,
                       stride);
    // Right-aligned, 11 comes before 2.5 as text, and sorting by value reverses them, which sets
    // the flag. Descending requests and models that ask not to be told are left out.
    if (compare_after && records != before && v.descending == 0 &&
        (model->coding_flags & kCodingOrderChangesNotFlagged) == 0 && v.order_changed == 0) {
      v.order_changed = 1;
    }
    // Permute texts (through temporary copies, so each level keeps its
    // buffer) and raw values together.
    std::vector<char> text_copy(static_cast<size_t>(width) * n);
    std::vector<LevelText> raw_copy(v.level_values, v.level_values + n);
    // All texts are copied out before any is written back, as a target buffer may still hold the
    // text another level needs.
    for (int32_t i = 0; i < n; ++i) {
      std::memcpy(text_copy.data() + static_cast<int64_t>(i) * width, v.level_texts[i],
                  static_cast<size_t>(width));
    }
    for (int32_t i = 0; i < n; ++i) {
      // perm[i] names the old position of the level now at i. The bytes move while the pointers
      // stay; for raw values the whole entry moves, including its text pointer.
      std::memcpy(v.level_texts[i], text_copy.data() + static_cast<int64_t>(perm[i]) * width,
                  static_cast<size_t>(width));
      v.level_values[i] = raw_copy[static_cast<size_t>(perm[i])];
    }
  }

  // The reference level.
  int32_t r = v.reference_code;
  if (r == -1) {
    r = 0;
  } else if (r == -2) {
    r = n - 1;
  } else if (r == -3) {
    // The reference text, left-justified like the level texts unless they
    // are kept as they stand.
    std::vector<char> ref(static_cast<size_t>(std::max(width, 1)), ' ');
    const char* given = v.reference_text != nullptr ? v.reference_text : "";
    if (v.texts_as_stored == 0) {
      while (*given == ' ') ++given;
    }
    const auto given_length = static_cast<int32_t>(std::strlen(given));
    // A reference text longer than the formatted width is cut to it, so it can still match a level
    // whose text was cut the same way.
    std::memcpy(ref.data(), given, static_cast<size_t>(std::min(given_length, width)));
    const int32_t m = trimmed(ref.data(), width);
    r = -1;
    // Lengths without padding must agree as well as the bytes, so "A" does not match "AB"; case
    // counts. The loop stops at the first match.
    for (int32_t i = 0; i < n && r < 0; ++i) {
      if (trimmed(v.level_texts[i], width) == m &&
          std::memcmp(v.level_texts[i], ref.data(), static_cast<size_t>(m)) == 0) {
        r = i;
      }
    }
    if (r < 0) {
      const VariableDescriptor* d = v.descriptor;
      wqMessageIssue(kMessageGroupDesign, kMsgReferenceLevelUnknown,
                     d != nullptr ? static_cast<int32_t>(d->name_length) : 0,
                     d != nullptr ? d->name : "");
      wqErrorRaise(kHostErrorStatement, 0);
    }
  }
  // Unless the model is coded to full rank or the variable keeps its reference in place, the
  // reference goes last: A, B, C with r = 0 becomes B, C, A with r = 2. This has to precede the
  // coding matrix, whose rows follow the order.
  if (n > 0 && (model->coding_flags & kCodingFullRank) == 0 && v.keep_reference_in_place == 0 &&
      r != n - 1) {
    move_to_end(v, n, r);
    r = n - 1;
  }
  v.reference_level = r;

  // Cleared first, so the codings that return below carry no matrix.
  v.coding_matrix = nullptr;
  switch (v.param_type) {
    case kParamEffect:
    case kParamReference:
    case kParamPolynomial:
    case kParamThermometer:
    case kParamPlusMinus:
      return;
    default:
      break;
  }
  // One level or none would give a matrix without columns.
  if (n < 2) {
    return;
  }
  // Computed in double because the product could overflow 32 bits. The limit is 2^31 - 1 bytes:
  // 16384 levels need 2147352576 and pass, 16385 need 2147614720 and do not.
  if (8.0 * n * (n - 1.0) > 2147483647.0) {
    wqMessageIssue(kMessageGroupDesign, kMsgMatrixTooLarge, 8.0 * n * (n - 1.0), 2147483647.0);
    wqErrorRaise(kHostErrorStoreOrOption, 0);
  }
  build_coding_matrix(pool, v, n, r);
}

// Returns the number of levels. The arrays and the copied texts are taken from pool, so they do
// not depend on the index nodes afterwards, though the nodes must still exist during the call
// because the sort keys are read from them.
int32_t build_level_table(HostPool* pool, LevelizeContext* context, ModelDescription* model,
                          int32_t j, char*** texts) {
  ModelVariable& v = model->class_vars[j];
  const int32_t n = context->level_counts[j];
  // The loop below and the 'L' walk in order_levels both follow header.left from the root this
  // call leaves, so it has to come first.
  wqGroup10Slot3(reinterpret_cast<void**>(&context->level_indexes[j]));
  const int32_t width = v.format_width;
  // A variable without levels still gets arrays of one entry, avoiding requests for zero bytes.
  const int64_t count = std::max(n, 1);
  *texts = static_cast<char**>(design_alloc(pool, 8 * count, false));
  v.sorted_texts = static_cast<char**>(design_alloc(pool, 8 * count, false));
  v.sorted_levels = static_cast<int32_t*>(design_alloc(pool, 4 * count, false));
  v.level_values = static_cast<LevelText*>(design_alloc(pool, 16 * count, true));
  const bool numeric = is_numeric(v);
  int32_t i = 0;
  for (LevelIndexNode* node = context->level_indexes[j]; node != nullptr && i < n;
       node = reinterpret_cast<LevelIndexNode*>(node->header.left), ++i) {
    char* text = static_cast<char*>(design_alloc(pool, std::max(width, 1), false));
    std::memset(text, ' ', static_cast<size_t>(width));
    std::memcpy(text, node->formatted, static_cast<size_t>(width));
    // Just the copy is justified. The node keeps its text as delivered, which the formatted sort
    // keys rely on.
    if (v.texts_as_stored == 0) text_justify(text, width, 'l', nullptr, nullptr);
    (*texts)[i] = text;
    if (numeric) {
      v.level_values[i].number = node->raw.number;
    } else {
      v.level_values[i].length = node->raw_length;
      v.level_values[i].text = nullptr;
      if (node->raw_length > 0 && node->raw.text != nullptr) {
        // The raw text is copied because the serial reading keeps it in the context's own pool,
        // which goes away with the context.
        char* copy = static_cast<char*>(design_alloc(pool, node->raw_length, false));
        std::memcpy(copy, node->raw.text, static_cast<size_t>(node->raw_length));
        v.level_values[i].text = copy;
      }
    }
  }
  // Everything below records level numbers, so the order and the reference position must be
  // settled by now.
  order_levels(pool, context, model, j, texts, 'L');

  // With the value trees kept, every raw value the workers saw learns its
  // level.
  LevelizeThreads* t = context->threads;
  if (t != nullptr && t->keep_value_trees != 0 && t->value_trees_kept != 0 &&
      t->map_extension != nullptr && t->worker_records != nullptr &&
      t->worker_records[0].value_trees != nullptr &&
      t->worker_records[0].value_trees[j] != nullptr) {
    auto* ext = static_cast<TextMapExtension*>(t->map_extension);
    TextMapAttributes attributes{};
    attributes.four = 4;
    attributes.width = width;
    attributes.twelve = 12;
    attributes.two = 2;
    attributes.five = 5;
    attributes.memory_kb = wqMemorySizeGet();
    TextMap* map = ext->ops->create(ext, &attributes);
    // If no map can be made, the value nodes keep the level fields they had and the table is still
    // completed.
    if (map != nullptr) {
      // The key is the final text and the value its final index k, so a lookup by text yields the
      // level number.
      for (int32_t k = 0; k < n; ++k) map->ops->insert(map, k, (*texts)[k], width);
      AvlTree* tree = t->worker_records[0].value_trees[j];
      // In character nodes the formatted text follows a raw key area sized for the longest raw
      // text; numeric nodes have it at a fixed place.
      const int32_t text_at =
          numeric ? kValueNumericText : kValueCharacterKey + t->longest_raw_text;
      const int32_t level_at = numeric ? kValueNumericLevel : kValueCharacterLevel;
      for (void* node = tree->ops->first(tree); node != nullptr;
           node = tree->ops->next(tree, node)) {
        char* base = static_cast<char*>(node);
        const int32_t found = map->ops->lookup(map, base + text_at, width);
        // The lookup result is stored unchanged. It is copied as bytes because the field is
        // reached by an offset into an untyped node.
        std::memcpy(base + level_at, &found, 4);
      }
      map->ops->destroy(map);
    }
  }

  // The copy sorted by text, with each text's level index.
  for (int32_t k = 0; k < n; ++k) {
    // Pointers are shared with the level table, not the bytes, so the texts must not be rewritten
    // once this copy is sorted.
    v.sorted_texts[k] = (*texts)[k];
    v.sorted_levels[k] = k;
  }
  // Texts and level numbers are swapped in step. Levels "low", "high" in model order give
  // sorted_texts "high", "low" and sorted_levels 1, 0. The comparison runs over the full width,
  // padding included.
  for (int32_t gap = n / 2; gap >= 1; gap /= 2) {
    for (int32_t k = gap; k < n; ++k) {
      for (int32_t q = k - gap; q >= 0 && std::memcmp(v.sorted_texts[q], v.sorted_texts[q + gap],
                                                      static_cast<size_t>(width)) > 0;
           q -= gap) {
        std::swap(v.sorted_texts[q], v.sorted_texts[q + gap]);
        std::swap(v.sorted_levels[q], v.sorted_levels[q + gap]);
      }
    }
  }
  return n;
}

// Gives 0 when the minimum is still the largest finite double, leaving out unwritten; 1 when all
// values were equal, so the half-range is 0 and must not be divided by; otherwise 2. A range of 2
// to 10 gives centre 6, half-range 4 and the result 2.
int32_t numeric_midrange(HostPool* /*pool*/, LevelizeContext* context, ModelDescription* /*model*/,
                         int32_t j, double* out) {
  const double lo = context->minima[j];
  const double hi = context->maxima[j];
  if (lo == kLargestFinite) {
    return 0;
  }
  out[0] = (hi + lo) / 2.0;
  out[1] = (hi - lo) / 2.0;
  return out[1] == 0.0 ? 1 : 2;
}
