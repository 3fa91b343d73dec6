/*
 * Builds column names and labels for the levels of classification variables and for effects that
 * combine them with continuous variables. Text lives in fixed-width fields padded with blanks, so
 * lengths are found by trimming the end, and names are cut to a limit read from the host. Once a
 * record has its levels attached, make_valid_names rewrites their labels and fills in their
 * generated names. build_effect_names then concatenates those results into one name and label per
 * column, so it has to run second. The remaining routines edit single name fields or write the
 * records to the log.
 */
#include "modelbuild/level_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/services.h"

namespace {

// join_labels also hard-codes 128 as half of this width, so the two must change together.
constexpr int32_t kLabelWidth = 256;

// The upper bound of 32 matches the char[32] work buffers below, which are filled for this many
// bytes without another check.
int32_t name_limit() { return std::clamp(wqNameLengthMax(), 1, 32); }

// Zero bytes count as padding just like blanks, so a field that was zeroed and only partly blanked
// still measures correctly. Embedded blanks stay: "A B  " in a width of 5 gives 3, and an
// all-blank field gives 0.
int32_t trimmed(const char* text, int32_t width) {
  while (width > 0 && (text[width - 1] == ' ' || text[width - 1] == '\0')) --width;
  return width;
}

void blank(char* field, int32_t width) { std::memset(field, ' ', static_cast<size_t>(width)); }

// Appends up to `length` characters of text at position *at of a field of
// `width`, moving *at.
void append(char* field, int32_t width, int32_t* at, const char* text, int32_t length) {
  // Text that does not fit is cut silently. The outer max turns a negative length, or a position
  // already past the width, into a copy of nothing.
  const int32_t n = std::max(0, std::min(length, width - *at));
  std::memcpy(field + *at, text, static_cast<size_t>(n));
  *at += n;
}

// Compares only the first three characters, ignoring case. The buffer starts uninitialised, so a
// result below 3 is rejected before any character is read.
bool valid_var_name_any() {
  char value[8];
  const int32_t n = wqOptionValueText("VALIDVARNAME", 0, 0, 0, 8, value);
  if (n < 3) return false;
  return std::toupper(static_cast<unsigned char>(value[0])) == 'A' &&
         std::toupper(static_cast<unsigned char>(value[1])) == 'N' &&
         std::toupper(static_cast<unsigned char>(value[2])) == 'Y';
}

}  // namespace

// Returns null for a count below 1 or when the pool gives no memory, so callers must test the
// result.
LevelInfoRecord* alloc_level_info(int32_t count, HostPool* pool) {
  if (count < 1) return nullptr;
  auto* records = static_cast<LevelInfoRecord*>(
      pool_alloc(pool, static_cast<int64_t>(sizeof(LevelInfoRecord)) * count, 0x2002));
  if (records == nullptr) return nullptr;
  const int32_t L = name_limit();
  for (int32_t i = 0; i < count; ++i) {
    LevelInfoRecord& r = records[i];
    // Zeroing comes first because it would wipe the blanks and the -1 defaults set after it. It
    // also leaves the level list and separator pointers null, which the other routines read as
    // "none".
    std::memset(&r, 0, sizeof r);
    blank(r.name, L);
    blank(r.second_name, L);
    blank(r.scratch, kLabelWidth);
    blank(r.label, kLabelWidth);
    // Zero is a real setting here, meaning no prefix at all, so -1 marks a prefix length that was
    // not given and must be worked out.
    r.cprefix = -1;
    r.lprefix = -1;
  }
  return records;
}

// Tells how many characters of the variable name go in front of a level's text. An explicit
// cprefix wins; otherwise nfl characters, at least 2, are held back for the level. With a limit of
// 32 and nfl of 5 that leaves 27, then cut to the name's own length, so "AGE" gives 3. If nfl
// reaches the limit the prefix is 0.
int32_t level_name_prefix_length(const LevelInfoRecord& record, int32_t L) {
  const int32_t lim =
      record.name_part_limit >= 1 && record.name_part_limit <= L ? record.name_part_limit : L;
  int32_t p = record.cprefix >= 0 ? record.cprefix : lim - std::min(std::max(record.nfl, 2), lim);
  if (p != 0) p = std::min(p, trimmed(record.name, L));
  return p;
}

