// The host's data sets: CSV reading and its bad inputs, libraries, variable
// descriptors, readers, BY groups, utility files, formats and writing back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/missing.h"
#include "host/services.h"
#include "host/step_abort.h"
#include "qorhost/data/data_host.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

struct BadCase {
  const char* name;
  std::string text;
  const char* expected;  // a part of the problem text; empty: the text reads
};

double cell_number(const qor::DataSetObject& ds, int64_t row, int col) {
  double v = 0.0;
  std::memcpy(&v, ds.row(row) + ds.columns[static_cast<size_t>(col)].offset, sizeof v);
  return v;
}
// A character value padded with blanks to its variable's width.
std::string cell_text(const qor::DataSetObject& ds, int64_t row, int col) {
  const auto& c = ds.columns[static_cast<size_t>(col)];
  std::string text(ds.text(ds.row(row) + c.offset));
  text.resize(static_cast<size_t>(c.width), ' ');
  return text;
}

TEST(CsvDataSets, BadInputNamesFileLineAndColumn) {
  const BadCase cases[] = {
      {"ragged row", "a,b\n1,2\n3\n",
       "f.csv, line 3, column 2: the row has 1 values where the header names 2"},
      {"row too long", "a,b\n1,2,3\n", "f.csv, line 2, column 3: the row has 3 values"},
      {"ragged after CRLF lines", "a,b\r\n1,2\r\n3\r\n", "f.csv, line 3, column 2"},
      {"ragged after a quoted line end", "a,b\n\"x\ny\",1\n2\n", "f.csv, line 4, column 2"},
      {"quote inside a value", "a,b\n1,x\"y\n", "f.csv, line 2, column"},
      {"unterminated quote", "a,b\n1,\"xy\n", "f.csv, line"},
      {"duplicate name", "a,b,A\n1,2,3\n",
       "f.csv, line 1, column 3: the variable name 'A' is given twice"},
      {"names that become equal", "a.b,a_b\n1,2\n",
       "f.csv, line 1, column 2: the column names 'a.b' (column 1) and 'a_b' both become the "
       "variable name 'a_b'"},
      {"names made equal, case aside", "x,Sepal.Length,SEPAL_LENGTH\n1,2,3\n",
       "f.csv, line 1, column 3: the column names 'Sepal.Length' (column 2) and 'SEPAL_LENGTH'"},
      {"two names made the same", "1x,_1x\n1,2\n", "column 2: the column names '1x'"},
      {"empty file", "", "f.csv, line 1, column 1: the file is empty"},
      {"only blank lines", "\n\r\n\n", "the file is empty"},
      {"value too wide", "a,b\n1," + std::string(40000, 'x') + "\n",
       "f.csv, line 2, column 2: a value is wider"},
      {"number out of range", "a\n1\n1e999\n",
       "f.csv, line 3, column 1: the number '1e999' is out of range"},
      // Values that differ after a NUL would print as one.
      {"NUL inside a value", std::string("a,b\n1,x\0y\n", 10),
       "f.csv, line 2, column 4: the text holds a NUL character"},
      {"NUL in a quoted value", std::string("a,b\n1,2\n3,\"x\0\"\n", 15),
       "f.csv, line 3, column 5: the text holds a NUL character"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<qor::DataSetObject> ds;
    const std::string problem = qor::read_csv_checked(c.text, "f.csv", &ds);
    EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
    EXPECT_EQ(ds, nullptr) << c.name;
  }
}

// A data set's columns and every record.
std::string contents_of(const qor::DataSetObject& ds) {
  std::string out;
  for (const auto& c : ds.columns) {
    out += c.name + " " + std::to_string(c.type) + " " + std::to_string(c.width) + " " +
           std::to_string(c.offset) + "\n";
  }
  out += std::to_string(ds.row_count) + " rows\n";
  out.append(ds.rows.data(), ds.rows.size());
  out.append(ds.texts.data(), ds.texts.size());
  return out;
}

// Everything a reading gives: the problem, or the columns and every record.
std::string reading_of(const std::string& text, int32_t chunks) {
  std::unique_ptr<qor::DataSetObject> ds;
  const std::string problem = qor::read_csv_checked(text, "f.csv", &ds, chunks);
  if (!problem.empty()) return "problem: " + problem;
  return contents_of(*ds);
}

TEST(CsvDataSets, ReadingInChunksGivesTheOneReading) {
  // Rows long enough to land in several chunks, with blank lines, missing
  // values, a text column, a column whose widest value is in the last chunk,
  // and inputs that must be read whole (quotes, carriage returns) or that
  // fail in some chunk (a ragged row, a bad name, a number out of range, a
  // column that is numbers in one chunk and text in another).
  std::string plain = "id,g,x,s\n";
  for (int i = 0; i < 40; ++i) {
    plain += std::to_string(i) + (i % 3 == 0 ? ",a," : ",bb,") + (i % 7 == 0 ? "." : "1.5") + "," +
             std::string(static_cast<size_t>(1 + i / 10), 's') + "\n";
    if (i % 9 == 0) plain += "\n";
  }
  const auto with = [&](int row, const std::string& line) {
    std::string t = plain;
    size_t at = 0;
    for (int k = 0; k <= row; ++k) at = t.find('\n', at) + 1;
    return t.insert(at, line + "\n");
  };
  const struct {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"plain", plain, true},
      {"no line end at the end", plain + "99,c,2,t", true},
      {"header only", "a,b\n", true},
      {"quotes", with(30, "7,\"q,r\",3,s"), true},
      {"carriage returns", "a,b\r\n" + plain.substr(plain.find('\n') + 1), false},
      {"ragged row late", with(35, "1,2"), false},
      {"ragged row early", with(2, "1,2,3,4,5"), false},
      {"text in a numeric column late", with(38, "5,a,word,s"), true},
      {"text in a numeric column early", with(1, "5,a,word,s"), true},
      {"number out of range", with(20, "1,a,1e999,s"), false},
      {"names made equal", "a b,a_b,x,y\n" + plain.substr(plain.find('\n') + 1), false},
      {"names made valid", "a b,1c,,y\n" + plain.substr(plain.find('\n') + 1), true},
      {"values NA", with(5, "NA,NA,NA,s") + "NA,a,NA,NA\n", true},
      {"blank first line", "\n" + plain, true},
  };
  for (const auto& c : cases) {
    const std::string one = reading_of(c.text, 1);
    EXPECT_EQ(one.rfind("problem: ", 0) != 0, c.reads) << c.name << ": " << one.substr(0, 200);
    for (int32_t chunks : {2, 3, 8}) {
      EXPECT_EQ(reading_of(c.text, chunks), one) << c.name << ", " << chunks << " chunks";
    }
  }
}

// The same text with CRLF line ends, which only the libcsv reading reads:
// its rows, values, widths and problems are those of the text itself.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

