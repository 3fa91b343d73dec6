// Message texts. Group 1 is the host's own, group 2 the texts of host error
// codes that end a step, group 505 the engine's. Directives follow the host's
// formatting: "%*s" is a counted text (length, characters).
#include <algorithm>
#include <iterator>

#include "qorhost/messages.h"

namespace qor {

namespace {

using S = Severity;

constexpr CatalogueEntry kCatalogue[] = {
    // --- host ---
    {kGroupHost, kMsgUnknownProcedure, S::Error, "Procedure %s not found."},
    {kGroupHost, kMsgSyntaxError, S::Error, "Syntax error at line %d: %s"},
    {kGroupHost, kMsgStatementNotValid, S::Error,
     "Statement %s (line %d) is not valid in the %s procedure."},
    {kGroupHost, kMsgOptionNotValid, S::Error,
     "Option %s (line %d) is not recognized by the %s procedure."},
    {kGroupHost, kMsgStatementOutsideStep, S::Error,
     "Statement %s (line %d) is not inside a procedure step."},
    {kGroupHost, kMsgModuleLoadFailed, S::Error, "The module %s could not be loaded: %s"},
    {kGroupHost, kMsgHandlerFailed, S::Error,
     "The module %s could not start its engine (handler status %d)."},
    {kGroupHost, kMsgStepEnded, S::Note, "PROCEDURE %s ended."},
    {kGroupHost, kMsgStepEndedWithErrors, S::Note,
     "PROCEDURE %s ended with errors; its results may be incomplete."},
    {kGroupHost, kMsgInternalError, S::Error, "Internal error: %s"},
    {kGroupHost, kMsgStatusReport, S::Warning, "Host status 0x%08X: %s"},
    {kGroupHost, kMsgFpException, S::Error,
     "A floating-point %s exception (code 0x%08X) ended the step."},
    {kGroupHost, kMsgNotInCatalogue, S::Error, "Message %d of group %d is not in the catalogue."},
    {kGroupHost, kMsgStepErrorCode, S::Error, "%s (host error %d)"},
    {kGroupHost, kMsgStepLeaked, S::Warning,
     "The step left %d pool(s), %d thunk(s) and %d handle(s) behind; the host released them."},

    // --- host errors that end a step ---
    {kGroupHostError, 112, S::Error, "The item store does not fit the data; the step ends."},
    {kGroupHostError, 120, S::Error, "An unexpected host status ended the step."},
    {kGroupHostError, 1012, S::Error, "An item store or option could not be used; the step ends."},
    {kGroupHostError, 1016, S::Error, "Out of memory; the step ends."},
    {kGroupHostError, 1020, S::Error,
     "An item store or utility file reported a failure; the step ends."},
    {kGroupHostError, 3000, S::Error, "A statement or option is in error; the step ends."},

    // --- engine (group 505) ---
    {505, 18, S::Error,
     "Out of memory: %d kilobytes could not be allocated; the host holds %d kilobytes."},
    {505, 494, S::Note, "The %*s procedure saved its model in the item store %*s."},
    {505, 495, S::Note, "The model was saved in the item store %*s."},
    {505, 497, S::Note,
     "The %*s procedure did not commit a model; the item store %*s was discarded."},
    {505, 498, S::Note, "No model was committed; the item store %*s was discarded."},
};

}  // namespace

const CatalogueEntry* catalogue_find(int32_t group, int32_t number) {
  const auto* it = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                [&](const CatalogueEntry& e) {
                                  return e.group == group && e.number == number;
                                });
  return it == std::end(kCatalogue) ? nullptr : it;
}

}  // namespace qor
