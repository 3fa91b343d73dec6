// Hand-made models for the scoring-code writer tests: classification and
// continuous variables with their descriptors and level texts, effects with
// their level tuples, and the context records the writer reads.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "store/analysis_state.h"
#include "store/members.h"

namespace kelvorin_test {

// Builds the records the writer reads without running a fit. The constructor links the context,
// analysis and design records to one another; add_class, add_continuous and add_effect append an
// element and call sync to renew the model's counts and array pointers, and set_response supplies
// the response. Variables have to exist before effects or a response refer to them by index. The
// records point into the object itself, so it must not be copied or moved while in use.
class CodeModel {
 public:
  CodeModel() {
    // No classification variable is the response until a test sets this to an index.
    analysis.response_var = -1;
    analysis.model_description = &model;
    model_record.design = &design;
    design.model = &model;
    ctx.analysis = &analysis;
    ctx.model = &model_record;
  }

  // A classification variable with its formatted level texts (blank-padded
  // to width) in level order; character unless numeric.
  int32_t add_class(const std::string& name, const std::vector<std::string>& levels, int32_t width,
                    int32_t type, int32_t reference, bool numeric = false) {
    // The reference and the addresses taken from it stay good, because appending to a deque does
    // not move its elements.
    auto& d = descriptors.emplace_back();
    names.push_back(name);
    d.name = names.back().c_str();
    d.name_length = static_cast<int16_t>(name.size());
    d.type = numeric ? kVarNumeric : kVarCharacter;
    d.length = numeric ? 8 : width;
    d.display_width = width;
    d.formatted_length = width;
    auto& ptrs = level_pointers.emplace_back();
    for (const std::string& l : levels) {
      // Pads with blanks on the right: "lo" at width 3 becomes "lo ". A text longer than the width
      // is kept whole, since the count of blanks stops at 0.
      texts.push_back(
          l + std::string(static_cast<size_t>(std::max<int>(0, width - static_cast<int>(l.size()))),
                          ' '));
      ptrs.push_back(texts.back().data());
    }
    ModelVariable v{};
    v.descriptor = &d;
    v.level_count = static_cast<int32_t>(levels.size());
    // Taken after the last push_back, when the pointer array no longer moves.
    v.level_texts = ptrs.data();
    v.format_width = width;
    v.param_type = type;
    v.reference_level = reference;
    classes.push_back(v);
    sync();
    return static_cast<int32_t>(classes.size()) - 1;
  }

  int32_t add_continuous(const std::string& name) {
    auto& d = descriptors.emplace_back();
    names.push_back(name);
    d.name = names.back().c_str();
    d.name_length = static_cast<int16_t>(name.size());
    d.type = kVarNumeric;
    d.length = 8;
    ModelVariable v{};
    v.descriptor = &d;
    // Appending may move the whole vector. An address taken earlier from cont_vars, such as one
    // used for the trials variable, is then stale, so add all variables first.
    continuous.push_back(v);
    sync();
    return static_cast<int32_t>(continuous.size()) - 1;
  }

  // An effect: its continuous members, crossed (coded) and nested
  // (indicator) classification members, and per column the level index of
  // each classification member (crossed first).
  int32_t add_effect(const std::string& name, std::vector<int32_t> cont,
                     std::vector<int32_t> crossed, std::vector<int32_t> nested,
                     std::vector<std::vector<int32_t>> columns) {
    auto& members = member_lists.emplace_back();
    members.cont = std::move(cont);
    // Crossed members come first and nested ones follow in a single list. Crossed {0, 2} and
    // nested {1} give {0, 2, 1}, with nested_members pointing at the third entry.
    members.classes = crossed;
    members.classes.insert(members.classes.end(), nested.begin(), nested.end());
    // The level tuples are laid end to end: {0, 1} and {2, 0} become 0, 1, 2, 0, and column c
    // starts at c times tuple_width.
    for (const auto& c : columns) members.tuples.insert(members.tuples.end(), c.begin(), c.end());
    names.push_back(name);
    ModelEffect e{};
    e.name = names.back().data();
    e.cont_member_count = static_cast<int32_t>(members.cont.size());
    e.cont_members = members.cont.data();
    e.class_count = static_cast<int32_t>(members.classes.size());
    e.class_members = members.classes.data();
    e.crossed_count = static_cast<int32_t>(crossed.size());
    e.crossed_members = members.classes.data();
    e.nested_count = static_cast<int32_t>(nested.size());
    e.nested_members = members.classes.data() + crossed.size();
    // An effect given no tuples, such as an intercept or a purely continuous one, still has one
    // column, and its column_levels is null.
    e.column_count = columns.empty() ? 1 : static_cast<int32_t>(columns.size());
    e.column_levels = members.tuples.empty() ? nullptr : members.tuples.data();
    e.tuple_width = e.class_count;
    effects.push_back(e);
    sync();
    return static_cast<int32_t>(effects.size()) - 1;
  }

  // The role variable scored as the response (response index 0).
  void set_response(int32_t descriptor_of_class_or_minus1, const std::string& name, bool numeric) {
    if (descriptor_of_class_or_minus1 >= 0) {
      // The descriptor is shared, not copied, so a later change to the classification variable's
      // length also holds for the response. The name and numeric arguments have no effect in this
      // case.
      response.descriptor = classes[static_cast<size_t>(descriptor_of_class_or_minus1)].descriptor;
    } else {
      auto& d = descriptors.emplace_back();
      names.push_back(name);
      d.name = names.back().c_str();
      d.name_length = static_cast<int16_t>(name.size());
      d.type = numeric ? kVarNumeric : kVarCharacter;
      d.length = numeric ? 8 : 8;
      d.formatted_length = 12;
      response.descriptor = &d;
    }
    design.responses = &response;
    design.response_count = 1;
  }

  EngineContext ctx{};
  AnalysisState analysis{};
  FittedModel model_record{};
  DesignState design{};
  ModelDescription model{};
  ModelVariable response{};

 private:
  // Owns the index lists of one effect. They are filled completely before ModelEffect takes their
  // addresses.
  struct Members {
    std::vector<int32_t> cont;
    std::vector<int32_t> classes;
    std::vector<int32_t> tuples;
  };
  // Needed after each append, because growth of the vectors can move their storage and leave the
  // model's pointers behind.
  void sync() {
    model.class_var_count = static_cast<int32_t>(classes.size());
    model.class_vars = classes.data();
    model.cont_var_count = static_cast<int32_t>(continuous.size());
    model.cont_vars = continuous.data();
    model.effect_count = static_cast<int32_t>(effects.size());
    model.effects = effects.data();
  }
  // Deques hold what other records point to: their elements keep their addresses as more are
  // added, which matters for short strings stored inside the string object.
  std::deque<VariableDescriptor> descriptors;
  std::deque<std::string> names;
  std::deque<std::string> texts;
  std::deque<std::vector<char*>> level_pointers;
  std::deque<Members> member_lists;
  std::vector<ModelVariable> classes;
  std::vector<ModelVariable> continuous;
  std::vector<ModelEffect> effects;
};

}  // namespace kelvorin_test
