/*
 * Captures the output calls of a procedure step as a Document tree. Objects handed to the module
 * carry class tables whose entries lead through handle_method or handle_generic to dispatch, which
 * checks the object and its attributes and then runs one member of Handlers. A table goes through
 * create, define_column, end_columns, emit_row and close_table, with register_table and publish
 * adding its template and titles. The open document, the stack of open groups and the BY line in
 * effect are shared by the handlers and the add_host calls, and decide where a new node goes and
 * what it carries.
 */
#include "qorhost/output/output_system.h"
#include "qorhost/ascii.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "host/datasets.h"
#include "host/status.h"
#include "qorhost/data/data_host.h"
#include "qorhost/host_objects.h"
#include "qorhost/output/data_views.h"
#include "qorhost/output/render.h"
#include "qorhost/session.h"
#include "qorhost/store/item_store_host.h"

namespace qor::output {

enum class ObjectKind { Procedure, Group, Table, Title, Registration, Stream, Document };

// What stands behind an object pointer the module holds. The module sees the address of header,
// and objects_ uses that same address as its key, so an object must not move once it is made.
// document, node and target do not own what they point at: the nodes belong to the document's
// tree.
struct HostObject {
  OutputObject header;  // first: its class
  ObjectKind kind;
  Document* document = nullptr;
  Node* node = nullptr;    // group or table
  Node* target = nullptr;  // the table a registration registers
  bool ended = false;
  std::string text;  // a title's text; a stream's selected format
  // A table's: the BY values of the group it was made in (none outside one).
  std::shared_ptr<const std::vector<OutputSystem::ByValue>> by_values;
};

namespace {

// The context is the OutputSystem that ClassBuilder stored in the method entry, so the cast must
// match what is stored there.
int32_t handle_method(OutputObject* object, void* context, int32_t operation, int64_t count,
                      OutputAttribute* attributes) {
  return static_cast<OutputSystem*>(context)->dispatch(object, operation, count, attributes);
}

// Generic entries: the operation (1 set, 2 query, 4 end) goes as a negative
// method number so that dispatch tells them from numbered methods.
int32_t handle_generic(OutputObject* object, void* context, int32_t operation, int64_t count,
                       OutputAttribute* attributes) {
  return static_cast<OutputSystem*>(context)->dispatch(object, -operation, count, attributes);
}

constexpr int32_t kBuckets = 16;

// One class: its handler records, method entries and buckets.
struct ClassBuilder {
  // cls points at this builder's own buckets and generic record, so a builder must stay at one
  // address for as long as objects use its class. Copying or moving it would leave cls pointing
  // into the old builder.
  OutputObjectClass cls{};
  std::vector<std::unique_ptr<OutputHandlerRecord>> records;
  std::vector<std::unique_ptr<OutputMethodEntry>> entries;
  std::vector<const OutputMethodEntry*> buckets = std::vector<const OutputMethodEntry*>(kBuckets);
  OutputHandlerRecord generic{&handle_generic, 0};

  ClassBuilder(const OutputObjectClass* parent, OutputSystem* system,
               std::initializer_list<int32_t> methods) {
    for (int32_t m : methods) {
      records.push_back(
          std::make_unique<OutputHandlerRecord>(OutputHandlerRecord{&handle_method, m}));
      // The new entry takes the bucket's present head as its first field and then becomes the
      // head, so methods that share a bucket form a chain. With 16 buckets, 300 and 428 both give
      // 12 (300 = 18 * 16 + 12, 428 = 26 * 16 + 12), and the one added later stands first.
      auto e = std::make_unique<OutputMethodEntry>(
          OutputMethodEntry{buckets[m & (kBuckets - 1)], system, records.back().get(), m});
      buckets[m & (kBuckets - 1)] = e.get();
      entries.push_back(std::move(e));
    }
    cls.parent = parent;
    cls.buckets = buckets.data();
    cls.set_entry = {&generic, system};
    cls.query_entry = {&generic, system};
    cls.end_entry = {&generic, system};
    // The mask picks a bucket by the low bits of the method number, which works because kBuckets
    // is a power of two: 16 - 1 keeps four bits.
    cls.mask = kBuckets - 1;
  }
};

// Two attribute types carry text: a pointer to a HostString, and a pointer with a length. A null
// pointer, a length of zero or less and an attribute of another type all give the empty text, so a
// caller cannot tell these cases apart.
std::string attr_text(const OutputAttribute& a) {
  if (a.type == kAttrString) {
    const auto* s = static_cast<const HostString*>(outattr::pointer_value(a));
    return s != nullptr ? s->text : std::string();
  }
  if (a.type == kAttrText) {
    const int64_t n = outattr::text_length(a);
    const char* p = outattr::text_pointer(a);
    return p != nullptr && n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
  }
  return std::string();
}

Value attr_value(const OutputAttribute& a) {
  switch (a.type) {
    case kAttrInt:
    case kAttrRowInt:
      return Value::of_int(outattr::int_value(a));
    case kAttrDouble:
      return Value::of_double(outattr::double_value(a));
    case kAttrString:
      // A null string pointer becomes a Null value and not an empty text, so the tree keeps the
      // difference that attr_text drops.
      if (outattr::pointer_value(a) == nullptr) {
        return Value{};
      }
      return Value::of_text(attr_text(a));
    default:
      return Value{};
  }
}

std::string trim_right(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
    s.pop_back();
  }
  return s;
}

// The title lines in effect, up to the last one that is not blank; blank
// lines between them keep their place. The title line that carries the BY
// line (by_title, empty when none) is left out: the document holds the BY
// line once, as its own node and in each table's BY line.
std::vector<std::string> titles_in_effect(Session& session, const std::string& by_title) {
  std::vector<std::string> titles;
  for (const std::string& line : session.titles().lines) {
    std::string t = trim_right(line);
    // by_title is already trimmed on the right by by_line(), so it has to be compared with the
    // trimmed line. Comparing the raw line would fail as soon as it had trailing blanks.
    if (!by_title.empty() && t == by_title) {
      continue;
    }
    titles.push_back(std::move(t));
  }
  // Blank lines are dropped at the end only: "A", "", "B", "" becomes "A", "", "B", which leaves
  // "B" as the third title.
  while (!titles.empty() && titles.back().empty()) {
    titles.pop_back();
  }
  return titles;
}

// The text of a character cell of that width, without its trailing blanks.
// A NUL ends the text: a column may be wider than the C text it points at
// (an effect's name in a column as wide as the longest), and nothing past
// the end of that text is read.
std::string_view bound_text(const void* address, int32_t width) {
  const auto* p = static_cast<const char*>(address);
  // strnlen stops at the first NUL or after width characters, and a negative width counts as 0. In
  // a cell of width 8, "EAST" and four blanks give n = 8, which the loop below cuts to 4. The
  // result is a view into the module's memory, so it has to go into the row before the module
  // changes that cell.
  size_t n = strnlen(p, static_cast<size_t>(std::max(width, 0)));
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string_view(p, n);
}

// Adds the value a column's address holds now to the row being made.
void add_bound(const Column& c, Rows* rows) {
  // A column without an address still adds a value, because a row is read back by position:
  // skipping it would shift the values of the columns after it.
  if (c.address == nullptr) {
    rows->add_null();
    return;
  }
  switch (c.type) {
    case ColumnType::Double: {
      double v;
      // The bytes are copied out, so the address need not be aligned for the type. The same holds
      // for the integer and the string pointer below.
      std::memcpy(&v, c.address, sizeof v);
      rows->add_double(v);
      return;
    }
    case ColumnType::Integer:
    case ColumnType::Count: {
      int32_t v;
      std::memcpy(&v, c.address, sizeof v);
      rows->add_int(v);
      return;
    }
    case ColumnType::Letter:
      rows->add_text(bound_text(c.address, 1));
      return;
    case ColumnType::Character:
      rows->add_text(bound_text(c.address, c.width));
      return;
    case ColumnType::String: {
      // The address of a String column holds a pointer to the text object and not the characters,
      // so the pointer is read first. It is read again for each row and may point at another
      // object each time.
      const HostString* s;
      std::memcpy(&s, c.address, sizeof s);
      if (s != nullptr) {
        rows->add_text(s->text);
      } else {
        rows->add_null();
      }
      return;
    }
  }
  rows->add_null();
}

// Guards the cast to ColumnType in define_column. A number accepted here without a case in
// add_bound would fill its column with nulls, so the two have to be extended together.
bool known_column_type(int32_t t) {
  return t == kColumnLetter || t == kColumnInt || t == kColumnCount || t == kColumnDouble ||
         t == kColumnChar || t == kColumnString;
}

// Collects the named values into dynamics: each name (311) with the value
// (287) that follows it; a name given a label (296) and no value keeps the
// label's text as its value (a label set for the template, such as a
// column's heading).
void collect_dynamics(int64_t count, const OutputAttribute* attrs, std::vector<Dynamic>* out) {
  // pending means a name is waiting for its value, labelled that a label came after that name.
  // Name A, label "x", name B, value 2 gives A = "x" and B = 2. Name A, label "x", value 5 gives A
  // = 5 alone, since the value branch clears the label.
  bool pending = false;
  bool labelled = false;
  std::string name;
  std::string label;
  auto flush_label = [&]() {
    if (pending && labelled) out->push_back(Dynamic{name, Value::of_text(label)});
    pending = false;
    labelled = false;
  };
  for (int64_t i = 0; i < count; ++i) {
    if (attrs[i].key == kKeyDynamicName) {
      flush_label();
      name = attr_text(attrs[i]);
      pending = true;
    } else if (attrs[i].key == kKeyValue && pending) {
      out->push_back(Dynamic{name, attr_value(attrs[i])});
      pending = false;
      // A value or label that comes while no name is pending is passed over, so the attributes of
      // the call itself can stand in the same array as the named values.
      labelled = false;
    } else if (attrs[i].key == kKeyLabel && pending && !labelled) {
      label = attr_text(attrs[i]);
      labelled = true;
    }
  }
  // The last name has no following name to flush it, so a label waiting at the end of the array is
  // stored here.
  flush_label();
}

// Gives the first attribute with the key, or null. Code that expects a key more than once, such as
// register_table with its two object attributes, has to walk the array itself.
const OutputAttribute* find_key(int64_t count, const OutputAttribute* attrs, uint16_t key) {
  for (int64_t i = 0; i < count; ++i) {
    if (attrs[i].key == key) {
      return &attrs[i];
    }
  }
  return nullptr;
}

// Names a method for the messages of dispatch. The generic operations arrive as the negative
// numbers handle_generic made of them, and are shown as words.
std::string method_name(int32_t method) {
  switch (method) {
    case -kOutputOpSet:
      return "set";
    case -kOutputOpQuery:
      return "query";
    case -kOutputOpEnd:
      return "end";
    default:
      return "method " + std::to_string(method);
  }
}

}  // namespace

