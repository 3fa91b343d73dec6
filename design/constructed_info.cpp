// The information tables of constructed effects: how each effect was built.
// One group "ConstructedEffectInfo", in it one group per effect with its
// tables: the level lists of MM and COLLECTION effects, the details and the
// scaling of POLYNOMIAL effects, the knots and basis details of SPLINE
// effects, and the lag information and subject tables of LAG effects.
//
// Every output call goes through the object's method table; a negative
// status goes to the status check, which lets the one tolerated class pass
// and ends the step otherwise.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "design/constructed.h"
#include "engine/kernel/status.h"
#include "engine/kernel/text.h"
#include "engine/kernel/ztree.h"
#include "engine/output/object_call.h"
#include "engine/output/output_table.h"
#include "host/missing.h"
#include "host/services.h"

namespace {

// Writes the tables that describe how constructed effects were built, walking the
// constructed-effect array and choosing a writer by the effect's kind. A writer creates its table
// through Table or Factoid, binds columns to the addresses of its own local variables, then loops:
// it sets those variables and emits a row, which takes the values from the bound addresses. So
// bound variables and buffers must keep their place until the table is closed. Calls must run in
// the order create, columns, finish_columns, rows, close, and an opened group must be ended after
// its tables. The two lag design writers share the row walk in lag_rows and differ in showing
// level numbers or raw values.
constexpr int32_t kLabels = kMessageGroupConstructedInfo;
// Room for the composed level list of an MM or COLLECTION effect.
constexpr int32_t kLevelRoom = 253;

using Attrs = std::vector<OutputAttribute>;

// An empty attribute list is passed as a count of 0 with a null pointer. A negative status that
// the check tolerates comes back to the caller, so a return from here does not prove that the
// method succeeded.
int32_t call(OutputObject* object, int32_t method, Attrs a) {
  const int32_t status = object_call_method(object, nullptr, method, static_cast<int64_t>(a.size()),
                                            a.empty() ? nullptr : a.data());
  if (status < 0) status_check_or_abort(status);
  return status;
}

// Calls a method whose first attribute receives an object.
void* call_for_object(OutputObject* object, int32_t method, Attrs a) {
  const int32_t status =
      object_call_method(object, nullptr, method, static_cast<int64_t>(a.size()), a.data());
  if (status < 0) status_check_or_abort(status);
  // The called method writes its result into the attribute array, which is why the array is
  // searched after the call. The first attribute with a child or object key wins, so a caller that
  // also passes an object as input must place the null receiving attribute before it, as
  // finish_columns does.
  for (const OutputAttribute& x : a) {
    if (x.key == kKeyChild || x.key == kKeyObject) return outattr::pointer_value(x);
  }
  return nullptr;
}

// A null object is accepted and counts as status 0, so callers can end a group or factoid without
// testing whether it was created.
int32_t end_object(OutputObject* object) {
  if (object == nullptr) return 0;
  const int32_t status = object_end(object);
  if (status < 0) status_check_or_abort(status);
  return status;
}

// The length is passed along with the text, so it does not depend on a terminator.
HostString* literal(const std::string& s) {
  return wqStringFromText(s.data(), static_cast<int32_t>(s.size()));
}
HostString* counted(int32_t length, const char* text) {
  return wqStringFormat("%*s", 3, length, text);
}
HostString* label(int32_t number) { return wqStringFromMessage(kLabels, number); }
HostString* label_of(int32_t number, int32_t length, const char* text) {
  return wqStringFromMessageArgs(kLabels, number, length, text);
}

OutputAttribute name_attr(const std::string& n) { return outattr::string(kKeyName, literal(n)); }
OutputAttribute type_attr(int32_t t) { return outattr::integer(kKeyColumnType, t); }
OutputAttribute bound(const void* p) { return outattr::address(kKeyValueAddress, p); }
OutputAttribute template_attr(const std::string& t) {
  return outattr::string(kKeyTemplate, literal(t));
}
// A dynamic value is two attributes in a row, the name and then its value. They must stay adjacent
// and in this order in the list.
void named(Attrs& a, const std::string& n, OutputAttribute value) {
  a.push_back(outattr::string(kKeyDynamicName, literal(n)));
  a.push_back(value);
}
OutputAttribute int_value(int32_t v) { return outattr::integer(kKeyValue, v); }
OutputAttribute string_value(HostString* s) { return outattr::string(kKeyValue, s); }

const VariableDescriptor* descriptor_of(const ModelVariable& v) { return v.descriptor; }

// The descriptor's name comes with its own length and is copied by that length. A variable with no
// descriptor, no name or a length of 0 or less gives an empty string, which callers then use as a
// name of length 0.
std::string variable_name(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d == nullptr || d->name == nullptr || d->name_length <= 0) return std::string();
  return std::string(d->name, static_cast<size_t>(d->name_length));
}
HostString* host_name(const ModelVariable& v) {
  const std::string n = variable_name(v);
  return wqStringFormat("%*v", 3, static_cast<int32_t>(n.size()), n.c_str());
}

// One table of the protocol: create, columns, end, register (with "Header"),
// rows, close, publish.
struct Table {
  OutputObject* parent;
  // A stored model's BY group, whose values lead each row (null in the
  // fitting step, where the host adds them).
  EngineContext* by_group = nullptr;
  // Stays null until create succeeds. The other methods test it first, so after a creation that
  // gave no object they do nothing.
  OutputObject* table = nullptr;
  // Set by finish_columns and handed back to the parent in close, which publishes the table
  // through it.
  void* registration = nullptr;
  // Kept from create because finish_columns passes the same label text again as the dynamic value
  // "Header".
  HostString* header = nullptr;

