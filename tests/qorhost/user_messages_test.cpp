// What the log says about bad inputs: one message per problem, in the user's
// words (no host error codes, no status words), for a table of programs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace {

// One row of the table: the program is run against the small data files the test writes, and its
// error text is searched for inside the complaint, so a row may give as little of the message as
// it needs.
struct BadInput {
  const char* name;
  const char* program;
  const char* error;  // a part of the one ERROR line
};

// The rows lean on the files and libraries set up in the test: D and S are assigned and NOLIB is
// not, D.CARS holds g in the order b, b, a, a, and no file named absent or nosuch is written
// there.
const BadInput kBadInputs[] = {
    {"store name starting with a digit", "proc korvel data=d.cars store=s.1abc; model y = x; run;",
     "at s.1abc: expected an item store name: MEMBER or LIBRARY.MEMBER, of letters, digits and _, "
     "not starting with a digit"},
    {"store name of three parts", "proc korvel data=d.cars store=a.b.c; model y = x; run;",
     "at a.b.c: expected an item store name"},
    {"store name ending in a point", "proc korvel data=d.cars store=s.; model y = x; run;",
     "at s.: expected an item store name"},
    {"data set name starting with a digit", "proc korvel data=d.2cars; model y = x; run;",
     "expected a data set name: MEMBER or LIBRARY.MEMBER"},
    {"store library not assigned", "proc korvel data=d.cars store=nolib.x; model y = x; run;",
     "The item store name NOLIB.X is not valid: the library NOLIB is not assigned."},
    {"unknown variable", "proc korvel data=d.cars; model y = nosuch; run;",
     "The continuous variable nosuch is not in the data set D.CARS."},
    {"data set absent", "proc korvel data=d.absent; model y = x; run;",
     "The data set D.ABSENT does not exist"},
    {"BY variable not sorted", "proc korvel data=d.cars; by g; model y = x; run;",
     "The data set D.CARS is not sorted by its BY variables: observation 3 is out of order (BY "
     "g)."},
    {"column names made equal", "proc korvel data=d.clash; model y = x; run;",
     "the column names 'a.b' (column 2) and 'a_b' both become the variable name 'a_b'"},
    {"no usable observation", "proc korvel data=d.empty; model y = x; run;",
     "No observation of D.EMPTY can be used for the fit."},
    {"stored model absent", "proc qpo instore=s.nosuch; show parameters; run;", "S.NOSUCH"},
};

// The ERROR and WARNING lines of the log.
std::vector<std::string> complaints(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A match at position 0 only: a message that runs over several log lines counts once, by its
    // first line.
    if (line.rfind("ERROR:", 0) == 0 || line.rfind("WARNING:", 0) == 0) out.push_back(line);
  }
  return out;
}

TEST(UserMessages, EachBadInputGivesOneErrorInTheUsersWords) {
  const std::string dir = kelvorin_test::fresh_directory("user_messages");
  // The value of g falls from b to a at the third row, which is the observation 3 that the BY
  // message names.
  std::ofstream(dir + "/cars.csv") << "y,x,g\n1,2,b\n2,3,b\n3,5,a\n4,4,a\n";
  std::ofstream(dir + "/clash.csv") << "y,a.b,a_b,x\n1,2,3,4\n";
  // Neither NA nor a lone point is a usable value of y, so both observations drop out.
  std::ofstream(dir + "/empty.csv") << "y,x\nNA,1\n.,2\n";
  for (const BadInput& c : kBadInputs) {
    const std::string program = dir + "/bad.qor";
    // The unnamed stream is destroyed at the end of the statement, so the program is flushed and
    // closed before the command reads it; each row overwrites the last one.
    std::ofstream(program) << c.program << "\n";
    // Standard error is joined to the output, so a complaint is found on whichever stream it
    // comes.
    const kelvorin_test::CommandResult r =
        kelvorin_test::run_command(std::string(QOR_BINARY) + " --library D=" + dir +
                                   " --library S=" + dir + " " + program + " 2>&1");
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    const std::vector<std::string> said = complaints(r.output);
    // This must stop the test and not merely record a failure, because said[0] is read below.
    ASSERT_EQ(said.size(), 1u) << c.name << "\n" << r.output;
    EXPECT_NE(said[0].find(c.error), std::string::npos) << c.name << "\n" << said[0];
    // A WARNING also counts as a complaint above; here the single one must be an ERROR.
    EXPECT_EQ(said[0].rfind("ERROR: ", 0), 0u) << c.name;
    EXPECT_EQ(r.output.find("host error"), std::string::npos) << c.name << "\n" << r.output;
    EXPECT_EQ(r.output.find("0x"), std::string::npos) << c.name << "\n" << r.output;
  }
}

}  // namespace