// The class tables of the objects. base has to be declared first: members are built in the order
// of declaration, and the other three take the address of base.cls as their parent. Graph calls,
// groups and registrations enter through the procedure class; rows and columns through the table
// class.
struct OutputSystem::Classes {
  ClassBuilder base;
  ClassBuilder procedure;
  ClassBuilder table;
  ClassBuilder stream;
  Classes(OutputSystem* s)
      : base(nullptr, s, {}),
        procedure(&base.cls, s,
                  {kMethodCreate, kMethodOpenGroup, kMethodTextLine, kMethodRegister,
                   kMethodPublish, kMethodByLine, kMethodDataSetOutput, kMethodCreateGraph,
                   kMethodGraphDynamics, kMethodPhantom, kMethodOpenView, kMethodReleaseView}),
        table(&base.cls, s,
              {kMethodLabelledValue, kMethodEndColumns, kMethodClose, kMethodSetDynamics,
               kMethodEmitRow, kMethodDefineColumn, kMethodDataSetOutput}),
        stream(&base.cls, s, {kMethodFormatSelect, kMethodFormatSave, kMethodFormatLoad}) {}
};

// ---- the system -------------------------------------------------------------------

OutputSystem::OutputSystem(Session& session)
    : session_(session), classes_(std::make_unique<Classes>(this)) {}

// Defined here because Classes is complete only in this file, and destroying the pointer that owns
// it needs the whole type.
OutputSystem::~OutputSystem() = default;

// Makes an object of the given ObjectKind, ties it to the open document and gives it to objects_,
// which owns it. The pointer returned is borrowed. open_ must already be set, since end_document
// finds the objects of a step by the document recorded here.
HostObject* OutputSystem::make_object(int kind, Node* node) {
  auto obj = std::make_unique<HostObject>();
  obj->kind = static_cast<ObjectKind>(kind);
  switch (obj->kind) {
    case ObjectKind::Procedure:
      obj->header.object_class = &classes_->procedure.cls;
      break;
    case ObjectKind::Table:
      obj->header.object_class = &classes_->table.cls;
      break;
    case ObjectKind::Stream:
      obj->header.object_class = &classes_->stream.cls;
      break;
    // Groups, titles, registrations and documents get the base class, which has no numbered
    // methods: its tables offer the set, query and end entries alone.
    default:
      obj->header.object_class = &classes_->base.cls;
      break;
  }
  obj->document = open_;
  obj->node = node;
  HostObject* raw = obj.get();
  objects_[&raw->header] = std::move(obj);
  return raw;
}

// Compares addresses and does not read through the pointer, so any value the module passes can be
// looked up. Null means that the address is not that of an object in objects_.
HostObject* OutputSystem::find(const void* object) const {
  auto it = objects_.find(object);
  return it == objects_.end() ? nullptr : it->second.get();
}

// Reports the problem to the session and hands the status back, so that a handler can report and
// return in one statement.
int32_t OutputSystem::fail(int32_t status, const std::string& text) {
  session_.internal_error("output: " + text);
  return status;
}