  // Creates the table object on the parent and remembers the header text. The child attribute goes
  // in as null and comes back holding the new object.
  void create(const std::string& name, HostString* label2, HostString* label_text) {
    header = label_text;
    table = static_cast<OutputObject*>(call_for_object(
        parent, kMethodCreate,
        {outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "data", 4),
         outattr::object(kKeyChild, nullptr), outattr::integer(kKeyCreateFlag, -1), name_attr(name),
         outattr::string(kKeyLabel2, label2), outattr::string(kKeyLabel, label_text)}));
    // The BY columns are added straight after creation, before the writer defines its own, because
    // their values lead the row.
    if (table != nullptr && by_group != nullptr) {
      OutputTable by{};
      by.parent = parent;
      by.table = table;
      by.by_context = by_group;
      outtab_add_by_columns(&by);
    }
  }
  // Defines one column. Columns must be defined between create and finish_columns, which ends the
  // column list.
  void column(Attrs a) {
    if (table != nullptr) call(table, kMethodDefineColumn, std::move(a));
  }
  void int_column(const std::string& n, const int32_t* p) {
    column({type_attr(kColumnInt), name_attr(n), bound(p)});
  }
  void double_column(const std::string& n, const double* p) {
    column({type_attr(kColumnDouble), name_attr(n), bound(p)});
  }
  void letter_column(const std::string& n, const char* p) {
    column({type_attr(kColumnLetter), name_attr(n), bound(p)});
  }
  void text_column(const std::string& n, int32_t width, const char* p) {
    column({type_attr(kColumnChar), outattr::integer(kKeyWidth, width), name_attr(n), bound(p)});
  }
  // Sets one dynamic value on the table itself; the dynamics that belong to the registration go
  // through the extra argument of finish_columns instead.
  void named_value(const std::string& n, OutputAttribute value) {
    Attrs a;
    named(a, n, value);
    if (table != nullptr) call(table, kMethodSetDynamics, std::move(a));
  }
  // Ends the column list, then registers the table with its parent under the template path. No
  // column may be added afterwards, and rows come after this call.
  void finish_columns(const std::string& path, Attrs extra = {}) {
    if (table == nullptr) return;
    call(table, kMethodEndColumns, {});
    // Two object attributes with the same key: the null one receives the registration, the second
    // passes the table. call_for_object returns the first match, so swapping them would return the
    // table instead of the registration.
    Attrs a{outattr::object(kKeyObject, nullptr), outattr::object(kKeyObject, table)};
    named(a, "Header", string_value(header));
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(template_attr(path));
    registration = call_for_object(parent, kMethodRegister, std::move(a));
  }
  // Passes no values: the row is made from whatever the bound variables hold at this moment, so
  // they must be set before the call.
  void row() {
    if (table != nullptr) call(table, kMethodEmitRow, {});
  }
  // The table is closed first and then published on the parent through its registration, so
  // finish_columns must have run before.
  void close() {
    if (table == nullptr) return;
    call(table, kMethodClose, {});
    call(parent, kMethodPublish, {outattr::object(kKeyObject, registration)});
  }
};

// A factoid: created with its template, labelled rows, closed and ended.
struct Factoid {
  OutputObject* parent;
  OutputObject* object = nullptr;
  // The label text is passed twice, as child text and as label, while label2 goes in as the second
  // label. Unlike a Table, a factoid gets its template at creation and needs no column or
  // registration step.
  void create(const std::string& path, const std::string& name, HostString* label_text,
              HostString* label2) {
    object = static_cast<OutputObject*>(call_for_object(
        parent, kMethodCreate,
        {outattr::text(kKeyCategory, "rvt", 3), outattr::text(kKeyKind, "factoid", 7),
         outattr::object(kKeyChild, nullptr), template_attr(path),
         outattr::integer(kKeyCreateFlag, -1), name_attr(name),
         outattr::string(kKeyChildText, label_text), outattr::string(kKeyLabel, label_text),
         outattr::string(kKeyLabel2, label2)}));
  }
  // A factoid binds no addresses: the value travels with the call, so temporaries may be passed.
  void row(HostString* row_label, OutputAttribute value) {
    if (object != nullptr) {
      call(object, kMethodLabelledValue, {outattr::string(kKeyLabel, row_label), value});
    }
  }
  // Closes the factoid and also ends its object, so a factoid needs no end_object from the writer.
  void close() {
    if (object == nullptr) return;
    call(object, kMethodClose, {});
    end_object(object);
  }
};

// Opens a group on the output object and returns it; the caller must pass it to end_object once
// the tables inside are written. The extra attributes follow the fixed ones.
OutputObject* open_group(OutputObject* output, HostString* name, int32_t flag, Attrs extra) {
  Attrs a{outattr::object(kKeyChild, nullptr), outattr::string(kKeyName, name),
          outattr::pair(kKeyPlotGroupOption, 0, flag)};
  a.insert(a.end(), extra.begin(), extra.end());
  return static_cast<OutputObject*>(call_for_object(output, kMethodOpenGroup, std::move(a)));
}

std::string primary_name(const ConstructedEffectVar& e) {
  return e.primaryName != nullptr && e.primaryNameLength > 0
             ? std::string(e.primaryName, static_cast<size_t>(e.primaryNameLength))
             : std::string();
}
HostString* label_of_effect(int32_t number, const ConstructedEffectVar& e) {
  const std::string n = primary_name(e);
  return label_of(number, static_cast<int32_t>(n.size()), n.c_str());
}

// --- MM and COLLECTION ----------------------------------------------------------------

// The effect's column labels joined by its separator, within the room of
// kLevelRoom characters: a list that does not fit ends with "...".
std::string level_list(const ConstructedEffectVar& e) {
  // MM effects of a stored model may carry their level names only.
  char* const* texts = e.labels != nullptr ? e.labels : e.levelNames;
  // The lengths must come from the same source as the texts chosen above, because a label is cut
  // by its length and not by a terminator.
  const int32_t* lengths = e.labels != nullptr ? e.labelLengths : e.levelNameLengths;
  // A label without text or length counts as empty but still takes its place in the list, so the
  // separators keep the column positions visible. A negative length is treated as 0.
  const auto label_at = [&](int32_t c) {
    if (texts == nullptr || texts[c] == nullptr || lengths == nullptr) return std::string();
    return std::string(texts[c], static_cast<size_t>(std::max(lengths[c], 0)));
  };
  if (e.columnCount <= 0) return std::string();
  std::string text = label_at(0);
  // A first label longer than 253 characters gives an empty list rather than a cut one, and
  // write_level_info then leaves out the column "Values".
  if (static_cast<int32_t>(text.size()) > kLevelRoom) return std::string();
  int32_t room = kLevelRoom - static_cast<int32_t>(text.size());
  for (int32_t c = 1; c < e.columnCount; ++c) {
    const std::string next = label_at(c);
    text.push_back(static_cast<char>(e.levelSeparator));
    // The room counts the separator as well. After a first label of 200 characters the room is 53:
    // a next label of 51 is added and leaves 1, while one of 52 is replaced by "...". The
    // separator is already appended at this point, so the dots follow it.
    if (static_cast<int32_t>(next.size()) >= room - 1) {
      text += "...";
      break;
    }
    text += next;
    room -= static_cast<int32_t>(next.size()) + 1;
  }
  return text;
}

