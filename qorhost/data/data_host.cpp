#include "qorhost/data/data_host.h"

#include <csv.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "host/missing.h"
#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/csv_text.h"
#include "qorhost/formats.h"
#include "qorhost/program.h"
#include "qorhost/session.h"

namespace qor {

namespace fs = std::filesystem;

void* large_buffer_allocate(size_t bytes) {
  constexpr size_t kHuge = size_t{2} << 20;
  void* p = nullptr;
  if (bytes >= kHuge) {
    p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
    if (p != nullptr) madvise(p, bytes, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

bool valid_name(const std::string& text, size_t max) {
  if (text.empty() || text.size() > max) {
    return false;
  }
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

namespace {

[[noreturn]] void end_step_with(int32_t number, const std::string& a, const std::string& b = "",
                                const std::string& c = "") {
  Session::current().issue_message(kGroupHostData, number, a.c_str(), b.c_str(), c.c_str());
  throw boundary::StepAbort{kErrorDataSet};
}

// A short decimal (digits with at most one point, 15 digits at most, no
// exponent) as the one division of two doubles that hold exactly its digits
// and a power of ten, which rounds correctly as from_chars does. False for
// anything else, which from_chars reads.
bool short_decimal(const char* first, const char* last, double* value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  uint64_t digits = 0;
  int count = 0;
  int decimals = 0;
  bool point = false;
  for (const char* p = first; p < last; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d < 10) {
      digits = digits * 10 + d;
      ++count;
      decimals += point ? 1 : 0;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0 || count > 15) return false;
  *value = static_cast<double>(digits) / kPowersOfTen[decimals];
  return true;
}

// A cell as a number: true with the value for a decimal number or a missing
// code; false for anything else. *range is set for a number out of range.
bool cell_number(const char* p, size_t n, double* value, bool* range) {
  *range = false;
  while (n > 0 && (*p == ' ' || *p == '\t')) ++p, --n;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
  // "NA", as qor's own CSV files and those of other programs mark a missing
  // number, reads as the ordinary missing value.
  if (n == 0 || (n == 1 && p[0] == '.') || (n == 2 && p[0] == 'N' && p[1] == 'A')) {
    *value = missing::ordinary();
    return true;
  }
  if (n == 2 && p[0] == '.') {
    if (p[1] == '_') {
      *value = missing::underscore();
      return true;
    }
    if (std::isalpha(static_cast<unsigned char>(p[1]))) {
      *value = missing::letter(p[1]);
      return true;
    }
  }
  const char* first = p;
  const char* last = p + n;
  bool negative = false;
  if (*first == '+' || *first == '-') {
    negative = *first == '-';
    ++first;
  }
  // Digits or a point must come first: no "inf", "nan" or hexadecimal.
  if (first == last || !(std::isdigit(static_cast<unsigned char>(*first)) || *first == '.')) {
    return false;
  }
  double v = 0.0;
  if (short_decimal(first, last, &v)) {
    *value = negative ? -v : v;
    return true;
  }
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Below the smallest double reads as zero; above the largest is an error.
    v = std::strtod(std::string(first, last).c_str(), nullptr);
    if (!std::isfinite(v)) {
      *range = true;
      return false;
    }
  } else if (r.ec != std::errc()) {
    return false;
  }
  *value = negative ? -v : v;
  return true;
}

// The state of one reading of CSV text through libcsv (text with quotes or
// carriage returns, or with a problem; plain text without one is read by
// read_plain_text, which keeps none of this), and of a header row. The first
// pass keeps the numbers of the columns that still read as numeric and the
// texts of the others, so that the records can be built without keeping
// every value as text. A column that turns to text after numbers were kept
// gets its texts from a second pass.
struct CsvColumn {
  bool numeric = true;
  bool needs_texts = false;  // turned to text after its first value
  int32_t width = 1;
  LargeVector<double> numbers;
  int64_t na = 0;  // values NA without quotes, read as missing values
  // The value that turned the column to text, and its line.
  std::string first_text;
  int64_t first_text_line = 0;
  std::string texts;
  std::vector<uint32_t> text_end;  // end of each row's text in texts
};

struct CsvReading {
  // Second pass: collect texts of the columns that need them, nothing else.
  bool second_pass = false;
  size_t expected_rows = 0;  // line ends in the text: room kept for the numbers
  std::vector<std::string> header;
  std::vector<CsvColumn> columns;
  int64_t header_line = 1;  // the line the header row starts on
  size_t rows = 0;          // rows ended, the header included
  size_t column = 0;        // values so far in the current row
  int64_t line = 1;
  int64_t row_line = 1;
  bool row_started = false;
  std::string problem;
  int64_t problem_line = 0;
  size_t problem_column = 0;
  // Whether the value NA that libcsv hands over next was quoted (the text
  // "NA"): set where a pass stops the reading right after the letters NA.
  bool na_quoted = false;

  void fail(std::string what, size_t at_column) {
    if (!problem.empty()) return;
    problem = std::move(what);
    problem_line = row_line;
    problem_column = at_column;
  }
};

// Keeps a text value of a column, without its trailing blanks.
void keep_text(CsvColumn& col, const char* text, size_t length) {
  while (length > 0 && text[length - 1] == ' ') --length;
  col.texts.append(text, length);
  col.text_end.push_back(static_cast<uint32_t>(col.texts.size()));
}

// The problems of a value, kept out of the way of the reading of values.
[[gnu::noinline]] void fail_too_wide(CsvReading* c, size_t column) {
  c->fail("a value is wider than " + std::to_string(kCharWidthMax) + " characters", column);
}
[[gnu::noinline]] void fail_out_of_range(CsvReading* c, const char* text, size_t length,
                                         size_t column) {
  c->fail("the number '" + trim(std::string(text, length)) + "' is out of range", column);
}

// One value of the current row, which starts on `line` when the value is its
// first.
void take_field(CsvReading* c, const char* text, size_t length, int64_t line) {
  if (!c->row_started) {
    c->row_started = true;
    c->row_line = line;
    c->column = 0;
  }
  const size_t j = c->column++;
  if (!c->problem.empty()) return;
  if (length > static_cast<size_t>(kCharWidthMax)) {
    fail_too_wide(c, j + 1);
    return;
  }
  if (c->rows == 0) {
    if (!c->second_pass) c->header.emplace_back(text, length);
    return;
  }
  if (j >= c->columns.size()) return;  // a ragged row, reported at its end
  CsvColumn& col = c->columns[j];
  const bool na_text = is_na_text(text, length);
  const bool missing_na = na_text && !c->na_quoted;
  // A missing NA keeps an empty text.
  const size_t kept = missing_na ? 0 : length;
  if (c->second_pass) {
    if (col.needs_texts) keep_text(col, text, kept);
    return;
  }
  col.width = std::max(col.width, static_cast<int32_t>(kept));
  if (missing_na) ++col.na;
  if (col.numeric) {
    double v = 0.0;
    bool range = false;
    // A quoted "NA" is a text: the column is a character one.
    if (!(na_text && !missing_na) && cell_number(text, length, &v, &range)) {
      col.numbers.push_back(v);
      return;
    }
    if (range) {
      fail_out_of_range(c, text, length, j + 1);
      return;
    }
    col.numeric = false;
    col.first_text = trim(std::string(text, length));
    col.first_text_line = line;
    col.needs_texts = !col.numbers.empty();
    col.numbers = LargeVector<double>();
  }
  if (!col.needs_texts) keep_text(col, text, kept);
}

// The end of a row, or of a line without one (terminator '\n', or -1 at the
// end of the text).
void end_row(CsvReading* c, int terminator) {
  if (c->row_started) {
    if (c->rows == 0 && !c->second_pass) {
      c->header_line = c->row_line;
      c->columns.resize(c->header.size());
      for (CsvColumn& col : c->columns) col.numbers.reserve(c->expected_rows);
    }
    if (c->rows > 0 && c->column != c->columns.size() && c->problem.empty()) {
      c->problem = "the row has " + std::to_string(c->column) + " values where the header names " +
                   std::to_string(c->columns.size());
      c->problem_line = c->row_line;
      c->problem_column = std::min(c->column, c->columns.size()) + 1;
    }
    ++c->rows;
    c->row_started = false;
  }
  if (terminator == '\n') ++c->line;
}

// The callbacks of libcsv.
void on_field(void* field, size_t length, void* data) {
  auto* c = static_cast<CsvReading*>(data);
  const char* text = static_cast<const char*>(field);
  if (text == nullptr) length = 0;
  const int64_t line = c->line;
  if (length > 0 && std::memchr(text, '\n', length) != nullptr) {
    // Line ends inside a quoted value move the line on.
    c->line += std::count(text, text + length, '\n');
  }
  take_field(c, text, length, line);
}

void on_row(int terminator, void* data) { end_row(static_cast<CsvReading*>(data), terminator); }

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// Reads plain text as libcsv reads it, without libcsv: a line feed ends a
// row, a comma a value, blanks and tabs around a value are dropped, and a
// line of nothing but blanks is no row. Calls value(text, length) for each
// value and row(terminator) where libcsv calls its row callback (at the end
// of each row, '\n' or -1 at the end of the text, and at each blank line).
// Returns false at the first quote or carriage return (text for libcsv), or
// once *stop is set; the scan is then left half done.
template <class Value, class Row>
bool scan_plain(std::string_view text, Value&& value, Row&& row,
                const std::atomic<bool>* stop = nullptr) {
  const char* s = text.data();
  const char* const end = s + text.size();
  while (s < end) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    while (s < end && is_blank(*s)) ++s;
    if (s == end) break;
    if (*s == '\n') {
      row('\n');
      ++s;
      continue;
    }
    // A row: s is at its first value's first character that is not blank.
    for (;;) {
      const char* const first = s;
      const char* last = s;  // past its last character that is not blank
      char ch = 0;
      for (; s < end; ++s) {
        ch = *s;
        if (ch == ',' || ch == '\n') break;
        if (ch == '"' || ch == '\r') return false;
        if (!is_blank(ch)) last = s + 1;
      }
      value(first, static_cast<size_t>(last - first));
      if (s == end) {
        row(-1);
        break;
      }
      ++s;
      if (ch == '\n') {
        row('\n');
        break;
      }
      while (s < end && is_blank(*s)) ++s;
    }
  }
  return true;
}

// A reading of plain text through scan_plain, as a libcsv pass would read it.
bool plain_pass(std::string_view text, CsvReading* c) {
  return scan_plain(
      text, [c](const char* value, size_t length) { take_field(c, value, length, c->line); },
      [c](int terminator) { end_row(c, terminator); });
}

// One libcsv pass over the text: empty, or the problem.
std::string csv_pass(std::string_view text, const std::string& file, CsvReading* reading) {
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) {
    return file + ": the CSV reader could not start";
  }
  // The text goes to libcsv in stretches that end right after each "NA", so
  // that whether a value NA was quoted is known (the parser's state at the
  // end of the stretch) before libcsv hands the value over at its end.
  size_t done = 0;
  while (done < text.size()) {
    const size_t na = text.find("NA", done);
    const size_t end = na == std::string_view::npos ? text.size() : na + 2;
    const size_t stretch = end - done;
    const size_t read = csv_parse(&parser, text.data() + done, stretch, on_field, on_row, reading);
    done += read;
    if (read != stretch) break;
    reading->na_quoted = parser.quoted != 0;
  }
  int status = 0;
  if (done != text.size()) {
    status = csv_error(&parser);
  } else if (csv_fini(&parser, on_field, on_row, reading) != 0) {
    status = csv_error(&parser);
  }
  csv_free(&parser);
  if (status == 0) return std::string();
  const size_t at = std::min(done, text.size());
  const int64_t line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
  const size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t column =
      at - (line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1) + 1;
  return file + ", line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         (status == CSV_EPARSE ? std::string("badly quoted value") : csv_strerror(status));
}

std::string location(const std::string& file, int64_t line, size_t column) {
  return file + ", line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

int32_t DataSetObject::find(const std::string& name) const {
  const std::string u = upper_case(name);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (upper_case(columns[i].name) == u) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

void DataSetObject::refresh_descriptor(int32_t number) {
  DataColumn& c = columns[static_cast<size_t>(number - 1)];
  VariableDescriptor& d = c.descriptor;
  d = VariableDescriptor{};
  d.type = c.type;
  d.length = c.width;
  d.display_width = c.type == kVarNumeric ? 12 : c.width;
  d.name = c.name.c_str();
  d.name_length = static_cast<int16_t>(c.name.size());
  d.label = c.label.c_str();
  d.label_length = static_cast<int16_t>(c.label.size());
  d.var_number = number;
  d.format_width = static_cast<int16_t>(c.format_width);
  d.format_decimals = static_cast<int16_t>(c.format_decimals);
  d.format_flag = 1;
  d.format_name_length = static_cast<int16_t>(c.format_base.size());
  std::memset(c.format_name, ' ', sizeof c.format_name);
  std::memcpy(c.format_name, c.format_base.data(), std::min<size_t>(c.format_base.size(), 32));
  d.format_name = c.format_name;
  d.formatted_length = c.format_width;
  int32_t fmt = 0;
  if (!c.format_base.empty() || c.format == "") {
    const std::string base = c.format_base.empty() ? "F" : c.format_base;
    if (base == "BEST")
      fmt = 1;
    else if (base == "$")
      fmt = 2;
    else if (base == "F")
      fmt = 3;
    else if (base == "DATETIME")
      fmt = 4;
  }
  d.format_number = fmt;
}

void DataSetObject::add_column(const std::string& name, uint8_t type, int32_t width) {
  DataColumn c;
  c.name = name;
  c.type = type;
  c.width = type == kVarNumeric ? 8 : std::clamp(width, 1, kCharWidthMax);
  c.offset = record_length;
  record_length += kCellBytes;
  columns.push_back(std::move(c));
  const auto n = static_cast<int32_t>(columns.size());
  set_format(n, type == kVarNumeric ? "BEST12." : "$" + std::to_string(columns.back().width) + ".");
}

bool DataSetObject::set_format(int32_t number, const std::string& format_text) {
  DataColumn& c = columns[static_cast<size_t>(number - 1)];
  const std::string f = upper_case(trim(format_text));
  if (f.empty() || f.back() != '.') {
    // "w.d" has its point inside.
    if (f.find('.') == std::string::npos) return false;
  }
  size_t i = 0;
  std::string base;
  if (!f.empty() && f[0] == '$') {
    base = "$";
    i = 1;
  } else {
    while (i < f.size() && std::isalpha(static_cast<unsigned char>(f[i]))) base += f[i++];
  }
  size_t j = i;
  while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
  const int width = j > i ? std::atoi(f.substr(i, j - i).c_str()) : 0;
  if (j >= f.size() || f[j] != '.') return false;
  size_t k = j + 1;
  while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k]))) ++k;
  if (k != f.size()) return false;
  const int decimals = k > j + 1 ? std::atoi(f.substr(j + 1).c_str()) : 0;
  const bool character = base == "$";
  if (character != (c.type == kVarCharacter)) return false;
  int w = width;
  if (base == "BEST") {
    if (w == 0) w = 12;
  } else if (base == "$") {
    if (w == 0) w = c.width;
  } else if (base.empty()) {
    if (w == 0) return false;
  } else if (base == "DATETIME") {
    if (w == 0) w = 16;
  } else {
    return false;
  }
  // A character format may be as wide as the widest value; a number's at
  // most 200 characters.
  if (w < 1 || w > (character ? kCharWidthMax : 200) || decimals >= w) return false;
  c.format = f;
  c.format_base = base;
  c.format_width = w;
  c.format_decimals = base.empty() ? decimals : 0;
  refresh_descriptor(number);
  return true;
}

void set_text_cell(char* cell, size_t offset, size_t length) {
  const uint64_t bits = static_cast<uint64_t>(offset) << 16 | static_cast<uint64_t>(length);
  std::memcpy(cell, &bits, sizeof bits);
}

void DataSetObject::put_text(char* cell, std::string_view value) {
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  value = value.substr(0, static_cast<size_t>(kCharWidthMax));
  const size_t offset = texts.size();
  texts.insert(texts.end(), value.begin(), value.end());
  set_text_cell(cell, offset, value.size());
}

void padded_text_into(std::string_view value, int32_t width, char* out) {
  const size_t w = static_cast<size_t>(std::max(width, 0));
  const size_t n = std::min(value.size(), w);
  if (w <= 16) {
    // Short fields (most classification values): byte by byte, which costs
    // less than the calls.
    for (size_t k = 0; k < w; ++k) out[k] = k < n ? value[k] : ' ';
    return;
  }
  std::memcpy(out, value.data(), n);
  std::memset(out + n, ' ', w - n);
}

void format_value_into(const DataSetObject& ds, const DataColumn& column, const char* cell,
                       int32_t width, char* out) {
  if (width <= 0) return;
  if (column.type == kVarNumeric) {
    const std::string text = format_value(ds, column, cell, width);
    std::memcpy(out, text.data(), static_cast<size_t>(width));
    return;
  }
  // The value up to the format's width, then blanks.
  const std::string_view value = ds.text(cell).substr(
      0, static_cast<size_t>(std::max(std::min(column.width, column.format_width), 0)));
  padded_text_into(value, width, out);
}

std::string format_value(const DataSetObject& ds, const DataColumn& column, const char* cell,
                         int32_t width) {
  std::string text;
  if (column.type == kVarNumeric) {
    double v = 0.0;
    std::memcpy(&v, cell, sizeof v);
    FormatObject::Kind kind = FormatObject::Kind::Best;
    if (column.format_base.empty())
      kind = FormatObject::Kind::Fixed;
    else if (column.format_base == "DATETIME")
      kind = FormatObject::Kind::Datetime;
    text = format_number(kind, v, column.format_width, column.format_decimals);
    const size_t lead = text.find_first_not_of(' ');
    text = lead == std::string::npos ? std::string() : text.substr(lead);
    if (static_cast<int32_t>(text.size()) < width) {
      text = std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
    }
  } else {
    text.assign(ds.text(cell).substr(
        0, static_cast<size_t>(std::max(std::min(column.width, column.format_width), 0))));
    text.resize(static_cast<size_t>(std::max(column.format_width, 0)), ' ');
  }
  text.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  return text;
}

namespace {

// Texts at least this long are read in chunks on threads.
constexpr size_t kChunkReadBytes = size_t{4} << 20;
constexpr int32_t kMostChunks = 8;

int32_t default_chunks(size_t bytes) {
  if (bytes < kChunkReadBytes) return 1;
  const auto cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  return std::clamp<int32_t>(cores, 1, kMostChunks);
}

// Runs work(k) for k in 0..n-1, each on its own thread (the first on the
// calling one); an exception of any is thrown again once all have ended.
template <class Work>
void on_threads(int32_t n, Work&& work) {
  std::vector<std::exception_ptr> failed(static_cast<size_t>(std::max(n, 1)));
  const auto guarded = [&](int32_t k) {
    try {
      work(k);
    } catch (...) {
      failed[static_cast<size_t>(k)] = std::current_exception();
    }
  };
  std::vector<std::thread> team;
  for (int32_t k = 1; k < n; ++k) team.emplace_back(guarded, k);
  guarded(0);
  for (std::thread& t : team) t.join();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

// A header text made into a valid name: each character that may not stand in
// a name (a UTF-8 sequence counting as one) becomes '_', a name starting with
// a digit gets a leading '_', an empty one is VARj (j the column's number),
// and the name is cut to 32 characters.
std::string made_valid_name(const std::string& text, size_t column) {
  if (text.empty()) return "VAR" + std::to_string(column);
  std::string name;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) != 0 || c == '_') {
      name += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80 || name.empty() || name.back() != '_') {
      // A byte that continues a UTF-8 sequence adds no second '_'.
      name += '_';
    }
  }
  if (std::isdigit(static_cast<unsigned char>(name[0])) != 0) name.insert(0, 1, '_');
  if (name.size() > kMemberNameMax) name.resize(kMemberNameMax);
  return name;
}