TEST(CsvDataSets, PlainTextReadsAsTheLibcsvReadingReadsIt) {
  // Text without quotes or carriage returns is read without libcsv; each
  // case must give what libcsv gives for it, read whole and in chunks.
  std::string long_rows = "id,x,s\n";
  for (int i = 0; i < 30; ++i) {
    long_rows += std::to_string(i) + "," + (i == 25 ? "word" : std::to_string(i) + ".5") + "," +
                 std::string(static_cast<size_t>(i % 4), 'v') + "\n";
  }
  // A word early in a column and a number out of range late: text, no problem.
  std::string word_then_huge = "id,x\n1,word\n";
  for (int i = 0; i < 30; ++i) word_then_huge += std::to_string(i) + "," + std::to_string(i) + "\n";
  word_then_huge += "99,1e999\n";
  std::string late_wide = "a,s\n";
  for (int i = 0; i < 20; ++i) late_wide += "1,x\n";
  late_wide += "2," + std::string(32767, 'w') + "\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty values", "a,b,c\n,,\n1,,x\n,2,\n"},
      {"trailing separators", "a,b\n1,\n2,\n"},
      {"a trailing separator too many", "a,b\n1,2,\n"},
      {"no line end at the end", "a,b\n1,2\n3,4"},
      {"no line end after blanks", "a,b\n1,2\n3,  "},
      {"only blanks after the last line end", "a,b\n1,2\n \t "},
      {"header without a line end", "a,b"},
      {"header only", "a,b\n"},
      {"empty", ""},
      {"blank lines", "\n\n a,b \n\n\t\n1,2\n  \n3,4\n\n"},
      {"blanks and tabs around values", "a , b\t\n\t1 ,  x y  \n 2\t,\t.\n"},
      {"a row of one empty value", "a\n1\n,\n"},
      {"numbers", "x\n1e5\n-0\n.5\n1.\n+.5\n-2E-3\n007\n1e-400\n"},
      {"number out of range", "x\n1\n1e400\n"},
      {"NaN-looking text", "x,y,z,w\nnan,inf,0x10,1e\nNaN,-inf,1e+,e5\n"},
      {"points and signs", "x,y\n-.,+\n.,-\n"},
      {"missing codes", "x\n.\n._\n.A\n.z\n\n"},
      {"value of the widest width", late_wide},
      {"value too wide", "a,b\n1," + std::string(32768, 'x') + "\n"},
      {"ragged rows", "a,b\n1,2\n3\n4,5,6\n"},
      {"bad header name", "a,b c\n1,2\n"},
      {"a zero byte", std::string("a,b\n1,x\0y\n", 10)},
      {"text in a numeric column late", long_rows},
      {"out of range in a column that turned to text", word_then_huge},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.text.find_first_of("\"\r"), std::string::npos) << c.name;
    const std::string libcsv = reading_of(with_crlf(c.text), 1);
    for (int32_t chunks : {1, 2, 3, 8}) {
      EXPECT_EQ(reading_of(c.text, chunks), libcsv) << c.name << ", " << chunks << " chunks";
    }
  }
}

TEST(CsvDataSets, DecimalsReadAsTheCorrectlyRoundedStrtodValue) {
  // Decimals of 1 to 18 digits with the point anywhere (short ones are read
  // by a division of exact doubles, longer ones otherwise), signs, and hard
  // cases near the edge of exact integers; each value must be the one the C
  // library's correctly rounded strtod gives.
  std::vector<std::string> texts = {"0.1",
                                    "0.3",
                                    "-0",
                                    "1.",
                                    ".5",
                                    "+.25",
                                    "007.50",
                                    "999999999999999",
                                    "9007199254740993",
                                    "123456789012345.",
                                    ".000000000000001",
                                    "0.000000000000000001",
                                    "4.35",
                                    "1.7976931348623157",
                                    "2.2250738585072014"};
  std::mt19937_64 generator(20261215);
  for (int i = 0; i < 3000; ++i) {
    const int digits = 1 + i % 18;
    std::string t = (i % 5 == 0) ? "-" : "";
    const int point = static_cast<int>(generator() % static_cast<uint64_t>(digits + 1));
    for (int k = 0; k < digits; ++k) {
      if (k == point) t += '.';
      t += static_cast<char>('0' + generator() % 10);
    }
    texts.push_back(t);
  }
  std::string csv = "x\n";
  for (const std::string& t : texts) csv += t + "\n";
  std::unique_ptr<qor::DataSetObject> ds;
  ASSERT_EQ(qor::read_csv_checked(csv, "f.csv", &ds), "");
  ASSERT_EQ(ds->row_count, static_cast<int64_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    const double expected = std::strtod(texts[i].c_str(), nullptr);
    const double got = cell_number(*ds, static_cast<int64_t>(i), 0);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
        << texts[i] << ": " << got << " where strtod gives " << expected;
  }
}

// The numbers of plain text are read once, by the scan that finds the
// columns' shape, straight into records placed by the lines before them:
// awkward cells (exponents, signs, blanks and tabs around, NA and missing
// codes, values below the smallest double, many digits) give the doubles the
// C library's strtod gives (the missing codes theirs), read whole or in
// chunks, with blank lines that move the records of later chunks up, and
// with a text column beside them, as the libcsv reading gives them.
TEST(CsvDataSets, NumbersReadOnceInChunksAreTheOneReadingsDoubles) {
  const std::vector<std::string> cells = {"1e5",
                                          "+.5",
                                          " 12 ",
                                          "\t-3.25e-2\t",
                                          "-0",
                                          "+7E+2",
                                          "1e-400",
                                          "4.9e-324",
                                          "1.7976931348623157e308",
                                          "12345678901234567890123",
                                          "0.1000000000000000055511151231257827",
                                          "00000000000000000000.5",
                                          "NA",
                                          "  NA ",
                                          ".",
                                          "",
                                          "._",
                                          ".A",
                                          ".z"};
  const auto expected = [](std::string t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(0, 1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    if (t.empty() || t == "." || t == "NA") return missing::ordinary();
    if (t == "._") return missing::underscore();
    if (t.size() == 2 && t[0] == '.') return missing::letter(t[1]);
    return std::strtod(t.c_str(), nullptr);
  };
  std::string csv = "x,s,y\n";
  std::vector<double> xs;
  std::vector<double> ys;
  for (int i = 0; i < 400; ++i) {
    const std::string& x = cells[static_cast<size_t>(i) % cells.size()];
    const std::string& y = cells[static_cast<size_t>(i * 7 + 3) % cells.size()];
    csv += x + "," + std::string(static_cast<size_t>(i % 3), 't') + "," + y + "\n";
    xs.push_back(expected(x));
    ys.push_back(expected(y));
    // Blank lines here and there, more of them late in the text.
    if (i % 37 == 5 || (i > 300 && i % 11 == 0)) csv += i % 2 == 0 ? "\n" : " \t \n";
  }
  const std::string libcsv = reading_of(with_crlf(csv), 1);
  for (const int32_t chunks : {1, 2, 3, 7}) {
    SCOPED_TRACE(std::to_string(chunks) + " chunks");
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(csv, "f.csv", &ds, chunks), "");
    ASSERT_EQ(ds->row_count, 400);
    ASSERT_EQ(ds->columns[0].type, kVarNumeric);
    ASSERT_EQ(ds->columns[2].type, kVarNumeric);
    for (int64_t i = 0; i < 400; ++i) {
      for (const auto& [column, want] :
           {std::pair{0, xs[static_cast<size_t>(i)]}, std::pair{2, ys[static_cast<size_t>(i)]}}) {
        const double got = cell_number(*ds, i, column);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "row " << i << ", column " << column << ": " << got << " for " << want;
      }
      EXPECT_EQ(cell_text(*ds, i, 1), std::string(static_cast<size_t>(i % 3), 't') +
                                          std::string(static_cast<size_t>(2 - i % 3), ' '));
    }
    EXPECT_EQ(contents_of(*ds), libcsv);
  }
}

