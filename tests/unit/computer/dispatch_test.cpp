// execute_tool: the one-time platform set-up, the pause rule, browser refusals and unrouted names; window.list and
// screen.capture in both modes with their refusals, budget and listing effects.
#include <turbojpeg.h>

#include <functional>
#include <thread>

#include "common/hashing.hpp"
#include "desktop_fixture.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/windows.hpp"

namespace qm::computer::testing {
namespace {

using Dispatch = DesktopTest;

// Set-up is counted by the fake's prepare_count: it is zero before any call, and an unknown tool
// name already raises it to one, so preparation runs before the name is looked up.
TEST_F(Dispatch, PlatformSetUpRunsOnceBeforeTheFirstNameIsExamined) {
  EXPECT_EQ(desktop.prepare_count, 0);
  EXPECT_EQ(outcome(call("no.such.tool")), refusal(ErrorCode::unknown_tool, "Ferramenta desconhecida no executor local: no.such.tool"));
  EXPECT_EQ(desktop.prepare_count, 1);
  // Later calls that succeed, a resume and a listing, leave the count at one, so set-up is not
  // repeated per call.
  ASSERT_TRUE(call("session.resume"));
  ASSERT_TRUE(call("window.list"));
  EXPECT_EQ(desktop.prepare_count, 1);
}

// Two executors share one FakeDesktop and each makes its first call on its own thread. A count of
// one shows that set-up is not repeated per executor, even when both start at once and one call is
// refused for an empty name.
TEST_F(Dispatch, FirstCallsRacingFromTwoConnectionsSetUpOnce) {
  FakeDesktop shared;
  ComputerExecutor first(shared, registry);
  ComputerExecutor second(shared, registry);
  // Results are discarded because only the side effect on prepare_count is checked.
  std::thread a([&] { (void)first.execute_tool("session.resume", Json::object()); });
  std::thread b([&] { (void)second.execute_tool("", Json::object()); });
  a.join();
  b.join();
  EXPECT_EQ(shared.prepare_count, 1);
}

// Under "paused" or "taken_over", most names get the pause refusal, even unknown or empty ones.
// browser.tabs and browser.read_page get the browser refusal, so they are judged before the pause
// rule. window.list, screen.capture and find_element pass the gate and fail only on their own
// arguments.
TEST_F(Dispatch, PauseRuleBrowserNamesAndUnroutedNames) {
  const std::string paused = refusal(ErrorCode::session_paused, msg::session_paused);
  const std::string taken = refusal(ErrorCode::session_taken_over, msg::session_taken_over);
  const std::string browser = refusal(ErrorCode::not_supported, msg::browser_not_supported);
  struct Case {
    std::string_view pause_mode;  // "" = active, "-" = stopped
    std::string_view tool;
    std::string expected;
  };
  // Stopping does not block tools: mouse.click reaches its element_ref check. Names are
  // case-sensitive. "browser" without a dot is a plain unknown name, while "browser." and
  // "browser.Tabs" get the bridge's own unknown-name message.
  const Case cases[] = {
      {"paused", "mouse.click", paused},
      {"paused", "keyboard.key", paused},
      {"paused", "window.focus", paused},
      {"paused", "application.open", paused},
      {"paused", "browser.navigate", paused},
      {"paused", "browser.tabs", browser},
      {"paused", "browser.read_page", browser},
      {"paused", "no.such", paused},
      {"paused", "", paused},
      {"paused", "window.list", R"({"count":0,"windows":[]})"},
      {"paused", "screen.capture", refusal(ErrorCode::invalid_arguments, msg::capture_metadata_window_id)},
      {"paused", "find_element", refusal(ErrorCode::invalid_arguments, "window_id é obrigatório e deve ser um inteiro.")},
      {"taken_over", "keyboard.type", taken},
      {"taken_over", "", taken},
      {"taken_over", "browser.click", taken},
      {"taken_over", "browser.tabs", browser},
      {"-", "mouse.click", refusal(ErrorCode::invalid_arguments, "element_ref é obrigatório e deve ser um inteiro.")},
      {"", "no.such", refusal(ErrorCode::unknown_tool, "Ferramenta desconhecida no executor local: no.such")},
      {"", "", refusal(ErrorCode::unknown_tool, "Ferramenta desconhecida no executor local: ")},
      {"", "Window.List", refusal(ErrorCode::unknown_tool, "Ferramenta desconhecida no executor local: Window.List")},
      {"", "browser", refusal(ErrorCode::unknown_tool, "Ferramenta desconhecida no executor local: browser")},
      {"", "browser.", refusal(ErrorCode::unknown_tool, "Ferramenta browser desconhecida na ponte local: browser.")},
      {"", "browser.Tabs", refusal(ErrorCode::unknown_tool, "Ferramenta browser desconhecida na ponte local: browser.Tabs")},
      {"", "browser.type", browser},
      {"", "browser.scroll", browser},
  };
  // Each case sets the session state itself before its call, so a case does not depend on the one
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pause_mode) + " / " + std::string(c.tool));
    if (c.pause_mode == "-") {
      ASSERT_TRUE(call("session.stop"));
    } else if (c.pause_mode.empty()) {
      ASSERT_TRUE(call("session.resume"));
    } else {
      // The mode is spliced into the JSON, so "paused" becomes {"mode":"paused"}.
      ASSERT_TRUE(call("session.pause", std::string(R"({"mode":")") + std::string(c.pause_mode) + "\"}"));
    }
    // The call uses the default "{}" arguments, so refusals that name a missing argument come from
    // argument checks after the gate.
    EXPECT_EQ(outcome(call(c.tool)), c.expected);
  }
}

