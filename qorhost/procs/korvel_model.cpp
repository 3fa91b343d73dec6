/*
 * Turns the parsed statements of a KORVEL step into a KorvelModelSpec, then holds that spec
 * against a data set and marks the rows a fit may use. korvel_read_spec comes first and looks at
 * statements and options alone; korvel_check_data takes its spec, resolves the names to columns
 * and returns a KorvelObservationUse. korvel_unusable_reason needs that result together with the
 * same data set, because the result keeps pointers into the data set's columns. Problems that end
 * the step leave as KorvelError, also when a worker thread finds them.
 */
#include "qorhost/procs/korvel_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "numeric/links.h"
#include "qorhost/ascii.h"
#include "qorhost/data/data_host.h"
#include "qorhost/parser/parsed_lists.h"
#include "qorhost/parser/statement_table.h"
#include "qorhost/procs/korvel_fit.h"

namespace qor {
namespace {

// The keyword sits in a field of fixed width, so its size bounds the copy and no terminating NUL
// is needed; trimming lets callers compare it with plain literals.
std::string keyword_of(const StatementNode* node) {
  return trim(std::string(node->keyword, sizeof node->keyword));
}

// Folds three cases into null: a statement without options, an index past its slots, and a slot
// that was not given. The slot readers below rely on this to return an empty result for anything
// left out.
const StatementOptionSlot* slot(const StatementNode* node, int32_t index) {
  if (node->options == nullptr || index >= node->slot_count) {
    return nullptr;
  }
  const StatementOptionSlot* s = &node->options[index];
  return s->present != 0 ? s : nullptr;
}

// The texts of a name, text or effect list slot.
std::vector<std::string> slot_texts(const StatementNode* node, int32_t index) {
  const StatementOptionSlot* s = slot(node, index);
  return s == nullptr ? std::vector<std::string>() : parser::list_slot_texts(*s);
}

// The explicit length of 8 matters: BINOMIAL and IDENTITY fill all eight bytes and leave no room
// for a terminator. The upper-case result is also what the error messages quote.
std::string slot_name8(const StatementNode* node, int32_t index) {
  const StatementOptionSlot* s = slot(node, index);
  return s == nullptr ? std::string() : upper_case(trim(std::string(s->name, 8)));
}

// Null gives an empty string, which is how a library or member that was not written reaches
// korvel_read_spec.
std::string counted(const void* ref) {
  if (ref == nullptr) {
    return std::string();
  }
  const auto* c = static_cast<const CountedText*>(ref);
  return std::string(c->text, static_cast<size_t>(c->length));
}

// One variable's value in a row of the data set.
struct Cell {
  const DataColumn* column;
  int32_t number;  // 1-based
};

// The value is copied out with memcpy because a cell is reached through a char pointer and need
// not be aligned for a double. Any NaN counts as missing; an infinity does not.
bool numeric_missing(const char* row, const DataColumn& c) {
  double v;
  std::memcpy(&v, row + c.offset, sizeof v);
  return std::isnan(v);
}

double numeric_value(const char* row, const DataColumn& c) {
  double v;
  std::memcpy(&v, row + c.offset, sizeof v);
  return v;
}

// Blanks and NUL bytes both count as padding, and a text of length zero is blank too because the
// loop finds nothing in it.
bool character_blank(const DataSetObject& data, const char* row, const DataColumn& c) {
  for (char ch : data.text(row + c.offset)) {
    if (ch != ' ' && ch != '\0') {
      return false;
    }
  }
  return true;
}

bool cell_missing(const DataSetObject& data, const char* row, const DataColumn& c) {
  return c.type == kVarNumeric ? numeric_missing(row, c) : character_blank(data, row, c);
}

// A value as a message shows it: the shortest text of up to 12 digits.
std::string number_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.12g", v);
  return buffer;
}

}  // namespace

