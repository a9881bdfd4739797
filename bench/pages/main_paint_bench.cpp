// The main page's start in the real program (WebKitGTK, the test build of the pages with React in its production
// form, the page harness's fakes): time from the main page's navigation to the shell's first paint, against the
// sign-in page's load (navigation to its load event) in the same program run. Each run is a fresh program in a fresh
// home: the sign-in page loads, the seeded user signs in a moment later (as a person types), and the page replaces
// itself with the main page. Prints the medians, their ratio (goal at most 1.5×) and where the main page's time
// goes. Run inside scripts/with-desktop; the fakes take the fixed loopback ports of the desktop page tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pages/page_fakes.hpp"
#include "program_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

constexpr FakeAccount kSeeded{"ana@escritorio.adv.br", "uid-ana"};
constexpr double kGoal = 1.5;
// The sign-in page keeps its process busy for a while after its load event (its own start-up work); a person
// reads and types for longer than that, so the sign-in goes out once the page has settled.
constexpr auto kTyping = 2500ms;

int runs() {
  const char* text = std::getenv("QM_BENCH_RUNS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 7;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Milestones of one start, in ms from the page's navigation.
struct Figures {
  double sign_in_load;
  double document;       // the main page's document received
  double scripts_run;    // its scripts loaded and run (DOMContentLoaded)
  double session_data;   // the organization and the profile answered
  double shell_painted;
};

Json page(ProgramRun& run, const std::string& script) {
  Json answer = run.request({{"op", "eval"}, {"label", "main"}, {"script", script}});
  return answer.value("ok", false) ? answer["value"] : Json();
}

std::optional<Figures> one_run() {
  TempHome home;
  RunOptions options;
  options.executable = fs::path(QM_PAGETEST_PROGRAM);
  ProgramRun run(home, options);
  run.wait_loaded("main");
  // The sign-in page is ready once it knows there is no saved session.
  if (!eventually([&] { return page(run, "return !document.getElementById('connection-test')?.disabled;") == true; },
                  60s))
    return std::nullopt;
  const Json sign_in = page(run, "const [entry] = performance.getEntriesByType('navigation');"
                                 " return entry && entry.loadEventEnd > 0 ? entry.loadEventEnd : null;");
  if (!sign_in.is_number()) return std::nullopt;
  std::this_thread::sleep_for(kTyping);
  page(run, "localStorage.setItem('quillmora.onboarding.completed." + std::string(kSeeded.uid) + "', '1');"
            " const set = (id, value) => { const input = document.getElementById(id); input.value = value;"
            " input.dispatchEvent(new Event('input', {bubbles: true})); };"
            " set('login-email', " + Json(kSeeded.email).dump() + "); set('login-password', " +
            Json(kFakePassword).dump() + "); document.getElementById('login-submit').click(); return true;");
  Json shell;
  const bool painted = eventually(
      [&] {
        shell = page(run,
                     "if (location.pathname !== '/index.html') return null;"
                     " const [mark] = performance.getEntriesByName('qm-shell-painted'); if (!mark) return null;"
                     " const [entry] = performance.getEntriesByType('navigation');"
                     " const answered = performance.getEntriesByType('resource')"
                     "   .filter((r) => /\\/(organizations\\/current|profile)$/.test(r.name)).map((r) => r.responseEnd);"
                     " return [entry.responseEnd, entry.domContentLoadedEventEnd, Math.max(0, ...answered),"
                     "   mark.startTime];");
        return shell.is_array();
      },
      60s);
  if (!painted) return std::nullopt;
  return Figures{sign_in.get<double>(), shell[0].get<double>(), shell[1].get<double>(), shell[2].get<double>(),
                 shell[3].get<double>()};
}

TEST(MainPaintBench, ShellFirstPaintAgainstTheSignInPage) {
  TempHome fakes_home;
  PageFakes fakes(fakes_home.root() / "fakes.log", {kSeeded}, {"--seed", "screens"});
  ASSERT_TRUE(fakes.wait_for_line("ready", 60s)) << fakes.report();
  // A first run that is not counted: it fills the system's file cache with the program and its web engine.
  ASSERT_TRUE(one_run().has_value()) << "the warm-up run did not reach the shell\n" << fakes.report();
  std::vector<double> sign_in, document, scripts, data, shell, ratio;
  for (int i = 0; i < runs(); ++i) {
    const auto f = one_run();
    ASSERT_TRUE(f.has_value()) << "run " << i + 1 << " did not reach the shell\n" << fakes.report();
    sign_in.push_back(f->sign_in_load);
    document.push_back(f->document);
    scripts.push_back(f->scripts_run);
    data.push_back(f->session_data);
    shell.push_back(f->shell_painted);
    ratio.push_back(f->shell_painted / f->sign_in_load);
    std::fprintf(stderr, "run %d: sign-in page load %.0f ms; main page: document %.0f, scripts run %.0f, session data %.0f,"
                 " shell painted %.0f ms\n", i + 1, f->sign_in_load, f->document, f->scripts_run, f->session_data,
                 f->shell_painted);
  }
  const double r = median(shell) / median(sign_in);
  std::printf("main page in the real program (WebKitGTK, test build of the pages), median of %zu runs:\n",
              shell.size());
  std::printf("  sign-in page load %.0f ms from navigation; shell first paint %.0f ms from navigation\n",
              median(sign_in), median(shell));
  std::printf("  on the way: document %.0f ms, scripts run %.0f ms, organization and profile answered %.0f ms\n",
              median(document), median(scripts), median(data));
  std::printf("  ratio %.2fx of the medians (median of the per-run ratios %.2fx; goal <= %.1fx): %s\n", r,
              median(ratio), kGoal, r <= kGoal ? "within the goal" : "OVER THE GOAL");
}

}  // namespace