namespace {

// Puts the BY values' columns at the start of a table that has no BY
// columns of its own, and their values at the start of each of its rows.
void add_by_columns(const std::vector<OutputSystem::ByValue>& by, Node* t) {
  // Plot data keeps the columns the procedure gave it, and a table without columns (one of
  // labelled values, for instance) has nothing to put BY columns in front of.
  if (by.empty() || t->plot_data || t->columns.empty()) return;
  for (const Column& c : t->columns) {
    if (c.template_name == "ByVar") return;
    for (const OutputSystem::ByValue& b : by) {
      // Names are compared without regard to case, and one match stops the whole insertion. A
      // table that already shows one of two BY variables therefore gets neither of them from here.
      if (upper_case(c.name) == upper_case(b.column.name)) return;
    }
  }
  std::vector<Column> columns;
  for (const OutputSystem::ByValue& b : by) columns.push_back(b.column);
  columns.insert(columns.end(), t->columns.begin(), t->columns.end());
  t->columns = std::move(columns);
  // Rows can only grow at the end, so the wider rows are built in a second store: with one BY
  // value "East", the row (1, 2) becomes ("East", 1, 2). The row views read from t->rows while
  // this runs, which is why it is replaced after the loop and not during it.
  Rows rows;
  std::vector<Value> values;
  for (const Rows::Row row : t->rows) {
    values.clear();
    for (const OutputSystem::ByValue& b : by) values.push_back(b.value);
    for (const Value& v : row) values.push_back(v);
    rows.push_back(values);
  }
  t->rows = std::move(rows);
}

}  // namespace

// Starts the document of a step; one still open is ended first, so its listing is written before
// the new step begins. The BY state and the group stack are reset, or the first tables of this
// step would carry those of the step before. The first document gets step 1, since documents_ is
// still empty then.
void OutputSystem::begin_document() {
  if (open_ != nullptr) {
    end_document();
  }
  auto doc = std::make_unique<Document>();
  doc->step = static_cast<int32_t>(documents_.size()) + 1;
  for (const std::string& line : session_.titles().lines) {
    doc->titles.push_back(line);
  }
  // Set before make_object is called below, which records open_ in the procedure object. The raw
  // pointer stays good when documents_ grows, because the vector holds pointers to the documents
  // and not the documents themselves.
  open_ = doc.get();
  documents_.push_back(std::move(doc));
  open_groups_.clear();
  by_line_.clear();
  by_title_.clear();
  by_values_.reset();
  procedure_ = make_object(static_cast<int>(ObjectKind::Procedure), &open_->root);
}

void OutputSystem::name_document(const std::string& procedure) {
  if (open_ != nullptr) {
    open_->procedure = procedure;
  }
}

// Adds a table the host built itself, under the innermost open group. It skips the module's
// sequence of calls, so the flags and the Closed state that sequence would set are set here, and
// the BY columns go in at once because no close_table follows. False means that no document is
// open and the table was not kept.
bool OutputSystem::add_host_table(Node table) {
  if (open_ == nullptr) {
    return false;
  }
  Node* parent = open_groups_.empty() ? &open_->root : open_groups_.back();
  auto node = std::make_unique<Node>(std::move(table));
  node->kind = Node::Kind::Table;
  node->parent = parent;
  node->registered = true;
  node->published = true;
  node->state = Node::TableState::Closed;
  node->by_line = by_line_;
  node->titles = titles_in_effect(session_, by_title_);
  if (by_values_ != nullptr) add_by_columns(*by_values_, node.get());
  parent->children.push_back(std::move(node));
  return true;
}

// Starts a BY group for output the host makes: the line and the values take effect for the tables
// made after it, until the next BY line or document. An empty by_values clears the earlier values,
// so later tables get no BY columns.
bool OutputSystem::add_host_by_line(const std::string& line, std::vector<ByValue> by_values) {
  if (open_ == nullptr) {
    return false;
  }
  Node* parent = open_groups_.empty() ? &open_->root : open_groups_.back();
  by_line_ = line;
  by_values_.reset();
  if (!by_values.empty()) {
    // add_by_columns looks for this template name to see whether a table already has BY columns,
    // so columns put in here are not added a second time.
    for (ByValue& b : by_values) b.column.template_name = "ByVar";
    // The values are shared and constant: a table made earlier keeps its own pointer to the old
    // list when a new BY group replaces by_values_.
    by_values_ = std::make_shared<const std::vector<ByValue>>(std::move(by_values));
  }
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::ByLine;
  node->parent = parent;
  node->text = line;
  parent->children.push_back(std::move(node));
  return true;
}

// False with no document open, which makes write_line keep the line for take_print_file_lines
// instead.
bool OutputSystem::add_host_text_line(const std::string& line) {
  if (open_ == nullptr) {
    return false;
  }
  Node* parent = open_groups_.empty() ? &open_->root : open_groups_.back();
  auto node = std::make_unique<Node>();
  node->kind = Node::Kind::TextLine;
  node->parent = parent;
  node->text = line;
  parent->children.push_back(std::move(node));
  return true;
}

void OutputSystem::end_document() {
  if (open_ == nullptr) {
    return;
  }
  // The objects of the step are marked and stay in objects_, so a late call with one of their
  // pointers is answered by dispatch with the wrong-state status and not as an unknown object.
  for (auto& [key, obj] : objects_) {
    if (obj->document == open_) {
      obj->ended = true;
    }
  }
  // The listing is rendered from the finished tree in one piece, so nothing of a step appears in
  // it before the step ends. Without a listing file the document is just kept.
  if (listing_ != nullptr) {
    const std::string text = render_listing(*open_, line_width_, page_rows_);
    std::fwrite(text.data(), 1, text.size(), listing_);
    std::fflush(listing_);
  }
  // The document stays in documents_, where current() still finds it as the last one. Only the
  // pointers that mark it as open are cleared.
  open_ = nullptr;
  procedure_ = nullptr;
  open_groups_.clear();
}

// Graphics count as on unless the GRAPHICS option is set to OFF, NO or 0 in upper or lower case.
// An option that is not set means on.
bool OutputSystem::graphics_on() const {
  const std::optional<std::string> v = session_.option("GRAPHICS");
  if (!v) return true;
  const std::string u = upper_case(*v);
  return u != "OFF" && u != "NO" && u != "0";
}

OutputObject* OutputSystem::procedure_object() {
  return procedure_ != nullptr ? &procedure_->header : nullptr;
}

// The open document, or between steps the last one ended; null before the first step.
const Document* OutputSystem::current() const {
  if (open_ != nullptr) {
    return open_;
  }
  return documents_.empty() ? nullptr : documents_.back().get();
}

// ---- the handlers ------------------------------------------------------------------

namespace {

// Whether the host knows a format name: BEST, F, $, DATETIME, or a width
// and decimals alone ("8.2"), each optionally followed by its width.
bool host_format_known(const std::string& name) {
  // Takes the part before the first digit or point, in upper case: "best12." gives BEST, "$10."
  // gives $, and "8.2" gives nothing, which stands for a width and decimals alone. "$CHAR10."
  // gives $CHAR and is not known. What follows that part is not checked here.
  std::string kind;
  for (char c : name) {
    if ((c >= '0' && c <= '9') || c == '.') break;
    kind += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return !name.empty() &&
         (kind == "BEST" || kind == "F" || kind == "$" || kind == "DATETIME" || kind.empty());
}

// A format name as it may name an item: 1 to 32 letters, digits, '_', '$'
// or '.', so that it can never reach another entry of the store.
bool format_name_valid(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == '.';
  });
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Calls an item-store write or read with its fields as variable arguments.
using StoreRecordCall = int32_t (store::ItemStoreHost::*)(void*, const char*, va_list*);
// The item store takes a va_list, and this turns an ordinary argument list into one. The arguments
// must agree with the signature in type and order: "i" goes with the address of an int32_t, "*c"
// with an int32_t length and then the characters.
int32_t store_call(store::ItemStoreHost& stores, StoreRecordCall call, void* item,
                   const char* signature, ...) {
  va_list args;
  va_start(args, signature);
  const int32_t status = (stores.*call)(item, signature, &args);
  va_end(args);
  return status;
}

}  // namespace