// Windows 12 (empty title), 13 (not visible), 14 (cloaked) and 15 (zero width) are left out.
// Window 16 (minimised) stays with available false. Windows 17 and 18 stay, and their bundle_id is
// null, giving a count of 4 in enumeration order.
TEST_F(Dispatch, WindowListKeepsQualifyingWindowsInEnumerationOrder) {
  // Negative origins such as -8 are reported as they are; app "EXCEL" comes from the path with
  // ".EXE" removed.
  desktop.add_window(11, "Planilha — Relatório", {-8, -8, 1936, 1056}).image_path = "C:\\Office\\EXCEL.EXE";
  desktop.add_window(12, "", {0, 0, 100, 100});
  desktop.add_window(13, "invisível", {0, 0, 100, 100}).visible = false;
  desktop.add_window(14, "noutra área", {0, 0, 100, 100}).cloaked = true;
  desktop.add_window(15, "sem área", {0, 0, 0, 100});
  auto& minimised = desktop.add_window(16, "minimizada", {-32000, -32000, 160, 28});
  minimised.minimised = true;
  minimised.image_path = "/opt/tool/Tool.Exe";
  auto& no_owner = desktop.add_window(17, "sem dono", {10, 20, 30, 40});
  // With no owning process the record still appears, with a null bundle_id and an empty app.
  no_owner.pid.reset();
  desktop.add_window(18, "caminho ilegível", {1, 2, 3, 4}).image_path.reset();
  // The three-byte title has two ill-formed bytes, and each becomes one U+FFFD in the listed
  // title.
  desktop.window(18).title = std::string("t\xff\xfe", 3);

  EXPECT_EQ(outcome(call("window.list")),
            R"({"count":4,"windows":[)"
            R"({"app":"EXCEL","available":true,"bounds":{"height":1056.0,"width":1936.0,"x":-8.0,"y":-8.0},"bundle_id":"C:\\Office\\EXCEL.EXE","title":"Planilha — Relatório","window_id":11},)"
            R"({"app":"Tool","available":false,"bounds":{"height":28.0,"width":160.0,"x":-32000.0,"y":-32000.0},"bundle_id":"/opt/tool/Tool.Exe","title":"minimizada","window_id":16},)"
            R"({"app":"","available":true,"bounds":{"height":40.0,"width":30.0,"x":10.0,"y":20.0},"bundle_id":null,"title":"sem dono","window_id":17},)"
            R"({"app":"","available":true,"bounds":{"height":4.0,"width":3.0,"x":1.0,"y":2.0},"bundle_id":null,"title":"t��","window_id":18}]})");
  // listed_window_count reflects the last successful listing.
  EXPECT_EQ(executor->listed_window_count(), 4u);

  // An enumeration error is refused with the code printed in hex, for example 0x80070005.
  desktop.enumeration_error = 0x80070005;
  EXPECT_EQ(outcome(call("window.list")),
            refusal(ErrorCode::desktop_error, "o servidor X abortou a enumeração de janelas (erro 0x80070005)."));
  // A failed listing leaves the earlier listing of 4 in place.
  EXPECT_EQ(executor->listed_window_count(), 4u);
  desktop.enumeration_error.reset();
  // Once every window is removed, an empty listing replaces the stored one and the count drops to
  // 0.
  for (WindowId id : {11, 12, 13, 14, 15, 16, 17, 18}) desktop.remove_window(id);
  EXPECT_EQ(outcome(call("window.list")), R"({"count":0,"windows":[]})");
  EXPECT_EQ(executor->listed_window_count(), 0u);
}

