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

[[noreturn]] void fail(Session& s, int32_t number, const std::string& a, const std::string& b,
                       const std::string& c = "") {
  s.issue_message(kGroupHostData, number, a.c_str(), b.c_str(), c.c_str());
  throw boundary::StepAbort{kErrorDataSet};
}

// NAME=value words of the procedure statement.
std::string option_value(const ProcStep& step, const std::string& name) {
  for (const std::string& w : split_words(step.options)) {
    const size_t eq = w.find('=');
    if (eq != std::string::npos && upper_case(w.substr(0, eq)) == name) return w.substr(eq + 1);
  }
  return std::string();
}

std::string unquote(const std::string& w) {
  if (w.size() >= 2 && (w[0] == '\'' || w[0] == '"') && w.back() == w[0]) {
    return w.substr(1, w.size() - 2);
  }
  return w;
}

class PrintProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{{"DATA"}, {"BY", "FORMAT", "LABEL"}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    Session& s = run.session;
    const std::string name = option_value(run.step, "DATA");
    const size_t dot = name.find('.');
    DataHost& host = data_host(s);
    DataSetObject* ds = dot == std::string::npos
                            ? host.open("", name)
                            : host.open(name.substr(0, dot), name.substr(dot + 1));
    std::vector<std::string> by;
    for (const RawStatement& st : run.step.statements) {
      const std::vector<std::string> words = split_words(st.text);
      if (st.keyword == "BY") {
        by = words;
      } else if (st.keyword == "FORMAT") {
        for (size_t i = 0; i + 1 < words.size(); i += 2) {
          const int32_t n = ds->find(words[i]);
          if (n == 0) fail(s, kMsgDataUnknownVariable, ds->full_name, words[i]);
          if (!ds->set_format(n, words[i + 1]))
            fail(s, kMsgDataUnknownFormat, words[i + 1], words[i]);
        }
      } else if (st.keyword == "LABEL") {
        for (const std::string& w : words) {
          const size_t eq = w.find('=');
          if (eq == std::string::npos) continue;
          const int32_t n = ds->find(w.substr(0, eq));
          if (n == 0) fail(s, kMsgDataUnknownVariable, ds->full_name, w.substr(0, eq));
          ds->columns[static_cast<size_t>(n - 1)].label = unquote(w.substr(eq + 1));
          ds->refresh_descriptor(n);
        }
      }
    }
    if (!by.empty()) set_by_variables(ds, by);
    std::printf("%s\n\n", ds->full_name.c_str());
    std::vector<int32_t> widths;
    std::string header;
    for (const DataColumn& c : ds->columns) {
      const std::string& title = c.label.empty() ? c.name : c.label;
      widths.push_back(std::max<int32_t>(c.format_width, static_cast<int32_t>(title.size())));
      header += (header.empty() ? "" : "  ") +
                std::string(static_cast<size_t>(widths.back()) - title.size(), ' ') + title;
    }
    std::string last_by;
    ReadControl rc{&ds->header, nullptr, nullptr, 0, kReadOpStart};
    data_read_start(ds);
    for (;;) {
      if (!ds->by_line.empty()) std::printf("%s\n\n", ds->by_line.c_str());
      std::printf("%s\n", header.c_str());
      while (data_cursor_read(&rc) == 0) {
        std::string line;
        for (size_t j = 0; j < ds->columns.size(); ++j) {
          const DataColumn& c = ds->columns[j];
          std::string v = format_value(
              c, static_cast<const char*>(ds->header.current_row) + c.offset, c.format_width);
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
  register_procedure("PRINT", [] { return std::make_unique<PrintProcedure>(); });
}

}  // namespace qor
