#pragma once
// What every probe shares: the body's result, the report the page receives and "records.jsonl" keeps, and the step
// that turns one into the other.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/json_text.hpp"
#include "gate/probes/catalog.hpp"

namespace qm::probes {

// What a probe body hands back. A failure never carries a WAV path.
struct ProbeResult {
  bool worked = false;
  std::string evidence;
  std::optional<std::filesystem::path> audio;

  static ProbeResult success(std::string evidence, std::optional<std::filesystem::path> audio = std::nullopt) {
    return {true, std::move(evidence), std::move(audio)};
  }
  static ProbeResult failure(std::string evidence) { return {false, std::move(evidence), std::nullopt}; }
};

struct ProbeReport {
  ProbeKind capability = ProbeKind::microphone;
  bool worked = false;
  std::string evidence;
  std::optional<std::string> audio_path;
  std::string recorded_at;
};

// {platform, capability, outcome, evidence, audioPath, recordedAt}, in that order, every key present.
OrderedJson to_json(const ProbeReport& report);

inline constexpr std::string_view kRecordNotWrittenNote = " · registro não gravado: ";

// Builds the report, stamps it and appends it to "records.jsonl" of the probe audio folder. When the folder cannot
// be resolved or the line cannot be written, the page's copy says why at the end of its evidence; the probe's
// outcome never changes for that.
ProbeReport finish_probe_report(ProbeKind capability, const ProbeResult& result);

// Runs a probe body to its end. A body that leaves by an exception does not take the command with it: it becomes
// the failure "a sondagem falhou ao executar: task <n> panicked with message \"<what>\"" (or "… task <n> panicked"
// when the exception carries no message), <n> numbering every body run in this process.
ProbeResult run_probe_body(const std::function<ProbeResult()>& body);

}  // namespace qm::probes