// The state of one call, built by dispatch on its stack. The members may use s.open_ without a
// test, because dispatch refuses objects of an ended step before a handler runs. Statuses below
// zero are failures, and a member that fails has reported it through fail or as a message, apart
// from the store statuses passed on as they came.
struct Handlers {
  OutputSystem& s;
  HostObject* self;
  int64_t n;
  OutputAttribute* a;

  const OutputAttribute* key(uint16_t k) const { return find_key(n, a, k); }
  // An attribute that is absent and one with an empty text look the same here. Where the
  // difference counts, as for kKeyGroupText and kKeyFormat, the caller tests key() first.
  std::string text_of(uint16_t k) const {
    const OutputAttribute* x = key(k);
    return x != nullptr ? attr_text(*x) : std::string();
  }

  Node* current_group() { return s.open_groups_.empty() ? &s.open_->root : s.open_groups_.back(); }

  // Appends an empty node to the innermost open group. The pointer stays good as siblings are
  // added, since the parent holds pointers to its children. The node is in the document at once,
  // so a handler should finish its checks before calling this.
  Node* add_child(Node::Kind kind) {
    Node* parent = current_group();
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->parent = parent;
    Node* raw = node.get();
    parent->children.push_back(std::move(node));
    return raw;
  }

  // The object a key-0 (or other object) attribute names, when it is one of
  // this system's live objects of the kind wanted.
  HostObject* object_at(const OutputAttribute* x, ObjectKind kind) const {
    if (x == nullptr) {
      return nullptr;
    }
    HostObject* o = s.find(outattr::pointer_value(*x));
    return o != nullptr && o->kind == kind ? o : nullptr;
  }

  // --- 147: a child object ---
  int32_t create() {
    const std::string category = text_of(kKeyCategory);
    const std::string kind = text_of(kKeyKind);
    // key() gives const attributes, yet this one is written: it is the slot in the caller's array
    // where the new object is returned. It is checked before a node is made, so a call without it
    // leaves the tree as it was.
    OutputAttribute* out = const_cast<OutputAttribute*>(key(kKeyChild));
    if (out == nullptr) {
      return s.fail(kOutputMissingAttribute, "create without an output attribute (144)");
    }
    HostObject* child = nullptr;
    if (kind == "data" || kind == "factoid") {
      if (text_of(kKeyName).empty()) {
        return s.fail(kOutputMissingAttribute, "create of a table without a name (138)");
      }
      Node* node = add_child(Node::Kind::Table);
      node->name = text_of(kKeyName);
      node->label = text_of(kKeyLabel);
      node->category = category;
      node->template_name = text_of(kKeyTemplate);  // a factoid names its template here
      node->label2 = text_of(kKeyLabel2);
      node->by_line = s.by_line_;
      child = s.make_object(static_cast<int>(ObjectKind::Table), node);
      // The BY values are taken when the table is made and used when it is closed. If a new BY
      // group starts in between, the table still gets the values it was made under.
      child->by_values = s.by_values_;
    } else if (kind == "DOCUMENT") {
      child = s.make_object(static_cast<int>(ObjectKind::Document), nullptr);
    } else if ((category == "Format" && kind == "Stream") ||
               (category == "Stream" && kind == "Format")) {
      child = s.make_object(static_cast<int>(ObjectKind::Stream), nullptr);
    } else if (kind == "title") {
      child = s.make_object(static_cast<int>(ObjectKind::Title), nullptr);
      child->text = text_of(kKeyLineText);
    } else {
      return s.fail(kOutputNotAvailable, "objects of kind '" + kind + "' (category '" + category +
                                             "') are not available yet");
    }
    outattr::set_object(*out, &child->header);
    if (auto* extra = const_cast<OutputAttribute*>(key(kKeyObjectOut))) {
      outattr::set_object(*extra, &child->header);
    }
    return 0;
  }

  // --- 300: an output group ---
  int32_t open_group() {
    OutputAttribute* out = const_cast<OutputAttribute*>(key(kKeyChild));
    if (out == nullptr) {
      return s.fail(kOutputMissingAttribute, "group without an output attribute (144)");
    }
    Node* node = add_child(Node::Kind::Group);
    node->name = text_of(kKeyName);
    node->label = text_of(kKeyLabel);
    if (key(kKeyGroupText) != nullptr) {
      node->label2 = text_of(kKeyGroupText);
    }
    HostObject* g = s.make_object(static_cast<int>(ObjectKind::Group), node);
    // From here until the group ends, new nodes become its children.
    s.open_groups_.push_back(node);
    outattr::set_object(*out, &g->header);
    return 0;
  }

  // --- 358: a text line ---
  int32_t text_line() {
    Node* node = add_child(Node::Kind::TextLine);
    node->text = text_of(kKeyLineText);
    return 0;
  }

  // --- 422: register a table under a template ---
  int32_t register_table() {
    OutputAttribute* out = nullptr;
    const OutputAttribute* in = nullptr;
    // The same key comes twice, and position tells the two apart: the first is the slot for the
    // new registration, the second names the table. Swapping them in the array would make the
    // lookup below fail.
    for (int64_t i = 0; i < n; ++i) {
      if (a[i].key != kKeyObject) {
        continue;
      }
      if (out == nullptr) {
        out = &a[i];
      } else if (in == nullptr) {
        in = &a[i];
      }
    }
    HostObject* table = object_at(in, ObjectKind::Table);
    if (out == nullptr || table == nullptr) {
      return s.fail(kOutputUnknownObject, "register without a table of this step");
    }
    Node* t = table->node;
    if (t->registered) {
      return s.fail(kOutputWrongState, "table '" + t->name + "' registered twice");
    }
    t->registered = true;
    // Replaces the template name that create may have stored, even when the registration gives
    // none.
    t->template_name = text_of(kKeyTemplate);
    collect_dynamics(n, a, &t->dynamics);  // named values given with the registration
    if (key(kKeyPhantom) != nullptr) {
      t->plot_data = true;
    }
    HostObject* reg = s.make_object(static_cast<int>(ObjectKind::Registration), nullptr);
    reg->target = t;
    outattr::set_object(*out, &reg->header);
    // When a slot is given, the caller's variable also receives the address of the registration.
    // That address is the data reference which graph, combine_data and open_view later look up.
    if (const OutputAttribute* slot = key(kKeyPlotWorkArea)) {
      if (void* p = outattr::pointer_value(*slot)) {
        const void* ref = &reg->header;
        std::memcpy(p, &ref, sizeof ref);
      }
    }
    return 0;
  }

  // --- 428: publish a registration, with its title ---
  int32_t publish() {
    HostObject* reg = object_at(key(kKeyObject), ObjectKind::Registration);
    if (reg == nullptr) {
      return s.fail(kOutputUnknownObject, "publish without a registration of this step");
    }
    Node* t = reg->target;
    if (t->published) {
      return s.fail(kOutputWrongState, "table '" + t->name + "' published twice");
    }
    // The title is checked before the table is marked as published, so a call refused for its
    // title can be repeated. Marking first would turn the second attempt into "published twice".
    if (const OutputAttribute* x = key(kKeyTitleObject)) {
      HostObject* title = object_at(x, ObjectKind::Title);
      if (title == nullptr) {
        return s.fail(kOutputUnknownObject, "publish with a title that is not a title object");
      }
      t->title = title->text;
    }
    t->published = true;
    t->titles = titles_in_effect(s.session_, s.by_title_);
    return 0;
  }

