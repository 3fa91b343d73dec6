// The statement table. Each option is one line: its name, its least
// abbreviation, how its value is written and the bit and/or slot it lands on.
// Bits are (byte, mask) of the node's 40 option bit bytes; slots are numbered
// from 0, slot 1 of a post-fit statement being the parser's stamp.
#include "qorhost/parser/statement_table.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "host/engine_records.h"
#include "host/statements.h"
#include "qorhost/ascii.h"

namespace qor::parser {

namespace {

// The default bounds -kBig and kBig mean that a side has no bound. number_range_text compares
// against 1.0e299, a little inside them, so an entry left at these values gets no range in its
// text. A real bound of a new option must therefore be smaller than 1.0e299 in size, or be exactly
// the largest double as kLargestDf is; otherwise the text leaves it out.
constexpr double kBig = 1.0e300;
// DF= takes every number of at least 0 a double holds: the t, F and
// studentized range computations give their values at any df, and their
// normal (chi-square, range) limits where they agree with those to double
// precision.
constexpr double kLargestDf = std::numeric_limits<double>::max();

// --- builders, so that each option stays one line ---
constexpr OptionEntry flag(const char* name, uint8_t min, int8_t byte, uint8_t mask) {
  // A flag takes no value, so its slot is -1 and its whole result is the bit. NOPRINT of the
  // procedure statement passes byte -1 and mask 0, and so names neither a slot nor a bit.
  return OptionEntry{name, min, Arg::Flag, -1, byte, mask};
}
// Passing lo alone leaves the upper side open: number("NSAMP", 5, slot, 0.0) has lo 0 and hi
// 1.0e300, for which number_range_text gives ", at least 0". To bound just the upper side, lo has
// to be written out as -kBig, since the two defaults can only be dropped from the right.
constexpr OptionEntry number(const char* name, uint8_t min, int16_t slot, double lo = -kBig,
                             double hi = kBig) {
  // Byte -1 with mask 0 means that a plain number has no bit of its own, so a reader of the node
  // can go by the slot alone. An option that must also work without a number, or be marked by a
  // bit, is built with flag_number or with value and a bit.
  return OptionEntry{name, min, Arg::Number, slot, -1, 0, lo, hi};
}
// ALPHA=number: the level of limits is 1 - ALPHA, ALPHA strictly between 0
// and 1; every statement that takes it warns and uses 0.05 for any other
// number (so that a program runs on as it does for ALPHA=0).
constexpr OptionEntry alpha(uint8_t min, int16_t slot) {
  // number stores 0 and 1 in the same fields as ordinary bounds, which elsewhere read "from lo to
  // hi" with the ends included. The range_warns mark below is what makes them strict ends here.
  OptionEntry o = number("ALPHA", min, slot, 0.0, 1.0);
  // This mark also selects the wording in number_range_text, which then prints both bounds without
  // checking that they are real ones. An option that gets range_warns must for that reason have a
  // finite lo and a finite hi, as ALPHA has with 0 and 1.
  o.range_warns = true;
  return o;
}
// The general builder for an option with a value: arg says how the value is written and slot where
// it goes. When a byte and mask are given too, the option has a bit beside its slot, as AT= has.
// bare_ok is left as it is, so a value is called for; builders that allow the name alone, such as
// optional_data_set, start from here and switch bare_ok on.
constexpr OptionEntry value(const char* name, uint8_t min, Arg arg, int16_t slot, int8_t byte = -1,
                            uint8_t mask = 0) {
  return OptionEntry{name, min, arg, slot, byte, mask};
}
// The option itself gets slot -1 because the result belongs to the word chosen: each ChoiceEntry
// carries its own bit, or its own slot and code. Helpers such as orient, words_into and
// number_or_words fill in the option's slot afterwards, for word tables whose entries have slot
// -1.
constexpr OptionEntry choice(const char* name, uint8_t min, std::span<const ChoiceEntry> choices,
                             int8_t byte = -1, uint8_t mask = 0) {
  OptionEntry o{name, min, Arg::Choice, -1, byte, mask};
  // Just a view of the word table is kept, no copy. The table must live as long as the option
  // entry, which holds here because the word tables are constants at namespace scope, and each
  // must be defined above the option table that names it.
  o.choices = choices;
  // The name alone makes sense only if it leaves a trace, so it is allowed exactly when the option
  // has a bit. DIFF is built with kDiff and may stand alone; ADJUST is built without a bit and
  // needs a word after it. Giving such an option a bit therefore also changes what may be written.
  o.bare_ok = mask != 0;
  return o;
}
// A flag with a list of its own in parentheses, such as JOINT(CHISQ). The option sets its bit, and
// the entries of sub bring their own bits and slots. Names in sub are looked up in that list
// alone, so ACC inside JOINT and ACC inside ADJUST=SIMULATE can land on different slots.
constexpr OptionEntry with_sub(const char* name, uint8_t min, int8_t byte, uint8_t mask,
                               std::span<const OptionEntry> sub) {
  OptionEntry o{name, min, Arg::Flag, -1, byte, mask};
  o.sub = sub;
  return o;
}
// A flag that may also name something: NAME or NAME=name.
constexpr OptionEntry named_flag(const char* name, uint8_t min, int8_t byte, uint8_t mask,
                                 int16_t slot) {
  // Both the slot and the bit are set up: PREDICTED by itself leaves only the bit, PREDICTED=p
  // also has the text for the slot. A reader has to test the bit to learn whether the statistic
  // was asked for, and look at the slot only for the name.
  OptionEntry o{name, min, Arg::Text, slot, byte, mask};
  o.bare_ok = true;
  return o;
}
// For words that may hold side by side or that are simple marks: each word has a bit of its own
// and no code. Compare code_word, whose words exclude one another because they write to one slot.
constexpr ChoiceEntry bit_word(const char* word, uint8_t min, int8_t byte, uint8_t mask) {
  return ChoiceEntry{word, min, byte, mask};
}
// The word stands for a number that goes into a slot. With slot -1 the word does not say where,
// and the option that uses the table must name the slot. int_list asks for the code as a
// one-element list of ints instead of a plain number, and the readers of the slot depend on that
// form, so it must not be changed for one word of a family only.
constexpr ChoiceEntry code_word(const char* word, uint8_t min, int16_t slot, double value,
                                bool int_list = false) {
  return ChoiceEntry{word, min, -1, 0, slot, value, int_list};
}

// The same builders taking a named option bit of host/statement_options.h.
constexpr OptionEntry flag(const char* name, uint8_t min, OptionBit b) {
  // These overloads unpack an OptionBit into the byte and mask the plain builders take, so that
  // the position of a bit is written once, in host/statement_options.h. The type of the argument
  // picks the overload; entries without a named bit, such as SOURCE of ADJDFE or the options of
  // MODEL, call the plain form with numbers.
  return flag(name, min, b.byte, b.mask());
}
constexpr OptionEntry value(const char* name, uint8_t min, Arg arg, int16_t slot, OptionBit b) {
  return value(name, min, arg, slot, b.byte, b.mask());
}
constexpr OptionEntry choice(const char* name, uint8_t min, std::span<const ChoiceEntry> choices,
                             OptionBit b) {
  return choice(name, min, choices, b.byte, b.mask());
}
constexpr OptionEntry with_sub(const char* name, uint8_t min, OptionBit b,
                               std::span<const OptionEntry> sub) {
  return with_sub(name, min, b.byte, b.mask(), sub);
}
constexpr OptionEntry named_flag(const char* name, uint8_t min, OptionBit b, int16_t slot) {
  return named_flag(name, min, b.byte, b.mask(), slot);
}
constexpr ChoiceEntry bit_word(const char* word, uint8_t min, OptionBit b) {
  return bit_word(word, min, b.byte, b.mask());
}

// The post-fit statements are written:
//   TEST effects / options;
//   LSMEANS [effects] / options;   SLICE effect / options;
//   ESTIMATE ['label'] effect coefficients ... [DIVISOR=d], ... / options;
//   LSMESTIMATE effect ['label'] coefficients [DIVISOR=d], ... / options;
//   EFFECTPLOT [type[(X= SLICEBY= PLOTBY= Y= AT ...)]] [/ options];
//   SCORE options;   CODE options;
// where the coefficients of an effect are numbers, or brackets [c, v ...]
// (a coefficient and the values that select one column of the effect).

// --- TEST ---
constexpr OptionEntry kTest[] = {
    flag("CHISQ", 5, test_opt::kChisq)
        .says("adds the chi-square statistic and its p-value beside each F test"),
    flag("INTERCEPT", 4, test_opt::kIntercept)
        .says("tests the intercept too (not tested by default)"),
    flag("E3", 2, test_opt::kE3).says("shows the coefficients of the Type III hypotheses"),
    flag("E2", 2, test_opt::kE2).says("shows the coefficients of the Type II hypotheses"),
    flag("E1", 2, test_opt::kE1).says("shows the coefficients of the Type I hypotheses"),
    flag("E", 1, test_opt::kE)
        .says("shows the coefficients of the hypotheses of every type tested"),
    value("HTYPE", 5, Arg::NumberList, test_opt::kHtypeSlot)
        .says("the types of hypotheses tested, 1 (sequential), 2 and 3 (default 3)"),
    value("DDF", 3, Arg::NumberList, test_opt::kDdfSlot)
        .says("the denominator degrees of freedom of each effect, in the statement's order "
              "(default: the error df of the fit)"),
};

// --- ADJUST: the one table of multiple-comparison adjustments ---
struct AdjustWord {
  // The full word, in upper case: lookup upper-cases what was written and compares it with this
  // text as it stands, so a lower-case letter here could never match.
  const char* word;
  // The least number of letters accepted. SIDAK and SIMULATE both have 3, which keeps SID and SIM
  // apart while SI matches neither.
  uint8_t min;
  // The number that ends up in the adjustment slot. Two words with one code are synonyms: GT2
  // gives the code of SMM, and NONE that of T, so nothing after the parse can tell which of the
  // two was written.
  int32_t code;
  const char* help;
};
// T and TUKEY begin alike but do not clash: T matches its own entry in full, and TU matches
// nothing, being longer than T and shorter than the three letters TUKEY needs. A new word should
// be checked in this way against the whole list. A word whose code belongs to the LS-means family
// must also be named in the test inside adjust_choices.
constexpr AdjustWord kAdjustWords[] = {
    {"TUKEY", 3, kAdjustTukey,
     "the studentized range for all pairwise differences (DIFF=ALL; other DIFF= words are "
     "replaced by ALL)"},
    {"DEFAULT", 3, kAdjustDefault,
     "the family's own method: the studentized range for all pairs, the maximum of a "
     "multivariate t for differences with a control, analysis of means for ANOM"},
    {"BON", 3, kAdjustBon, "each p-value times the number of comparisons (at most 1)"},
    {"SIDAK", 3, kAdjustSidak, "1 - (1 - p)^k for k comparisons"},
    {"SCHEFFE", 3, kAdjustScheffe, "F with the rank of the family as numerator df"},
    {"SMM", 3, kAdjustSmm, "the studentized maximum modulus of independent comparisons"},
    {"GT2", 3, kAdjustSmm, "the same as SMM"},
    {"SIMULATE", 3, kAdjustSimulate,
     "the maximum of the family's t statistics, simulated (options in parentheses)"},
    {"DUNNETT", 3, kAdjustDunnett,
     "the maximum of a multivariate t for differences with a control (DIFF=CONTROL)"},
    {"NELSON", 3, kAdjustNelson,
     "analysis of means: each level against the inverse-variance weighted mean of the LS-means "
     "(DIFF=ANOM)"},
    {"T", 1, kAdjustT, "no adjustment: the t (or z) p-values as they are"},
    {"NONE", 3, kAdjustT, "no adjustment (the default)"},
};

// The words of kAdjustWords one statement takes, each putting its code as a
// one-element int list into the statement's adjustment slot; SIMULATE also
// sets sim_byte/sim_mask and takes the statement's simulation options.
struct AdjustChoices {
  // Room for the whole of kAdjustWords, since an array's size must be fixed at compile time while
  // the number of words a statement takes depends on the arguments.
  std::array<ChoiceEntry, std::size(kAdjustWords)> entries{};
  // How many of the entries are filled, counted from the front. The rest are blank and must stay
  // out of reach, because lookup compares the word of each entry it is given; words_of cuts the
  // view off at this count.
  size_t count = 0;
};
// This makes one statement's word list out of the common table. With family_codes true all 12
// words are kept, as for LSMEANS and SLICE; with false the 4 words TUKEY, DEFAULT, DUNNETT and
// NELSON drop out and 8 remain, as for ESTIMATE and LSMESTIMATE. It runs at compile time, so the
// lists cost nothing at start-up and depend on no order of initialization.
constexpr AdjustChoices adjust_choices(int16_t slot, bool family_codes,
                                       std::span<const OptionEntry> simulate, int8_t sim_byte,
                                       uint8_t sim_mask) {
  AdjustChoices out;
  for (const AdjustWord& w : kAdjustWords) {
    // The family defaults (Tukey, Dunnett, Nelson) belong to comparisons of
    // LS-means; the rows of ESTIMATE and LSMESTIMATE form no such family.
    const bool family = w.code == kAdjustDefault || w.code == kAdjustTukey ||
                        w.code == kAdjustDunnett || w.code == kAdjustNelson;
    // The test is on the code and not on the word, so a synonym added later for one of the family
    // methods is left out together with it.
    if (family && !family_codes) continue;
    // The code travels as a double because that is the type of a word's value field; every int32_t
    // fits a double exactly. The final true asks for the one-element int list, and byte -1 with
    // mask 0 means no bit unless the SIMULATE branch below adds one.
    ChoiceEntry c{w.word, w.min, -1, 0, slot, static_cast<double>(w.code), true};
    c.help = w.help;
    // SIMULATE alone has options in parentheses, and they differ by statement in where they land,
    // so the caller passes the list. ESTIMATE passes byte -1 and mask 0: there the code in the
    // slot is the one sign that simulation was chosen.
    if (w.code == kAdjustSimulate) {
      c.byte = sim_byte;
      c.mask = sim_mask;
      c.sub = simulate;
    }
    // Entries are packed without gaps and keep the order of kAdjustWords, so an abbreviation that
    // fits two words would be decided the same way in each statement that has both.
    out.entries[out.count++] = c;
  }
  return out;
}
// The view points into the object passed in, so that object must outlive the option table. It is
// called with the two namespace-scope constants kLsmAdjustWords and kEstAdjustWords; passing the
// result of adjust_choices directly would leave the view pointing at a temporary that is gone.
constexpr std::span<const ChoiceEntry> words_of(const AdjustChoices& a) {
  return {a.entries.data(), a.count};
}

// Options written alike in several statements, each landing on its own
// statement's slots and bits (the namespace ns of host/statement_options.h).
constexpr const char* kNotUsed =
    "accepted for compatibility of programs; this host does not use it";

// The options of ADJUST=SIMULATE(...).
#define KV_SIMULATE_OPTIONS(ns)                                                                    \
  number("SEED", 4, ns::kSimSeedSlot)                                                              \
      .says(                                                                                       \
          "the seed of the simulation (default: the step's seed, from the clock when none "        \
          "was given)"),                                                                           \
      number("ACC", 3, ns::kSimAccSlot, 0.0, 1.0)                                                  \
          .says(                                                                                   \
              "the accuracy of the simulated quantile, which sets the number of samples "          \
              "(default 0.005)"),                                                                  \
      number("EPS", 3, ns::kSimEpsSlot, 0.0, 1.0)                                                  \
          .says("the chance that the accuracy is not met (default 0.01)"),                         \
      number("INT", 3, ns::kSimIntSlot).says(kNotUsed),                                            \
      number("NSAMP", 5, ns::kSimNsampSlot, 0.0)                                                   \
          .says(                                                                                   \
              "the number of samples (default 0: derived from ACC and EPS): at most 2147483647, "  \
              "and 8 bytes per sample must fit in the machine's memory (a larger size ends the "   \
              "step with an error)"),                                                              \
      flag("REPORT", 6, ns::kSimReport).says("shows the simulation's details and results tables"), \
      flag("THREADS", 7, ns::kSimThreads)                                                          \
          .says("shares the samples among the host's CPUCOUNT threads (default: one thread)"),     \
      flag("NOTHREADS", 9, ns::kSimNoThreads)                                                      \
          .says("draws every sample on one thread (wins over THREADS)")

// The options of STEPDOWN(...).
#define KV_STEPDOWN_OPTIONS(ns)                                                              \
  flag("REPORT", 6, ns::kStepdownReport).says("shows the subsets the step-down tested"),     \
      flag_number("LOGICAL", 7, ns::kStepdownLogicalSlot, ns::kStepdownLogical)              \
          .says(                                                                             \
              "steps down over the largest sets of hypotheses that can be true together (a " \
              "number after = is accepted and not used)"),                                   \
      number("INT2", 4, ns::kStepdownInt2Slot)                                               \
          .says("the bound of LOGICAL's search, in seconds of 100000 subsets (default 60)"), \
      flag("FLAG2", 5, ns::kStepdownFlag2).says(kNotUsed)

// The options of PLOTS=DISTPLOT(...) of posterior samples.
#define KV_DIST_PLOT_OPTIONS(ns)                                                        \
  flag("NOHISTOGRAM", 6, ns::kNoHistogram).says("leaves out the histogram"),            \
      flag("NORMAL", 4, ns::kNormal)                                                    \
          .says("adds the normal density of the samples' mean and standard deviation"), \
      flag("NOKERNEL", 4, ns::kNoKernel).says("leaves out the kernel density"),         \
      flag("UNPACK", 6, ns::kUnpack).says("one graph per estimate instead of panels"),  \
      flag("NOBOX", 5, ns::kNoBox).says("leaves out the box under the histogram"),      \
      number("NROWS", 5, ns::kNRowsSlot, 1).says("rows of panels per graph"),           \
      number("NCOLS", 5, ns::kNColsSlot, 1).says("columns of panels per graph")

// The covariates of the LS-means, the same in LSMEANS, SLICE and LSMESTIMATE.
// Without AT each covariate effect stands at its mean over the observations
// the fit used (weighted by FREQ alone); with AT the covariates it does not
// name stand at their means over every observation whose covariates, weight
// and frequency are usable, a missing response included, weighted by WEIGHT
// and FREQ. OM= with another data set weighs the classification levels only.
constexpr const char* kAtHelp =
    "the values of continuous variables (covariates) the LS-means are computed at; "
    "classification variables cannot be given. Without AT each covariate effect stands at its "
    "mean over the observations the fit used (weighted by FREQ only). With AT the covariates "
    "it does not name stand at their means over every observation with usable covariates, "
    "weight and frequency, a missing response included, weighted by WEIGHT and FREQ: results "
    "can differ from tools that always take the means over the fit's observations";
// One text serves OM in LSMEANS, SLICE and LSMESTIMATE, so a change to how one of them weighs its
// margins has to be either made for all three or split off into a text of its own.
constexpr const char* kOmHelp =
    "weighs the levels of the other classification effects by their frequencies (default: "
    "equal weights), each observation counting its WEIGHT value times its FREQ value (the "
    "integer part; either is 1 where the model has no such variable or the data set given "
    "lacks it; an observation whose weight or frequency is missing or not above 0 counts "
    "nothing): OM alone in the fit's data, with BY groups each group's own observations "
    "(a stored model keeps no data: QPO needs OM=); OM= in the data set given, every "
    "observation of it that the model can read, whatever its BY values: with BY groups each "
    "group is weighed by the same rows, those whose levels the group's model has. The data set "
    "must hold every variable of the fit's data and observations of every level of the effect: "
    "a level without any is not estimable. Only the classification parts are weighed: the "
    "covariates and the columns of SPLINE and POLYNOMIAL effects stay at their means over the "
    "fit's data (see AT), also with another data set; where such an effect is crossed with a "
    "classification variable, its classification part is weighed and its basis columns stay at "
    "their means, so that with the LS-means effect the only classification effect, OM gives "
    "what no OM gives. The columns of an MM effect stand at their means over the margins "
    "data: of each level the number of members that take it, or with the MM effect's WEIGHT= "
    "the sum of their weights (the data set given must then hold the weight variables)";
// BYLEVEL: the mean design row of the margins observations in each level.
constexpr const char* kByLevelHelp =
    "takes those frequencies within each level of the effect: an LS-mean's row is the mean "
    "design row of the observations in its level, so its covariates and the columns of SPLINE, "
    "POLYNOMIAL and MM effects stand at that level's own means (needs the fit's data or OM=); a "
    "level without observations is not estimable";

// --- LSMEANS and SLICE ---
constexpr OptionEntry kLsmSimulate[] = {KV_SIMULATE_OPTIONS(lsmeans_opt)};
// SLICE uses this list as well, through KV_LSMEANS_OPTIONS, so both statements take all the words.
// ADJUST=SIMULATE(SEED=5) puts the simulate code into kAdjustSlot, sets the kSimulate bit and
// sends 5 to kSimSeedSlot.
constexpr AdjustChoices kLsmAdjustWords =
    adjust_choices(lsmeans_opt::kAdjustSlot, true, kLsmSimulate, lsmeans_opt::kSimulate.byte,
                   lsmeans_opt::kSimulate.mask());
// All words of DIFF write to kDiffTypeSlot, so one type of difference holds at a time. The
// option's own bit kDiff is separate: DIFF alone sets the bit and leaves the type slot without a
// code, and that must be read as all pairs.
constexpr ChoiceEntry diff_word(const char* word, uint8_t min, int32_t code) {
  return code_word(word, min, lsmeans_opt::kDiffTypeSlot, code, true);
}
// A control family: the control level texts go into kControlTextSlot.
constexpr ChoiceEntry control_word(const char* word, uint8_t min, int32_t code) {
  // DIFF=CONTROL('A') thus has two results: the code in kDiffTypeSlot and the text A in
  // kControlTextSlot. For an effect of two variables one text is given for each, and the text list
  // keeps them in the order written.
  ChoiceEntry c = diff_word(word, min, code);
  c.arg = Arg::TextList;
  c.arg_slot = kControlTextSlot;
  return c;
}
// The three control words need all their letters, 7, 8 and 8. CONTROL is found as an exact match,
// and CONTROLU can't be taken for CONTROL because it is longer than that word. If the side of the
// test were dropped by accident the result would still look plausible, so the last letter has to
// be written.
constexpr ChoiceEntry kLsmDiff[] = {
    diff_word("ALL", 3, lsmeans_opt::kDiffAll).says("every pair of levels (the default)"),
    control_word("CONTROL", 7, lsmeans_opt::kDiffControl)
        .says("each level against a control level, two-sided; the control is the level in "
              "quotes (one per variable of the effect), else the first level"),
    // Levels above the control: level minus control, upper-tailed.
    control_word("CONTROLU", 8, lsmeans_opt::kDiffControlU)
        .says("as CONTROL, one-sided: is a level above the control; each row is level - control "
              "(the level first, the control second in the Diffs table), tested upper-tailed "
              "(Pr > t)"),
    // Levels below the control: control minus level, upper-tailed.
    control_word("CONTROLL", 8, lsmeans_opt::kDiffControlL)
        .says("as CONTROL, one-sided: is a level below the control; each row is control - level "
              "(the control first, the level second in the Diffs table), tested upper-tailed "
              "(Pr > t)"),
    diff_word("ANOM", 4, lsmeans_opt::kDiffAnom)
        .says("analysis of means: each level against the centre, the mean of the LS-means "
              "weighted by the inverse of their variances (their plain mean when the variances "
              "are equal)"),
};
namespace lpo = lsmeans_plot_opt;
// CL and CLBAND share their first letters: CL is an exact match for the first, and CLB is the
// shortest form of the second. SLICEBY and PLOTBY here use slots of lsmeans_plot_opt, apart from
// SLICEBY of the SLICE statement, which uses kSliceByEffectSlot.
constexpr OptionEntry kLsmMeanPlot[] = {
    flag("CL", 2, lpo::kCl).says("draws the confidence limits of each mean"),
    flag("CLBAND", 3, lpo::kClBand).says("draws the limits as a band"),
    flag("JOIN", 4, lpo::kJoin).says("joins the means by lines"),
    flag("ASCENDING", 3, lpo::kAscending).says("orders the levels by ascending mean"),
    flag("DESCENDING", 4, lpo::kDescending).says("orders the levels by descending mean"),
    flag("ILINK", 5, lpo::kIlink)
        .says("plots the means and limits on the mean scale (default: the link scale)"),
    value("SLICEBY", 7, Arg::EffectList, lpo::kSliceBySlot)
        .says("the variables of an interaction whose levels are drawn as separate lines"),
    value("PLOTBY", 6, Arg::EffectList, lpo::kPlotBySlot)
        .says("the variables of an interaction whose levels get plots of their own"),
};
// These names are known only inside DIFFPLOT(...), because the list hangs on that one plot word;
// written directly after the slash of LSMEANS, NOABS finds no entry.
constexpr OptionEntry kLsmDiffPlot[] = {
    flag("NOABS", 5, lpo::kNoAbs)
        .says("places each pair in the order of the levels, not by the larger mean"),
    flag("CENTER", 6, lpo::kCenter).says("marks the centre of each difference's segment"),
    flag("NOLINES", 7, lpo::kNoLines).says("draws no segments, only their centres"),
};
// The same macro is expanded for ESTIMATE in kEstDistPlot with another namespace. Each expansion
// picks up that statement's own bits and slots, so an option added to the macro needs a constant
// of the same name in both lsmeans_plot_opt and estimate_plot_opt.
constexpr OptionEntry kLsmDistPlot[] = {KV_DIST_PLOT_OPTIONS(lpo)};
// The words leave their slot at -1 because the table serves two statements whose orientation slots
// are separate constants; orient supplies the slot.
constexpr ChoiceEntry kOrient[] = {
    code_word("VERTICAL", 4, -1, lpo::kOrientVertical).says("upright boxes (the default)"),
    code_word("HORIZONTAL", 5, -1, lpo::kOrientHorizontal).says("boxes lying across")};
// Builds ORIENT for one statement's slot. ORIENT=HORIZ matches HORIZONTAL with its least 5 letters
// and puts kOrientHorizontal into the slot passed in, kOrientSlot of lpo for LSMEANS or of epo for
// ESTIMATE.
constexpr OptionEntry orient(int16_t slot) {
  OptionEntry o = choice("ORIENT", 6, kOrient).says("the direction of the boxes");
  o.slot = slot;
  // Setting the slot on a choice would otherwise leave room for a plain number after the equals
  // sign, as number_or_words intends for CLUSTER. Here that form is closed off, so that no number
  // can pass for an orientation code.
  o.value_kind = Arg::Flag;  // a word only, no number
  return o;
}
constexpr OptionEntry kLsmBoxPlot[] = {
    orient(lpo::kOrientSlot),
    number("GROUPS", 6, lpo::kGroupsSlot, 0).says("estimates per graph (default 0: all in one)")};
// A lower bound of 0 with no upper one, so both factors read ", at least 0" in the range text.
constexpr OptionEntry kLinesPlot[] = {
    number("WIDTH", 5, lpo::kWidthSlot, 0.0).says("a factor on the plot's width (default 1)"),
    number("HEIGHT", 6, lpo::kHeightSlot, 0.0).says("a factor on the plot's height (default 1)")};
// A plot word that takes its own options in parentheses: WORD(sub-options).
constexpr ChoiceEntry plot_word(const char* word, uint8_t min, OptionBit b,
                                std::span<const OptionEntry> sub) {
  // The word sets a bit and has no slot or code (-1 and 0); the values come from the entries in
  // sub. The fields are given by position, so a field inserted into ChoiceEntry before sub would
  // shift the ones written here.
  return ChoiceEntry{word, min, b.byte, b.mask(), -1, 0, false, Arg::Flag, -1, sub};
}
// Each plot has its own bit and not a code in a common slot, so a statement's node can record
// several plots at once. PLOTS itself has the bit kPlots, so PLOTS without a word is allowed and
// is seen as a set option bit with none of these word bits.
constexpr ChoiceEntry kLsmPlots[] = {
    bit_word("ALL", 3, lpo::kAll).says("every plot the statement's results allow"),
    bit_word("NONE", 4, lpo::kNone).says("no plot"),
    plot_word("MEANPLOT", 4, lpo::kMeanPlot, kLsmMeanPlot)
        .says("the LS-means against the levels (the default without DIFF)"),
    bit_word("CONTROLPLOT", 7, lpo::kControlPlot)
        .says("the differences with the control and their decision limits (the default with "
              "DIFF=CONTROL)"),
    plot_word("DIFFPLOT", 4, lpo::kDiffPlot, kLsmDiffPlot)
        .says("the diffogram: each pair's limits as a segment across the diagonal (the default "
              "with all pairwise differences)"),
    bit_word("ANOMPLOT", 4, lpo::kAnomPlot)
        .says("the analysis-of-means chart (the default with DIFF=ANOM)"),
    plot_word("DISTPLOT", 4, lpo::kDistPlot, kLsmDistPlot)
        .says("the distribution of each estimate's posterior samples (a model with samples)"),
    plot_word("BOXPLOT", 3, lpo::kBoxPlot, kLsmBoxPlot)
        .says("box plots of the posterior samples (a model with samples)"),
    plot_word("LINESPLOT", 5, lpo::kLinesPlot, kLinesPlot)
        .says("the connecting-letters display drawn as lines (needs LINES)"),
};
// SOURCE is the default, so it has no bit and no slot: choosing it records nothing, and a reader
// that finds the ROW bit clear already does the right thing. The word is listed so that it is
// recognised instead of being taken for an unknown one.
constexpr ChoiceEntry kLsmAdjdfe[] = {
    bit_word("ROW", 3, lsmeans_opt::kAdjdfeRow)
        .says("each comparison's own df (only with a df method that gives them)"),
    bit_word("SOURCE", 6, -1, 0).says("the df of the estimates (the default)")};
// A number after a flag name: NAME sets the bit, NAME=n also the slot.
constexpr OptionEntry flag_number(const char* name, uint8_t min, int16_t slot, int8_t byte,
                                  uint8_t mask, double lo = -kBig, double hi = kBig) {
  // The same fields as number, but with a bit beside the slot. That bit is needed to tell LOGICAL
  // written alone from LOGICAL left out, as the slot is empty in both cases.
  OptionEntry o{name, min, Arg::Number, slot, byte, mask, lo, hi};
  o.bare_ok = true;
  return o;
}
constexpr OptionEntry flag_number(const char* name, uint8_t min, int16_t slot, OptionBit b,
                                  double lo = -kBig, double hi = kBig) {
  return flag_number(name, min, slot, b.byte, b.mask(), lo, hi);
}
// The sub-options of LSMEANS and SLICE; ESTIMATE expands the same macro over its own constants.
// LOGICAL in it needs flag_number, which is why the expansion stands below that builder although
// the macro is defined further up.
constexpr OptionEntry kLsmStepdown[] = {KV_STEPDOWN_OPTIONS(lsmeans_opt)};
// JOINT sets the bit kJoint, and these two refine it with bits of their own, so a reader of the
// refinements should look at kJoint first.
constexpr OptionEntry kLsmJoint[] = {
    flag("CHISQ", 5, lsmeans_opt::kJointChisq).says("adds the chi-square statistic"),
    flag("PAIRWISE", 4, lsmeans_opt::kJointPairwise)
        .says("forms the test from all pairwise differences"),
};
// A data set that may be left out: NAME sets the bit, NAME=ds also the slot.
constexpr OptionEntry optional_data_set(const char* name, uint8_t min, int16_t slot, int8_t byte,
                                        uint8_t mask) {
  // OM alone sets the bit and leaves the slot empty, which means the data of the fit; OM=LIB.NAME
  // fills the slot as well. The empty slot with the bit set is a regular state and not an error.
  OptionEntry o = value(name, min, Arg::DataSet, slot, byte, mask);
  o.bare_ok = true;
  return o;
}
constexpr OptionEntry optional_data_set(const char* name, uint8_t min, int16_t slot, OptionBit b) {
  return optional_data_set(name, min, slot, b.byte, b.mask());
}

// The options LSMEANS, SLICE, ESTIMATE and LSMESTIMATE share.
#define KV_SHARED_BYTE0                                                                    \
  flag("ILINK", 5, lsmeans_opt::kIlink)                                                    \
      .says(                                                                               \
          "adds the results on the mean scale (the inverse link) with their standard "     \
          "errors and limits; by default results are on the link scale"),                  \
      flag("EXP", 3, lsmeans_opt::kExp)                                                    \
          .says(                                                                           \
              "adds the exponentiated estimates and limits (odds or rate ratios under a "  \
              "logit or log link)"),                                                       \
      flag("CORR", 4, lsmeans_opt::kCorr).says("adds the correlations of the estimates"),  \
      flag("COV", 3, lsmeans_opt::kCov).says("adds the covariances of the estimates"),     \
      flag("NOROWDF", 7, lsmeans_opt::kNoRowDf)                                            \
          .says(                                                                           \
              "computes no df row by row; each row takes its effect's df (KORVEL's fits "  \
              "have the error df in every row anyway)"),                                   \
      flag("CL", 2, lsmeans_opt::kCl)                                                      \
          .says("adds confidence limits (none by default, unless ALPHA= is given)"),       \
      number("SINGULAR", 4, lsmeans_opt::kSingularSlot, 0.0)                               \
          .says("the tolerance of the test whether a row is estimable (default 1E-4)"),    \
      number("DF", 2, lsmeans_opt::kDfSlot, 0.0, kLargestDf)                               \
          .says(                                                                           \
              "fixed degrees of freedom of every row, up to the largest double (default: " \
              "the error df of the fit, whose t quantile the limits take, also for a "     \
              "gamma or inverse Gaussian fit; Poisson and binomial fits use z and "        \
              "chi-square)"),                                                              \
      alpha(5, lsmeans_opt::kAlphaSlot)                                                    \
          .says(                                                                           \
              "the confidence level is 1 - ALPHA (default 0.05); giving it asks for "      \
              "limits"),                                                                   \
      number("SEED", 4, lsmeans_opt::kSeedSlot)                                            \
          .says("the seed of the step's random numbers (default: from the clock)")

// This is a macro and not an array because SLICE needs the same entries in one flat list with
// SLICEBY added at the end. Both statements use the constants of lsmeans_opt, so their nodes are
// laid out alike. Of two names that begin alike the lengths decide: ADJ means ADJUST, which needs
// 3 letters, since ADJDFE needs all 6; LINE and LINES mean the LINES flag, and LINEST is the
// shortest form of LINESTABLE.
#define KV_LSMEANS_OPTIONS                                                                        \
  KV_SHARED_BYTE0,                                                                                \
      flag("E", 1, lsmeans_opt::kE)                                                               \
          .says("shows the coefficients of the LS-means over the model's columns"),               \
      flag("ODDSRATIO", 2, lsmeans_opt::kOddsRatio)                                               \
          .says("adds the odds ratios of the differences (logit links only)"),                    \
      flag("LINES", 4, lsmeans_opt::kLines)                                                       \
          .says(                                                                                  \
              "shows the levels that do not differ significantly as groups sharing a "            \
              "letter (needs all pairwise differences)"),                                         \
      choice("ADJDFE", 6, kLsmAdjdfe).says("the degrees of freedom of the adjusted comparisons"), \
      choice("DIFF", 4, kLsmDiff, lsmeans_opt::kDiff)                                             \
          .says(                                                                                  \
              "adds the differences of the LS-means (DIFF alone: every pair; none by "            \
              "default)"),                                                                        \
      optional_data_set("OM", 2, lsmeans_opt::kOmDataSlot, lsmeans_opt::kOm).says(kOmHelp),       \
      flag("BYLEVEL", 5, lsmeans_opt::kByLevel).says(kByLevelHelp),                               \
      value("AT", 2, Arg::Assignments, lsmeans_opt::kAtNameSlot, lsmeans_opt::kAt).says(kAtHelp), \
      flag("NOMEANS", 7, lsmeans_opt::kNoMeans)                                                   \
          .says("leaves out the table of the LS-means (the differences and tests stay)"),         \
      choice("PLOTS", 4, kLsmPlots, lsmeans_opt::kPlots)                                          \
          .says(                                                                                  \
              "the plots of the statement; with graphics on, by default the mean plot, or with "  \
              "DIFF the plot of its differences; NONE makes none"),                               \
      choice("ADJUST", 3, words_of(kLsmAdjustWords))                                              \
          .says(                                                                                  \
              "the adjustment of the differences' p-values and limits for multiple "              \
              "comparisons (implies DIFF; default none)"),                                        \
      with_sub("STEPDOWN", 4, lsmeans_opt::kStepdown, kLsmStepdown)                               \
          .says(                                                                                  \
              "step-down adjusted p-values (more power, the same family error; default "          \
              "off)"),                                                                            \
      with_sub("JOINT", 5, lsmeans_opt::kJoint, kLsmJoint)                                        \
          .says(                                                                                  \
              "adds the F test that all LS-means of the effect are equal (SLICE: that of "        \
              "each slice, made by default)"),                                                    \
      flag("NOJOINT", 7, lsmeans_opt::kNoJoint)                                                   \
          .says("SLICE: leaves out the F test of each slice"),                                    \
      flag("MEANS", 5, lsmeans_opt::kMeans)                                                       \
          .says("shows the table of the LS-means where it is left out by default (SLICE)"),       \
      flag("LINESTABLE", 6, lsmeans_opt::kLinesTable)                                             \
          .says("shows the connecting letters as a table of levels and letters")

// The list also holds NOJOINT and MEANS, which are meant for SLICE, because the two statements
// share one macro; LSMEANS thus recognises those words as well.
constexpr OptionEntry kLsmeans[] = {KV_LSMEANS_OPTIONS};
// SLICE takes the options of LSMEANS and the slice-by effects, which belong
// to it alone.
constexpr OptionEntry kSlice[] = {
    KV_LSMEANS_OPTIONS,
    value("SLICEBY", 7, Arg::SliceBy, kSliceByEffectSlot)
        .says("the effects (of the sliced interaction) whose levels define the slices, each "
              "with its levels in quotes or all of them (default: every member variable)"),
};

// --- ESTIMATE and LSMESTIMATE ---
constexpr OptionEntry kEstSimulate[] = {KV_SIMULATE_OPTIONS(estimate_opt)};
// Without the family words ADJUST=TUKEY finds no entry in ESTIMATE or LSMESTIMATE, whereas BON,
// SIDAK, SCHEFFE, SMM, GT2, SIMULATE, T and NONE are known. There is no simulate bit for these
// statements, hence -1 and 0.
constexpr AdjustChoices kEstAdjustWords =
    adjust_choices(estimate_opt::kAdjustSlot, false, kEstSimulate, -1, 0);
// FLAG3 exists only for these statements, so it is added after the common entries instead of going
// into the macro, which would demand a constant of that name from lsmeans_opt too.
constexpr OptionEntry kEstStepdown[] = {
    KV_STEPDOWN_OPTIONS(estimate_opt),
    flag("FLAG3", 5, estimate_opt::kStepdownFlag3).says(kNotUsed),
};
// The sub-options of JOINT in ESTIMATE and LSMESTIMATE. ACC, EPS and NSAMP repeat names from
// ADJUST=SIMULATE but go to the kJoint slots, so the two simulations are tuned apart: their EPS
// defaults differ, 0.001 here and 0.01 there. LABEL has a slot and a bit, yet it is built with
// value and so needs its text. BOUNDS=(2 -1) lets the first row range from 0 to 2 and the second
// from -1 to 0.
constexpr OptionEntry kEstJoint[] = {
    flag("CHISQ", 5, estimate_opt::kJointChisq).says("adds the chi-square statistic"),
    value("LABEL", 5, Arg::Text, estimate_opt::kJointLabelSlot, estimate_opt::kJointLabel)
        .says("the label of the joint test's row"),
    flag("ONLY", 4, estimate_opt::kJointOnly).says("shows the joint test alone, not the rows"),
    number("ACC", 3, estimate_opt::kJointAccSlot, 0.0, 1.0)
        .says("the accuracy of the simulated test of bounded rows (default 0.005)"),
    number("EPS", 3, estimate_opt::kJointEpsSlot, 0.0, 1.0)
        .says("the chance that this accuracy is not met (default 0.001)"),
    value("BOUNDS", 6, Arg::NumberList, estimate_opt::kJointBoundsSlot)
        .says("bounds of the rows, in row order, for a simulated chi-bar-square test: a "
              "positive value v allows 0 to v, any other v to 0 (default: unbounded)"),
    // joint_setting: the sample size of the simulation
    number("NSAMP", 5, estimate_opt::kJointNsampSlot, 0.0)
        .says("the samples of that simulated test (default 0: derived from ACC and EPS; a "
              "value above 0 also asks for the test)"),
};
namespace epo = estimate_plot_opt;
// The entries of the LSMEANS list kLsmDistPlot, but on the bits and slots of estimate_plot_opt.
constexpr OptionEntry kEstDistPlot[] = {KV_DIST_PLOT_OPTIONS(epo)};
// The boxes of ESTIMATE and LSMESTIMATE have their own orientation and group slots, which is why
// orient takes the slot as an argument.
constexpr OptionEntry kEstBoxPlot[] = {
    orient(epo::kOrientSlot),
    number("GROUPS", 6, epo::kGroupsSlot, 0).says("estimates per graph (default 0: all in one)")};
// Only the two plots of posterior samples are offered here; words such as MEANPLOT or DIFFPLOT
// belong to LS-means and find no entry. The least lengths match those of the LSMEANS list, so a
// shortened word means the same plot in either place.
constexpr ChoiceEntry kEstPlots[] = {
    bit_word("ALL", 3, epo::kAll).says("both sample plots"),
    bit_word("NONE", 4, epo::kNone).says("no plot"),
    plot_word("DISTPLOT", 4, epo::kDistPlot, kEstDistPlot)
        .says("the distribution of each estimate's posterior samples"),
    plot_word("BOXPLOT", 3, epo::kBoxPlot, kEstBoxPlot).says("box plots of the posterior samples"),
};
// The counterpart of kLsmAdjdfe: ROW lands on a bit of estimate_opt here, so the two tables can't
// be merged although their words are the same. SOURCE again records nothing.
constexpr ChoiceEntry kAdjdfe[] = {
    bit_word("ROW", 3, estimate_opt::kAdjdfeRow)
        .says("each row's own df (only with a df method that gives them)"),
    bit_word("SOURCE", 6, -1, 0).says("the df of the estimates (the default)")};
// CATEGORY=('level' ...) names a response category per row (slot 31);
// CATEGORY=ALL gives every row for every response function, SEPARATE one
// pass per response function.
constexpr ChoiceEntry kCategory[] = {
    bit_word("ALL", 3, estimate_opt::kCategoryAll).says("every row for every response category"),
    bit_word("SEPARATE", 3, estimate_opt::kCategorySeparate)
        .says("one family of rows per response category")};
// CATEGORY has two forms with two kinds of result. A word, ALL or SEPARATE, sets its bit; a list
// such as ('low' 'high') goes as texts into kCategorySlot, one for each row. A reader must look at
// both the bits and the slot. The option has no bit of its own, so its name alone is not allowed.
constexpr OptionEntry category() {
  OptionEntry o = choice("CATEGORY", 3, kCategory)
                      .says(
                          "a model with a multinomial response (not fitted by KORVEL): the "
                          "response category of each row, as 'levels' in parentheses or a "
                          "word");
  // choice leaves the slot at -1, which suits the two words; the quoted levels need a place, so it
  // is set here.
  o.slot = estimate_opt::kCategorySlot;
  // Says what may stand in place of a word: a list of texts, where CPUCOUNT or EXTEND take a
  // number.
  o.value_kind = Arg::TextList;
  return o;
}

// The options ESTIMATE and LSMESTIMATE have in common. KV_SHARED_BYTE0 brings in constants of
// lsmeans_opt even here, so ILINK, EXP, CL, ALPHA and the others of that macro occupy the same
// bits and slots in all four statements; moving one of them, or giving its place in estimate_opt
// to something else, would break the reading of these nodes. TESTVALUE=(1 2) on three rows tests
// them against 1, 2 and 2, as the last value is repeated.
#define KV_ESTIMATE_COMMON                                                                  \
  KV_SHARED_BYTE0,                                                                          \
      choice("ADJDFE", 6, kAdjdfe).says("the degrees of freedom of the adjusted rows"),     \
      flag("UPPER", 5, estimate_opt::kUpper)                                                \
          .says("one-sided tests: is each row above its test value (default: two-sided)"),  \
      flag("LOWER", 5, estimate_opt::kLower)                                                \
          .says("one-sided tests: is each row below its test value"),                       \
      choice("ADJUST", 3, words_of(kEstAdjustWords))                                        \
          .says(                                                                            \
              "the adjustment of the rows' p-values and limits for multiple comparisons "   \
              "(default none)"),                                                            \
      with_sub("STEPDOWN", 4, estimate_opt::kStepdown, kEstStepdown)                        \
          .says("step-down adjusted p-values (default off)"),                               \
      with_sub("JOINT", 5, estimate_opt::kJoint, kEstJoint)                                 \
          .says(                                                                            \
              "adds the F test that all rows equal their test values together (default "    \
              "off)"),                                                                      \
      choice("PLOTS", 4, kEstPlots, estimate_opt::kPlots)                                   \
          .says(                                                                            \
              "plots of posterior samples of the estimates (a model with samples; none by " \
              "default)"),                                                                  \
      category(),                                                                           \
      value("TESTVALUE", 5, Arg::NumberList, estimate_opt::kTestValueSlot)                  \
          .says(                                                                            \
              "the value each row is tested against, in row order; the last one is "        \
              "repeated (default 0)"),                                                      \
      value("DIVISOR", 3, Arg::NumberList, estimate_opt::kDivisorSlot)                      \
          .says(                                                                            \
              "divides each row's coefficients, in row order; the last one is repeated "    \
              "(default 1)")

// E is kept out of the common macro because its bit differs: kE here and kLsmestimateE in
// LSMESTIMATE. E, EXP and the rest don't clash, as E alone is an exact match and EXP needs all 3
// letters.
constexpr OptionEntry kEstimate[] = {
    KV_ESTIMATE_COMMON,
    flag("E", 1, estimate_opt::kE)
        .says("shows the coefficients of the rows over the model's columns"),
    // No containment fill of the rows.
    flag("NOFILL", 6, estimate_opt::kNoFill)
        .says("takes the coefficients as written: an effect's coefficients are not carried "
              "to the effects that contain it"),
};
// LSMESTIMATE works on LS-means, so it adds the margin options OM, BYLEVEL and AT to the common
// ones. They carry the meaning they have in LSMEANS but lie on the bits and slots of estimate_opt,
// so code that reads them can't use the constants of lsmeans_opt.
constexpr OptionEntry kLsmestimate[] = {
    KV_ESTIMATE_COMMON,
    flag("E", 1, estimate_opt::kLsmestimateE)
        .says("shows the coefficients of the rows over the model's columns"),
    optional_data_set("OM", 2, estimate_opt::kOmDataSlot, estimate_opt::kOm).says(kOmHelp),
    flag("BYLEVEL", 5, estimate_opt::kByLevel).says(kByLevelHelp),
    value("AT", 2, Arg::Assignments, estimate_opt::kAtNameSlot, estimate_opt::kAt).says(kAtHelp),
};

// --- SCORE: a statistic's flag may name its variable (PREDICTED=name) ---
constexpr OptionEntry kScore[] = {
    value("DATA", 4, Arg::DataSet, score_opt::kDataSlot)
        .says("the data set scored (default in KORVEL: the data of the fit; a stored model needs "
              "DATA=)"),
    value("OUT", 3, Arg::DataSet, score_opt::kOutSlot)
        .says("the data set written: the scored variables and the statistics asked for, one row "
              "per observation; a note names its file"),
    alpha(5, score_opt::kAlphaSlot).says("the level of the limits is 1 - ALPHA (default 0.05)"),
    number("DF", 2, score_opt::kDfSlot, 0.0, kLargestDf)
        .says("the degrees of freedom of the limits' t quantile, up to the largest double "
              "(default: the error df of the fit, also for a gamma or inverse Gaussian fit; "
              "Poisson and binomial fits take the normal quantile)"),
    named_flag("PREDICTED", 4, score_opt::kPredicted, score_opt::kPredictedSlot)
        .says("the predicted value, on the link scale unless ILINK (variable Predicted, or the "
              "name given)"),
    named_flag("STDERR", 6, score_opt::kStdErr, score_opt::kStdErrSlot)
        .says("the standard error of the predicted value (variable StdErr)"),
    named_flag("RESIDUAL", 5, score_opt::kResidual, score_opt::kResidualSlot)
        .says("the response minus the predicted mean (variable Residual; missing without the "
              "response)"),
    named_flag("LCL", 3, score_opt::kLcl, score_opt::kLclSlot)
        .says("the lower prediction limit of an observation (variable LCL; normal models with the "
              "identity link)"),
    named_flag("UCL", 3, score_opt::kUcl, score_opt::kUclSlot)
        .says("the upper prediction limit of an observation (variable UCL)"),
    named_flag("LCLM", 4, score_opt::kLclm, score_opt::kLclmSlot)
        .says("the lower confidence limit of the mean (variable LCLM)"),
    named_flag("UCLM", 4, score_opt::kUclm, score_opt::kUclmSlot)
        .says("the upper confidence limit of the mean (variable UCLM)"),
    named_flag("PZERO", 5, score_opt::kPZero, score_opt::kPZeroSlot)
        .says("the probability of a zero count of a zero-inflated model (not fitted by KORVEL; "
              "variable PZero)"),
    flag("NOCOPY", 6, score_opt::kNoCopy)
        .says("writes only the statistics (and BY variables), not the scored variables"),
    flag("COPYFIRST", 9, score_opt::kCopyFirst)
        .says("accepted; this host writes the scored variables first in any case"),
    flag("OBSCAT", 6, score_opt::kObsCat)
        .says("a multinomial response: one row per observation, for its observed level"),
    flag("ILINK", 5, score_opt::kIlink)
        .says("the predicted value, its standard error and limits on the mean scale (the inverse "
              "link; default: the link scale)"),
    flag("RESIDUALDF", 9, score_opt::kResidualDf)
        .says("the limits use the error df even where a df method gives others"),
    flag("SAMPLE", 6, score_opt::kSample)
        .says("a model with posterior samples: statistics summarised over the samples"),
    flag("NOOFFSET", 8, score_opt::kNoOffset).says("predicts without the model's offset variable"),
};

// --- CODE ---
constexpr OptionEntry kCode[] = {
    value("FILE", 4, Arg::NameOrText, code_opt::kFileSlot)
        .says("where the code goes: a quoted path, a fileref (--fileref NAME=PATH), PRINT (the "
              "listing), LOG (the log, the default) or a name: the file `name.txt` in WORK"),
    value("CATALOG", 3, Arg::Catalog, code_opt::kCatalogSlot)
        .says("a catalog entry LIB.CAT.ENTRY.TYPE: the file `cat.entry.type.txt` in the "
              "library's folder (WORK, QORCODE and SOURCE when left out)"),
    value("FORMAT", 3, Arg::Text, code_opt::kFormatSlot)
        .says("the format of the numbers written into the code, such as BEST16. or 20.12 (default: "
              "20 characters)"),
    number("LINESIZE", 4, code_opt::kLineSizeSlot, 64, 254)
        .says("the length of the code's lines (default 78)"),
    number("LOOKUP", 6, code_opt::kLookupSlot, 0, 5)
        .says("how the code finds a classification level: 0 chosen by the number of levels "
              "(default), 1 a SELECT, 2 or 3 a chain of IF tests, 4 or 5 a bisection"),
    value("LABELPREFIX", 8, Arg::Text, code_opt::kLabelPrefixSlot)
        .says("the prefix of the statement labels in the code (default none)"),
    flag("RESIDUAL", 5, code_opt::kResidual)
        .says("also computes the residual R_y = y - predicted (default off)"),
    flag("NORESIDUAL", 7, code_opt::kNoResidual).says("no residual (the default)"),
    flag("ERROR", 5, code_opt::kError)
        .says("also computes the error E_y: the squared residual, the deviance contribution of a "
              "Poisson count (default off)"),
    flag("NOERROR", 7, code_opt::kNoError).says("no error (the default)"),
    flag("DUMMIES", 5, code_opt::kDummies)
        .says("keeps the code's design variables of the classification levels in the output "
              "(default: dropped)"),
    flag("NODUMMIES", 7, code_opt::kNoDummies).says("drops the design variables (the default)"),
    flag("AVERAGES", 3, code_opt::kAverages)
        .says("an observation with a missing or unknown input gets the mean of the fit's "
              "response as its prediction (weighted as the fit weighs its observations; "
              "marked M or U in _WARN_) instead of a missing prediction"),
};

// --- EFFECTPLOT type(plot options) / options ---
// The type word goes into its slot as the plot's code.
constexpr ChoiceEntry kEffectPlotTypes[] = {
    code_word("FIT", 3, effectplot_opt::kTypeSlot, effectplot_opt::kPlotFit)
        .says("the fit against one continuous variable"),
    code_word("CONTOUR", 4, effectplot_opt::kTypeSlot, effectplot_opt::kPlotContour)
        .says("the fit over two continuous variables (X= and Y=) as contours"),
    code_word("SLICEFIT", 5, effectplot_opt::kTypeSlot, effectplot_opt::kPlotSliceFit)
        .says("the fit against a continuous variable, one curve per level of SLICEBY="),
    code_word("BOX", 3, effectplot_opt::kTypeSlot, effectplot_opt::kPlotBox)
        .says("box plots of the observations at the levels of classification variables, with "
              "the fit (needs the fit's data)"),
    code_word("INTERACTION", 5, effectplot_opt::kTypeSlot, effectplot_opt::kPlotInteraction)
        .says("the fit at the levels of a classification variable, one line per level of "
              "SLICEBY="),
    code_word("MOSAIC", 3, effectplot_opt::kTypeSlot, effectplot_opt::kPlotMosaic)
        .says("a mosaic of up to three classification variables of a binary or multinomial "
              "response"),
};
// Such an option fills two slots: SLICEBY=x=1 5 9 puts the effect x into the first and the values
// 1, 5 and 9 into value_slot. With SLICEBY=x alone the second stays empty, and the levels or the
// default points are used.
constexpr OptionEntry effect_values(const char* name, uint8_t min, int16_t slot,
                                    int16_t value_slot) {
  OptionEntry o = value(name, min, Arg::EffectValues, slot);
  o.value_slot = value_slot;
  return o;
}
// Inside the type's parentheses: the plot variables and the fixed values.
constexpr OptionEntry kEffectPlotInner[] = {
    // X= (up to three mosaic variables)
    value("X", 1, Arg::EffectList, effectplot_opt::kXSlot)
        .says("the variable along the X axis (default: chosen from the model's variables)"),
    // SLICEBY=effect[=values] and PLOTBY=effect[=values]
    effect_values("SLICEBY", 7, effectplot_opt::kSliceBySlot, effectplot_opt::kSliceByValuesSlot)
        .says("a variable drawn as one curve per level (a continuous one at the values given, "
              "default five)"),
    effect_values("PLOTBY", 6, effectplot_opt::kPlotBySlot, effectplot_opt::kPlotByValuesSlot)
        .says("a variable whose levels (or values given) get plots of their own"),
    value("Y", 1, Arg::EffectList, effectplot_opt::kYSlot)
        .says("the second variable of a contour plot (a mosaic's second variable)"),
    // at_given; the lists in kPlotAt*Slot
    value("AT", 2, Arg::PlotAt, -1, effectplot_opt::kAt)
        .says("fixed values of variables not plotted: name=values, levels in quotes, or "
              "name=ALL for every level (default: FIXCONT= and FIXCLASS=)"),
};
// A flag that records a number and not a bit. ILINK and NOILINK use it on one slot with two
// values, which gives three states: on, off, and neither written. With one bit, an explicit
// NOILINK could not be told from silence.
constexpr OptionEntry slot_flag(const char* name, uint8_t min, int16_t slot, double v) {
  OptionEntry o{name, min, Arg::Flag, slot};
  // The value needs this separate mark, because 0 may be a proper value to store and so bare_value
  // could not show by itself whether it is in use.
  o.sets_bare_value = true;
  o.bare_value = v;
  return o;
}
// For options that take one word out of a list and nothing else. FIXCONT=MIN looks up MIN in
// kFixContinuous and stores kFixContMin in the slot passed here; the words themselves have slot
// -1. As no bit is involved, the option can't be written without a word.
constexpr OptionEntry words_into(const char* name, uint8_t min, int16_t slot,
                                 std::span<const ChoiceEntry> words) {
  OptionEntry o = choice(name, min, words);
  o.slot = slot;
  // Closes the number form that comes with a slot on a choice. Without it FIXCONT=2 could be
  // stored as if 2 were one of the codes.
  o.value_kind = Arg::Flag;  // a word only
  return o;
}
// MEAN needs all its letters, while MAX, MIN and MID are enough for the others; MI fits none, as
// it is shorter than the three letters MIN and MIDRANGE ask for.
constexpr ChoiceEntry kFixContinuous[] = {
    code_word("MEAN", 4, -1, effectplot_opt::kFixContMean)
        .says("the mean in the data (the default)"),
    code_word("MAX", 3, -1, effectplot_opt::kFixContMax).says("the largest value"),
    code_word("MIN", 3, -1, effectplot_opt::kFixContMin).says("the smallest value"),
    code_word("MIDRANGE", 3, -1, effectplot_opt::kFixContMidrange)
        .says("halfway between the smallest and the largest")};
// DATA is the default and still has a code of its own, so an explicit ATORDER=DATA can be seen in
// the slot. DATA must be written in full; DESC and ASC are the shortest forms of the others.
constexpr ChoiceEntry kAtOrder[] = {
    code_word("DATA", 4, -1, effectplot_opt::kAtOrderData).says("as written (the default)"),
    code_word("DESCENDING", 4, -1, effectplot_opt::kAtOrderDescending).says("largest first"),
    code_word("ASCENDING", 3, -1, effectplot_opt::kAtOrderAscending).says("smallest first")};
constexpr ChoiceEntry kFixClass[] = {
    code_word("REF", 3, -1, effectplot_opt::kFixClassRef)
        .says("the reference level, the last by default (the default)"),
    code_word("ALL", 3, -1, effectplot_opt::kFixClassAll).says("a plot for every level")};
// The one word allowed beside a number in EXTEND=; its code goes into the slot a number would use.
constexpr ChoiceEntry kExtendWords[] = {
    code_word("DATA", 4, -1, effectplot_opt::kExtendData)
        .says("each curve over the range of its own cell's data")};
// The words beside a number in CLUSTER=. ON and OFF have codes of their own in the same slot that
// CLUSTER=0.4 would fill with a width.
constexpr ChoiceEntry kClusterWords[] = {
    code_word("ON", 2, -1, effectplot_opt::kClusterOn).says("groups side by side"),
    code_word("OFF", 3, -1, effectplot_opt::kClusterOff).says("groups drawn over each other")};
// For options that take either a number or a word, such as EXTEND=0.1 or EXTEND=DATA. Both land in
// the same slot and the words set no bit, so a reader tells them apart by the value alone; a new
// word's code must not be a number that a user could write, that is, one of at least lo.
constexpr OptionEntry number_or_words(const char* name, uint8_t min, int16_t slot,
                                      std::span<const ChoiceEntry> words, double lo) {
  OptionEntry o = choice(name, min, words);
  o.slot = slot;
  // Only a lower bound is set; the upper one keeps the default of the entry. The bound concerns
  // numbers the user writes and not the codes of the words.
  o.lo = lo;
  return o;
}
constexpr OptionEntry kJitterAmounts[] = {
    number("X", 1, effectplot_opt::kJitterXSlot, 0.0).says("the horizontal jitter amount"),
    number("Y", 1, effectplot_opt::kJitterYSlot, 0.0).says("the vertical jitter amount"),
};
// Three forms meet in one option. JITTER alone sets the bit, JITTER=0.02 also fills the factor
// slot, and JITTER(X=1 Y=2) fills the two amount slots through the list in sub. A reader must
// start from the bit, because all three slots may be empty.
constexpr OptionEntry jitter() {
  // JITTER, JITTER=factor or JITTER(X=a Y=b).
  OptionEntry o =
      flag_number("JITTER", 6, effectplot_opt::kJitterFactorSlot, effectplot_opt::kJitter, 0.0)
          .says(
              "moves the observed points a little at random so that equal ones show: by a "
              "factor of the axes' ranges (default 0.01) or by the amounts X= and Y=");
  // Added to the finished entry because flag_number has no argument for a sub-list, and with_sub
  // makes a flag that takes no number.
  o.sub = kJitterAmounts;
  return o;
}
// The options after the slash; those in the type's parentheses are in kEffectPlotInner. The first
// part fills slots, the second sets bits. Many names start alike, and the least lengths keep them
// apart: OBS is exact while OBSC, OBSD, OBSL and OBSR reach the longer ones; PROB and PROBS mean
// PROBS, and PROBSM is PROBSMEAN; CLUS is CLUSTER, and CLUSTERG is CLUSTERGRID. Check a new name
// against its neighbours in the same way.
constexpr OptionEntry kEffectPlot[] = {
    // slots
    number("LAYOUT", 4, effectplot_opt::kLayoutSlot)
        .says("a code for the arrangement of several plots in panels, 0 one graph each "
              "(default: chosen from the numbers of plots)"),
    number("ATLEN", 3, effectplot_opt::kAtLengthSlot, 0, 256)
        .says("the width of the AT values in labels (default: as wide as needed, 5 to "
              "256)"),
    words_into("FIXCONT", 5, effectplot_opt::kFixContSlot, kFixContinuous)
        .says("the value of a continuous variable not plotted and without AT values"),
    words_into("ATORDER", 3, effectplot_opt::kAtOrderSlot, kAtOrder)
        .says("the order of a continuous variable's AT values"),
    words_into("FIXCLASS", 5, effectplot_opt::kFixClassSlot, kFixClass)
        .says("the level of a classification variable not plotted and without AT values"),
    alpha(3, effectplot_opt::kAlphaSlot)
        .says("the level of the limits is 1 - ALPHA (default 0.05)"),
    number_or_words("EXTEND", 3, effectplot_opt::kExtendSlot, kExtendWords, 0.0)
        .says("extends the X range by a factor of it, or DATA (default: the range of "
              "the data)"),
    number("GRIDSIZE", 4, effectplot_opt::kGridSizeSlot, 2, 1000)
        .says("the points of a fit curve (default 200; 50 per axis of a contour)"),
    number("BOXMODE", 4, effectplot_opt::kBoxModeSlot)
        .says("a code for the drawing of a box plot (default 0)"),
    number("TRACE", 5, effectplot_opt::kTraceSlot, 0)
        .says("the level of diagnostic output (default 0: none)"),
    value("YVIEW", 2, Arg::Pair, effectplot_opt::kYViewMinSlot)
        .says("the lower and upper end of the response axis (default: the fit's "
              "range)"),  // and kYViewMaxSlot
    slot_flag("ILINK", 5, effectplot_opt::kIlinkSlot, effectplot_opt::kIlinkOn)
        .says("plots the predicted mean (the inverse link) and its limits; by default a "
              "model with another link than the identity is plotted on the link scale"),
    slot_flag("NOILINK", 4, effectplot_opt::kIlinkSlot, effectplot_opt::kIlinkOff)
        .says("plots on the link scale (the default)"),
    number("ROWS", 4, effectplot_opt::kRowsSlot, 1, 100)
        .says("rows of panels per graph (default: chosen)"),
    number("COLUMNS", 3, effectplot_opt::kColumnsSlot, 1, 100)
        .says("columns of panels per graph (default: chosen)"),
    number("PLOTBYLEN", 7, effectplot_opt::kPlotByLengthSlot, 0, 256)
        .says("the widest PLOTBY value in labels (default 256)"),
    number("RANGE", 5, effectplot_opt::kRangeSlot)
        .says("a multinomial response: a code for how the response levels' curves are "
              "spaced (default: not spaced)"),
    number("LEVELOFFSET", 4, effectplot_opt::kLevelOffsetSlot, 0.0)
        .says("the spacing of those curves (default 0.03)"),
    flag_number("OBS", 3, effectplot_opt::kObsModeSlot, effectplot_opt::kObs)
        .says("shows the observations (the fit's data; a stored model has none); OBS=n "
              "a code for how (default: not shown)"),
    number("OBSDEPTH", 4, effectplot_opt::kObsDepthSlot)
        .says("a code for the order in which observations are drawn (default 0)"),
    jitter(),
    number("SEED", 4, effectplot_opt::kSeedSlot)
        .says("the seed of the jitter (default: the step's seed)"),
    value("TITLES", 5, Arg::TextList, effectplot_opt::kTitlesSlot)
        .says("labels the response: the response axis of FIT, SLICEFIT, INTERACTION and BOX "
              "plots (default: the response's label, or the scale plotted); in CONTOUR and "
              "MOSAIC plots, which have no response axis, the title ('text for response') and a "
              "contour's colour legend"),
    slot_flag("ESTCHECK", 4, effectplot_opt::kEstCheckSlot, effectplot_opt::kEstCheckOn)
        .says("tests whether each plotted point is estimable (default off)"),
    slot_flag("NOESTCHECK", 4, effectplot_opt::kEstCheckSlot, effectplot_opt::kEstCheckOff)
        .says("no test of estimability (the default)"),
    value("XLABELS", 2, Arg::TextList, effectplot_opt::kXLabelsSlot).says("labels of the X axis"),
    value("YLABELS", 2, Arg::TextList, effectplot_opt::kYLabelsSlot)
        .says("the label of the second variable of a CONTOUR plot (its Y axis) or a MOSAIC "
              "plot; no other plot reads it (TITLES= labels the response axis)"),
    number_or_words("CLUSTER", 4, effectplot_opt::kClusterSlot, kClusterWords, 0.0)
        .says("draws the groups of an interaction plot side by side, ON, OFF or the "
              "width of a group (default: chosen)"),
    number("CONNECT", 4, effectplot_opt::kConnectSlot)
        .says("a code for how the points of a group are joined (default 0)"),
    value("ZLABELS", 2, Arg::TextList, effectplot_opt::kZLabelsSlot)
        .says("labels of a mosaic's third variable"),
    number("MOSAICSTAT", 7, effectplot_opt::kMosaicStatSlot)
        .says("a code for the statistic a mosaic shows (default 0: the counts)"),
    value("RESIDCUTOFF", 5, Arg::Number, effectplot_opt::kResidCutoffSlot,
          effectplot_opt::kResidCutoff)
        .says("a mosaic: residuals below this are not shaded (default: all are)"),
    number("MOSAICADD", 7, effectplot_opt::kMosaicAddSlot)
        .says("a value added to every mosaic cell count (default 0; -1 adds 0.5)"),
    number("BOXWIDTH", 4, effectplot_opt::kBoxWidthSlot, 0.0)
        .says("the width of the boxes of a box plot (default: chosen)"),
    value("CLUSTERGRID", 8, Arg::Name8, effectplot_opt::kClusterGridSlot)
        .says("YES or NO: a grid between side-by-side groups (default YES)"),
    // bits
    flag("OBSCELLS", 4, effectplot_opt::kObsCells)
        .says("plots only the cells that hold observations"),
    flag("NOCLI", 5, effectplot_opt::kNoCli)
        .says("a FIT plot without the prediction limits it draws by default for a normal "
              "model with the identity link"),
    flag("NOCLM", 5, effectplot_opt::kNoClm)
        .says("a FIT plot without the confidence limits of the mean it draws by default"),
    flag("CLI", 3, effectplot_opt::kCli)
        .says("adds prediction limits of an observation (normal models with the identity "
              "link); a FIT plot of such a model draws them unless NOCLI"),
    flag("CLM", 3, effectplot_opt::kClm)
        .says("adds confidence limits of the mean; a FIT plot draws them unless NOCLM, the "
              "other plots only with CLM. The limits take the t quantile on the error df for a "
              "normal model with the identity link and the normal quantile for every other "
              "model, a gamma or inverse Gaussian fit too (where LSMEANS, SLICE, LSMESTIMATE, "
              "ESTIMATE and SCORE take t on the error df)"),
    flag("PROBS", 4, effectplot_opt::kProbs)
        .says("a multinomial response: the probability of each level"),
    flag("UNPACK", 3, effectplot_opt::kUnpack).says("one graph per plot instead of panels"),
    flag("PROBSMEAN", 6, effectplot_opt::kProbsMean)
        .says("a multinomial response: the level probabilities on the mean scale"),
    flag("SMOOTH", 4, effectplot_opt::kSmooth)
        .says("a fit plot: a smooth curve through the observations instead of the fit"),
    flag("NOSLICE", 4, effectplot_opt::kNoSlice)
        .says("draws no curve per SLICEBY level: SLICEBY= is not used"),
    flag("NOFIT", 4, effectplot_opt::kNoFit).says("draws the observations without the fit"),
    flag("OBSLABEL", 4, effectplot_opt::kObsLabel).says("labels the observations by their numbers"),
    flag("USEOBS", 4, effectplot_opt::kUseObs)
        .says("a model with an offset: variables not plotted keep each observation's "
              "own values"),
    flag("LEGEND", 3, effectplot_opt::kLegend).says("shows the legend"),
    flag("RATE", 4, effectplot_opt::kRate)
        .says("a Poisson model with the log link and an offset: plots rates, the "
              "offset removed"),
    flag("NOOBS", 5, effectplot_opt::kNoObs)
        .says("no observations (the default but for box plots)"),
    flag("FRINGE", 4, effectplot_opt::kFringe)
        .says("marks the observations' X values along the axis"),
    flag("DISTANCE", 4, effectplot_opt::kDistance)
        .says("shades each observation by its distance from the plotted cell"),
    flag("OBSRANGE", 4, effectplot_opt::kObsRange)
        .says("takes the response axis from the observations (YVIEW= is not used)"),
    flag("DATALABELS", 5, effectplot_opt::kDataLabels)
        .says("writes the values beside the plotted points"),
    flag("FREQ", 4, effectplot_opt::kFreq).says("shows the observations' frequencies"),
    flag("FREQEXPAND", 5, effectplot_opt::kFreqExpand)
        .says("draws each observation as often as its frequency (not with FREQ)"),
    flag("NOBORDER", 4, effectplot_opt::kNoBorder).says("a mosaic without tile borders"),
    flag("NOCOUNTS", 4, effectplot_opt::kNoCounts).says("a mosaic without the observed counts"),
    flag("VARLABEL", 4, effectplot_opt::kVarLabel)
        .says("labels name the variables by their labels instead of their names"),
};

// --- SHOW: its words follow the keyword directly ---
constexpr OptionEntry kShowParameters[] = {number("N", 1, show_opt::kParametersNSlot, 0)
                                               .says("the posterior samples listed (default 20)")};
// WIDTH is bounded on both sides, which number_range_text gives as " from 40 to 256".
constexpr OptionEntry kShowProgram[] = {
    number("WIDTH", 5, show_opt::kProgramWidthSlot, 40, 256)
        .says("the width the lines are wrapped at (default 60)")};
// XPX is the start of XPXI, yet each is found whatever the order of the two: XPX matches its own
// entry exactly in the first pass of lookup, and XPXI is too long to shorten XPX. COR matches
// nothing, since CORRELATION needs 4 letters, while COV is enough for COVARIANCE. PARAMETERS and
// PROGRAM set their bits and may carry one number each in parentheses.
constexpr OptionEntry kShow[] = {
    flag("XPXI", 4, show_opt::kXpXI).says("the generalized inverse of X'X"),
    flag("XPX", 3, show_opt::kXpX).says("the X'X matrix"),
    flag("CORRELATION", 4, show_opt::kCorrelation)
        .says("the correlations of the parameter estimates"),
    flag("COVARIANCE", 3, show_opt::kCovariance).says("the covariances of the parameter estimates"),
    with_sub("PARAMETERS", 4, show_opt::kParameters, kShowParameters)
        .says("the parameter estimates with their standard errors"),
    flag("ALL", 3, show_opt::kAll)
        .says("the parameters, covariances, X'X, fit statistics and program"),
    flag("CHOLESKY", 4, show_opt::kCholesky).says("the Cholesky root of X'X"),
    flag("HESSIAN", 4, show_opt::kHessian).says("the Hessian matrix (a fit that stores one)"),
    with_sub("PROGRAM", 4, show_opt::kProgram, kShowProgram)
        .says("the program of the step that stored the model (KORVEL keeps none: a note says so)"),
    flag("STATEMENTS", 4, show_opt::kStatements)
        .says("which post-fit statements the stored model supports and what limits them"),
    flag("EFFECTS", 6, show_opt::kEffects)
        .says("the information tables of the constructed effects"),
    flag("HERMITE", 4, show_opt::kHermite)
        .says("the Hermite matrix, the basis of the estimability test"),
    flag("FITSTATS", 3, show_opt::kFitStats).says("the fit statistics"),
};

// --- PERFORMANCE: its words follow the keyword directly ---
constexpr ChoiceEntry kCpuCount[] = {
    bit_word("ACTUAL", 6, performance_opt::kCpuCountActual).says("the processors of this machine")};
// THREADS and NOTHREADS have separate bits, so a reader can tell an explicit choice from none and
// has to settle what holds when both are set. Both must be written in full.
constexpr OptionEntry kPerformance[] = {
    flag("THREADS", 7, performance_opt::kThreads)
        .says("runs the step's threaded work on threads (default: the host's THREADS option, on)"),
    flag("NOTHREADS", 9, performance_opt::kNoThreads).says("runs all of it on one thread"),
    [] {
      // The lambda is called on the spot because choice has no arguments for a slot and bounds;
      // the fields set afterwards still become part of a compile-time table. ACTUAL sets the bit
      // kCpuCountActual and has no code, so it can't be mistaken for a count.
      OptionEntry o = choice("CPUCOUNT", 3, kCpuCount)
                          .says(
                              "the threads to use, a number from 1 to 1024 or ACTUAL (default: "
                              "the host's CPUCOUNT)");
      // CPUCOUNT=8 puts 8 here, whereas CPUCOUNT=ACTUAL touches only the bit; a reader has to
      // check both. value_kind is left at its default, as in number_or_words, so that a number is
      // accepted beside the word.
      o.slot = performance_opt::kCpuCountSlot;  // CPUCOUNT=n: the thread count
      // Both bounds are needed: 0 threads could do no work, and the range text becomes " from 1 to
      // 1024" only when both ends are real.
      o.lo = 1;
      o.hi = 1024;
      return o;
    }(),
    number("BLOCKROWS", 5, performance_opt::kBlockRowsSlot, 1)
        .says("the rows each thread of a data pass takes at a time (default: chosen)"),
};

// --- procedure statements of the host's procedures ---
constexpr OptionEntry kModel[] = {
    flag("NOINT", 5, 0, 0x01).says("fits no intercept"),
    value("DIST", 4, Arg::Name8, 3)
        .says("the distribution: NORMAL (the default), POISSON, BINOMIAL (a numeric response "
              "from 0 to 1, P(y = 1) is modelled; or events/trials), GAMMA or IGAUSS"),
    value("LINK", 4, Arg::Name8, 4)
        .says("the link: IDENTITY, LOG, LOGIT, PROBIT, CLOGLOG, LOGLOG, INVERSE or INVSQ "
              "(default: NORMAL identity, POISSON log, BINOMIAL logit, GAMMA inverse, IGAUSS "
              "INVSQ)"),
    value("OFFSET", 6, Arg::NameList, 5)
        .says("a numeric variable added to every observation's linear predictor"),
    flag("SOLUTION", 1, 0, 0x02)
        .says("accepted; the Parameter Estimates table is printed in any case"),
};
// The codings of classification variables; the slot holds the code.
constexpr ChoiceEntry kClassParam[] = {
    ChoiceEntry{"GLM", 3}.says(
        "one 0/1 column per level, the reference level's aliased (the default; LSMEANS, "
        "SLICE, LSMESTIMATE and TEST need it)"),
    ChoiceEntry{"EFFECT", 3}.says("a column per level but the reference, which is coded -1"),
    ChoiceEntry{"REFERENCE", 3, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "REF"}.says(
        "a 0/1 column per level but the reference"),
    ChoiceEntry{"ORDINAL", 3}.says("cumulative 0/1 columns along the order of the levels"),
    ChoiceEntry{"THERMOMETER", 5, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORDINAL"}.says(
        "the same as ORDINAL"),
    ChoiceEntry{"POLYNOMIAL", 4, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "POLY"}.says(
        "powers of the levels' positions"),
    ChoiceEntry{"ORTHEFFECT", 7, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORTHEFF"}.says(
        "the EFFECT columns made orthogonal"),
    ChoiceEntry{"ORTHREF", 7}.says("the REFERENCE columns made orthogonal"),
    ChoiceEntry{"ORTHORDINAL", 7, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORTHORD"}.says(
        "the ORDINAL columns made orthogonal"),
    ChoiceEntry{"ORTHPOLY", 8}.says("orthogonal polynomials of the levels' positions"),
};
// Level orders: the slot holds the order letter.
constexpr ChoiceEntry kClassOrder[] = {
    code_word("DATA", 4, kClassOrderSlot, 'D').says("the order in which the levels first appear"),
    code_word("FREQ", 4, kClassOrderSlot, 'F').says("the most frequent level first"),
    code_word("INTERNAL", 3, kClassOrderSlot, 'I')
        .says("by the values before formatting (numbers by value)"),
    code_word("FORMATTED", 3, kClassOrderSlot, 'M')
        .says("by the formatted values (the default; numbers without a format, or with a BEST "
              "format, by value: 2.5 before 7 before 11)"),
    code_word("FREQFORMATTED", 5, kClassOrderSlot, 'X')
        .says("the most frequent first, ties by formatted value"),
    code_word("FREQDATA", 5, kClassOrderSlot, 'Y')
        .says("the most frequent first, ties by first appearance"),
    code_word("FREQINTERNAL", 5, kClassOrderSlot, 'Z')
        .says("the most frequent first, ties by the values before formatting"),
};
// ORDER keeps a letter in its slot, held as the letter's character number. ORDER=FREQD shows how
// the word is found: no entry equals it, FREQ is shorter than what was written, and FREQDATA with
// its least 5 letters fits, so Y is stored. ORDER=FREQ is an exact match and gives F, although
// three other words begin with it.
constexpr OptionEntry kClass[] = {
    [] {
      // Built by hand and not with choice, because the result is the word itself as a keyword and
      // not a bit or number. PARAM=REFERENCE, or any shortening of it down to REF, leads to the
      // one entry whose last field is REF. THERMOMETER ends in ORDINAL in the same way, which
      // makes the two words one coding.
      OptionEntry o{"PARAM", 5, Arg::Keyword, kClassParamSlot};
      o.choices = kClassParam;
      return o.says("the coding of the variables' design columns (default GLM)");
    }(),
    value("REF", 3, Arg::NameOrText, kClassRefSlot)
        .says("the reference level: FIRST, LAST (the default) or a level in quotes"),
    choice("ORDER", 5, kClassOrder).says("the order of the levels (default FORMATTED)"),
    flag("DESCENDING", 4, kClassDescendingByte, kClassDescendingMask)
        .says("reverses the order of the levels"),
};
// The one option of BY, and it must be written in full. It uses bit 0x01 of byte 0, as NOINT does
// in MODEL; that is no conflict, because the meaning of a bit depends on the statement the node
// belongs to.
constexpr OptionEntry kBy[] = {
    flag("NOTSORTED", 9, 0, 0x01)
        .says("each run of equal BY values is a group; the data need not be sorted")};

// --- EFFECT kinds ---
constexpr OptionEntry kEffectMm[] = {
    value("WEIGHT", 6, Arg::NameList, 4)
        .says("weight variables, one per member variable (default: weight 1 each)"),
    flag("STDIZE", 6, 1, 0x40).says("scales an observation's member weights to sum to one"),
    flag("NOEFFECT", 8, 1, 0x80)
        .says("the effect may not be crossed with other variables in MODEL"),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08)
        .says("the character between level names in the effect's labels (default a blank)"),
};
// SEPARATOR is on slot 14 with bit 0x08 of byte 0 in all five lists of effect options: MM,
// COLLECTION, SPLINE, POLYNOMIAL and LAG. The labels can therefore be made without asking for the
// kind, provided the five entries stay in step and no kind uses that bit or slot for something
// else.
constexpr OptionEntry kEffectCollection[] = {
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08)
        .says("the character between level names in the effect's labels (default a blank)"),
};
// The scales run from STARTSCALE to ENDSCALE with 2^s intervals at scale s, so the defaults 0 to 7
// go from 1 interval up to 128. The count doubles with each step, which makes a large ENDSCALE
// costly; the table sets no upper bound.
constexpr OptionEntry kKnotScales[] = {
    number("STARTSCALE", 5, 11, 0).says("the first scale (default 0)"),
    number("ENDSCALE", 3, 12, 0).says("the last scale (default 7)")};