// The app name is the part after the last '/' or '\'. A trailing ".exe" in any letter case is
// removed, while ".exe.bak" is kept. "/x/.exe" and "/usr/bin/" both give "".
TEST(WindowRecords, AppNameIsTheFileNameWithoutExe) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Windows\\notepad.exe", "notepad"}, {"C:\\Office\\EXCEL.EXE", "EXCEL"}, {"/opt/Tool.Exe", "Tool"},
      {"/tmp/setup.exe.bak", "setup.exe.bak"}, {"/usr/bin/runner", "runner"},    {"/x/.exe", ""},
      {"a/b\\c.exe", "c"},                      {"plain", "plain"},              {"/usr/bin/", ""},
  };
  for (const auto& [path, app] : cases) EXPECT_EQ(app_name_from_path(path), app) << path;
}

// Bounds are {x, y, width, height}. 1.125 becomes 1.13, -1.125 becomes -1.13 and 12.3456 becomes
// 12.35, keys come out in alphabetical order, and whole numbers print with ".0".
TEST(WindowRecords, BoundsAreRoundedHalfAwayFromZeroToHundredths) {
  EXPECT_EQ(json_text(bounds_json({1.125, -1.125, 12.3456, 100})),
            R"({"height":100.0,"width":12.35,"x":1.13,"y":-1.13})");
}

TEST_F(Dispatch, MetadataCaptureAnswersTheLiveRecordOrTheStoredOneAsUnavailable) {
  grant_form_desktop();
  const std::string metadata = refusal(ErrorCode::invalid_arguments, msg::capture_metadata_window_id);
  // A missing window_id, non-object arguments, a string id and 12.0 all get the same metadata
  // refusal. A mode of 7 or null is not refused as a mode.
  EXPECT_EQ(outcome(call("screen.capture")), metadata);
  EXPECT_EQ(outcome(call("screen.capture", "[100]")), metadata);
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":7,"window_id":"100"})")), metadata);
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":null,"window_id":12.0})")), metadata);
  // A mode string is matched case-sensitively, so "PIXELS" is refused as a mode, and the message
  // says no frame is taken.
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"PIXELS","window_id":100})")),
            refusal(ErrorCode::invalid_arguments,
                    "screen.capture aceita mode \"metadata\" ou \"pixels\"; 'PIXELS' não é um modo. Nenhum quadro é "
                    "capturado."));
  // -5 passes the type check and is then refused as outside the granted windows.
  EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":-5})")),
            refusal(ErrorCode::forbidden_target, "A janela -5 não está entre as concedidas pelo advogado nesta sessão; "
                                                 "nenhuma janela fora do escopo concedido é lida."));

  // The live record is returned, so the edited title shows. ask and scope are ignored in metadata
  // mode.
  desktop.window(100).title = "Formulário editado";
  EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":100,"ask":"ignored","scope":"bogus"})")),
            R"({"app":"fake-app","available":true,"bounds":{"height":600.0,"width":800.0,"x":100.0,"y":50.0},)"
            R"("bundle_id":"/usr/bin/fake-app","title":"Formulário editado","window_id":100})");
  // After the window closes, the stored listing record is returned with available false and the
  // old title.
  desktop.remove_window(100);
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"metadata","window_id":100})")),
            R"({"app":"fake-app","available":false,"bounds":{"height":600.0,"width":800.0,"x":100.0,"y":50.0},)"
            R"("bundle_id":"/usr/bin/fake-app","title":"Formulário de teste","window_id":100})");
  // A metadata capture keeps the window listed and spends no frame; four remain under the default
  // grant.
  EXPECT_TRUE(executor->is_listed(100));
  EXPECT_EQ(executor->frames_left(), 4u);
}