  // --- 435: a new BY line is in the titles ---
  int32_t by_line() {
    std::string line;
    // The loop goes on after a match, so the last title line that is not blank is taken as the BY
    // line.
    for (const std::string& l : s.session_.titles().lines) {
      if (!trim_right(l).empty()) {
        line = l;
      }
    }
    // Two forms are kept: by_title_ is the whole line, which titles_in_effect compares with, and
    // by_line_ is the text without the rule around it. For "--- A=1 ---" b is 4 and e is 6, so
    // three characters remain, "A=1". A line of dashes alone gives an empty BY line.
    s.by_title_ = trim_right(line);
    const size_t b = line.find_first_not_of(" -");
    const size_t e = line.find_last_not_of(" -");
    s.by_line_ = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    Node* node = add_child(Node::Kind::ByLine);
    node->text = s.by_line_;
    return 0;
  }

  // The plot data a graph record names: a registration's table, or a table
  // of this step itself; null for anything else.
  const Node* data_node(const void* ref) const {
    HostObject* o = ref != nullptr ? s.find(ref) : nullptr;
    if (o == nullptr) return nullptr;
    if (o->kind == ObjectKind::Registration) return o->target;
    return o->kind == ObjectKind::Table ? o->node : nullptr;
  }

  // --- 2826, 4660: graphs. The data come as a counted array of data
  // references (2829 or 2978), as one data object (307), or, in a grouped box
  // plot, as one reference under 2829 typed as a string. 2979 and 2980 name
  // the data of a composite graph by a text or by a data reference. Every
  // reference must name data of this step: otherwise nothing is captured.
  // A graph's data given as a data set (a view, or a set the procedure
  // wrote): its rows are copied into a plot-data table of the document, as
  // the data set is closed once the graph is made.
  const Node* data_set_node(const void* ref) {
    DataSetObject* ds = ref != nullptr ? data_host(s.session_).live(ref) : nullptr;
    // A data set whose rows went to its file has none here to copy.
    if (ds == nullptr || !ds->rows_held()) return nullptr;
    // The table is added to the current group while the graph's attributes are still being read,
    // so it stands in the document ahead of the graph that draws it.
    Node* node = add_child(Node::Kind::Table);
    node->name = ds->member;
    node->plot_data = true;
    node->registered = true;
    node->state = Node::TableState::Closed;
    node->by_line = s.by_line_;
    fill_table_from_data_set(*ds, node);
    return node;
  }

  // --- 708: a view of registered plot data (784, the data handle), keeping
  // the rows the options text (105) chooses; the view's handle goes to the
  // slot at 321. 494 releases the view whose handle is at 321.
  int32_t open_view() {
    const OutputAttribute* handle = key(kKeyPlotWorkArea);
    const OutputAttribute* slot = key(kKeyDataSetSlot);
    if (handle == nullptr || slot == nullptr || outattr::pointer_value(*slot) == nullptr) {
      return s.fail(kOutputMissingAttribute, "view without its data (784) or slot (321)");
    }
    // Here the value of 784 is the data reference itself, whereas register_table and combine_data
    // take under the same key the address of a variable to fill.
    const Node* table = data_node(outattr::pointer_value(*handle));
    if (table == nullptr) {
      return s.fail(kOutputUnknownObject, "view of data this step did not register");
    }
    ViewOptions options;
    std::string problem;
    if (!parse_view_options(text_of(kKeyDataSetOptions), &options, &problem)) {
      return s.fail(kOutputBadValue, problem);
    }
    std::unique_ptr<DataSetObject> view = view_of_table(*table, options, &problem);
    if (view == nullptr) return s.fail(kOutputBadValue, problem);
    // The data host takes over the view. The module gets the address of its header, and
    // release_view looks the view up again by that address.
    DataSetObject* ds = data_host(s.session_).adopt_view(std::move(view), table->name);
    HostDataSet* out = &ds->header;
    std::memcpy(outattr::pointer_value(*slot), &out, sizeof out);
    return 0;
  }

  int32_t release_view() {
    const OutputAttribute* slot = key(kKeyDataSetSlot);
    void* p = slot != nullptr ? outattr::pointer_value(*slot) : nullptr;
    if (p == nullptr) return s.fail(kOutputMissingAttribute, "view release without its slot (321)");
    HostDataSet* ds = nullptr;
    std::memcpy(&ds, p, sizeof ds);
    DataHost& host = data_host(s.session_);
    DataSetObject* view = host.live(ds);
    // A data set opened for output is refused as well: this call closes views, and such a set is
    // still being written.
    if (view == nullptr || view->output) {
      return s.fail(kOutputUnknownObject, "release of a data set that is not an open view");
    }
    host.close(view);
    // The module's variable is cleared so that it no longer holds the address of the closed view.
    ds = nullptr;
    std::memcpy(p, &ds, sizeof ds);
    return 0;
  }

  // Reads and checks the attributes first and makes the Graph node after them, so a refused call
  // leaves no graph node behind. Data references are kept in the order of the attributes, and the
  // entries of one array in their own order.
  int32_t graph() {
    std::vector<const Node*> data;
    std::string data_texts[2];
    for (int64_t i = 0; i < n; ++i) {
      const OutputAttribute& x = a[i];
      if ((x.key == kKeyGraphArray || x.key == kKeyPhantomArray) && x.type == kAttrArray) {
        const auto* refs = static_cast<void* const*>(outattr::array_pointer(x));
        const int64_t count = outattr::array_count(x);
        if (count < 0 || (count > 0 && refs == nullptr)) {
          return s.fail(kOutputBadValue,
                        "graph with a bad data array (" + std::to_string(x.key) + ")");
        }
        for (int64_t j = 0; j < count; ++j) {
          const Node* d = data_node(refs[j]);
          if (d == nullptr) {
            return s.fail(kOutputUnknownObject, "graph data (" + std::to_string(x.key) +
                                                    ") names an object this step did not make");
          }
          data.push_back(d);
        }
      } else if (x.key == kKeyGraphArray || x.key == kKeyGraphValue) {
        const Node* d = data_node(outattr::pointer_value(x));
        // A data set is accepted under 307 alone. Under 2829 and 2978 a reference has to name a
        // registration or a table.
        if (d == nullptr && x.key == kKeyGraphValue) d = data_set_node(outattr::pointer_value(x));
        if (d == nullptr) {
          return s.fail(kOutputUnknownObject, "graph data (" + std::to_string(x.key) +
                                                  ") names an object this step did not make");
        }
        data.push_back(d);
      } else if (x.key == kKeyGraphPart && outattr::array_count(x) != 0 &&
                 (outattr::array_count(x) < 0 || outattr::array_pointer(x) == nullptr)) {
        return s.fail(kOutputBadValue, "graph with a bad dynamics list (174)");
      } else if (x.key == kKeyGraphText2979 || x.key == kKeyGraphText2980) {
        std::string& t = data_texts[x.key == kKeyGraphText2979 ? 0 : 1];
        // The lookup comes first because the attribute may hold a data reference or a text. A
        // reference gives the name of its table. An attribute typed as an object that the lookup
        // does not find is an error, and anything else is read as text.
        if (const Node* d = data_node(outattr::pointer_value(x))) {
          t = d->name;
        } else if (x.type == kAttrObject) {
          return s.fail(kOutputUnknownObject, "graph data (" + std::to_string(x.key) +
                                                  ") names an object this step did not make");
        } else {
          t = attr_text(x);
        }
      }
    }
    Node* node = add_child(Node::Kind::Graph);
    node->name = text_of(kKeyName);
    node->label = text_of(kKeyLabel);
    node->label2 = text_of(kKeyLabel2);
    node->template_name = text_of(kKeyTemplate);
    node->by_line = s.by_line_;
    node->data = std::move(data);
    node->data_name = data_texts[0];
    node->data_label = data_texts[1];
    node->group_column = text_of(kKeyGroupDynamic);
    if (const OutputAttribute* mode = key(kKeyDynamicsCount)) {
      node->groups_per_graph = outattr::int_value(*mode);
    }
    // The named values given directly are stored first and those of the dynamics lists after them.
    // The order counts, because a lookup by name takes the last one set.
    collect_dynamics(n, a, &node->dynamics);
    for (int64_t i = 0; i < n; ++i) {
      if (a[i].key == kKeyGraphPart && a[i].type == kAttrPlotRecord) {
        collect_dynamics(outattr::array_count(a[i]),
                         static_cast<const OutputAttribute*>(outattr::array_pointer(a[i])),
                         &node->dynamics);
      }
    }
    return 0;
  }

