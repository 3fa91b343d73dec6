/*
 * Appends a statement node to the main task's list for each PERFORMANCE statement of a step, after
 * whatever nodes the list already holds. Nodes and slots come from the task pool, and a refused
 * option or failed allocation ends the step by exception. install_step_statements empties the same
 * list, so it has to run first.
 */
#include "qorhost/performance.h"

#include <cstdlib>
#include <cstring>

#include "host/statements.h"
#include "host/step_abort.h"

namespace qor {

namespace {

[[noreturn]] void refuse(Session& session, const std::string& word, int line) {
  session.issue_message(kGroupHost, kMsgOptionNotValid, word.c_str(), line, "PERFORMANCE");
  throw StepAbort{3000};
}

}  // namespace

void build_performance_statements(Session& session, const ProcStep& step) {
  StatementList* list = session.main_task()->statements;
  StatementNode** tail = &list->first;
  while (*tail != nullptr) {
    tail = &(*tail)->next;
  }
  for (const RawStatement& st : step.statements) {
    if (st.keyword != "PERFORMANCE") {
      continue;
    }
    auto* node = static_cast<StatementNode*>(
        session.task_pool()->allocate(sizeof(StatementNode), kAllocZeroed));
    // Two slots, so that index 1 exists; slot 0 stays zeroed.
    auto* slots = static_cast<StatementOptionSlot*>(
        session.task_pool()->allocate(2 * sizeof(StatementOptionSlot), kAllocZeroed));
    if (node == nullptr || slots == nullptr) {
      throw StepAbort{1016};
    }
    std::memcpy(node->keyword, "PERFORMANCE", 11);
    std::memset(node->keyword + 11, ' ', sizeof node->keyword - 11);
    node->options = slots;
    for (const std::string& word : split_words(st.text)) {
      const std::string w = upper_case(word);
      if (w == "THREADS") {
        node->option_bits[0] |= 0x40;
      } else if (w == "NOTHREADS") {
        // Tested before the CPUCOUNT= prefix below, which would refuse ACTUAL as a non-number.
        node->option_bits[0] |= 0x20;
      } else if (w == "CPUCOUNT=ACTUAL") {
        node->option_bits[0] |= 0x04;
      } else if (w.rfind("CPUCOUNT=", 0) == 0) {
        const std::string value = w.substr(9);
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // The whole value must be a number: 8x stops at x and is refused. strtol clamps an
        // overflowing value, which then fails the range.
        if (value.empty() || *end != '\0' || n < 1 || n > 1024) {
          refuse(session, word, st.line);
        }
        slots[1].present = 1;
        slots[1].value = static_cast<double>(n);
      } else {
        refuse(session, word, st.line);
      }
    }
    *tail = node;
    // Linked only once all its options are accepted.
    tail = &node->next;
    ++list->count;
  }
}

}  // namespace qor
