// Levelization: one pass over the input data finds the distinct formatted
// values (levels) of every classification variable of a model and the range
// of every continuous variable, serially or on worker threads; the level
// tables, orders and orthogonal codings are then built from what was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "design/class_value_memo.h"
#include "design/design_records.h"
#include "engine/kernel/format_value.h"
#include "engine/kernel/ztree.h"
#include "host/engine_records.h"

struct LevelizeContext;
struct LevelizeThreads;
struct RawValueIndex;

// Callbacks of a levelization, each a host-callable entry.
// start: prepares the reading (result ignored); read next: nonzero while an
// observation was read; bind: fills the current-value buffers; filter: 0
// skips the observation (it may change the inclusion flags).
using LevelizeStartFn = int32_t (*)(LevelizeContext* context, ModelDescription* model);
using LevelizeReadNextFn = int32_t (*)(LevelizeContext* context, ModelDescription* model);
using LevelizeBindFn = int32_t (*)(LevelizeContext* context, ModelDescription* model);
using LevelizeFilterFn = int32_t (*)(LevelizeContext* context);

// The raw value of one character classification variable of the current
// observation: its buffer and length.
struct RawTextSlot {
  char* buffer;
  uint32_t length;
  uint32_t reserved;
};
static_assert(sizeof(RawTextSlot) == 16);

// One level found by the reading, a node of the variable's level index keyed
// by its formatted value.
struct LevelIndexNode {
  ZtreeNode header;  // after the index became a list, header.left is the next node
  union {
    double number;  // numeric variables: the raw value
    char* text;     // character variables: a copy of the raw text (null for length 0)
  } raw;
  int32_t raw_length;
  int32_t reserved;
  int64_t frequency;   // sum of the weights of the level's observations
  int64_t data_order;  // orders levels by first appearance
  char formatted[8];   // the variable's formatted width of text, the index key
};
inline constexpr int32_t kLevelKeyOffset = 56;
static_assert(offsetof(LevelIndexNode, formatted) == kLevelKeyOffset);

// One levelization of a model.
struct LevelizeContext {
  HostPool* pool;       // every buffer and level node below; destroying it ends the context
  uint32_t key_offset;  // 56
  uint32_t node_size;   // largest formatted width + 63
  int32_t* level_counts;
  LevelIndexNode** level_indexes;  // one root per classification variable
  LevelizeThreads* threads;        // null: serial reading
  double* minima;
  double* maxima;
  int32_t numeric_count;
  int32_t character_count;
  int32_t* numeric_list;    // classification index of each numeric variable
  int32_t* character_list;  // classification index of each character variable
  int32_t* inclusion;       // per classification variable: levelize its value
  double* continuous_values;
  char** formatted;  // per classification variable, its formatted width of bytes
  double* raw_numeric;
  RawTextSlot* raw_character;
  void* subject;  // what the default callbacks read: the data set
  uint8_t formatted_wanted;
  void* start;      // LevelizeStartFn entry
  void* read_next;  // LevelizeReadNextFn entry
  void* bind;       // LevelizeBindFn entry, or null: the built-in binding
  void* filter;     // LevelizeFilterFn entry, or null
  // The serial reading's raw values met so far, per classification
  // variable, each with its level: a value met again counts for its level
  // without being formatted or entered into the level index again.
  RawValueIndex* value_index;
  // LevelizeBindFn entry, or null: fills the formatted buffers of the current
  // observation. Given, the serial reading asks the bind step for the raw
  // values only (formatted values wanted 0) and formats just the
  // observations that bring a value not met before; once a variable's value
  // index is full, formatted values are wanted again with every bind (the
  // entry passes the byte on to what the bind reads).
  void* format;
};

// --- the threaded levelization ------------------------------------------------------

// The level node of a worker's level tree (per variable: largest formatted
// width + 72, plus the raw value length for a character variable, padded to
// a multiple of 8).
struct WorkerLevelNode {
  uint8_t tree[16];
  int64_t frequency;
  int64_t first_observation;
  double raw_number;
  int32_t raw_length;
  int32_t reserved;
  char* raw_text;   // character variables: just behind the formatted text
  char* formatted;  // points to formatted_text
  char formatted_text[8];
};
inline constexpr int32_t kWorkerLevelKeyOffset = 64;
static_assert(offsetof(WorkerLevelNode, formatted_text) == kWorkerLevelKeyOffset);

