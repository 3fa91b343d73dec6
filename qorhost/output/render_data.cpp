// The JSON and CSV renderings of captured documents.
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "qorhost/csv_text.h"
#include "qorhost/output/render.h"
#include "qorhost/whole_file.h"
#include "qorhost/wide_format.h"

namespace qor::output {

namespace {

using Json = nlohmann::ordered_json;

// Maps a stored value to its JSON type. A missing value goes out as its code in v.text, so a
// reader tells it from a cell with no value, which is null.
Json value_json(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Number:
      // JSON has no literal for an infinity, and the library would write null for it, so the sign
      // is kept as text.
      if (!std::isfinite(v.number)) {
        return v.number > 0 ? "Infinity" : "-Infinity";
      }
      return v.number;
    case Value::Kind::Integer:
      return v.integer;
    case Value::Kind::Missing:
    case Value::Kind::Text:
      return v.text;
  }
  return nullptr;
}

// Builds one object keyed by dynamic name. When a name occurs twice, the later value replaces the
// earlier one but stays in the earlier one's place, since ordered_json keeps insertion order.
Json dynamics_json(const std::vector<Dynamic>& dynamics) {
  Json o = Json::object();
  for (const Dynamic& d : dynamics) {
    o[d.name] = value_json(d.value);
  }
  return o;
}

const char* column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Letter:
      return "letter";
    case ColumnType::Integer:
      return "integer";
    case ColumnType::Count:
      return "count";
    case ColumnType::Double:
      return "double";
    case ColumnType::Character:
      return "character";
    case ColumnType::String:
      return "string";
  }
  return "";
}

// The number of each table of a document (1-based, in document order), by
// which graphs refer to the data they draw: several data may share a name.
using TableIds = std::map<const Node*, int>;

// Turns one node into an object, calling itself for the children of a group. The ids map must
// already hold the tables of the whole document, because a graph may refer to a table anywhere in
// it.
Json node_json(const Node& n, const TableIds& ids) {
  Json o;
  switch (n.kind) {
    case Node::Kind::Group: {
      o["type"] = "group";
      o["name"] = n.name;
      o["label"] = n.label;
      Json items = Json::array();
      for (const auto& c : n.children) {
        items.push_back(node_json(*c, ids));
      }
      o["items"] = std::move(items);
      break;
    }
    case Node::Kind::TextLine:
      o["type"] = "text";
      o["text"] = n.text;
      break;
    case Node::Kind::ByLine:
      o["type"] = "by_line";
      o["text"] = n.text;
      break;
    case Node::Kind::Graph:
      o["type"] = "graph";
      o["name"] = n.name;
      o["label"] = n.label;
      o["label2"] = n.label2;
      o["template"] = n.template_name;
      o["by_line"] = n.by_line;
      o["dynamics"] = dynamics_json(n.dynamics);
      // Set to an empty array first, so that a graph without data gives [] and not null.
      o["data"] = Json::array();
      for (const Node* d : n.data) {
        auto it = ids.find(d);
        // A data node that is not among the document's tables gives null instead of being skipped,
        // so the entries keep the positions they have in n.data.
        o["data"].push_back(it != ids.end() ? Json(it->second) : Json(nullptr));
      }
      o["data_name"] = n.data_name;
      o["data_label"] = n.data_label;
      o["group_column"] = n.group_column;
      o["groups_per_graph"] = n.groups_per_graph;
      break;
    case Node::Kind::Table: {
      o["type"] = n.plot_data ? "plot_data" : "table";
      if (auto it = ids.find(&n); it != ids.end()) {
        o["id"] = it->second;
      }
      o["name"] = n.name;
      o["path"] = n.path();
      o["label"] = n.label;
      o["label2"] = n.label2;
      o["template"] = n.template_name;
      o["title"] = n.title;
      o["titles"] = n.titles;
      o["by_line"] = n.by_line;
      // A table that was never closed is written all the same; this flag is what tells it from a
      // finished one.
      o["closed"] = n.state == Node::TableState::Closed;
      o["published"] = n.published;
      o["dynamics"] = dynamics_json(n.dynamics);
      Json options = Json::object();
      for (const auto& [k, v] : n.options) {
        // JSON keys must be strings, so the numeric option key is written in decimal.
        options[std::to_string(k)] = v;
      }
      o["options"] = std::move(options);
      Json columns = Json::array();
      for (const Column& c : n.columns) {
        Json col;
        col["name"] = c.name;
        col["label"] = c.label;
        col["type"] = column_type_name(c.type);
        col["width"] = c.width;
        col["format"] = c.format;
        col["format_width"] = c.format_width;
        col["decimals"] = c.decimals;
        col["template"] = c.template_name;
        col["variable"] = c.variable;
        col["dynamics"] = dynamics_json(c.dynamics);
        columns.push_back(std::move(col));
      }
      o["columns"] = std::move(columns);
      Json rows = Json::array();
      for (const auto& row : n.rows) {
        // A row is written with the cells it has and is not filled up to the column count, unlike
        // in table_csv.
        Json r = Json::array();
        for (const Value& v : row) {
          r.push_back(value_json(v));
        }
        rows.push_back(std::move(r));
      }
      o["rows"] = std::move(rows);
      Json values = Json::array();
      for (const LabelledValue& v : n.values) {
        values.push_back(Json{{"label", v.label}, {"value", value_json(v.value)}});
      }
      o["values"] = std::move(values);
      break;
    }
  }
  return o;
}

