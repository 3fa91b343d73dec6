// What every calling procedure of the engine does first and last: start the
// engine module on a context it owns, name itself in the caller record, and
// terminate the engine at the end of its step.
#pragma once

#include <string>

#include "host/engine_records.h"
#include "qorhost/step.h"

namespace qor {

inline constexpr const char* kEngineModule = "kelvorin";

// Loads the engine module, makes a zeroed EngineContext in the task pool and
// calls the module handler. Returns null (with the error issued and run.failed
// set) when the engine cannot start.
EngineContext* engine_start(StepRun& run, const std::string& procedure_name);

// Calls the engine's terminate method.
void engine_stop(EngineContext* ctx);

// Zeroed memory from the step's task pool; when there is none the step ends
// out of memory (a StepAbort), so that the procedure never goes on with a
// null record.
void* task_zeroed(Session& s, int64_t bytes);

}  // namespace qor
