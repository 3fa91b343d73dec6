// The captured output of one procedure step: a document that holds, as a
// tree, the groups, tables, text lines, BY lines and graphs the step made,
// each table with its name, label, template, dynamics, columns and the rows
// as they were decoded at the moment each row was emitted. The renderers (the
// listing, JSON, CSV) and the tests read this tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor::output {

// The code of a missing value: "." for the ordinary one, "._", ".A" to ".Z".
std::string missing_code(double value);

// One value of a row, a dynamic or a labelled value.
struct Value {
  enum class Kind { Null, Number, Missing, Integer, Text };
  Kind kind = Kind::Null;
  double number = 0.0;  // Number, and Missing (the NaN itself)
  int64_t integer = 0;  // Integer
  std::string text;     // Text; the code of a Missing value ("." ".A" "._")

  static Value of_double(double v);
  static Value of_int(int64_t v) {
    Value x;
    x.kind = Kind::Integer;
    x.integer = v;
    return x;
  }
  static Value of_text(std::string s) {
    Value x;
    x.kind = Kind::Text;
    x.text = std::move(s);
    return x;
  }
  bool is_null() const { return kind == Kind::Null; }
  // The value as a number: the double, the integer; NaN otherwise.
  double as_number() const;
  // The value as a text: the text, the missing code, the number in its
  // shortest exact form; empty for Null.
  std::string as_text() const;
  bool operator==(const Value&) const = default;
};

// A named value: a template dynamic of a table or a column.
struct Dynamic {
  std::string name;
  Value value;
};

// The kind of values a column holds (the column type of its definition).
enum class ColumnType {
  Letter = 1,
  Integer = 3,
  Count = 4,
  Double = 5,
  Character = 6,
  String = 66
};

struct Column {
  std::string name;
  std::string label;
  std::string template_name;
  ColumnType type = ColumnType::Double;
  int32_t width = 0;         // characters of a character column's value
  int32_t format_width = 0;  // width of the format, 0 when none was given
  int32_t decimals = -1;     // decimals of the format; 99 chosen by the format; -1 none
  std::string format;        // format name ("BEST"), empty when none was given
  std::string variable;      // the data-set variable whose attributes format it
  std::vector<Dynamic> dynamics;
  int32_t option = 0;             // column option 337
  const void* address = nullptr;  // where each emitted row's value is read
};

// One row of labelled values (a label and its value).
struct LabelledValue {
  std::string label;
  Value value;
  int32_t format_width = 0;
  int32_t decimals = -1;
};

struct Node {
  enum class Kind { Group, Table, TextLine, ByLine, Graph };
  enum class TableState { Defining, Rows, Closed };

  Kind kind = Kind::Group;
  Node* parent = nullptr;
  std::string name;
  std::string label;
  std::string label2;
  std::string template_name;

  // Groups: their children in the order they were made.
  std::vector<std::unique_ptr<Node>> children;

  // Tables (and plot data, which are tables registered as plot data).
  std::string category;  // "rvt"
  bool plot_data = false;
  TableState state = TableState::Defining;
  bool registered = false;
  bool published = false;
  std::vector<Dynamic> dynamics;
  std::map<int32_t, int32_t> options;  // table options by key (332, 333, 336)
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
  std::vector<LabelledValue> values;
  std::string title;                // the title published with the table
  std::vector<std::string> titles;  // the title lines in effect when it was published
  std::string by_line;              // the BY line in effect when it was made

  // Text lines and BY lines.
  std::string text;

  // Graphs: the plot data they draw (the cells' data, the members of a
  // composite graph or its one data object), the texts naming the data of a
  // composite graph (2979, 2980), and a grouped box plot's grouping column
  // (4662) and groups per graph (4661).
  std::vector<const Node*> data;
  std::string data_name;
  std::string data_label;
  std::string group_column;
  int32_t groups_per_graph = 0;

  // The names of the groups above the node and its own, joined by '.'.
  std::string path() const;
  // A graph's data by name, in order (several data may share a name).
  std::vector<std::string> data_names() const;
  // The dynamic of that name (the last one set), or null.
  const Value* dynamic(const std::string& dynamic_name) const;
  // The index of the column of that name, or -1.
  int column_index(const std::string& column_name) const;
};

struct Document {
  int32_t step = 0;                 // 1 for the first step of the session
  std::string procedure;            // the step's procedure name
  Node root;                        // a group without name
  std::vector<std::string> titles;  // the title lines when the step began

  // Every node of a kind, in document order.
  std::vector<const Node*> nodes(Node::Kind kind) const;
  // Every table of that name (plot data included), in document order.
  std::vector<const Node*> tables(const std::string& name) const;
};

}  // namespace qor::output