// Each method puts its code, 1 to 6, into slot 13 and its argument elsewhere: slot 8 is named
// where a count may be given, slot 9 where there is a list. KNOTMETHOD=LIST(2 5 9) gives code 3
// with 2, 5, 9 in slot 9. The words LIST and LISTWITHBOUNDARY are told apart at the fifth letter.
// For LISTWITHBOUNDARY of degree 3, 8 knots give 8 - 3 + 1 = 6 columns, and the least number, 6
// knots, gives 4.
constexpr ChoiceEntry kKnotMethod[] = {
    ChoiceEntry{"EQUAL", 5, -1, 0, 13, 1, false, Arg::NumberOrList, 8}.says(
        "n knots evenly spaced over the range (the default, 3 knots)"),
    ChoiceEntry{"MULTISCALE", 5, -1, 0, 13, 2, false, Arg::Flag, -1, kKnotScales}.says(
        "the knots of several scales, 2^s intervals at scale s, one effect per variable and "
        "scale"),
    ChoiceEntry{"LIST", 4, -1, 0, 13, 3, false, Arg::NumberList, 9}.says("the knots given"),
    ChoiceEntry{"RANGEFRACTIONS", 5, -1, 0, 13, 4, false, Arg::NumberList, 9}.says(
        "knots at the fractions of the range given"),
    ChoiceEntry{"PERCENTILES", 4, -1, 0, 13, 5, false, Arg::NumberOrList, 8}.says(
        "knots at n evenly spaced percentiles of the data, 100 j / (n + 1) for j = 1 to n, or "
        "at the percentiles given; the p-th percentile of N values (frequencies count) is the "
        "value at position pN/100 rounded up in their order, or the mean of the values at pN/100 "
        "and the next when pN/100 is a whole number"),
    ChoiceEntry{"LISTWITHBOUNDARY", 5, -1, 0, 13, 6, false, Arg::NumberList, 9}.says(
        "the knots given, boundary knots included: for degree d the first d knots are the lower "
        "and the last d the upper boundary knots, 2d knots or more (degree 0: the last knot is "
        "the only boundary knot, one knot or more); the basis is defined from knot d to knot "
        "n - d + 1 of the n knots, which must differ and lie at or below the data's smallest "
        "value and at or above its largest (degree 0: the last knot at or above the largest); the "
        "basis has n - d + 1 columns (degree 0: n), the B-splines of order d + 1 on the list with "
        "one more knot beyond each end, whose values over the data do not depend on where those "
        "two lie. R's splines::splineDesign takes a knot vector of order d + 1 with d + 1 "
        "boundary knots on each side: that vector without its first and last knot is the list of "
        "the same basis; an end knot given d times clamps the basis there, given d + 1 times "
        "(such a vector given whole) it adds a column that is 0 over the data; a note names the "
        "columns that are 0 over the data"),
};
// These options of BASIS=TPF share byte 0 with the spline's own flags, since both end up on the
// same node. Together with DATABOUNDARY 0x01, SEPARATOR 0x08, SPLIT 0x10, SEPARATE 0x20 and
// NATURALCUBIC 0x40 they take seven of the eight bits, so a further flag has just 0x80 left in
// this byte.
constexpr OptionEntry kTpf[] = {
    flag("NOPOWERS", 5, 0, 0x02).says("without the powers of the variable"),
    flag("NOINT", 5, 0, 0x04).says("without the intercept column")};
