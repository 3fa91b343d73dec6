// The statement table. Each option is one line: its name, its least
// abbreviation, how its value is written and the bit and/or slot it lands on.
// Bits are (byte, mask) of the node's 40 option bit bytes; slots are numbered
// from 0, slot 1 of a post-fit statement being the parser's stamp.
#include "qorhost/parser/statement_table.h"

#include <cstring>

#include "qorhost/ascii.h"

namespace qor::parser {

namespace {

constexpr double kBig = 1.0e300;

// --- builders, so that each option stays one line ---
constexpr OptionEntry flag(const char* name, uint8_t min, int8_t byte, uint8_t mask) {
  return OptionEntry{name, min, Arg::Flag, -1, byte, mask};
}
constexpr OptionEntry number(const char* name, uint8_t min, int16_t slot, double lo = -kBig,
                             double hi = kBig) {
  return OptionEntry{name, min, Arg::Number, slot, -1, 0, lo, hi};
}
constexpr OptionEntry value(const char* name, uint8_t min, Arg arg, int16_t slot, int8_t byte = -1,
                            uint8_t mask = 0) {
  return OptionEntry{name, min, arg, slot, byte, mask};
}
constexpr OptionEntry choice(const char* name, uint8_t min, std::span<const ChoiceEntry> choices,
                             int8_t byte = -1, uint8_t mask = 0) {
  OptionEntry o{name, min, Arg::Choice, -1, byte, mask};
  o.choices = choices;
  o.bare_ok = mask != 0;
  return o;
}
constexpr OptionEntry with_sub(const char* name, uint8_t min, int8_t byte, uint8_t mask,
                               std::span<const OptionEntry> sub) {
  OptionEntry o{name, min, Arg::Flag, -1, byte, mask};
  o.sub = sub;
  return o;
}
// A flag that may also name something: NAME or NAME=name.
constexpr OptionEntry named_flag(const char* name, uint8_t min, int8_t byte, uint8_t mask,
                                 int16_t slot) {
  OptionEntry o{name, min, Arg::Text, slot, byte, mask};
  o.bare_ok = true;
  return o;
}
constexpr ChoiceEntry bit_word(const char* word, uint8_t min, int8_t byte, uint8_t mask) {
  return ChoiceEntry{word, min, byte, mask};
}
constexpr ChoiceEntry code_word(const char* word, uint8_t min, int16_t slot, double value,
                                bool int_list = false) {
  return ChoiceEntry{word, min, -1, 0, slot, value, int_list};
}

// --- TEST ---
constexpr OptionEntry kTest[] = {
    flag("CHISQ", 5, 0, 0x02),
    flag("INTERCEPT", 4, 0, 0x04),
    flag("E3", 2, 0, 0x08),
    flag("E2", 2, 0, 0x10),
    flag("E1", 2, 0, 0x20),
    flag("E", 1, 0, 0x40),
    value("HTYPE", 5, Arg::NumberList, 3),
    value("DDF", 3, Arg::NumberList, 4),
};

// --- LSMEANS and SLICE ---
constexpr OptionEntry kLsmSimulate[] = {
    number("SEED", 4, 17),       number("ACC", 3, 14, 0.0, 1.0), number("EPS", 3, 15, 0.0, 1.0),
    number("NSAMP", 5, 18, 0.0), flag("REPORT", 6, 2, 0x40),
};
constexpr ChoiceEntry kLsmAdjust[] = {
    code_word("BON", 3, 11, -1, true),
    ChoiceEntry{"SIMULATE", 3, 2, 0x20, 11, -5, true, Arg::Flag, -1, kLsmSimulate},
};
constexpr ChoiceEntry kLsmDiff[] = {
    code_word("ALL", 3, 10, -1, true),
    ChoiceEntry{"CONTROL", 7, -1, 0, 10, -2, true, Arg::TextList, 12},
    ChoiceEntry{"CONTROLL", 8, -1, 0, 10, -3, true, Arg::TextList, 12},
    ChoiceEntry{"CONTROLU", 8, -1, 0, 10, -4, true, Arg::TextList, 12},
    code_word("ANOM", 4, 10, -5, true),
};
constexpr ChoiceEntry kLsmPlots[] = {
    bit_word("ALL", 3, 3, 0x01),      bit_word("NONE", 4, 3, 0x02),
    bit_word("MEANPLOT", 4, 3, 0x04), bit_word("CONTROLPLOT", 7, 3, 0x08),
    bit_word("DIFFPLOT", 4, 3, 0x10), bit_word("ANOMPLOT", 4, 3, 0x20),
};
constexpr ChoiceEntry kAdjdfe[] = {bit_word("ROW", 3, -1, 0), bit_word("SOURCE", 6, -1, 0)};
constexpr ChoiceEntry kLsmAdjdfe[] = {bit_word("ROW", 3, 1, 0x04), bit_word("SOURCE", 6, -1, 0)};
constexpr ChoiceEntry kLsmJoint[] = {bit_word("CHISQ", 5, 3, 0x40), bit_word("F", 1, 3, 0x80)};

#define KV_SHARED_BYTE0                                                               \
  flag("ILINK", 5, 0, 0x01), flag("EXP", 3, 0, 0x02), flag("CORR", 4, 0, 0x04),       \
      flag("COV", 3, 0, 0x08), flag("CL", 2, 0, 0x20), number("SINGULAR", 4, 2, 0.0), \
      number("DF", 2, 3, 0.0), number("ALPHA", 5, 4, 0.0, 1.0), number("SEED", 4, 5)

constexpr OptionEntry kLsmeans[] = {
    KV_SHARED_BYTE0,
    flag("E", 1, 0, 0x40),
    flag("ODDSRATIO", 2, 1, 0x01),
    flag("LINES", 4, 1, 0x02),
    choice("ADJDFE", 6, kLsmAdjdfe),
    choice("DIFF", 4, kLsmDiff, 1, 0x10),
    value("OM", 2, Arg::DataSet, 9, 1, 0x20),
    flag("BYLEVEL", 5, 1, 0x40),
    value("AT", 2, Arg::Assignments, 7, 1, 0x80),
    flag("NOMEANS", 7, 2, 0x01),
    choice("PLOTS", 4, kLsmPlots, 2, 0x02),
    choice("ADJUST", 3, kLsmAdjust),
    flag("STEPDOWN", 4, 2, 0x80),
    choice("JOINT", 5, kLsmJoint, 7, 0x01),
    flag("MEANS", 5, 7, 0x40),
    value("SLICEBY", 7, Arg::EffectList, 27),
};

// --- ESTIMATE and LSMESTIMATE ---
constexpr OptionEntry kEstSimulate[] = {
    number("SEED", 4, 28),       number("ACC", 3, 25, 0.0, 1.0), number("EPS", 3, 26, 0.0, 1.0),
    number("NSAMP", 5, 29, 0.0), flag("REPORT", 6, 3, 0x80),
};
constexpr ChoiceEntry kEstAdjust[] = {
    code_word("BON", 3, 21, -1, true),
    ChoiceEntry{"SIMULATE", 3, -1, 0, 21, -5, true, Arg::Flag, -1, kEstSimulate},
};
constexpr OptionEntry kEstStepdown[] = {
    flag("REPORT", 6, 2, 0x04),
    flag("LOGICAL", 7, 2, 0x10),
};
constexpr OptionEntry kEstJoint[] = {
    flag("CHISQ", 5, 2, 0x80),      value("LABEL", 5, Arg::Text, 24, 2, 0x01),
    flag("ONLY", 4, 3, 0x10),       number("ACC", 3, 33, 0.0, 1.0),
    number("EPS", 3, 34, 0.0, 1.0), value("BOUNDS", 6, Arg::NumberList, 30),
};
constexpr ChoiceEntry kEstPlots[] = {
    bit_word("DISTPLOT", 4, 3, 0x01),
    bit_word("BOXPLOT", 3, 5, 0x02),
    bit_word("NONE", 4, 5, 0x04),
};

#define KV_ESTIMATE_COMMON                                                                      \
  KV_SHARED_BYTE0, choice("ADJDFE", 6, kAdjdfe, 1, 0x01), flag("UPPER", 5, 1, 0x08),            \
      flag("LOWER", 5, 1, 0x10), choice("ADJUST", 3, kEstAdjust),                               \
      with_sub("STEPDOWN", 4, 2, 0x20, kEstStepdown), with_sub("JOINT", 5, 2, 0x40, kEstJoint), \
      choice("PLOTS", 4, kEstPlots, 3, 0x02), value("TESTVALUE", 5, Arg::NumberList, 39),       \
      value("DIVISOR", 3, Arg::NumberList, 20)

constexpr OptionEntry kEstimate[] = {
    KV_ESTIMATE_COMMON,
    flag("E", 1, 0, 0x40),
};
constexpr OptionEntry kLsmestimate[] = {
    KV_ESTIMATE_COMMON,
    flag("E", 1, 5, 0x01),
    value("OM", 2, Arg::DataSet, 9, 1, 0x20),
    flag("BYLEVEL", 5, 1, 0x40),
};

// --- SCORE: a request bit n is mask 0x80 >> (n mod 8) of byte n / 8 ---
constexpr OptionEntry kScore[] = {
    value("DATA", 4, Arg::DataSet, 2),
    value("OUT", 3, Arg::DataSet, 3),
    number("ALPHA", 5, 4, 0.0, 1.0),
    number("DF", 2, 12, 0.0),
    named_flag("PREDICTED", 4, 0, 0x08, 5),
    named_flag("STDERR", 6, 0, 0x04, 6),
    named_flag("RESIDUAL", 5, 0, 0x02, 7),
    named_flag("LCL", 3, 0, 0x01, 8),
    named_flag("UCL", 3, 1, 0x80, 9),
    named_flag("LCLM", 4, 1, 0x40, 10),
    named_flag("UCLM", 4, 1, 0x20, 11),
    named_flag("PZERO", 5, 1, 0x01, 13),
    flag("NOCOPY", 6, 0, 0x40),
    flag("COPYFIRST", 9, 0, 0x20),
    flag("OBSCAT", 6, 0, 0x10),
    flag("ILINK", 5, 1, 0x10),
    flag("RESIDUALDF", 9, 1, 0x08),
    flag("SAMPLE", 6, 1, 0x04),
    flag("NOOFFSET", 8, 1, 0x02),
};

// --- CODE ---
constexpr OptionEntry kCode[] = {
    value("FILE", 4, Arg::NameOrText, 11),
    value("FORMAT", 3, Arg::Text, 13),
    number("LINESIZE", 4, 14, 64, 254),
    number("LOOKUP", 6, 15, 0, 5),
    value("LABELPREFIX", 8, Arg::Text, 17),
    flag("RESIDUAL", 5, 1, 0x10),
    flag("NORESIDUAL", 7, 1, 0x08),
    flag("ERROR", 5, 1, 0x04),
    flag("NOERROR", 7, 1, 0x02),
    flag("DUMMIES", 5, 1, 0x01),
    flag("NODUMMIES", 7, 2, 0x80),
    flag("AVERAGES", 3, 2, 0x40),
};

// --- EFFECTPLOT ---
constexpr ChoiceEntry kEffectPlotType[] = {
    code_word("FIT", 3, 2, 1),      code_word("INTERACTION", 5, 2, 2),
    code_word("SLICEFIT", 5, 2, 3), code_word("CONTOUR", 4, 2, 4),
    code_word("MOSAIC", 6, 2, 5),   code_word("BOX", 3, 2, 6),
};
constexpr OptionEntry kEffectPlot[] = {
    choice("TYPE", 4, kEffectPlotType),
    value("X", 1, Arg::EffectList, 3),
    value("SLICEBY", 7, Arg::EffectList, 4),
    value("PLOTBY", 6, Arg::EffectList, 5),
    value("Y", 1, Arg::EffectList, 6),
    number("ALPHA", 5, 21, 0.0, 1.0),
    number("EXTEND", 6, 22, 0.0),
    number("GRIDSIZE", 4, 23, 2, 1000),
    flag("CLM", 3, 0, 0x01),
    flag("OBS", 3, 0, 0x02),
    flag("ILINK", 5, 0, 0x04),
    flag("CONNECT", 7, 0, 0x08),
    number("ROWS", 4, 29, 1, 100),
    number("COLUMNS", 4, 30, 1, 100),
    number("JITTER", 6, 38, 0.0),
    number("JITTERX", 7, 39, 0.0),
    number("SEED", 4, 40),
};

// --- SHOW: its words follow the keyword directly ---
constexpr OptionEntry kShowParameters[] = {number("N", 1, 2, 0)};
constexpr OptionEntry kShowProgram[] = {number("WIDTH", 5, 3, 40, 256)};
constexpr OptionEntry kShow[] = {
    flag("XPXI", 4, 0, 0x01),
    flag("XPX", 3, 0, 0x02),
    flag("CORRELATION", 4, 0, 0x04),
    flag("COVARIANCE", 3, 0, 0x08),
    with_sub("PARAMETERS", 4, 0, 0x10, kShowParameters),
    flag("ALL", 3, 0, 0x20),
    flag("CHOLESKY", 4, 1, 0x01),
    flag("HESSIAN", 4, 1, 0x02),
    with_sub("PROGRAM", 4, 1, 0x04, kShowProgram),
    flag("STATEMENTS", 4, 1, 0x08),
    flag("EFFECTS", 6, 1, 0x10),
    flag("HERMITE", 4, 1, 0x40),
    flag("FITSTATS", 3, 1, 0x80),
};

// --- PERFORMANCE: its words follow the keyword directly ---
constexpr ChoiceEntry kCpuCount[] = {bit_word("ACTUAL", 6, 0, 0x04)};
constexpr OptionEntry kPerformance[] = {
    flag("THREADS", 7, 0, 0x40),
    flag("NOTHREADS", 9, 0, 0x20),
    [] {
      OptionEntry o = choice("CPUCOUNT", 3, kCpuCount);
      o.slot = 1;  // CPUCOUNT=n: the thread count
      o.lo = 1;
      o.hi = 1024;
      return o;
    }(),
    number("BLOCKROWS", 5, 2, 1),
};

// --- procedure statements of the host's procedures ---
constexpr OptionEntry kModel[] = {
    flag("NOINT", 5, 0, 0x01),       value("DIST", 4, Arg::Name8, 3),
    value("LINK", 4, Arg::Name8, 4), value("OFFSET", 6, Arg::NameList, 5),
    flag("SOLUTION", 1, 0, 0x02),
};
// The codings of classification variables; the slot holds the code.
constexpr ChoiceEntry kClassParam[] = {
    {"GLM", 3},
    {"EFFECT", 3},
    ChoiceEntry{"REFERENCE", 3, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "REF"},
    {"ORDINAL", 3},
    {"THERMOMETER", 5, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORDINAL"},
    ChoiceEntry{"POLYNOMIAL", 4, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "POLY"},
    ChoiceEntry{"ORTHEFFECT", 7, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORTHEFF"},
    {"ORTHREF", 7},
    ChoiceEntry{"ORTHORDINAL", 7, -1, 0, -1, 0.0, false, Arg::Flag, -1, {}, "ORTHORD"},
    {"ORTHPOLY", 8},
};
// Level orders: the slot holds the order letter.
constexpr ChoiceEntry kClassOrder[] = {
    code_word("DATA", 4, kClassOrderSlot, 'D'),
    code_word("FREQ", 4, kClassOrderSlot, 'F'),
    code_word("INTERNAL", 3, kClassOrderSlot, 'I'),
    code_word("FORMATTED", 3, kClassOrderSlot, 'M'),
    code_word("FREQFORMATTED", 5, kClassOrderSlot, 'X'),
    code_word("FREQDATA", 5, kClassOrderSlot, 'Y'),
    code_word("FREQINTERNAL", 5, kClassOrderSlot, 'Z'),
};
constexpr OptionEntry kClass[] = {
    [] {
      OptionEntry o{"PARAM", 5, Arg::Keyword, kClassParamSlot};
      o.choices = kClassParam;
      return o;
    }(),
    value("REF", 3, Arg::NameOrText, kClassRefSlot),
    choice("ORDER", 5, kClassOrder),
    flag("DESCENDING", 4, kClassDescendingByte, kClassDescendingMask),
};
constexpr OptionEntry kBy[] = {flag("NOTSORTED", 9, 0, 0x01)};

// --- EFFECT kinds ---
constexpr OptionEntry kEffectMm[] = {
    value("WEIGHT", 6, Arg::NameList, 4),
    flag("STDIZE", 6, 1, 0x40),
    flag("NOEFFECT", 8, 1, 0x80),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kEffectCollection[] = {
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kKnotScales[] = {number("STARTSCALE", 5, 11, 0),
                                       number("ENDSCALE", 3, 12, 0)};
constexpr ChoiceEntry kKnotMethod[] = {
    ChoiceEntry{"EQUAL", 5, -1, 0, 13, 1, false, Arg::NumberOrList, 8},
    ChoiceEntry{"MULTISCALE", 5, -1, 0, 13, 2, false, Arg::Flag, -1, kKnotScales},
    ChoiceEntry{"LIST", 4, -1, 0, 13, 3, false, Arg::NumberList, 9},
    ChoiceEntry{"RANGEFRACTIONS", 5, -1, 0, 13, 4, false, Arg::NumberList, 9},
    ChoiceEntry{"PERCENTILES", 4, -1, 0, 13, 5, false, Arg::NumberOrList, 8},
    ChoiceEntry{"LISTWITHBOUNDARY", 5, -1, 0, 13, 6, false, Arg::NumberList, 9},
};
constexpr OptionEntry kTpf[] = {flag("NOPOWERS", 5, 0, 0x02), flag("NOINT", 5, 0, 0x04)};
constexpr ChoiceEntry kBasis[] = {
    code_word("BSPLINE", 3, 10, 1),
    ChoiceEntry{"TPF", 3, -1, 0, 10, 2, false, Arg::Flag, -1, kTpf},
};
constexpr OptionEntry kEffectSpline[] = {
    number("DEGREE", 3, 5, 0, 20),    number("KNOTMIN", 7, 6),
    number("KNOTMAX", 7, 7),          choice("KNOTMETHOD", 5, kKnotMethod),
    choice("BASIS", 5, kBasis),       flag("DATABOUNDARY", 5, 0, 0x01),
    flag("SPLIT", 5, 0, 0x10),        flag("SEPARATE", 4, 0, 0x20),
    flag("NATURALCUBIC", 7, 0, 0x40), value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kEffectPolynomial[] = {
    number("DEGREE", 3, 15, 1, 20),
    [] {
      OptionEntry o{"STANDARDIZE", 5, Arg::Number, 16, 2, 0x04, 1, 3};
      o.bare_ok = true;  // STANDARDIZE alone: centre and scale
      return o;
    }(),
    value("PREFIX", 6, Arg::Text, 17),
    value("POWERSYMBOL", 5, Arg::Text, 18),
    value("PRODUCTSYMBOL", 7, Arg::Text, 19),
    number("SCALESOURCE", 6, 20, 1, 3),
    number("MAXPOWER", 6, 21, 1, 20),
    flag("USEPOWERSYMBOL", 8, 2, 0x01),
    flag("NOPREFIX", 8, 2, 0x02),
    flag("NOSPLIT", 7, 2, 0x08),
    flag("NOPRODUCTSYMBOL", 9, 3, 0x20),
    flag("EFFECTNAMEPREFIX", 10, 3, 0x40),
    flag("REPEATEDPRODUCTS", 8, 3, 0x80),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};
constexpr OptionEntry kEffectLag[] = {
    number("NLAG", 4, 22, 1),
    value("WITHIN", 6, Arg::NameList, 23),
    value("PERIOD", 6, Arg::NameList, 24),
    value("SELECT", 6, Arg::NameList, 25),
    flag("DETAILS", 7, 0, 0x40),
    value("SEPARATOR", 3, Arg::Text, 14, 0, 0x08),
};

constexpr EffectKindEntry kEffectKinds[] = {
    {"MM", 1, kEffectMm},
    {"MULTIMEMBER", 1, kEffectMm},
    {"COLLECTION", 2, kEffectCollection},
    {"SPLINE", 3, kEffectSpline},
    {"POLYNOMIAL", 4, kEffectPolynomial},
    {"POLY", 4, kEffectPolynomial},
    {"LAG", 5, kEffectLag},
};

// --- the procedure statement ---
constexpr OptionEntry kProcedure[] = {
    value("DATA", 4, Arg::DataSet, -1),
    value("STORE", 5, Arg::DataSet, -1),
    value("ITEMSTORE", 9, Arg::DataSet, -1),
    value("INSTORE", 7, Arg::DataSet, -1),
    flag("NOPRINT", 7, -1, 0),
};

constexpr StatementEntry kStatements[] = {
    {"TEST", 4, true, Positional::Effects, 2, -1, false, kTest},
    {"LSMEANS", 6, true, Positional::Effects, 6, -1, false, kLsmeans},
    {"SLICE", 5, true, Positional::Effects, 6, -1, true, kLsmeans},
    {"LSMESTIMATE", 11, true, Positional::LsmEstimate, 6, -1, true, kLsmestimate},
    {"ESTIMATE", 8, true, Positional::EstimateRows, 6, -1, true, kEstimate},
    {"SCORE", 5, true, Positional::None, -1, -1, false, kScore},
    {"EFFECTPLOT", 10, true, Positional::None, -1, -1, false, kEffectPlot},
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

std::span<const StatementEntry> statement_table() { return kStatements; }
std::span<const OptionEntry> procedure_option_table() { return kProcedure; }
std::span<const EffectKindEntry> effect_kind_table() { return kEffectKinds; }

namespace {

bool abbreviates(const std::string& upper, const char* name, size_t min) {
  const size_t n = std::strlen(name);
  return upper.size() >= min && upper.size() <= n &&
         std::memcmp(name, upper.data(), upper.size()) == 0;
}

template <typename Entry, typename NameOf, typename MinOf>
const Entry* lookup(std::span<const Entry> table, std::string_view written, NameOf name_of,
                    MinOf min_of) {
  const std::string w = upper_case(std::string(written));
  for (const Entry& s : table) {
    if (w == name_of(s)) return &s;
  }
  for (const Entry& s : table) {
    if (abbreviates(w, name_of(s), min_of(s))) return &s;
  }
  return nullptr;
}

}  // namespace

const OptionEntry* find_option(std::span<const OptionEntry> table, std::string_view written) {
  return lookup(
      table, written, [](const OptionEntry& o) { return o.name; },
      [](const OptionEntry& o) { return o.min; });
}

const ChoiceEntry* find_choice(std::span<const ChoiceEntry> table, std::string_view written) {
  return lookup(
      table, written, [](const ChoiceEntry& c) { return c.word; },
      [](const ChoiceEntry& c) { return c.min; });
}

const StatementEntry* find_statement(std::string_view written) {
  return lookup(
      std::span<const StatementEntry>(kStatements), written,
      [](const StatementEntry& s) { return s.keyword; },
      [](const StatementEntry& s) { return s.min; });
}

}  // namespace qor::parser
