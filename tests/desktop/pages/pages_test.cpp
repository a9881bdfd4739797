// The real program over a test build of the real pages. The pages talk to the page harness's fake service and fake
// Firebase Auth, which a Node process of this test serves on the fixed loopback ports the test build names; the
// same process takes the computer channel's WebSocket and reports it. Everything a user would do goes through the
// pages' own DOM (fields set, buttons clicked); the checks read what the pages show and what the fakes saw.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "pages/page_fakes.hpp"
#include "program_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

constexpr const char* kPassword = kFakePassword;

using Account = FakeAccount;

// A 16-bit mono WAV of tone bursts with pauses between them, so the recorder hears phrases that end.
void write_bursts(const fs::path& file, int bursts) {
  constexpr int kRate = 48000;
  std::vector<std::int16_t> samples;
  for (int burst = 0; burst < bursts; ++burst) {
    for (int i = 0; i < kRate * 3 / 2; ++i)
      samples.push_back(static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * (220 + 40 * (i / 4800 % 5)) * i / kRate)));
    samples.insert(samples.end(), kRate, 0);
  }
  const auto put32 = [](std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [](std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(file, std::ios::binary);
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + data);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, kRate);
  put32(out, kRate * 2);
  put16(out, 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Plays a file into the private sound server's microphone feed for as long as it lasts.
class MicrophoneFeed {
 public:
  explicit MicrophoneFeed(const fs::path& file) {
    const std::string path = file.string();
    const char* argv[] = {"paplay", "--device=mic_feed", path.c_str(), nullptr};
    if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
  }
  ~MicrophoneFeed() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};
// Someone who has never finished the first-run questionnaire, someone who has, and the gate panel's user.
constexpr Account kNewcomer{"nova@escritorio.adv.br", "uid-nova"};
constexpr Account kOnboarded{"ana@escritorio.adv.br", "uid-ana"};
constexpr Account kGateUser{"gate@escritorio.adv.br", "uid-gate"};

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const auto& l) { return l.starts_with(prefix); }));
}

// Sets the fields as typing would (value, then an input event) and clicks the button.
std::string fill_and_click(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& button) {
  std::string script = "const set = (id, value) => { const input = document.getElementById(id);"
                       " input.value = value; input.dispatchEvent(new Event('input', {bubbles: true})); };\n";
  for (const auto& [id, value] : fields) script += "set(" + Json(id).dump() + ", " + Json(value).dump() + ");\n";
  return script + "document.getElementById(" + Json(button).dump() + ").click();\nreturn true;";
}

// Sets an input's value the way typing does, so a React page sees it: through the element's own value setter,
// then an input event.
std::string type_into(const std::string& selector, const std::string& value) {
  return "{ const input = document.querySelector(" + Json(selector).dump() + ");"
         " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, " +
         Json(value).dump() + "); input.dispatchEvent(new Event('input', {bubbles: true})); }\n";
}

class PagesInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes_.emplace(home_.root() / "fakes.log", std::vector<FakeAccount>{kNewcomer, kOnboarded, kGateUser});
    ASSERT_TRUE(fakes_->wait_for_line("ready", 60s)) << "the fakes did not start\n" << fakes_->report();
  }

  void start(std::vector<std::string> env = {}) {
    RunOptions options;
    options.executable = fs::path(QM_PAGETEST_PROGRAM);
    options.env = std::move(env);
    options.env.push_back("QUILLMORA_GATE_AUDIO_DIR=" + audio_dir().string());
    run_.emplace(home_, options);
    run_->wait_loaded("main");
  }

  fs::path audio_dir() const { return home_.root() / "gate-audio"; }

  // The result of a page script, or null while the window is between pages (or gone).
  Json page(const std::string& label, const std::string& script) {
    Json answer = run_->request({{"op", "eval"}, {"label", label}, {"script", script}});
    return answer.value("ok", false) ? answer["value"] : Json();
  }
  // The text of the first element the selector finds; null when there is none.
  Json text(const std::string& label, const std::string& selector) {
    return page(label, "const found = document.querySelector(" + Json(selector).dump() +
                           "); return found ? found.textContent.trim() : null;");
  }
  std::string path(const std::string& label) {
    auto window = run_->window(label);
    if (!window || !(*window)["loaded"].is_boolean() || !(*window)["loaded"].get<bool>()) return "";
    const std::string uri = (*window)["uri"].is_string() ? (*window)["uri"].get<std::string>() : "";
    return uri.substr(std::min(uri.size(), std::string("quillmora://localhost").size()));
  }
  // Waits until the selector's text in the window is `expected` (or, `whole` false, begins with it); the failure
  // names what was there instead.
  void expect_text(const std::string& label, const std::string& selector, const std::string& expected,
                   std::chrono::milliseconds limit = 30s, bool whole = true) {
    Json seen;
    const bool shown = eventually(
        [&] {
          seen = text(label, selector);
          return seen.is_string() && (whole ? seen == expected : seen.get<std::string>().starts_with(expected));
        },
        limit);
    EXPECT_TRUE(shown) << label << " " << selector << ": expected \"" << expected << "\", saw " << seen.dump()
                       << " on " << path(label) << "\n"
                       << fakes_->report() << "program errors:\n"
                       << run_->stderr_text();
  }

  // Signs in on the sign-in page of the main window and waits for it to move to `target`.
  void sign_in_on_main_window(const Account& account, const std::string& target) {
    // The page is ready once it knows there is no saved session; that is when it enables the connection test.
    ASSERT_TRUE(eventually([&] { return page("main", "return !document.getElementById('connection-test').disabled;") == true; }))
        << "the sign-in page did not finish starting";
    EXPECT_EQ(text("main", ".access-view:not([hidden]) h1"), "Entre no Quillmora.");
    EXPECT_EQ(page("main", fill_and_click({{"login-email", account.email}, {"login-password", kPassword}},
                                          "login-submit")),
              true);
    const bool moved = eventually([&] { return path("main") == target; }, 30s);
    ASSERT_TRUE(moved) << "the main window is on " << path("main") << " rather than " << target
                       << "; sign-in status: " << text("main", "#status").dump() << "\n"
                       << fakes_->report();
  }

  // Opens the gate panel from the main window's menu and signs in there.
  void sign_in_on_gate_panel(const Account& account) {
    run_->menu("main", "gate-panel");
    run_->wait_loaded("gate-panel");
    expect_text("gate-panel", "#session-summary", "Sem sessão.");
    // The catalogue's line is written by the page's script once it has run, so the form is wired by then.
    expect_text("gate-panel", "#probe-status", "Cinco sondagens prontas. Cada uma grava desfecho e evidência.");
    EXPECT_EQ(page("gate-panel", fill_and_click({{"email", account.email}, {"password", kPassword}}, "sign-in")), true);
    expect_text("gate-panel", "#session-summary", std::string("Sessão: ") + account.email);
    // The service read below went out with the bearer token the fake auth issued: the fake answers 401 otherwise.
    expect_text("gate-panel", "#organization-status", "Linha lida da tabela de domínio pela API.");
    EXPECT_EQ(text("gate-panel", "#organization-created-by"), account.uid);
  }

  // Asks `question` from the home composer, as typing it and pressing Enter would; answers the id of the
  // conversation it opens.
  Json ask_on_home(const std::string& question) {
    EXPECT_EQ(page("main", "const area = document.querySelector('.qm-home textarea');"
                           " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, " +
                               Json(question).dump() + "); area.dispatchEvent(new Event('input', {bubbles: true}));"
                               " area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));"
                               " return true;"),
              true);
    expect_text("main", ".qm-question p", question);
    return page("main", "return document.querySelector('.qm-conversation').dataset.conversation;");
  }

  // Streams `tokens` as the answer of conversation `id`, then ends it.
  void answer(const Json& id, const std::vector<std::string>& tokens) {
    for (std::size_t seq = 0; seq < tokens.size(); ++seq) {
      ASSERT_TRUE(fakes_->send("emit chat:token " + Json{{"conversation_id", id}, {"delta", tokens[seq]}, {"seq", seq}}.dump()));
    }
    ASSERT_TRUE(fakes_->send("emit chat:done " + Json{{"conversation_id", id}, {"reason", "complete"}}.dump()));
  }

  // Clicks the first button under `scope` whose text is `label`; answers whether there was one.
  bool press(const std::string& scope, const std::string& label) {
    return page("main", "const found = [...document.querySelectorAll(" + Json(scope + " button").dump() +
                            ")].find((b) => b.textContent.trim() === " + Json(label).dump() +
                            "); if (!found || found.disabled) return false; found.click(); return true;") == true;
  }
  bool shows(const std::string& selector, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return page("main", "return !!document.querySelector(" + Json(selector).dump() + ");") == true; },
                      limit);
  }
  // Signs the onboarded user in and answers the first-run wizard, up to the shell. Finishing the questionnaire is
  // remembered per user in the origin's storage, which every window shares; without a profile at the service the
  // main page asks for the user's name first, then opens the shell.
  void open_shell() {
    EXPECT_EQ(page("main", "localStorage.setItem('quillmora.onboarding.completed." + std::string(kOnboarded.uid) +
                               "', '1'); return true;"),
              true);
    sign_in_on_main_window(kOnboarded, "/index.html");
    expect_text("main", "#wizard-heading", "Vamos começar por você.");
    EXPECT_EQ(page("main", type_into("input[name=name]", "Ana Beatriz Souza") +
                               "document.querySelector('.qm-gate-card button[type=submit]').click(); return true;"),
              true);
    expect_text("main", ".qm-topbar-user", "Ana Beatriz Souza");
  }

  TempHome home_;
  std::optional<PageFakes> fakes_;
  std::optional<ProgramRun> run_;
};