// A raw value a worker has seen: numeric nodes keep the double at 16 (the key)
// and the formatted text from 28; character nodes the key pointer at 24 and
// the blank-padded raw text at 32 (the key), then the formatted text.
inline constexpr int32_t kValueNumericKey = 16;
inline constexpr int32_t kValueNumericLevel = 24;
inline constexpr int32_t kValueNumericText = 28;
inline constexpr int32_t kValueCharacterLevel = 16;
inline constexpr int32_t kValueCharacterPointer = 24;
inline constexpr int32_t kValueCharacterKey = 32;

// A raw value in a value index: its bytes (a raw value of at most 8 bytes,
// zero-filled) or the address of its bytes kept elsewhere (a longer one), its
// level (a worker's WorkerLevelNode or a LevelIndexNode; null: the slot is
// free) and the weights of the rows that found it there since the level last
// took them.
struct ValueIndexEntry {
  uint64_t key;
  void* level;
  int64_t count;
};

// A hash index of the raw values of one classification variable, each with
// its level: an open-addressed table that grows (and is filled again from its
// own entries) at half load, up to a largest number of slots.
struct RawValueIndex {
  ValueIndexEntry* entries;
  int32_t slots;  // a power of 2; 0 before the first value
  int32_t held;
};
// The entry of a raw value (hash from raw_value_hash), or null.
ValueIndexEntry* raw_index_find(const RawValueIndex& index, uint64_t hash, const char* raw,
                                int32_t length);
// Enters a new raw value, whose bytes stay at `kept` while the index lives,
// with its level; the table is made or grown from pool. True also when the
// table has its largest size and the value stays out; false when there is no
// memory.
bool raw_index_keep(RawValueIndex& index, HostPool* pool, int32_t most_slots, uint64_t hash,
                    const char* kept, int32_t length, void* level);
// Whether a new value would stay out of the table (it has its largest size
// and is half full).
bool raw_index_full(const RawValueIndex& index, int32_t most_slots);

// The events of a worker.
enum WorkerEvent { kEventWork = 0, kEventFailed = 1, kEventExited = 2, kEventStop = 3 };

struct LevelizeWorker;

// A block of packed rows handed to one worker.
struct LevelizeBlock {
  int32_t rows;
  int32_t capacity;
  int32_t dispatches;
  int32_t worker_index;
  int32_t row_bytes;
  int32_t* level_node_sizes;
  int32_t* value_node_sizes;
  int32_t* row_offsets;
  int32_t* raw_lengths;
  char* row_buffer;
  char* cursor;
  uint8_t* flag_area;  // variables x capacity, with an observation filter only
  ModelDescription* model;
  LevelizeContext* context;
  // --- the threaded combination pass ---
  int32_t* record_sizes;        // per effect with members: bytes of a combination record
  int32_t* class_words_first;   // the record's two arrays of (classification variables + 1)
  int32_t* class_words_second;  // ints
  // The reading thread's help for the worker of the block: how it reads
  // whole observation records (when the reading thread hands those over
  // rather than rows of level indices) and which combinations it has met;
  // null without.
  void* worker_help;
};

struct LevelizeWorker {
  LevelizeBlock* block;
  FormatContext* format_context;
  char** level_chunks;            // current level-node chunk per variable
  char** numeric_value_chunks;    // current value-node chunk per variable
  char** character_value_chunks;  // (the same array serves both kinds)
  HostEvent* events[4];           // work, failed, exited, stop
  HostThread* thread;
  AvlTree** level_trees;
  AvlTree** value_trees;
  NamedPool** level_pools;
  NamedPool** value_pools;
  void* restart_buffer;  // 656 bytes
  int32_t abort_code;    // the host condition code + 1
  int32_t reserved;
  void* abort_registration;
  int32_t* level_capacity;  // per variable 50, followed by the used counts
  int32_t* value_capacity;  // per variable 25, followed by the used counts
  char* raw_text_buffer;    // longest raw text bytes
  LevelizeThreads* owner;
  // --- the threaded combination pass: per effect with members ---
  AvlTree** combination_trees;
  NamedPool** combination_pools;
  char** record_buffers;     // the current buffer of combination records
  int32_t* record_capacity;  // per effect two ints: capacity in records, records used
  int32_t* level_row;        // one level index per classification variable
  // --- the levelization: per variable, a hash index of the values in the
  // value tree by the bytes of their raw value ---
  RawValueIndex* value_index;
};