// BASIS=TPF(NOINT) puts 2 into slot 10 and sets bit 0x04 of byte 0. An empty slot must not be read
// simply as B-splines, because the default is another one once NATURALCUBIC is set.
constexpr ChoiceEntry kBasis[] = {
    code_word("BSPLINE", 3, 10, 1).says("B-splines (the default)"),
    ChoiceEntry{"TPF", 3, -1, 0, 10, 2, false, Arg::Flag, -1, kTpf}.says(
        "truncated power functions (the default of NATURALCUBIC)"),
};
// The order of entries matters here. SEPA is a valid shortening of both SEPARATE, least 4 letters,
// and SEPARATOR, least 3; lookup returns the first that fits, so SEPARATE has to stay above
// SEPARATOR for SEPA to mean the flag, while SEP can only be SEPARATOR. KNOTM means KNOTMETHOD,
// because KNOTMIN and KNOTMAX need all 7 letters.
constexpr OptionEntry kEffectSpline[] = {
    number("DEGREE", 3, 5, 0, 20)
        .says("the degree of the polynomials the spline joins (default 3)"),
    number("KNOTMIN", 7, 6).says("the lower end of the knots (default: the data's smallest value)"),
    number("KNOTMAX", 7, 7).says("the upper end of the knots (default: the data's largest value)"),
    choice("KNOTMETHOD", 5, kKnotMethod).says("where the knots are (default EQUAL(3))"),
    choice("BASIS", 5, kBasis).says("the basis of the columns"),
    flag("DATABOUNDARY", 5, 0, 0x01).says("repeats the boundary knots at the data's range"),
    flag("SPLIT", 5, 0, 0x10).says("one effect per basis column"),
    flag("SEPARATE", 4, 0, 0x20).says("one effect per variable"),
    flag("NATURALCUBIC", 7, 0, 0x40)
        .says("a natural cubic spline: linear beyond the boundary knots"),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08)
        .says("the character between level names in the effect's labels (default a blank)"),
};
// The polynomial kind uses slots 15 to 21 and bytes 2 and 3, beside the common SEPARATOR. DEGREE=2
// on x and y gives the terms x, y, x^2, x*y and y^2; with MAXPOWER=1 only x, y and x*y are left,
// since no variable may then be raised above its first power.
constexpr OptionEntry kEffectPolynomial[] = {
    number("DEGREE", 3, 15, 1, 20).says("the highest degree of the terms (default 1)"),
    [] {
      // The values 1 to 3 say what is done, 1 for centring, 2 for scaling and 3 for both, while
      // SCALESOURCE in slot 20 says with which statistics. The two options have the same range and
      // are easily mixed up.
      OptionEntry o{"STANDARDIZE", 5, Arg::Number, 16, 2, 0x04, 1, 3};
      // Bit 0x04 of byte 2 is what tells this bare form from the option left out, since slot 16
      // holds nothing in either case; an empty slot with the bit set has to be taken as 3.
      o.bare_ok = true;  // STANDARDIZE alone: centre and scale
      return o.says(
          "standardizes the variables first: 1 centre, 2 scale, 3 both (the default); none "
          "without it");
    }(),
    value("PREFIX", 6, Arg::Text, 17).says("the prefix of standardized variables (default s_)"),
    value("POWERSYMBOL", 5, Arg::Text, 18).says("the text before a power (default ^)"),
    value("PRODUCTSYMBOL", 7, Arg::Text, 19).says("the text between factors (default *)"),
    number("SCALESOURCE", 6, 20, 1, 3)
        .says("the statistics of the standardization: 3, the default, the midrange (centre) "
              "and half-range (scale); 1 the mean and the standard deviation; 2 the mean and "
              "the standard deviation weighted by the WEIGHT variable (frequencies count in "
              "each)"),
    number("MAXPOWER", 6, 21, 1, 20)
        .says("the highest power of one variable in a term (default: the degree)"),
    flag("USEPOWERSYMBOL", 8, 2, 0x01).says("writes powers as x^2 (wins over REPEATEDPRODUCTS)"),
    flag("NOPREFIX", 8, 2, 0x02).says("standardized variables keep their names"),
    flag("NOSPLIT", 7, 2, 0x08).says("all terms in one effect (default: one effect per term)"),
    flag("NOPRODUCTSYMBOL", 9, 3, 0x20).says("writes products without a text between factors"),
    flag("EFFECTNAMEPREFIX", 10, 3, 0x40).says("term names begin with the effect's name and _"),
    flag("REPEATEDPRODUCTS", 8, 3, 0x80).says("writes powers as products, x*x"),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08)
        .says("the character between level names in the effect's labels (default a blank)"),
};
// DETAILS uses bit 0x40 of byte 0, the bit NATURALCUBIC has in a spline, so code must know the
// kind of the effect before it reads the bits. Slots 22 to 25 belong to this kind alone among the
// lists here. The name lists of WITHIN and PERIOD find a subject's earlier observation: with
// NLAG=2, the level is taken from two periods back.
constexpr OptionEntry kEffectLag[] = {
    number("NLAG", 4, 22, 1).says("how many periods back (default 1)"),
    value("WITHIN", 6, Arg::NameList, 23).says("the variables that identify a subject (required)"),
    value("PERIOD", 6, Arg::NameList, 24).says("the variable of the period (required)"),
    value("SELECT", 6, Arg::NameList, 25).says("a variable that selects the observations used"),
    flag("DETAILS", 7, 0, 0x40).says("the information tables show the design's levels"),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08)
        .says("the character between level names in the effect's labels (default a blank)"),
};

