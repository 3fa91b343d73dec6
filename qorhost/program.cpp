/*
 * Turns program text into a list of steps and errors in two passes. The first cuts the text at
 * semicolons, replacing comments and keeping quoted texts whole, and notes the line each statement
 * starts on. The second walks the statements with at most one step open, adding to it until RUN,
 * QUIT, the next PROC or the end of the text closes it. Problems become items of the same list, so
 * the steps around them are still delivered; only an unclosed comment or quote ends the split
 * early and costs the step that is open there.
 */
#include "qorhost/program.h"

#include <cctype>

namespace qor {

namespace {

// The text is trimmed, and empty for a lone semicolon. The line is that of the first visible
// character outside comments, so a comment ahead of a statement does not count as its start.
struct Statement {
  std::string text;
  int line = 0;
};

// Splits the program into statements at semicolons outside comments and
// quotes. Comments become one blank. A fault stops the split with an error.
std::vector<Statement> split_statements(const std::string& src, std::vector<ProgramError>* errors,
                                        bool* stopped) {
  std::vector<Statement> out;
  std::string cur;
  int line = 1;
  int start_line = 0;
  size_t i = 0;
  *stopped = false;
  // Only the first call in a statement has an effect; 0 means that no visible character has been
  // met since the last semicolon.
  auto note_start = [&]() {
    if (start_line == 0) start_line = line;
  };
  while (i < src.size()) {
    const char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      const int comment_line = line;
      const size_t end = src.find("*/", i + 2);
      if (end == std::string::npos) {
        errors->push_back({ProgramError::Kind::Syntax, comment_line,
                           "the comment that starts here is not closed", "/*"});
        *stopped = true;
        return out;
      }
      for (size_t k = i; k < end; ++k) {
        if (src[k] == '\n') ++line;
      }
      cur.push_back(' ');
      i = end + 2;
      continue;
    }
    if (c == '\'' || c == '"') {
      note_start();
      const int quote_line = line;
      size_t k = i + 1;
      for (;; ++k) {
        if (k >= src.size()) {
          errors->push_back({ProgramError::Kind::Syntax, quote_line,
                             "the quoted text that starts here is not closed", std::string(1, c)});
          *stopped = true;
          return out;
        }
        if (src[k] == c) {
          if (k + 1 < src.size() && src[k + 1] == c) {
            ++k;  // a doubled quote stands for one
            continue;
          }
          break;
        }
        if (src[k] == '\n') ++line;
      }
      cur.append(src, i, k - i + 1);
      i = k + 1;
      continue;
    }
    if (c == ';') {
      out.push_back({trim(cur), start_line == 0 ? line : start_line});
      cur.clear();
      start_line = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      ++line;
    } else if (!std::isspace(static_cast<unsigned char>(c))) {
      note_start();
    }
    cur.push_back(c);
    ++i;
  }
  // The unfinished statement is reported but not returned. *stopped stays false, so parse_program
  // still delivers an open step, without this statement.
  if (!trim(cur).empty()) {
    errors->push_back({ProgramError::Kind::Syntax, start_line,
                       "the last statement does not end with a semicolon",
                       split_words(trim(cur)).front()});
  }
  return out;
}

}  // namespace

// Quotes stay in the word: "title='a b'" is one word. A doubled quote closes the quoted part and
// reopens it at the next character, so 'it''s' stays whole too. Blank text gives an empty list, so
// a caller must rule it out before taking front().
std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      w.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      w.push_back(c);
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!w.empty()) words.push_back(std::move(w));
      w.clear();
      continue;
    }
    w.push_back(c);
  }
  if (!w.empty()) words.push_back(std::move(w));
  return words;
}

std::vector<ProgramItem> parse_program(const std::string& text) {
  std::vector<ProgramError> split_errors;
  bool stopped = false;
  const std::vector<Statement> statements = split_statements(text, &split_errors, &stopped);

  std::vector<ProgramItem> items;
  ProcStep step;
  bool in_step = false;
  // The moved-from step is replaced by a fresh one, so that nothing carries over into the next
  // PROC. With no step open this does nothing.
  auto close_step = [&]() {
    if (in_step) {
      items.emplace_back(std::move(step));
      step = ProcStep{};
      in_step = false;
    }
  };

  for (const Statement& st : statements) {
    if (st.text.empty()) {
      continue;  // a lone semicolon
    }
    const std::vector<std::string> words = split_words(st.text);
    const std::string keyword = upper_case(words.front());
    if (keyword == "PROC") {
      close_step();
      // The step before is already closed and none is opened here, so statements after a nameless
      // PROC are reported as outside a step.
      if (words.size() < 2) {
        items.emplace_back(
            ProgramError{ProgramError::Kind::Syntax, st.line, "PROC names no procedure", "PROC"});
        continue;
      }
      step.name = upper_case(words[1]);
      step.line = st.line;
      // The name is the first word after the keyword; the options follow it.
      const size_t name_end = st.text.find(words[1], words[0].size()) + words[1].size();
      step.options = trim(st.text.substr(name_end));
      in_step = true;
      continue;
    }
    if (keyword == "RUN" || keyword == "QUIT") {
      if (words.size() > 1) {
        items.emplace_back(ProgramError{ProgramError::Kind::Syntax, st.line,
                                        "unexpected text after " + keyword, words[1]});
      }
      close_step();
      continue;
    }
    if (!in_step) {
      items.emplace_back(ProgramError{ProgramError::Kind::OutsideStep, st.line,
                                      "statement outside a procedure step", keyword});
      continue;
    }
    // "model y = x" is stored as the keyword MODEL and the text "y = x"; the search uses the
    // keyword as written, before upper-casing.
    step.statements.push_back(
        {keyword, trim(st.text.substr(st.text.find(words.front()) + words.front().size())),
         st.line});
  }
  // A step still open at the end of the program runs, as a host would.
  if (!stopped) {
    close_step();
  } else if (in_step) {
    // The unclosed comment or quote may have swallowed statements of this step, so an error takes
    // its place. Steps closed earlier stay in the list.
    items.emplace_back(ProgramError{ProgramError::Kind::Syntax, step.line,
                                    "the step was not run: the program text is broken",
                                    "PROC " + step.name});
  }
  for (ProgramError& e : split_errors) {
    items.emplace_back(std::move(e));
  }
  return items;
}

}  // namespace qor