struct LevelizeThreads {
  uint64_t observations_read;
  uint8_t workers_active;
  uint8_t keep_value_trees;
  uint8_t set_up;
  uint8_t worker_records_made;
  uint8_t value_trees_kept;
  uint8_t keep_requested;
  uint8_t reserved[2];
  int32_t row_bytes;
  int32_t status;  // 0, 1 threads not used, 43 to 56 after a failure
  int32_t variables;
  int32_t workers;
  int32_t longest_raw_text;
  int32_t count_from_options;
  int32_t rows_per_block;
  int32_t* row_offsets;
  int32_t* level_node_sizes;
  int32_t* value_node_sizes;
  int32_t* raw_lengths;
  int32_t* per_variable_words;
  NamedPool* pool;  // "Levelize pool"
  HostThread** thread_handles;
  AvlTreeExtension* tree_extension;
  void* map_extension;  // TextMapExtension
  LevelizeBlock* blocks;
  LevelizeWorker* worker_records;
  FormatContextSet* format_contexts;
  // --- the threaded combination pass (per-thread level tables). The byte
  // workers_active says the worker threads run, set_up that the levelization
  // set up its threads, value_trees_kept that the workers' per-variable trees
  // made by the levelization are still there.
  uint8_t design_tables_ready;
  uint8_t design_threads_made;  // the worker threads were made for the combination pass
  // Set by the caller that runs the combination pass again on the same design
  // state: the threads, blocks and kept value trees of the first pass stay
  // and serve the later passes as they are, until design_state_release with
  // bit 0x40 (or a new threaded levelization) stops them.
  uint8_t shared;
  uint8_t reserved_b[5];
  int32_t member_effects;  // effects with classification members
  int32_t reserved_c;
  int32_t* record_sizes;       // per effect with members
  int32_t* class_words_first;  // two arrays of (classification variables + 1) ints
  int32_t* class_words_second;
  double* raw_numbers;     // the raw value of each numeric classification variable
  RawTextSlot* raw_texts;  // per character classification variable: buffer and length
  // Set by the levelization driver when the workers can read the
  // observations' records themselves (the fetch is the model builder's and
  // nothing of an observation's reading stays with the reading thread): the
  // reading thread then only copies each observation's record into the
  // blocks. Null: it binds, tests and packs every observation.
  DesignState* record_state;
};

// The size of a combination record of an effect with `members` classification
// members: 32 bytes of header and one int per member, a multiple of 8.
inline int32_t combination_record_size(int32_t members) { return (4 * members + 32 + 7) & ~7; }
// The width of a row of level indices of `variables` classification
// variables: a multiple of 8.
inline int32_t combination_row_width(int32_t variables) { return (4 * variables + 7) & ~7; }

// Worker abort codes that have a message of their own, and the statuses.
inline constexpr int32_t kThreadStatusNone = 1;
inline constexpr int32_t kThreadStatusFailed = 55;
inline constexpr int32_t kThreadStatusOutOfMemory = 56;
inline constexpr uint32_t kWorkerOutOfMemory = 0x803fc002u;
inline constexpr uint32_t kWorkerWaitFailed = 0x803fc009u;

// --- levelization context and reading ------------------------------------------------

// Where the minima of the continuous values start (the maxima at its
// negative): the largest finite double.
inline constexpr double kLevelizeRangeStart = std::numeric_limits<double>::max();

// A new levelization of the model reading the data set subject through the
// default callbacks; its pool holds everything. Two builds, one chosen from
// the processor-feature word.
LevelizeContext* levelize_context_create(void* subject, ModelDescription* model);
// Reads every observation: on worker threads when the context's threads have
// workers (falling back to serial reading after a failure), else serially.
void levelize_read_data(void* subject, LevelizeContext* context, ModelDescription* model);
// Levelizes the current observation (the serial road); spare carries an
// unused level node from one observation to the next.
int32_t levelize_observation(void* subject, LevelizeContext* context, ModelDescription* model,
                             LevelIndexNode** last, LevelIndexNode** spare);
// Releases the context's thunks and pool.
void levelize_context_destroy(LevelizeContext* context);

// Whether the bound observation is complete enough to be levelized (tolerant
// mode keeps every one), and the update of the continuous ranges with it.
bool levelize_observation_usable(const LevelizeContext* context, const ModelDescription* model);
void levelize_update_ranges(LevelizeContext* context, const ModelDescription* model);