// The 0 for an unknown name equals kDistNone, which korvel_read_spec tests in order to reject the
// DIST= value.
int32_t korvel_distribution_code(const std::string& name) {
  const std::string n = upper_case(name);
  if (n == "NORMAL") return korvel::kDistNormal;
  if (n == "POISSON") return korvel::kDistPoisson;
  if (n == "BINOMIAL") return korvel::kDistBinomial;
  if (n == "GAMMA") return korvel::kDistGamma;
  if (n == "IGAUSS") return korvel::kDistInverseGaussian;
  return 0;
}

// Returns 0 for an unknown name, equal to kLinkNone. That same 0 means "canonical link" in a
// FitInput, so a caller has to test for it before passing the code on.
uint32_t korvel_link_code(const std::string& name) {
  const std::string n = upper_case(name);
  if (n == "IDENTITY") return kLinkIdentity;
  if (n == "LOG") return kLinkLog;
  if (n == "LOGIT") return kLinkLogit;
  if (n == "PROBIT") return kLinkProbit;
  if (n == "CLOGLOG") return kLinkCloglog;
  if (n == "LOGLOG") return kLinkLoglog;
  if (n == "INVERSE") return kLinkReciprocal;
  if (n == "INVSQ") return kLinkPowerMinusTwo;
  return 0;
}

// Splits at stars, parentheses and blanks and drops empty pieces. The star appended to the text
// flushes the last name: "B(A)" becomes "B(A)*" and gives B, then A. Names keep their case and
// repeats stay, so "A*A" gives A twice.
std::vector<std::string> korvel_effect_variables(const std::string& effect) {
  std::vector<std::string> names;
  std::string current;
  for (char ch : effect + "*") {
    if (ch == '*' || ch == '(' || ch == ')' || ch == ' ') {
      if (!current.empty()) {
        names.push_back(current);
        current.clear();
      }
    } else {
      current += ch;
    }
  }
  return names;
}

