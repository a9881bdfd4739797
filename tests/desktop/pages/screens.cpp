// scripts/screens: the real program over the test build of the pages, against the fakes seeded with data worth
// looking at, visits every screen and state of the main page at a 1280×800 page area and writes one PNG of each
// into $QM_SCREENS_OUT. It checks nothing beyond reaching each screen; people judge the pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>


#include "pages/page_fakes.hpp"
#include "pages/window_png.hpp"
#include "program_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

constexpr FakeAccount kSeeded{"ana@escritorio.adv.br", "uid-ana"};
constexpr FakeAccount kWithoutProfile{"novo@escritorio.adv.br", "uid-novo"};
constexpr int kPageWidth = 1280;
constexpr int kPageHeight = 800;

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = std::getenv("QM_SCREENS_OUT");
    out_ = out && *out ? fs::path(out) : fs::path(QM_BINARY_DIR) / "screens";
    fs::create_directories(out_);
    fakes_.emplace(home_.root() / "fakes.log", std::vector<FakeAccount>{kSeeded, kWithoutProfile},
                   std::vector<std::string>{"--seed", "screens"});
    ASSERT_TRUE(fakes_->wait_for_line("ready", 60s)) << "the fakes did not start\n" << fakes_->report();
    RunOptions options;
    options.executable = fs::path(QM_PAGETEST_PROGRAM);
    // Recordings with the scripted speech engine need no model, so the meetings screens can be shown recording.
    options.env = {"QUILLMORA_MEETINGS_DEV_ENGINE=1"};
    run_.emplace(home_, options);
    run_->wait_loaded("main");
  }

  Json page(const std::string& script) {
    Json answer = run_->request({{"op", "eval"}, {"label", "main"}, {"script", script}});
    return answer.value("ok", false) ? answer["value"] : Json();
  }

  bool shows(const std::string& selector, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return page("return !!document.querySelector(" + Json(selector).dump() + ");") == true; },
                      limit);
  }

  // Makes the page area exactly 1280×800: the window's outer size is asked for, then corrected by what is left.
  void size_page_area() {
    int width = kPageWidth, height = kPageHeight + 40;
    for (int attempt = 0; attempt < 4; ++attempt) {
      run_->request({{"op", "resize"}, {"label", "main"}, {"width", width}, {"height", height}});
      std::this_thread::sleep_for(400ms);
      Json inner = page("return [innerWidth, innerHeight];");
      if (!inner.is_array()) continue;
      const int w = inner[0].get<int>(), h = inner[1].get<int>();
      if (w == kPageWidth && h == kPageHeight) return;
      width += kPageWidth - w;
      height += kPageHeight - h;
    }
    ADD_FAILURE() << "the page area did not reach 1280×800: " << page("return [innerWidth, innerHeight];").dump();
  }

  // Waits for the page to settle (fonts, data, animations), then writes <name>.png.
  void capture(const std::string& name) {
    page("await document.fonts.ready; return true;");
    std::this_thread::sleep_for(1200ms);
    run_->request({{"op", "focus"}, {"label", "main"}});
    std::this_thread::sleep_for(200ms);
    Json facts = run_->value({{"op", "facts"}, {"label", "main"}});
    const auto xid = facts["xid"].get<unsigned long>();
    const fs::path file = out_ / (name + ".png");
    EXPECT_TRUE(write_window_png(xid, kPageWidth, kPageHeight, file)) << "could not grab " << name;
    std::printf("screens: %s\n", file.c_str());
  }

  void sign_in(const FakeAccount& account) {
    ASSERT_TRUE(eventually([&] { return page("return !document.getElementById('connection-test')?.disabled;") == true; }))
        << "the sign-in page did not finish starting";
    page("const set = (id, value) => { const input = document.getElementById(id); input.value = value;"
         " input.dispatchEvent(new Event('input', {bubbles: true})); };"
         "set('login-email', " + Json(account.email).dump() + "); set('login-password', " +
         Json(kFakePassword).dump() + "); document.getElementById('login-submit').click(); return true;");
  }

  void click(const std::string& selector) {
    EXPECT_EQ(page("const found = document.querySelector(" + Json(selector).dump() +
                   "); if (!found) return false; found.click(); return true;"),
              true)
        << selector;
  }

  // Types into a React-controlled field: the value goes in through the prototype's setter, then an input event.
  void set_value(const std::string& selector, const std::string& value) {
    EXPECT_EQ(page("const field = document.querySelector(" + Json(selector).dump() + "); if (!field) return false;"
                   " const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;"
                   " Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, " + Json(value).dump() + ");"
                   " field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));"
                   " return true;"),
              true)
        << selector;
  }

  void key(const std::string& init) {
    page("window.dispatchEvent(new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true}, " +
         init + "))); return true;");
  }

  fs::path out_;
  TempHome home_;
  std::optional<PageFakes> fakes_;
  std::optional<ProgramRun> run_;
};

