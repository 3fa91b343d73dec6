// PROC PRINT DATA=LIB.NAME; [BY vars;] [FORMAT var fmt ...;] [LABEL var='text' ...;]
// The host's listing of a data set: one line a observation, values in their
// formats under the variables' labels (or names), a BY line before each BY
// group. It reads the data set the way every host procedure does, by name.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/step_abort.h"
#include "qorhost/data/data_host.h"
#include "qorhost/program.h"
#include "qorhost/step.h"

namespace qor {

namespace {

// NAME=value words of the procedure statement.
std::string option_value(const ProcStep& step, const std::string& name) {
  // Only the word's own name is put in upper case, so the caller must pass the name in capitals.
  // The value keeps its case, the first match wins, and an option not given yields an empty text.
  for (const std::string& w : split_words(step.options)) {
    const size_t eq = w.find('=');
    if (eq != std::string::npos && upper_case(w.substr(0, eq)) == name) return w.substr(eq + 1);
  }
  return std::string();
}

class PrintProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{
        {"DATA"},
        {"BY", "FORMAT", "LABEL"},
        "Lists a data set in the output.",
        {{"DATA",
          "the data set listed (required): the file `member.csv` (the member in lower "
          "case) in the library's folder"}}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    Session& s = run.session;
    const std::string name = option_value(run.step, "DATA");
    // The name is split at its first dot: WORK.CLASS is member CLASS of library WORK. Without a
    // dot the library is left empty.
    const size_t dot = name.find('.');
    DataHost& host = data_host(s);
    DataSetObject* ds = dot == std::string::npos
                            ? host.open("", name)
                            : host.open(name.substr(0, dot), name.substr(dot + 1));
    std::vector<std::string> by;
    for (const RawStatement& st : run.step.statements) {
      // A later BY statement replaces an earlier one. The other statements go to the data set at
      // once, ahead of the column widths, which depend on labels and formats.
      if (st.keyword == "BY") {
        by = split_words(st.text);
      } else {
        apply_attribute_statement(ds, st);
      }
    }
    if (!by.empty()) set_by_variables(ds, by);
    std::printf("%s\n\n", ds->full_name.c_str());
    std::vector<int32_t> widths;
    std::string header;
    for (const DataColumn& c : ds->columns) {
      const std::string& title = c.label.empty() ? c.name : c.label;
      // A column is as wide as its format or its title, whichever is longer, with both set to the
      // right. A title of 6 characters over a format of width 8 gets two blanks before it.
      widths.push_back(std::max<int32_t>(c.format_width, static_cast<int32_t>(title.size())));
      header += (header.empty() ? "" : "  ") +
                std::string(static_cast<size_t>(widths.back()) - title.size(), ' ') + title;
    }
    std::string last_by;
    ReadControl rc{&ds->header, nullptr, nullptr, 0, kReadOpStart};
    data_read_start(ds);
    // One round lists one BY group: its line, the header, then rows until the read gives a nonzero
    // status. Going on to the next group then decides whether there is another round. The header
    // is printed before the first read, so it appears even when no row follows.
    for (;;) {
      if (!ds->by_line.empty()) std::printf("%s\n\n", ds->by_line.c_str());
      std::printf("%s\n", header.c_str());
      while (data_cursor_read(&rc) == 0) {
        std::string line;
        for (size_t j = 0; j < ds->columns.size(); ++j) {
          const DataColumn& c = ds->columns[j];
          std::string v = format_value(
              *ds, c, static_cast<const char*>(ds->header.current_row) + c.offset, c.format_width);
          // A value is padded but not cut, so one longer than the column pushes the rest of its
          // line to the right.
          if (static_cast<int32_t>(v.size()) < widths[j]) {
            v = std::string(static_cast<size_t>(widths[j]) - v.size(), ' ') + v;
          }
          line += (j ? "  " : "") + v;
        }
        std::printf("%s\n", line.c_str());
      }
      rc.operation = kReadOpGoOn;
      if (data_cursor_control(&rc) != 0) break;
      std::printf("\n");
    }
    std::fflush(stdout);
    host.close(ds);
  }
};

}  // namespace

void register_print_procedure() {
  // The registered function makes a new procedure object at each call.
  register_procedure("PRINT", [] { return std::make_unique<PrintProcedure>(); });
}

}  // namespace qor