// Reads the procedure options first, then the statements, and resolves distribution and link after
// both loops, when the MODEL statement's names and its trials variable are known. The statements
// may therefore come in any order.
KorvelModelSpec korvel_read_spec(const StatementNode* statements, const StatementOption* options) {
  KorvelModelSpec spec;
  bool have_model = false;
  for (const StatementOption* o = options; o != nullptr; o = o->next) {
    const std::string name = trim(std::string(o->name, sizeof o->name));
    if (name == "NOPRINT") {
      spec.noprint = true;
    }
    // An option without values has nothing more to read. A DATA option in that state leaves
    // data_member empty and so ends in the error after the loop.
    if (o->values == nullptr) {
      continue;
    }
    const std::string member = counted(o->values->entry[kOptionEntryMember].ref);
    const std::string library = counted(o->values->entry[kOptionEntryLibrary].ref);
    if (name == "DATA") {
      spec.data_member = member;
      spec.data_library = library;
    } else if (name == "STORE") {
      // The store name is checked here, before any data is read or fitted, so a bad name costs no
      // work. An empty library is accepted and kept empty.
      if (!valid_name(member, kMemberNameMax) ||
          (!library.empty() && !valid_name(library, kLibraryNameMax))) {
        throw KorvelError("The item store name " + (library.empty() ? "" : library + ".") + member +
                          " is not a valid name.");
      }
      spec.store_member = member;
      spec.store_library = library;
    }
  }
  if (spec.data_member.empty()) {
    throw KorvelError("PROC KORVEL needs a DATA= data set.");
  }
  std::string dist_name;
  std::string link_name;
  for (const StatementNode* n = statements; n != nullptr; n = n->next) {
    const std::string key = keyword_of(n);
    if (key == "MODEL") {
      if (have_model) {
        throw KorvelError("Only one MODEL statement is allowed.");
      }
      have_model = true;
      // The slot numbers are a contract with the statement table: for MODEL, 1 is the response, 2
      // the effects, 3 DIST=, 4 LINK= and 5 OFFSET=, while bit 0 of the first option byte is
      // NOINT.
      const std::vector<std::string> response = slot_texts(n, 1);
      if (response.size() != 1) {
        throw KorvelError("The MODEL statement needs exactly one response variable.");
      }
      spec.response = response[0];
      const std::vector<std::string> trials = slot_texts(n, parser::kModelTrialsSlot);
      if (!trials.empty()) spec.trials = trials[0];
      spec.effects = slot_texts(n, 2);
      spec.no_intercept = (n->option_bits[0] & 0x01) != 0;
      dist_name = slot_name8(n, 3);
      link_name = slot_name8(n, 4);
      const std::vector<std::string> offset = slot_texts(n, 5);
      if (offset.size() > 1) {
        throw KorvelError("OFFSET= takes exactly one variable.");
      }
      if (!offset.empty()) spec.offset = offset[0];
      if (spec.effects.empty() && spec.no_intercept) {
        throw KorvelError(
            "The MODEL statement has no effects and NOINT: the model has nothing to fit.");
      }
      // Effects are taken apart before the comparison, so a response Y is also caught inside
      // "A*y". For events/trials both variables are barred from the effects.
      for (const std::string& e : spec.effects) {
        for (const std::string& v : korvel_effect_variables(e)) {
          if (upper_case(v) == upper_case(spec.response) ||
              (!spec.trials.empty() && upper_case(v) == upper_case(spec.trials))) {
            throw KorvelError("The response variable " + v + " cannot be in the effect " + e +
                              " of the model.");
          }
        }
      }
    } else if (key == "CLASS") {
      // Variables of several CLASS statements add up, whereas a later WEIGHT, FREQ or BY statement
      // replaces what an earlier one set.
      for (const std::string& v : slot_texts(n, 1)) {
        spec.class_vars.push_back(v);
      }
    } else if (key == "WEIGHT" || key == "FREQ") {
      const std::vector<std::string> v = slot_texts(n, 1);
      if (v.size() != 1) {
        throw KorvelError("The " + key + " statement takes exactly one variable.");
      }
      (key == "WEIGHT" ? spec.weight : spec.frequency) = v[0];
    } else if (key == "EFFECT") {
      const std::vector<std::string> name = slot_texts(n, 1);
      if (!name.empty()) spec.constructed.push_back(name[0]);
    } else if (key == "BY") {
      spec.by = slot_texts(n, 1);
      const StatementOptionSlot* d = slot(n, 2);
      // One flag per BY variable, ascending unless told otherwise. The copy below is bounded by
      // both lengths, so a shorter flag list leaves the remaining variables ascending and a longer
      // one cannot write past the end.
      spec.by_descending.assign(spec.by.size(), false);
      spec.by_notsorted = (n->option_bits[0] & 0x01) != 0;
      if (d != nullptr && d->kind == kSlotIntList && d->list != nullptr) {
        const auto* flags = static_cast<const int32_t*>(d->list);
        for (int32_t i = 0; i < d->count && i < static_cast<int32_t>(spec.by.size()); ++i) {
          spec.by_descending[i] = flags[i] != 0;
        }
      }
    }
  }
  if (!have_model) {
    throw KorvelError("PROC KORVEL needs a MODEL statement.");
  }
  if (!dist_name.empty()) {
    spec.distribution = korvel_distribution_code(dist_name);
    if (spec.distribution == korvel::kDistNone) {
      throw KorvelError("DIST=" + dist_name +
                        " is not a distribution: use NORMAL, POISSON, BINOMIAL, GAMMA or IGAUSS.");
    }
  } else if (!spec.trials.empty()) {
    // events/trials counts binomial events.
    spec.distribution = korvel::kDistBinomial;
  }
  // Without DIST=, events/trials has just been made binomial, so this can fail only when a DIST=
  // name was written, and dist_name is there for the message.
  if (!spec.trials.empty() && spec.distribution != korvel::kDistBinomial) {
    throw KorvelError(
        "The response " + spec.response + "/" + spec.trials +
        " counts events out of trials: it needs DIST=BINOMIAL, not DIST=" + dist_name + ".");
  }
  // The canonical link is set first and replaced only by an explicit LINK=, so the spec leaves
  // with a resolved link. Only a written link has to pass link_allowed.
  spec.link = korvel::canonical_link(spec.distribution);
  if (!link_name.empty()) {
    spec.link = korvel_link_code(link_name);
    if (spec.link == korvel::kLinkNone) {
      throw KorvelError("LINK=" + link_name +
                        " is not a link function: use IDENTITY, LOG, LOGIT, PROBIT, CLOGLOG, "
                        "LOGLOG, INVERSE or INVSQ.");
    }
    if (!korvel::link_allowed(spec.distribution, spec.link)) {
      throw KorvelError("LINK=" + link_name + " cannot be used with DIST=" +
                        (dist_name.empty() ? std::string("NORMAL") : dist_name) + ".");
    }
  }
  return spec;
}

