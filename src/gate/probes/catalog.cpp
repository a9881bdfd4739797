/*
 * Maps each probe kind to its stable word, used in JSON and in WAV file names, and to the catalog
 * entry the pages show: a label and the page command that runs the probe.
 */
#include "gate/probes/catalog.hpp"

namespace qm::probes {

std::string_view probe_kind_word(ProbeKind kind) {
  switch (kind) {
    case ProbeKind::microphone: return "microphone";
    case ProbeKind::system_audio: return "system_audio";
    case ProbeKind::overlay: return "overlay";
    case ProbeKind::transcription: return "transcription";
    case ProbeKind::shortcuts: return "shortcuts";
  }
  // Reached only by a value outside the enumerators; it falls back to the first kind's word.
  return "microphone";
}

ProbeCatalogEntry probe_catalog_entry(ProbeKind kind) {
  switch (kind) {
    // These command strings must match the names bound in bind_probe_commands, or the page calls a
    // command that does not exist.
    case ProbeKind::microphone: return {kind, "Captura de microfone", "gate_microphone_probe"};
    case ProbeKind::system_audio: return {kind, "Captura de áudio de sistema", "gate_system_audio_probe"};
    case ProbeKind::overlay: return {kind, "Overlay", "gate_overlay_probe"};
    case ProbeKind::transcription: return {kind, "Transcrição", "gate_transcription_probe"};
    case ProbeKind::shortcuts: return {kind, "Atalhos globais", "gate_shortcut_probe"};
  }
  // A value outside the enumerators gets an entry with empty label and command.
  return {kind, "", ""};
}

OrderedJson to_json(const ProbeCatalogEntry& entry) {
  OrderedJson out;
  out["capability"] = probe_kind_word(entry.capability);
  out["label"] = entry.label;
  out["command"] = entry.command;
  return out;
}

}  // namespace qm::probes
