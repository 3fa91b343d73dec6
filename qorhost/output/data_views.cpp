/*
 * Converts between plot-data tables and data sets in both directions. For a view,
 * parse_view_options turns the options text into row bounds and an optional where test, and
 * view_of_table then lays out the variables, copies the rows that pass and refreshes the
 * descriptors. Variables must be added before the first record, because the record length and cell
 * offsets used for copying come from them. Missing values travel as their raw doubles, so that a
 * special missing code survives the trip in either direction.
 */
#include "qorhost/output/data_views.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/missing.h"

namespace qor::output {

namespace {

bool numeric_column(const Column& c) {
  return c.type == ColumnType::Integer || c.type == ColumnType::Count ||
         c.type == ColumnType::Double;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// A cursor over the options text.
struct Scanner {
  const std::string& t;
  size_t i = 0;
  void blanks() {
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  }
  bool take(char c) {
    blanks();
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  std::string word() {
    blanks();
    const size_t b = i;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
    return t.substr(b, i - b);
  }
  bool integer(int64_t* v) {
    blanks();
    const size_t b = i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // std::from_chars accepts a leading minus but not a plus, so a plus is stepped over: "+12" is
    // converted from its '1'. A sign with no digits, or a number beyond 64 bits, fails the check
    // below.
    const char* first = t.data() + b + (b < t.size() && t[b] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, t.data() + i, *v);
    return r.ec == std::errc() && r.ptr == t.data() + i;
  }
  bool done() {
    blanks();
    return i == t.size();
  }
};

// Only length and first character need testing, since Scanner::word has already stopped at
// anything but letters, digits and underscores.
bool valid_variable_name(const std::string& name) {
  return !name.empty() && name.size() <= kMemberNameMax &&
         !std::isdigit(static_cast<unsigned char>(name[0]));
}

}  // namespace

bool parse_view_options(const std::string& text, ViewOptions* out, std::string* problem) {
  *out = ViewOptions{};
  Scanner s{text};
  while (!s.done()) {
    const std::string w = lower(s.word());
    if (!s.take('=')) {
      *problem = "data-set options '" + text + "': '=' expected after '" + w + "'";
      return false;
    }
    if (w == "firstobs" || w == "obs") {
      int64_t v = 0;
      // obs=0 is allowed and gives a view without rows, while firstobs starts at 1 because rows
      // are counted from 1.
      if (!s.integer(&v) || v < (w == "obs" ? 0 : 1)) {
        *problem = "data-set options '" + text + "': " + w + "= takes a row number";
        return false;
      }
      (w == "firstobs" ? out->first : out->last) = v;
    } else if (w == "where") {
      int64_t v = 0;
      if (!s.take('(')) {
        *problem = "data-set options '" + text + "': where= takes (name = integer)";
        return false;
      }
      out->where_name = s.word();
      if (!valid_variable_name(out->where_name) || !s.take('=') || !s.integer(&v) || !s.take(')')) {
        *problem = "data-set options '" + text + "': where= takes (name = integer)";
        return false;
      }
      out->where = true;
      out->where_value = static_cast<double>(v);
    } else {
      *problem = "data-set options '" + text + "': '" + w + "' is not an option of a view";
      return false;
    }
  }
  return true;
}

std::unique_ptr<DataSetObject> view_of_table(const Node& table, const ViewOptions& options,
                                             std::string* problem) {
  auto ds = std::make_unique<DataSetObject>();
  int where_column = -1;
  for (size_t j = 0; j < table.columns.size(); ++j) {
    const Column& c = table.columns[j];
    // Starts at 1 so that a character variable whose values are all null or empty still has a
    // width. Rows may be shorter than the column list, hence the bounds test before each cell is
    // read.
    int32_t width = 1;
    if (!numeric_column(c)) {
      for (const auto& row : table.rows) {
        if (j < row.size() && !row[j].is_null()) {
          width = std::max(width, static_cast<int32_t>(row[j].as_text().size()));
        }
      }
    }
    ds->add_column(c.name, numeric_column(c) ? kVarNumeric : kVarCharacter, width);
    // Names are compared without regard to case. If several columns match, the last one is used,
    // and a matching column that is not numeric fails the whole view.
    if (options.where && lower(c.name) == lower(options.where_name)) {
      if (!numeric_column(c)) {
        *problem = "where= variable '" + options.where_name + "' is not numeric";
        return nullptr;
      }
      where_column = static_cast<int>(j);
    }
  }
  if (options.where && where_column < 0) {
    *problem = "where= variable '" + options.where_name + "' is not in the data";
    return nullptr;
  }
  const auto rows = static_cast<int64_t>(table.rows.size());
  // With firstobs=3 obs=5 on a table of 4 rows, last becomes 4 and i runs over 2 and 3, so rows 3
  // and 4 are read. A first row past the end leaves the loop without a pass.
  const int64_t last = options.last < 0 ? rows : std::min(rows, options.last);
  for (int64_t i = options.first - 1; i < last; ++i) {
    const auto& row = table.rows[static_cast<size_t>(i)];
    auto value = [&](size_t j) { return j < row.size() ? row[j] : Value{}; };
    if (where_column >= 0) {
      const double v = value(static_cast<size_t>(where_column)).as_number();
      // Null, missing and absent cells come back from as_number as NaN, which equals nothing, so
      // such rows are dropped.
      if (!(v == options.where_value)) continue;
    }
    ds->rows.resize(ds->rows.size() + static_cast<size_t>(ds->record_length));
    // The pointer is taken only after the resize, which may move the whole row buffer.
    char* record = ds->row(ds->row_count++);
    for (size_t j = 0; j < ds->columns.size(); ++j) {
      char* cell = record + ds->columns[j].offset;
      const Value v = value(j);
      if (ds->columns[j].type == kVarNumeric) {
        double d = v.is_null() ? missing::ordinary() : v.as_number();
        // as_number gives a plain NaN for a missing value; the stored number is taken instead,
        // since its bits tell one missing code from another.
        if (v.kind == Value::Kind::Missing) d = v.number;
        std::memcpy(cell, &d, sizeof d);
      } else {
        ds->put_text(cell, v.is_null() ? std::string() : v.as_text());
      }
    }
  }
  for (int32_t n = 1; n <= static_cast<int32_t>(ds->columns.size()); ++n) {
    ds->refresh_descriptor(n);
  }
  return ds;
}

// Expects a table without columns or rows: columns are appended, but each new row holds cells for
// the data set's variables alone, so earlier columns would shift the values under wrong headings.
void fill_table_from_data_set(const DataSetObject& ds, Node* table) {
  for (const DataColumn& c : ds.columns) {
    Column& col = table->columns.emplace_back();
    col.name = c.name;
    col.label = c.label;
    col.type = c.type == kVarNumeric ? ColumnType::Double : ColumnType::String;
    col.width = c.type == kVarNumeric ? 0 : c.width;
  }
  for (int64_t i = 0; i < ds.row_count; ++i) {
    const char* record = ds.row(i);
    table->rows.begin_row();
    for (const DataColumn& c : ds.columns) {
      const char* cell = record + c.offset;
      if (c.type == kVarNumeric) {
        double d;
        // Copied bytewise because a cell's offset within the record need not be aligned for a
        // double.
        std::memcpy(&d, cell, sizeof d);
        table->rows.add_double(d);
      } else {
        table->rows.add_text(ds.text(cell));
      }
    }
  }
}

}  // namespace qor::output