// Rows a thread of the data check takes at the least.
constexpr int64_t kCheckRowsPerThread = 65536;

// Works in stages whose order matters: names are resolved to columns on the calling thread, the
// rows are judged in parallel, the findings are reduced to flags and notes, and the CLASS levels
// are counted last because they depend on which rows are used. The pointers put into the result
// refer to data.columns, so the data set must outlive it and keep its columns in place.
KorvelObservationUse korvel_check_data(const KorvelModelSpec& spec, const DataSetObject& data,
                                       int32_t threads) {
  // find gives a position counted from 1, with 0 for an unknown name, hence the subtraction. The
  // reference returned points into the data set, not at a copy, so its address can be kept.
  auto column_of = [&](const std::string& name, const char* role) -> const DataColumn& {
    const int32_t n = data.find(name);
    if (n == 0) {
      throw KorvelError(std::string("The ") + role + " variable " + name +
                        " is not in the data set " + data.full_name + ".");
    }
    return data.columns[static_cast<size_t>(n - 1)];
  };
  auto numeric = [&](const std::string& name, const char* role) -> const DataColumn& {
    const DataColumn& c = column_of(name, role);
    if (c.type != kVarNumeric) {
      // The value that made the column character says what to mend.
      const std::string why = c.first_text_line > 0
                                  ? " (line " + std::to_string(c.first_text_line) + " of " +
                                        data.path + " holds '" + c.first_text +
                                        "', which is not a number)"
                                  : "";
      throw KorvelError(std::string("The ") + role + " variable " + name + " is character" + why +
                        "; it must be numeric.");
    }
    return c;
  };
  std::set<std::string> class_names;
  std::vector<const DataColumn*> class_columns;
  for (const std::string& v : spec.class_vars) {
    class_columns.push_back(&column_of(v, "CLASS"));
    class_names.insert(upper_case(v));
  }
  const DataColumn& response = numeric(spec.response, "response");
  const DataColumn* weight = spec.weight.empty() ? nullptr : &numeric(spec.weight, "WEIGHT");
  const DataColumn* freq = spec.frequency.empty() ? nullptr : &numeric(spec.frequency, "FREQ");
  const DataColumn* trials = spec.trials.empty() ? nullptr : &numeric(spec.trials, "trials");
  const DataColumn* offset = spec.offset.empty() ? nullptr : &numeric(spec.offset, "OFFSET=");
  std::set<std::string> constructed_names;
  for (const std::string& c : spec.constructed) constructed_names.insert(upper_case(c));
  std::vector<const DataColumn*> model_columns;
  for (const std::string& e : spec.effects) {
    for (const std::string& v : korvel_effect_variables(e)) {
      // A CLASS variable may be character and is gathered separately below, and a name defined by
      // an EFFECT statement need not be a column at all. What remains is continuous and must be
      // numeric. A variable used in several effects is listed once for each use.
      if (class_names.count(upper_case(v)) != 0 || constructed_names.count(upper_case(v)) != 0) {
        continue;
      }
      model_columns.push_back(&numeric(v, "continuous"));
    }
  }
  // BY variables must exist but may have either type. They do not join the needed columns, so a
  // missing BY value does not leave a row out.
  for (const std::string& v : spec.by) {
    column_of(v, "BY");
  }
  // Classification variables of the model only matter when an effect uses them.
  std::vector<const DataColumn*> model_classes;
  // The break adds a CLASS variable once however many effects use it. One that no effect uses is
  // neither tested for missing values nor held to the two-level rule.
  for (size_t k = 0; k < spec.class_vars.size(); ++k) {
    for (const std::string& e : spec.effects) {
      bool uses = false;
      for (const std::string& v : korvel_effect_variables(e)) {
        uses = uses || upper_case(v) == upper_case(spec.class_vars[k]);
      }
      if (uses) {
        model_classes.push_back(class_columns[k]);
        break;
      }
    }
  }

  KorvelObservationUse use;
  use.rows_read = data.row_count;
  // The order built here is the order in which korvel_unusable_reason later names missing
  // variables: response, trials, offset, weight, frequency, then continuous and classification
  // variables.
  use.needed.push_back(&response);
  for (const DataColumn* c : {trials, offset, weight, freq}) {
    if (c != nullptr) use.needed.push_back(c);
  }
  use.needed.insert(use.needed.end(), model_columns.begin(), model_columns.end());
  use.needed.insert(use.needed.end(), model_classes.begin(), model_classes.end());
  use.weight = weight;
  use.frequency = freq;
  use.used.assign(static_cast<size_t>(data.row_count), 0);
  // What a row shows, for the notes, and whether it is used.
  constexpr uint8_t kMissing = 1;
  constexpr uint8_t kZero = 2;
  constexpr uint8_t kNegativeFreq = 4;
  constexpr uint8_t kFraction = 8;
  constexpr uint8_t kNoTrials = 16;
  constexpr uint8_t kUsed = 32;
  // Row i's findings; throws KorvelError for a row that ends the step.
  const auto check_row = [&](int64_t i) -> uint8_t {
    const char* row = data.row(i);
    bool missing = numeric_missing(row, response);
    for (const DataColumn* c : model_columns) {
      missing = missing || numeric_missing(row, *c);
    }
    for (const DataColumn* c : model_classes) {
      missing = missing || cell_missing(data, row, *c);
    }
    for (const DataColumn* c : {trials, offset}) {
      // An infinite trials or offset value is treated like a missing one, which the NaN test used
      // for the other numeric columns would not do.
      missing = missing || (c != nullptr && !std::isfinite(numeric_value(row, *c)));
    }
    bool zero = false;
    if (weight != nullptr) {
      if (numeric_missing(row, *weight)) {
        missing = true;
      } else if (numeric_value(row, *weight) < 0) {
        // This is tested before the row is dropped for missing values, so a negative weight ends
        // the step even in a row whose response is missing.
        throw KorvelError("The WEIGHT variable " + weight->name + " is negative in observation " +
                          std::to_string(i + 1) + ".");
      } else {
        zero = numeric_value(row, *weight) == 0;
      }
    }
    // A frequency counts by its integer part (the fraction is dropped); a
    // negative one, like a missing one, leaves the observation out.
    bool negative_freq = false;
    uint8_t found = 0;
    if (freq != nullptr) {
      const double v = numeric_value(row, *freq);
      if (std::isnan(v)) {
        missing = true;
      } else if (v < 0) {
        negative_freq = true;
      } else {
        // A frequency of 0.4 truncates to 0 and sets both the zero state and the fraction bit, so
        // it can raise two notes; 2.7 sets the fraction bit alone and the row can still be used.
        zero = zero || std::trunc(v) == 0;
        if (v != std::trunc(v)) found |= kFraction;
      }
    }
    // The first reason that applies wins, so a row carries one reason for being left out, plus the
    // fraction bit where it applies. A frequency of 2.7 with a missing response gives 8 + 1 = 9.
    // Rows returned here skip the range checks below, so an impossible response with weight 0 does
    // not end the step.
    if (missing) return found | kMissing;
    if (negative_freq) return found | kNegativeFreq;
    if (zero) return found | kZero;
    const double y = numeric_value(row, response);
    if (trials != nullptr) {
      const double t = numeric_value(row, *trials);
      if (t <= 0) return found | kNoTrials;
      if (!(y >= 0 && y <= t)) {
        throw KorvelError("The events " + response.name + " are " + number_text(y) +
                          " in observation " + std::to_string(i + 1) + ", outside 0 to the " +
                          trials->name + " trials (" + number_text(t) + ").");
      }
    }
    // With events/trials the range was already tested against the row's own trials, and the 0 to 1
    // limit for proportions must not be applied to counts such as 7 out of 10.
    const bool in_range = trials != nullptr                            ? true
                          : spec.distribution == korvel::kDistBinomial ? y >= 0 && y <= 1
                          : spec.distribution == korvel::kDistPoisson  ? y >= 0
                          : spec.distribution == korvel::kDistGamma ||
                                  spec.distribution == korvel::kDistInverseGaussian
                              ? y > 0
                              : true;
    if (!in_range) {
      throw KorvelError("The response " + response.name + " is " + std::to_string(y) +
                        " in observation " + std::to_string(i + 1) +
                        ", outside the range of the distribution.");
    }
    return found | kUsed;
  };
  // The rows are checked in parts on threads, each part up to its first
  // row that ends the step; the first such row of all ends it, as a reading
  // row by row would. Each row's findings wait in its place in used.
  std::vector<char>& findings = use.used;
  // Each part gets at least kCheckRowsPerThread rows unless there is just one part. With 200000
  // rows and 8 threads, 200000 / 65536 gives 3 parts, not 8; a thread count below 1 still gives
  // one part.
  const int64_t parts =
      std::clamp<int64_t>(data.row_count / kCheckRowsPerThread, 1, std::max(threads, 1));
  // An exception that escapes a thread's function terminates the program, so each part stores its
  // own: the text of a KorvelError, or the exception itself for anything else. A failed_at of -1
  // means no row ended the step.
  struct Part {
    int64_t failed_at = -1;
    std::string failure;
    std::exception_ptr fault;
  };
  std::vector<Part> part(static_cast<size_t>(parts));
  const auto check_part = [&](int64_t k) {
    Part& p = part[static_cast<size_t>(k)];
    // Multiplying before dividing makes one part's end the next part's start, so no row is skipped
    // or checked twice: 200000 rows in 3 parts split at 66666 and 133333.
    const int64_t first = data.row_count * k / parts;
    const int64_t last = data.row_count * (k + 1) / parts;
    int64_t i = first;
    try {
      for (; i < last; ++i) findings[static_cast<size_t>(i)] = static_cast<char>(check_row(i));
    } catch (const KorvelError& e) {
      p.failed_at = i;
      p.failure = e.what();
    } catch (...) {
      p.fault = std::current_exception();
    }
  };
  {
    // The calling thread takes part 0, so one thread fewer than there are parts is started. The
    // parts write to separate elements of findings and part, which needs no lock because findings
    // holds char; vector<bool> would pack neighbouring rows into shared bytes. All threads must be
    // joined before the results are read.
    std::vector<std::thread> team;
    for (int64_t k = 1; k < parts; ++k) team.emplace_back(check_part, k);
    check_part(0);
    for (std::thread& t : team) t.join();
  }
  // Parts cover rising row ranges and each stops at its first failure, so the first failure met in
  // this order belongs to the lowest failing row, whatever the thread timing.
  for (const Part& p : part) {
    if (p.fault) std::rethrow_exception(p.fault);
    if (p.failed_at >= 0) throw KorvelError(p.failure);
  }
  // The notes in the order a reading row by row meets their reasons, each
  // once; within a row in this order.
  struct Note {
    uint8_t finding;
    std::string text;
    bool noted = false;
  };
  // The conditionals keep a null freq or trials from being dereferenced while the texts are built.
  // The empty text is not shown, since the matching bit cannot be set without that variable.
  Note notes[] = {
      {kFraction, freq == nullptr ? std::string()
                                  : "The FREQ variable " + freq->name +
                                        " has values that are not whole numbers: each counts by "
                                        "its integer part (truncated toward zero)."},
      {kMissing, "Observations with missing values in the model are not used."},
      {kNegativeFreq, freq == nullptr ? std::string()
                                      : "Observations with a negative value of the FREQ variable " +
                                            freq->name + " are not used."},
      {kZero, "Observations with a weight of 0 or a frequency below 1 are not used."},
      {kNoTrials, trials == nullptr ? std::string()
                                    : "Observations whose trials variable " + trials->name +
                                          " is not above 0 are not used."},
  };
  // Turns each findings byte into the final 0 or 1 in place, so the byte is copied to f before it
  // is overwritten. A plain used row is 32 and needs no note; a used row with a fractional
  // frequency is 32 + 8 = 40, counts as used and still raises its note.
  for (int64_t i = 0; i < data.row_count; ++i) {
    const auto f = static_cast<uint8_t>(findings[static_cast<size_t>(i)]);
    findings[static_cast<size_t>(i)] = (f & kUsed) != 0 ? 1 : 0;
    if ((f & kUsed) != 0) ++use.rows_used;
    if (f == kUsed) continue;
    for (Note& n : notes) {
      if ((f & n.finding) != 0 && !n.noted) {
        use.notes.push_back(n.text);
        n.noted = true;
      }
    }
  }
  if (use.rows_used == 0) {
    throw KorvelError("No observation of " + data.full_name + " can be used for the fit.");
  }
  for (const DataColumn* c : model_classes) {
    std::set<std::string> levels;
    // Stops at the second distinct level, so usually only a few rows are read. Numeric levels are
    // compared by the bytes of the cell, character levels by their text.
    for (int64_t i = 0; i < data.row_count && levels.size() < 2; ++i) {
      if (use.used[static_cast<size_t>(i)]) {
        const char* cell = data.row(i) + c->offset;
        levels.insert(c->type == kVarNumeric ? std::string(cell, kCellBytes)
                                             : std::string(data.text(cell)));
      }
    }
    if (levels.size() < 2) {
      throw KorvelError("The CLASS variable " + c->name +
                        " has only one level among the observations used.");
    }
  }
  return use;
}