// The names of the header row, or the problem of two that are the same. A
// text that is not a valid name is made one; renamed gets each such change.
std::string header_names(const CsvReading& r, const std::string& file,
                         std::vector<std::string>* names,
                         std::vector<std::pair<std::string, std::string>>* renamed) {
  std::vector<std::string> written;
  // The column of each name so far, by its upper-case form: one look-up a
  // name, so that a header of many columns is checked in linear time.
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(r.header.size());
  for (size_t j = 0; j < r.header.size(); ++j) {
    written.push_back(trim(r.header[j]));
    const std::string& text = written.back();
    const std::string name = valid_name(text, kMemberNameMax) ? text : made_valid_name(text, j + 1);
    if (const auto [at, added] = seen.emplace(upper_case(name), j); !added) {
      const size_t k = at->second;
      if (name == text && (*names)[k] == written[k]) {
        return location(file, r.header_line, j + 1) + ": the variable name '" + name +
               "' is given twice (also column " + std::to_string(k + 1) + ")";
      }
      return location(file, r.header_line, j + 1) + ": the column names '" + written[k] +
             "' (column " + std::to_string(k + 1) + ") and '" + text +
             "' both become the variable name '" + name + "'";
    }
    if (name != text) renamed->emplace_back(text, name);
    names->push_back(name);
  }
  return std::string();
}