TEST(CsvDataSets, QuotesAnywhereHandTheTextToLibcsv) {
  // A quote early, late, in the header or in the last chunk: the values are
  // those of the quoted reading, whatever the chunks.
  std::string rows;
  for (int i = 0; i < 30; ++i) rows += std::to_string(i) + ",t" + std::to_string(i % 5) + "\n";
  const struct {
    const char* name;
    std::string text;
    std::string plain;  // the same data set without quotes
  } cases[] = {
      {"quoted header", "\"a\",b\n" + rows, "a,b\n" + rows},
      {"quoted value first", "a,b\n\"1\",t\n" + rows, "a,b\n1,t\n" + rows},
      {"quoted value last", "a,b\n" + rows + "1,\"t\"\n", "a,b\n" + rows + "1,t\n"},
      {"quoted comma", "a,b\n" + rows + "1,\"t,u\"", ""},
  };
  for (const auto& c : cases) {
    const std::string one = reading_of(c.text, 1);
    ASSERT_EQ(one.rfind("problem: ", 0), std::string::npos) << c.name << ": " << one;
    if (!c.plain.empty()) {
      EXPECT_EQ(one, reading_of(c.plain, 1)) << c.name;
    }
    for (int32_t chunks : {2, 3, 8}) {
      EXPECT_EQ(reading_of(c.text, chunks), one) << c.name << ", " << chunks << " chunks";
    }
  }
}

TEST(CsvDataSets, ValuesFormattedInPlaceAreTheFormattedTexts) {
  // Character values narrower, as wide as and wider than their format, and
  // numbers, written into fields narrower and wider than the format.
  std::unique_ptr<qor::DataSetObject> ds;
  ASSERT_EQ(qor::read_csv_checked("s,t,x\nabcdef,ab,1.5\nx,abcdefgh,-20\n", "f.csv", &ds), "");
  ASSERT_TRUE(ds->set_format(2, "$4."));
  ASSERT_TRUE(ds->set_format(3, "8.2"));
  for (int32_t col = 0; col < 3; ++col) {
    const qor::DataColumn& c = ds->columns[static_cast<size_t>(col)];
    for (int64_t row = 0; row < 2; ++row) {
      for (int32_t width : {1, 3, 4, 6, 8, 12}) {
        const char* raw = ds->row(row) + c.offset;
        std::string out(static_cast<size_t>(width), '#');
        qor::format_value_into(*ds, c, raw, width, out.data());
        EXPECT_EQ(out, qor::format_value(*ds, c, raw, width))
            << c.name << ", row " << row << ", width " << width;
      }
    }
  }
}

TEST(CsvDataSets, SoundReadingsOfOddInputs) {
  std::unique_ptr<qor::DataSetObject> ds;
  // A byte-order mark, CRLF line ends, blank lines, quoted values with commas,
  // quotes and line ends, and a numeric-looking column with one stray text.
  const std::string text =
      "\xEF\xBB\xBFid,name,n\r\n1,\"a,b\",1\r\n\r\n2,\"say "
      "\"\"hi\"\"\",x\r\n3,\"two\nlines\",2\r\n";
  ASSERT_EQ(qor::read_csv_checked(text, "f.csv", &ds), "");
  ASSERT_EQ(ds->columns.size(), 3u);
  EXPECT_EQ(ds->columns[0].name, "id");
  EXPECT_EQ(ds->columns[0].type, kVarNumeric);
  EXPECT_EQ(ds->columns[1].type, kVarCharacter);
  EXPECT_EQ(ds->columns[1].width, 9);
  EXPECT_EQ(ds->columns[2].type, kVarCharacter);  // the stray "x" makes it text
  EXPECT_EQ(ds->row_count, 3);
  EXPECT_EQ(cell_text(*ds, 0, 1), "a,b      ");
  EXPECT_EQ(cell_text(*ds, 1, 1), "say \"hi\" ");
  EXPECT_EQ(cell_text(*ds, 2, 1), "two\nlines");
  EXPECT_EQ(ds->columns[1].format, "$9.");
  EXPECT_EQ(ds->columns[0].format, "BEST12.");
}

TEST(CsvDataSets, MissingCodesAndNumbers) {
  std::unique_ptr<qor::DataSetObject> ds;
  ASSERT_EQ(qor::read_csv_checked("x\n1.5\n.\n.A\n\n._\n -2e3 \n.z\n\"\"\n", "f.csv", &ds), "");
  // The blank line is skipped; the empty cell of the last row is ".".
  ASSERT_EQ(ds->columns[0].type, kVarNumeric);
  ASSERT_EQ(ds->row_count, 7);
  EXPECT_EQ(cell_number(*ds, 0, 0), 1.5);
  EXPECT_EQ(missing::code(cell_number(*ds, 1, 0)), 2);
  EXPECT_EQ(missing::code(cell_number(*ds, 2, 0)), 3);
  EXPECT_EQ(missing::code(cell_number(*ds, 3, 0)), 1);
  EXPECT_EQ(cell_number(*ds, 4, 0), -2000.0);
  EXPECT_EQ(missing::code(cell_number(*ds, 5, 0)), 28);
  EXPECT_EQ(missing::code(cell_number(*ds, 6, 0)), 2);
}