// Makes every text of a JSON value valid UTF-8 (names and keys too): text of
// the data in another encoding cannot be written as JSON as it is.
void make_utf8(Json* j) {
  if (j->is_string()) {
    std::string& text = j->get_ref<std::string&>();
    text = valid_utf8(text);
  } else if (j->is_array()) {
    for (Json& e : *j) make_utf8(&e);
  } else if (j->is_object()) {
    // Keys cannot be changed in place, so the object is rebuilt with converted keys in the same
    // order. Two keys that become equal after conversion end as one, with the later value.
    Json object = Json::object();
    for (auto& [key, value] : j->items()) {
      make_utf8(&value);
      object[valid_utf8(key)] = std::move(value);
    }
    *j = std::move(object);
  }
}

// A value as a CSV field of a column of that kind: a missing number of any
// code, and a number column's cell without a value, are NA; a text as the
// data sets write it.
void append_csv_value(const Value& v, bool number_column, std::string* out) {
  switch (v.kind) {
    case Value::Kind::Number:
    case Value::Kind::Missing:
      append_csv_number(out, v.number);
      return;
    case Value::Kind::Integer:
      *out += std::to_string(v.integer);
      return;
    case Value::Kind::Text:
      append_csv_text(out, v.text);
      return;
    case Value::Kind::Null:
      if (number_column) {
        *out += "NA";
      } else {
        append_csv_text(out, "");
      }
      return;
  }
}

// Decides how a cell without a value looks in CSV: NA in these columns, an empty text in letter,
// character and string columns.
bool number_column(const Column& c) {
  return c.type == ColumnType::Double || c.type == ColumnType::Integer ||
         c.type == ColumnType::Count;
}

}  // namespace

// A file name made only of letters, digits, '_', '-' and '.', so that no
// table or group name can reach outside the directory.
std::string safe_file_name(const std::string& s) {
  std::string out;
  // Works byte by byte after the cut to 200, so the result is never longer than 200. A two-byte
  // UTF-8 character becomes two underscores, and a path separator becomes one.
  for (char c : s.substr(0, 200)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    out += ok ? c : '_';
  }
  return out;
}

