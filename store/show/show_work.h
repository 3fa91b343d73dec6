// The SHOW statement: its work record, the tables it writes (parameter
// estimates or posterior samples, the crossproduct matrices, covariance and
// correlation, the statement information of a stored model, the fit
// statistics) and the listing of a stored model's program.
#pragma once

#include <cstdint>

#include "design/design_records.h"
#include "engine/output/output_table.h"
#include "host/engine_records.h"
#include "host/statements.h"
#include "store/analysis_state.h"

// One line of a statement's information list.
struct StmtInfoLine {
  char* text;  // NUL-terminated copy in the work pool
  int32_t length;
  StmtInfoLine* next;
};

// The information list of one statement kind.
struct StmtInfoEntry {
  char* text;  // the statement text, NUL-terminated copy in the work pool
  int32_t length;
  int32_t line_count;
  StmtInfoLine* first;
  StmtInfoLine* last;
};

inline constexpr int32_t kStmtInfoCount = 9;

// The work record of one SHOW statement (zeroed from the item pool, freed
// at the end of the statement together with its work pool).
struct ShowWork {
  uint8_t want_parms;
  uint8_t want_cov;
  uint8_t want_corr;
  uint8_t want_ce_info;
  uint8_t want_xpx;
  uint8_t want_xpx_chol;
  uint8_t want_xpxi;
  uint8_t want_hermite;
  uint8_t want_hessian;
  uint8_t want_fit;
  uint8_t sample_mode;
  uint8_t all;
  uint8_t want_analysis_info;
  uint8_t want_program;
  int32_t sample_count;   // -1 when not given
  int32_t program_width;  // set when want_program is set
  int32_t* ce_flags;      // per constructed effect; print flags after them
  int32_t* ce_prt;
  int32_t* class_flags;  // per classification variable; print flags after them
  int32_t* class_prt;
  uint8_t data_flag;  // the design reaches an input data set
  double* row_values;
  StatementNode* node;
  StmtInfoEntry* stmt_lists;  // kStmtInfoCount entries
  HostPool* pool;
};

// Statuses of the tables.
inline constexpr int32_t kShowMissing = 10;  // a requested quantity is missing

// Member codes of the quantities SHOW asks for.
inline constexpr int32_t kShowCodeParameters = 3;
inline constexpr int32_t kShowCodeCovariance = 6;
inline constexpr int32_t kShowCodeXpX = 7;
inline constexpr int32_t kShowCodeHermite = 9;
inline constexpr int32_t kShowCodeSweepDf = 11;
inline constexpr int32_t kShowCodeFitInfo = 12;
inline constexpr int32_t kShowCodeEffectMeans = 13;
inline constexpr int32_t kShowCodeContMeans = 14;
inline constexpr int32_t kShowCodeContMeansNM = 15;
inline constexpr int32_t kShowCodeXpXI = 16;
inline constexpr int32_t kShowCodeHessian = 22;
inline constexpr int32_t kShowCodeXpXChol = 24;

// The index of a member code's availability flag, or -1.
int32_t show_available_flag(int32_t code);

// Makes the quantity of member `code` available in the analysis state: 0
// when it is, 10 when not. data permits a pass over the input data.
int32_t show_quantity_ensure(EngineContext* ctx, int32_t code, int32_t data);

// The SHOW statement: 5 when SHOW cannot run in this BY group, else the
// largest status of its parameter and matrix tables (0 or 10).
int32_t show_run_statement(EngineContext* ctx, StatementNode* node);

// Parameter tables: ParameterSample (always 0) and ParameterEstimates (0, or
// 10 when the parameters are missing and `all` is clear).
int32_t show_parameter_sample(EngineContext* ctx, ShowWork* work);
int32_t show_parameter_estimates(EngineContext* ctx, ShowWork* work);

// The crossproduct matrix or a matrix derived from it, by member code (7
// XpX, 16 XpXI, 9 Hermite, 22 Hessian, 24 XpXChol); which 1 Cov, 0 Corr.
int32_t show_matrix_table(EngineContext* ctx, ShowWork* work, int32_t code);
int32_t show_cov_corr(EngineContext* ctx, ShowWork* work, int32_t which);

// AnalysisInfo (a model read from an input store), the statement lists it
// is made of, and FitStatistics (always 0).
void show_analysis_info(EngineContext* ctx, ShowWork* work);
void show_stmt_info(EngineContext* ctx, ShowWork* work, int32_t kind);
int32_t show_fit_statistics(EngineContext* ctx, ShowWork* work);

// Writes `text` (len characters) as rows of `table` through `row`, the buffer
// bound to its one column, wrapping at the break characters of `level`'s
// cascade from `brk` on; continuation rows are indented by `indent`. Always 0.
int32_t program_line_wrap(OutputTable* table, char* row, const char* text, int32_t len,
                          int32_t width, int32_t brk, int32_t level, int32_t indent,
                          int32_t segment);

// The correlation rows of a covariance matrix, in two builds with the same
// results; the entry picks one by the processor's features.
namespace show_detail {
// Turns row r of a covariance (values[0..n-1]) into correlations with the
// variances d (missing values as the host codes them), the tolerance tol.
void corr_row_generic(double* values, const double* d, int32_t n, int32_t r, double tol);
void corr_row_avx(double* values, const double* d, int32_t n, int32_t r, double tol);
void corr_row(double* values, const double* d, int32_t n, int32_t r, double tol);
}  // namespace show_detail

// The listing of a stored model's program: the lines of the root member
// "Program" as a table named "Program". 0 when done or when the model has no
// input store.
int32_t show_emit_store_info(EngineContext* ctx, OutputTable* table, ShowWork* work);
// The line width of the listing: the largest width option (slot 3) of the
// step's SHOW statements, 60 when none gives one.
int32_t show_program_width();
// Writes the n program lines as listing rows of `table` through `row` (the
// buffer bound to its one column, at least the longest line + 4 characters;
// `copy` as large): "proc" before the first line, 2 blanks before the middle
// ones, none before the last; rows longer than width are wrapped.
void show_program_rows(OutputTable* table, char* row, char* copy, const char* const* lines,
                       const int32_t* lengths, int32_t n, int32_t width);