TEST(CsvDataSets, ColumnNamesThatAreNotNamesAreMadeValid) {
  // R's export: a row-name column with an empty name, names with points; and
  // a blank, a leading digit, a name too long, characters outside ASCII.
  const std::string text = "\"\",\"Sepal.Length\",\"b c\",\"1x\",\"" + std::string(33, 'n') +
                           "\",\"Gr\xC3\xB6\xC3\x9F" + "e\",ok\n\"1\",5.1,1,2,3,4,5\n";
  for (const std::string& t : {text, with_crlf(text)}) {
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(t, "f.csv", &ds), "");
    std::vector<std::string> names;
    for (const auto& c : ds->columns) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"VAR1", "Sepal_Length", "b_c", "_1x",
                                               std::string(32, 'n'), "Gr__e", "ok"}));
    const std::vector<std::pair<std::string, std::string>> renamed = {
        {"", "VAR1"},
        {"Sepal.Length", "Sepal_Length"},
        {"b c", "b_c"},
        {"1x", "_1x"},
        {std::string(33, 'n'), std::string(32, 'n')},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr__e"}};
    EXPECT_EQ(ds->renamed, renamed);
    EXPECT_EQ(cell_number(*ds, 0, 1), 5.1);
  }
}

// A column that is character because of one value keeps that value and its
// line, in plain text read in chunks and in text that libcsv reads (quotes,
// carriage returns) alike; a blank line still counts as a line.
TEST(CsvDataSets, ACharacterColumnKeepsItsFirstValueThatIsNoNumber) {
  const std::string plain = "x,y,s\n1,2,a\n\n3,n/a,b\n4,5,c\n6,?,d\n";
  for (const std::string& t : {plain, with_crlf(plain), "\"x\"" + plain.substr(1)}) {
    for (int32_t chunks : {1, 2, 4}) {
      std::unique_ptr<qor::DataSetObject> ds;
      ASSERT_EQ(qor::read_csv_checked(t, "f.csv", &ds, chunks), "");
      EXPECT_EQ(ds->columns[0].type, kVarNumeric);
      EXPECT_EQ(ds->columns[0].first_text_line, 0);
      EXPECT_EQ(ds->columns[1].type, kVarCharacter);
      EXPECT_EQ(ds->columns[1].first_text, "n/a") << chunks;
      EXPECT_EQ(ds->columns[1].first_text_line, 4) << chunks;
      EXPECT_EQ(ds->columns[2].first_text, "a");
      EXPECT_EQ(ds->columns[2].first_text_line, 2);
    }
  }
}

TEST(CsvDataSets, NaWithoutQuotesIsAMissingValueOfAnyColumn) {
  // x and n are numeric with values NA; in the character columns s and t a
  // value NA is an empty (missing) text; "NAN" is no number and no NA.
  const std::string text = "x,s,n,t\n1,a,NA,NA\nNA,NA, NA ,\n3,b,2,NAN\n";
  for (const std::string& t : {text, with_crlf(text)}) {
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(t, "f.csv", &ds), "");
    EXPECT_EQ(ds->columns[0].type, kVarNumeric);
    EXPECT_EQ(ds->columns[1].type, kVarCharacter);
    EXPECT_EQ(ds->columns[2].type, kVarNumeric);
    EXPECT_EQ(ds->columns[3].type, kVarCharacter);
    EXPECT_EQ(missing::code(cell_number(*ds, 1, 0)), 2);
    EXPECT_EQ(missing::code(cell_number(*ds, 0, 2)), 2);
    EXPECT_EQ(missing::code(cell_number(*ds, 1, 2)), 2);
    EXPECT_EQ(cell_number(*ds, 2, 2), 2.0);
    EXPECT_EQ(cell_text(*ds, 1, 1), " ");
    EXPECT_EQ(cell_text(*ds, 0, 3), "   ");
    EXPECT_EQ(cell_text(*ds, 2, 3), "NAN");
    EXPECT_EQ(ds->na_read, (std::vector<std::pair<std::string, int64_t>>{
                               {"x", 1}, {"s", 1}, {"n", 2}, {"t", 1}}));
  }
  // A quoted "NA" is the text NA: in a column of numbers it makes the column
  // a character one, and it is not counted; the missing NA beside it is.
  const std::string quoted = "x,s\n1,\"NA\"\n\"NA\",NA\n2, \"NA\" \n";
  for (int32_t chunks : {1, 3}) {
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(quoted, "f.csv", &ds, chunks), "");
    EXPECT_EQ(ds->columns[0].type, kVarCharacter);
    EXPECT_EQ(ds->columns[1].type, kVarCharacter);
    EXPECT_EQ(cell_text(*ds, 1, 0), "NA");
    EXPECT_EQ(cell_text(*ds, 0, 1), "NA");
    EXPECT_EQ(cell_text(*ds, 1, 1), "  ");
    EXPECT_EQ(cell_text(*ds, 2, 1), "NA");
    EXPECT_EQ(ds->na_read, (std::vector<std::pair<std::string, int64_t>>{{"s", 1}}));
    // Written back, the text NA is quoted and reads again as that text.
    std::unique_ptr<qor::DataSetObject> again;
    ASSERT_EQ(qor::read_csv_checked(qor::write_csv_text(*ds), "g.csv", &again), "");
    EXPECT_EQ(cell_text(*again, 1, 0), "NA");
    EXPECT_EQ(cell_text(*again, 0, 1), "NA");
    EXPECT_TRUE(again->na_read.empty());
  }
  // Read in chunks, the counts are those of one reading.
  std::string many = "y,z\n";
  for (int i = 0; i < 3000; ++i) many += (i % 7 == 0 ? "NA" : "1") + std::string(",2\n");
  for (int32_t chunks : {1, 3, 8}) {
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(many, "f.csv", &ds, chunks), "");
    EXPECT_EQ(ds->na_read, (std::vector<std::pair<std::string, int64_t>>{{"y", 429}})) << chunks;
  }
}

TEST(CsvDataSets, WritingBackReadsTheSameValues) {
  std::unique_ptr<qor::DataSetObject> ds;
  ASSERT_EQ(qor::read_csv_checked("x,s\n0.1,\"a,\"\"b\"\n.B,\n1e300,z\n", "f.csv", &ds), "");
  const std::string text = qor::write_csv_text(*ds);
  // A missing number of any code is written NA, as R writes one and reads
  // one back, and reads back as a missing value.
  EXPECT_EQ(text, "x,s\n0.1,\"a,\"\"b\"\nNA,\"\"\n1e+300,z\n");
  std::unique_ptr<qor::DataSetObject> again;
  ASSERT_EQ(qor::read_csv_checked(text, "g.csv", &again), "") << text;
  ASSERT_EQ(again->row_count, 3);
  EXPECT_EQ(cell_number(*again, 0, 0), 0.1);
  EXPECT_EQ(missing::code(cell_number(*again, 1, 0)), 2);
  EXPECT_EQ(cell_number(*again, 2, 0), 1e300);
  EXPECT_EQ(cell_text(*again, 0, 1), "a,\"b");
  // A row of one empty value is written as "" and not lost as a blank line.
  ASSERT_EQ(qor::read_csv_checked("s\nx\n\" \"\ny\n", "f.csv", &ds), "");
  EXPECT_EQ(qor::write_csv_text(*ds), "s\nx\n\"\"\ny\n");
}