std::string output_file_base(const Document& document, const Node& node) {
  // The parts are joined before safe_file_name cuts them, so the limit applies to the whole name.
  // Two long paths that differ only past the cut share a base, which write_csv_tables tells apart
  // by number. A document without a procedure name has STEP in its place.
  return safe_file_name(std::to_string(document.step) + "." +
                        (document.procedure.empty() ? "STEP" : document.procedure) + "." +
                        node.path());
}

std::string render_json(const std::vector<std::unique_ptr<Document>>& documents) {
  // Starts as an array so that a run without documents still gives "documents": [].
  Json docs = Json::array();
  for (const auto& d : documents) {
    Json o;
    o["step"] = d->step;
    o["procedure"] = d->procedure;
    o["titles"] = d->titles;
    TableIds ids;
    for (const Node* t : d->nodes(Node::Kind::Table)) {
      // The size is read before the insertion, so the first table gets 1, the second 2. The map is
      // new for each document, so an id is unique only within its own document.
      ids.emplace(t, static_cast<int>(ids.size()) + 1);
    }
    Json items = Json::array();
    for (const auto& c : d->root.children) {
      items.push_back(node_json(*c, ids));
    }
    o["items"] = std::move(items);
    docs.push_back(std::move(o));
  }
  Json root;
  root["documents"] = std::move(docs);
  // Must come before dump, which throws on a string that is not valid UTF-8. One pass over the
  // finished tree covers names, keys and cell texts alike.
  make_utf8(&root);
  return root.dump(1) + "\n";
}

std::string table_csv(const Node& t) {
  std::string out;
  // The Label,Value form is used only for a table without column definitions. A table with neither
  // columns nor values goes on below and gets an empty header line.
  if (t.columns.empty() && !t.values.empty()) {
    out += "Label,Value";
    out += kCsvLineEnd;
    for (const LabelledValue& v : t.values) {
      append_csv_text(&out, v.label);
      out += ',';
      // A labelled value has no column type, so it counts as text: one without a value is written
      // as an empty text, not NA.
      append_csv_value(v.value, false, &out);
      out += kCsvLineEnd;
    }
    return valid_utf8(out);
  }
  for (size_t j = 0; j < t.columns.size(); ++j) {
    if (j > 0) out += ',';
    append_csv_text(&out, t.columns[j].name);
  }
  out += kCsvLineEnd;
  for (const auto& row : t.rows) {
    for (size_t j = 0; j < t.columns.size(); ++j) {
      if (j > 0) out += ',';
      const bool number = number_column(t.columns[j]);
      // The loop runs over the columns, not the cells, so each record has as many fields as the
      // header. With three columns, a row of two cells gets a default Value as its third, and a
      // fourth cell would be left out.
      append_csv_value(j < row.size() ? row[j] : Value{}, number, &out);
    }
    out += kCsvLineEnd;
  }
  return valid_utf8(out);
}

bool write_csv_tables(const std::vector<std::unique_ptr<Document>>& documents,
                      const std::string& dir, std::string* error) {
  std::error_code ec;
  // The error_code overload reports a failure in ec instead of throwing, and a directory that
  // already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make directory " + dir + ": " + ec.message();
    return false;
  }
  // Counts base names over all documents of the run, not per document.
  std::map<std::string, int> used;
  for (const auto& d : documents) {
    for (const Node* t : d->nodes(Node::Kind::Table)) {
      std::string base = output_file_base(*d, *t);
      // A new entry starts at 0, so the first use gives 1 and no suffix; the second table named
      // 1.QPO.T goes to 1.QPO.T.2.csv. The count is taken before base is changed, so a third one
      // finds the same entry and gets .3.
      const int n = ++used[base];
      if (n > 1) {
        base += "." + std::to_string(n);
      }
      const std::filesystem::path file = std::filesystem::path(dir) / (base + ".csv");
      // The first failure ends the run: files already written stay, later tables are not tried,
      // and the error text is left to write_file_whole.
      if (!write_file_whole(file.string(), table_csv(*t), error)) return false;
    }
  }
  return true;
}

}  // namespace qor::output