// What a first scan of a chunk of plain text finds: its rows and, for each
// column, its widest value, the bytes of its values and whether every value
// reads as a number.
struct ChunkShape {
  size_t rows = 0;
  std::vector<int32_t> width;
  std::vector<size_t> bytes;
  std::vector<uint8_t> numeric;
  std::vector<int64_t> na;  // values NA of each column (missing values)
  // The first value of each column that does not read as a number, and its
  // line counted from the chunk's first (0-based); -1 while there is none.
  std::vector<std::string> first_text;
  std::vector<int64_t> first_text_line;
};

// Reads plain text (no quotes, no carriage returns, so no line end inside a
// value) in chunks split at line ends, one thread each: a first scan finds
// the shape of each chunk, which together give the columns, and writes each
// number it reads into its record (a record has a cell per column whatever
// its type, and a chunk's records start at its first line, so that they are
// in place before the rows are counted); a second scan writes the texts
// into the records of the columns that turn out character. Returns false when the
// text is to be read by libcsv instead, which also covers every problem of
// the rows, so that a problem is reported as that reading reports it: text
// that is not plain, a ragged row, a value too wide, a number out of range.
// True with the data set, or with the problem of a header name.
bool read_plain_text(std::string_view text, const std::string& file, int32_t chunks,
                     std::string* problem, std::unique_ptr<DataSetObject>* out) {
  // The header is the first line that is not blank.
  size_t header_end = 0;
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    const size_t past = end == std::string_view::npos ? text.size() : end + 1;
    if (text.substr(at, past - at).find_first_not_of(" \t\n") != std::string_view::npos) {
      header_end = past;
      break;
    }
    if (past == text.size()) return false;
    at = past;
  }
  CsvReading head;
  if (!plain_pass(text.substr(0, header_end), &head) || !head.problem.empty() || head.rows != 1) {
    return false;
  }
  const std::string_view body = text.substr(header_end);
  const auto header_lines = static_cast<int64_t>(
      std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(header_end), '\n'));
  std::vector<size_t> bounds{0};
  for (int32_t k = 1; k < chunks; ++k) {
    const size_t at = std::max(bounds.back(), body.size() / static_cast<size_t>(chunks) * k);
    const size_t end = body.find('\n', at);
    if (end == std::string_view::npos) break;
    if (end + 1 > bounds.back()) bounds.push_back(end + 1);
  }
  bounds.push_back(body.size());
  const auto n = static_cast<int32_t>(bounds.size() - 1);
  const auto chunk = [&](int32_t k) { return body.substr(bounds[k], bounds[k + 1] - bounds[k]); };
  const size_t ncol = head.header.size();
  const size_t record_length = ncol * kCellBytes;

  // Each chunk's records start where its first line would put them: as many
  // records as lines come before it (blank lines, which are no rows, are
  // closed up once the rows are counted).
  std::vector<size_t> first_line(static_cast<size_t>(n) + 1, 0);
  on_threads(n, [&](int32_t k) {
    const std::string_view part = chunk(k);
    first_line[static_cast<size_t>(k) + 1] =
        static_cast<size_t>(std::count(part.begin(), part.end(), '\n')) +
        (!part.empty() && part.back() != '\n' ? 1 : 0);
  });
  for (size_t k = 0; k < static_cast<size_t>(n); ++k) first_line[k + 1] += first_line[k];
  LargeVector<char> rows(first_line.back() * record_length);

  std::vector<ChunkShape> shapes(static_cast<size_t>(n));
  std::atomic<bool> give_up{false};
  on_threads(n, [&](int32_t k) {
    ChunkShape& shape = shapes[static_cast<size_t>(k)];
    char* const records = rows.data() + first_line[static_cast<size_t>(k)] * record_length;
    shape.width.assign(ncol, 1);
    shape.bytes.assign(ncol, 0);
    shape.numeric.assign(ncol, 1);
    shape.na.assign(ncol, 0);
    shape.first_text.assign(ncol, std::string());
    shape.first_text_line.assign(ncol, -1);
    size_t j = 0;
    int64_t lines = 0;  // lines of the chunk before the current one
    bool bad = false;
    const auto value = [&](const char* first, size_t length) {
      if (j < ncol) {
        if (length > static_cast<size_t>(kCharWidthMax)) bad = true;
        // Plain text has no quotes: a value NA is a missing value, an empty
        // text in a character column.
        const bool na = is_na_text(first, length);
        const size_t kept = na ? 0 : length;
        shape.width[j] =
            std::max(shape.width[j],
                     static_cast<int32_t>(std::min(kept, static_cast<size_t>(kCharWidthMax))));
        shape.bytes[j] += kept;
        if (na) ++shape.na[j];
        double v = 0.0;
        bool range = false;
        if (shape.numeric[j] != 0) {
          if (cell_number(first, length, &v, &range)) {
            std::memcpy(records + shape.rows * record_length + j * kCellBytes, &v, sizeof v);
          } else {
            shape.numeric[j] = 0;
            shape.first_text[j].assign(first, length);
            shape.first_text_line[j] = lines;
            bad = bad || range;
          }
        }
      }
      ++j;
    };
    const auto row = [&](int) {
      ++lines;
      if (j == 0) return;  // a blank line
      bad = bad || j != ncol;
      if (bad) give_up.store(true, std::memory_order_relaxed);
      ++shape.rows;
      j = 0;
    };
    if (!scan_plain(chunk(k), value, row, &give_up) || bad) {
      give_up.store(true, std::memory_order_relaxed);
    }
  });
  if (give_up.load()) return false;

  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> renamed;
  if (std::string p = header_names(head, file, &names, &renamed); !p.empty()) {
    *problem = std::move(p);
    return true;
  }
  std::vector<size_t> first_row{0};
  for (const ChunkShape& shape : shapes) first_row.push_back(first_row.back() + shape.rows);
  for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
    if (first_row[k] != first_line[k] && shapes[k].rows > 0) {
      std::memmove(rows.data() + first_row[k] * record_length,
                   rows.data() + first_line[k] * record_length, shapes[k].rows * record_length);
    }
  }
  rows.resize(first_row.back() * record_length);
  auto ds = std::make_unique<DataSetObject>();
  ds->renamed = std::move(renamed);
  for (size_t j = 0; j < ncol; ++j) {
    int32_t width = 1;
    bool numeric = true;
    int64_t na = 0;
    for (const ChunkShape& shape : shapes) {
      width = std::max(width, shape.width[j]);
      numeric = numeric && shape.numeric[j] != 0;
      na += shape.na[j];
    }
    ds->add_column(names[j], numeric ? kVarNumeric : kVarCharacter, width);
    if (na > 0) ds->na_read.emplace_back(names[j], na);
    for (size_t k = 0; !numeric && k < shapes.size(); ++k) {
      if (shapes[k].first_text_line[j] < 0) continue;
      // The body's lines start after the header's.
      ds->columns[j].first_text = shapes[k].first_text[j];
      ds->columns[j].first_text_line =
          header_lines + 1 + static_cast<int64_t>(first_line[k]) + shapes[k].first_text_line[j];
      break;
    }
  }
  // The texts hold the character columns' values column by column, in row
  // order, as the reading through libcsv keeps them: each chunk writes its
  // values of a column from where the values of the chunks before it end.
  std::vector<size_t> text_at(static_cast<size_t>(n) * ncol);
  size_t text_bytes = 0;
  bool any_text = false;
  for (size_t j = 0; j < ncol; ++j) {
    if (ds->columns[j].type != kVarCharacter) continue;
    any_text = true;
    for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
      text_at[k * ncol + j] = text_bytes;
      text_bytes += shapes[k].bytes[j];
    }
  }
  ds->texts.resize(text_bytes);
  ds->rows = std::move(rows);
  ds->row_count = static_cast<int64_t>(first_row.back());
  if (any_text) {
    std::vector<uint8_t> character(ncol);
    for (size_t j = 0; j < ncol; ++j) character[j] = ds->columns[j].type == kVarCharacter;
    on_threads(n, [&](int32_t k) {
      char* record = ds->rows.data() + first_row[static_cast<size_t>(k)] * record_length;
      size_t* const at = text_at.data() + static_cast<size_t>(k) * ncol;
      size_t j = 0;
      const auto value = [&](const char* first, size_t length) {
        if (character[j] != 0) {
          const size_t kept = is_na_text(first, length) ? 0 : length;
          std::memcpy(ds->texts.data() + at[j], first, kept);
          set_text_cell(record + j * kCellBytes, at[j], kept);
          at[j] += kept;
        }
        ++j;
      };
      const auto row = [&](int) {
        if (j == 0) return;
        record += record_length;
        j = 0;
      };
      scan_plain(chunk(k), value, row);
    });
  }
  ds->path = file;
  *out = std::move(ds);
  return true;
}