// Serves both MM and COLLECTION effects with one row: the number of columns and the joined labels.
// The kind decides the table name and the label number.
void write_level_info(OutputObject* out, EngineContext* by, const ConstructedEffectVar& e) {
  const bool mm = e.kind == kConstructedMM;
  const std::string values = level_list(e);
  const auto d = static_cast<int32_t>(values.size());
  const int32_t levels = e.columnCount;
  Table t{out, by};
  t.create(mm ? "MMLevelInfo" : "CollectionLevelInfo", label(907),
           label_of_effect(mm ? 906 : 908, e));
  t.int_column("Levels", &levels);
  // The column is as wide as the list itself, so an empty list would need a width of 0 and gets no
  // column. The string is bound directly and must not change before the row is written.
  if (d > 0) t.text_column("Values", d, values.data());
  // Caps the number given to the template at 50: a list of 120 characters gives 50, one of 30
  // gives 30. The column keeps its full width d either way.
  t.named_value("WD", int_value(std::min(d, 50)));
  t.finish_columns("Stat.VARSIFT.LevelInfo");
  t.row();
  t.close();
}

// --- POLYNOMIAL -------------------------------------------------------------------------

void write_polynomial(OutputObject* out, EngineContext* by, const ModelDescription* m,
                      const ConstructedEffectVar& e) {
  // Writes the details factoid first and then, if the polynomial is standardized, a scaling table
  // with one row per variable.
  const PolynomialDefinition* P = e.polynomial;
  if (P == nullptr) return;
  Factoid f{out};
  f.create("Stat.VARSIFT.PolynomialDetails", "PolynomialDetails", label_of_effect(950, e),
           label(963));
  f.row(label(951), int_value(P->variableCount));
  f.row(label(952), int_value(P->degree));
  // The shown count gets a row just when it differs from the degree, since otherwise it would
  // repeat the row above.
  if (P->shownCount != P->degree) f.row(label(953), int_value(P->shownCount));
  f.row(label(954), int_value(P->termCount));
  if (P->standardize != 0) {
    // A method outside 1 to 3 has no text: its row is left out.
    if (P->standardizeMethod >= 1 && P->standardizeMethod <= 3) {
      // The label number is computed from the method: 955 is the row's own label and methods 1, 2
      // and 3 take the texts 956, 957 and 958. New texts must keep this spacing.
      f.row(label(955), string_value(label(955 + P->standardizeMethod)));
    }
    // The same scheme starts at 959, so kinds 1 to 3 take the texts 960 to 962; a larger value has
    // no text and its row is left out.
    if (P->standardize <= 3) f.row(label(959), string_value(label(959 + P->standardize)));
  }
  f.close();
  // Without standardization there are no centres or scales to list, so the factoid is the whole
  // output.
  if (P->standardize == 0) return;

  // One row per variable of the polynomial. The member list begins with the
  // variables in order, also for the head of a split polynomial, whose own
  // term holds only the first of them.
  const int32_t variables = e.numericMembers != nullptr ? P->variableCount : 0;
  // The widest variable name sets the width of the text column, because one width has to serve all
  // rows.
  int32_t w = 0;
  for (int32_t j = 0; j < variables; ++j) {
    w = std::max<int32_t>(
        w, static_cast<int32_t>(variable_name(m->cont_vars[e.numericMembers[j]]).size()));
  }
  const int32_t method = P->standardizeMethod;
  const bool with_record = method == 1 || method == 2;
  // Sized once, with at least one character, because its address is bound below. The rows
  // overwrite it in place with padding; resizing it could move the text away from the bound
  // address.
  std::string name(static_cast<size_t>(std::max(w, 1)), ' ');
  double minimum = 0, maximum = 0, n_obs = 0, sum_freqs = 0, sum_weights = 0, sum = 0, sum_sq = 0,
         centre = 0, scale = 0;
  Table t{out, by};
  t.create("PolynomialScaling", label(941), label_of_effect(940, e));
  t.text_column("Variable", w, name.data());
  t.double_column("Minimum", &minimum);
  t.double_column("Maximum", &maximum);
  // Methods 1 and 2 take their figures from a record of the data, so the counts and sums get
  // columns for these two methods alone. The sum is shown when the polynomial has centres and the
  // sum of squares when it has scales.
  if (with_record) {
    t.double_column("nObs", &n_obs);
    t.double_column("SumFreqs", &sum_freqs);
    if (method == 2) t.double_column("SumWeights", &sum_weights);
    if (P->centres != nullptr) t.double_column("Sum", &sum);
    if (P->scales != nullptr) t.double_column("SumSq", &sum_sq);
  }
  if (P->centres != nullptr) t.double_column("Center", &centre);
  if (P->scales != nullptr) t.double_column("Scale", &scale);
  t.finish_columns("Stat.VARSIFT.PolynomialScaling");
  // Method 1 reads the plain record and method 2 the weighted one; other methods have no record.
  const StandardizationInfo* info =
      method == 1 ? m->standardization : (method == 2 ? m->standardization_weighted : nullptr);
  for (int32_t j = 0; j < variables; ++j) {
    const int32_t v = e.numericMembers[j];
    const ModelVariable& var = m->cont_vars[v];
    const double c = var.centre;
    const double s = var.scale;
    text_copy_padded(variable_name(var).c_str(), static_cast<int32_t>(variable_name(var).size()),
                     name.data(), static_cast<int32_t>(name.size()));
    // The variable's own centre and scale are the midrange and half the range, so centre 5 and
    // scale 3 give minimum 2 and maximum 8. They are separate from the polynomial's centres and
    // scales, which fill the last two columns.
    minimum = c - s;
    maximum = c + s;
    if (with_record && info != nullptr) {
      n_obs = info->obs_count;
      sum_freqs = info->sum_freqs;
      sum_weights = info->sum_weights;
      // The sums of the data about the centre the sums were taken about
      // (the midrange); a model without them (a store that lacks them)
      // shows them as missing.
      const double n = info->sum_weights;
      const bool sums = info->centered_sums != nullptr;
      // The sum of squares also needs the centred sums, because its formula uses s1.
      const bool squares = sums && info->centered_squares != nullptr;
      const double s1 = sums ? info->centered_sums[v] : 0.0;
      // Moves the sums back from the centre c to zero. The plain sum is n*c + s1, and the sum of
      // squares is c*(2*s1 + n*c) plus the centred squares. For the values 1, 2 and 6 with weight
      // 1, c is 3.5, s1 is -1.5 and the centred squares are 14.75: the sum is 10.5 - 1.5 = 9 and
      // the squares are 26.25 + 14.75 = 41.
      sum = sums ? n * c + s1 : missing::ordinary();
      sum_sq = squares ? c * (2 * s1 + n * c) + info->centered_squares[v] : missing::ordinary();
    }
    // The polynomial's arrays go by the position j within the polynomial, while the record's sums
    // above go by the variable's index v in the model. The two indexes must not be mixed.
    if (P->centres != nullptr) centre = P->centres[j];
    if (P->scales != nullptr) scale = P->scales[j];
    t.row();
  }
  t.close();
}

