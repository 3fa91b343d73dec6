// Where the CODE statements of a step write their scoring code: the registry
// of destinations (four ordered trees of the engine context: files, catalog
// entries, the log and the print file) that keeps each destination to one
// statement, and the notes at the end of the procedure.
#pragma once

#include <cstdint>

struct EngineContext;
struct CodeWriterWork;
struct StatementNode;

// One node of a registry tree (from the named pool, never freed by the
// statement). The tree owns the first 16 bytes; the key text (the node's own
// copy) and its length are the key at offset 16.
struct CodeDestinationEntry {
  uint8_t tree_links[16];
  const char* key;
  int32_t key_length;
  StatementNode* statement;
  uint8_t written;
};

// The registry trees, by their slot in EngineContext::code_destinations.
inline constexpr int32_t kCodeTreeFile = 0;
inline constexpr int32_t kCodeTreeCatalog = 1;
inline constexpr int32_t kCodeTreeLog = 2;
inline constexpr int32_t kCodeTreePrint = 3;

// The ordinal of the current CODE statement among the step's CODE statements.
int32_t code_statement_ordinal(const EngineContext* ctx);

// Registers the run's destination. which 0: a file (destination kind not 0)
// or catalog entry with the given key; 1 the log, 2 the print file, keyed by
// the statement's ordinal among the step's CODE statements. 1 new for this
// statement, 0 registered by this very statement before (an earlier BY
// group), -1 owned by another CODE statement (message 505/913 while the
// first CODE statement runs for the first time) or no tree can be made.
int32_t code_register_destination(EngineContext* ctx, CodeWriterWork* work, const char* key,
                                  int32_t key_length, int32_t which);

// Marks the run's destination written (result 0) or not, when this statement
// owns its node: the print tree for the print file, else the file tree when
// a file was given, else the catalog tree for a catalog entry.
void code_mark_destination(EngineContext* ctx, CodeWriterWork* work, int32_t result);

// Issues one note per scoring-code destination of the step (505/914 to 918).
void code_report_destinations(EngineContext* ctx);