  // --- 943: one plot data set made of several: the rows of each, in turn,
  // under the union of their columns (by name); a value a data set does not
  // have is null. The data reference of the new set goes to the 784 slot.
  int32_t combine_data() {
    const OutputAttribute* list = key(kKeyGraphArray);
    const OutputAttribute* slot = key(kKeyPlotWorkArea);
    if (list == nullptr || list->type != kAttrArray || slot == nullptr) {
      return s.fail(kOutputMissingAttribute,
                    "combined plot data without its data (2829) or slot (784)");
    }
    // The references are resolved before the new table is added, so a bad one leaves no half-made
    // table in the document.
    std::vector<const Node*> sources;
    const auto* refs = static_cast<void* const*>(outattr::array_pointer(*list));
    for (int64_t j = 0; j < outattr::array_count(*list); ++j) {
      HostObject* r = refs != nullptr ? s.find(refs[j]) : nullptr;
      if (r == nullptr || r->kind != ObjectKind::Registration) {
        return s.fail(kOutputUnknownObject,
                      "combined plot data names data this step did not register");
      }
      sources.push_back(r->target);
    }
    Node* node = add_child(Node::Kind::Table);
    node->name = text_of(kKeyName);
    node->label = text_of(kKeyLabel);
    node->plot_data = true;
    node->registered = true;
    node->state = Node::TableState::Closed;
    node->by_line = s.by_line_;
    // The rows are gathered as plain vectors because the columns are known in full only after the
    // last source, and a row in Rows cannot be widened later.
    std::vector<std::vector<Value>> combined;
    for (const Node* src : sources) {
      // map gives, for each column of this source, its place in the union. With sources (X, Y) and
      // (Y, Z), the second has the map 1, 2, so its row (5, 7) becomes (null, 5, 7).
      std::vector<size_t> map;
      for (const Column& c : src->columns) {
        int j = node->column_index(c.name);
        if (j < 0) {
          node->columns.push_back(c);
          // The combined rows are copied values and no row is emitted into this table, so the
          // address in the procedure's memory is not carried over.
          node->columns.back().address = nullptr;
          j = static_cast<int>(node->columns.size()) - 1;
        }
        map.push_back(static_cast<size_t>(j));
      }
      combined.reserve(combined.size() + src->rows.size());
      for (const auto& row : src->rows) {
        std::vector<Value>& r = combined.emplace_back(node->columns.size());
        for (size_t k = 0; k < row.size() && k < map.size(); ++k) {
          r[map[k]] = row[k];
        }
      }
    }
    for (auto& row : combined) {
      // Rows of earlier sources are shorter than the final column list; the places added here are
      // null. In the example above, a row (1, 2) of the first source becomes (1, 2, null).
      row.resize(node->columns.size());
      node->rows.push_back(row);
    }
    HostObject* reg = s.make_object(static_cast<int>(ObjectKind::Registration), nullptr);
    reg->target = node;
    if (void* p = outattr::pointer_value(*slot)) {
      const void* ref = &reg->header;
      std::memcpy(p, &ref, sizeof ref);
    }
    return 0;
  }

  // --- format streams: 3544 selects a format by name. The host's formats
  // are its own (BEST, w.d, F, $w., DATETIME): they need no saving (3541),
  // and a name the host does not know cannot be selected. 899 saves the
  // selected format into an item store: an item named after the format in
  // the store's "_formats_" directory, holding its name as a counted text.
  // 136 loads such an item back: a format the host knows loads as it is; the
  // host has no user formats, so any other definition is refused.
  int32_t select_format() {
    const std::string name = text_of(kKeyName);
    if (!host_format_known(name)) {
      // A failed selection also drops the one before it, so a following save is refused instead of
      // storing a format the caller no longer means. The status is returned without an error
      // message.
      self->text.clear();
      return kFormatNotSelectable;
    }
    self->text = name;
    return 0;
  }

  int32_t save_format() {
    if (self->text.empty()) {
      return s.fail(kOutputWrongState, "format saved before a format was selected");
    }
    const OutputAttribute* root = key(kKeyStoreHandle);
    const std::string path = text_of(kKeyName);
    const std::string prefix = "_formats_\\";
    // For the path "_formats_\BEST12." the name is "BEST12.". A path without the prefix gives an
    // empty name, which format_name_valid refuses below.
    const std::string name =
        path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
    if (root == nullptr || outattr::pointer_value(*root) == nullptr) {
      return s.fail(kOutputMissingAttribute, "format saved without a store (510)");
    }
    // The path names the selected format below "_formats_" and nothing else.
    if (!format_name_valid(name) || upper(name) != upper(self->text)) {
      return s.fail(kOutputBadValue, "format path '" + path + "' does not name the format '" +
                                         self->text + "' in _formats_");
    }
    store::ItemStoreHost& stores = item_store_host(s.session_);
    void* dir = nullptr;
    void* item = nullptr;
    // The directory is opened first and the item within it. The 9 is the length of "_formats_" and
    // has to change together with that text.
    int32_t st = stores.open(outattr::pointer_value(*root), &dir, "_formats_", 9, nullptr,
                             kStoreKindDirectory, kStoreAccessUpdate, nullptr);
    if (st == 0) {
      // The name is stored in upper case, as the item's name and as its content; load_format
      // compares the two without regard to case.
      const std::string stored = upper(name);
      st = stores.open(dir, &item, stored.data(), static_cast<int32_t>(stored.size()), nullptr,
                       kStoreKindItem, kStoreAccessWrite, nullptr);
      if (st == 0)
        st = store_call(stores, &store::ItemStoreHost::write, item, "*c",
                        static_cast<int32_t>(stored.size()), stored.data());
      if (item != nullptr) {
        // The item is closed after a failed write too. A failure to close is reported only when
        // nothing failed before it, so the caller sees the first cause.
        const int32_t c = stores.close(item, kStoreCloseItem);
        if (st == 0) st = c;
      }
      stores.close(dir, kStoreCloseItem);
    }
    return st;
  }

