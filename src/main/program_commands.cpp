#include "main/program_commands.hpp"

#include "main/dispatcher.hpp"
#include "meetings/library/command_bindings.hpp"

namespace qm::app {

CommandTable program_commands() {
  CommandTable table = dispatcher_commands();
  meetings::bind_library_commands(table);
  return table;
}

}  // namespace qm::app