TEST_F(Dispatch, PixelsRefusalsComeInOrderAndSpendNothing) {
  // Before any grant, a full-screen request gets fullscreen_no_session.
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","scope":"fullscreen"})")),
            refusal(ErrorCode::forbidden_target, msg::fullscreen_no_session));
  grant_form_desktop();
  const std::string ask = refusal(ErrorCode::invalid_arguments, msg::capture_ask);
  const std::string window_scope = refusal(ErrorCode::invalid_arguments, msg::capture_window_scope_id);
  // Checks run in this order. ask comes first: missing, blank (including U+3000 and U+2003) or
  // non-string asks are refused, even when scope is invalid. Then the scope value is checked, then
  // window_id, which must be an integer: string ids and 2^63 fail. Then the grant is checked, then
  // full-screen permission, which ignores window_id.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"mode":"pixels"})", ask},
      {R"({"mode":"pixels","ask":" \u3000\u2003\n"})", ask},
      {R"({"mode":"pixels","ask":7,"window_id":100})", ask},
      {R"({"mode":"pixels","scope":"desktop"})", ask},
      {R"({"mode":"pixels","ask":"q","scope":"desktop"})",
       refusal(ErrorCode::invalid_arguments,
               "screen.capture mode \"pixels\" aceita scope \"window\" ou \"fullscreen\"; 'desktop' não é um escopo.")},
      {R"({"mode":"pixels","ask":"q"})", window_scope},
      {R"({"mode":"pixels","ask":"q","scope":3,"window_id":"100"})", window_scope},
      {R"({"mode":"pixels","ask":"q","window_id":9223372036854775808})", window_scope},
      {R"({"mode":"pixels","ask":"q","window_id":300})",
       refusal(ErrorCode::forbidden_target, "A janela 300 não está entre as concedidas pelo advogado nesta sessão; "
                                            "nenhuma janela fora do escopo concedido é lida.")},
      {R"({"mode":"pixels","ask":"q","scope":"fullscreen","window_id":"ignored"})",
       refusal(ErrorCode::fullscreen_not_granted, msg::fullscreen_not_granted)},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(outcome(call("screen.capture", args)), expected);
    // None of these refusals spends a frame or sets last_frame.
    EXPECT_EQ(executor->frames_left(), 4u);
    EXPECT_FALSE(executor->last_frame());
  }
}

TEST_F(Dispatch, PixelsOfAWindowAnswersTheFrameAndKeepsItsGeometry) {
  grant_form_desktop();
  desktop.window(100).title = "renomeada";
  // The ask is echoed verbatim, padding included, although the blank check looks past white space.
  auto frame = call("screen.capture", R"({"mode":"pixels","ask":"  onde está Enviar? ","window_id":100})");
  ASSERT_TRUE(frame) << outcome(frame);

  // data_url is a base64 JPEG, and "bytes" equals the decoded length.
  const std::string data_url = (*frame)["data_url"];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(data_url.substr(0, prefix.size()), prefix);
  auto jpeg = base64_decode(std::string_view(data_url).substr(prefix.size()));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ((*frame)["bytes"], jpeg->size());
  // The JPEG header is read to confirm that the image is 800x600, the window's size.
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  ASSERT_EQ(tjDecompressHeader3(decoder, jpeg->data(), jpeg->size(), &width, &height, &subsampling, &colourspace), 0);
  tjDestroy(decoder);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);

  // The variable fields are removed so the rest can be compared literally; frames_left falls from
  // 4 to 3.
  frame->erase("data_url");
  frame->erase("bytes");
  EXPECT_EQ(json_text(*frame),
            R"({"ask":"  onde está Enviar? ","bounds":{"height":600.0,"width":800.0,"x":100.0,"y":50.0},)"
            R"("format":"jpeg","frames_left":3,"height":600,"image_space":{"height":600,"width":800},"mode":"pixels",)"
            R"("note":")" + std::string(msg::capture_note) + R"(","scope":"window","width":800,"window_id":100})");
  // last_frame keeps the window id, bounds and image width of the capture.
  ASSERT_TRUE(executor->last_frame());
  EXPECT_EQ(executor->last_frame()->window_id, 100);
  EXPECT_EQ(executor->last_frame()->bounds, (Bounds{100, 50, 800, 600}));
  EXPECT_EQ(executor->last_frame()->image_width, 800u);
  // The capture's listing replaced the stored one.
  auto metadata = call("screen.capture", R"({"window_id":100})");
  ASSERT_TRUE(metadata);
  EXPECT_EQ((*metadata)["title"], "renomeada");
}

// A granted window that has closed is refused as target_gone. No frame is spent, and the window
// leaves the listing.
TEST_F(Dispatch, PixelsOfAClosedWindowDropItFromTheListingWithoutSpendingAFrame) {
  grant_form_desktop();
  desktop.remove_window(200);
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":200})")),
            refusal(ErrorCode::target_gone,
                    "A janela 200 desapareceu entre a concessão e a captura de pixels; nenhum quadro é enviado."));
  EXPECT_EQ(executor->frames_left(), 4u);
  EXPECT_FALSE(executor->is_listed(200));
  // Once unlisted, the window is refused by the listing check, whose message differs from the
  // grant refusal.
  EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":200})")),
            refusal(ErrorCode::forbidden_target,
                    "A janela 200 não foi listada por window.list nesta sessão; nenhuma janela fora do escopo listado "
                    "é lida."));
}

