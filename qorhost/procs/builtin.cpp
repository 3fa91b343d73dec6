/*
 * Registers the built-in procedures in one call; adding another here takes both a declaration and
 * a call.
 */
#include "qorhost/step.h"

namespace qor {

void register_qpo_procedure();
void register_print_procedure();
void register_korvel_procedure();
void register_runcode_procedure();

void register_builtin_procedures() {
  register_qpo_procedure();
  register_print_procedure();
  register_korvel_procedure();
  register_runcode_procedure();
}

}  // namespace qor
