/*
 * Builds the Markdown syntax reference from two sources: the syntax of the registered procedures
 * and the parser's statement table. statement_reference() writes the procedures first, then the
 * statements, passing one growing string to the list helpers. Those helpers call one another, so
 * sub-options at any depth come out as nested lists, two spaces deeper per level. Names, least
 * abbreviations, ranges and option help come from the two sources, while the wording for value
 * kinds, positional parts and statement summaries is kept here and has to grow with them.
 */
#include "qorhost/statement_reference.h"

#include <cstring>
#include <span>
#include <string>

#include "qorhost/parser/statement_table.h"
#include "qorhost/step.h"

namespace qor {

namespace {

using parser::Arg;
using parser::ChoiceEntry;
using parser::OptionEntry;
using parser::Positional;
using parser::StatementEntry;

// A name with its least abbreviation: "NOTSORTED", or "CLASS (CLA)".
std::string named(const char* name, size_t min) {
  const size_t n = std::strlen(name);
  // A minimum of 0, or one that reaches the full length, leaves no shorter form to show. The
  // length test also keeps the prefix built below inside the name: "CLASS" with 3 copies "CLA",
  // but a count past the end would read beyond the string.
  if (min == 0 || min >= n) return name;
  return std::string(name) + " (" + std::string(name, min) + ")";
}

// What follows an option's name.
std::string value_text(const OptionEntry& o) {
  // Computed for every option, but only the number, number-list and pair forms append it; the
  // other kinds drop it.
  const std::string range = parser::number_range_text(o.lo, o.hi, o.range_warns);
  std::string text;
  switch (o.arg) {
    case Arg::Flag:
      // Returns at once rather than breaking, so a flag never reaches the bracket step below and
      // prints as its name alone.
      return "";
    case Arg::Number:
      text = "=number" + range;
      break;
    case Arg::NumberList:
    case Arg::NumberOrList:
      text = "=number or =(numbers)" + range;
      break;
    case Arg::IntList:
      text = "=integer or =(integers)";
      break;
    case Arg::Name8:
      text = "=name (at most 8 characters)";
      break;
    case Arg::NameOrText:
      text = "=name or ='text'";
      break;
    case Arg::Text:
      text = "='text' or =name";
      break;
    case Arg::NameList:
      text = "=name or =(names)";
      break;
    case Arg::TextList:
      text = "='text' or =('text' ...)";
      break;
    case Arg::DataSet:
      text = "=LIBRARY.MEMBER or =MEMBER";
      break;
    case Arg::Choice:
      text = "=word or =(words)";
      break;
    case Arg::Pair:
      text = "=(number number)" + range;
      break;
    case Arg::Catalog:
      text = "=[[LIBRARY.]CATALOG[.ENTRY[.TYPE]]";
      break;
    case Arg::EffectValues:
      text = "=effect or =effect=numbers";
      break;
    case Arg::SliceBy:
      text = "=effect='value' ... or =(effect='value' ...)";
      break;
    case Arg::PlotAt:
      text = " variable=values ... or (variable=values ...)";
      break;
    case Arg::EffectList:
      text = "=effect or =(effects)";
      break;
    case Arg::Assignments:
      text = " name=number ... or (names)=(numbers)";
      break;
    case Arg::Keyword:
      text = "=word";
      break;
  }
  // An option that may also stand without its value shows that value in brackets: "=number"
  // becomes " [=number]". The brackets go around the range text too, since it is already part of
  // the text.
  if (o.bare_ok) text = " [" + text + "]";
  return text;
}

// What a choice word takes in parentheses after it.
std::string argument_words(Arg arg) {
  // The wording has to fit between "(" and " in parentheses)" in choices(), which doesn't call
  // this for a flag. Kinds without a case of their own read "a value".
  switch (arg) {
    case Arg::Number:
      return "a number";
    case Arg::NumberList:
      return "numbers";
    case Arg::NumberOrList:
      return "a number or numbers";
    case Arg::IntList:
      return "integers";
    case Arg::TextList:
      return "'texts'";
    case Arg::NameList:
      return "names";
    default:
      return "a value";
  }
}

// ": what it does", or nothing without a text.
std::string help_text(const char* help) {
  // The null test must come first, because the second test reads the first character. Null and
  // empty text both give nothing, so no line ends in a stray colon.
  return help != nullptr && help[0] != '\0' ? std::string(": ") + help : std::string();
}

// Declared ahead because choices() and options() call each other: a word can have sub-options, and
// an option can have words.
void options(std::string& out, std::span<const OptionEntry> table, const std::string& indent);

void choices(std::string& out, std::span<const ChoiceEntry> table, const std::string& indent) {
  for (const ChoiceEntry& c : table) {
    out += indent + "- " + named(c.word, c.min);
    if (c.arg != Arg::Flag) out += " (" + argument_words(c.arg) + " in parentheses)";
    out += help_text(c.help) + "\n";
    // The recursion ends only at an empty sub table, so a table must never lead back to itself.
    if (!c.sub.empty()) {
      out += indent + "  sub-options, in parentheses after the word:\n";
      options(out, c.sub, indent + "  ");
    }
  }
}

// One option's line, with help in place of the table's when given.
void option_line(std::string& out, const OptionEntry& o, const std::string& indent,
                 const char* help) {
  // Prints the help it is handed and doesn't look at o.help, so a caller that wants the table's
  // text must pass it, as options() does.
  out += indent + "- " + named(o.name, o.min) + value_text(o) + help_text(help) + "\n";
  if (!o.choices.empty()) {
    out += indent + "  words:\n";
    choices(out, o.choices, indent + "  ");
  }
  if (!o.sub.empty()) {
    out += indent + "  sub-options, in parentheses after the name:\n";
    options(out, o.sub, indent + "  ");
  }
}

void options(std::string& out, std::span<const OptionEntry> table, const std::string& indent) {
  for (const OptionEntry& o : table) option_line(out, o, indent, o.help);
}

// What each statement does, one line; FORMAT and LABEL, which the
// procedures read themselves, also say how they are written.
struct StatementSummary {
  // Compared exactly, case included, with the keyword that heads the statement's section; an
  // abbreviation here would never match.
  const char* keyword;
  const char* text;
};
// The order here has no effect on the reference, which follows the collected keyword list. A
// statement without an entry still gets its section, just without a summary paragraph.
constexpr StatementSummary kSummaries[] = {
    {"CLASS",
     "The classification variables: each level of one gets its own design columns; the "
     "options set their coding, reference level and level order."},
    {"MODEL",
     "The response and the effects: variables, crossings A*B and nestings A(B); events/trials "
     "for binomial counts. An observation with a missing response, regressor, classification "
     "value, weight or frequency is left out (a note counts them)."},
    {"EFFECT", "Defines a constructed effect, which MODEL may then name."},
    {"WEIGHT",
     "A numeric variable that weighs each observation; a missing or zero weight leaves the "
     "observation out, a negative one ends the step."},
    {"FREQ",
     "A numeric variable that counts each observation by its integer part; a frequency below "
     "1 or missing leaves it out, with a note."},
    {"BY",
     "Fits (or lists) each group of equal BY values on its own; the data must be sorted by "
     "them, DESCENDING before a name for a descending one, unless NOTSORTED."},
    {"FORMAT", "Gives variables a format for their values and levels."},
    {"LABEL", "Gives variables labels for the tables."},
    {"SHOW",
     "Lists what a model holds: its parameters, matrices, fit statistics and which statements "
     "a stored model supports."},
    {"TEST", "F tests of the model's effects, Type III unless HTYPE= says otherwise."},
    {"LSMEANS",
     "Least-squares means of classification effects (of every one without a list), on the "
     "link scale unless ILINK, with their differences, tests and plots. A model's offset "
     "(OFFSET=) is left out: an LS-mean is its row's linear predictor without it (R's emmeans "
     "adds the mean offset unless given offset = 0)."},
    {"SLICE",
     "The LS-means of an interaction compared within the levels of its other variables (the "
     "slices): an F test of each slice by default. The LS-means leave a model's offset out "
     "(see LSMEANS)."},
    {"LSMESTIMATE",
     "Linear combinations of the LS-means of one effect, one row per combination, with "
     "their tests and limits. The LS-means leave a model's offset out (see LSMEANS)."},
    {"ESTIMATE",
     "Linear combinations of the parameters, written as coefficients of effects, with their "
     "tests and limits."},
    {"SCORE",
     "Scores the observations of a data set with the model and writes the results to a data "
     "set."},
    {"EFFECTPLOT",
     "Plots the model's predictions against its variables, on the link scale unless ILINK; "
     "without a type word the model's variables choose the plot."},
    {"CODE", "Writes scoring code that computes the model's predictions (PROC RUNCODE runs it)."},
    {"PERFORMANCE", "The threads of the step."},
};

const char* summary_of(const std::string& keyword) {
  for (const StatementSummary& s : kSummaries) {
    if (keyword == s.keyword) return s.text;
  }
  return nullptr;
}

// Each text is a fragment without a final period, because the caller may add " (required)" and
// then ends the sentence itself.
const char* positional_text(Positional p) {
  switch (p) {
    case Positional::None:
      return "none; the options follow the keyword directly";
    case Positional::Effects:
      return "effects, such as A B*C A(B)";
    case Positional::Names:
      return "variable names";
    case Positional::EstimateRows:
      return "rows of ['label'] effect values ..., separated by commas";
    case Positional::LsmEstimate:
      return "an effect, then rows of ['label'] values ..., separated by commas";
    case Positional::Model:
      return "response = effects";
    case Positional::EffectDefine:
      return "name = KIND(variables / options), KIND one of the effect kinds below";
    case Positional::ByNames:
      return "[DESCENDING] name ..., NOTSORTED among them or after the slash";
    case Positional::ClassNames:
      return "name[(options)] ...; the options may follow a name in parentheses";
    case Positional::PlotType:
      return "[type[(plot variables and AT ...)]], type one of the words below";
  }
  return "";
}

// The result points into the parser's table, not to a copy. Null means the table has no such
// statement, which the caller takes as one the procedure reads itself.
const StatementEntry* table_entry(const std::string& keyword) {
  for (const StatementEntry& s : parser::statement_table()) {
    if (keyword == s.keyword) return &s;
  }
  return nullptr;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

}  // namespace

std::string statement_reference() {
  std::string out =
      "# The procedures and statements qor reads\n"
      "\n"
      "Written by scripts/gen-statement-reference from the procedures and the statement\n"
      "table of the parser (`qor --statements` prints it); a test fails when the two\n"
      "disagree. Names and keywords may be written in any case and abbreviated down to\n"
      "the length given in parentheses.\n"
      "\n"
      "A step is `PROC NAME options; statements ... RUN;`. A statement is\n"
      "`KEYWORD positional-part [/ options];`, an option `NAME`, `NAME=value`,\n"
      "`NAME=(list)` or `NAME(sub-options)`.\n"
      "\n"
      "## Procedures\n";
  for (const std::string& name : procedure_names()) {
    // The procedure is created only to read its syntax and is never run. The syntax is held by
    // reference, so the object has to stay alive until the end of this pass.
    const std::unique_ptr<Procedure> p = make_procedure(name);
    if (p == nullptr) continue;
    const ProcedureSyntax& syntax = p->syntax();
    out += "\n### PROC " + name + "\n\n";
    if (!syntax.summary.empty()) out += syntax.summary + "\n\n";
    out += "Options:\n";
    for (const std::string& option : syntax.options) {
      // The procedure's own line for the option, else the table's.
      const char* help = nullptr;
      // Binding by reference matters: help keeps a pointer into the procedure's own string after
      // the loop, and a copy would be gone by then. With no break, the last of several lines for
      // one option wins.
      for (const auto& [named_option, text] : syntax.option_help) {
        if (named_option == option) help = text.c_str();
      }
      const OptionEntry* o = parser::find_option(parser::procedure_option_table(), option);
      if (o != nullptr) {
        // Only a null help falls back to the table. An empty line from the procedure is not null,
        // so it suppresses the table's text and the option prints without help.
        option_line(out, *o, "", help != nullptr ? help : o->help);
      } else {
        // An option the parser's procedure table doesn't know has no value kind or abbreviation to
        // show, so it gets the general "=value" form.
        out += "- " + option + "=value" + help_text(help) + "\n";
      }
    }
    out += "\nStatements: " + joined(syntax.statements) + "\n";
  }
  out += "\n## Statements\n";
  // Keywords in order of first appearance, each once. If one procedure lists CLASS, MODEL and the
  // next MODEL, BY, the sections run CLASS, MODEL, BY. The strings are copies because each
  // procedure is destroyed at the end of its pass.
  std::vector<std::string> keywords;
  for (const std::string& name : procedure_names()) {
    const std::unique_ptr<Procedure> p = make_procedure(name);
    if (p == nullptr) continue;
    for (const std::string& k : p->syntax().statements) {
      bool seen = false;
      for (const std::string& have : keywords) seen = seen || have == k;
      if (!seen) keywords.push_back(k);
    }
  }
  // Adds the table's statements that no registered procedure lists, so they are still documented,
  // after the others.
  for (const StatementEntry& s : parser::statement_table()) {
    bool seen = false;
    for (const std::string& have : keywords) seen = seen || have == s.keyword;
    if (!seen) keywords.emplace_back(s.keyword);
  }
  for (const std::string& k : keywords) {
    const StatementEntry* s = table_entry(k);
    out += "\n### " + (s != nullptr ? named(s->keyword, s->min) : k) + "\n\n";
    if (const char* summary = summary_of(k); summary != nullptr)
      out += std::string(summary) + "\n\n";
    if (s == nullptr) {
      // Statements the parser leaves to the procedure, which reads their text.
      if (k == "FORMAT") {
        out +=
            "Read by the procedure: variable format ... (formats BESTw., w.d, $w.,\n"
            "DATETIMEw.).\n";
      } else if (k == "LABEL") {
        out += "Read by the procedure: variable='text' ....\n";
      } else {
        out += "Read by the procedure from its text.\n";
      }
      // Everything below reads the table entry, which is null here.
      continue;
    }
    out += "Positional part: " + std::string(positional_text(s->positional)) +
           (s->positional_required ? " (required)" : "") + ".\n";
    if (s->positional == Positional::EffectDefine) {
      out += "\nEffect kinds:\n";
      for (const parser::EffectKindEntry& kind : parser::effect_kind_table()) {
        out += "- " + std::string(kind.word) + help_text(kind.help) + "\n";
        // Indented one level so that the options hang under their effect kind in the list.
        options(out, kind.options, "  ");
      }
    }
    if (!s->words.empty()) {
      out += "\nTypes:\n";
      choices(out, s->words, "");
    }
    if (!s->inner.empty()) {
      out += "\nIn parentheses after the type:\n";
      options(out, s->inner, "");
    }
    if (!s->options.empty()) {
      // A statement without a positional part takes its options right after the keyword, so its
      // heading must not mention a slash.
      out += std::string("\nOptions") +
             (s->positional == Positional::None ? ":\n" : " (after the slash):\n");
      options(out, s->options, "");
    }
  }
  return out;
}

}  // namespace qor
