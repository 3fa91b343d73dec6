#include "qorhost/step.h"

namespace qor {

void register_qpo_procedure();

void register_builtin_procedures() { register_qpo_procedure(); }

}  // namespace qor