// The number is the code of the kind, and it decides how the bits and slots of an EFFECT node are
// to be read, as the kinds reuse some bits. MM and MULTIMEMBER share code 1 and one option list,
// POLYNOMIAL and POLY share code 4, so a synonym behaves exactly like its main word. Entries have
// no least length; a short form such as POLY therefore needs a line of its own.
constexpr EffectKindEntry kEffectKinds[] = {
    {"MM", 1, kEffectMm,
     "one effect over the levels of several classification variables: an observation has a "
     "1 (or its weight) in the column of each member's level; in an LS-mean of another effect "
     "its columns total the mean number of members of an observation of the fit's data, shared "
     "equally (with OM see there)"},
    {"MULTIMEMBER", 1, kEffectMm, "the same as MM"},
    {"COLLECTION", 2, kEffectCollection,
     "several variables, classification or continuous, taken as one effect"},
    {"SPLINE", 3, kEffectSpline, "a spline basis of continuous variables"},
    {"POLYNOMIAL", 4, kEffectPolynomial,
     "the polynomial terms of continuous variables up to a degree: x, y, x^2, x*y, y^2 ...; "
     "TEST and ESTIMATE name one term of a split polynomial (one effect per term) as the "
     "parameter table does: its variables joined by *, a power written with ^ (x^2*y), or any "
     "term whose name is one name (x_2 with POWERSYMBOL=_); the effect's own name stands for "
     "all its terms; in ESTIMATE the effect's name with [coefficient, a value of each variable] "
     "(or, for one variable, its value alone) gives every term at those values, standardized "
     "as in the fit"},
    {"POLY", 4, kEffectPolynomial, "the same as POLYNOMIAL"},
    {"LAG", 5, kEffectLag,
     "the level of a classification variable in an earlier period of the same subject"},
};

