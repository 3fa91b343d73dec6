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
    {kGroupHost, kMsgStatementSyntax, S::Error,
     "Syntax error in the %s statement (line %d) at %s: expected %s."},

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

    // --- thread settings ---
    {210, 1300, S::Warning,
     "More than one PERFORMANCE statement was given (%s, %s); only the last one is used."},
};

}  // namespace

const CatalogueEntry* catalogue_find(int32_t group, int32_t number) {
  const auto* it = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                                [&](const CatalogueEntry& e) {
                                  return e.group == group && e.number == number;
                                });
  return it == std::end(kCatalogue) ? nullptr : it;
}

// --- kernel status codes of the random-number library and the kernel ---------
// Formats of the kernel's message service: %s takes 16-bit text, %hs narrow
// text, ll a 64-bit value.

namespace {

struct KernelStatusText {
  uint32_t code;
  const char* text;
};

constexpr KernelStatusText kKernelStatusTexts[] = {
    {0x803fc002u, "A required argument was not given."},
    {0x803fc009u, "There is no task object."},
    {0x803fc0a4u, "A name could not be converted to 16-bit text."},
    {0x803fc0a5u, "A converted name does not fit its buffer."},
    {0x803fc264u, "The option holds a value of another type."},
    {0x803fc26au, "The option is not set."},
    {0x8c7fe80bu, "The random-number method name is not recognized; MTHYBRID is used."},
    {0x8c7fe80cu,
     "The random-number method needs the processor's RDRAND instruction, which is not "
     "available; MTHYBRID is used."},
    {0x8c7fe80du, "A seed was given to a random-number method that takes none."},
    {0x8c7fe80fu, "A key was given to a random-number method that takes none."},
    {0x8c7fe810u, "A random-number key is out of range."},
    {0x8c7fe817u, "The seed %.17g is ignored: the random-number method %s takes no seed."},
    {0x8c7fe818u,
     "The seed %.17g is not a whole number from 1 to %llu for the random-number method %s; "
     "the seed %llu (0x%llx) is used instead."},
    {0x8c7fe819u, "The seed %.17g mapped into the range 1 to %llu gave %.17g, outside that range."},
    {0x8c7fe81au, "The key %.17g is ignored: the random-number method %s takes no key."},
    {0x8c7fe81bu,
     "The key %.17g is not a whole number from 0 to %llu for the random-number method %s."},
    {0x8c7fe81cu, "The key %llu exceeds the limit %llu of the random-number method %s."},
    {0x8c7fe828u, "The random-number stream uses the %hs method."},
    {0x8c7fe829u, "The random-number stream uses the %hs method with the seed %llu (0x%llx)."},
    {0x8c7fe82au,
     "The random-number stream uses the %hs method with the seed %llu (0x%llx) and the key "
     "%llu (0x%llx)."},
    {0x8c7fe851u, "Random-number method: %hs."},
    {0x8c7fe852u, "The random-number method %hs keeps %d bytes of state."},
    {0x8c7fe85bu, "Binomial variates with %d trials and probability %.17g underflow."},
    {0x8c7fe8c8u,
     "The value '%.*s' of the option %.*s is not an integer from %lld to %lld; it is ignored."},
    {0x8c7fe8c9u,
     "The value '%.*s' of the option %.*s is no keyword of the option; the option is erased."},
    {0x8c7fe8cau,
     "The message budget %.*s is used up; further messages of its kind are not shown."},
};

}  // namespace

const char* kernel_status_text(uint32_t code) {
  for (const auto& e : kKernelStatusTexts) {
    if (e.code == code) {
      return e.text;
    }
  }
  return nullptr;
}

}  // namespace qor