// --- LAG ------------------------------------------------------------------------------

void write_lag(OutputObject* out, EngineContext* by, ModelDescription* m, ConstructedEffectVar* e) {
  const LagDefinition* G = e->lag;
  if (G == nullptr) return;
  Factoid f{out};
  f.create("Stat.VARSIFT.LagInfo", "LagInfo", label_of_effect(980, *e), label(981));
  f.row(label(982), int_value(G->lag));
  f.row(label(983), string_value(host_name(m->class_vars[G->periodVariable])));
  f.row(label(984), string_value(host_name(m->class_vars[G->laggedVariable])));
  // The selector indexes the continuous variables, and -1 means there is none. An index outside
  // the model's variables also gives no row.
  if (G->tableSelector != -1 && G->tableSelector >= 0 && G->tableSelector < m->cont_var_count) {
    f.row(label(985), string_value(host_name(m->cont_vars[G->tableSelector])));
  }
  // A single key variable gets a label of its own; several keys share label 987, which is numbered
  // from 1. With no keys the loop writes nothing.
  if (G->keyCount == 1) {
    f.row(label(986), string_value(host_name(m->class_vars[G->keyVariables[0]])));
  } else {
    for (int32_t k = 0; k < G->keyCount; ++k) {
      f.row(wqStringFromMessageArgs(kLabels, 987, k + 1),
            string_value(host_name(m->class_vars[G->keyVariables[k]])));
    }
  }
  f.close();
  // The flag chooses what the subject table shows: level numbers counted from 1, or the raw values
  // of the variables.
  if (G->showLevels != 0) {
    write_lag_design_levels(out, e, m, by);
  } else {
    write_lag_design(out, e, m, by);
  }
}

// --- SPLINE ---------------------------------------------------------------------------

struct SplineWalk {
  const ModelDescription* m;
  int32_t self;  // the effect's position in the constructed-effect array
  const ConstructedEffectVar& e;
  const SplineDefinition& S;
  EngineContext* by_group;

  int32_t members() const { return std::max(e.inputCount, 0); }
  // How many constructed records of the group belong to one member: a group of 12 records with 3
  // members gives 4. knot uses this as the stride from one member's records to the next.
  int32_t per_member() const { return e.groupSize > 0 ? e.groupSize / std::max(members(), 1) : 0; }
  // The entry offset of scale level s.
  int64_t entry(int32_t s) const {
    // Adds up the records that the earlier scale levels take. A multi-scale basis has degree + 2^l
    // + 1 of them at level l, others one per level. With degree 3 and first level 0, level 0 takes
    // 5 and level 1 takes 6, so level 2 starts at offset 11. The shift is capped at 30 and the sum
    // is 64 bits wide.
    int64_t off = 0;
    for (int32_t l = S.firstLevel; l < s; ++l) {
      off += S.multiScale != 0 ? int64_t{S.degree} + (int64_t{1} << std::min(l, 30)) + 1 : 1;
    }
    return off;
  }
  // Offsets count from the effect's own position in the constructed array, so the head of a group
  // must be passed as self. A position outside the array gives null, which callers read as having
  // no knots.
  const SplineDefinition* spline_at(int64_t offset) const {
    const int64_t i = self + offset;
    if (i < 0 || i >= m->constructed_count) return nullptr;
    return m->constructed[i].spline;
  }
  // The number of knots of scale level s.
  int32_t knot_count(int32_t s) const {
    // Taken from the first member's record at that level, since the offset includes no member
    // stride. It is 0 when the record has no knot counts.
    const SplineDefinition* d = spline_at(entry(s));
    return d != nullptr && d->knotCounts != nullptr ? d->knotCounts[0] : 0;
  }
  // Knot k of member l at scale s; missing when the member has no such knot.
  double knot(int32_t l, int32_t s, int32_t k) const {
    const double* list = nullptr;
    int32_t count = 0;
    // Knots are stored in two ways. In a group of several records each record has its own
    // definition, with its list at index 0. A single record holds all lists in one definition,
    // picked by the member, or list 0 for all members when the knots are shared.
    if (e.groupSize > 1) {
      const SplineDefinition* d = spline_at(entry(s) + int64_t{l} * per_member());
      if (d != nullptr && d->knots != nullptr && d->knotCounts != nullptr) {
        list = d->knots[0];
        count = d->knotCounts[0];
      }
    } else if (S.knots != nullptr && S.knotCounts != nullptr) {
      const int32_t which = S.sharedKnots != 0 ? 0 : l;
      list = S.knots[which];
      count = S.knotCounts[which];
    }
    // An index outside the member's list gives a missing value, so members with fewer knots than
    // the first can still fill their cells in a common row.
    return list != nullptr && k >= 0 && k < count ? list[k] : missing::ordinary();
  }
};

// Writes one row per knot number and scale level, with the members side by side in columns of
// their own.
void write_spline_knots(OutputObject* out, const SplineWalk& w) {
  const SplineDefinition& S = w.S;
  const int32_t m = w.members();
  const int32_t d = S.degree;
  // Sized before the columns are bound and not resized afterwards, because each member's column
  // points at its own element.
  std::vector<double> value(static_cast<size_t>(std::max(m, 1)));
  int32_t number = 0, scale = 0, scale_number = 0, boundary = 0;
  char control = ' ';
  Table t{out, w.by_group};
  t.create("SplineKnots", label(903), label_of_effect(900, w.e));
  t.int_column("KnotNumber", &number);
  if (S.knotOption == 2) {
    t.int_column("Scale", &scale);
    t.int_column("ScaleKnotNumber", &scale_number);
  }
  if (S.basis == 1) t.int_column("Boundary", &boundary);
  for (int32_t l = 0; l < m; ++l) {
    t.column({type_attr(kColumnDouble),
              outattr::variable(kKeyVariable, descriptor_of(w.m->cont_vars[w.e.numericMembers[l]])),
              template_attr("Variable"), bound(&value[static_cast<size_t>(l)])});
  }
  t.letter_column("Control", &control);
  t.finish_columns("Stat.VARSIFT.SplineKnots");
  for (int32_t s = S.firstLevel; s <= S.lastLevel; ++s) {
    const int32_t F = w.knot_count(s);
    for (int32_t k = 0; k < F; ++k) {
      for (int32_t l = 0; l < m; ++l) value[static_cast<size_t>(l)] = w.knot(l, s, k);
      // Marks the first d and the last d knots: with degree 3 and 10 knots these are k = 0 to 2
      // and 7 to 9. With degree 0 both of those tests fail for valid k, and the last knot alone is
      // marked.
      boundary = (k < d || k >= F - d || (d == 0 && k == F - 1)) ? 1 : 0;
      scale = s;
      scale_number = k + 1;
      // Counts on across all scale levels, while scale_number starts again at 1 in each level.
      ++number;
      t.row();
      control = ' ';
    }
    // Marks the first row of the next scale level with '-'. The row loop sets it back to a blank
    // after that row, and a level without knots leaves the mark for the level after it.
    control = '-';
  }
  t.close();
}