// --- the procedure statement ---
// PLOTS= of a fitting procedure: its fit diagnostics and fit plots.
constexpr OptionEntry kPlotsDiagnostics[] = {
    flag("UNPACK", 6, 0, kFitPlotsUnpack).says("one graph per plot instead of the panel")};
// All of these words, and UNPACK inside DIAGNOSTICS(...), are masks of one byte, byte 0, so the
// masks must stay distinct. ALL and NONE have masks of their own here instead of setting or
// clearing the others, which leaves it to the reader to spread ALL over the plots and to apply the
// limit of the odds ratios to binomial logit fits.
constexpr ChoiceEntry kPlotsWords[] = {
    ChoiceEntry{"DIAGNOSTICS", 4, 0, kFitPlotsDiagnostics, -1, 0, false, Arg::Flag, -1,
                kPlotsDiagnostics}
        .says(
            "the panel of fit diagnostics: residuals, leverage, influence and their distribution"),
    bit_word("RESIDUALS", 5, 0, kFitPlotsResiduals)
        .says("the residuals against each continuous regressor"),
    bit_word("FIT", 3, 0, kFitPlotsFit).says("the fit plot of the model's shape"),
    bit_word("ODDSRATIO", 4, 0, kFitPlotsOddsRatio)
        .says("the odds ratios of a binomial logit fit with their confidence limits"),
    bit_word("ALL", 3, 0, kPlotsWordAll)
        .says("all of these (the odds ratios on binomial logit fits only)"),
    bit_word("NONE", 4, 0, kPlotsWordNone).says("none (the default)"),
};
// The adjustment of the joint F tests (the engine's F-adjustment mode).
constexpr ChoiceEntry kFAdjust[] = {
    code_word("NONE", 4, -1, kFAdjustNone).says("F as it is (the default)"),
    code_word("HOTELLING", 3, -1, kFAdjustHotelling)
        .says("F of rank r on d df becomes F (d + 1 - r) / d on d + 1 - r df, times the fit's F "
              "factor"),
    code_word("FACTOR", 3, -1, kFAdjustFactor)
        .says("F times the fit's F factor (1 in KORVEL's fits)"),
};
// Options of the procedure statement go into a chain of option records and not into the slots of a
// node, which is why the data set entries have slot -1 and NOPRINT has neither slot nor bit. The
// name of the entry thus identifies the option, and STORE and ITEMSTORE arrive as two names that
// the reader must treat alike.
constexpr OptionEntry kProcedure[] = {
    value("DATA", 4, Arg::DataSet, -1)
        .says("the data set read: the file `member.csv` (the member in lower case) in the "
              "library's folder"),
    value("STORE", 5, Arg::DataSet, -1)
        .says("the item store the fitted model is saved in: `member.qis` in the library's folder"),
    value("ITEMSTORE", 9, Arg::DataSet, -1).says("the same as STORE="),
    value("INSTORE", 7, Arg::DataSet, -1).says("the item store of a stored model to read"),
    flag("NOPRINT", 7, -1, 0).says("prints none of the procedure's tables"),
    choice("PLOTS", 5, kPlotsWords)
        .says("the fit diagnostics and fit plots of each model (default none)"),
    [] {
      // No slot is given, as the result goes into the option chain; the words carry the engine's
      // modes as codes. For HOTELLING with rank r = 2 on d = 20 df, F is multiplied by (20 + 1 -
      // 2) / 20 = 0.95 and referred to 19 denominator df, times the fit's F factor.
      OptionEntry o{"FADJUST", 7, Arg::Keyword};
      o.choices = kFAdjust;
      return o.says(
          "the adjustment of the step's joint F tests: TEST, JOINT of ESTIMATE and LSMESTIMATE, "
          "the tests of equal LS-means (default NONE)");
    }(),
};

