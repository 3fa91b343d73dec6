/*
 * Turns message records into log lines and answers queries by scanning the stored records in
 * order. Each record added here yields one prefixed line and one stored record, but add_line in
 * the header extends the lines alone, so a message's index need not match its line's.
 */
#include "qorhost/messages.h"

namespace qor {

std::string severity_prefix(Severity s) {
  switch (s) {
    case Severity::Note:
      return "NOTE: ";
    case Severity::Warning:
      return "WARNING: ";
    case Severity::Error:
      return "ERROR: ";
  }
  return "";
}

void MessageLog::add(MessageRecord record) {
  lines_.push_back(severity_prefix(record.severity) + record.text);
  if (record.severity == Severity::Error) {
    ++errors_;
  }
  // Moved last, because the line and the error count above still read the record.
  messages_.push_back(std::move(record));
}

void MessageLog::report_status(int32_t status) { statuses_.push_back(status); }

void MessageLog::clear() {
  messages_.clear();
  lines_.clear();
  statuses_.clear();
  errors_ = 0;
}

std::vector<MessageRecord> MessageLog::find(int32_t group, int32_t number) const {
  std::vector<MessageRecord> out;
  for (const auto& m : messages_) {
    if (m.group == group && m.number == number) {
      out.push_back(m);
    }
  }
  return out;
}

size_t MessageLog::count(int32_t group, int32_t number) const {
  size_t n = 0;
  for (const auto& m : messages_) {
    n += (m.group == group && m.number == number) ? 1 : 0;
  }
  return n;
}

}  // namespace qor