// Lists the columns of a truncated-power basis for member k in the order fill_spline creates them:
// the constant, the powers of x, then one column per knot. The rows must be kept in step with that
// routine.
void write_tpf_details(OutputObject* out, const SplineWalk& w, int32_t k, HostString* name,
                       HostString* table_label) {
  const SplineDefinition& S = w.S;
  const int32_t d = S.degree;
  HostString* variable = name;
  int32_t column = 0, power = 0;
  // Rows of the constant and the plain powers have no knot, so they show this special missing
  // value until the knot loop sets a real one.
  double break_knot = missing::underscore();
  Table t{out, w.by_group};
  t.create("TPFSplineDetails", name, table_label);
  t.column({type_attr(kColumnString), name_attr("Variable"), bound(&variable)});
  t.int_column("Column", &column);
  t.int_column("Power", &power);
  t.column({type_attr(kColumnDouble), name_attr("BreakKnot"),
            outattr::variable(kKeyVariable, descriptor_of(w.m->cont_vars[w.e.numericMembers[k]])),
            bound(&break_knot)});
  t.finish_columns("Stat.VARSIFT.TPFSplineDetails");
  // The constant is column 1 with power 0. With fewer than 2 polynomial terms it is absent and the
  // numbering starts at the next kind of column.
  if (S.polynomialTerms >= 2) {
    column = 1;
    t.row();
  }
  if (S.polynomialTerms >= 1) {
    // A natural spline is linear beyond its end knots, so its polynomial part stops at x; other
    // bases list all powers up to the degree.
    const int32_t top = S.natural != 0 ? 1 : d;
    for (int32_t p = 1; p <= top; ++p) {
      power = p;
      ++column;
      t.row();
    }
  }
  const int32_t N = S.knotCounts != nullptr ? S.knotCounts[0] : 0;
  // In the natural form the last two knots enter the other columns and have none of their own, so
  // 6 knots give 4 knot columns.
  const int32_t n = S.natural != 0 ? N - 2 : N;
  power = d;
  // The largest finite double stands for having no previous knot, so the first knot starts at the
  // full degree.
  double previous = 1.7976931348623157e308;
  for (int32_t j = 0; j < n; ++j) {
    const double knot = w.knot(k, S.firstLevel, j);
    // A repeated knot takes one power less than the one before it, down to 0: knots 2, 2, 2, 5
    // with degree 3 give the powers 3, 2, 1, 3. KnotPower applies the same rule when the columns
    // are filled.
    power = knot == previous ? std::max(power - 1, 0) : d;
    previous = knot;
    ++column;
    break_knot = knot;
    t.row();
  }
  t.close();
}

// The width of the SupportingKnots texts: the width the column count asks
// for, and never less than the longest text the rows write.
int32_t supporting_width(const SplineWalk& w) {
  const SplineDefinition& S = w.S;
  const int32_t d = S.degree;
  // The number of basis columns at the last scale level. With degree 3 and 10 knots it is 8, and
  // the formula below gives width 4.
  const int32_t b = w.knot_count(S.lastLevel) - std::max(d, 1) + 1;
  int32_t width = static_cast<int32_t>(3 + 2 * std::log10(b + 0.5));
  for (int32_t s = S.firstLevel; s <= S.lastLevel; ++s) {
    const int32_t D = w.knot_count(s) - std::max(d, 1);
    // A level with too few knots writes no rows, so it asks for no width.
    if (D < 0) continue;
    const int32_t last_end = d == 0 ? D + 1 : d + D;
    // The longest text of a level is that of its last column, start D and the last knot number.
    // With degree 3 and 10 knots, D is 7 and the text "7-10" needs 4 characters.
    // write_bspline_details relies on this width to write its texts uncut.
    width = std::max<int32_t>(width, static_cast<int32_t>(std::to_string(D).size() + 1 +
                                                          std::to_string(last_end).size()));
  }
  return std::max(width, 1);
}

// Lists the B-spline columns for member k with the range of knots on which each is supported. The
// text buffer belongs to write_spline, which sizes it for all members' tables.
void write_bspline_details(OutputObject* out, const SplineWalk& w, int32_t k, HostString* name,
                           HostString* table_label, std::string& text) {
  const SplineDefinition& S = w.S;
  const int32_t d = S.degree;
  const auto width = static_cast<int32_t>(text.size());
  const ModelVariable& var = w.m->cont_vars[w.e.numericMembers[k]];
  HostString* variable = name;
  int32_t column = 0, scale = 0, scale_column = 0, start = 0, end = 0;
  double left = 0, right = 0;
  char control = ' ';
  Table t{out, w.by_group};
  t.create("BSplineDetails", name, table_label);
  t.column({type_attr(kColumnString), name_attr("Variable"), bound(&variable)});
  t.int_column("Column", &column);
  if (S.knotOption == 2) {
    t.int_column("Scale", &scale);
    t.int_column("ScaleColumn", &scale_column);
  }
  t.column({type_attr(kColumnDouble), name_attr("Left"),
            outattr::variable(kKeyVariable, descriptor_of(var)), bound(&left)});
  t.column({type_attr(kColumnDouble), name_attr("Right"),
            outattr::variable(kKeyVariable, descriptor_of(var)), bound(&right)});
  t.text_column("SupportingKnots", width, text.data());
  t.int_column("StartKnot", &start);
  t.int_column("endKnot", &end);
  t.letter_column("Control", &control);
  t.finish_columns("Stat.VARSIFT.BSplineDetails");
  // One character longer than the column, for the terminator that the formatter needs; the bound
  // buffer itself is blank padded and has none.
  std::vector<char> formatted(static_cast<size_t>(width) + 1);
  for (int32_t s = S.firstLevel; s <= S.lastLevel; ++s) {
    const int32_t D = w.knot_count(s) - std::max(d, 1);
    scale = s;
    // The columns run from 0 to D, which makes D + 1 of them; with a negative D the level has no
    // rows.
    for (int32_t j = 0; j <= D; ++j) {
      scale_column = j + 1;
      // Blanks the whole buffer first, so that a short text after a longer one does not keep the
      // old characters at its end.
      std::fill(text.begin(), text.end(), ' ');
      int32_t n = 0;
      // With degree 0 a column covers one interval between neighbouring knots. The first one has
      // no knot on its left: start is 0, the text is " -1" and the left end is the variable's
      // centre minus its scale.
      if (d == 0) {
        start = j;
        end = j + 1;
        left = j > 0 ? w.knot(k, s, j - 1) : var.centre - var.scale;
        right = w.knot(k, s, j);
        n = j > 0 ? wqTextFormat(formatted.data(), width + 1, "%d-%d", j, j + 1)
                  : wqTextFormat(formatted.data(), width + 1, " -%d", 1);
      } else {
        // Knot numbers count from 1. The first column starts at knot 1 and the last ends at the
        // last knot; the others run from j to d + j + 1. With degree 3 and 10 knots, column 0 has
        // 1-4, column 1 has 1-5 and column 7 has 7-10.
        start = j > 0 ? j : 1;
        end = j == D ? d + j : d + j + 1;
        // Left and right are the knots numbered start and end; the indexes are one lower because
        // the lists count from 0.
        left = w.knot(k, s, j > 0 ? j - 1 : 0);
        right = w.knot(k, s, j == D ? d + j - 1 : d + j);
        n = wqTextFormat(formatted.data(), width + 1, "%d-%d", start, end);
      }
      // The formatter's count may be negative or exceed the width, so it is held between 0 and the
      // width before copying. The terminator is not copied.
      std::memcpy(text.data(), formatted.data(), static_cast<size_t>(std::clamp(n, 0, width)));
      ++column;
      t.row();
      control = ' ';
    }
    control = '-';
  }
  t.close();
}