// Reads the first size bytes of the file at path into buffer: a large file
// in parts on threads, each part read (and its memory first touched) on its
// own thread. *got is the length of the text read from the start, shorter
// where the file is; false when the file cannot be opened.
bool read_file_parts(const std::string& path, char* buffer, size_t size, size_t* got) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const auto parts = static_cast<size_t>(default_chunks(size));
  const auto part_start = [&](size_t k) { return size / parts * k; };
  std::vector<size_t> read(parts, 0);
  on_threads(static_cast<int32_t>(parts), [&](int32_t k) {
    const size_t from = part_start(static_cast<size_t>(k));
    const size_t to = static_cast<size_t>(k) + 1 == parts ? size : part_start(k + 1);
    size_t at = from;
    while (at < to) {
      const ssize_t n = ::pread(fd, buffer + at, to - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    read[static_cast<size_t>(k)] = at - from;
  });
  ::close(fd);
  // The text ends where the first part that was cut short ends.
  *got = 0;
  for (size_t k = 0; k < parts; ++k) {
    *got += read[k];
    const size_t length = (k + 1 == parts ? size : part_start(k + 1)) - part_start(k);
    if (read[k] < length) break;
  }
  return true;
}

}  // namespace

std::string read_csv_checked(std::string_view text, const std::string& file,
                             std::unique_ptr<DataSetObject>* out) {
  return read_csv_checked(text, file, out, default_chunks(text.size()));
}

