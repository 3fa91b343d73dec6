#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "qorhost/ascii.h"
#include "qorhost/formats.h"
#include "qorhost/output/render.h"
#include "qorhost/output/table_templates.h"
#include "qorhost/wide_format.h"

namespace qor::output {

namespace {

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) {
    return "";
  }
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Whether a character takes no place of its own: a combining mark, a
// zero-width space or joiner, a variation selector.
bool zero_width(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) ||
         (c >= 0x0591 && c <= 0x05BD) || (c >= 0x0610 && c <= 0x061A) ||
         (c >= 0x064B && c <= 0x065F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF;
}

// Whether a character takes two places: the wide and full-width characters
// of East Asian scripts, and pictographs.
bool double_width(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The places a character takes on a line; a byte that is not part of a valid
// character (text in another encoding, which the listing shows as the
// Latin-1 character it codes) takes one.
size_t places_of_char(char32_t c, bool valid) {
  return !valid ? 1 : zero_width(c) ? 0 : double_width(c) ? 2 : 1;
}

// The places a text takes on a line: its UTF-8 characters by their width.
size_t display_width(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    bool valid = true;
    const char32_t c = utf8_next(text, &i, &valid);
    width += places_of_char(c, valid);
  }
  return width;
}

std::string centered(const std::string& text, int32_t width) {
  if (text.empty()) {
    return "\n";
  }
  const auto n = static_cast<int32_t>(display_width(text));
  const int32_t pad = n < width ? (width - n) / 2 : 0;
  return std::string(static_cast<size_t>(pad), ' ') + text + "\n";
}

bool right_aligned(const Column& c) {
  return c.type != ColumnType::Character && c.type != ColumnType::String &&
         c.type != ColumnType::Letter;
}

std::string padded(const std::string& s, size_t width, bool right) {
  const size_t places = display_width(s);
  if (places >= width) {
    return s;
  }
  const std::string fill(width - places, ' ');
  return right ? fill + s : s + fill;
}

std::string header_of(const Column& c) { return c.label.empty() ? c.name : c.label; }

// The heading of the row numbers of a wrapped table.
constexpr std::string_view kRowHeading = "Row";

// What every panel of a wrapped table shows of each row so that a reader
// tells its rows apart: the columns shown in every panel (the first one
// too), and whether the rows are numbered (the number first in every panel).
struct PanelPlan {
  std::vector<size_t> repeated;
  bool numbered = false;
};

// The places a set of columns takes on a line, two blanks after each.
size_t places_of(const std::vector<size_t>& set, const std::vector<size_t>& widths) {
  size_t used = 0;
  for (size_t j : set) used += widths[j] + 2;
  return used;
}

// The rows that differ in the cells of a set of columns.
size_t distinct_rows(const std::vector<size_t>& set,
                     const std::vector<std::vector<std::string>>& cells) {
  std::vector<std::vector<std::string>> keys;
  keys.reserve(cells.size());
  for (const std::vector<std::string>& row : cells) {
    std::vector<std::string> key;
    for (size_t j : set) key.push_back(row[j]);
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  return static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// The places the row numbers take before a panel's columns.
size_t number_places(size_t rows) {
  return std::max(display_width(kRowHeading), std::to_string(rows).size()) + 2;
}

// The panels of a table wider than the line. Each panel repeats a set of
// columns that tells the rows apart as well as the whole row does: the
// leading run of columns that identify a row, whole, when it takes at most
// half the line; else only those of them that tell rows apart (a column
// holding one value for the whole table, as the statement number and the
// effect often do, tells none), or failing that the level columns alone,
// as long as they take at most two thirds of the line. When none of these
// does, the rows are numbered, as they are in a table whose columns
// identify no row. A column too wide for the third of the line a panel
// leaves beside them is broken into lines (every pair of levels shown
// beside its numbers reads better than a number to look up in the first
// panels). A table that fits the line repeats nothing.
PanelPlan panel_plan(const std::vector<ListedColumn>& columns,
                     const std::vector<std::vector<std::string>>& cells,
                     const std::vector<size_t>& widths, int32_t line_width) {
  PanelPlan plan;
  const auto line = static_cast<size_t>(std::max(line_width, 1));
  std::vector<size_t> all(columns.size());
  for (size_t j = 0; j < all.size(); ++j) all[j] = j;
  if (places_of(all, widths) <= line) return plan;
  // One row, or rows that no column tells apart, need no telling apart.
  const size_t rows = distinct_rows(all, cells);
  if (rows < 2) return plan;
  const auto usable = [&](const std::vector<size_t>& set, size_t room) {
    return !set.empty() && places_of(set, widths) <= room && distinct_rows(set, cells) == rows;
  };
  std::vector<size_t> run;
  while (run.size() < columns.size() && columns[run.size()].identifying) run.push_back(run.size());
  // A table of texts alone (a description and its value) repeats all but
  // its last column.
  if (run.size() == columns.size()) run.pop_back();
  std::vector<size_t> varying;
  std::vector<size_t> levels;
  for (size_t j : run) {
    const auto same = [&](const std::vector<std::string>& row) { return row[j] == cells[0][j]; };
    if (std::all_of(cells.begin(), cells.end(), same)) continue;
    varying.push_back(j);
    if (columns[j].level) levels.push_back(j);
  }
  const size_t room = line * 2 / 3;
  for (const auto& [set, limit] :
       {std::pair{&run, line / 2}, std::pair{&varying, room}, std::pair{&levels, room}}) {
    if (usable(*set, limit)) {
      plan.repeated = *set;
      return plan;
    }
  }
  plan.numbered = true;
  return plan;
}

// A text broken into lines of at most width places at its blanks (a word
// longer than the line keeps a line of its own).
std::vector<std::string> wrapped(const std::string& text, int32_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = std::min(text.find(' ', from), text.size());
    const std::string word = text.substr(from, end - from);
    from = end + 1;
    if (word.empty()) continue;
    if (!line.empty() &&
        display_width(line) + 1 + display_width(word) > static_cast<size_t>(width)) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A text in lines of at most width places: broken at its blanks, and a word
// longer than the line cut where the line ends.
std::vector<std::string> broken(const std::string& text, size_t width) {
  if (display_width(text) <= width) return {text};
  std::vector<std::string> lines;
  for (const std::string& line : wrapped(text, static_cast<int32_t>(width))) {
    std::string piece;
    size_t places = 0;
    for (size_t i = 0; i < line.size();) {
      const size_t from = i;
      bool valid = true;
      const char32_t c = utf8_next(line, &i, &valid);
      const size_t w = places_of_char(c, valid);
      if (places + w > width && !piece.empty()) {
        lines.push_back(piece);
        piece.clear();
        places = 0;
      }
      piece += line.substr(from, i - from);
      places += w;
    }
    if (!piece.empty()) lines.push_back(piece);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Centered lines of a heading: broken into lines of the listing's width.
std::string centered_lines(const std::string& text, int32_t width) {
  if (text.empty()) return "\n";
  std::string out;
  for (const std::string& line : broken(text, static_cast<size_t>(width))) {
    out += centered(line, width);
  }
  return out;
}

// The heading of a table: its label; a table defined without one (its
// template titles it) shows its "Title" dynamic, one line per part between
// ';'; the table's name when it has neither.
std::vector<std::string> heading_lines(const Node& t) {
  if (t.label.empty()) {
    for (const Dynamic& d : t.dynamics) {
      if (d.name != "Title" || d.value.kind != Value::Kind::Text) continue;
      std::vector<std::string> lines;
      size_t from = 0;
      for (;;) {
        const size_t end = d.value.text.find(';', from);
        const std::string line = trim(d.value.text.substr(from, end - from));
        if (!line.empty()) lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
      }
      if (!lines.empty()) return lines;
    }
  }
  return {trim(t.label.empty() ? t.name : t.label)};
}

void render_rows(const Node& t, int32_t line_width, int32_t page_rows, std::string* out) {
  const TableListing listing = table_listing(t);
  const std::vector<ListedColumn>& listed = listing.columns;
  const size_t ncol = listed.size();
  std::vector<Column> columns;
  for (const ListedColumn& c : listed) columns.push_back(c.column);
  std::vector<std::vector<std::string>> cells(t.rows.size());
  std::vector<size_t> widths(ncol);
  for (size_t j = 0; j < ncol; ++j) {
    widths[j] = display_width(header_of(columns[j]));
  }
  for (size_t i = 0; i < t.rows.size(); ++i) {
    for (size_t j = 0; j < ncol; ++j) {
      cells[i].push_back(listed_cell(listing, t, j, i));
      widths[j] = std::max(widths[j], display_width(cells[i][j]));
    }
  }
  const PanelPlan plan = panel_plan(listed, cells, widths, line_width);
  std::vector<bool> repeated(ncol, false);
  for (size_t j : plan.repeated) repeated[j] = true;
  // The row numbers, a column of their own before every panel's columns.
  const size_t number_width = number_places(cells.size()) - 2;
  const auto line = static_cast<size_t>(line_width);
  const size_t fixed = (plan.numbered ? number_width + 2 : 0) + places_of(plan.repeated, widths);
  // A column too wide for what a panel leaves beside its repeated columns
  // is as wide as that, its heading and cells broken into lines.
  for (size_t j = 0; j < ncol; ++j) {
    if (!repeated[j] && fixed + widths[j] > line) widths[j] = line > fixed ? line - fixed : 1;
  }
  // One row of a panel (a heading or a row of cells), as many lines as its
  // tallest cell takes.
  const auto panel_row = [&](const std::string& number, const std::vector<size_t>& cols,
                             const auto& text_of) {
    std::vector<std::vector<std::string>> pieces;
    size_t height = 1;
    for (size_t c : cols) {
      pieces.push_back(broken(text_of(c), widths[c]));
      height = std::max(height, pieces.back().size());
    }
    std::string text;
    for (size_t k = 0; k < height; ++k) {
      std::string row =
          plan.numbered ? padded(k == 0 ? number : std::string(), number_width, true) + "  " : "";
      for (size_t m = 0; m < cols.size(); ++m) {
        const std::string piece = k < pieces[m].size() ? pieces[m][k] : std::string();
        row += padded(piece, widths[cols[m]], right_aligned(columns[cols[m]])) + "  ";
      }
      const size_t last = row.find_last_not_of(' ');
      text += (last == std::string::npos ? std::string() : row.substr(0, last + 1)) + "\n";
    }
    return text;
  };
  std::vector<bool> shown(ncol, false);
  for (bool first_panel = true;; first_panel = false) {
    // The columns of this panel, in the table's order: the repeated ones,
    // then as many of those not shown yet as fit (at least one), from the
    // first on.
    size_t used = fixed;
    std::vector<size_t> cols = plan.repeated;
    const size_t panel_start = cols.size();
    for (size_t j = 0; j < ncol; ++j) {
      if (repeated[j] || shown[j]) continue;
      if (cols.size() > panel_start && used + widths[j] + 2 > line) break;
      cols.push_back(j);
      shown[j] = true;
      used += widths[j] + 2;
    }
    if (cols.size() == panel_start && !first_panel) break;
    std::sort(cols.begin(), cols.end());
    if (!first_panel) {
      *out += "\n";
    }
    const std::string header =
        panel_row(std::string(kRowHeading), cols, [&](size_t c) { return header_of(columns[c]); });
    *out += header;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (page_rows > 0 && i > 0 && i % static_cast<size_t>(page_rows) == 0) {
        *out += "\n" + header;
      }
      *out += panel_row(std::to_string(i + 1), cols, [&](size_t c) { return cells[i][c]; });
    }
    // A table whose every column is repeated is shown once.
    if (cols.size() == panel_start) break;
  }
}

// A table of labelled values: each label, then its value, beside it when
// the line holds the widest of both; else the labels are broken into lines
// of what the values leave (at least half the line), and a value wider than
// what is left beside them is broken too.
void render_values(const Node& t, int32_t line_width, std::string* out) {
  const auto line = static_cast<size_t>(line_width);
  size_t width = 0;
  size_t value_width = 0;
  std::vector<std::string> values;
  for (const LabelledValue& v : t.values) {
    Column c;
    c.format_width = v.format_width;
    c.decimals = v.decimals;
    values.push_back(cell_text(c, v.value));
    width = std::max(width, display_width(v.label));
    value_width = std::max(value_width, display_width(values.back()));
  }
  if (width + 2 + value_width > line) {
    width =
        std::min(width, std::max(line / 2, line > value_width + 2 ? line - value_width - 2 : 0));
    value_width = line - width - 2;
  }
  for (size_t i = 0; i < t.values.size(); ++i) {
    const std::vector<std::string> labels = broken(t.values[i].label, width);
    const std::vector<std::string> texts = broken(values[i], value_width);
    for (size_t k = 0; k < std::max(labels.size(), texts.size()); ++k) {
      const std::string label = k < labels.size() ? labels[k] : std::string();
      const std::string text = k < texts.size() ? texts[k] : std::string();
      *out += (k == 0 || !text.empty() ? padded(label, width, false) + "  " + text : label) + "\n";
    }
  }
}

// Lines of text, each broken into lines of the listing's width.
std::string broken_lines(const std::string& text, int32_t width) {
  std::string out;
  for (const std::string& line : broken(text, static_cast<size_t>(width))) out += line + "\n";
  return out;
}

struct Walker {
  int32_t width;
  int32_t page_rows;
  std::string out;
  std::vector<std::string> titles;

  void table(const Node& t) {
    if (!t.titles.empty() && t.titles != titles) {
      for (const std::string& line : t.titles) {
        out += centered_lines(line, width);
      }
      out += "\n";
      titles = t.titles;
    }
    if (!t.title.empty()) {
      out += centered_lines(trim(t.title), width);
    }
    for (const std::string& line : heading_lines(t)) {
      out += centered_lines(line, width);
    }
    if (!t.label2.empty()) {
      out += centered_lines(trim(t.label2), width);
    }
    out += "\n";
    if (t.plot_data) {
      out += broken_lines("Plot data " + t.name + ": " + std::to_string(t.rows.size()) + " rows, " +
                              std::to_string(t.columns.size()) + " columns",
                          width) +
             "\n";
      return;
    }
    if (!t.values.empty()) {
      render_values(t, width, &out);
    }
    if (!t.columns.empty()) {
      render_rows(t, width, page_rows, &out);
    }
    if (const Value* note = t.dynamic("Footnote");
        note != nullptr && note->kind == Value::Kind::Text && !trim(note->text).empty()) {
      out += "\n" + broken_lines(trim(note->text), width);
    }
    out += "\n";
  }

  void node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Group: {
        const std::string heading = trim(n.label.empty() ? n.name : n.label);
        if (!heading.empty() && !n.children.empty()) {
          out += broken_lines(heading, width) + "\n";
        }
        for (const auto& c : n.children) {
          node(*c);
        }
        break;
      }
      case Node::Kind::Table:
        table(n);
        break;
      case Node::Kind::TextLine:
        out += broken_lines(n.text, width);
        break;
      case Node::Kind::ByLine:
        out += centered_lines(n.text, width) + "\n";
        break;
      case Node::Kind::Graph: {
        const std::string text = "Graph " + n.name + (n.label.empty() ? "" : ": " + trim(n.label)) +
                                 (n.template_name.empty() ? "" : " (" + n.template_name + ")");
        out += broken_lines(text, width) + "\n";
        break;
      }
    }
  }
};

}  // namespace

std::string cell_text(const Column& c, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "";
    case Value::Kind::Text:
      return v.text;
    case Value::Kind::Integer:
      return std::to_string(v.integer);
    case Value::Kind::Missing: {
      std::string text = missing_text(v.number);
      return text == "." && !c.missing_shown.empty() ? c.missing_shown : text;
    }
    case Value::Kind::Number:
      break;
  }
  if (c.row_layout) {
    Column one = c;
    one.row_layout = false;
    set_estimate_format(&one, {v.number});
    return cell_text(one, v);
  }
  std::string s;
  const FormatObject::Kind kind = numeric_format_kind(c.format);
  if ((kind == FormatObject::Kind::Exponent || kind == FormatObject::Kind::Pvalue) &&
      c.format_width > 0) {
    s = format_number(kind, v.number, c.format_width, std::max(c.decimals, 0));
  } else if (c.decimals >= 0 && c.decimals != 99 && c.format_width > 0 &&
             upper_case(c.format) != "BEST") {
    s = format_number(FormatObject::Kind::Fixed, v.number, c.format_width, c.decimals);
  } else {
    s = format_number(FormatObject::Kind::Best, v.number, c.format_width > 0 ? c.format_width : 12,
                      0);
  }
  return trim(s);
}

std::string render_listing(const Document& document, int32_t line_width, int32_t page_rows) {
  Walker w{line_width < 20 ? 20 : line_width, page_rows, {}, {}};
  for (const auto& c : document.root.children) {
    w.node(*c);
  }
  // Texts of the data in another encoding are shown as UTF-8, as the JSON
  // and CSV outputs write them.
  return valid_utf8(w.out);
}

}  // namespace qor::output