// Writes variable label, separator and level text into a 256-byte field, shortening them when they
// do not fit. A null separator means one blank, and an empty variable label, or lprefix 0, drops
// the separator too.
void join_labels(const char* variable_label, int32_t lprefix, const char* separator,
                 int32_t separator_length, const char* text, char* out) {
  int32_t v = trimmed(variable_label, kLabelWidth);
  if (lprefix >= 0 && lprefix < v) v = lprefix;
  int32_t t = trimmed(text, kLabelWidth);
  const char* sep = separator != nullptr ? separator : " ";
  int32_t s = v == 0 ? 0 : (separator != nullptr ? separator_length : 1);
  // Without an explicit lprefix each side is entitled to about half the field, and a short side
  // gives its spare room to the other. With a one-character separator, lengths 200 and 100 become
  // 155 and 100, 100 and 200 become 100 and 155, and 200 and 200 become 128 and 127.
  if (lprefix == -1 && v + s + t > kLabelWidth) {
    if (t > 128 - s) {
      if (v <= 128) {
        t = kLabelWidth - v - s;
      } else {
        t = 128 - s;
        v = 128;
      }
    } else if (v > 128) {
      v = kLabelWidth - t - s;
    }
  }
  // Handles what is still too long, mainly an explicit lprefix, by trimming the longer side one
  // character per pass. Equal sides shrink together: 150 and 150 with a separator of 1 end at 127
  // each. Neither side is cut below 8, and the separator shrinks only while it is longer than
  // both.
  while (v + s + t > kLabelWidth) {
    const int32_t before = v + s + t;
    if (v < t) {
      if (t > 8) --t;
    } else {
      if (v > 8) --v;
      if (v <= t && t > 8) --t;
    }
    if (v < s && t < s && s > 8) --s;
    if (v + s + t == before) break;  // nothing can be shortened further
  }
  // The result is assembled locally and copied last, so out may be the same field as one of the
  // inputs.
  char result[kLabelWidth];
  blank(result, kLabelWidth);
  int32_t at = 0;
  append(result, kLabelWidth, &at, variable_label, v);
  append(result, kLabelWidth, &at, sep, s);
  append(result, kLabelWidth, &at, text, t);
  std::memcpy(out, result, kLabelWidth);
}

// Rewrites text that looks like a number so that its sign and decimal point survive as letters:
// "-1.5" becomes "N1D5" and "1E+5" becomes "1EP5". Other text only gets the justification and
// padding.
void make_text_name_safe(char* field, int32_t width) {
  text_justify(field, width, 'l', nullptr, nullptr);
  // Everything from the first zero byte on becomes blank, so leftovers behind a terminator cannot
  // end up in the name.
  if (void* zero = std::memchr(field, '\0', static_cast<size_t>(width))) {
    char* z = static_cast<char*>(zero);
    std::memset(z, ' ', static_cast<size_t>(field + width - z));
  }
  if (valid_var_name_any()) return;
  const int32_t n = trimmed(field, width);
  // A leading E cannot start a number, so words such as "E" or "EE" are left alone.
  if (n == 0 || field[0] == 'E') return;
  for (int32_t i = 0; i < n; ++i) {
    // One character outside this set proves the text is not a number, and it is returned
    // unchanged. A lowercase e is such a character.
    if (std::strchr("1234567890.-+E", field[i]) == nullptr) return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const char c = field[i];
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') continue;
    field[i] = c == '+' ? 'P' : (c == '-' ? 'N' : (c == '.' ? 'D' : '_'));
  }
}