// Looks at the data again rather than at the used flags, and tries the reasons in a fixed order:
// missing variables, then frequency, then weight.
std::string korvel_unusable_reason(const KorvelObservationUse& use, const DataSetObject& data,
                                   int64_t first, int64_t last) {
  // Without this, an empty range would satisfy every test below and report each needed variable as
  // missing.
  if (first >= last) return std::string();
  // Whether every row has what `holds` looks for.
  const auto every_row = [&](const auto& holds) {
    for (int64_t i = first; i < last; ++i) {
      if (!holds(data.row(i))) return false;
    }
    return true;
  };
  std::vector<std::string> missing;
  std::set<const DataColumn*> seen;
  for (const DataColumn* c : use.needed) {
    // The same column can be in needed more than once, for example through the effects x and x*A;
    // comparing pointers names it once.
    if (!seen.insert(c).second) continue;
    // A variable is named only if it is missing in the whole range by itself. If x1 is missing in
    // some rows and x2 in the others, neither is listed.
    if (every_row([&](const char* row) { return cell_missing(data, row, *c); })) {
      missing.push_back(c->name);
    }
  }
  if (!missing.empty()) {
    std::string names = missing.front();
    // Joins the names as in a sentence: for three of them, k = 1 adds ", b" and k = 2 adds " and
    // c", giving "a, b and c".
    for (size_t k = 1; k < missing.size(); ++k) {
      names += (k + 1 == missing.size() ? " and " : ", ") + missing[k];
    }
    return names + (missing.size() == 1 ? " is" : " are") + " missing in every one";
  }
  // Negative frequencies pass this test as well, but a missing one does not, because a comparison
  // with NaN is false. A range mixing missing and zero frequencies therefore gets no reason here.
  if (const DataColumn* f = use.frequency; f != nullptr) {
    // A frequency counts by its integer part: below 1 it counts nothing.
    if (every_row([&](const char* row) { return std::trunc(numeric_value(row, *f)) < 1; })) {
      return "the FREQ variable " + f->name + " is below 1 in every one";
    }
  }
  if (const DataColumn* w = use.weight; w != nullptr) {
    if (every_row([&](const char* row) { return numeric_value(row, *w) == 0; })) {
      return "the WEIGHT variable " + w->name + " is 0 in every one";
    }
  }
  return std::string();
}

}  // namespace qor