TEST_F(PagesInTheProgram, MainWindowSignsANewcomerInAndOpensTheQuestionnaire) {
  start();
  EXPECT_EQ(path("main"), "/login.html");
  sign_in_on_main_window(kNewcomer, "/onboarding.html");
  // The questionnaire restored the signed-in user from the persisted session and begins with its first step.
  expect_text("main", "main.onboarding:not([hidden]) .onboarding-step:not([hidden]) h1", "Vamos começar por você.");
  EXPECT_EQ(page("main", "return document.getElementById('email').value;"), kNewcomer.email);
  EXPECT_EQ(path("main"), "/onboarding.html");
}

TEST_F(PagesInTheProgram, MainWindowSendsAnOnboardedUserToTheMainPage) {
  start();
  open_shell();
  EXPECT_EQ(text("main", ".qm-brand-name"), "Quillmora");
  EXPECT_EQ(text("main", ".qm-topbar-label"), "Início");
}

// A meeting from the in-call panel to its deletion: recorded with the scripted speech engine from tones played into
// the private microphone, its live lines, the minutes the fake service writes, then in Reuniões its length, its
// audio played from past the middle, a speaker renamed, the minutes edited into a new version, and deletion.
TEST_F(PagesInTheProgram, AMeetingFromThePanelToItsDeletion) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  start({"QUILLMORA_MEETINGS_DEV_ENGINE=1"});
  open_shell();

  page("main", "window.dispatchEvent(new KeyboardEvent('keydown', {key: ' ', code: 'Space', altKey: true,"
               " bubbles: true, cancelable: true})); return true;");
  ASSERT_TRUE(eventually([&] { return press(".qm-call-panel", "Iniciar captura"); }));
  expect_text("main", ".qm-call-recording-head strong", "Gravando");
  write_bursts(home_.root() / "bursts.wav", 4);
  MicrophoneFeed feed(home_.root() / "bursts.wav");
  ASSERT_TRUE(feed.started());
  ASSERT_TRUE(shows(".qm-call-live .qm-live-line:not(.is-partial)", 40s))
      << "no phrase reached the live list\n" << run_->stderr_text();
  ASSERT_TRUE(press(".qm-call-panel", "Encerrar e gerar ata"));
  expect_text("main", ".qm-call-panel .qm-call-text strong", "Ata pronta", 60s);
  ASSERT_TRUE(press(".qm-call-panel", "Ver em Reuniões"));

  // The list shows the meeting's length; the player reads the recording and plays from past its middle.
  expect_text("main", ".qm-meetings-item-meta", "pronta · 00:", 30s, false);
  ASSERT_TRUE(shows(".qm-player[data-duration]"));
  Json duration = page("main", "return Number(document.querySelector('.qm-player').dataset.duration);");
  ASSERT_TRUE(duration.is_number() && duration.get<double>() > 2) << duration.dump();
  const double middle = duration.get<double>() / 2;
  page("main", "const slider = document.querySelector('.qm-player input[type=range]');"
               " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, " +
                   std::to_string(middle + 0.5) + "); slider.dispatchEvent(new Event('input', {bubbles: true}));"
               " return true;");
  ASSERT_TRUE(page("main", "document.querySelector('.qm-player-toggle').click(); return true;") == true);
  const bool played = eventually([&] {
    Json at = page("main", "const p = document.querySelector('.qm-player');"
                           " return p.dataset.state === 'playing' ? Number(p.dataset.position) : -1;");
    return at.is_number() && at.get<double>() > middle + 0.8;
  }, 20s);
  EXPECT_TRUE(played) << page("main", "return document.querySelector('.qm-player').outerHTML;").dump()
                      << run_->stderr_text();

  // Renaming a speaker, then editing the minutes into a new version.
  page("main", type_into(".qm-meetings-speakers input", "Dra. Ana Souza") + "return true;");
  ASSERT_TRUE(press(".qm-meetings-speakers", "Renomear falante"));
  expect_text("main", ".qm-meetings-speaker-name", "Dra. Ana Souza");
  page("main", "const area = document.querySelector('.qm-meetings-editor textarea');"
               " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area,"
               " area.value + '\\n- Revisado pela advogada.'); area.dispatchEvent(new Event('input', {bubbles: true}));"
               " return true;");
  ASSERT_TRUE(eventually([&] { return press(".qm-meetings-editor", "Salvar edição da ata"); }));
  expect_text("main", ".qm-meetings-section:nth-of-type(3) .qm-section-label", "Ata · v2 (editada)");

  // Deletion asks first.
  ASSERT_TRUE(press(".qm-meetings-case", "Apagar reunião"));
  ASSERT_TRUE(eventually([&] { return press(".qm-meetings-confirm", "Apagar"); }));
  expect_text("main", ".qm-meetings-main .qm-empty h2", "Selecione uma reunião");
  expect_text("main", ".qm-meetings-side > .qm-meetings-small", "Nenhuma reunião gravada ainda.");
}

