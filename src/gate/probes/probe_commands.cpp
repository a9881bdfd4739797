/*
 * Binds the probe commands to the command table. Each probe command wraps its blocking probe in
 * report_of, which turns whatever the body produces, including an abnormal end, into a JSON
 * report, so the page always gets an answer. The shortcut probe's wait comes from shortcut_wait,
 * which test builds may shorten. Only the folder and overlay-close commands answer with an error.
 */
#include "gate/probes/probe_commands.hpp"

#include <cstdlib>
#include <exception>

#include "gate/probes/audio_probes.hpp"
#include "gate/probes/overlay_probe.hpp"
#include "gate/probes/probe_folder.hpp"
#include "gate/probes/probe_report.hpp"
#include "gate/probes/shortcut_probe.hpp"
#include "gate/probes/transcription_probe.hpp"

namespace qm::probes {
namespace {

using app::Answer;
using app::Args;
using app::CallContext;

// Asynchronous commands already run on a thread of their own, so the blocking body runs right there; only its
// abnormal end needs catching.
Answer report_of(ProbeKind kind, const std::function<ProbeResult()>& body) {
  // The body runs synchronously here, so anything it captures by reference is still alive while it
  // runs.
  return to_json(finish_probe_report(kind, run_probe_body(body)));
}

std::chrono::seconds shortcut_wait() {
#ifdef QM_TEST_HOOKS
  // Test builds may shorten the wait, so that the "not pressed" outcome can be seen without waiting half a minute.
  if (const char* text = std::getenv("QM_TEST_SHORTCUT_WAIT_SECONDS"); text && *text) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    // Only a whole decimal number from 0 to kShortcutWait is used; "5" gives 5 s, while "5s", "-1"
    // or an overflowing value keep the default.
    if (*end == '\0' && seconds >= 0 && seconds <= kShortcutWait.count()) return std::chrono::seconds(seconds);
  }
#endif
  return kShortcutWait;
}

}  // namespace

void bind_probe_commands(app::CommandTable& table) {
  // The folder is resolved on each call, so a changed variable or working directory takes effect
  // on the next call.
  table.bind("gate_audio_dir", [](CallContext&, const Args&) -> Answer {
    auto folder = resolve_gate_audio_dir();
    if (!folder) return fail(folder.error().text());
    return OrderedJson(path_text(*folder));
  });
  table.bind("gate_microphone_probe", [](CallContext&, const Args&) -> Answer {
    return report_of(ProbeKind::microphone, [] { return run_microphone_probe(); });
  });
  table.bind("gate_system_audio_probe", [](CallContext&, const Args&) -> Answer {
    return report_of(ProbeKind::system_audio, [] { return run_system_audio_probe(); });
  });
  table.bind("gate_transcription_probe", [](CallContext& context, const Args&) -> Answer {
    // Capturing the context by reference is sound only because report_of finishes the body before
    // this handler returns.
    return report_of(ProbeKind::transcription, [&context] { return run_transcription_probe(context.events); });
  });
  table.bind("gate_shortcut_probe", [](CallContext& context, const Args&) -> Answer {
    return report_of(ProbeKind::shortcuts,
                     [&context] { return run_shortcut_probe(context.shortcuts, shortcut_wait()); });
  });
  table.bind("gate_overlay_probe", [](CallContext& context, const Args&) -> Answer {
    return report_of(ProbeKind::overlay, [&context] { return open_probe_overlay(context.windows); });
  });
  table.bind("gate_overlay_close", [](CallContext& context, const Args&) -> Answer {
    if (auto closed = close_probe_overlay(context.windows); !closed) return fail(closed.error());
    // A successful close, including when no overlay was open, answers JSON null.
    return OrderedJson(nullptr);
  });
}

}  // namespace qm::probes