// Writes the knot table for all members together, then a group "BasisDetails" with one table per
// member. self must be the position of the effect in the constructed array, because SplineWalk
// finds the other records of the group relative to it.
void write_spline(OutputObject* out, EngineContext* by, const ModelDescription* m, int32_t self) {
  const ConstructedEffectVar& e = m->constructed[self];
  if (e.spline == nullptr) return;
  const SplineWalk w{m, self, e, *e.spline, by};
  write_spline_knots(out, w);
  OutputObject* group =
      open_group(out, literal("BasisDetails"), 0, {outattr::string(kKeyLabel, label(904))});
  std::string text;
  // The truncated-power tables have no text column, so the buffer is sized for B-splines alone.
  if (w.S.basis == 1) text.assign(static_cast<size_t>(supporting_width(w)), ' ');
  const std::string primary = primary_name(e);
  for (int32_t k = 0; k < w.members() && k < e.numericCount; ++k) {
    const std::string n = variable_name(m->cont_vars[e.numericMembers[k]]);
    HostString* name = wqStringFormat("%*v", 3, static_cast<int32_t>(n.size()), n.c_str());
    // With several members the table label names the variable as well as the effect, to tell the
    // tables apart; with one member the effect's name is enough.
    HostString* table_label =
        w.members() > 1
            ? wqStringFromMessageArgs(kLabels, 902, static_cast<int32_t>(n.size()), n.c_str(),
                                      static_cast<int32_t>(primary.size()), primary.c_str())
            : label_of_effect(901, e);
    if (w.S.basis == 1) {
      write_bspline_details(out, w, k, name, table_label, text);
    } else {
      write_tpf_details(out, w, k, name, table_label);
    }
  }
  end_object(group);
}

// --- LAG design tables ----------------------------------------------------------------

// The tables a LAG effect lists: the scored data's table alone, or the
// fitted table and then the alternate one.
std::vector<const LagSubjectTable*> listed_tables(const LagDefinition* G) {
  // The scored data's table takes precedence over the fitted and alternate ones, as it does in
  // ce_lag_lookup. The pointers lead into the definition, which must outlive the list.
  if (G->override_table != nullptr) return {G->override_table};
  std::vector<const LagSubjectTable*> out{&G->table};
  if (G->alternate != nullptr) out.push_back(G->alternate);
  return out;
}

std::string trimmed_level_text(const ModelVariable& v, int32_t level) {
  // The text is trimmed within the variable's format width. A level outside the variable's range
  // gives an empty string.
  if (v.level_texts == nullptr || level < 0 || level >= v.level_count) return std::string();
  const char* t = v.level_texts[level];
  return std::string(t, static_cast<size_t>(text_trimmed_length(t, v.format_width)));
}

// Prefers the variable's label and falls back to its name when the label is absent or empty.
HostString* period_var_label(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  if (d != nullptr && d->label != nullptr && d->label_length > 0) {
    return counted(d->label_length, d->label);
  }
  const std::string n = variable_name(v);
  return counted(static_cast<int32_t>(n.size()), n.c_str());
}

// Writes the rows of every listed table: fill(table, row, key levels) sets
// the bound values of one subject; a tree's walk is ended after its rows.
template <class Fill>
void lag_rows(Table& t, const LagDefinition* G, int32_t& role, char& control, Fill fill) {
  // Role is 1 for the first listed table and 0 for the one after it, whose first row also gets the
  // control '-'.
  role = 1;
  control = ' ';
  std::vector<int32_t> key(static_cast<size_t>(std::max(G->keyCount, 1)));
  bool first_table = true;
  for (const LagSubjectTable* T : listed_tables(G)) {
    if (!first_table) {
      role = 0;
      control = '-';
    }
    first_table = false;
    for (int32_t r = 0; r < T->subjectCount; ++r) {
      if (T->root != nullptr) {
        // Takes the next node of the tree on each pass, so r counts the nodes visited. The key
        // levels lie 32 bytes into the node, the same offset at which ce_lag_lookup builds its
        // search key; the two must change together.
        ZtreeNode* node = ZTREORD(T->root);
        if (node == nullptr) break;  // a tree with fewer subjects than the table's rows
        std::memcpy(key.data(), reinterpret_cast<char*>(node) + 32,
                    4 * static_cast<size_t>(G->keyCount));
      } else {
        // Without a tree the table is indexed directly by the level of a single key variable, so
        // the row number is the key.
        key[0] = r;
      }
      // fill must set all bound values before the row is emitted, since row() passes none itself.
      fill(T, r, key.data(), T->root != nullptr);
      t.row();
      control = ' ';
    }
    // The loop stops after subjectCount rows, which can be before the tree has reported its last
    // node, so the walk has to be ended here.
    if (T->root != nullptr) ztree_walk_end(T->root);
  }
}

// The table is stored row by row with periodCount cells each: row 2, period 1 with 4 periods is
// cell 9. Entries count levels from 1, and 0 means no level, which is also the answer for a cell
// outside the table. ce_lag_lookup reads the same cells and subtracts 1.
int32_t table_entry(const LagSubjectTable* T, const LagDefinition* G, int32_t r, int32_t p) {
  if (T->levels == nullptr || r >= T->subjectCount || p >= G->periodCount) return 0;
  return T->levels[int64_t{r} * G->periodCount + p];
}