// Changes labels and coding_class in place, so a second call on the same records would put the
// variable label in front again.
void make_valid_names(LevelInfoRecord* records, int32_t count) {
  const int32_t L = name_limit();
  for (int32_t r = 0; r < count; ++r) {
    LevelInfoRecord& rec = records[r];
    if (rec.numeric != 0) {
      // Numeric labels lose only the blanks that all levels share, which keeps them aligned with
      // each other: "  5" and " 10" become " 5" and "10". If m stays at the full width, there are
      // no levels or all labels are blank, and nothing moves.
      int32_t m = kLabelWidth;
      for (LevelNode* n = rec.levels; n != nullptr; n = n->next) {
        int32_t lead = 0;
        while (lead < kLabelWidth && n->label[lead] == ' ') ++lead;
        m = std::min(m, lead);
      }
      if (m > 0 && m < kLabelWidth) {
        for (LevelNode* n = rec.levels; n != nullptr; n = n->next) {
          std::memmove(n->label, n->label + m, static_cast<size_t>(kLabelWidth - m));
          blank(n->label + kLabelWidth - m, m);
        }
      }
    }
    const int32_t p = level_name_prefix_length(rec, L);
    const int32_t name_length = std::min(p, trimmed(rec.name, L));
    for (LevelNode* n = rec.levels; n != nullptr; n = n->next) {
      // The join goes through rec.scratch, and the level's own label is then overwritten with the
      // result.
      join_labels(rec.label, rec.lprefix, rec.sepnv, rec.sepnv_length, n->label, rec.scratch);
      std::memcpy(n->label, rec.scratch, kLabelWidth);
      join_labels(rec.label, rec.lprefix, rec.sepnv, rec.sepnv_length, n->coding_label,
                  rec.scratch);
      std::memcpy(n->coding_label, rec.scratch, kLabelWidth);
      if (trimmed(n->coding_class, L) > 0) make_text_name_safe(n->coding_class, L);
      // Works on a copy, so cls keeps the original level text, which dump_generated_names prints.
      char work[32];
      blank(work, 32);
      std::memcpy(work, n->cls, static_cast<size_t>(L));
      make_text_name_safe(work, L);
      blank(n->generated, L);
      // The prefix goes in first and the level text takes what room is left: name "AGE" with level
      // "-1" gives "AGEN1" before the final validity call, unless VALIDVARNAME is ANY.
      int32_t at = 0;
      append(n->generated, L, &at, rec.name, name_length);
      append(n->generated, L, &at, work, trimmed(work, L));
      wqNameMakeValid(nullptr, n->generated, L);
    }
  }
}

// Returns the length of the last label part added over all records, or 0 if none was added.
int32_t build_effect_names(ColumnNameRecord* records, int32_t count) {
  const int32_t L = name_limit();
  int32_t last = 0;
  for (int32_t r = 0; r < count; ++r) {
    ColumnNameRecord& rec = records[r];
    char cls[32];
    char cont[32];
    char cls_label[kLabelWidth];
    char cont_label[kLabelWidth];
    blank(cls, 32);
    blank(cont, 32);
    blank(cls_label, kLabelWidth);
    blank(cont_label, kLabelWidth);
    const char* sep = rec.sepint != nullptr ? rec.sepint : " * ";
    const int32_t sep_length = rec.sepint != nullptr ? rec.sepint_length : 3;
    // The separator goes in only between two non-empty parts. The end of the field is measured
    // again on each call, so trailing blanks of an earlier part are dropped, while those of the
    // separator are kept.
    auto add_label = [&](char* field, const char* part, int32_t part_length) {
      int32_t at = trimmed(field, kLabelWidth);
      if (at > 0 && part_length > 0) append(field, kLabelWidth, &at, sep, sep_length);
      append(field, kLabelWidth, &at, part, part_length);
      last = part_length;
    };
    for (int32_t i = 0; i < rec.class_count; ++i) {
      const LevelNode* node = rec.class_members[i];
      // A member whose level the column does not name adds nothing.
      if (node == nullptr) continue;
      char part[64];
      blank(part, 64);
      int32_t part_length = 0;
      const char* label_part = nullptr;
      // Leading members use their coding text. coding_class carries no variable name, so the
      // prefix is added here, whereas generated already contains it.
      if (i < rec.leading_count) {
        const LevelInfoRecord* owner = node->owner;
        const int32_t p = owner != nullptr ? level_name_prefix_length(*owner, L) : 0;
        if (owner != nullptr) append(part, L, &part_length, owner->name, p);
        append(part, L, &part_length, node->coding_class, trimmed(node->coding_class, L));
        label_part = node->coding_label;
      } else {
        append(part, L, &part_length, node->generated, trimmed(node->generated, L));
        label_part = node->label;
      }
      int32_t at = trimmed(cls, L);
      append(cls, L, &at, part, part_length);
      add_label(cls_label, label_part, trimmed(label_part, kLabelWidth));
    }
    const int32_t k = rec.cont_count;
    for (int32_t i = 0; i < k; ++i) {
      const ContinuousNameRecord* m = rec.cont_members[i];
      // Room for this member after keeping one character for each member still to come. With L 32,
      // a class part of 10 and three members, the first may use 20, and if it does the other two
      // get 1 each. At zero or below the member is left out of the name.
      const int32_t e = L + i - trimmed(cls, L) - trimmed(cont, L) - k + 1;
      if (e > 0) {
        int32_t at = trimmed(cont, L);
        append(cont, L, &at, m->name, std::min(e, trimmed(m->name, 32)));
      }
      const int32_t label_length = trimmed(m->label, kLabelWidth);
      if (label_length > 0) {
        add_label(cont_label, m->label, label_length);
      } else if (k > 1 || rec.class_count > 0) {
        add_label(cont_label, m->name, trimmed(m->name, 32));
      }
    }
    const char* first = rec.continuous_first != 0 ? cont : cls;
    const char* second = rec.continuous_first != 0 ? cls : cont;
    blank(rec.name, 32);
    int32_t at = 0;
    append(rec.name, L, &at, first, trimmed(first, L));
    append(rec.name, L, &at, second, trimmed(second, L));
    const char* first_label = rec.continuous_first != 0 ? cont_label : cls_label;
    const char* second_label = rec.continuous_first != 0 ? cls_label : cont_label;
    blank(rec.label, kLabelWidth);
    at = 0;
    const int32_t a = trimmed(first_label, kLabelWidth);
    const int32_t b = trimmed(second_label, kLabelWidth);
    append(rec.label, kLabelWidth, &at, first_label, a);
    if (a > 0 && b > 0) append(rec.label, kLabelWidth, &at, sep, sep_length);
    append(rec.label, kLabelWidth, &at, second_label, b);
  }
  return last;
}