// The default callbacks.
int32_t levelize_start_default(LevelizeContext* context, ModelDescription* model);
int32_t levelize_read_next_default(LevelizeContext* context, ModelDescription* model);
int32_t levelize_bind_default(LevelizeContext* context, ModelDescription* model);

// Whether a raw value is missing: a double with every exponent bit set, a
// text of blanks only.
bool levelize_number_missing(double value);
bool levelize_text_missing(const char* text, int32_t length);

// --- threads --------------------------------------------------------------------------

// One round of waiting for a worker on the reading thread: a yield for the
// first rounds, then a short sleep, so that a reading thread with nothing to
// do leaves the processor to the workers. spins counts the rounds.
void levelize_wait_a_little(int32_t& spins);
// Destroys a named pool and clears the reference.
void levelize_destroy_pool(NamedPool*& pool);
// Destroys a tree under its lock, clearing the owner's reference first.
void levelize_destroy_tree(AvlTree*& tree);
// Unloads the tree and text-map extensions, destroys the threads' pool and
// forgets every array that lived in it; the threads are no longer set up.
void levelize_threads_release_pool(LevelizeThreads* t);

// Prepares worker threads for the levelization: 1 when workers run, 0 for
// serial reading (the design state's threads switch is then cleared).
int32_t levelize_threads_setup(DesignState* state, LevelizeContext* context);
// The worker thread body: the host thread entry, given the LevelizeWorker and
// the three words the host passes to a thread entry.
int32_t levelize_worker(void* worker, uint64_t a, uint64_t b, uint64_t c);
// The loop of a worker thread: waits for a block or for the stop, hands each
// block to `block` (false: out of memory, the failure is posted and the loop
// ends), clears the block's rows and hands it back; the abort handler of the
// levelization is registered while it runs.
int32_t levelize_worker_loop(LevelizeWorker* w, bool (*block)(LevelizeWorker& w));
// The abort handler of a worker: keeps the condition code + 1 and resumes at
// the worker's restart point; 2.
int32_t levelize_worker_abort(HostHandlerFrame* frame, void* worker, int32_t code, int64_t extra);
// Hands the worker its filled block (posts its work event); false when the
// post fails (the block stays with the reading thread).
bool levelize_hand_over(LevelizeThreads* t, int32_t w);
// The first idle worker (its work event reset), or -1 once a worker has
// failed or ended (*failure_code then holds its failure). Waits a little at a
// time while every worker is busy.
int32_t levelize_idle_worker(LevelizeThreads* t, int32_t* failure_code);
// Waits until every worker is idle; false once a worker has failed or ended.
bool levelize_all_idle(LevelizeThreads* t, int32_t* failure_code);
// Stops the workers and releases what the threads hold (everything when
// error is set or the value trees are not kept). Called again with error set
// after a reading that kept the value trees, it releases them too.
void levelize_threads_teardown(LevelizeThreads* threads, ModelDescription* model, int32_t error);

// --- format contexts of the workers ------------------------------------------------------

// One formatting context per worker for the variables of the data set;
// status 0 done, 1 a resource missing, 2 bad arguments, 3 no host encoding.
FormatContextSet* format_contexts_create(HostDataSet* data_set, const int32_t* numbers,
                                         int32_t variables, int32_t contexts, int32_t* status,
                                         int32_t width_mode);
void format_contexts_free(FormatContextSet** set);

// --- level tables, ordering, codings ---------------------------------------------------

// Builds classification variable j's level table from its level index and
// returns the number of levels.
int32_t build_level_table(HostPool* pool, LevelizeContext* context, ModelDescription* model,
                          int32_t j, char*** texts);
// Orders the levels of variable j by its ORDER code; walk 'L' reads the list
// the level index became, 'T' walks the index as a tree.
void order_levels(HostPool* pool, LevelizeContext* context, ModelDescription* model, int32_t j,
                  char*** texts, char walk);
// Shell sort of count records of `stride` bytes by the key kinds ("L", "-L",
// "D", "-D", "S", "-S", "X", "-X"; secondary "L", "D", "S" or null).
void sort_keyed_records(char* records, int32_t count, int32_t* permutation, const char* primary,
                        const char* secondary, int32_t width, int32_t stride);
void swap_keyed_records(char* a, char* b, const char* primary, const char* secondary,
                        int32_t width);
// Centre and half-range of continuous variable j: 0 never seen (nothing
// written), 1 half-range 0, 2 centred.
int32_t numeric_midrange(HostPool* pool, LevelizeContext* context, ModelDescription* model,
                         int32_t j, double* out);
