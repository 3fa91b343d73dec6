// PROC KORVEL DATA=LIB.NAME [STORE=LIB.MEMBER]; CLASS ...; MODEL y = effects
// [/ NOINT DIST= LINK=]; EFFECT ...; WEIGHT w; FREQ f; BY ...; FORMAT ...;
// LABEL ...; and the post-fit statements of the engine.
//
// The host's fitting procedure. It reads its statements and data set and
// checks them (korvel_model.h); the model's design is built with the
// module's model-building routines, the model fitted by the fitting core
// (korvel_fit.h) and its tables printed (korvel_tables.h), and the fitted
// model handed to the engine to store and run statements on.
//
// PENDING(model building): the design builder of the module (levelization
// driver, model effects, design rows) is not linked into the host yet; until
// it is, a step that passes every check ends with an error saying that the
// model cannot be built yet, and nothing is fitted or stored.
#include "host/message_numbers.h"
#include "host/step_abort.h"
#include "qorhost/data/data_host.h"
#include "qorhost/messages.h"
#include "qorhost/procs/korvel_model.h"
#include "qorhost/step.h"

namespace qor {
namespace {

[[noreturn]] void end_step(Session& s, const std::string& text, int32_t code) {
  s.issue_message(kGroupHost, kMsgProcedureError, text.c_str());
  throw boundary::StepAbort{code};
}

class KorvelProcedure : public Procedure {
 public:
  const ProcedureSyntax& syntax() const override {
    static const ProcedureSyntax kSyntax{
        {"DATA", "STORE", "NOPRINT"},
        {"CLASS", "MODEL", "EFFECT", "WEIGHT", "FREQ", "BY", "FORMAT", "LABEL", "SHOW", "TEST",
         "LSMEANS", "SLICE", "LSMESTIMATE", "ESTIMATE", "SCORE", "EFFECTPLOT", "CODE",
         "PERFORMANCE"}};
    return kSyntax;
  }

  void run(StepRun& run) override {
    Session& s = run.session;
    KorvelModelSpec spec;
    try {
      spec =
          korvel_read_spec(s.main_task()->statements->first,
                           static_cast<const StatementOption*>(s.main_task()->procedure_options));
    } catch (const KorvelError& e) {
      end_step(s, e.what(), kHostErrorStatement);
    }
    DataHost& host = data_host(s);
    DataSetObject* ds = host.open(spec.data_library, spec.data_member);
    for (const RawStatement& st : run.step.statements) {
      apply_attribute_statement(ds, st);
    }
    if (!spec.by.empty()) {
      std::vector<std::string> words;
      for (size_t i = 0; i < spec.by.size(); ++i) {
        if (spec.by_descending[i]) {
          words.push_back("DESCENDING");
        }
        words.push_back(spec.by[i]);
      }
      set_by_variables(ds, words);
    }
    KorvelObservationUse use;
    try {
      use = korvel_check_data(spec, *ds);
    } catch (const KorvelError& e) {
      host.close(ds);
      end_step(s, e.what(), kHostErrorDataSet);
    }
    for (const std::string& note : use.notes) {
      s.issue_message(kGroupHost, kMsgProcedureNote, note.c_str());
    }
    host.close(ds);
    end_step(s,
             "KORVEL cannot build the design of the model yet: the model-building routines are "
             "not available yet. Nothing was fitted or stored.",
             kHostErrorStatement);
  }
};

}  // namespace

void register_korvel_procedure() {
  register_procedure("KORVEL", [] { return std::make_unique<KorvelProcedure>(); });
}

}  // namespace qor
