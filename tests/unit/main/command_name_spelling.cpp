// Binds one command by its name: built with the tests as written, and on demand with the name misspelled, which
// must stop the build.
#include "app/commands.hpp"

#ifdef QM_MISSPELLED
#define QM_SPELLING "meetings_lst"
#else
#define QM_SPELLING "meetings_list"
#endif

void bind_by_name(qm::app::CommandTable& table) {
  table.bind(QM_SPELLING, [](qm::app::CallContext&, const qm::app::Args&) -> qm::app::Answer {
    return qm::OrderedJson(nullptr);
  });
}
