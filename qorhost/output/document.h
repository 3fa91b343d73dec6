// The captured output of one procedure step: a document that holds, as a
// tree, the groups, tables, text lines, BY lines and graphs the step made,
// each table with its name, label, template, dynamics, columns and the rows
// as they were decoded at the moment each row was emitted. The renderers (the
// listing, JSON, CSV) and the tests read this tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The rows of a table, kept compactly: each value as a kind byte and eight
// bytes (the number, the integer, or the index of the text in the table's
// list of distinct texts). A table of a million observations takes about
// nine bytes a value instead of a node per value. Each row reads back as the
// values it was given: rows[i][j] is a Value, rows[i] a view of the row.
class Rows {
 public:
  class Row {
   public:
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = Value;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Value;
      iterator() = default;
      iterator(const Rows* rows, size_t k) : rows_(rows), j_(k) {}
      Value operator*() const { return rows_->cell(j_); }
      iterator& operator++() {
        ++j_;
        return *this;
      }
      iterator operator++(int) {
        iterator t = *this;
        ++j_;
        return t;
      }
      difference_type operator-(const iterator& o) const {
        return static_cast<difference_type>(j_) - static_cast<difference_type>(o.j_);
      }
      bool operator==(const iterator& o) const { return j_ == o.j_; }

     private:
      const Rows* rows_ = nullptr;
      size_t j_ = 0;  // the value's index among all the table's values
    };

    Row(const Rows* rows, size_t first, size_t count) : rows_(rows), first_(first), count_(count) {}
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Value operator[](size_t j) const { return rows_->cell(first_ + j); }
    // The value, or std::out_of_range past the row's end.
    Value at(size_t j) const;
    iterator begin() const { return iterator(rows_, first_); }
    iterator end() const { return iterator(rows_, first_ + count_); }
    std::vector<Value> values() const;
    operator std::vector<Value>() const { return values(); }  // NOLINT: reads as a row

   private:
    const Rows* rows_;
    size_t first_;
    size_t count_;
  };

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Row;
    const_iterator() = default;
    const_iterator(const Rows* rows, size_t i) : rows_(rows), i_(i) {}
    Row operator*() const { return (*rows_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i_;
      return t;
    }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const Rows* rows_ = nullptr;
    size_t i_ = 0;
  };

  Rows() = default;
  Rows(const Rows& other) { *this = other; }
  Rows& operator=(const Rows& other);
  Rows(Rows&&) = default;
  Rows& operator=(Rows&&) = default;
  Rows(std::initializer_list<std::vector<Value>> rows);
  Rows& operator=(std::initializer_list<std::vector<Value>> rows);

  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  Row operator[](size_t i) const {
    const size_t first = starts_[i];
    return Row(this, first, (i + 1 < starts_.size() ? starts_[i + 1] : count_) - first);
  }
  // The row, or std::out_of_range past the last.
  Row at(size_t i) const;
  Row front() const { return (*this)[0]; }
  Row back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  void push_back(const std::vector<Value>& row);
  void clear();

  // A row added value by value: begin_row, then one add per value.
  void begin_row() { starts_.push_back(count_); }
  void add_null() { put(Value::Kind::Null, 0); }
  // A number; a NaN is the missing value of that code.
  void add_double(double v);
  void add_int(int64_t v);
  void add_text(std::string_view text);

 private:
  // The values in blocks of a fixed count, so that a growing table is never
  // copied: block k / kBlock, place k % kBlock.
  static constexpr size_t kBlock = size_t{1} << 12;
  struct Block {
    uint64_t bits[kBlock];  // the number, integer or text index
    uint8_t kinds[kBlock];  // the Value::Kind
  };

  Value cell(size_t k) const;
  uint8_t& kind_at(size_t k) const { return blocks_[k / kBlock]->kinds[k % kBlock]; }
  uint64_t& bits_at(size_t k) const { return blocks_[k / kBlock]->bits[k % kBlock]; }
  void put(Value::Kind kind, uint64_t bits) {
    if (count_ % kBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<Block>());
    kind_at(count_) = static_cast<uint8_t>(kind);
    bits_at(count_) = bits;
    ++count_;
  }
  void add(const Value& v);
  uint32_t text_index(std::string_view text, size_t column);

  std::vector<std::unique_ptr<Block>> blocks_;
  size_t count_ = 0;            // the values, row after row
  std::vector<size_t> starts_;  // where each row's values begin
  std::vector<std::string> texts_;
  std::unordered_map<std::string, uint32_t> text_numbers_;
  std::vector<uint32_t> last_text_;  // per column: the last text, tried first
  // A missing value whose text is not its number's code, by value index.
  std::unordered_map<size_t, std::string> missing_texts_;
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
  // What the listing shows for the ordinary missing value ("Non-est" in the
  // estimate column of a post-fit template); empty: ".".
  std::string missing_shown;
  // Whether the listing lays out each value on its own instead of the whole
  // column in one layout (a column of statistics of several kinds, one to a
  // row, counts among them).
  bool row_layout = false;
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
  Rows rows;
  std::vector<LabelledValue> values;
  std::string title;                // the title published with the table
  std::vector<std::string> titles;  // the title lines in effect when it was published
  std::string by_line;              // the BY line in effect when it (table or graph) was made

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