std::string read_csv_checked(std::string_view text, const std::string& file,
                             std::unique_ptr<DataSetObject>* out, int32_t chunks) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  // A NUL byte would end a value wherever the value is passed on as a C
  // text, so that values that differ after it would show as one.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const size_t line_start = text.rfind('\n', nul);
    const int64_t line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n');
    const size_t column = nul - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return location(file, line, column) +
           ": the text holds a NUL character (byte 0), which no value may hold";
  }
  if (std::string problem; read_plain_text(text, file, std::max(chunks, 1), &problem, out)) {
    return problem;
  }
  CsvReading r;
  r.expected_rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (std::string problem = csv_pass(text, file, &r); !problem.empty()) return problem;
  if (!r.problem.empty())
    return location(file, r.problem_line, r.problem_column) + ": " + r.problem;
  if (r.rows == 0) {
    return file + ", line 1, column 1: the file is empty: it has no header row of names";
  }
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> renamed;
  if (std::string problem = header_names(r, file, &names, &renamed); !problem.empty()) {
    return problem;
  }
  const size_t ncol = r.header.size();
  if (std::any_of(r.columns.begin(), r.columns.end(),
                  [](const CsvColumn& c) { return c.needs_texts; })) {
    r.second_pass = true;
    r.rows = 0;
    if (std::string problem = csv_pass(text, file, &r); !problem.empty()) return problem;
  }
  const size_t nrow = r.rows - 1;
  auto ds = std::make_unique<DataSetObject>();
  ds->renamed = std::move(renamed);
  for (size_t j = 0; j < ncol; ++j) {
    ds->add_column(names[j], r.columns[j].numeric ? kVarNumeric : kVarCharacter,
                   r.columns[j].width);
    ds->columns[j].first_text = r.columns[j].first_text;
    ds->columns[j].first_text_line = r.columns[j].first_text_line;
    if (r.columns[j].na > 0) {
      ds->na_read.emplace_back(names[j], r.columns[j].na);
    }
  }
  ds->rows.resize(nrow * static_cast<size_t>(ds->record_length));
  ds->row_count = static_cast<int64_t>(nrow);
  for (size_t j = 0; j < ncol && nrow > 0; ++j) {
    const DataColumn& c = ds->columns[j];
    const CsvColumn& col = r.columns[j];
    char* cell = ds->rows.data() + c.offset;
    if (c.type == kVarNumeric) {
      for (size_t i = 0; i < nrow; ++i, cell += ds->record_length) {
        std::memcpy(cell, &col.numbers[i], sizeof(double));
      }
      continue;
    }
    const size_t base = ds->texts.size();
    ds->texts.insert(ds->texts.end(), col.texts.begin(), col.texts.end());
    uint32_t begin = 0;
    for (size_t i = 0; i < nrow; ++i, cell += ds->record_length) {
      const uint32_t end = col.text_end[i];
      set_text_cell(cell, base + begin, end - begin);
      begin = end;
    }
  }
  ds->path = file;
  *out = std::move(ds);
  return std::string();
}

std::unique_ptr<DataSetObject> read_csv_text(std::string_view text, const std::string& file) {
  std::unique_ptr<DataSetObject> ds;
  const std::string problem = read_csv_checked(text, file, &ds);
  if (!problem.empty()) {
    end_step_with(kMsgDataBadInput, problem);
  }
  return ds;
}

namespace {

// The CSV text of the header row and of one record, each ending in a line
// feed: the one text of a row, whether the data set is written at close or
// as its observations come.
void append_csv_header(std::string* line, const DataSetObject& ds) {
  for (size_t j = 0; j < ds.columns.size(); ++j) {
    *line += (j ? "," : "") + ds.columns[j].name;
  }
  *line += kCsvLineEnd;
}

void append_csv_record(std::string* line, const DataSetObject& ds, const char* record) {
  for (size_t j = 0; j < ds.columns.size(); ++j) {
    const DataColumn& c = ds.columns[j];
    if (j) *line += ",";
    if (c.type == kVarNumeric) {
      double v = 0.0;
      std::memcpy(&v, record + c.offset, sizeof v);
      append_csv_number(line, v);
    } else {
      append_csv_text(line, ds.text(record + c.offset));
    }
  }
  *line += kCsvLineEnd;
}

// Writes the data set's CSV text to out a row at a time, so that the text
// of a large data set is never held whole in memory.
void write_csv(std::ostream& out, const DataSetObject& ds) {
  std::string line;
  append_csv_header(&line, ds);
  out << line;
  for (int64_t i = 0; i < ds.row_count; ++i) {
    line.clear();
    append_csv_record(&line, ds, ds.row(i));
    out << line;
  }
}

// Text is handed to the file in blocks of at least this size.
constexpr size_t kStreamBlockBytes = size_t{1} << 20;

// Writes to a streamed data set's file its header row when the file is new,
// the rows the data set holds (rows a host writer put there itself) and then
// `record` when there is one; afterwards the data set holds no row and its
// texts are empty. False when the file cannot be made or written.
bool stream_rows(DataSetObject* ds, const char* record) {
  // One buffer for every call: a call writes a single record as a rule.
  static thread_local std::string line;
  line.clear();
  if (!ds->stream.started()) {
    if (!ds->stream.start(ds->path)) return false;
    append_csv_header(&line, *ds);
  }
  for (int64_t i = 0; i < ds->row_count; ++i) {
    append_csv_record(&line, *ds, ds->row(i));
    if (line.size() >= kStreamBlockBytes) {
      if (!ds->stream.append(line)) return false;
      line.clear();
    }
  }
  if (record != nullptr) append_csv_record(&line, *ds, record);
  if (!ds->stream.append(line)) return false;
  ds->rows_streamed += ds->row_count + (record != nullptr ? 1 : 0);
  if (ds->row_count > 0) {
    LargeVector<char>().swap(ds->rows);
    ds->row_count = 0;
  }
  // The texts were those of the rows just written.
  ds->texts.clear();
  return true;
}

}  // namespace

