// A small fitted model for the statement tests: a numeric classification
// variable X (levels 1 and 2, raw values 1 and 2), a character one G (levels
// "a" and "bb", stored 12 bytes wide), and the effects Intercept (column 0),
// X (columns 1-2), G (columns 3-4) and X*G (columns 5-8), bound to a design
// state with a level-index array and a response-level cell.
#pragma once

#include <cstring>
#include <string>
#include <variant>

#include "design/design_records.h"
#include "host/engine_records.h"
#include "qorhost/parser/step_statements.h"
#include "qorhost/program.h"
#include "qorhost/session.h"

namespace kelvorin_test {

struct StatementModel {
  VariableDescriptor x_desc{};
  VariableDescriptor g_desc{};
  VariableDescriptor y_desc{};
  char x_text[2][9] = {"1       ", "2       "};
  char g_text[2][9] = {"a       ", "bb      "};
  char* x_texts[2] = {x_text[0], x_text[1]};
  char* g_texts[2] = {g_text[0], g_text[1]};
  LevelText x_raw[2]{};
  LevelText g_raw[2]{};
  ModelVariable vars[2]{};
  ModelVariable response{};
  int32_t x_members[1] = {0};
  int32_t g_members[1] = {1};
  int32_t xg_members[2] = {0, 1};
  int32_t x_table[2] = {0, 1};
  int32_t g_table[2] = {0, 1};
  int32_t xg_table[8] = {0, 0, 0, 1, 1, 0, 1, 1};
  char names[4][10] = {"Intercept", "X", "G", "X*G"};
  ModelEffect effects[4]{};
  ModelDescription md{};
  int32_t levels[2] = {0, 0};
  int32_t* response_cell[1] = {nullptr};
  DesignState ds{};

  StatementModel() {
    x_desc.name = "X";
    x_desc.name_length = 1;
    x_desc.type = kVarNumeric;
    x_desc.length = 8;
    g_desc.name = "G";
    g_desc.name_length = 1;
    g_desc.type = kVarCharacter;
    g_desc.length = 12;
    y_desc.name = "Y";
    y_desc.name_length = 1;
    y_desc.type = kVarNumeric;
    x_raw[0].number = 1.0;
    x_raw[1].number = 2.0;
    g_raw[0].text = "a   ";
    g_raw[0].length = 4;
    g_raw[1].text = "bb";
    g_raw[1].length = 2;
    vars[0].descriptor = &x_desc;
    vars[0].level_count = 2;
    vars[0].level_texts = x_texts;
    vars[0].format_width = 8;
    vars[0].level_values = x_raw;
    vars[1].descriptor = &g_desc;
    vars[1].level_count = 2;
    vars[1].level_texts = g_texts;
    vars[1].format_width = 8;
    vars[1].level_values = g_raw;
    response.descriptor = &y_desc;
    effect(0, 0, 1, 0, nullptr, nullptr, 1);
    effect(1, 1, 2, 1, x_members, x_table, 2);
    effect(2, 3, 2, 1, g_members, g_table, 2);
    effect(3, 5, 4, 2, xg_members, xg_table, 4);
    md.column_count = 9;
    md.class_var_count = 2;
    md.class_vars = vars;
    md.effect_count = 4;
    md.effects = effects;
    md.level_text_width = 8;
    md.label_text_width = 16;
    ds.model = &md;
    ds.levels = levels;
    ds.response_level_slots = response_cell;
    ds.response_count = 1;
    ds.responses = &response;
  }

  void effect(int i, int32_t first, int32_t columns, int32_t class_count, int32_t* members,
              int32_t* table, int32_t level_count) {
    ModelEffect& e = effects[i];
    e.name = names[i];
    e.first_column = first;
    e.column_count = columns;
    e.class_count = class_count;
    e.class_members = members;
    e.level_table = table;
    e.level_count = level_count;
  }
};

// Parses the statements as those of a QPO step and installs them as the
// current task's statement list, as the step driver does.
inline void install_statements(qor::Session& session, const std::string& statements) {
  const auto items = qor::parse_program("proc qpo; " + statements + " run;");
  const auto& step = std::get<qor::ProcStep>(items.at(0));
  qor::install_step_statements(session, step);
}

inline void name_caller(EngineContext* ctx, const char* name) {
  const auto n = static_cast<int32_t>(std::strlen(name));
  std::memcpy(ctx->caller->procedure_name, name, static_cast<size_t>(n));
  ctx->caller->procedure_name_length = n;
}

}  // namespace kelvorin_test
