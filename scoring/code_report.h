// Notes on where the CODE statements of the step wrote their scoring code.
#pragma once

struct EngineContext;

// Issues one note per scoring-code destination of the step (505/914 to 918).
void code_report_destinations(EngineContext* ctx);
