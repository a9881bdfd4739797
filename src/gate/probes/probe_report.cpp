/*
 * Copies a probe body's result into the report the page receives, stamps it with the UTC time and
 * appends it as one JSON line to the records file, and runs probe bodies so that an exception
 * becomes an ordinary failure result.
 */
#include "gate/probes/probe_report.hpp"

#include <atomic>
#include <cstdint>
#include <exception>

#include "common/utc_time.hpp"
#include "gate/probes/probe_folder.hpp"

namespace qm::probes {

OrderedJson to_json(const ProbeReport& report) {
  OrderedJson out;
  out["platform"] = kProbePlatform;
  out["capability"] = probe_kind_word(report.capability);
  out["outcome"] = report.worked ? "worked" : "did_not_work";
  out["evidence"] = report.evidence;
  out["audioPath"] = report.audio_path ? OrderedJson(*report.audio_path) : OrderedJson(nullptr);
  out["recordedAt"] = report.recorded_at;
  return out;
}

ProbeReport finish_probe_report(ProbeKind capability, const ProbeResult& result) {
  ProbeReport report;
  report.capability = capability;
  report.worked = result.worked;
  report.evidence = result.evidence;
  // Only a body that worked and named a file gets a path; otherwise audioPath serializes as null.
  if (result.worked && result.audio) report.audio_path = path_text(*result.audio);
  report.recorded_at = utc_timestamp_iso();

  auto folder = resolve_gate_audio_dir();
  // A folder error is wrapped in the same result type as a write error, so the one check below
  // covers both.
  auto written = folder ? append_json_line(*folder, kRecordsFileName, to_json(report))
                        : GateAudioResult<std::filesystem::path>(std::unexpected(folder.error()));
  if (!written) report.evidence += std::string(kRecordNotWrittenNote) + written.error().text();
  return report;
}

ProbeResult run_probe_body(const std::function<ProbeResult()>& body) {
  // Shared by every thread; fetch_add gives each run its own number starting at 1, and the number
  // is used up even when the body succeeds.
  static std::atomic<std::uint64_t> next_task{1};
  const std::uint64_t task = next_task.fetch_add(1);
  const std::string prefix = "a sondagem falhou ao executar: task " + std::to_string(task) + " panicked";
  try {
    return body();
  } catch (const std::exception& e) {
    return ProbeResult::failure(prefix + " with message \"" + e.what() + "\"");
  } catch (...) {
    return ProbeResult::failure(prefix);
  }
}

}  // namespace qm::probes