// A scored table is identified by the effect's name. A fitted table with an alternate gets the
// role and control columns that lag_rows fills; a fitted table alone needs none of them. The two
// pointers are bound, so they must point at variables of the calling writer.
void shared_lag_columns(Table& t, const ConstructedEffectVar* e, const LagDefinition* G,
                        int32_t* role, char* control) {
  if (G->override_table != nullptr) {
    t.text_column("ConstructedEffect", e->nameLength, e->name);
  } else if (G->alternate != nullptr) {
    t.letter_column("Control", control);
    t.int_column("Role", role);
  }
}

// Names the first and last period columns, for a header that spans them. The writers attach these
// attributes to the first period's column alone.
Attrs spans(const LagDefinition* G) {
  Attrs a;
  named(a, "spans", string_value(literal("Period1")));
  named(a, "spane", string_value(literal("Period" + std::to_string(G->periodCount))));
  return a;
}

// A variable with a format uses the format's width and is left justified; one without uses its
// display width and is right justified. With no descriptor the width is 0 and the justification
// right.
void width_and_justification(const VariableDescriptor* d, Attrs& a, const char* width_name,
                             const char* just_name) {
  const bool formatted = d != nullptr && descriptor_has_format(*d);
  const int32_t w = d == nullptr ? 0 : (formatted ? d->format_width : d->display_width);
  named(a, width_name, int_value(w));
  named(a, just_name, string_value(literal(formatted ? "l" : "r")));
}

// A character buffer wide enough for every raw value of the variable.
int32_t raw_buffer_width(const ModelVariable& v) {
  const VariableDescriptor* d = v.descriptor;
  int32_t w = std::max(v.raw_width, 1);
  // Takes the largest of the raw width, the display width and the stored length, and at least 1,
  // so that the bound buffer has room whichever of them the output uses.
  if (d != nullptr) w = std::max({w, d->display_width, d->length});
  return w;
}

void copy_raw_text(const ModelVariable& v, int32_t level, char* buffer, int32_t width) {
  // Blanks the buffer before the checks, so an invalid level leaves a blank cell instead of the
  // previous row's text. Longer values are cut at the buffer's width.
  std::memset(buffer, ' ', static_cast<size_t>(width));
  if (v.level_values == nullptr || level < 0 || level >= v.level_count) return;
  const LevelText& t = v.level_values[level];
  if (t.text != nullptr && t.length > 0) {
    std::memcpy(buffer, t.text, static_cast<size_t>(std::min(t.length, width)));
  }
}

double raw_number(const ModelVariable& v, int32_t level) {
  // An invalid level becomes a missing value, the numeric counterpart of the blank text.
  if (v.level_values == nullptr || level < 0 || level >= v.level_count) return missing::ordinary();
  return v.level_values[level].number;
}

bool is_numeric(const ModelVariable& v) {
  // A variable without a descriptor counts as numeric, so its columns are bound to doubles.
  return v.descriptor == nullptr || v.descriptor->type == kVarNumeric;
}

}  // namespace

// Shows subjects and lagged values as level numbers counted from 1. All cells are doubles, so a
// period without a level can be shown as missing.
void write_lag_design_levels(OutputObject* out, ConstructedEffectVar* e, ModelDescription* m,
                             EngineContext* by) {
  const LagDefinition* G = e->lag;
  if (G == nullptr) return;
  const ModelVariable& lagged = m->class_vars[G->laggedVariable];
  const std::string lagged_name = variable_name(lagged);
  const std::string primary = primary_name(*e);
  HostString* L = wqStringFromMessageArgs(kLabels, 970, static_cast<int32_t>(lagged_name.size()),
                                          lagged_name.c_str(), static_cast<int32_t>(primary.size()),
                                          primary.c_str());
  // Both vectors get their final size before binding, and at least one element, so the
  // direct-index case can write keys[0] without a test.
  std::vector<double> keys(static_cast<size_t>(std::max(G->keyCount, 1)));
  std::vector<double> periods(static_cast<size_t>(std::max(G->periodCount, 1)));
  int32_t role = 1;
  char control = ' ';
  Table t{out, by};
  t.create("LagDesignLevels", label(971), L);
  shared_lag_columns(t, e, G, &role, &control);
  for (int32_t i = 0; i < G->keyCount; ++i) {
    t.column({outattr::variable(kKeyVariable, descriptor_of(m->class_vars[G->keyVariables[i]])),
              type_attr(kColumnDouble), template_attr("Subject"),
              bound(&keys[static_cast<size_t>(i)])});
  }
  for (int32_t p = 1; p <= G->periodCount; ++p) {
    Attrs a{type_attr(kColumnDouble), name_attr("Period" + std::to_string(p)),
            outattr::string(kKeyLabel, wqStringFormat("%d", -1, p)), template_attr("Period")};
    // The first period column carries the spanning names for all periods.
    if (p == 1) {
      const Attrs s = spans(G);
      a.insert(a.end(), s.begin(), s.end());
    }
    a.push_back(bound(&periods[static_cast<size_t>(p - 1)]));
    t.column(std::move(a));
  }
  Attrs extra;
  named(extra, "PeriodVarLabel", string_value(period_var_label(m->class_vars[G->periodVariable])));
  t.finish_columns("Stat.VARSIFT.LagDesignLevels", extra);
  lag_rows(t, G, role, control,
           [&](const LagSubjectTable* T, int32_t r, const int32_t* key, bool tree) {
             if (tree) {
               // Tree keys hold levels counted from 0 and are shown from 1, as is the row number
               // in the case without a tree.
               for (int32_t k = 0; k < G->keyCount; ++k) keys[static_cast<size_t>(k)] = 1 + key[k];
             } else {
               keys[0] = r + 1;
             }
             for (int32_t p = 0; p < G->periodCount; ++p) {
               const int32_t entry = table_entry(T, G, r, p);
               // An entry of 0 means that the subject has no level in that period and is shown as
               // missing; other entries already count from 1 and are written as they are.
               periods[static_cast<size_t>(p)] = entry != 0 ? entry : missing::ordinary();
             }
           });
  t.close();
}

