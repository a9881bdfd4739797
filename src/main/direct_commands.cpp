/*
 * Builds a table of five commands that the program answers directly; each operation ignores its
 * context and arguments.
 */
#include "main/direct_commands.hpp"

#include "gate/computer/channel/channel.hpp"
#include "gate/probes/catalog.hpp"

namespace qm::app {

CommandTable direct_commands() {
  CommandTable table;
  table.bind("computer_channel_stop", [](CallContext&, const Args&) -> Answer {
    computer::computer_channel_stop();
    return OrderedJson(nullptr);
  });
  // The three bridge names share one operation, which always fails with the refusal text.
  for (CommandName name : std::to_array<CommandName>(
           {"computer_browser_register", "computer_browser_bridge_start", "computer_browser_bridge_stop"}))
    table.bind(name, [](CallContext&, const Args&) -> Answer { return fail(std::string(kBrowserBridgeRefusal)); });
  table.bind("gate_probe_catalog", [](CallContext&, const Args&) -> Answer {
    OrderedJson entries = OrderedJson::array();
    // Adds one catalogue entry per kind, in the order of probes::kProbeKinds.
    for (auto kind : probes::kProbeKinds) entries.push_back(probes::to_json(probes::probe_catalog_entry(kind)));
    return entries;
  });
  return table;
}

}  // namespace qm::app