std::string write_csv_text(const DataSetObject& ds) {
  std::ostringstream out;
  write_csv(out, ds);
  return std::move(out).str();
}

// --- the data host -------------------------------------------------------------

DataHost::DataHost() {
  std::string tmpl = work_folder_template(fs::temp_directory_path().string());
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) {
    work_dir_ = buf.data();
  }
  libraries_["WORK"] = work_dir_;
}

DataHost::~DataHost() {
  if (!work_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(work_dir_, ec);
  }
}

std::string DataHost::assign(const std::string& library, const std::string& dir) {
  const std::string name = upper_case(library);
  if (!valid_name(name, kLibraryNameMax)) {
    return "'" + library + "' is not a valid library name (letters, digits and _, at most 8)";
  }
  if (name == "WORK") {
    return "the library WORK cannot be reassigned";
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return "the library " + name + " names '" + dir + "', which is not a directory";
  }
  libraries_[name] = fs::absolute(dir, ec).string();
  // Runs that were killed while they wrote a data set left its temporary.
  remove_dead_temporaries(libraries_[name]);
  return std::string();
}

std::optional<std::string> DataHost::directory(const std::string& library) const {
  auto it = libraries_.find(upper_case(library.empty() ? "WORK" : library));
  if (it == libraries_.end()) return std::nullopt;
  return it->second;
}

namespace {

// The file of a data set in its library's directory: "<dir>/<member>.csv",
// the member's name in lower case.
std::string member_file(const std::string& dir, const std::string& member) {
  std::string lower = member;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return dir + "/" + lower + ".csv";
}

// The path of LIB.MEMBER, after checking both names; ends the step when a
// name is not valid or the library is not assigned. Checked names cannot
// leave the library's directory.
std::string member_path(const DataHost& host, const std::string& library,
                        const std::string& member) {
  const std::string lib = library.empty() ? "WORK" : upper_case(library);
  if (!valid_name(lib, kLibraryNameMax)) {
    end_step_with(kMsgDataBadName, "library", library, "letters, digits and _, at most 8");
  }
  if (!valid_name(member, kMemberNameMax)) {
    end_step_with(kMsgDataBadName, "data set", member, "letters, digits and _, at most 32");
  }
  auto dir = host.directory(lib);
  if (!dir) {
    end_step_with(kMsgDataNoLibrary, lib);
  }
  return member_file(*dir, member);
}

// When the file of a data set is missing but its folder holds a file of that
// name in other letter cases (Cars93.csv for cars93.csv), a hint that says
// so: data set files are looked for in lower case only, and two files whose
// names differ by case alone would otherwise be one data set. Empty when
// there is no such file.
std::string other_case_hint(const std::string& path) {
  const fs::path p(path);
  std::error_code ec;
  const std::string wanted = p.filename().string();
  for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name != wanted && upper_case(name) == upper_case(wanted)) {
      return "; the folder holds " + name +
             ", which is not read: a data set's file is named in lower case, so rename it " +
             wanted;
    }
  }
  return std::string();
}

int32_t data_set_read(ReadControl* control);
int32_t data_set_write(ReadControl* control);

// "1 value", "2 values".
std::string count_of(int64_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The notes of a reading: the column names made valid, each change named,
// and the values "NA" read as missing values.
void note_reading(const DataSetObject& ds) {
  if (!ds.renamed.empty()) {
    std::string changes;
    for (const auto& [written, made] : ds.renamed) {
      changes += (changes.empty() ? "" : ", ") + ("'" + written + "' to " + made);
    }
    Session::current().issue_message(kGroupHostData, kMsgDataNamesMadeValid, ds.full_name.c_str(),
                                     changes.c_str());
  }
  if (!ds.na_read.empty()) {
    int64_t total = 0;
    std::string counts;
    for (const auto& [name, n] : ds.na_read) {
      total += n;
      counts += (counts.empty() ? "" : ", ") + name + " " + std::to_string(n);
    }
    const std::string values = count_of(total, "value");
    Session::current().issue_message(kGroupHostData, kMsgDataNaMissing, ds.full_name.c_str(),
                                     values.c_str(), counts.c_str());
  }
}

}  // namespace

DataSetObject* DataHost::open(const std::string& library, const std::string& member) {
  const std::string path = member_path(*this, library, member);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    end_step_with(kMsgDataNotFound,
                  upper_case(library.empty() ? "WORK" : library) + "." + upper_case(member), path,
                  other_case_hint(path));
  }
  // The file in one read into a text of its size.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // The buffer is a large one (huge pages, not cleared first): the read
  // fills it.
  LargeVector<char> buffer;
  std::string stream_text;
  std::string_view text;
  if (size > 0) {
    buffer.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (!read_file_parts(path, buffer.data(), buffer.size(), &got)) {
      in.read(buffer.data(), size);
      got = static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0));
    }
    text = std::string_view(buffer.data(), got);
  } else if (size < 0) {
    // A file without a size (a pipe): read it as a stream.
    in.clear();
    std::ostringstream ss;
    ss << in.rdbuf();
    stream_text = ss.str();
    text = stream_text;
  }
  DataSetObject* ds = adopt(read_csv_text(text, path), library, member);
  note_reading(*ds);
  return ds;
}

std::vector<std::pair<std::string, std::string>> DataHost::header_renames(
    const std::string& library, const std::string& member) const {
  const std::string lib = library.empty() ? "WORK" : upper_case(library);
  const std::optional<std::string> dir = directory(lib);
  if (!valid_name(lib, kLibraryNameMax) || !valid_name(member, kMemberNameMax) || !dir) return {};
  std::ifstream in(member_file(*dir, member), std::ios::binary);
  // The header row is the first line that is not blank: the text up to its
  // end, read in blocks, at most a megabyte of it.
  constexpr size_t kMostHeaderBytes = size_t{1} << 20;
  std::string text;
  char block[4096];
  size_t line_start = 0;
  while (in && text.size() < kMostHeaderBytes) {
    in.read(block, sizeof block);
    text.append(block, static_cast<size_t>(in.gcount()));
    size_t end;
    while ((end = text.find('\n', line_start)) != std::string::npos) {
      if (text.find_first_not_of(" \t\r", line_start) < end) {
        text.resize(end + 1);
        std::unique_ptr<DataSetObject> header;
        if (!read_csv_checked(text, "header", &header).empty() || header == nullptr) return {};
        return header->renamed;
      }
      line_start = end + 1;
    }
  }
  return {};
}