// One line per statement: keyword, least length, the form of the part before the options, the
// slots that part fills and the option list. LSMEANS needs 6 letters, so LSMEAN is accepted.
// EFFECT and EFFECTPLOT don't clash: EFFECT is an exact match and EFFECTPLOT needs all 10 letters.
// EFFECT has an empty option list because its options depend on the kind and are in kEffectKinds.
// The fields go by position, so a new field of StatementEntry belongs at the end.
constexpr StatementEntry kStatements[] = {
    {"TEST", 4, true, Positional::Effects, test_opt::kEffectsSlot, -1, false, kTest},
    {"LSMEANS",
     6,
     true,
     Positional::Effects,
     lsmeans_opt::kEffectsSlot,
     -1,
     false,
     kLsmeans,
     {},
     {},
     true},
    {"SLICE",
     5,
     true,
     Positional::Effects,
     lsmeans_opt::kEffectsSlot,
     -1,
     true,
     kSlice,
     {},
     {},
     true},
    {"LSMESTIMATE", 11, true, Positional::LsmEstimate, estimate_opt::kEffectsSlot, -1, true,
     kLsmestimate},
    {"ESTIMATE", 8, true, Positional::EstimateRows, estimate_opt::kEffectsSlot, -1, true,
     kEstimate},
    {"SCORE", 5, true, Positional::None, -1, -1, false, kScore},
    {"EFFECTPLOT", 10, true, Positional::PlotType, 2, -1, false, kEffectPlot, kEffectPlotTypes,
     kEffectPlotInner},
    {"CODE", 4, true, Positional::None, -1, -1, false, kCode},
    {"SHOW", 4, true, Positional::None, -1, -1, false, kShow},
    {"PERFORMANCE", 7, false, Positional::None, -1, -1, false, kPerformance},
    {"EFFECT", 6, false, Positional::EffectDefine, 1, 3, true, {}},
    {"CLASS", 5, false, Positional::ClassNames, 1, -1, true, kClass},
    {"MODEL", 5, false, Positional::Model, 1, 2, true, kModel},
    {"WEIGHT", 6, false, Positional::Names, 1, -1, true, {}},
    {"FREQ", 4, false, Positional::Names, 1, -1, true, {}},
    {"BY", 2, false, Positional::ByNames, 1, 2, true, kBy},
};

}  // namespace