// Numbers are written in their shortest exact text, plainly where that is no
// longer: a count of 10 was written "1e+01".
TEST(CsvDataSets, NumbersAreWrittenInTheirShortestPlainText) {
  const std::pair<const char*, const char*> cases[] = {
      {"10", "10"},       {"110", "110"},      {"1200", "1200"},       {"0.5", "0.5"},
      {"-0.25", "-0.25"}, {"1e300", "1e+300"}, {"0.0000001", "1e-07"}, {"2.62", "2.62"},
  };
  for (const auto& [read, written] : cases) {
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(std::string("x\n") + read + "\n", "f.csv", &ds), "") << read;
    EXPECT_EQ(qor::write_csv_text(*ds), std::string("x\n") + written + "\n") << read;
  }
}

// A character value takes its own length, not the width of the widest value
// of its variable: one value of 32,000 characters among a thousand short ones
// once made every record 32,000 bytes wide.
TEST(CsvDataSets, TextsAreKeptAtTheirOwnLength) {
  const std::string wide(32000, 'w');
  for (const bool quoted : {false, true}) {  // read without and through libcsv
    std::string text = "n,s\n";
    for (int i = 0; i < 1000; ++i) {
      const std::string value = i == 500 ? wide : "abc";
      text += std::to_string(i) + "," + (quoted ? "\"" + value + "\"" : value) + "\n";
    }
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(text, "f.csv", &ds), "");
    EXPECT_EQ(ds->columns[1].width, 32000);
    EXPECT_EQ(ds->rows.size(), 1000 * 2 * size_t{qor::kCellBytes});
    EXPECT_EQ(ds->texts.size(), 32000 + 999 * 3);
    EXPECT_EQ(cell_text(*ds, 500, 1), wide);
    EXPECT_EQ(cell_text(*ds, 499, 1), "abc" + std::string(32000 - 3, ' '));
    EXPECT_EQ(cell_number(*ds, 999, 0), 999.0);
  }
}

TEST(CsvDataSets, WritingBackKeepsBlanksAndTabsAroundValues) {
  // Quoted values with blanks or tabs at either end, or nothing else, come
  // back from the written text as they were read, in rows that are all there.
  for (const char* value : {" \t", "\t", " a", "a\t", "\ta b", "x"}) {
    const std::string text = std::string("s,n\nfirst,1\n\"") + value + "\",2\nlast,3\n";
    std::unique_ptr<qor::DataSetObject> ds;
    ASSERT_EQ(qor::read_csv_checked(text, "f.csv", &ds), "") << value;
    const std::string written = qor::write_csv_text(*ds);
    std::unique_ptr<qor::DataSetObject> again;
    ASSERT_EQ(qor::read_csv_checked(written, "g.csv", &again), "") << written;
    EXPECT_EQ(again->row_count, 3) << written;
    EXPECT_EQ(reading_of(written, 1), reading_of(text, 1)) << written;
  }
}

TEST(DataHostWork, WorkIsATemporaryDirectoryOfTheSession) {
  std::string dir;
  {
    qor::Session s;
    dir = qor::data_host(s).work_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(qor::data_host(s).directory("work"), dir);
    std::ofstream(dir + "/scratch.csv") << "a\n1\n";
  }
  EXPECT_FALSE(fs::exists(dir));
}

class HostDataSets : public kelvorin_test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    dir_ = fs::temp_directory_path() / ("qordata-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(qor::assign_library(session(), "mylib", dir_.string()), "");
  }
  void TearDown() override {
    HostFixture::TearDown();
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  HostDataSet* open(const char* member) {
    HostDataSet* ds = nullptr;
    EXPECT_EQ(wqDataSetOpen(&ds, "MYLIB", 5, member, static_cast<int32_t>(std::strlen(member)), 0),
              0);
    return ds;
  }
  // A new output data set MYLIB.member (upper case, at most 32 characters).
  static HostDataSet* create(const std::string& member) {
    HostMemberRecord m{};
    std::memcpy(m.library, "MYLIB   ", 8);
    m.name_length_plus_one = static_cast<int16_t>(member.size() + 1);
    std::memcpy(m.name, member.data(), member.size());
    HostDataSet* out = nullptr;
    EXPECT_EQ(wqDataSetCreate(&out, &m, 8), 0);
    return out;
  }
  // A reader of the data set whose record has x raw (8 bytes) at 0, g
  // formatted (12) at 8 and s raw (s_length) at 20; more fields may follow.
  static DataSetReader* reader_of_x_g_s(HostDataSet* ds, int32_t s_length) {
    DataSetReader* reader = nullptr;
    EXPECT_EQ(wqReaderCreate(ds, 4, &reader), 0);
    EXPECT_EQ(wqReaderAddVar(reader, 2, 0, 0, 8, kReaderRaw, nullptr, nullptr), 0);
    EXPECT_EQ(wqReaderAddVar(reader, 1, 8, 0, 12, kReaderFormatted, nullptr, nullptr), 0);
    EXPECT_EQ(wqReaderAddVar(reader, 3, 20, 0, s_length, kReaderRaw, nullptr, nullptr), 0);
    return reader;
  }
  // Reads a data set from its start, BY group by BY group: each group's BY
  // line and its number of observations.
  static std::vector<std::pair<std::string, int>> by_groups(HostDataSet* ds, ReadControl* rc) {
    std::vector<std::pair<std::string, int>> groups;
    EXPECT_EQ(wqDataSetReadStart(ds, kReadStartCode), 0);
    for (;;) {
      const char* line = nullptr;
      const int32_t n = wqDataSetByLine(ds, &line);
      int rows = 0;
      while (wqCursorRead(rc, kReadOpNext) == 0) ++rows;
      groups.emplace_back(std::string(line, static_cast<size_t>(n)), rows);
      rc->operation = kReadOpGoOn;
      if (wqCursorControl(rc) != 0) break;
    }
    return groups;
  }
  fs::path dir_;
};

// A large file is read in parts, each on its own thread: the data set is
// that of its text read whole, to the last byte of each part.
TEST_F(HostDataSets, ALargeFileReadInPartsIsItsText) {
  for (const bool final_newline : {true, false}) {
    std::string text = "name,x,y\n";
    for (int i = 0; text.size() < (size_t{9} << 20); ++i) {
      text += "n" + std::to_string(i % 997) + "," + std::to_string(i) + "," +
              std::to_string(0.001 * i) + "\n";
    }
    if (!final_newline) text += "last,1,2";
    write("big.csv", text);
    qor::DataSetObject* ds = qor::data_host(session()).open("mylib", "big");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(contents_of(*ds), reading_of(text, 1)) << final_newline;
    qor::data_host(session()).close(ds);
  }
}

