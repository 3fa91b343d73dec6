// The columns an analysis adds to its tables from its own state: the
// constructed effects' member texts, the response variable's identifying
// column and the classification variables' columns. They read the analysis
// state (its out_table, text and value buffers) and its model description,
// which belong to the statement layer above; they are written over those
// records' fields, so any analysis state with them can use them.
#pragma once

#include <cstdint>

#include "engine/output/output_table.h"
#include "host/datasets.h"

namespace analysis_columns_detail {

// One character column per constructed effect whose flag is set; with print
// values, each column's "prt" dynamic too.
template <class Analysis>
void add_ce_columns(Analysis* a, const uint8_t* flags, const int32_t* print_values) {
  if (a == nullptr || a->out_table == nullptr || a->model_description == nullptr) {
    return;
  }
  const auto* model = a->model_description;
  for (int32_t i = 0; i < model->constructed_count; ++i) {
    if (flags == nullptr || flags[i] == 0) {
      continue;
    }
    const auto& ce = model->constructed_vars[i];
    outtab_add_ce_column(a->out_table, a->ce_text + i * a->ce_label_width, ce.name,
                         ce.ce_name_length, ce.label_width,
                         print_values != nullptr ? &print_values[i] : nullptr);
  }
}

// One column per classification variable with a nonzero width: numeric ones
// bound into the value area (8 bytes each), character ones into the text area
// (class_value_width each).
template <class Analysis>
void add_class_columns(Analysis* a, const int32_t* widths, const int32_t* print_values,
                       char* text_area, double* value_area) {
  if (a == nullptr || a->out_table == nullptr || a->model_description == nullptr) {
    return;
  }
  const auto* model = a->model_description;
  for (int32_t i = 0; i < model->class_var_count; ++i) {
    if (widths[i] == 0) {
      continue;
    }
    const VariableDescriptor* v = model->class_vars[i].descriptor;
    if (v == nullptr) {
      continue;
    }
    const int32_t print = print_values != nullptr ? print_values[i] : 1;
    if (v->type == kVarNumeric) {
      outtab_add_var_column(a->out_table, value_area + i, v, widths[i], "NumVar", print);
    } else {
      outtab_add_var_column(a->out_table, text_area + i * a->class_value_width, v, widths[i], "Var",
                            print);
    }
  }
}

}  // namespace analysis_columns_detail

template <class Analysis>
void outtab_add_ce_columns(Analysis* a, const uint8_t* flags) {
  analysis_columns_detail::add_ce_columns(a, flags, nullptr);
}

template <class Analysis>
void outtab_add_ce_columns_flagged(Analysis* a, const uint8_t* flags, const int32_t* print_values) {
  analysis_columns_detail::add_ce_columns(a, flags, print_values);
}

// The response variable's column (when there is one): its current raw value
// (numeric) or its value text, as wide as the longest value text seen.
template <class Analysis>
void outtab_add_varid_column(Analysis* a) {
  if (a == nullptr || a->out_table == nullptr || a->model_description == nullptr ||
      a->response_var < 0) {
    return;
  }
  const int32_t r = a->response_var;
  const VariableDescriptor* v = a->model_description->class_vars[r].descriptor;
  if (v == nullptr) {
    return;
  }
  if (v->type == kVarNumeric) {
    outtab_add_var_column(a->out_table, &a->class_values[r], v, a->class_text_max[r], "NumVarID",
                          1);
  } else {
    outtab_add_var_column(a->out_table, a->class_text + r * a->class_value_width, v,
                          a->class_text_max[r], "VarID", 1);
  }
}

template <class Analysis>
void outtab_add_class_columns(Analysis* a, const int32_t* widths, char* text_area,
                              double* value_area) {
  analysis_columns_detail::add_class_columns(a, widths, nullptr, text_area, value_area);
}

template <class Analysis>
void outtab_add_class_columns_flagged(Analysis* a, const int32_t* widths,
                                      const int32_t* print_values, char* text_area,
                                      double* value_area) {
  analysis_columns_detail::add_class_columns(a, widths, print_values, text_area, value_area);
}
