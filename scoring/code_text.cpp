/*
 * Builds the small pieces of generated program text, which are indentation, quoted literals and
 * label statements, and makes the names and labels of generated variables. The writers share the
 * line record at lineptr: they store characters into it directly, ask for the room left before
 * they do, and let the host end the line when it runs short. A literal goes out as readable text
 * or, when it holds an unprintable byte, as hexadecimal digits. The label statement relies on the
 * literal writer and lends it a different margin for long labels. The naming routines only fill
 * caller buffers or answer a test and write no output.
 */
#include "scoring/code_text.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/memory.h"
#include "engine/kernel/pool.h"
#include "engine/kernel/text.h"
#include "host/binding.h"
#include "host/message_numbers.h"
#include "host/services.h"

namespace {

// The generated-variable prefixes; the label of entry i is message
// 210/(8000 + i).
constexpr const char* kPrefixes[kPrefixCount] = {
    nullptr, nullptr, "T_",    "M_",     "IM_", "S_",  "SP_",  "R_",   "E_",   "P_",
    "I_",    "F_",    nullptr, "RS_",    "RT_", "RD_", "RDS_", "RDT_", "RP_",  "RPS_",
    "RPT_",  "RA_",   "RAS_",  "RAT_",   "A_",  "B_",  "C_",   "D_",   "U_",   "EL_",
    "BL_",   "CL_",   "EP_",   "BP_",    "CP_", "IC_", "ROI_", "PLC_", "PUC_", "_WARN_",
    "V_",    "GRP_",  "WOE_",  "AOV16_", "G_",  "GI_", "Q_",   "BIN_", "SCR_", "NUM_"};
constexpr int32_t kLabelMessageBase = 8000;
constexpr int32_t kLabelArea = 512;
constexpr int32_t kHexExtra = 10;
constexpr int32_t kHexAllocFlags = 0x3004;

int32_t room(const OutputFileSettings* line) { return line_room(line); }

// No line record is passed to the host here, yet callers go on with the one they hold, so lineptr
// has to be the host's current line.
void line_end() { wqLineEnd(nullptr); }

// Stores c at the line's next position without looking at the room.
void store(OutputFileSettings* line, char c) {
  line->buffer[line->length + 1] = c;
  line->length += 1;
}

// Puts c: ends the line first when no room is left.
void put(OutputFileSettings* line, char c) {
  if (room(line) <= 0) line_end();
  store(line, c);
}

// Ends the line inside a literal: without kQuoteNoSplit the literal is closed
// and continued on the next line with "|| " and the quote. A piece of a
// hexadecimal literal is closed as one ("x"), so that every piece reads as
// the bytes it holds.
void split(OutputFileSettings* line, char q, int32_t flags, bool hex = false) {
  if ((flags & kQuoteNoSplit) != 0) {
    line_end();
    return;
  }
  put(line, q);
  if (hex) store(line, 'x');
  line_end();
  wqTextPut(nullptr, "|| ", 3, 1);
  put(line, q);
}

// Without a host or its class table every text counts as printable. A false result therefore
// proves that the host exists, which write_hex relies on when it takes the pool.
bool printable(const char* text, int32_t length) {
  const HostInterface* host = host_interface();
  const uint8_t* classes = host != nullptr ? host->class_table : nullptr;
  if (classes == nullptr) return true;
  for (int32_t k = 0; k < length; ++k) {
    if ((classes[static_cast<unsigned char>(text[k])] & kClassPrintable) == 0) return false;
  }
  return true;
}

void write_hex(OutputFileSettings* line, const char* text, int32_t length, char q, int32_t flags) {
  HostPool* pool = host_interface()->default_pool;
  auto* block = static_cast<char*>(
      pool_alloc(pool, 2 * static_cast<int64_t>(length) + kHexExtra, kHexAllocFlags));
  if (block == nullptr) engine_out_of_memory_without_context();
  wqTextToHex(text, length, 2 * length, 1, block);
  // The number of bytes that still fit as digit pairs, after 4 positions for two quotes, the x and
  // the blank: a room of 24 gives 10.
  const int32_t h = (room(line) - 4) / 2;
  if (h < length && h + line->length >= length) line_end();
  put(line, q);
  for (int32_t k = 0; k < length; ++k) {
    // The test comes before a whole pair, so the two digits of one byte are never parted by a line
    // break.
    if (room(line) < 3) split(line, q, flags, true);
    wqTextPut(nullptr, block + 2 * k, 2, 0);
  }
  put(line, q);
  store(line, 'x');
  pool_free(pool, block);
  put(line, ' ');
}

// Negative lengths count as 0 and long ones are cut to the capacity. The stored length leaves out
// the padding.
void copy_padded(CodeTextBuffer* out, const char* text, int64_t length) {
  const int32_t n =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(length, 0), out->capacity));
  text_copy_padded(text, n, out->text, out->capacity);
  out->length = n;
}

}  // namespace

void zcodind(CodeOptions* o, int32_t change) {
  OutputFileSettings* line = o->lineptr;
  if (line == nullptr) {
    wqInternalError("zcodind: lineptr is NULL");
    return;
  }
  // The level itself is kept unlimited, so that equal steps in and out return to the same place
  // even after passing a limit. With a line size of 80, level 45 gives m = 40, margin 41 and
  // column word 1.
  o->indent += change;
  const int32_t m = o->indent < 0 ? 0 : std::min(o->indent, line->line_size / 2);
  line->margin = m + 1;
  line->column_word = std::max(8 - m, 1);
}