TEST_F(Screens, EveryScreenOfTheMainPage) {
  size_page_area();
  page("for (const uid of ['uid-ana', 'uid-novo']) localStorage.setItem('quillmora.onboarding.completed.' + uid, '1');"
       " return true;");

  // Before anyone signs in the main page shows the no-session card.
  page("location.replace('/index.html'); return true;");
  ASSERT_TRUE(shows("#no-session-heading"));
  capture("gate-no-session");
  click(".qm-gate-card button");
  ASSERT_TRUE(shows("#login-email"));

  sign_in(kSeeded);
  ASSERT_TRUE(shows(".qm-shell")) << fakes_->report() << run_->stderr_text();
  ASSERT_TRUE(shows(".qm-nav-group .qm-nav-item.is-recent"));
  capture("shell-home");

  const std::vector<std::string> views{"cases",     "processes",  "documents", "clients",  "deadlines",
                                       "agenda",    "memory",     "knowledge", "signatures", "reunioes",
                                       "activity",  "settings",   "call",      "conversations"};
  for (const auto& view : views) {
    click(".qm-nav-item[data-view=\"" + view + "\"]");
    ASSERT_TRUE(shows(".qm-shell[data-route=\"" + view + "\"]"));
    capture("view-" + view);
  }

  // The legal work screens in their states worth judging: a case opened with its parties and movements, the
  // list filtered, a process looked up, and a deadline's editor.
  click(".qm-nav-item[data-view=\"cases\"]");
  ASSERT_TRUE(shows(".qm-case-card[data-case=\"silva\"]"));
  click(".qm-case-card[data-case=\"silva\"] .qm-case-toggle");
  ASSERT_TRUE(shows(".qm-case-card[data-case=\"silva\"] .qm-legal-detail"));
  capture("cases-detail");
  set_value(".qm-cases-filters label:nth-of-type(2) select", "deadline");
  set_value(".qm-cases-filters label:nth-of-type(3) select", "next7");
  ASSERT_TRUE(shows(".qm-cases-filters .qm-button"));
  capture("cases-filtered");
  click(".qm-cases-filters .qm-button");

  click(".qm-nav-item[data-view=\"processes\"]");
  ASSERT_TRUE(shows(".qm-page[data-view=\"processes\"] input"));
  set_value(".qm-page[data-view=\"processes\"] input", "0001234-71.2024.8.26.0100");
  click(".qm-page[data-view=\"processes\"] button[type=submit]");
  ASSERT_TRUE(shows(".qm-page[data-view=\"processes\"] article"));
  capture("processes-card");

  click(".qm-nav-item[data-view=\"deadlines\"]");
  ASSERT_TRUE(shows(".qm-legal-entry[data-deadline=\"dl-souza\"] .qm-deadline-edit"));
  click(".qm-legal-entry[data-deadline=\"dl-souza\"] .qm-deadline-edit");
  ASSERT_TRUE(shows(".qm-deadline-editor"));
  capture("deadlines-editor");

  // The agenda's month with its events, and the settings cards with their data read.
  click(".qm-nav-item[data-view=\"agenda\"]");
  ASSERT_TRUE(shows(".qm-agenda-grid .qm-agenda-chip"));
  capture("agenda-month");
  click(".qm-nav-item[data-view=\"settings\"]");
  ASSERT_TRUE(shows(".qm-cert-summary"));
  ASSERT_TRUE(shows(".qm-settings-diagnostics"));
  ASSERT_TRUE(shows(".qm-settings-grid select"));
  ASSERT_TRUE(eventually([&] { return page("return !!document.querySelector('input[autocomplete=name]')?.value;") == true; }));
  capture("settings-top");
  for (const auto& [selector, name] : std::vector<std::pair<std::string, std::string>>{
           {".qm-cert-row", "settings-certificates"},
           {".qm-settings-group", "settings-accounts"},
           {".qm-settings-list-row", "settings-jobs"}}) {
    // Only the screen's own body scrolls; the window stays where the shell put it.
    page("const el = document.querySelector(" + Json(selector).dump() + "); const body = el.closest('.qm-page-body');"
         " body.scrollTop += el.getBoundingClientRect().top - body.getBoundingClientRect().top - 16; return true;");
    if (name == "settings-certificates") {
      click(".qm-cert-toggle");
      ASSERT_TRUE(shows(".qm-cert-facts"));
    }
    capture(name);
  }

  // A conversation the service never titled, one of whose messages it sent in a form that cannot be read.
  click(".qm-nav-item[data-view=\"conversations\"]");
  ASSERT_TRUE(shows(".qm-conversation-rows button"));
  page("[...document.querySelectorAll('.qm-conversation-rows button')].at(-1).click(); return true;");
  ASSERT_TRUE(shows(".qm-conversation [data-failed=\"message\"]"));
  capture("conversation-untitled");

  // A conversation of 150 answers: opened at its end, the older messages put in the page after it opened; then at its
  // start, the first answers drawn as they came near the view.
  click(".qm-nav-item[data-view=\"conversations\"]");
  ASSERT_TRUE(shows(".qm-conversation-rows button"));
  page("[...document.querySelectorAll('.qm-conversation-rows button')]"
       ".find((row) => row.textContent.includes('Preparação para audiência')).click(); return true;");
  ASSERT_TRUE(eventually([&] { return page("return document.querySelectorAll('.qm-conversation .qm-answer').length;") == 150; }));
  capture("conversation-long");
  page("document.querySelector('.qm-conversation-body').scrollTop = 0; return true;");
  ASSERT_TRUE(shows(".qm-conversation .qm-answer:not([aria-busy]) .qm-markdown p"));
  ASSERT_TRUE(eventually([&] {
    return page("return document.querySelector('.qm-conversation .qm-answer')?.textContent.includes('testemunha 0');") == true;
  }));
  capture("conversation-long-start");

  click(".qm-nav-item.is-recent");
  ASSERT_TRUE(shows(".qm-shell[data-route=\"conversation\"]"));
  ASSERT_TRUE(shows(".qm-answer .qm-citations"));
  capture("conversation");

  // A failure met while a conversation is shown, in the line over its composer.
  EXPECT_TRUE(fakes_->send("emit chat:error " + Json{{"code", "rate_limited"},
                                                      {"message", "Limite de perguntas atingido. Tente novamente em alguns minutos."}}
                                                     .dump()));
  ASSERT_TRUE(shows(".qm-conversation .qm-submit-note"));
  capture("conversation-failure");

  // The composer with attachments in each state: one being read, one refused by the question's picture limit, one
  // whose type is not accepted.
  click(".qm-nav-item[data-view=\"home\"]");
  ASSERT_TRUE(shows(".qm-home textarea"));
  page("const transfer = new DataTransfer();"
       " const add = (name, size, type) => transfer.items.add(new File([new Uint8Array(size)], name, {type}));"
       " add('contrato-locacao.pdf', 4096, 'application/pdf'); add('foto-do-imovel.png', 2097152, 'image/png');"
       " add('planilha-de-custas.xlsx', 2048, '');"
       " const composer = document.querySelector('.qm-composer');"
       " composer.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));"
       " return true;");
  ASSERT_TRUE(shows(".qm-chip.is-registered"));
  capture("home-attachments");
  page("for (const button of document.querySelectorAll('.qm-chip-remove')) button.click(); return true;");

  // A new question on its way while the service has not acknowledged it, then its answer while the assistant works
  // and streams, then its requests.
  EXPECT_TRUE(fakes_->send("hold chat:send"));
  ASSERT_TRUE(fakes_->wait_for_line("holding chat:send", 30s));
  page("const area = document.querySelector('.qm-home textarea');"
       " Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area,"
       " 'Envie ao cliente o resumo do prazo de contestação');"
       " area.dispatchEvent(new Event('input', {bubbles: true}));"
       " area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));"
       " return true;");
  ASSERT_TRUE(shows(".qm-home .qm-composer-sending"));
  capture("home-question-sending");
  EXPECT_TRUE(fakes_->send("release chat:send"));
  ASSERT_TRUE(shows(".qm-conversation .qm-answer-progress"));
  const Json id = page("return document.querySelector('.qm-conversation').dataset.conversation;");
  ASSERT_TRUE(id.is_string());
  const auto emit = [&](const std::string& event, Json payload) {
    payload["conversation_id"] = id;
    EXPECT_TRUE(fakes_->send("emit " + event + " " + payload.dump()));
  };
  emit("chat:tool", {{"tool", "consultar_processo"}, {"args", Json::object()}, {"status", "started"}});
  ASSERT_TRUE(eventually([&] { return page("return document.querySelector('.qm-answer-progress')?.textContent;") ==
                                      " Consultando processo…"; }));
  capture("conversation-tool");
  const std::vector<std::string> tokens{"## Resumo para o cliente\n\n", "O prazo para a **contestação** é de ",
                                        "15 dias úteis, contados da audiência de conciliação.\n\n",
                                        "| Etapa | Data |\n|---|---|\n| Audiência | 10/03 |\n", "| Prazo final | "};
  for (std::size_t seq = 0; seq < tokens.size(); ++seq) emit("chat:token", {{"delta", tokens[seq]}, {"seq", seq}});
  ASSERT_TRUE(shows(".qm-markdown table"));
  capture("conversation-streaming");

  emit("chat:confirm_request",
       {{"confirmation_id", "conf-1"},
        {"tool", "enviar_email"},
        {"summary", {{"to", Json::array({"cliente@exemplo.com.br"})},
                     {"cc", Json::array({"socio@souzalima.adv.br"})},
                     {"subject", "Prazo de contestação"},
                     {"body_preview", "Prezado cliente, o prazo para a contestação termina em 31/03."}}}});
  ASSERT_TRUE(shows(".qm-confirmation"));
  capture("conversation-confirmation");

  const Json windows = Json::array({{{"window_id", 11}, {"app", "Firefox"}, {"title", "PJe — Consulta processual"},
                                     {"available", true}},
                                    {{"window_id", 12}, {"app", "LibreOffice Writer"}, {"title", "peticao.odt"},
                                     {"available", false}}});
  EXPECT_TRUE(fakes_->send("emit desktop:session_request " +
                           Json{{"request_id", "req-1"}, {"windows", windows}, {"expires_at", "2026-12-31T23:00:00Z"},
                                {"defaults", {{"max_rounds", 12}, {"duration_ms", 600000}}}}
                               .dump()));
  ASSERT_TRUE(shows("[data-session-request]"));
  page("const body = document.querySelector('.qm-conversation-body'); body.scrollTop = body.scrollHeight; return true;");
  capture("conversation-session-request");

  EXPECT_TRUE(fakes_->send(
      "emit desktop:session_status " +
      Json{{"uid", "uid-ana"}, {"session_id", "sess-1"}, {"lifecycle", "active"}, {"rounds_used", 3},
           {"max_rounds", 12}, {"deadline_at", "2026-12-31T22:45:00Z"}, {"vision_frames", 5}, {"frames_used", 1},
           {"fullscreen", false},
           {"last_action", {{"tool", "computer__mouse_click"}, {"kind", "action"}, {"state", "ok"},
                            {"digest", "Clicou em \"Autos do processo\""}, {"at", "2026-12-31T22:40:00Z"}}}}
          .dump()));
  ASSERT_TRUE(shows("[data-session-view]"));
  page("const body = document.querySelector('.qm-conversation-body'); body.scrollTop = body.scrollHeight; return true;");
  capture("conversation-session-monitor");

  click(".qm-nav-item[data-view=\"home\"]");
  key("{key: 'k', ctrlKey: true}");
  ASSERT_TRUE(shows(".qm-palette"));
  capture("palette");
  page("const input = document.querySelector('.qm-palette input');"
       " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'silva');"
       " input.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  ASSERT_TRUE(shows(".qm-palette [role=group][aria-label=Caso]"));
  capture("palette-search");
  key("{key: 'k', ctrlKey: true}");

  click(".qm-topbar-actions button[title=\"Notificações\"]");
  ASSERT_TRUE(shows(".qm-notifications"));
  capture("notifications");
  page("document.querySelector('.qm-main').dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); return true;");

  key("{key: ' ', code: 'Space', altKey: true}");
  ASSERT_TRUE(shows(".qm-call-panel .qm-call-start"));
  capture("overlay");
  // A recording from the panel, stopped with nothing said, then the meeting in Reuniões.
  page("document.querySelector('.qm-call-start input').focus(); return true;");
  click(".qm-call-start button");
  ASSERT_TRUE(shows(".qm-call-recording"));
  capture("meetings-panel-recording");
  click(".qm-call-recording button");
  ASSERT_TRUE(shows(".qm-call-panel .qm-call-notice"));
  capture("meetings-panel-nothing-said");
  key("{key: 'Escape'}");
  click(".qm-nav-item[data-view=\"reunioes\"]");
  ASSERT_TRUE(shows(".qm-meetings-item"));
  click(".qm-meetings-item");
  ASSERT_TRUE(shows(".qm-meetings-detail"));
  capture("meetings-detail");
  click(".qm-meetings-delete");
  ASSERT_TRUE(shows(".qm-meetings-confirm"));
  capture("meetings-delete-confirmation");
  click(".qm-meetings-confirm .qm-button.is-secondary");

  // Knowledge: a finding under review in the evidence inspector, and the library.
  click(".qm-nav-item[data-view=\"knowledge\"]");
  click(".qm-kn-screen .qm-tab:nth-child(2)");
  ASSERT_TRUE(shows(".qm-kn-finding"));
  click(".qm-kn-finding");
  ASSERT_TRUE(shows(".qm-kn-evidence"));
  capture("knowledge-review");
  click(".qm-kn-screen .qm-tab:nth-child(3)");
  ASSERT_TRUE(shows(".qm-kn-library-item"));
  capture("knowledge-library");

  // Signatures: the composer with an office PDF, then its pages in the field editor with a field placed.
  click(".qm-nav-item[data-view=\"signatures\"]");
  ASSERT_TRUE(shows(".qm-sig-row"));
  click(".qm-sig-intro button");
  ASSERT_TRUE(shows(".qm-sig-composer option[value=\"od-contrato\"]"));
  page("const select = document.querySelector('.qm-sig-composer select');"
       " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'od-contrato');"
       " select.dispatchEvent(new Event('change', {bubbles: true}));"
       " document.querySelector('.qm-sig-contact').click(); return true;");
  ASSERT_TRUE(shows(".qm-sig-chosen"));
  capture("signatures-composer");
  page("[...document.querySelectorAll('.qm-sig-composer button')].find((b) => b.textContent.includes('Posicionar'))"
       ".click(); return true;");
  ASSERT_TRUE(shows(".qm-sig-page img"));
  page("for (const chip of document.querySelectorAll('.qm-sig-chip')) { if (chip.textContent !== 'Assinatura') continue;"
       " chip.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); break; }"
       " return true;");
  ASSERT_TRUE(shows(".qm-sig-field"));
  capture("signatures-editor");
  key("{key: 'Escape'}");
  page("document.querySelector('.qm-sig-editor')?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
       " return true;");

  // Signing out brings the sign-in page back; a user without a profile meets the first-run wizard.
  click(".qm-topbar-actions button[title=\"Sair da sessão\"]");
  ASSERT_TRUE(shows("#login-email"));
  sign_in(kWithoutProfile);
  ASSERT_TRUE(shows("#wizard-heading"));
  capture("gate-wizard");
}

// The documents screen in its states: a PDF's page and an image in the viewer, a failed document with its actions, the
// status filter, files dragged over the list, a refused upload, and a search that finds nothing.
TEST_F(Screens, TheDocumentsScreen) {
  size_page_area();
  page("localStorage.setItem('quillmora.onboarding.completed.uid-ana', '1'); return true;");
  sign_in(kSeeded);
  ASSERT_TRUE(shows(".qm-shell")) << fakes_->report() << run_->stderr_text();
  click(".qm-nav-item[data-view=\"documents\"]");
  ASSERT_TRUE(shows(".qm-docs-row.is-selected[data-document=\"doc-contrato\"]"));
  ASSERT_TRUE(shows(".qm-docs-outline"));
  // The contract's first page, drawn by the page itself (the web view has no PDF reader of its own).
  ASSERT_TRUE(shows("aside.qm-docs-viewer .qm-docs-pdf-page img"));
  // The first grab after signing in can still hold the window's frame from before; the second is the screen's.
  capture("documents-pdf");
  capture("documents-pdf");

  click(".qm-docs-row[data-document=\"doc-procuracao\"]");
  ASSERT_TRUE(shows("aside.qm-docs-viewer img"));
  capture("documents-image");

  click(".qm-docs-row[data-document=\"doc-laudo\"]");
  click(".qm-docs-row[data-document=\"doc-laudo\"] .qm-docs-more");
  ASSERT_TRUE(shows(".qm-docs-row[data-document=\"doc-laudo\"] [role=menu]"));
  capture("documents-failed-actions");
  page("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");

  // At the 1280-pixel page area the search field holds its whole placeholder.
  EXPECT_EQ(page("await document.fonts.ready; const input = document.querySelector('.qm-docs-search input');"
                 " const style = getComputedStyle(input); const context = document.createElement('canvas').getContext('2d');"
                 " context.font = style.font; return context.measureText(input.placeholder).width <="
                 " input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);"),
            true);

  click(".qm-docs-toolbar .qm-docs-tool");
  ASSERT_TRUE(shows(".qm-docs-toolbar [role=menu]"));
  capture("documents-filter-menu");
  page("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");

  // Files dragged over the list, then dropped: one the upload refuses stays as a row with its reason.
  page("const transfer = new DataTransfer();"
       " transfer.items.add(new File(['MZ'], 'planilha de honorários.xlsx', {type: 'application/vnd.ms-excel'}));"
       " window.__qmDropped = transfer;"
       " document.querySelector('.qm-docs-list').dispatchEvent(new DragEvent('dragenter', {bubbles: true,"
       " cancelable: true, dataTransfer: transfer})); return true;");
  ASSERT_TRUE(shows(".qm-docs-drop.is-active"));
  capture("documents-dragging");
  page("document.querySelector('.qm-docs-list').dispatchEvent(new DragEvent('drop', {bubbles: true,"
       " cancelable: true, dataTransfer: window.__qmDropped})); return true;");
  ASSERT_TRUE(shows(".qm-docs-row.is-upload.is-failed"));
  capture("documents-upload-refused");
  click(".qm-docs-row.is-upload .qm-docs-icon-button");

  page("const input = document.querySelector('.qm-docs-search input');"
       " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'sentença');"
       " input.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  ASSERT_TRUE(shows(".qm-docs-empty"));
  capture("documents-no-match");
}

}  // namespace