TEST_F(HostDataSets, NamesNeverLeaveTheLibrary) {
  write("good.csv", "a\n1\n");
  struct Case {
    const char* library;
    const char* member;
    int message;
  } cases[] = {
      {"MYLIB", "../good", qor::kMsgDataBadName}, {"MYLIB", "sub/good", qor::kMsgDataBadName},
      {"MYLIB", "", qor::kMsgDataBadName},        {"LONGLIBNAME", "good", qor::kMsgDataBadName},
      {"..", "good", qor::kMsgDataBadName},       {"NOLIB", "good", qor::kMsgDataNoLibrary},
      {"MYLIB", "absent", qor::kMsgDataNotFound},
  };
  for (const auto& c : cases) {
    const size_t before = log().count(qor::kGroupHostData, c.message);
    HostDataSet* ds = nullptr;
    const int code = step_error([&] {
      wqDataSetOpen(&ds, c.library, static_cast<int32_t>(std::strlen(c.library)), c.member,
                    std::max<int32_t>(1, static_cast<int32_t>(std::strlen(c.member))), 0);
    });
    EXPECT_EQ(code, qor::kErrorDataSet) << c.library << "." << c.member;
    EXPECT_EQ(log().count(qor::kGroupHostData, c.message), before + 1)
        << c.library << "." << c.member;
  }
  EXPECT_NE(qor::assign_library(session(), "a/b", dir_.string()), "");
  EXPECT_NE(qor::assign_library(session(), "NINECHARS", dir_.string()), "");
  EXPECT_NE(qor::assign_library(session(), "WORK", dir_.string()), "");
}

TEST_F(HostDataSets, BadFileEndsTheStepWithFileLineAndColumn) {
  write("bad.csv", "a,b\n1,2\n3,4,5\n");
  EXPECT_EQ(step_error([&] { open("bad"); }), qor::kErrorDataSet);
  const auto args = message_args(qor::kGroupHostData, qor::kMsgDataBadInput);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_NE(args[0][0].find("bad.csv, line 3, column 3"), std::string::npos) << args[0][0];
}

TEST_F(HostDataSets, DescriptorsAttributesAndFormats) {
  write("cars.csv", "Make,Weight,Year\nvw,1200.5,1999\naudi,.,2001\n");
  HostDataSet* ds = open("Cars");
  EXPECT_STREQ(dataset_name_ref(ds), "MYLIB.CARS");
  int32_t count = 0;
  ASSERT_EQ(wqDataSetVarCount(ds, &count), 0);
  EXPECT_EQ(count, 3);
  int32_t number = 0;
  ASSERT_EQ(wqVarFind(ds, "weight", 6, &number, 0), 0);
  EXPECT_EQ(number, 2);
  EXPECT_NE(wqVarFind(ds, "price", 5, &number, 0), 0);
  VariableDescriptor d{};
  ASSERT_EQ(wqVarDescribe(ds, 1, &d), 0);
  EXPECT_EQ(d.type, kVarCharacter);
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(descriptor_formatted_width(d), 4);
  EXPECT_EQ(std::string(d.format_name, 32), "$" + std::string(31, ' '));
  ASSERT_EQ(wqVarDescribe(ds, 2, &d), 0);
  EXPECT_EQ(d.type, kVarNumeric);
  EXPECT_EQ(d.length, 8);
  EXPECT_EQ(descriptor_formatted_width(d), 12);
  EXPECT_EQ(std::string(wqFormatNameGet(nullptr, d.format_number), 4), "BEST");
  int32_t fmt = 0;
  EXPECT_EQ(wqFormatLookup("datetime", 8, kRequestFormatted, &fmt), 0);
  EXPECT_EQ(std::string(wqFormatNameGet(nullptr, fmt), 8), "DATETIME");
  EXPECT_LT(wqFormatLookup("NOSUCH", 6, kRequestFormatted, &fmt), 0);
  int64_t rows = 0;
  ASSERT_EQ(wqDataSetAttr(ds, kAttrObservations, &rows), 0);
  EXPECT_EQ(rows, 2);
  int32_t reclen = 0;
  ASSERT_EQ(wqDataSetAttr(ds, kAttrRecordLength, &reclen), 0);
  // 8 bytes a variable: a number, or where a text lies in the data set's texts.
  EXPECT_EQ(reclen, 3 * qor::kCellBytes);
  char member[32];
  ASSERT_EQ(wqDataSetAttr(ds, kAttrMemberName, member), 0);
  EXPECT_EQ(std::string(member, 5), "CARS ");
  // A FORMAT statement gives Weight another format and a label.
  auto* obj = qor::data_host(session()).live(ds);
  ASSERT_TRUE(obj->set_format(2, "8.2"));
  EXPECT_FALSE(obj->set_format(2, "$8."));
  EXPECT_FALSE(obj->set_format(1, "BEST8."));
  EXPECT_FALSE(obj->set_format(2, "NOSUCH8."));
  ASSERT_EQ(wqVarDescribe(ds, 2, &d), 0);
  EXPECT_EQ(descriptor_formatted_width(d), 8);
  ReadControl rc{ds, nullptr, nullptr, 0, 0};
  ASSERT_EQ(wqDataSetReadStart(ds, kReadStartCode), 0);
  ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
  char buf[9] = {};
  ASSERT_EQ(wqVarValueFormatted(ds, 2, 8, buf), 0);
  EXPECT_STREQ(buf, " 1200.50");
  EXPECT_EQ(wqDataSetClose(ds, 0), 0);
}

TEST_F(HostDataSets, ReaderCopiesRawAndFormattedFields) {
  write("r.csv", "g,x,s\n2,1.25,abc\n10,.,de\n");
  HostDataSet* ds = open("r");
  // Record: x raw (8) at 0, g formatted (12) at 8, s raw (5, wider than the
  // variable) at 20, g raw at 25.
  DataSetReader* reader = reader_of_x_g_s(ds, 5);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(wqReaderAddVar(reader, 1, 25, 0, 8, kReaderRaw, nullptr, nullptr), 0);
  EXPECT_NE(wqReaderAddVar(reader, 9, 0, 0, 8, kReaderRaw, nullptr, nullptr), 0);
  ASSERT_EQ(wqReaderEnd(reader), 0);
  ASSERT_EQ(wqDataSetReadStart(ds, kReadStartCode), 0);
  ReadControl rc{ds, nullptr, nullptr, kReadCountRows, 0};
  char rec[33];
  double v = 0.0;
  // Row 1 through wqReaderFill, row 2 through the direct copy.
  ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
  ASSERT_EQ(wqReaderFill(reader, rec), 0);
  std::memcpy(&v, rec, 8);
  EXPECT_EQ(v, 1.25);
  EXPECT_EQ(std::string(rec + 8, 12), "           2");
  EXPECT_EQ(std::string(rec + 20, 5), "abc  ");
  std::memcpy(&v, rec + 25, 8);
  EXPECT_EQ(v, 2.0);
  ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
  ASSERT_TRUE(reader->flags & kReaderDirectCopy);
  reader->destination = rec;
  reader->source = reader->row_source->current_row;
  reader->copy(reader);
  std::memcpy(&v, rec, 8);
  EXPECT_EQ(missing::code(v), 2);
  EXPECT_EQ(std::string(rec + 8, 12), "          10");
  EXPECT_NE(wqCursorRead(&rc, kReadOpNext), 0);
  EXPECT_EQ(rc.row, nullptr);
  EXPECT_EQ(ds->rows_read, 2);
  EXPECT_EQ(wqReaderClose(reader), 0);
  EXPECT_EQ(wqDataSetClose(ds, 0), 0);
}