// Names a data set and keeps it among the open ones.
DataSetObject* DataHost::adopt(std::unique_ptr<DataSetObject> ds, const std::string& library,
                               const std::string& member) {
  ds->library = upper_case(library.empty() ? "WORK" : library);
  ds->member = upper_case(member);
  ds->header.read = &data_set_read;
  ds->full_name = ds->library + "." + ds->member;
  ds->header.name = ds->full_name.c_str();
  DataSetObject* p = ds.get();
  data_sets_[p] = std::move(ds);
  return p;
}

DataSetObject* DataHost::adopt_view(std::unique_ptr<DataSetObject> ds, const std::string& member) {
  ds->output = false;
  DataSetObject* view = adopt(std::move(ds), "", member);
  data_read_start(view);  // a view is read from its first row
  return view;
}

DataSetObject* DataHost::create(const std::string& library, const std::string& member,
                                Writing writing) {
  const std::string path = member_path(*this, library, member);
  auto ds = std::make_unique<DataSetObject>();
  ds->path = path;
  ds->output = true;
  ds->streamed = writing == Writing::AsWritten;
  ds->header.write = &data_set_write;
  return adopt(std::move(ds), library, member);
}

bool DataHost::close(DataSetObject* ds, bool hold, const StatementNode* owner) {
  auto it = data_sets_.find(ds);
  if (it == data_sets_.end()) return false;
  std::unique_ptr<DataSetObject> owned = std::move(it->second);
  data_sets_.erase(it);
  for (auto r = readers_.begin(); r != readers_.end();) {
    r = r->second->ds == ds ? readers_.erase(r) : std::next(r);
  }
  if (owned->output) {
    // What a streamed one still holds (a data set with no observation: the
    // header row) ends its file; one held in memory is written whole now.
    bool written = !owned->streamed || stream_rows(owned.get(), nullptr);
    auto file = std::make_unique<WholeFile>();
    if (owned->streamed) {
      *file = std::move(owned->stream);
    } else {
      written = file->start(owned->path) && file->append(write_csv_text(*owned));
    }
    written = written && file->finish();
    // Where it went, said once it is there: a data set the step wrote is read
    // back from its file (PROC PRINT, R's read.csv).
    const std::string counts = count_of(owned->observations(), "observation") + ", " +
                               count_of(static_cast<int64_t>(owned->columns.size()), "variable");
    std::string lasts =
        owned->library == "WORK"
            ? ", which is removed when the run ends (write it to a library given with --library "
              "NAME=DIR to keep it)"
            : "";
    if (written && hold) {
      // The end of the step puts it in place. One an earlier statement of
      // the step wrote to the same file is replaced: its note is dropped,
      // and this one says so.
      Session& s = Session::current();
      const std::string target = file->target();
      const std::string replaced =
          s.hold_output(std::move(file), owner, "The data set " + owned->full_name);
      if (!replaced.empty()) lasts += "; it replaces the data set " + replaced + " wrote there";
      s.note_when_written(target, kGroupHostData, kMsgDataWritten, owned->full_name.c_str(),
                          counts.c_str(), owned->path.c_str(), lasts.c_str());
    } else if (!written || !file->commit()) {
      end_step_with(kMsgDataWriteFailed, owned->full_name, owned->path);
    } else {
      Session::current().issue_message(kGroupHostData, kMsgDataWritten, owned->full_name.c_str(),
                                       counts.c_str(), owned->path.c_str(), lasts.c_str());
    }
  }
  return true;
}

void DataHost::end_step() {
  // An output data set the step left open is never written: a step that
  // ended early did not close it. The log names it.
  for (auto& [handle, ds] : data_sets_) {
    if (!ds->output) continue;
    ds->output = false;
    if (ds->streamed) ds->stream.discard();
    Session::current().issue_message(kGroupHost, kMsgOutputNotWritten,
                                     ("The data set " + ds->full_name).c_str(),
                                     "the step ended with an error");
  }
}

DataSetObject* DataHost::live(const void* handle) const {
  auto it = data_sets_.find(handle);
  return it == data_sets_.end() ? nullptr : it->second.get();
}

void* DataHost::util_open(const HostMemberRecord& member) {
  auto f = std::make_unique<UtilFile>();
  f->name.assign(member.name, 32);
  void* key = f.get();
  utils_[key] = std::move(f);
  return key;
}
bool DataHost::util_close(void* file) { return utils_.erase(file) != 0; }
DataHost::UtilFile* DataHost::util(void* file) {
  auto it = utils_.find(file);
  return it == utils_.end() ? nullptr : it->second.get();
}

DataHost::ReaderObject* DataHost::reader_create(DataSetObject* ds) {
  auto r = std::make_unique<ReaderObject>();
  r->ds = ds;
  r->header.row_source = &ds->header;
  ReaderObject* p = r.get();
  readers_[&p->header] = std::move(r);
  return p;
}
DataHost::ReaderObject* DataHost::reader(const void* handle) {
  auto it = readers_.find(handle);
  return it == readers_.end() ? nullptr : it->second.get();
}
bool DataHost::reader_close(void* handle) { return readers_.erase(handle) != 0; }

DataHost::WriterObject* DataHost::writer_create(DataSetObject* ds) {
  auto w = std::make_unique<WriterObject>();
  w->ds = ds;
  WriterObject* p = w.get();
  writers_[p] = std::move(w);
  return p;
}
DataHost::WriterObject* DataHost::writer(const void* handle) {
  auto it = writers_.find(handle);
  return it == writers_.end() ? nullptr : it->second.get();
}
bool DataHost::writer_free(void* handle) { return writers_.erase(handle) != 0; }

RowFilter* DataHost::filter_add(std::unique_ptr<RowFilter> filter) {
  filters_.push_back(std::move(filter));
  return filters_.back().get();
}

DataHost& data_host(Session& session) {
  auto& slot = session.data_state();
  if (!slot) {
    slot = std::make_shared<DataHost>();
  }
  return *static_cast<DataHost*>(slot.get());
}

std::string assign_library(Session& session, const std::string& library, const std::string& dir) {
  return data_host(session).assign(library, dir);
}

void data_host_end_step(Session& session) {
  if (session.data_state()) data_host(session).end_step();
}

// --- BY groups -----------------------------------------------------------------------

namespace {

// Orders two texts by bytes as if padded with blanks to one width.
int compare_padded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int r = std::memcmp(a.data(), b.data(), n);
  if (r != 0) return r < 0 ? -1 : 1;
  const std::string_view rest = a.size() > n ? a.substr(n) : b.substr(n);
  const int sign = a.size() > n ? 1 : -1;
  for (char ch : rest) {
    if (ch != ' ') return static_cast<unsigned char>(ch) < ' ' ? -sign : sign;
  }
  return 0;
}