TEST_F(Dispatch, FailedWindowCapturesSpendTheirFrameAndKeepTheLastFrame) {
  // vision_frames 20 raises the budget so that the failing cases cannot run out of frames.
  grant_form_desktop(R"({"scope":{"window_ids":[100,200],"vision_frames":20}})");
  ASSERT_TRUE(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})"));
  struct Case {
    std::function<void(FakeDesktop::Window&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {[](auto& w) { w.geometry_readable = false; },
       refusal(ErrorCode::capture_unavailable,
               "O servidor X não expôs geometria para a janela 200; nenhum quadro é enviado.")},
      {[](auto& w) { w.rect->x = 1920; },
       refusal(ErrorCode::capture_unavailable,
               "A janela 200 está fora da área de trabalho visível (nenhum monitor a cobre); nenhum quadro é enviado. "
               "Mova a janela para dentro de um monitor e capture de novo.")},
      {[](auto& w) { w.capture_refused = true; },
       refusal(ErrorCode::capture_unavailable,
               "O servidor X não compôs a janela 200 (XGetImage recusou — fechada entre o listing e a captura, ou sem "
               "conteúdo para enquadrar); nenhum quadro é enviado.")},
      {[](auto& w) { w.owner_uid = 0; },
       refusal(ErrorCode::not_granted,
               "A janela pertence a um processo de outro usuário que não o do Quillmora (ex.: executado como root); "
               "nenhuma ação é lida ou postada sobre ela. O Quillmora não se auto-eleva — encerre a janela "
               "privilegiada ou execute o Quillmora como o mesmo usuário se o trabalho exigir isso.")},
  };
  // Each failing case is expected to cost exactly one frame, counted down from here.
  std::uint64_t frames = executor->frames_left();
  for (const Case& c : cases) {
    auto& window = desktop.window(200);
    // The window is copied and restored around each change, so each case sees only its own fault.
    const FakeDesktop::Window saved = window;
    c.change(window);
    EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":200})")), c.expected);
    EXPECT_EQ(executor->frames_left(), --frames);
    // Failures keep the earlier successful frame of window 100 as last_frame.
    EXPECT_EQ(executor->last_frame()->window_id, 100);
    window = saved;
  }
  // The fake's screen is replaced with one only 1 unit wide, which the executor reports as null
  // desktop metrics.
  desktop.screen = {0, 0, 1, 1080};
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","scope":"fullscreen"})")),
            refusal(ErrorCode::fullscreen_not_granted, msg::fullscreen_not_granted));
  // The update drops window 200 from the scope and adds full-screen permission.
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[100],"fullscreen":true}})"));
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","scope":"fullscreen"})")),
            refusal(ErrorCode::capture_unavailable,
                    "O servidor X não expôs a área de trabalho virtual (métricas nulas); nenhum quadro é enviado."));
  // The count goes from fifteen to three across the update, so the new scope replaced the budget
  // rather than keeping what was left.
  EXPECT_EQ(executor->frames_left(), 3u);
}

// A full-screen frame clears the last_frame set by the window capture before it. Its window_id is
// null even when one is passed. Its image is 1280x720 for 1920x1080 bounds, a factor of 2/3.
TEST_F(Dispatch, FullScreenCaptureLeavesNoFrameForPointActions) {
  grant_form_desktop(R"({"scope":{"window_ids":[100,200],"fullscreen":true}})");
  ASSERT_TRUE(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})"));
  auto screen = call("screen.capture", R"({"mode":"pixels","ask":"q","scope":"fullscreen","window_id":100})");
  ASSERT_TRUE(screen) << outcome(screen);
  EXPECT_EQ((*screen)["window_id"], nullptr);
  EXPECT_EQ((*screen)["scope"], "fullscreen");
  EXPECT_EQ(json_text((*screen)["bounds"]), R"({"height":1080.0,"width":1920.0,"x":0.0,"y":0.0})");
  EXPECT_EQ(json_text((*screen)["image_space"]), R"({"height":720,"width":1280})");
  EXPECT_FALSE(executor->last_frame());
  // With no window frame, coordinates are refused as no_visual_frame, and the message repeats them
  // as 10 and 20.5.
  EXPECT_EQ(outcome(call("mouse.click", R"({"window_id":100,"x":10,"y":20.5})")),
            refusal(ErrorCode::no_visual_frame,
                    "As coordenadas (10, 20.5) não resolvem: esta sessão ainda não capturou a janela 100 em mode "
                    "\"pixels\". Coordenadas só existem como ponto de um quadro devolvido por screen.capture(mode "
                    "pixels) desta janela — capture primeiro; nenhum evento é postado."));
}

}  // namespace
}  // namespace qm::computer::testing