void zcodqs(CodeOptions* o, const char* text, int32_t length, int32_t flags) {
  if ((flags & kQuoteTrim) != 0) length = text_trimmed_length(text, length);
  OutputFileSettings* line = o->lineptr;
  if (line == nullptr) {
    wqInternalError("zcodqs: lineptr is NULL");
    return;
  }
  // A null text or a negative length is written as an empty literal.
  if (text == nullptr || length < 0) length = 0;
  const char q = (flags & kQuoteDouble) != 0 ? '"' : '\'';
  if (room(line) < 3) line_end();
  if (!printable(text, length)) {
    write_hex(line, text, length, q, flags);
    return;
  }
  // Moves to a new line only when the text would fit there whole. With line size 80, margin 1 and
  // room 50, a text of 60 moves (46 < 60, 76 >= 60), while one of 90 starts here and is split.
  // Doubled quotes are not counted, so the loop still checks the room.
  if (room(line) - 4 < length && line->line_size - line->margin - 3 >= length) line_end();
  put(line, q);
  // An empty text becomes a literal of one blank.
  if (length == 0) {
    if (room(line) < 2) split(line, q, flags);
    put(line, ' ');
  }
  for (int32_t k = 0; k < length; ++k) {
    const char c = text[k];
    if (c == q) {
      // The doubled quote is never cut in two: when it and a closing quote
      // do not fit, the literal is continued on the next line first (a plain
      // line end here would put the line break into the literal's value).
      if (room(line) < 3) split(line, q, flags);
      store(line, q);
      store(line, q);
      continue;
    }
    // One position stays free after each character, so the closing quote, here or in split, lands
    // on the same line.
    if (room(line) < 2) split(line, q, flags);
    put(line, c);
  }
  put(line, q);
  put(line, ' ');
}

void zcodlab(CodeOptions* o, const char* name, int32_t name_length, const char* label,
             int32_t label_length) {
  OutputFileSettings* line = o->lineptr;
  if (line == nullptr) {
    wqInternalError("zcodlab: lineptr is NULL");
    return;
  }
  wqTextPrintf("label %w%*v%w = ", name_length, name);
  const int32_t w = line->line_size - (line->margin - 1);
  // In the worst case each character takes two positions, as a doubled quote or a digit pair, and
  // 4 more go to the delimiters. At width 80 the limit is 38, so a label of 39 takes the long
  // form.
  if ((w - 4) / 2 < label_length) {
    const int32_t margin = line->margin;
    // The long label stays one literal across line ends, so the margin is taken away first:
    // indentation on a continued line would fall inside the label's value.
    line->margin = 1;
    zcodqs(o, label, label_length, kQuoteTrim | kQuoteNoSplit);
    wqLinePrintf(";");
    line->margin = margin;
  } else {
    zcodqs(o, label, label_length, kQuoteTrim);
    wqLinePrintf(";");
  }
}

int32_t zprefix(int32_t index, const CodeTextBuffer* base, const CodeTextBuffer* label_argument,
                CodeTextBuffer* name_out, CodeTextBuffer* label_out, double confidence) {
  if (index < 0 || index >= kPrefixCount) return 1;
  char text[kLabelArea];
  // This entry has a fixed name and a label without arguments, so base and label_argument are not
  // read.
  if (index == kPrefixWarn) {
    if (name_out == nullptr || label_out == nullptr) return 1;
    copy_padded(name_out, "_WARN_", 6);
    const int32_t n = wqMessageFormatAlt(nullptr, text, kLabelArea, kMessageGroupThreads,
                                         kLabelMessageBase + index);
    copy_padded(label_out, text, n);
    return 0;
  }
  if (label_argument != nullptr && label_out != nullptr) {
    const auto arg_length = static_cast<int32_t>(label_argument->length);
    int32_t n = 0;
    if (index == kPrefixLowerLimit || index == kPrefixUpperLimit) {
      if (confidence < 0.0 || confidence > 1.0) {
        wqInternalError("zprefix: confidence level < 0 or > 1");
      }
      // The level comes in as a fraction and goes into the label as a percentage: 0.95 is passed
      // as 95.
      n = wqMessageFormatAlt(nullptr, text, kLabelArea, kMessageGroupThreads,
                             kLabelMessageBase + index, confidence * 100.0, arg_length,
                             label_argument->text);
    } else {
      n = wqMessageFormatAlt(nullptr, text, kLabelArea, kMessageGroupThreads,
                             kLabelMessageBase + index, arg_length, label_argument->text);
    }
    copy_padded(label_out, text, n);
  }
  if (base != nullptr && name_out != nullptr) {
    copy_padded(name_out, base->text, base->length);
    const char* prefix = kPrefixes[index];
    if (prefix != nullptr) {
      const int32_t c = static_cast<int32_t>(std::strlen(prefix));
      std::memcpy(name_out->text, prefix, static_cast<size_t>(std::min(c, name_out->capacity)));
    }
  }
  return 0;
}

// Only as many characters as the prefix has are compared, so "p_age" matches through "P_". Table
// entries without a prefix are passed over.
int32_t code_is_reserved_prefix(const char* name, int32_t length) {
  for (const char* prefix : kPrefixes) {
    if (prefix == nullptr) continue;
    const auto c = static_cast<int32_t>(std::strlen(prefix));
    if (text_compare_nocase(name, std::min(length, c), prefix, c, 0) == 0) return 1;
  }
  return 0;
}