// The rows of a data set being read stay in place: their addresses, kept
// while reading, are copied afterwards on several threads at once, each into
// its own record, to the records the reading's own copy filled. A data set
// being written gives no such promise.
TEST_F(HostDataSets, RowsKeptByAddressAreCopiedOnThreadsAsTheReadingCopiesThem) {
  std::string csv = "g,x,s\n";
  for (int i = 0; i < 200; ++i) {
    csv += std::to_string(i % 7) + "," + (i % 11 == 0 ? "." : std::to_string(i * 0.25)) + "," +
           std::string(static_cast<size_t>(i % 6), static_cast<char>('a' + i % 26)) + "\n";
  }
  write("rows.csv", csv);
  HostDataSet* ds = open("rows");
  DataSetReader* reader = reader_of_x_g_s(ds, 7);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(wqReaderEnd(reader), 0);
  ASSERT_TRUE(reader_rows_stay(reader));
  constexpr size_t kWidth = 27;
  std::vector<const void*> rows;
  std::vector<std::string> read;
  ASSERT_EQ(wqDataSetReadStart(ds, kReadStartCode), 0);
  ReadControl rc{ds, nullptr, nullptr, 0, 0};
  while (wqCursorRead(&rc, kReadOpNext) == 0) {
    rows.push_back(ds->current_row);
    std::string record(kWidth, '\0');
    ASSERT_EQ(wqReaderFill(reader, record.data()), 0);
    read.push_back(record);
  }
  ASSERT_EQ(rows.size(), 200u);
  std::vector<std::vector<std::string>> copied(4);
  std::vector<std::thread> team;
  for (size_t k = 0; k < copied.size(); ++k) {
    team.emplace_back([&, k] {
      std::string record(kWidth, '\0');
      for (const void* row : rows) {
        reader->copy_row(reader, row, record.data());
        copied[k].push_back(record);
      }
    });
  }
  for (std::thread& t : team) t.join();
  for (const auto& records : copied) EXPECT_EQ(records, read);
  EXPECT_EQ(wqReaderClose(reader), 0);

  HostDataSet* out = create("OUT");
  ASSERT_NE(out, nullptr);
  DataSetReader* written = nullptr;
  ASSERT_EQ(wqReaderCreate(out, 1, &written), 0);
  ASSERT_EQ(wqReaderEnd(written), 0);
  EXPECT_TRUE(written->flags & kReaderDirectCopy);
  EXPECT_FALSE(reader_rows_stay(written));
  EXPECT_EQ(wqReaderClose(written), 0);
  EXPECT_EQ(wqDataSetClose(out, 0), 0);
  EXPECT_EQ(wqDataSetClose(ds, 0), 0);
}

TEST_F(HostDataSets, ByGroupsAndTheirLines) {
  write("by.csv", "g,h,y\n1,b,10\n1,a,11\n2,c,12\n2,c,13\n2,a,14\n");
  HostDataSet* ds = open("by");
  auto* obj = qor::data_host(session()).live(ds);
  qor::set_by_variables(obj, {"g", "DESCENDING", "h"});
  int32_t count = 0;
  const int32_t* numbers = nullptr;
  ASSERT_EQ(wqDataSetByVars(ds, &count, &numbers, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], -2);
  ReadControl rc{ds, nullptr, nullptr, 0, 0};
  const std::vector<std::pair<std::string, int>> expected = {
      {"g=1 h=b", 1}, {"g=1 h=a", 1}, {"g=2 h=c", 2}, {"g=2 h=a", 1}};
  EXPECT_EQ(by_groups(ds, &rc), expected);
  // Back to the start of the last group, and back to the first observation.
  rc.operation = kReadOpByGroupStart;
  ASSERT_EQ(wqCursorControl(&rc), 0);
  ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
  double y = 0.0;
  ASSERT_EQ(wqVarValueNumber(ds, 3, &y), 0);
  EXPECT_EQ(y, 14.0);
  rc.operation = kReadOpStart;
  ASSERT_EQ(wqCursorControl(&rc), 0);
  ASSERT_EQ(wqCursorRead(&rc, kReadOpNext), 0);
  ASSERT_EQ(wqVarValueNumber(ds, 3, &y), 0);
  EXPECT_EQ(y, 10.0);
  // Not sorted by h ascending within g: observation 2 is out of order.
  EXPECT_EQ(step_error([&] { qor::set_by_variables(obj, {"g", "h"}); }), qor::kErrorDataSet);
  const auto args = message_args(qor::kGroupHostData, qor::kMsgDataNotSorted);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0][1], "2");
  EXPECT_EQ(step_error([&] { qor::set_by_variables(obj, {"nosuch"}); }), qor::kErrorDataSet);
}

TEST_F(HostDataSets, NotsortedGroupsAreRunsOfEqualValues) {
  // h is not sorted: each run of equal values is a group, and a value that
  // comes back starts a group of its own.
  write("runs.csv", "g,h,y\n1,b,10\n1,a,11\n2,c,12\n2,c,13\n2,a,14\n");
  HostDataSet* ds = open("runs");
  auto* obj = qor::data_host(session()).live(ds);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"h", "NOTSORTED"}, std::vector<std::string>{"h", "/", "notsorted"},
        std::vector<std::string>{"NotSorted", "DESCENDING", "h"}}) {
    qor::set_by_variables(obj, words);
    ReadControl rc{ds, nullptr, nullptr, 0, 0};
    const std::vector<std::pair<std::string, int>> expected = {
        {"h=b", 1}, {"h=a", 1}, {"h=c", 2}, {"h=a", 1}};
    EXPECT_EQ(by_groups(ds, &rc), expected) << words[1];
  }
  EXPECT_EQ(log().count(qor::kGroupHostData, qor::kMsgDataNotSorted), 0u);
}

