// Fuzz target of a procedure reading a stored model: any bytes, taken as an
// item-store file, are read by a QPO step whose SHOW statement asks for every
// description of the store (program listing, BY groups, store information)
// and every table of its model. The step either reads the store or fails it
// with a message; nothing is read outside a buffer.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/module.h"
#include "qorhost/data/data_host.h"
#include "qorhost/session.h"
#include "qorhost/step.h"
#include "tests/fuzz/fuzz_target.h"

KELVORIN_FUZZ_TARGET(qpo_store) {
  static const bool registered = [] {
    qor::register_builtin_procedures();
    return true;
  }();
  (void)registered;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelvorin-qpo-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    FILE* f = std::fopen((dir / "model.qis").c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  {
    qor::Session session;
    session.register_static_module("kelvorin", &mcn_main, &wqbldtg1);
    if (qor::assign_library(session, "FZ", dir.string()).empty()) {
      qor::run_program(session,
                       "proc qpo instore=fz.model; show all; show program(width=40); run;");
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
