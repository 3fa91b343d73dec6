// Helpers of the scoring-code tests: the print-file lines of the current
// step, a reader of the quoted literals the writer makes, a small evaluator
// of the lookup code (assignments and nested if/else and select blocks over
// one formatted value), and the fixture that gives a CodeOptions the print
// file's line state.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/services.h"
#include "qorhost/messages.h"
#include "qorhost/output/output_system.h"
#include "scoring/code_records.h"
#include "tests/support/host_fixture.h"

namespace kelvorin_test {

// The text lines of the current step's document.
inline std::vector<std::string> document_lines(qor::Session& session) {
  std::vector<std::string> out;
  const qor::output::Document* d = session.output().current();
  if (d == nullptr) return out;
  for (const qor::output::Node* n : d->nodes(qor::output::Node::Kind::TextLine)) {
    out.push_back(n->text);
  }
  return out;
}

inline std::string read_reference_text(const std::string& name) {
  std::ifstream in(std::string(KELVORIN_REFERENCE_DIR) + "/scoring/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A number as "%-*.*f" writes it with the default width 20.
inline std::string code_number(const std::string& text) {
  return text + std::string(20 - std::min<size_t>(20, text.size()), ' ');
}

// Every block opener ("... do;", "select(...);") has its "end;", none ends
// one that was not opened.
inline void expect_balanced(const std::vector<std::string>& lines) {
  int depth = 0;
  for (const std::string& raw : lines) {
    std::string l = raw;
    while (!l.empty() && l.front() == ' ') l.erase(0, 1);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.size() >= 3 && l.compare(l.size() - 3, 3, "do;") == 0) ++depth;
    if (l.rfind("select(", 0) == 0) ++depth;
    if (l == "end;") --depth;
    EXPECT_GE(depth, 0) << raw;
  }
  EXPECT_EQ(depth, 0) << joined(lines);
}

// Loads the naming bridge of the host into bridge (handle kept).
inline void load_naming_bridge(NamingBridge* bridge) {
  void* handle = nullptr;
  void* entry = nullptr;
  int64_t word = 0;
  ASSERT_EQ(wqModuleLoad(&handle, "dravenul", 3, 1, 0, 1), 0);
  ASSERT_EQ(wqModuleEntryGet(handle, &entry), 0);
  bridge->module_handle = handle;
  ASSERT_EQ(reinterpret_cast<NamingBridgeEntry>(entry)(bridge, &word), 0);
}

// Reads one literal as the generated code writes it, from position p of
// text: a quoted text with doubled quotes, or a hexadecimal literal 'hh..'x,
// possibly continued with "||" by further pieces. Blanks and line breaks
// between pieces do not count. Sets ok false when the text is no literal.
inline std::string read_literal(const std::string& text, size_t& p, bool& ok) {
  ok = true;
  std::string value;
  const auto skip = [&]() {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\n')) ++p;
  };
  for (;;) {
    skip();
    if (p >= text.size() || (text[p] != '\'' && text[p] != '"')) {
      ok = false;
      return value;
    }
    const char q = text[p++];
    std::string piece;
    for (;;) {
      if (p >= text.size()) {
        ok = false;
        return value;
      }
      if (text[p] == q) {
        if (p + 1 < text.size() && text[p + 1] == q) {
          piece += q;
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      piece += text[p++];
    }
    if (p < text.size() && text[p] == 'x') {
      ++p;
      std::string bytes;
      for (size_t k = 0; k + 1 < piece.size(); k += 2) {
        bytes += static_cast<char>(std::stoi(piece.substr(k, 2), nullptr, 16));
      }
      piece = bytes;
    }
    value += piece;
    const size_t save = p;
    skip();
    if (text.compare(p, 2, "||") == 0) {
      p += 2;
      continue;
    }
    p = save;
    return value;
  }
}

// Evaluates lookup code for one formatted value: the statements (split at
// ";" outside quotes) of the subset the design-variable writers use, with
// character comparison of blank-padded texts. Results are the numeric
// assignments made (the text "." for a missing value) and whether the
// not-found lines ran (_PQT_BAD, substr(_WARN_...) or goto).
class LookupEvaluator {
 public:
  explicit LookupEvaluator(const std::string& code) { split(code); }

  std::map<std::string, std::string> run(const std::string& value, bool* not_found) {
    vars_.clear();
    value_ = value;
    not_found_ = false;
    size_t i = 0;
    block(i, true);
    if (not_found != nullptr) *not_found = not_found_;
    return vars_;
  }

 private:
  static std::string trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\n')) --b;
    std::string out;
    bool blank = false;
    for (size_t k = a; k < b; ++k) {
      const char c = s[k] == '\n' ? ' ' : s[k];
      if (c == ' ' && blank) continue;
      blank = c == ' ';
      out += c;
    }
    return out;
  }

  void split(const std::string& code) {
    std::string cur;
    char q = 0;
    for (const char c : code) {
      if (q != 0) {
        cur += c;
        if (c == q) q = 0;
        continue;
      }
      if (c == '\'' || c == '"') q = c;
      if (c == ';') {
        statements_.push_back(trim(cur));
        cur.clear();
        continue;
      }
      cur += c;
    }
  }

  static std::string padded(std::string s, size_t n) {
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
  }

  bool condition(const std::string& c) {
    if (c.rfind("missing(", 0) == 0) return false;
    if (c == "not _dm_find") return vars_["_dm_find"] != "1";
    size_t op = c.find(" <= ");
    bool le = true;
    if (op == std::string::npos) {
      op = c.find(" = ");
      le = false;
    }
    EXPECT_NE(op, std::string::npos) << c;
    if (op == std::string::npos) return false;
    size_t p = op + (le ? 4 : 3);
    bool ok = false;
    const std::string lit = read_literal(c, p, ok);
    EXPECT_TRUE(ok) << c;
    const size_t n = std::max(lit.size(), value_.size());
    const std::string a = padded(value_, n);
    const std::string b = padded(lit, n);
    return le ? a <= b : a == b;
  }

  // Runs statements from i up to the "end" that closes the block (or the
  // end of the code when top); returns after that "end".
  void block(size_t& i, bool top, bool run = true) {
    while (i < statements_.size()) {
      const std::string s = statements_[i++];
      if (s == "end") {
        if (!top) return;
        continue;
      }
      if (s.rfind("if ", 0) == 0) {
        if_chain(i, s, run);
        continue;
      }
      if (s.rfind("select", 0) == 0) {
        select(i, run);
        continue;
      }
      if (!run) continue;
      statement(s);
    }
  }

  // "if C then do" ... "end" or "if C then statement", then any number of
  // "else if C then ..." and a last "else ...".
  void if_chain(size_t& i, const std::string& first, bool run) {
    bool done = false;
    std::string s = first;
    for (;;) {
      bool take = false;
      std::string rest;
      if (s.rfind("if ", 0) == 0 || s.rfind("else if ", 0) == 0) {
        const size_t from = s.find("if ") + 3;
        const size_t to = s.find(" then ", from);
        rest = s.substr(to + 6);
        take = run && !done && condition(s.substr(from, to - from));
      } else {
        rest = s.substr(5);  // after "else "
        take = run && !done;
      }
      if (rest == "do") {
        block(i, false, take);
      } else if (take) {
        statement(rest);
      }
      done = done || take;
      if (i < statements_.size() && statements_[i].rfind("else", 0) == 0) {
        s = statements_[i++];
        continue;
      }
      return;
    }
  }

  void select(size_t& i, bool run) {
    bool done = false;
    while (i < statements_.size()) {
      const std::string s = statements_[i++];
      if (s == "end") return;
      bool take = false;
      if (s.rfind("when (", 0) == 0) {
        size_t p = 6;
        bool ok = false;
        const std::string lit = read_literal(s, p, ok);
        const size_t n = std::max(lit.size(), value_.size());
        take = run && !done && padded(value_, n) == padded(lit, n);
      } else {
        take = run && !done;  // "otherwise do"
      }
      block(i, false, take);
      done = done || take;
    }
  }

  void statement(const std::string& s) {
    if (s.rfind("_PQT_BAD=1", 0) == 0 || s.rfind("substr(", 0) == 0 || s.rfind("goto", 0) == 0) {
      not_found_ = true;
      return;
    }
    if (s.rfind("drop", 0) == 0 || s.rfind("length", 0) == 0 || s.rfind("*", 0) == 0 ||
        s.rfind("_PQT_IMPUTE", 0) == 0 || s.rfind("call", 0) == 0) {
      return;
    }
    const size_t eq = s.find('=');
    if (eq == std::string::npos) return;
    std::string name = trim(s.substr(0, eq));
    std::string value = trim(s.substr(eq + 1));
    if (value.find('(') != std::string::npos) return;  // the formatted-value temporary
    vars_[name] = value;
  }

  std::vector<std::string> statements_;
  std::map<std::string, std::string> vars_;
  std::string value_;
  bool not_found_ = false;
};

// A host session inside a step, the module started, and a CodeOptions whose
// line state is the print file's with the writer's line size.
class CodeFixture : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    line = wqPrintFileInfo(nullptr, 0);
    saved = *line;
    line->line_size = kCodeDefaultLineSize;
    line->margin = 1;
    options = CodeOptions{};
    code_options_defaults(&options);
    options.lineptr = line;
    work = CodeWriterWork{};
    work.options = &options;
    work.pool = host_interface()->default_pool;
    seen = 0;
  }
  void TearDown() override {
    if (line->length > 0) wqLineEnd(nullptr);
    line->line_size = saved.line_size;
    line->margin = saved.margin;
    line->column_word = saved.column_word;
    HostFixture::TearDown();
  }
  // The print lines written since the last call.
  std::vector<std::string> take_lines() {
    std::vector<std::string> all = document_lines(session());
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(seen, all.size())),
                                 all.end());
    seen = all.size();
    return out;
  }
  size_t internal_errors(const std::string& text) const {
    size_t n = 0;
    for (const auto& m : log().find(qor::kGroupHost, qor::kMsgInternalError)) {
      if (m.text.find(text) != std::string::npos) ++n;
    }
    return n;
  }

  OutputFileSettings* line = nullptr;
  OutputFileSettings saved{};
  CodeOptions options{};
  CodeWriterWork work{};
  size_t seen = 0;
};

}  // namespace kelvorin_test