TEST_F(HostDataSets, OpeningNotesNamesMadeValidAndValuesNa) {
  write("iris.csv",
        "\"\",\"Sepal.Length\",\"Species\",\"w\"\n\"1\",5.1,\"setosa\",NA\n"
        "\"2\",NA,\"NA\",NA\n");
  open("iris");
  const auto names = message_args(qor::kGroupHostData, qor::kMsgDataNamesMadeValid);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0][0], "MYLIB.IRIS");
  EXPECT_EQ(names[0][1], "'' to VAR1, 'Sepal.Length' to Sepal_Length");
  const auto na = message_args(qor::kGroupHostData, qor::kMsgDataNaMissing);
  ASSERT_EQ(na.size(), 1u);
  EXPECT_EQ(na[0][1], "3 values");
  EXPECT_EQ(na[0][2], "Sepal_Length 1, w 2");
  // A data set without either has no such note.
  write("plain.csv", "a,b\n1,2\n");
  open("plain");
  EXPECT_EQ(log().count(qor::kGroupHostData, qor::kMsgDataNamesMadeValid), 1u);
  EXPECT_EQ(log().count(qor::kGroupHostData, qor::kMsgDataNaMissing), 1u);
  // One value is one value.
  write("one.csv", "a,b\n1,NA\n");
  open("one");
  const auto one = message_args(qor::kGroupHostData, qor::kMsgDataNaMissing);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1][1], "1 value");
}

TEST_F(HostDataSets, UtilityFilesKeepRecords) {
  HostMemberRecord m{};
  std::memcpy(m.library, "WORK    ", 8);
  m.name_length_plus_one = 7;
  std::memcpy(m.name, "UTSAMP", 6);
  std::memcpy(m.type, "UTILITY ", 8);
  m.flags = kUtilityFileFlags;
  void* f = nullptr;
  ASSERT_EQ(wqUtilFileOpen(&f, &m), 0);
  const double rows[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  for (const auto& r : rows) ASSERT_EQ(wqUtilFileWrite(f, r, sizeof r), 0);
  double back[2];
  ASSERT_EQ(wqUtilFileSeek(f, 16.0), 0);
  ASSERT_EQ(wqUtilFileRead(f, back, sizeof back), 0);
  EXPECT_EQ(back[0], 3.0);
  EXPECT_EQ(back[1], 4.0);
  ASSERT_EQ(wqUtilFileRead(f, back, sizeof back), 0);
  EXPECT_EQ(back[0], 5.0);
  EXPECT_NE(wqUtilFileRead(f, back, sizeof back), 0);  // nothing is read past the end
  EXPECT_NE(wqUtilFileSeek(f, 1000.0), 0);
  ASSERT_EQ(wqUtilFileSeek(f, -2.0), 0);  // emptied, written afresh
  ASSERT_EQ(wqUtilFileWrite(f, rows[2], sizeof rows[2]), 0);
  ASSERT_EQ(wqUtilFileSeek(f, 0.0), 0);
  ASSERT_EQ(wqUtilFileRead(f, back, sizeof back), 0);
  EXPECT_EQ(back[0], 5.0);
  EXPECT_EQ(wqUtilFileClose(f, 1), 0);
  EXPECT_NE(wqUtilFileWrite(f, rows[0], 16), 0);
}

TEST_F(HostDataSets, WrittenDataSetsAreCsvFilesOfTheLibrary) {
  write("in.csv", "id,name\n1,ann\n2,bob\n");
  HostDataSet* in = open("in");
  HostDataSet* out = create("SCORED");
  ASSERT_NE(out, nullptr);
  DataSetWriter* w = nullptr;
  ASSERT_EQ(wqWriterCreate(out, 2, 0, &w), 0);
  ASSERT_EQ(wqWriterAddAll(w, in, 0, 2, 0), 0);
  VariableDescriptor d{};
  ASSERT_EQ(wqVarDescInit(&d), 0);
  d.name = "P_y";
  d.name_length = 3;
  d.type = kVarNumeric;
  d.length = 8;
  double p = 0.0;
  VariableDescriptor first{};
  ASSERT_EQ(wqVarDescribe(out, 1, &first), 0);
  ASSERT_EQ(wqWriterAddVar(w, &d, 0, &p, 0, 0, 0), 0);
  EXPECT_NE(wqWriterAddVar(w, &d, 0, &p, 0, 0, 0), 0);  // the name is taken
  // A descriptor handed out earlier stays valid while variables are added.
  EXPECT_EQ(std::string(first.name, static_cast<size_t>(first.name_length)), "id");
  EXPECT_EQ(std::string(first.format_name, 4), "BEST");
  ASSERT_EQ(wqWriterEnd(w), 0);
  ASSERT_EQ(wqDataSetReadStart(in, kReadStartCode), 0);
  ReadControl rc{in, nullptr, nullptr, 0, 0};
  while (wqCursorRead(&rc, kReadOpNext) == 0) {
    p += 0.5;
    ASSERT_EQ(wqWriterTransfer(w, 0), 0);
    // The output data set's own write function appends the transferred record.
    ReadControl written{out, nullptr, nullptr, 0, 0};
    ASSERT_EQ(out->write(&written), 0);
  }
  ReadControl nothing_staged{out, nullptr, nullptr, 0, 0};
  EXPECT_EQ(out->write(&nothing_staged), -1);
  ASSERT_EQ(wqWriterFree(w), 0);
  ASSERT_EQ(wqDataSetClose(out, 0), 0);
  std::ifstream f(dir_ / "scored.csv");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "id,name,P_y\n1,ann,0.5\n2,bob,1\n");
  EXPECT_EQ(wqDataSetClose(in, 0), 0);
}

// The engine compares a statement's data set with the model's own: the same
// data set, one that lacks a model variable or has it with another type, or
// another data set that holds them all. Attribute 166 gives the member name
// as a counted text.
TEST_F(HostDataSets, ComparedWithTheModelsDataSet) {
  write("model.csv", "y,g,x\n1,a,2\n");
  write("same.csv", "x,y,g,extra\n3,4,b,5\n");
  write("lacks.csv", "y,g\n1,a\n");
  write("retyped.csv", "y,g,x\n1,a,text\n");
  HostDataSet* model = open("model");
  EXPECT_EQ(wqDataSetCompare(model, model), kDataSetSame);
  EXPECT_EQ(wqDataSetCompare(model, open("same")), kDataSetOther);
  EXPECT_EQ(wqDataSetCompare(model, open("lacks")), kDataSetMissesVariable);
  EXPECT_EQ(wqDataSetCompare(model, open("retyped")), kDataSetMissesVariable);
  DataSetMemberName name{};
  ASSERT_EQ(wqDataSetAttr(model, kAttrMemberNameCounted, &name), 0);
  EXPECT_EQ(std::string(name.text, static_cast<size_t>(name.length)), "MODEL");
}

}  // namespace