TEST_F(PagesInTheProgram, MainPageStreamsAnAnswerAndOpensSignedAddressesOnlyInTheBrowser) {
  const fs::path browser_log = home_.root() / "browser.log";
  install_fake_browser(home_, {"https"});
  start({"QM_FAKE_BROWSER_LOG=" + browser_log.string()});
  open_shell();

  // A picture attached to the question goes up through the program's own network stack to the fake storage; once
  // in the case it may go with the question.
  EXPECT_EQ(page("main", "const transfer = new DataTransfer();"
                         " transfer.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'foto.png', {type: 'image/png'}));"
                         " document.querySelector('.qm-composer').dispatchEvent("
                         "new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
                         " return true;"),
            true);
  expect_text("main", ".qm-chip[data-attachment='foto.png'] .qm-chip-status", "No caso");
  const Json id = ask_on_home("O que mostra a foto?");
  ASSERT_TRUE(id.is_string());

  // The answer streams in as Markdown. Its last paragraph is a quoted decision of 9,000 characters with a bold
  // passage across its middle: once complete it is drawn as written, one paragraph, whatever way the web view parses
  // long texts.
  const std::string decision = std::string(4500, 'a') + " **trecho grifado** " + std::string(4500, 'b');
  answer(id, {"A foto mostra **o imóvel** ", "com infiltração", " na parede.\n\n- laudo\n", "\n" + decision});
  expect_text("main", ".qm-answer[data-answer='done'] .qm-markdown strong", "o imóvel");
  expect_text("main", ".qm-answer[data-answer='done'] .qm-markdown li", "laudo");
  EXPECT_TRUE(eventually([&] {
    return page("main", "const paragraphs = [...document.querySelectorAll('.qm-answer .qm-markdown p')]"
                        ".filter((p) => p.textContent.startsWith('aaa'));"
                        " return paragraphs.length === 1 && paragraphs[0].textContent.length === 9016"
                        " && paragraphs[0].querySelector('strong')?.textContent === 'trecho grifado';") == Json(true);
  }));

  // Opening the attachment: the service signs an address, which goes to the user's browser, never the window.
  const std::string signed_url = "https://storage.example.com/cases/foto.png?X-Goog-Signature=abc&X-Goog-Expires=900";
  ASSERT_TRUE(fakes_->send("answer requestDownloadCredential " + Json{{"downloadUrl", signed_url}}.dump()));
  EXPECT_EQ(page("main", "document.querySelector('.qm-question .qm-file-chip').click(); return true;"), true);
  ASSERT_TRUE(eventually([&] { return fs::exists(browser_log); }, 20s)) << fakes_->report() << run_->stderr_text();
  EXPECT_EQ(file_text(browser_log), "1\n" + signed_url);
  EXPECT_EQ(path("main"), "/index.html");
}