// The three functions here give read-only views of constants that last for the whole run, so
// callers may keep the views and pointers into them. They are the way to walk a full table, for
// instance to list the help texts; to resolve a written word use find_statement, find_option or
// find_choice, which apply the rules for abbreviations.
std::span<const StatementEntry> statement_table() { return kStatements; }
// The words found in this table are for the procedure statement only; find_statement does not know
// that statement, as it has no line in kStatements.
std::span<const OptionEntry> procedure_option_table() { return kProcedure; }
// No find function goes with this table, since its entries have no least length for lookup to use;
// a caller goes through the entries itself.
std::span<const EffectKindEntry> effect_kind_table() { return kEffectKinds; }

namespace {

// True when upper is a beginning of name with at least min letters; upper must already be in upper
// case. LSMEAN against LSMEANS with min 6 passes: 6 is enough, 6 does not exceed 7, and the six
// letters agree. The length test against n comes before memcmp and keeps it from reading past the
// end of name. Empty text fails as long as min is at least 1, which holds for the tables here.
bool abbreviates(const std::string& upper, const char* name, size_t min) {
  const size_t n = std::strlen(name);
  return upper.size() >= min && upper.size() <= n &&
         std::memcmp(name, upper.data(), upper.size()) == 0;
}

// The common search behind the three find functions. The two callables fetch the word and the
// least length, because the entry types name their word field differently (name, word, keyword).
// It makes two passes over the table and returns a pointer into it, or null when nothing fits.
template <typename Entry, typename NameOf, typename MinOf>
const Entry* lookup(std::span<const Entry> table, std::string_view written, NameOf name_of,
                    MinOf min_of) {
  // An upper-cased copy is made once for the whole search, so case does not matter in what the
  // user writes, and the text passed in is not changed.
  const std::string w = upper_case(std::string(written));
  for (const Entry& s : table) {
    // A full match wins over an abbreviation wherever it stands in the table. In a single pass, CL
    // could be caught by a longer word listed earlier with a short least length. The comparison is
    // between a string and a C text, so it goes by content and not by address.
    if (w == name_of(s)) return &s;
  }
  for (const Entry& s : table) {
    // The first entry that fits is taken, without a check whether another fits too. Where least
    // lengths overlap, the order of the table is therefore part of its meaning, as with SEPARATE
    // and SEPARATOR in kEffectSpline.
    if (abbreviates(w, name_of(s), min_of(s))) return &s;
  }
  // An unknown or too short word ends here. Callers must test for null before they use the entry;
  // this function does not say why the word failed.
  return nullptr;
}

}  // namespace