  int32_t load_format() {
    const OutputAttribute* dir = key(kKeyStoreHandle);
    const std::string name = text_of(kKeyName);
    const OutputAttribute* number = key(kKeyEntryNumber);
    if (dir == nullptr || outattr::pointer_value(*dir) == nullptr) {
      return s.fail(kOutputMissingAttribute, "format loaded without a directory (510)");
    }
    if (!format_name_valid(name)) {
      return refuse_format(name, "its name is not a format name");
    }
    store::ItemStoreHost& stores = item_store_host(s.session_);
    // Without an entry number, instance 1 of the item is opened.
    int32_t instance = number != nullptr ? outattr::int_value(*number) : 1;
    void* item = nullptr;
    int32_t st = stores.open(outattr::pointer_value(*dir), &item, name.data(),
                             static_cast<int32_t>(name.size()), &instance, kStoreKindItem,
                             kStoreAccessRead, nullptr);
    // A failure to open goes back as the store's own status, without a message. From here on the
    // item is open, and it is closed before the refusals below.
    if (st != 0) return st;
    int32_t length = 0;
    std::string stored;
    st = store_call(stores, &store::ItemStoreHost::read, item, "i", &length);
    // The length comes from the store and is checked before it sizes the buffer. The limit of 32
    // is the one format_name_valid sets for names, so what save_format writes passes here.
    if (st == 0 && (length < 1 || length > 32)) st = kStoreStatusDamaged;
    if (st == 0) {
      stored.resize(static_cast<size_t>(length));
      st = store_call(stores, &store::ItemStoreHost::read, item, "*c", length, stored.data());
    }
    stores.close(item, kStoreCloseItem);
    if (st != 0) return refuse_format(name, "its definition cannot be read", st);
    // The content has to repeat the item's name, and the format has to be one the host knows. This
    // is how an item holding some other definition is told from one written by save_format.
    if (upper(stored) != upper(name) || !host_format_known(stored)) {
      return refuse_format(name, "it is no format of this host, which has no user formats");
    }
    return 0;
  }

  // A stored format that cannot be loaded: an error naming it, and a failure
  // status.
  int32_t refuse_format(const std::string& name, const std::string& why,
                        int32_t status = kOutputBadValue) {
    s.session_.issue_message(
        kGroupHost, kMsgProcedureError,
        ("The stored format '" + name + "' cannot be loaded: " + why + ".").c_str());
    return status;
  }

  // --- 338: a column ---
  int32_t define_column() {
    // A column is put together in c and appended at the end, so a refused definition leaves the
    // table's column list as it was.
    Node* t = self->node;
    if (t->state != Node::TableState::Defining) {
      return s.fail(kOutputWrongState,
                    "column defined after the columns of '" + t->name + "' ended");
    }
    Column c;
    const OutputAttribute* type = key(kKeyColumnType);
    const OutputAttribute* var_attr = key(kKeyVariable);
    const auto* var =
        var_attr != nullptr
            ? static_cast<const VariableDescriptor*>(outattr::pointer_value(*var_attr))
            : nullptr;
    // An explicit type wins over the one the variable implies. With a variable alone, a numeric
    // one is read as a double and any other as characters.
    if (type != nullptr) {
      const int32_t ty = outattr::int_value(*type);
      if (!known_column_type(ty)) {
        return s.fail(kOutputBadValue, "column type " + std::to_string(ty) + " of table '" +
                                           t->name + "' is not known");
      }
      c.type = static_cast<ColumnType>(ty);
    } else if (var != nullptr) {
      c.type = var->type == kVarNumeric ? ColumnType::Double : ColumnType::Character;
    } else {
      return s.fail(kOutputMissingAttribute,
                    "column of '" + t->name + "' without a type (103) or variable (2224)");
    }
    const OutputAttribute* address = key(kKeyValueAddress);
    if (address == nullptr) {
      return s.fail(kOutputMissingAttribute, "column of '" + t->name + "' without an address");
    }
    // The address is kept and read again at each emit_row, so the memory behind it must stay valid
    // until the last row. The attribute is required, but a null address is accepted and gives null
    // values.
    c.address = outattr::pointer_value(*address);
    c.name = text_of(kKeyName);
    if (var != nullptr) {
      c.variable = std::string(var->name != nullptr ? var->name : "",
                               static_cast<size_t>(std::max<int16_t>(var->name_length, 0)));
      if (c.name.empty()) {
        c.name = c.variable;
      }
      if (descriptor_has_format(*var) && var->format_name != nullptr) {
        // The descriptor's format name is read as a field of 32 characters, and trim_right takes
        // off the blanks or NULs that fill it up.
        c.format = trim_right(std::string(var->format_name, 32));
        c.format_width = var->format_width;
        c.decimals = var->format_decimals;
      }
    }
    if (c.name.empty()) {
      return s.fail(kOutputMissingAttribute, "column of '" + t->name + "' without a name");
    }
    c.label = text_of(kKeyLabel);
    c.template_name = text_of(kKeyTemplate);
    // The explicit attributes are applied after the variable's, so they win: a variable format of
    // width 8 with a format width attribute of 10 gives 10. Moving these lines above the
    // variable's block would reverse that.
    if (const OutputAttribute* x = key(kKeyWidth)) c.width = outattr::int_value(*x);
    if (const OutputAttribute* x = key(kKeyFormatWidth)) c.format_width = outattr::int_value(*x);
    if (const OutputAttribute* x = key(kKeyDecimals)) c.decimals = outattr::int_value(*x);
    if (const OutputAttribute* x = key(kKeyColumnOption)) c.option = outattr::int_value(*x);
    if (key(kKeyFormat) != nullptr) c.format = text_of(kKeyFormat);
    // Without a width of its own the column takes the variable's length. A width of 0 would make
    // bound_text return an empty text for each row.
    if (c.type == ColumnType::Character && c.width <= 0 && var != nullptr) {
      c.width = var->length;
    }
    collect_dynamics(n, a, &c.dynamics);
    t->columns.push_back(std::move(c));
    return 0;
  }

  // Fixes the column list: rows are accepted from here on, and define_column is refused. That
  // keeps the number of values the same in each row the table emits.
  int32_t end_columns() {
    Node* t = self->node;
    if (t->state != Node::TableState::Defining) {
      return s.fail(kOutputWrongState, "table '" + t->name + "' defined twice");
    }
    t->state = Node::TableState::Rows;
    return 0;
  }

  int32_t emit_row() {
    Node* t = self->node;
    if (t->state != Node::TableState::Rows) {
      return s.fail(kOutputWrongState,
                    t->state == Node::TableState::Defining
                        ? "row of '" + t->name + "' emitted before its columns ended"
                        : "row of '" + t->name + "' emitted after it was closed");
    }
    // begin_row records where the row starts among the table's values, so it has to come before
    // the first value. The values follow in column order, one per column.
    t->rows.begin_row();
    for (const Column& c : t->columns) {
      add_bound(c, &t->rows);
    }
    return 0;
  }