// A finished answer longer than the page parses on its own thread (64 KB) is drawn whole only where the answer
// parser's worker runs: without it the answer would be drawn in its pieces, one paragraph each. So the program's own
// web view must run that worker.
TEST_F(PagesInTheProgram, MainPageDrawsAnAnswerOver64KbAsOneParagraphThroughTheParserWorker) {
  start();
  open_shell();
  const Json id = ask_on_home("Qual a fundamentação?");
  ASSERT_TRUE(id.is_string());
  std::string half;
  for (int i = 0; i < 2100; ++i) half += "prazo processual ";
  const std::string paragraph = half + "**trecho grifado** " + half;
  ASSERT_GT(paragraph.size(), 64u * 1024);
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < paragraph.size(); at += 8192) tokens.push_back(paragraph.substr(at, 8192));
  answer(id, tokens);
  // Drawn: the halves and the bold passage between them, the paragraph's last space left out.
  const std::size_t length = 2 * half.size() + std::string("trecho grifado ").size() - 1;
  Json drawn;
  const bool whole = eventually(
      [&] {
        drawn = page("main", "return [...document.querySelectorAll('.qm-answer .qm-markdown p')].map((p) =>"
                             " [p.textContent.length, p.querySelector('strong')?.textContent ?? null]);");
        return drawn == Json::array({Json::array({length, "trecho grifado"})});
      },
      60s);
  EXPECT_TRUE(whole) << "paragraphs drawn (length, bold passage): " << drawn.dump() << "\n" << run_->stderr_text();
  EXPECT_EQ(page("main", "return document.querySelector('.qm-answer').dataset.answer;"), "done");
}

TEST_F(PagesInTheProgram, GatePanelRunsTheMicrophoneProbeAndShowsItsReport) {
  start();
  sign_in_on_gate_panel(kGateUser);
  expect_text("gate-panel", "#probe-status", "Cinco sondagens prontas. Cada uma grava desfecho e evidência.");

  const std::string microphone =
      "[...document.querySelectorAll('#probe-list li')].find((item) => "
      "item.querySelector('strong')?.textContent === 'Captura de microfone')";
  EXPECT_EQ(page("gate-panel", "const item = " + microphone + "; item.querySelector('button').click(); return true;"),
            true);
  expect_text("gate-panel", "#probe-status",
              "Sondagem de captura de microfone: funcionou — registro gravado em data/gate-audio/records.jsonl.", 60s);

  Json shown = page("gate-panel", "const item = " + microphone + "; return {"
                                  "outcome: item.querySelector('.gate-outcome').className,"
                                  "line: item.querySelector('.gate-outcome').textContent,"
                                  "evidence: item.querySelector('.gate-evidence').textContent,"
                                  "audio: item.querySelector('.gate-mono')?.textContent ?? null};");
  ASSERT_TRUE(shown.is_object()) << shown.dump();
  EXPECT_EQ(shown["outcome"], "gate-outcome is-worked");
  EXPECT_TRUE(shown["line"].get<std::string>().starts_with("Funcionou · other · ")) << shown.dump();
  EXPECT_TRUE(shown["evidence"].get<std::string>().starts_with("microfone: ")) << shown.dump();
  // The report names the recording the probe kept, in the folder this run gave it.
  const std::string audio = shown["audio"].is_string() ? shown["audio"].get<std::string>() : "";
  const std::string prefix = "Áudio (local): " + audio_dir().string() + "/";
  ASSERT_TRUE(audio.starts_with(prefix)) << shown.dump();
  EXPECT_TRUE(fs::is_regular_file(audio.substr(std::string("Áudio (local): ").size()))) << audio;
}

TEST_F(PagesInTheProgram, GatePanelKeepsTheComputerChannelUntilItIsDestroyed) {
  start();
  sign_in_on_gate_panel(kGateUser);
  const std::string opened = std::string("channel open ") + kGateUser.uid;
  ASSERT_TRUE(fakes_->wait_for_line(opened, 30s))
      << "the panel's keeper did not bring the channel up with the user's token\n" << fakes_->report();
  EXPECT_EQ(count_prefixed(fakes_->lines(), "channel refused"), 0u) << fakes_->report();

  // A destroyed web view runs no unload handler: the program itself has to end the channel.
  run_->value({{"op", "destroy"}, {"label", "gate-panel"}});
  const std::string closed_prefix = std::string("channel closed ") + kGateUser.uid + " ";
  const bool all_closed = fakes_->wait_for(
      [&](const auto& lines) {
        return count_prefixed(lines, closed_prefix) >= 1 &&
               count_prefixed(lines, closed_prefix) == count_prefixed(lines, opened);
      },
      15s);
  EXPECT_TRUE(all_closed) << "the channel outlived the gate panel\n" << fakes_->report();
  EXPECT_FALSE(run_->window("gate-panel").has_value());
  EXPECT_TRUE(run_->running());
}

}  // namespace