// The search covers the given list only and does not go down into sub-lists. For LINES in LSMEANS
// the caller passes the options of the statement, for CLBAND the sub list of the MEANPLOT word.
// The result points into the table passed in and stays valid as long as that table.
const OptionEntry* find_option(std::span<const OptionEntry> table, std::string_view written) {
  return lookup(
      table, written, [](const OptionEntry& o) { return o.name; },
      [](const OptionEntry& o) { return o.min; });
}

// The same rules for the words after an option, usually the choices of an entry that find_option
// returned. A null result does not always mean an error: CPUCOUNT=8 has no word 8 in its list, and
// the number form has to be tried.
const ChoiceEntry* find_choice(std::span<const ChoiceEntry> table, std::string_view written) {
  return lookup(
      table, written, [](const ChoiceEntry& c) { return c.word; },
      [](const ChoiceEntry& c) { return c.min; });
}

const StatementEntry* find_statement(std::string_view written) {
  // The array is wrapped in a span by hand because lookup is a template: the compiler does not
  // convert an array to a span while it works out the entry type. The other two functions already
  // receive spans.
  return lookup(
      std::span<const StatementEntry>(kStatements), written,
      [](const StatementEntry& s) { return s.keyword; },
      [](const StatementEntry& s) { return s.min; });
}

// The text is made to follow directly after other words, so it brings its own leading blank or
// comma and is empty when there is nothing to say. LINESIZE gives " from 64 to 254", NSAMP ", at
// least 0", and SEED, which keeps the default bounds, gives nothing.
std::string number_range_text(double lo, double hi, bool range_warns) {
  const auto text = [](double v) {
    char buf[32];
    // The %g form gives six significant digits and drops trailing zeros, so 254.0 shows as 254 and
    // 0.5 as 0.5. The longest result, such as -1.79769e+308, has 13 characters and fits the buffer
    // easily. A bound with more than six digits would be shown rounded.
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  const bool low = lo > -1.0e299;
  // The largest double lies above 1.0e299 and would count as open, but for DF= it is a limit the
  // user is told about, so it is let through by an exact comparison. DF= thus gives " from 0 to
  // 1.79769e+308". This works only while kLargestDf is this very value.
  const bool high = hi < 1.0e299 || hi == std::numeric_limits<double>::max();
  // This case comes first because ALPHA has two real bounds and would otherwise get the wording
  // with the ends included, which is wrong for an open range: for ALPHA the values 0 and 1
  // themselves are refused with a warning.
  if (range_warns) {
    return " strictly between " + text(lo) + " and " + text(hi) +
           " (another number gives a warning, and the default is used)";
  }
  // From here on the ends belong to the range. The two-sided case must be tested before the
  // one-sided ones; otherwise LINESIZE would come out as ", at least 64" and lose its upper end.
  if (low && high) return " from " + text(lo) + " to " + text(hi);
  if (low) return ", at least " + text(lo);
  if (high) return ", at most " + text(hi);
  return {};
}

}  // namespace qor::parser
