// The message catalogue and the session log. Messages are issued by group and
// number; their texts live here. Every message is logged as a line ("NOTE: ",
// "WARNING: ", "ERROR: ") and recorded with its group, number and arguments,
// so tests assert on numbers and arguments rather than on texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/message_numbers.h"
#include "qorhost/format.h"

namespace qor {

enum class Severity { Note, Warning, Error };

struct CatalogueEntry {
  int32_t group;
  int32_t number;
  Severity severity;
  const char* text;
};

// The catalogue entry of (group, number), or null.
const CatalogueEntry* catalogue_find(int32_t group, int32_t number);

// Message groups of the host itself.
inline constexpr int32_t kGroupHost = 1;
inline constexpr int32_t kGroupHostError = 2;

// Host messages (group 1).
enum HostMessage : int32_t {
  kMsgUnknownProcedure = 1,
  kMsgSyntaxError = 2,
  kMsgStatementNotValid = 3,
  kMsgOptionNotValid = 4,
  kMsgStatementOutsideStep = 5,
  kMsgModuleLoadFailed = 6,
  kMsgHandlerFailed = 8,
  kMsgStepEnded = 9,
  kMsgStepEndedWithErrors = 10,
  kMsgInternalError = 11,
  kMsgStatusReport = 12,
  kMsgFpException = 13,
  kMsgNotInCatalogue = 14,
  kMsgStepErrorCode = 15,
  kMsgStepLeaked = 16,
  kMsgStatementSyntax = 17,
  // A host procedure's own error and note texts.
  kMsgProcedureError = 18,
  kMsgProcedureNote = 19,
  // A file of the step that could not replace its target.
  kMsgFileNotWritten = 20,
  kMsgNoModelForStatements = 24,
  // A syntax error at a name written with points that the data set calls
  // otherwise.
  kMsgStatementDottedName = 25,
  // Output system.
  kMsgLogLine = 40,
  // QPO: the item store named (name) could not be opened for reading, or
  // holds no stored model.
  kMsgQpoStoreNotFound = 41,
  kMsgQpoNotAModel = 42,
  // QPO: the item store (name) has no file (path); a hint for WORK.
  kMsgQpoStoreNoFile = 43,
  // QPO: SHOW PROGRAM on a store (name) that holds no program.
  kMsgQpoNoProgram = 44,
  // Graphics off: the plot requests of the step that are not met (a list).
  kMsgGraphicsOffPlots = 45,
  // A post-fit statement (keyword, line) that reported an error.
  kMsgStatementFailed = 70,
  // An output (what: "The data set D.X", "The file f") an error left
  // unwritten, and why.
  kMsgOutputNotWritten = 71,
};

// Kernel status codes issued through the kernel's message service are logged
// under this group with the code as their number.
inline constexpr int32_t kGroupKernelStatus = 80;
// The 16-bit printf-style text of a kernel status code (as UTF-8), or null.
const char* kernel_status_text(uint32_t code);

struct MessageRecord {
  int32_t group = 0;
  int32_t number = 0;
  Severity severity = Severity::Note;
  std::string text;
  std::vector<MessageArg> args;
};

class MessageLog {
 public:
  void add(MessageRecord record);
  // A plain log line that is no catalogue message.
  void add_line(std::string line) { lines_.push_back(std::move(line)); }
  void report_status(int32_t status);
  void clear();

  const std::vector<MessageRecord>& messages() const { return messages_; }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<int32_t>& statuses() const { return statuses_; }

  // Records of one (group, number), in order.
  std::vector<MessageRecord> find(int32_t group, int32_t number) const;
  size_t count(int32_t group, int32_t number) const;
  size_t error_count() const { return errors_; }
  // The line most recently added, for the echo.
  const std::string& last_line() const { return lines_.back(); }

 private:
  std::vector<MessageRecord> messages_;
  std::vector<std::string> lines_;
  std::vector<int32_t> statuses_;
  size_t errors_ = 0;
};

std::string severity_prefix(Severity s);

}  // namespace qor