// Puts b characters of text at the end of each name, for example a suffix. With overwrite they
// replace the last b characters; otherwise they follow the name, moving left over its tail when
// they would pass n. For n 32 and b 3, a name of length 10 gets them at 10, one of length 31 at
// 29, and overwriting length 10 starts at 7.
void names_put_text(ColumnNameRecord* records, int32_t count, int32_t n, const char* text,
                    int32_t b, int32_t overwrite) {
  if (text == nullptr) return;
  if (n < 1) n = name_limit();
  for (int32_t i = 0; i < count; ++i) {
    char* name = records[i].name;
    const int32_t c = std::min(trimmed(name, n), n);
    int32_t at = 0;
    if (overwrite != 0) {
      at = c - b;
    } else {
      at = c + b < n ? c : n - b;
    }
    at = std::max(at, 0);
    std::memcpy(name + at, text, static_cast<size_t>(std::max(0, std::min(b, 32 - at))));
  }
}

// Drops embedded blanks as well as outer ones, so "A B" and " C" give "ABC". The target is blanked
// before the texts are read, so it must not overlap either of them.
void join_nonblank(char* target, const char* text1, const char* text2, int32_t target_length,
                   int32_t length1, int32_t length2) {
  blank(target, target_length);
  int32_t at = 0;
  for (const auto& [text, length] : {std::pair{text1, length1}, std::pair{text2, length2}}) {
    for (int32_t i = 0; i < length && at < target_length; ++i) {
      if (text[i] != ' ') target[at++] = text[i];
    }
  }
}

// Collects into a local buffer first, so source and target may be the same field. Exactly L bytes
// are written, with no terminator.
void left_justify_name(const char* source, char* target) {
  const int32_t L = name_limit();
  int32_t start = 0;
  while (start < L && source[start] == ' ') ++start;
  int32_t n = 0;
  char out[32];
  blank(out, 32);
  for (int32_t i = start; i < L && source[i] != '\0'; ++i) out[n++] = source[i];
  std::memcpy(target, out, static_cast<size_t>(L));
}

void append_with_separator(char* first, int32_t first_length, const char* second,
                           int32_t second_length, const char* separator, int32_t count) {
  const int32_t a = trimmed(first, first_length);
  const int32_t b = trimmed(second, second_length);
  // If either side is blank, first stays as it is; a blank first does not take over the second
  // text.
  if (a == 0 || b == 0) return;
  int32_t at = a;
  append(first, first_length, &at, separator, count);
  append(first, first_length, &at, second, b);
}

void level_text_name_safe(void* context, char* text, int32_t length, int32_t mode) {
  if (mode != 0) {
    wqNameMakeValid(context, text, length);
  } else {
    make_text_name_safe(text, length);
  }
}

// --- dumps to the log -----------------------------------------------------------------

namespace {

// A line of 51 dashes in the log.
void dash_line() {
  wqOutputSelect(nullptr, -1);
  wqTextPutRepeat(nullptr, '-', 51);
  wqLineEnd(nullptr);
  wqOutputSelect(nullptr, 0);
}

void put_trimmed(const char* text, int32_t width) {
  wqTextPut(nullptr, text, trimmed(text, width), 0);
}

void put_literal(const char* text) {
  wqTextPut(nullptr, text, static_cast<int32_t>(std::strlen(text)), 0);
}

// The head of a CLASS or QUANT line: "KIND: name (function,effect,count) ->".
void put_name_head(const char* kind, const ColumnNameRecord& r, int32_t L, int32_t count) {
  put_literal(kind);
  put_trimmed(r.name, L);
  put_literal(" (");
  wqIntPut(nullptr, r.function_number, -5);
  put_literal(",");
  wqIntPut(nullptr, r.effect_number, -5);
  put_literal(",");
  wqIntPut(nullptr, count, -5);
  put_literal(") ->");
}

}  // namespace