// Shows the same subject tables as write_lag_design_levels, but with raw values. Key and lagged
// columns are numeric or character according to the variable's type, and the row code must make
// the same choice as the column code, or it would fill a buffer that no column is bound to.
void write_lag_design(OutputObject* out, ConstructedEffectVar* e, ModelDescription* m,
                      EngineContext* by) {
  const LagDefinition* G = e->lag;
  if (G == nullptr) return;
  const ModelVariable& lagged = m->class_vars[G->laggedVariable];
  const ModelVariable& period_var = m->class_vars[G->periodVariable];
  const std::string lagged_name = variable_name(lagged);
  const std::string primary = primary_name(*e);
  HostString* L = wqStringFromMessageArgs(kLabels, 972, static_cast<int32_t>(lagged_name.size()),
                                          lagged_name.c_str(), static_cast<int32_t>(primary.size()),
                                          primary.c_str());
  HostString* second = G->override_table != nullptr
                           ? counted(static_cast<int32_t>(primary.size()), primary.c_str())
                           : label(971);
  const size_t key_count = static_cast<size_t>(std::max(G->keyCount, 1));
  const size_t period_count = static_cast<size_t>(std::max(G->periodCount, 1));
  std::vector<double> keys(key_count);
  std::vector<std::string> key_texts(key_count);
  std::vector<double> periods(period_count);
  const bool lagged_numeric = is_numeric(lagged);
  const int32_t lagged_width = raw_buffer_width(lagged);
  // One buffer per period, all of the lagged variable's width. They are bound by address, so the
  // rows overwrite them in place and must not assign new strings.
  std::vector<std::string> period_texts(period_count,
                                        std::string(static_cast<size_t>(lagged_width), ' '));
  int32_t role = 1;
  char control = ' ';
  Table t{out, by};
  t.create("LagDesign", second, L);
  shared_lag_columns(t, e, G, &role, &control);
  for (int32_t i = 0; i < G->keyCount; ++i) {
    const ModelVariable& v = m->class_vars[G->keyVariables[i]];
    const auto ii = static_cast<size_t>(i);
    if (is_numeric(v)) {
      Attrs a{outattr::variable(kKeyVariable, descriptor_of(v)), template_attr("WithinNumVar"),
              bound(&keys[ii])};
      width_and_justification(v.descriptor, a, "withinWidth", "withinJust");
      t.column(std::move(a));
    } else {
      // The string gets its full width before its address is bound; after this the rows change its
      // characters but not its size.
      key_texts[ii].assign(static_cast<size_t>(raw_buffer_width(v)), ' ');
      t.column({outattr::variable(kKeyVariable, descriptor_of(v)), template_attr("WithinCharVar"),
                bound(key_texts[ii].data()), outattr::integer(kKeyFormatWidth, v.raw_width)});
    }
  }
  for (int32_t p = 1; p <= G->periodCount; ++p) {
    const auto pi = static_cast<size_t>(p - 1);
    // Period columns are headed by the period variable's level texts; period p is level p - 1. A
    // period without a level text gets an empty heading.
    const std::string text = trimmed_level_text(period_var, p - 1);
    Attrs a{template_attr(lagged_numeric ? "PeriodNumVar" : "PeriodCharVar"),
            outattr::variable(kKeyVariable, descriptor_of(lagged)),
            name_attr("Period" + std::to_string(p)),
            outattr::string(kKeyLabel, counted(static_cast<int32_t>(text.size()), text.c_str()))};
    if (p == 1) {
      const Attrs s = spans(G);
      a.insert(a.end(), s.begin(), s.end());
    }
    if (lagged_numeric) {
      a.push_back(bound(&periods[pi]));
      width_and_justification(lagged.descriptor, a, "periodWidth", "periodJust");
    } else {
      a.push_back(bound(period_texts[pi].data()));
      a.push_back(outattr::integer(kKeyFormatWidth, lagged.raw_width));
    }
    t.column(std::move(a));
  }
  Attrs extra;
  named(extra, "PeriodVarLabel", string_value(period_var_label(period_var)));
  t.finish_columns("Stat.VARSIFT.LagDesign", extra);
  lag_rows(t, G, role, control,
           [&](const LagSubjectTable* T, int32_t r, const int32_t* key, bool tree) {
             for (int32_t k = 0; k < G->keyCount; ++k) {
               const ModelVariable& v = m->class_vars[G->keyVariables[k]];
               const int32_t level = tree ? key[k] : r;
               const auto kk = static_cast<size_t>(k);
               if (is_numeric(v)) {
                 keys[kk] = raw_number(v, level);
               } else {
                 copy_raw_text(v, level, key_texts[kk].data(),
                               static_cast<int32_t>(key_texts[kk].size()));
               }
               // Without a tree the row number stands for the first key's level alone, so no
               // further key can be filled from it.
               if (!tree) break;
             }
             for (int32_t p = 0; p < G->periodCount; ++p) {
               const int32_t entry = table_entry(T, G, r, p);
               const auto pi = static_cast<size_t>(p);
               if (lagged_numeric) {
                 // Entries count from 1 while the level values are indexed from 0. An entry of 3
                 // shows the value at index 2, and 0 becomes missing.
                 periods[pi] = entry != 0 ? raw_number(lagged, entry - 1) : missing::ordinary();
               } else {
                 // An entry of 0 becomes level -1 here, which copy_raw_text turns into a blank
                 // cell.
                 copy_raw_text(lagged, entry - 1, period_texts[pi].data(), lagged_width);
               }
             }
           });
  t.close();
}

// Returns 0 for a model without constructed effects, the number of constructed records when none
// asks for details, and otherwise the status of ending the outer group. The result is thus not a
// plain success code.
int32_t ce_emit_info_tables(OutputObject* output, ModelDescription* m, EngineContext* by) {
  if (m->constructed_count == 0) return 0;
  bool any = false;
  // Looks through the details flags before opening anything, so that no empty outer group is
  // written.
  for (int32_t i = 0; i < m->constructed_count; ++i) any = any || m->constructed[i].details != 0;
  if (!any) return m->constructed_count;
  OutputObject* outer = open_group(output, literal("ConstructedEffectInfo"), 0,
                                   {outattr::string(kKeyLabel, label(905))});
  for (int32_t i = 0; i < m->constructed_count; ++i) {
    ConstructedEffectVar* e = &m->constructed[i];
    // A group of records is reported once, through its head; the spline and polynomial writers
    // cover the whole group from there.
    if (e->isGroupHead == 0 || e->details == 0) continue;
    OutputObject* group =
        open_group(output, counted(e->primaryNameLength, e->primaryName), 1,
                   {outattr::string(kKeyGroupText, literal("ConstructedEffect"))});
    switch (e->kind) {
      case kConstructedMM:
      case kConstructedCollection:
        write_level_info(output, by, *e);
        break;
      case kConstructedSpline:
        // Passes the index instead of the record, because the spline writer finds the group's
        // other records by their distance from it.
        write_spline(output, by, m, i);
        break;
      case kConstructedPolynomial:
        write_polynomial(output, by, m, *e);
        break;
      case kConstructedLag:
        write_lag(output, by, m, e);
        break;
      default:
        break;
    }
    // Ends the effect's group before the next one is opened, so the groups stand side by side
    // within the outer one.
    end_object(group);
  }
  return end_object(outer);
}