  // Closing is allowed while the columns are still being defined, so a table that holds labelled
  // values alone needs no end_columns.
  int32_t close_table() {
    Node* t = self->node;
    if (t->state == Node::TableState::Closed) {
      return s.fail(kOutputWrongState, "close of the closed table '" + t->name + "'");
    }
    t->state = Node::TableState::Closed;
    // The BY columns go in after the last row. Added earlier, they would be part of the columns
    // emit_row walks through, and it would try to read their values from addresses as well.
    if (self->by_values != nullptr) add_by_columns(*self->by_values, t);
    return 0;
  }

  // Accepted while the table is being defined and while it takes rows, but not after it is closed.
  // The format width and decimals keep their defaults (0 and -1) when they are not given.
  int32_t labelled_value() {
    Node* t = self->node;
    if (t->state == Node::TableState::Closed) {
      return s.fail(kOutputWrongState,
                    "labelled value added to the closed table '" + t->name + "'");
    }
    const OutputAttribute* v = key(kKeyValue);
    if (v == nullptr) {
      return s.fail(kOutputMissingAttribute, "labelled value without a value (287)");
    }
    LabelledValue lv{text_of(kKeyLabel), attr_value(*v)};
    if (const OutputAttribute* x = key(kKeyFormatWidth)) lv.format_width = outattr::int_value(*x);
    if (const OutputAttribute* x = key(kKeyDecimals)) lv.decimals = outattr::int_value(*x);
    t->values.push_back(std::move(lv));
    return 0;
  }

  // Adds to the dynamics already there, those of the registration among them, and does not depend
  // on the table's state.
  int32_t set_dynamics() {
    collect_dynamics(n, a, &self->node->dynamics);
    return 0;
  }

  // --- generic entries ---
  int32_t set_attributes() {
    Node* node = self->node;
    if (node == nullptr) {
      return s.fail(kOutputNotAvailable, "set on an object without attributes");
    }
    for (int64_t i = 0; i < n; ++i) {
      switch (a[i].key) {
        case kKeyLabel2:
          node->label2 = attr_text(a[i]);
          break;
        case kKeyLabel:
          node->label = attr_text(a[i]);
          break;
        case kKeyTableOption332:
        case kKeyTableOption333:
        case kKeyTableOption336:
          node->options[a[i].key] = outattr::int_value(a[i]);
          break;
        default:
          return s.fail(kOutputNotAvailable,
                        "attribute " + std::to_string(a[i].key) + " cannot be set");
      }
    }
    return 0;
  }

  // Answers are written back into the caller's attributes. The question about saving a format has
  // an answer for stream objects alone.
  int32_t query_attributes() {
    for (int64_t i = 0; i < n; ++i) {
      if (a[i].key == kKeyGraphics) {
        outattr::set_second_int(a[i], s.graphics_on() ? 1 : 0);  // graphs are captured
      } else if (a[i].key == kKeyFormatNoSave && self->kind == ObjectKind::Stream) {
        // The selected format is one of the host's own: nothing to save.
        if (a[i].type == kAttrIntPair) {
          outattr::set_second_int(a[i], 1);
        } else {
          outattr::put(a[i], 8, int32_t{1});
        }
      } else {
        return s.fail(kOutputNotAvailable,
                      "attribute " + std::to_string(a[i].key) + " cannot be queried");
      }
    }
    return 0;
  }

  int32_t end_object() {
    if (self->kind == ObjectKind::Table) {
      // A factoid is closed (299) and then ended: the end of a closed table
      // only ends the object.
      return self->node->state == Node::TableState::Closed ? 0 : close_table();
    }
    if (self->kind == ObjectKind::Group) {
      // Ending a group also ends the groups opened inside it: with A, B and C open, the end of B
      // leaves A. A later end of C is then refused, as C is no longer on the stack.
      auto it = std::find(s.open_groups_.begin(), s.open_groups_.end(), self->node);
      if (it == s.open_groups_.end()) {
        return s.fail(kOutputWrongState,
                      "end of the group '" + self->node->name + "' that is not open");
      }
      s.open_groups_.erase(it, s.open_groups_.end());
      return 0;
    }
    return 0;
  }
};

// The single entry for calls from the module. The checks run from the object to the array to its
// attributes, and a handler runs after they have all passed. Negative method numbers are the
// generic operations, positive ones the numbered methods.
int32_t OutputSystem::dispatch(OutputObject* object, int32_t method, int64_t count,
                               OutputAttribute* attrs) {
  HostObject* self = find(object);
  if (self == nullptr) {
    return fail(kOutputUnknownObject, method_name(method) + " on an object this host did not make");
  }
  if (self->ended) {
    return fail(kOutputWrongState,
                method_name(method) + " on an object that was ended or belongs to an ended step");
  }
  if (count < 0 || (count > 0 && attrs == nullptr)) {
    return fail(kOutputBadValue, method_name(method) + " with a bad attribute array");
  }
  // The whole array is checked before a handler sees it. The handlers rely on this when they read
  // a value by its key without testing its type, so a new key has to get its entry in the key
  // table first.
  for (int64_t i = 0; i < count; ++i) {
    const OutputKeyInfo* info = output_key_info(attrs[i].key);
    if (info == nullptr) {
      return fail(kOutputUnknownKey, method_name(method) + ": attribute key " +
                                         std::to_string(attrs[i].key) + " is not known");
    }
    if (!output_key_allows(*info, attrs[i].type)) {
      return fail(kOutputWrongType, method_name(method) + ": attribute key " +
                                        std::to_string(attrs[i].key) + " does not take type " +
                                        std::to_string(attrs[i].type));
    }
  }
  Handlers h{*this, self, count, attrs};
  switch (method) {
    case -kOutputOpSet:
      return h.set_attributes();
    case -kOutputOpQuery:
      return h.query_attributes();
    case -kOutputOpEnd: {
      const int32_t st = h.end_object();
      // A failed end leaves the object usable. A table is not marked even after a successful end:
      // its Closed state refuses rows and columns, while dynamics may still be set and a second
      // end returns 0.
      if (st >= 0 && self->kind != ObjectKind::Table) {
        self->ended = true;
      }
      return st;
    }
    case kMethodCreate:
      return h.create();
    case kMethodOpenGroup:
      return h.open_group();
    case kMethodTextLine:
      return h.text_line();
    case kMethodRegister:
      return h.register_table();
    case kMethodPublish:
      return h.publish();
    case kMethodByLine:
      return h.by_line();
    case kMethodCreateGraph:
    case kMethodGraphDynamics:
      return h.graph();
    case kMethodPhantom:
      return h.combine_data();
    case kMethodOpenView:
      return h.open_view();
    case kMethodReleaseView:
      return h.release_view();
    case kMethodFormatSelect:
      return h.select_format();
    case kMethodFormatSave:
      return h.save_format();
    case kMethodFormatLoad:
      return h.load_format();
    case kMethodDataSetOutput:
      return 0;  // the captured data is already the data set
    case kMethodDefineColumn:
      return h.define_column();
    case kMethodEndColumns:
      return h.end_columns();
    case kMethodEmitRow:
      return h.emit_row();
    case kMethodClose:
      return h.close_table();
    case kMethodLabelledValue:
      return h.labelled_value();
    case kMethodSetDynamics:
      return h.set_dynamics();
    default:
      return fail(kOutputNotAvailable, method_name(method) + " is not available yet");
  }
}

}  // namespace qor::output