// Orders two values of a variable: missing values before numbers ("._", ".",
// then .A to .Z), numbers by value, texts by bytes.
int compare_cell(const DataSetObject& ds, const DataColumn& c, const char* a, const char* b) {
  if (c.type == kVarCharacter) return compare_padded(ds.text(a), ds.text(b));
  double x = 0.0;
  double y = 0.0;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  const bool mx = missing::is_missing(x);
  const bool my = missing::is_missing(y);
  if (mx || my) {
    const int kx = mx ? (missing::code(x) == 1 ? 0 : missing::code(x)) : 100;
    const int ky = my ? (missing::code(y) == 1 ? 0 : missing::code(y)) : 100;
    if (kx != ky) return kx < ky ? -1 : 1;
    if (mx) return 0;
  }
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The sign of the order of rows a and b by the BY variables.
int compare_by(const DataSetObject& ds, int64_t a, int64_t b) {
  for (int32_t v : ds.by_vars) {
    const DataColumn& c = ds.columns[static_cast<size_t>(std::abs(v) - 1)];
    int r = compare_cell(ds, c, ds.row(a) + c.offset, ds.row(b) + c.offset);
    if (v < 0) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace

void apply_attribute_statement(DataSetObject* ds, const RawStatement& statement) {
  const std::vector<std::string> words = split_words(statement.text);
  if (statement.keyword == "FORMAT") {
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
      const int32_t n = ds->find(words[i]);
      if (n == 0) end_step_with(kMsgDataUnknownVariable, ds->full_name, words[i]);
      if (!ds->set_format(n, words[i + 1])) {
        end_step_with(kMsgDataUnknownFormat, words[i + 1], words[i]);
      }
    }
  } else if (statement.keyword == "LABEL") {
    for (const std::string& w : words) {
      const size_t eq = w.find('=');
      if (eq == std::string::npos) continue;
      const int32_t n = ds->find(w.substr(0, eq));
      if (n == 0) end_step_with(kMsgDataUnknownVariable, ds->full_name, w.substr(0, eq));
      std::string label = w.substr(eq + 1);
      if (label.size() >= 2 && (label[0] == '\'' || label[0] == '"') && label.back() == label[0]) {
        label = label.substr(1, label.size() - 2);
      }
      ds->columns[static_cast<size_t>(n - 1)].label = label;
      ds->refresh_descriptor(n);
    }
  }
}

void set_by_variables(DataSetObject* ds, const std::vector<std::string>& words) {
  std::vector<int32_t> vars;
  bool descending = false;
  bool notsorted = false;
  for (const std::string& w : words) {
    if (upper_case(w) == "DESCENDING") {
      descending = true;
      continue;
    }
    if (upper_case(w) == "NOTSORTED") {
      notsorted = true;
      continue;
    }
    if (w == "/") continue;
    const int32_t n = ds->find(w);
    if (n == 0) {
      end_step_with(kMsgDataUnknownVariable, ds->library + "." + ds->member, w);
    }
    vars.push_back(descending ? -n : n);
    descending = false;
  }
  ds->by_vars = vars;
  // NOTSORTED: each run of consecutive equal BY values is a group of its own,
  // whatever the order of the runs.
  if (notsorted) return;
  for (int64_t i = 1; i < ds->row_count; ++i) {
    if (compare_by(*ds, i - 1, i) > 0) {
      std::string names;
      for (int32_t v : vars) {
        names += (names.empty() ? "" : " ") + std::string(v < 0 ? "DESCENDING " : "") +
                 ds->columns[static_cast<size_t>(std::abs(v) - 1)].name;
      }
      Session::current().issue_message(kGroupHostData, kMsgDataNotSorted,
                                       (ds->library + "." + ds->member).c_str(),
                                       static_cast<int32_t>(i + 1), names.c_str());
      ds->by_vars.clear();
      throw boundary::StepAbort{kErrorDataSet};
    }
  }
}

namespace {

void group_bounds(DataSetObject* ds, int64_t start) {
  ds->group_start = start;
  int64_t end = start;
  if (ds->by_vars.empty()) {
    end = ds->row_count;
  } else if (start < ds->row_count) {
    end = start + 1;
    while (end < ds->row_count && compare_by(*ds, start, end) == 0) ++end;
  }
  ds->group_end = end;
  ds->by_line.clear();
  if (!ds->by_vars.empty() && start < ds->row_count) {
    for (int32_t v : ds->by_vars) {
      const DataColumn& c = ds->columns[static_cast<size_t>(std::abs(v) - 1)];
      std::string value = format_value(*ds, c, ds->row(start) + c.offset, c.format_width);
      value = trim(value);
      ds->by_line += (ds->by_line.empty() ? "" : " ") + c.name + "=" + value;
    }
  }
}

int32_t read_next(ReadControl* control) {
  auto* ds = reinterpret_cast<DataSetObject*>(control->data_set);
  if (!ds->rows_held()) {
    // Its rows are in its file, no longer here: refused, not read as empty.
    ds->current = -1;
    ds->header.current_row = nullptr;
    control->row = nullptr;
    return -1;
  }
  if (ds->next >= ds->group_end) {
    ds->current = -1;
    ds->header.current_row = nullptr;
    control->row = nullptr;
    return 1;
  }
  ds->current = ds->next++;
  ds->header.current_row = ds->row(ds->current);
  control->row = ds->header.current_row;
  if ((control->flags & kReadCountRows) != 0) ++ds->header.rows_read;
  return 0;
}

// The data set's own read function: reads the next row and makes it current.
// It leaves the count to its caller, which counts the row when the block
// still asks for it (flag 0x40); wqCursorRead counts for its callers.
int32_t data_set_read(ReadControl* control) {
  if (control == nullptr || control->data_set == nullptr) return -1;
  const int32_t flags = control->flags;
  control->flags &= ~kReadCountRows;
  const int32_t status = read_next(control);
  control->flags = flags;
  return status;
}

// The write function of an output data set: the record a writer's transfer
// staged becomes the next observation. -1 when no record is staged. A data
// set written as its observations come writes the record to its file (its
// header row first); a write that fails ends the step.
int32_t data_set_write(ReadControl* control) {
  if (control == nullptr) return -1;
  auto* ds = reinterpret_cast<DataSetObject*>(control->data_set);
  if (ds == nullptr || !ds->output || !ds->staged_ready ||
      ds->staged.size() != static_cast<size_t>(ds->record_length)) {
    return -1;
  }
  if (ds->streamed) {
    ds->staged_ready = false;
    if (!stream_rows(ds, ds->staged.data())) {
      end_step_with(kMsgDataWriteFailed, ds->full_name, ds->path);
    }
    return 0;
  }
  ds->rows.resize(ds->rows.size() + static_cast<size_t>(ds->record_length), ' ');
  std::memcpy(ds->row(ds->row_count++), ds->staged.data(), ds->staged.size());
  ds->staged_ready = false;
  return 0;
}

}  // namespace

int32_t data_read_start(DataSetObject* ds) {
  ds->current = -1;
  ds->header.current_row = nullptr;
  ds->header.rows_read = 0;
  if (ds->group_walk) {
    ds->next = ds->group_start;
  } else {
    ds->next = 0;
    group_bounds(ds, 0);
  }
  return 0;
}

int32_t data_module_read_start(DataSetObject* ds) {
  if (!ds->group_walk) return data_read_start(ds);
  ds->current = -1;
  ds->next = ds->group_start;
  ds->header.current_row = nullptr;
  ds->header.rows_read = 0;
  return 0;
}

int32_t data_cursor_read(ReadControl* control) { return read_next(control); }

int32_t data_cursor_control(ReadControl* control) {
  auto* ds = reinterpret_cast<DataSetObject*>(control->data_set);
  switch (control->operation) {
    case kReadOpStart:
      data_read_start(ds);
      return 0;
    case kReadOpByGroupStart:
      ds->next = ds->group_start;
      return 0;
    case kReadOpGoOn:
      if (ds->group_end >= ds->row_count) return 1;
      ds->next = ds->group_end;
      group_bounds(ds, ds->group_end);
      return 0;
    default:
      return -1;
  }
}

}  // namespace qor