int32_t dump_level_info(const LevelInfoRecord* records, int32_t count) {
  const int32_t L = name_limit();
  for (int32_t i = 0; i < count; ++i) {
    const LevelInfoRecord& r = records[i];
    dash_line();
    wqLogPrintf("name     = %*s.", L, r.name);
    // A zero first byte, as left by alloc_level_info, means no reference level, and -1 is passed
    // as the width.
    wqLogPrintf("reflev   = %*s.", r.reflev[0] == '\0' ? -1 : L, r.reflev);
    wqLogPrintf("label    = %*s.", trimmed(r.label, kLabelWidth), r.label);
    wqLogPrintf("nfl      = %d.", r.nfl);
    wqLogPrintf("nflen    = %d.", r.nflen);
    wqLogPrintf("cprefix  = %d.", r.cprefix);
    wqLogPrintf("lprefix  = %d.", r.lprefix);
    wqLogPrintf("sepnv    = %*s.", r.sepnv != nullptr ? r.sepnv_length : 0, r.sepnv);
    wqLogPrintf("order    = %c.", static_cast<int>(r.order));
    wqLogPrintf("varnum   = %d.", r.varnum);
    wqLogPrintf("nclasses = %d.", r.nclasses);
    wqLogPrintf("classnum = %d.", r.classnum);
    wqLogPrintf("index    = %d.", r.index);
    wqLogPrintf("numeric  = %d.", static_cast<int>(r.numeric));
    wqLogPrintf("reflevfound= %d.", static_cast<int>(r.reflevfound));
    wqLogPrintf("firstinfun= %d.", static_cast<int>(r.firstinfun));
    wqLogPrintf("orthcoding= %d.", static_cast<int>(r.orthcoding));
    for (const LevelNode* n = r.levels; n != nullptr; n = n->next) {
      dash_line();
      wqLogPrintf("  class    = %*s.", L, n->cls);
      wqLogPrintf("  label    = %*s.", trimmed(n->label, kLabelWidth), n->label);
      wqLogPrintf("  freq     = %g.", n->freq);
      wqLogPrintf("   addflag = %d.", static_cast<int>(n->addflag));
      wqLogPrintf("  next     = %p.", static_cast<const void*>(n->next));
    }
    dash_line();
  }
  return 0;
}

int32_t dump_generated_names(const ColumnNameRecord* records, int32_t count) {
  const int32_t L = name_limit();
  if (count > 1) {
    dash_line();
    wqLogPrintf("Name (func num,effect num,nways) -> vars -> levels");
    dash_line();
  }
  // Selected after the heading because dash_line switches the output back; the closing dash_line
  // likewise waits until output 0 is restored.
  wqOutputSelect(nullptr, -1);
  for (int32_t i = 0; i < count; ++i) {
    const ColumnNameRecord& r = records[i];
    if (r.class_count > 0) {
      put_name_head("CLASS: ", r, L, r.class_count);
      for (int32_t k = 0; k < r.class_count; ++k) {
        const LevelNode* n = r.class_members[k];
        // The blank is written even for a null member, so each class position keeps its place in
        // the line.
        put_literal(" ");
        if (n != nullptr && n->owner != nullptr) put_trimmed(n->owner->name, L);
      }
      put_literal(" ->");
      for (int32_t k = 0; k < r.class_count; ++k) {
        const LevelNode* n = r.class_members[k];
        put_literal(" ");
        if (n != nullptr) put_trimmed(n->cls, L);
      }
      wqLineEnd(nullptr);
    }
    if (r.cont_count > 0) {
      put_name_head("QUANT: ", r, L, r.cont_count);
      for (int32_t k = 0; k < r.cont_count; ++k) {
        put_literal(" ");
        if (r.cont_members[k] != nullptr) put_trimmed(r.cont_members[k]->name, L);
      }
      wqLineEnd(nullptr);
    }
    wqLogPrintf("sepint   = %*s.", r.sepint != nullptr ? r.sepint_length : 0, r.sepint);
  }
  wqOutputSelect(nullptr, 0);
  if (count > 1) dash_line();
  return 0;
}
