// PROC RUNCODE CODE=<file> | CATALOG=<entry> DATA=LIB.NAME OUT=LIB.NAME;
// Runs scoring code on each row of DATA= and writes DATA='s variables and the
// variables the code makes and keeps to OUT=. The code is read whole before
// any row runs; code outside the subset, or a file that cannot be read, ends
// the step (3000) with a message naming the file, the line and the token, and
// nothing is written.
//
// CODE= names the file as the CODE statement's FILE= does: a quoted path as
// given, an assigned fileref, or a name, which is `name.txt` in WORK. CATALOG=[[LIB.]CAT[.ENTRY
// [.TYPE]]] names the file <libdir>/<cat>.<entry>.<type>.txt; the library
// defaults to WORK, the entry to QORCODE, the type to SOURCE.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "host/step_abort.h"
#include "qorhost/ascii.h"
#include "qorhost/code_services.h"
#include "qorhost/data/data_host.h"
#include "qorhost/messages.h"
#include "qorhost/procs/runcode_program.h"
#include "qorhost/program.h"
#include "qorhost/step.h"

namespace qor {

namespace {

[[noreturn]] void runcode_error(const std::string& text) {
  Session::current().issue_message(kGroupHost, kMsgProcedureError, ("RUNCODE: " + text).c_str());
  throw boundary::StepAbort{kHostErrorStatement};
}

// NAME=value words of the procedure statement.
std::string option_value(const ProcStep& step, const std::string& name) {
  for (const std::string& w : split_words(step.options)) {
    const size_t eq = w.find('=');
    if (eq != std::string::npos && upper_case(w.substr(0, eq)) == name) return w.substr(eq + 1);
  }
  return std::string();
}

// The file CODE= names, as the CODE statement's FILE= names it: a quoted path
// as given; a name that is an assigned fileref, the fileref's file; any other
// name `name.txt` in WORK.
std::string code_path(Session& session, DataHost& host, const std::string& value) {
  if (value.size() >= 2 && (value[0] == '\'' || value[0] == '"') && value.back() == value[0]) {
    std::string path;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      path.push_back(value[i]);
      if (value[i] == value[0] && i + 2 < value.size() && value[i + 1] == value[0]) ++i;
    }
    if (path.empty()) runcode_error("CODE= names an empty path.");
    return path;
  }
  if (!valid_name(value, kMemberNameMax)) {
    runcode_error("CODE=" + value +
                  " is neither a quoted path nor a name of letters, digits and _.");
  }
  if (value.size() <= kLibraryNameMax) {
    std::string path = fileref_path(session, value);
    if (!path.empty()) return path;
  }
  return bare_name_path(host, value, "txt");
}

// The file CATALOG= names: one to four names joined by points, read as the
// CODE statement reads them (one name is the catalog, two are library and
// catalog, ...).
std::string catalog_path(DataHost& host, const std::string& value) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : value + ".") {
    if (c != '.') {
      part.push_back(c);
      continue;
    }
    parts.push_back(part);
    part.clear();
  }
  if (parts.size() > 4) runcode_error("CATALOG=" + value + " has more than four names.");
  if (parts.size() == 1) parts.insert(parts.begin(), "");
  parts.resize(4);
  if (parts[0].empty()) parts[0] = "WORK";
  if (parts[2].empty()) parts[2] = "QORCODE";
  if (parts[3].empty()) parts[3] = "SOURCE";
  std::string problem;
  std::string path = catalog_entry_path(host, parts, &problem);
  if (path.empty()) runcode_error("CATALOG=" + value + ": " + problem);
  return path;
}

// LIB.NAME or NAME (WORK).
std::pair<std::string, std::string> data_set_name(const std::string& value) {
  const size_t dot = value.find('.');
  if (dot == std::string::npos) return {"", value};
  return {value.substr(0, dot), value.substr(dot + 1)};
}

// The input, copied out of the data set, which is closed at once.
struct InputData {
  std::vector<DataColumn> columns;
  std::vector<runcode::InputVariable> variables;
  std::vector<std::vector<runcode::Value>> rows;
};

InputData read_input(DataHost& host, const std::string& value) {
  const auto [library, member] = data_set_name(value);
  DataSetObject* ds = host.open(library, member);
  InputData in;
  for (const DataColumn& c : ds->columns) {
    in.columns.push_back(c);
    in.variables.push_back(
        {c.name, c.type == kVarNumeric ? runcode::Type::Numeric : runcode::Type::Character,
         c.width});
  }
  for (int64_t r = 0; r < ds->row_count; ++r) {
    std::vector<runcode::Value> row(ds->columns.size());
    for (size_t j = 0; j < ds->columns.size(); ++j) {
      const DataColumn& c = ds->columns[j];
      const char* cell = ds->row(r) + c.offset;
      if (c.type == kVarNumeric) {
        std::memcpy(&row[j].number, cell, sizeof(double));
      } else {
        row[j].text = std::string(ds->text(cell));
        row[j].text.resize(static_cast<size_t>(c.width), ' ');
      }
    }
    in.rows.push_back(std::move(row));
  }
  host.close(ds);
  return in;
}

class RuncodeProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{
        {"CODE", "CATALOG", "DATA", "OUT"},
        {},
        "Runs the scoring code a CODE statement wrote on every observation of a data set.",
        {{"CODE",
          "the file of the code, named as FILE= of CODE names it: a quoted path, a "
          "fileref, or a name: `name.txt` in WORK (give CODE= or CATALOG=)"},
         {"CATALOG",
          "the code as a catalog entry LIB.CAT.ENTRY.TYPE: the file `cat.entry.type.txt` in "
          "the library's folder (WORK, QORCODE and SOURCE when left out)"},
         {"DATA", "the data set the code runs on (required)"},
         {"OUT",
          "the data set written (required): the variables of DATA= and those the code "
          "keeps; a note names its file"}}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    DataHost& host = data_host(run.session);
    const std::string code = option_value(run.step, "CODE");
    const std::string catalog = option_value(run.step, "CATALOG");
    const std::string data = option_value(run.step, "DATA");
    const std::string out = option_value(run.step, "OUT");
    if (code.empty() == catalog.empty()) runcode_error("give either CODE= or CATALOG=.");
    if (data.empty()) runcode_error("DATA= is required.");
    if (out.empty()) runcode_error("OUT= is required.");

    const std::string path =
        code.empty() ? catalog_path(host, catalog) : code_path(run.session, host, code);
    // A directory opens as a stream but reads nothing: it is no code file.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      runcode_error("cannot read the code file " + path + ": it is a directory.");
    }
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    if (file) text << file.rdbuf();
    if (!file || file.bad()) {
      runcode_error("cannot read the code file " + path + ": " + std::strerror(errno) + ".");
    }

    const InputData input = read_input(host, data);
    runcode::ReadError error;
    const std::unique_ptr<runcode::Program> program =
        runcode::read_program(text.str(), input.variables, &error);
    if (program == nullptr) {
      runcode_error(path + ", line " + std::to_string(error.line) + ", at \"" + error.token +
                    "\": " + error.problem + ".");
    }

    // Every row is run before OUT= is made, so that a failure writes nothing.
    const std::vector<int32_t> kept = program->kept();
    const std::vector<runcode::Variable>& vars = program->variables();
    std::vector<int32_t> input_slot(input.variables.size(), -1);
    for (size_t v = 0; v < vars.size(); ++v) {
      if (vars[v].input >= 0)
        input_slot[static_cast<size_t>(vars[v].input)] = static_cast<int32_t>(v);
    }
    std::vector<std::vector<runcode::Value>> results;
    results.reserve(input.rows.size());
    for (size_t r = 0; r < input.rows.size(); ++r) {
      std::vector<runcode::Value> values = program->fresh_row();
      for (size_t j = 0; j < input_slot.size(); ++j) {
        values[static_cast<size_t>(input_slot[j])] = input.rows[r][j];
      }
      if (!program->run_row(values)) {
        runcode_error(path + ": the code did not end within " +
                      std::to_string(runcode::Program::kStepLimit) + " steps on observation " +
                      std::to_string(r + 1) + ".");
      }
      std::vector<runcode::Value> row;
      for (int32_t slot : input_slot) row.push_back(std::move(values[static_cast<size_t>(slot)]));
      for (int32_t v : kept) row.push_back(std::move(values[static_cast<size_t>(v)]));
      results.push_back(std::move(row));
    }

    const auto [library, member] = data_set_name(out);
    DataSetObject* ds = host.create(library, member);
    for (const DataColumn& c : input.columns) {
      ds->add_column(c.name, c.type, c.width);
      ds->columns.back().label = c.label;
      ds->set_format(static_cast<int32_t>(ds->columns.size()), c.format);
    }
    for (int32_t v : kept) {
      const runcode::Variable& x = vars[static_cast<size_t>(v)];
      const bool text_var = x.type == runcode::Type::Character;
      ds->add_column(x.name, text_var ? kVarCharacter : kVarNumeric, x.length);
      ds->columns.back().label = x.label;
      if (!x.format.empty()) ds->set_format(static_cast<int32_t>(ds->columns.size()), x.format);
    }
    for (const std::vector<runcode::Value>& row : results) {
      ds->rows.resize(ds->rows.size() + static_cast<size_t>(ds->record_length), ' ');
      char* record = ds->row(ds->row_count++);
      for (size_t j = 0; j < row.size(); ++j) {
        const DataColumn& c = ds->columns[j];
        if (c.type == kVarNumeric) {
          std::memcpy(record + c.offset, &row[j].number, sizeof(double));
        } else {
          ds->put_text(record + c.offset, row[j].text);
        }
      }
    }
    host.close(ds);
  }
};

}  // namespace

void register_runcode_procedure() {
  register_procedure("RUNCODE", [] { return std::make_unique<RuncodeProcedure>(); });
}

}  // namespace qor
