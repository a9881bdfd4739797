// The mouse and keyboard tools in their two lanes, every check in its order, the safety checks made right before
// input reaches the desktop, and window.focus and application.open.
#include "desktop_fixture.hpp"
#include "gate/computer/messages.hpp"

namespace qm::computer::testing {
namespace {

// The same foreign-owner refusal as in elements_test, expected wherever the window belongs to
// another user or a desktop read is refused with access_denied.
const std::string foreign =
    "not_granted: A janela pertence a um processo de outro usuário que não o do Quillmora (ex.: executado como "
    "root); nenhuma ação é lida ou postada sobre ela. O Quillmora não se auto-eleva — encerre a janela privilegiada "
    "ou execute o Quillmora como o mesmo usuário se o trabalho exigir isso.";
// Answered whenever a tool would touch a password field, before any event is posted.
const std::string secret_field = refusal(
    ErrorCode::credential_field,
    "O alvo é um campo de credencial (AXSecureTextField): o Quillmora não lê nem preenche campos de senha — nem os "
    "digita, nem os clica. Peça ao advogado que preencha este campo manualmente.");
// The refusal when the keyboard focus is not on an element of window 100 at the moment keys would
// go out.
const std::string focus_elsewhere = refusal(
    ErrorCode::target_gone,
    "O foco do teclado não ficou na janela 100 concedida (outra janela o tomou ou nenhum elemento dela o recebeu); "
    "nenhuma tecla é postada. Traga a janela à frente (window.focus) e tente de novo.");

// Grants windows 100 and 200 with vision_frames 50 and makes window 100 active; only window 100 is
// ever captured through capture_form, so coordinates on window 200 have no frame.
class Lanes : public DesktopTest {
 protected:
  void SetUp() override {
    grant_form_desktop(R"({"scope":{"window_ids":[100,200],"vision_frames":50}})");
    desktop.active = 100;
  }
  // The frame of window 100 is 800 × 600 at (100, 50): image points map onto the screen shifted by (100, 50).
  void capture_form() { ASSERT_TRUE(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})")); }
  // Builds the request by plain concatenation, so the query must not contain a quote or a
  // backslash.
  void find(std::string_view query) {
    ASSERT_TRUE(call("find_element", std::string(R"({"window_id":100,"query":")") + std::string(query) + "\"}"));
  }
};

// Coordinate arguments are refused in a fixed order: coordinates on a tool without that lane, then
// window_id, then x and y as numbers, then both lanes at once, then scope, the frame, the point's
// range, and last the tool's own arguments. None of these refusals posts, activates or registers
// anything.
TEST_F(Lanes, CoordinateArgumentsAreCheckedInOrderBeforeAnyEvent) {
  capture_form();
  auto coordinate = [](std::string_view key) {
    return refusal(ErrorCode::invalid_arguments, std::string(key) + " é obrigatório no braço de coordenadas e deve ser um número.");
  };
  const std::string window_id = refusal(ErrorCode::invalid_arguments, msg::coordinate_window_id);
  // The {} placeholders receive the point as sent. The frame of window 100 is 800 × 600, and
  // values below 0 or beyond the width or height (800.5, 600.01) are refused.
  const std::string outside =
      "outside_scope: O ponto ({}, {}) está fora do quadro de pixels da janela 100 (imagem de 800 × 600 px): "
      "coordenadas fora da janela concedida nunca são postadas.";
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string expected;
  };
  // A coordinate key counts by its presence alone: "point":null is enough to refuse keyboard.key,
  // "point":[1,2] is no x, an element_ref beside x still leaves window_id as the first missing
  // argument, and element_ref null beside a full point counts as a second lane.
  const Case cases[] = {
      {"mouse.move", R"({"x":1})",
       refusal(ErrorCode::invalid_arguments, "As coordenadas só existem em mouse.click, mouse.scroll e keyboard.type — "
                                             "'mouse.move' aceita apenas element_ref. Nenhum evento é postado.")},
      {"keyboard.key", R"({"point":null,"element_ref":1})",
       refusal(ErrorCode::invalid_arguments, "As coordenadas só existem em mouse.click, mouse.scroll e keyboard.type — "
                                             "'keyboard.key' aceita apenas element_ref. Nenhum evento é postado.")},
      {"mouse.click", R"({"point":[1,2],"window_id":100})", coordinate("x")},
      {"mouse.click", R"({"x":1,"y":2})", window_id},
      {"mouse.click", R"({"element_ref":1,"x":1})", window_id},
      {"mouse.scroll", R"({"window_id":"100","x":1,"y":2})", window_id},
      {"mouse.click", R"({"window_id":100,"x":"1","y":2})", coordinate("x")},
      {"keyboard.type", R"({"window_id":100,"x":1})", coordinate("y")},
      {"mouse.click", R"({"window_id":100,"x":1,"y":2,"element_ref":null})",
       refusal(ErrorCode::invalid_arguments, msg::choose_one_lane)},
      {"mouse.click", R"({"window_id":300,"x":1,"y":2})",
       refusal(ErrorCode::forbidden_target, "A janela 300 não está entre as concedidas pelo advogado nesta sessão; "
                                            "nada fora do escopo concedido é lido ou tocado.")},
      {"mouse.click", R"({"window_id":200,"x":1,"y":2.5})",
       refusal(ErrorCode::no_visual_frame,
               "As coordenadas (1, 2.5) não resolvem: esta sessão ainda não capturou a janela 200 em mode \"pixels\". "
               "Coordenadas só existem como ponto de um quadro devolvido por screen.capture(mode pixels) desta janela "
               "— capture primeiro; nenhum evento é postado.")},
      {"mouse.click", R"({"window_id":100,"x":-0.1,"y":2})", fill(outside, {"-0.1", "2"})},
      {"mouse.click", R"({"window_id":100,"x":800.5,"y":2})", fill(outside, {"800.5", "2"})},
      {"keyboard.type", R"({"window_id":100,"x":1,"y":600.01,"text":"a"})", fill(outside, {"1", "600.01"})},
      {"mouse.scroll", R"({"window_id":100,"x":10,"y":60,"amount":0})",
       refusal(ErrorCode::invalid_arguments, "mouse.scroll: amount fora de 1–50 linhas (0); nenhum evento de rolagem é postado.")},
      {"mouse.scroll", R"({"window_id":100,"x":10,"y":60,"direction":"UP"})",
       refusal(ErrorCode::invalid_arguments, "mouse.scroll aceita direction up|down|left|right; 'UP' não é uma direção.")},
      {"keyboard.type", R"({"window_id":100,"x":10,"y":60})", refusal(ErrorCode::invalid_arguments, msg::type_text)},
      {"keyboard.type", R"({"window_id":100,"x":10,"y":60,"text":""})", refusal(ErrorCode::invalid_arguments, msg::type_text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
    EXPECT_EQ(outcome(call(c.tool, c.args)), c.expected);
  }
  EXPECT_TRUE(desktop.events.empty());
  EXPECT_TRUE(desktop.activations.empty());
  EXPECT_EQ(registry.size(), 0u);
}

// The live checks are raised one at a time, each cleared before the next: owning pid, frame
// geometry against the live window, owner, who holds the screen point, the accessibility element
// at the point, live geometry present, and the window still open.
TEST_F(Lanes, CoordinateDesktopChecksComeInOrder) {
  capture_form();
  const std::string_view click = R"({"window_id":100,"x":10,"y":60})";
  auto& form = desktop.window(100);

  // Without a pid the window has no owning app; window.list refreshes the session's view before
  // the click is refused, and again after the pid returns.
  form.pid.reset();
  ASSERT_TRUE(call("window.list"));
  EXPECT_EQ(outcome(call("mouse.click", click)),
            refusal(ErrorCode::target_gone, "A janela 100 não tem app dono identificável (pid indisponível); a árvore "
                                            "de acessibilidade não pode ser lida dela."));
  form.pid = 4242;
  ASSERT_TRUE(call("window.list"));

  // Moving the window 2 pixels from the captured 100,50 makes the old point stale; the message
  // lists both the captured and the live geometry.
  form.rect->x = 102;
  EXPECT_EQ(outcome(call("mouse.click", click)),
            refusal(ErrorCode::target_gone,
                    "A janela 100 mudou de lugar ou tamanho desde o quadro de pixels (geometria do quadro 100,50×800,600; "
                    "viva 102,50×800,600): o ponto antigo não resolve mais sobre a janela concedida; capture um novo "
                    "quadro, nenhum evento é postado."));
  form.rect = ScreenRect{101, 49, 801, 599};  // one pixel in every value still resolves
  // The click still lands at (110, 110): image (10, 60) plus the captured origin (100, 50), not
  // the live one.
  EXPECT_TRUE(call("mouse.click", click));
  EXPECT_EQ(desktop.events, click_at(110, 110));
  desktop.events.clear();
  form.rect = ScreenRect{100, 50, 800, 600};

  form.owner_uid = 0;
  EXPECT_EQ(outcome(call("mouse.click", click)), foreign);
  form.owner_uid.reset();

  // A window raised over (110, 110) takes the point; minimising it afterwards clears the way for
  // the checks that follow.
  auto& popup = desktop.add_window(300, "Aviso", {105, 105, 50, 50});
  desktop.raise(300);
  EXPECT_EQ(outcome(call("mouse.click", click)),
            refusal(ErrorCode::target_gone,
                    "O ponto (110, 110) da tela não pertence à janela 100 agora (outra janela o cobre ou a janela saiu "
                    "dali): nada fora da janela concedida é tocado. Traga-a à frente (window.focus) e capture um novo "
                    "quadro; nenhum evento é postado."));
  popup.minimised = true;

  // A failed lookup of the element at the point is target_gone with the code in hex; access_denied
  // gives the foreign-owner refusal instead.
  desktop.point_fault = AxFault{AxFault::Kind::failed, 0x80004005};
  EXPECT_EQ(outcome(call("mouse.click", click)),
            refusal(ErrorCode::target_gone,
                    "Nenhum elemento de acessibilidade (AT-SPI) responde no ponto (110, 110) (erro AT-SPI 0x80004005): "
                    "a máquina não confirma o que existe ali e nada é postado às cegas."));
  desktop.point_fault = AxFault{AxFault::Kind::access_denied, 0x80070005};
  EXPECT_EQ(outcome(call("mouse.click", click)), foreign);
  desktop.point_fault.reset();

  // Zero width counts as no live geometry; unreadable geometry and a removed window both read as
  // closed.
  form.rect->width = 0;
  EXPECT_EQ(outcome(call("mouse.click", click)),
            refusal(ErrorCode::target_gone, "A janela 100 não expõe geometria viva agora; o ponto do quadro antigo não "
                                            "resolve sobre ela — capture um novo quadro, nenhum evento é postado."));
  form.geometry_readable = false;
  const std::string closed = refusal(ErrorCode::target_gone,
                                     "A janela 100 não está mais aberta na área de trabalho (fechou desde o quadro de "
                                     "pixels); nenhum evento é postado.");
  EXPECT_EQ(outcome(call("mouse.click", click)), closed);
  desktop.remove_window(100);
  EXPECT_EQ(outcome(call("mouse.click", click)), closed);
  // Nothing along the way posted an event or registered a reference.
  EXPECT_TRUE(desktop.events.empty());
  EXPECT_EQ(registry.size(), 0u);
}

// The 1600 × 1280 window is captured as 1280 × 1024, a scale of 1.25, so image (500, 400) becomes
// (100 + 625, 50 + 500) = (725, 550). The far edge (1280, 1024) would land at (1700, 1330), one
// pixel past the window, and is held to its last pixel (1699, 1329); 1279.9 × 1.25 + 100 =
// 1699.875 also comes down to 1699.
TEST_F(Lanes, FramePointsMapThroughTheFrameAndTheFarEdgeStaysInside) {
  desktop.screen = {0, 0, 3840, 2160};
  desktop.add_window(400, "Grande", {100, 50, 1600, 1280});
  desktop.add_node(400, std::nullopt, element("AXGroup", "Grande", {100, 50, 1600, 1280}));
  desktop.raise(400);
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[400]}})"));
  ASSERT_TRUE(call("window.list"));
  auto frame = call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":400})");
  ASSERT_TRUE(frame) << outcome(frame);
  EXPECT_EQ(json_text((*frame)["image_space"]), R"({"height":1024,"width":1280})");

  const std::tuple<std::string_view, double, double> cases[] = {
      {R"({"window_id":400,"x":500,"y":400})", 725, 550},
      {R"({"window_id":400,"x":0,"y":0,"point":null})", 100, 50},
      {R"({"window_id":400,"x":1280,"y":1024})", 1699, 1329},
      {R"({"window_id":400,"x":1279.9,"y":1023.99})", 1699, 1329},
  };
  for (const auto& [args, x, y] : cases) {
    SCOPED_TRACE(args);
    desktop.events.clear();
    // Coordinate-lane answers name only the action and the window.
    EXPECT_EQ(outcome(call("mouse.click", args)), R"({"action":"mouse.click","window_id":400})");
    EXPECT_EQ(desktop.events, click_at(x, y));
  }
  // The coordinate lane registers no references.
  EXPECT_EQ(registry.size(), 0u);
}

// Image (10, 110) maps to screen (110, 160). The credential check on the element under the point
// comes before the scroll amount and text checks: amount 99 and a missing text are still answered
// with the password refusal.
TEST_F(Lanes, APasswordFieldUnderThePointRefusesEveryCoordinateTool) {
  capture_form();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mouse.click", R"({"window_id":100,"x":10,"y":110})"},
      {"mouse.scroll", R"({"window_id":100,"x":10,"y":110,"amount":99})"},
      {"keyboard.type", R"({"window_id":100,"x":10,"y":110})"},
      {"keyboard.type", R"({"window_id":100,"x":10,"y":110,"text":"hunter3"})"},
  };
  for (const auto& [tool, args] : cases) EXPECT_EQ(outcome(call(tool, args)), secret_field) << tool << args;
  EXPECT_TRUE(desktop.events.empty());
  EXPECT_EQ(registry.size(), 0u);
  // The element looked up at the point is released again.
  EXPECT_EQ(desktop.live_elements(), 0);
}

// The point (10, 60) is screen (110, 110), on the client field. Typing there activates window 100,
// moves the focus from the button to that field, and reports the field and its value after typing;
// two characters give 4 events, one down and one up each.
TEST_F(Lanes, CoordinateTypingFocusesThePointElementAndReportsItsValue) {
  capture_form();
  desktop.node(client).focusable = true;
  desktop.window(100).focus = button;
  EXPECT_EQ(outcome(call("keyboard.type", R"({"window_id":100,"x":10,"y":60,"text":"ok"})")),
            R"({"action":"keyboard.type","focused":{"role":"AXTextField","title":"Cliente"},"value_after":"Acme","window_id":100})");
  EXPECT_EQ(desktop.events.size(), 4u);
  EXPECT_EQ(desktop.activations, (std::vector<WindowId>{100}));
  EXPECT_EQ(registry.size(), 0u);
}

// Element-lane checks come in this order: the shape of element_ref, its existence, then the tool's
// own arguments, with the scroll amount judged before the direction.
TEST_F(Lanes, ElementArgumentsAreCheckedInOrderBeforeAnyEvent) {
  find("AXButton");
  const std::string element_ref = refusal(ErrorCode::invalid_arguments, "element_ref é obrigatório e deve ser um inteiro.");
  const std::string amount_type = refusal(ErrorCode::invalid_arguments, msg::scroll_amount_type);
  auto amount_range = [](std::string_view amount) {
    return refusal(ErrorCode::invalid_arguments, "mouse.scroll: amount fora de 1–50 linhas (" + std::string(amount) +
                                                     "); nenhum evento de rolagem é postado.");
  };
  auto unknown = [](std::string_view number) {
    return refusal(ErrorCode::unknown_ref, "O element_ref " + std::string(number) +
                                               " não existe mais: os refs são substituídos a cada novo find_element e "
                                               "revogados com o escopo da sessão. Refaça o find_element.");
  };
  const std::string key = refusal(ErrorCode::invalid_arguments, msg::key_required);
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string expected;
  };
  // A bare 7, or a string or float element_ref, is refused as malformed, while -1 and 99 are well
  // formed but unknown. Keys are trimmed before lookup, yet F5 is not in the vocabulary, and the
  // message quotes the key as sent.
  const Case cases[] = {
      {"mouse.click", "{}", element_ref},
      {"mouse.click", "7", element_ref},
      {"mouse.click", R"({"element_ref":"1"})", element_ref},
      {"mouse.move", R"({"element_ref":1.0})", element_ref},
      {"mouse.click", R"({"element_ref":-1})", unknown("-1")},
      {"keyboard.key", R"({"element_ref":99,"key":"a"})", unknown("99")},
      {"keyboard.key", R"({"element_ref":1})", key},
      {"keyboard.key", R"({"element_ref":1,"key":"  "})", key},
      {"keyboard.key", R"({"element_ref":1,"key":" F5 "})",
       refusal(ErrorCode::invalid_arguments, "A tecla ' F5 ' não está no vocabulário desta entrada (a, c, v, x, z, "
                                             "return, tab, escape, setas). Nenhum keycode aleatório é postado.")},
      {"keyboard.type", R"({"element_ref":1,"text":7})", refusal(ErrorCode::invalid_arguments, msg::type_text)},
      {"mouse.scroll", R"({"element_ref":1,"amount":51})", amount_range("51")},
      {"mouse.scroll", R"({"element_ref":1,"amount":-2})", amount_range("-2")},
      {"mouse.scroll", R"({"element_ref":1,"amount":0,"direction":"sideways"})", amount_range("0")},
      {"mouse.scroll", R"({"element_ref":1,"amount":2.5})", amount_type},
      {"mouse.scroll", R"({"element_ref":1,"amount":null})", amount_type},
      {"mouse.scroll", R"({"element_ref":1,"amount":"3"})", amount_type},
      {"mouse.scroll", R"({"element_ref":1,"direction":"UP"})",
       refusal(ErrorCode::invalid_arguments, "mouse.scroll aceita direction up|down|left|right; 'UP' não é uma direção.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
    EXPECT_EQ(outcome(call(c.tool, c.args)), c.expected);
  }
  EXPECT_TRUE(desktop.events.empty());
  EXPECT_TRUE(desktop.activations.empty());
}

// The button at (110, 200), 100 × 40, is acted on at its centre (160, 220). window_id is ignored
// in this lane, only the boolean true makes a double click, a scroll defaults to 3 lines down, a
// non-string direction falls back to down, and the wheel sign is positive for up and left,
// negative for down and right.
TEST_F(Lanes, ElementPointerToolsActAtTheLiveCentre) {
  find("AXButton");  // the button at (110, 200) 100 × 40
  // Window 100's focus sits on the client field, and each element-lane answer here reports it.
  const std::string focused = R"("focused":{"role":"AXTextField","title":"Cliente"})";
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string answer;
    std::vector<InputEvent> events;
  };
  const Case cases[] = {
      {"mouse.click", R"({"element_ref":1,"window_id":999})",
       R"({"action":"mouse.click","element_ref":1,)" + focused + "}", click_at(160, 220)},
      {"mouse.click", R"({"element_ref":1,"double":1})", R"({"action":"mouse.click","element_ref":1,)" + focused + "}",
       click_at(160, 220)},
      {"mouse.click", R"({"element_ref":1,"double":true})",
       R"({"action":"mouse.click","element_ref":1,)" + focused + "}",
       {move_to(160, 220), press_at(160, 220), release_at(160, 220), press_at(160, 220), release_at(160, 220)}},
      {"mouse.move", R"({"element_ref":1})", R"({"action":"mouse.move","element_ref":1,)" + focused + "}",
       {move_to(160, 220)}},
      {"mouse.scroll", R"({"element_ref":1})", R"({"action":"mouse.scroll","element_ref":1,)" + focused + "}",
       {move_to(160, 220), pointer_event(InputEvent::Kind::wheel_vertical, 160, 220, -3)}},
      {"mouse.scroll", R"({"element_ref":1,"direction":5,"amount":1})",
       R"({"action":"mouse.scroll","element_ref":1,)" + focused + "}",
       {move_to(160, 220), pointer_event(InputEvent::Kind::wheel_vertical, 160, 220, -1)}},
      {"mouse.scroll", R"({"element_ref":1,"direction":"up","amount":3})",
       R"({"action":"mouse.scroll","element_ref":1,)" + focused + "}",
       {move_to(160, 220), pointer_event(InputEvent::Kind::wheel_vertical, 160, 220, 3)}},
      {"mouse.scroll", R"({"element_ref":1,"direction":"left","amount":1})",
       R"({"action":"mouse.scroll","element_ref":1,)" + focused + "}",
       {move_to(160, 220), pointer_event(InputEvent::Kind::wheel_horizontal, 160, 220, 1)}},
      {"mouse.scroll", R"({"element_ref":1,"direction":"right","amount":2})",
       R"({"action":"mouse.scroll","element_ref":1,)" + focused + "}",
       {move_to(160, 220), pointer_event(InputEvent::Kind::wheel_horizontal, 160, 220, -2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
    desktop.events.clear();
    EXPECT_EQ(outcome(call(c.tool, c.args)), c.answer);
    EXPECT_EQ(desktop.events, c.events);
  }
  // The element moved since the search: the live rectangle counts.
  desktop.node(button).bounds = ScreenRect{300, 300, 20, 10};
  desktop.events.clear();
  ASSERT_TRUE(call("mouse.click", R"({"element_ref":1})"));
  // The centre of the live rectangle: 300 + 20 / 2, 300 + 10 / 2.
  EXPECT_EQ(desktop.events, click_at(310, 305));
  // References live on after actions.
  EXPECT_EQ(registry.size(), 1u);
}

// Without a live rectangle, the centre recorded at find time is used, but only while it lies
// inside the window; moving the window to x 500 leaves (160, 220) outside, and the click is
// refused.
TEST_F(Lanes, ElementWithoutALiveFrameFallsBackOnlyWhileItsCentreIsOnTheWindow) {
  find("AXButton");
  desktop.node(button).bounds.reset();
  ASSERT_TRUE(call("mouse.click", R"({"element_ref":1})"));
  EXPECT_EQ(desktop.events, click_at(160, 220));
  desktop.events.clear();

  desktop.window(100).rect = ScreenRect{500, 50, 800, 600};
  EXPECT_EQ(outcome(call("mouse.click", R"({"element_ref":1})")),
            refusal(ErrorCode::target_gone,
                    "O elemento do ref não expõe frame agora e o centro do find (160, 220) não cai mais dentro da "
                    "janela 100; nenhum evento é postado. Refaça o find_element."));

  // An element that showed no frame at find time either has no centre at all.
  desktop.window(100).rect = ScreenRect{100, 50, 800, 600};
  // This search runs while the button has no bounds, so ref 2 has no recorded centre and
  // mouse.move is refused outright.
  find("AXButton");
  EXPECT_EQ(outcome(call("mouse.move", R"({"element_ref":2})")),
            refusal(ErrorCode::target_gone,
                    "O elemento do ref na visão 100 não expõe frame agora nem expunha no find: o único centro restante "
                    "seria o canto da tela, fora de qualquer janela concedida; nenhum evento é postado."));
  EXPECT_TRUE(desktop.events.empty());
}

// A password reference refuses click, key and type, even for a key outside the vocabulary (F5); a
// move (1 event) and a default scroll (2 events) still go out.
TEST_F(Lanes, PasswordReferencesRefuseClicksAndKeysButNotMovesOrScrolls) {
  find("Senha");
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"mouse.click", R"({"element_ref":1})"},
      {"keyboard.key", R"({"element_ref":1,"key":"F5"})"},
      {"keyboard.type", R"({"element_ref":1})"},
  };
  for (const auto& [tool, args] : refused) EXPECT_EQ(outcome(call(tool, args)), secret_field) << tool;
  EXPECT_TRUE(desktop.events.empty());
  EXPECT_TRUE(call("mouse.move", R"({"element_ref":1})"));
  EXPECT_TRUE(call("mouse.scroll", R"({"element_ref":1})"));
  EXPECT_EQ(desktop.events.size(), 3u);
}

// A window raised over the button's centre refuses click, move and scroll alike.
TEST_F(Lanes, PointerInputOnlyWhereTheGrantedWindowIsOnTop) {
  find("AXButton");
  desktop.add_window(300, "Aviso", {150, 210, 40, 40});
  desktop.raise(300);
  const std::string covered = refusal(
      ErrorCode::target_gone,
      "O ponto (160, 220) da tela não pertence à janela 100 agora (outra janela o cobre ou a janela saiu dali): nada "
      "fora da janela concedida é tocado. Traga-a à frente (window.focus) e capture um novo quadro; nenhum evento é "
      "postado.");
  EXPECT_EQ(outcome(call("mouse.click", R"({"element_ref":1})")), covered);
  EXPECT_EQ(outcome(call("mouse.move", R"({"element_ref":1})")), covered);
  EXPECT_EQ(outcome(call("mouse.scroll", R"({"element_ref":1})")), covered);
  EXPECT_TRUE(desktop.events.empty());
}

// A grabbed keyboard is given as the reason even while the focus stays on the field, and it is
// still the reason when the focus is reported gone; once the grab is released, "abc" goes out as 6
// events.
TEST_F(Lanes, AKeyboardGrabbedByAnotherProgramIsTheReasonGivenThoughTheFocusStays) {
  find("AXTextField");  // the client field
  const std::string grabbed = refusal(
      ErrorCode::target_gone,
      "Outro programa prendeu o teclado (um pedido de senha, por exemplo): as teclas iriam para ele, não para a "
      "janela 100 concedida, embora o foco continue nela; nenhuma tecla é postada. Peça ao advogado que responda ou "
      "feche esse pedido e tente de novo.");
  desktop.keyboard_grabbed = true;
  // Found as the keys go out, the focus still on the field; and found when the toolkit reports its focus gone
  // while the grab lasts.
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), grabbed);
  EXPECT_EQ(outcome(call("keyboard.key", R"({"element_ref":1,"key":"tab"})")), grabbed);
  desktop.node(client).focusable = false;
  desktop.window(100).focus.reset();
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), grabbed);
  EXPECT_TRUE(desktop.events.empty());

  desktop.keyboard_grabbed = false;
  desktop.node(client).focusable = true;
  EXPECT_TRUE(call("keyboard.type", R"({"element_ref":1,"text":"abc"})"));
  EXPECT_EQ(desktop.events.size(), 6u);
}

// Each kind of grab refuses every pointer action in both lanes, and a held button gets its own
// message. Frame point (60, 170) is screen (160, 220), the same spot as ref 1. After the grab
// ends, the same calls post the listed events.
TEST_F(Lanes, APointerGrabbedByAnotherProgramHoldsBackEveryPointerActionInBothLanes) {
  capture_form();
  find("Enviar");  // the button, centred on (160, 220): the image point (60, 170) of the frame
  // The grab alone is another program's (an open menu, a locker); with a button held down, the user's own.
  struct Grab {
    const char* what;
    bool button_held;
    std::string refused;
  };
  const Grab grabs[] = {
      {"a grab", false,
       refusal(ErrorCode::target_gone,
               "Outro programa prendeu o ponteiro do mouse (um menu aberto ou a tela bloqueada, por exemplo): o "
               "clique, a rolagem ou o movimento iria para ele, não para a janela 100 concedida; nenhum evento do "
               "mouse é postado. Peça ao advogado que feche esse menu ou desbloqueie a tela e tente de novo.")},
      {"a held button", true,
       refusal(ErrorCode::target_gone,
               "Um botão do mouse está apertado (o advogado o segura, ou arrasta algo): o clique, a rolagem ou o "
               "movimento iria para o programa onde ele foi apertado, não para a janela 100 concedida; nenhum evento "
               "do mouse é postado. Peça ao advogado que solte o botão do mouse e tente de novo.")},
  };
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::vector<InputEvent> events;  // what goes out once the grab has ended
  };
  const std::vector<InputEvent> scroll = {move_to(160, 220),
                                          pointer_event(InputEvent::Kind::wheel_vertical, 160, 220, -3)};
  const Case cases[] = {
      {"mouse.click", R"({"element_ref":1})", click_at(160, 220)},
      {"mouse.click", R"({"window_id":100,"x":60,"y":170})", click_at(160, 220)},
      {"mouse.scroll", R"({"element_ref":1})", scroll},
      {"mouse.scroll", R"({"window_id":100,"x":60,"y":170})", scroll},
      {"mouse.move", R"({"element_ref":1})", {move_to(160, 220)}},
  };
  for (const Grab& grab : grabs) {
    SCOPED_TRACE(grab.what);
    desktop.pointer_grabbed = true;
    desktop.pointer_button_held = grab.button_held;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
      EXPECT_EQ(outcome(call(c.tool, c.args)), grab.refused);
      EXPECT_TRUE(desktop.events.empty());
    }

    // Both flags are cleared before the calls are repeated, and the events are compared call by
    // call.
    desktop.pointer_grabbed = desktop.pointer_button_held = false;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
      EXPECT_TRUE(call(c.tool, c.args));
      EXPECT_EQ(desktop.events, c.events);
      desktop.events.clear();
    }
  }
}

// Keys need window 100 active with the focus on a non-password element. A diversion to window 200
// refuses even while the accessibility service still names the client field as focused.
TEST_F(Lanes, KeysGoOutOnlyOnceTheGrantedWindowHoldsTheFocusOutsideAPasswordField) {
  find("AXTextField");  // the client field
  desktop.activation_diverts_to = 200;
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), focus_elsewhere);
  EXPECT_EQ(outcome(call("keyboard.key", R"({"element_ref":1,"key":"tab"})")), focus_elsewhere);
  // Keys reach the active window whatever the accessibility service still says about the focus.
  desktop.stale_focus = client;
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), focus_elsewhere);
  desktop.stale_focus.reset();
  desktop.activation_diverts_to.reset();

  // The field refuses the focus, which stays on the password field of the same window.
  desktop.node(client).focusable = false;
  desktop.window(100).focus = password;
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), secret_field);
  EXPECT_EQ(outcome(call("keyboard.key", R"({"element_ref":1,"key":"v","command":true})")), secret_field);

  // With no focused element in the window, the refusal is focus_elsewhere.
  desktop.window(100).focus.reset();
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), focus_elsewhere);

  desktop.node(client).focusable = true;
  // A foreign owner is refused for keys and clicks alike, and none of the earlier cases posted
  // anything.
  desktop.window(100).owner_uid = 0;
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")), foreign);
  EXPECT_EQ(outcome(call("mouse.click", R"({"element_ref":1})")), foreign);
  EXPECT_TRUE(desktop.events.empty());
}

// When the active window is not granted, the answer leaves out the focused element rather than
// report another app's field.
TEST_F(Lanes, FocusIsReportedOnlyForAnElementOfAGrantedWindow) {
  find("AXButton");
  desktop.add_window(300, "Outro app", {1000, 600, 300, 200});
  auto other = desktop.add_node(300, std::nullopt, element("AXTextField", "Assunto do e-mail", {1000, 600, 300, 30}));
  desktop.window(300).focus = other;
  desktop.active = 300;
  EXPECT_EQ(outcome(call("mouse.click", R"({"element_ref":1})")), R"({"action":"mouse.click","element_ref":1})");
}

// Each UTF-16 unit goes out as a down event and an up event, at most 20 units per batch: "abc" is
// one batch of 6 events.
TEST_F(Lanes, TypingSendsUtf16UnitsInBatchesOfTwenty) {
  find("AXTextField");
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":"abc"})")),
            R"({"action":"keyboard.type","element_ref":1,"focused":{"role":"AXTextField","title":"Cliente"},"value_after":"Acme"})");
  EXPECT_EQ(desktop.batch_sizes, (std::vector<std::size_t>{6}));
  ASSERT_EQ(desktop.events.size(), 6u);
  EXPECT_EQ(desktop.events[0].kind, InputEvent::Kind::text_unit_down);
  EXPECT_EQ(desktop.events[1].kind, InputEvent::Kind::text_unit_up);
  EXPECT_EQ(desktop.events[4].unit, u'c');

  desktop.events.clear();
  desktop.batch_sizes.clear();
  // 19 a's, 😀 as two units and b make 22 units: a batch of 20 units (40 events), then one of 2 (4
  // events). The surrogate pair splits across the batches, its high half at event 38 and its low
  // half at 40.
  ASSERT_TRUE(call("keyboard.type", R"({"element_ref":1,"text":"aaaaaaaaaaaaaaaaaaa😀b"})"));
  EXPECT_EQ(desktop.batch_sizes, (std::vector<std::size_t>{40, 4}));
  EXPECT_EQ(desktop.events[38].unit, u'\xD83D');
  EXPECT_EQ(desktop.events[40].unit, u'\xDE00');
  EXPECT_EQ(desktop.events[42].unit, u'b');

  desktop.events.clear();
  desktop.batch_sizes.clear();
  // The first batch is delivered whole and the second not at all: the error reports that batch's 0
  // of 40, and only the first 40 events arrived.
  desktop.delivery_limits = {40, 0};
  const std::string text(45, 'x');
  EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":")" + text + "\"}")),
            refusal(ErrorCode::desktop_error,
                    "o servidor X injetou apenas 0 de 40 eventos sintéticos (canal de eventos indisponível); o efeito "
                    "NÃO é garantido."));
  EXPECT_EQ(desktop.batch_sizes, (std::vector<std::size_t>{40, 40}));
  EXPECT_EQ(desktop.events.size(), 40u);
  desktop.batch_sizes.clear();
  // The limits no longer apply: 45 characters go out as 40, 40 and 10 events.
  ASSERT_TRUE(call("keyboard.type", R"({"element_ref":1,"text":")" + text + "\"}"));
  EXPECT_EQ(desktop.batch_sizes, (std::vector<std::size_t>{40, 40, 10}));
}

// The focus is checked again before each batch of the 45 characters (20, 20, 5). Whether it moves
// after the first batch, while the second is being readied, or just before the second is sent,
// only the first 40 events arrive.
TEST_F(Lanes, EveryTypingBatchWaitsForTheFocusToBeCheckedAgain) {
  find("AXTextField");  // the client field
  const std::string text(45, 'x');
  auto prompt = desktop.add_node(200, std::nullopt, element("AXTextField", "Pergunta", {1000, 100, 600, 30}));
  enum class Moment { first_batch_typed, second_batch_readied, second_batch_sent };
  struct Case {
    Moment moment;
    FakeDesktop::NodeId taker;
    std::string refused;
  };
  const Case cases[] = {
      {Moment::first_batch_typed, password, secret_field},  // a password field of the same window takes the focus
      {Moment::first_batch_typed, prompt, focus_elsewhere},  // a prompt of another window does
      // The checks come after the keys have been bound, which may take a while.
      {Moment::second_batch_readied, password, secret_field},
      {Moment::second_batch_readied, prompt, focus_elsewhere},
      // After the checks, the desktop sends the keys only while the window holds the focus.
      {Moment::second_batch_sent, prompt, focus_elsewhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(desktop.node(c.taker).name.value_or("") + " at " + std::to_string(static_cast<int>(c.moment)));
    desktop.events.clear();
    // active is reset every round so that each case starts with window 100 in front.
    desktop.active = 100;
    switch (c.moment) {
      // Each moment arms a different trigger of the fake desktop.
      case Moment::first_batch_typed: desktop.focus_moves_after_units = {20, c.taker}; break;
      case Moment::second_batch_readied: desktop.focus_moves_while_readying = {2, c.taker}; break;
      case Moment::second_batch_sent: desktop.focus_moves_before_sending = {2, c.taker}; break;
    }
    EXPECT_EQ(outcome(call("keyboard.type", R"({"element_ref":1,"text":")" + text + "\"}")), c.refused);
    // The first batch of 20 characters went out before the focus moved; nothing after it.
    EXPECT_EQ(desktop.events.size(), 40u);
  }
}

// The desktop readies a batch in parts (here at most 6, then 30 events), and the checks run before
// each part goes out: 20 characters, 40 events, go out as 6, 30 and 4.
TEST_F(Lanes, ABatchGoesOutInThePartsTheDesktopMakesReadyEachAfterTheChecks) {
  find("AXTextField");  // the client field
  auto prompt = desktop.add_node(200, std::nullopt, element("AXTextField", "Pergunta", {1000, 100, 600, 30}));
  const std::string text(20, 'x');
  const std::string type = R"({"element_ref":1,"text":")" + text + "\"}";
  desktop.ready_limits = {6, 30};
  ASSERT_TRUE(call("keyboard.type", type));
  EXPECT_EQ(desktop.batch_sizes, (std::vector<std::size_t>{6, 30, 4}));

  // A prompt that takes the focus once the first part has been typed gets nothing of the rest.
  desktop.events.clear();
  desktop.ready_limits = {6, 30};
  // The focus moves after 3 units, the first 6-event part, so the remaining 34 events are held
  // back.
  desktop.focus_moves_after_units = {3, prompt};
  EXPECT_EQ(outcome(call("keyboard.type", type)), focus_elsewhere);
  EXPECT_EQ(desktop.events.size(), 6u);

  // Ctrl goes down in one part; the focus is gone when the next would go out: Ctrl is let go again.
  using K = InputEvent::Kind;
  desktop.events.clear();
  desktop.active = 100;
  // One event per part: Ctrl down goes out, the focus check before the next part fails, and a Ctrl
  // up follows so the key is not left held.
  desktop.ready_limits = {1};
  desktop.focus_moves_before_sending = {2, prompt};
  EXPECT_EQ(outcome(call("keyboard.key", R"({"element_ref":1,"key":"a","command":true})")), focus_elsewhere);
  EXPECT_EQ(desktop.events, (std::vector<InputEvent>{key(K::key_down, VocabularyKey::control),
                                                     key(K::key_up, VocabularyKey::control)}));
}

// When the desktop takes only part of a batch, whatever it pressed is released in a second batch.
// A click taken up to the press gets its release, and a Ctrl+Z taken up to Z down gets Z up and
// Ctrl up; when nothing is left down, no second batch is sent.
TEST_F(Lanes, ABatchTheDesktopStopsReleasesWhatItPressed) {
  find("Cliente");
  using K = InputEvent::Kind;
  auto unit = [](K kind, char16_t c) {
    InputEvent event;
    event.kind = kind;
    event.unit = c;
    return event;
  };
  const std::string partly = refusal(ErrorCode::desktop_error,
                                     "o servidor X injetou apenas {} de {} eventos sintéticos (canal de eventos "
                                     "indisponível); o efeito NÃO é garantido.");
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::size_t taken;
    std::vector<InputEvent> sent;  // what the desktop took, then the releases
  };
  // The client field's centre is (110 + 150, 100 + 15) = (260, 115).
  const Case cases[] = {
      {"mouse.click", R"({"element_ref":1})", 2, {move_to(260, 115), press_at(260, 115), release_at(260, 115)}},
      {"keyboard.key", R"({"element_ref":1,"key":"z","command":true})", 2,
       {key(K::key_down, VocabularyKey::control), key(K::key_down, VocabularyKey::z), key(K::key_up, VocabularyKey::z),
        key(K::key_up, VocabularyKey::control)}},
      {"keyboard.key", R"({"element_ref":1,"key":"z","command":true})", 3,
       {key(K::key_down, VocabularyKey::control), key(K::key_down, VocabularyKey::z), key(K::key_up, VocabularyKey::z),
        key(K::key_up, VocabularyKey::control)}},
      {"keyboard.type", R"({"element_ref":1,"text":"ab"})", 3,
       {unit(K::text_unit_down, u'a'), unit(K::text_unit_up, u'a'), unit(K::text_unit_down, u'b'),
        unit(K::text_unit_up, u'b')}},
      // Nothing was down: no release is sent.
      {"keyboard.type", R"({"element_ref":1,"text":"ab"})", 2,
       {unit(K::text_unit_down, u'a'), unit(K::text_unit_up, u'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args) + " " + std::to_string(c.taken));
    desktop.events.clear();
    desktop.batch_sizes.clear();
    desktop.delivery_limits = {c.taken};
    const auto result = call(c.tool, c.args);
    ASSERT_FALSE(result);
    // The error reports the events taken out of those asked for, which is the size of the first
    // batch.
    const std::size_t asked = desktop.batch_sizes.at(0);
    EXPECT_EQ(outcome(result), fill(partly, {std::to_string(c.taken), std::to_string(asked)}));
    EXPECT_EQ(desktop.events, c.sent);
    // A second batch appears exactly when releases followed what was taken.
    EXPECT_EQ(desktop.batch_sizes.size(), c.sent.size() > c.taken ? 2u : 1u);
  }
}

// Every character and key is checked against the keyboard map before anything is sent or the
// window is activated, even a € in the third batch of a 46-character text; the missing keys are
// named as return and ctrl.
TEST_F(Lanes, ACharacterOrKeyTheKeyboardCannotGiveIsRefusedBeforeAnythingIsSent) {
  find("Cliente");
  desktop.untypable_units = {u'€'};
  desktop.untypable_keys = {VocabularyKey::return_key, VocabularyKey::control};
  const std::string no_key =
      "desktop_error: O mapa de teclado não tem keycode para '{}' e nenhum keycode livre restou para associá-lo; "
      "nenhum evento é postado. Peça ao advogado que digite esse trecho ou pressione essa tecla manualmente.";
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"element_ref":1,"text":"preço: 10 €"})", "€"},
      // In the third batch of the text: the first two do not go out either.
      {R"({"element_ref":1,"text":")" + std::string(45, 'a') + R"(€"})", "€"},
      {R"({"element_ref":1,"key":" Enter "})", "return"},
      {R"({"element_ref":1,"key":"a","command":true})", "ctrl"},
  };
  for (const auto& [args, missing] : cases) {
    SCOPED_TRACE(args);
    const std::string_view tool = args.find("text") != std::string::npos ? "keyboard.type" : "keyboard.key";
    EXPECT_EQ(outcome(call(tool, args)), fill(no_key, {missing}));
    EXPECT_TRUE(desktop.events.empty());
    EXPECT_TRUE(desktop.activations.empty());
  }
  // What the keyboard does give goes out as before.
  EXPECT_TRUE(call("keyboard.type", R"({"element_ref":1,"text":"preço: 10"})"));
  EXPECT_TRUE(call("keyboard.key", R"({"element_ref":1,"key":"a"})"));
}

// Only command true, as a boolean, wraps the key in Ctrl, so the string "true" adds nothing. Key
// names are trimmed and read without regard to case: Enter is return and ARROW-UP is up.
TEST_F(Lanes, KeysArePressedWithCtrlAroundThemOnlyForCommandTrue) {
  find("AXTextField");
  using K = InputEvent::Kind;
  const std::tuple<std::string_view, std::vector<InputEvent>> cases[] = {
      {R"({"element_ref":1,"key":" Enter ","command":true})",
       {key(K::key_down, VocabularyKey::control), key(K::key_down, VocabularyKey::return_key),
        key(K::key_up, VocabularyKey::return_key), key(K::key_up, VocabularyKey::control)}},
      {R"({"element_ref":1,"key":"up"})", {key(K::key_down, VocabularyKey::up), key(K::key_up, VocabularyKey::up)}},
      {R"({"element_ref":1,"key":"ARROW-UP","command":"true"})",
       {key(K::key_down, VocabularyKey::up), key(K::key_up, VocabularyKey::up)}},
      {R"({"element_ref":1,"key":"A","command":true})",
       {key(K::key_down, VocabularyKey::control), key(K::key_down, VocabularyKey::a), key(K::key_up, VocabularyKey::a),
        key(K::key_up, VocabularyKey::control)}},
  };
  for (const auto& [args, events] : cases) {
    SCOPED_TRACE(args);
    desktop.events.clear();
    EXPECT_EQ(outcome(call("keyboard.key", args)),
              R"({"action":"keyboard.key","element_ref":1,"focused":{"role":"AXTextField","title":"Cliente"}})");
    EXPECT_EQ(desktop.events, events);
  }
}

// A screen one pixel high is taken as no exposed virtual desktop, and the click is refused before
// any event.
TEST_F(Lanes, PointerToolsNeedAScreen) {
  find("AXButton");
  desktop.screen = {0, 0, 1920, 1};
  EXPECT_EQ(outcome(call("mouse.click", R"({"element_ref":1})")),
            refusal(ErrorCode::desktop_error,
                    "o servidor X não expôs a área de trabalho virtual; nenhum evento é postado."));
  EXPECT_TRUE(desktop.events.empty());
}

// window.focus un-minimises and activates the window. The answer reports the focused element when
// the window has one (window 100, the client field) and leaves it out otherwise (window 200).
TEST_F(Lanes, WindowFocusRaisesAGrantedListedWindow) {
  desktop.window(100).minimised = true;
  desktop.active = 200;
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":100})")),
            R"({"focused":{"role":"AXTextField","title":"Cliente"},"raised":true,"window_id":100})");
  EXPECT_FALSE(desktop.window(100).minimised);
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":200})")), R"({"raised":true,"window_id":200})");

  // A refused activation is target_gone and a foreign owner is refused. A closed window is
  // forbidden_target here, unlike target_gone in the input tools, and a string id is malformed.
  desktop.activation_refused = {100};
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":100})")),
            refusal(ErrorCode::target_gone,
                    "O gerenciador de janelas recusou a mudança de primeiro plano para a janela 100 (trava de primeiro "
                    "plano do sistema); nenhum raise é reportado."));
  desktop.window(200).owner_uid = 0;
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":200})")), foreign);
  desktop.remove_window(200);
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":200})")),
            refusal(ErrorCode::forbidden_target, "A janela 200 não está mais aberta na área de trabalho."));
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":"100"})")),
            refusal(ErrorCode::invalid_arguments, "window_id é obrigatório e deve ser um inteiro."));
}

// application.open trims the given path and starts it only when it is the program of a granted,
// listed window; failed starts still count as launches, 3 in all.
TEST_F(Lanes, ApplicationOpenStartsOnlyTheProgramOfAGrantedListedWindow) {
  const std::string outside_template =
      "outside_scope: O app '{}' não é dono de nenhuma janela concedida nesta sessão; abrir um app fora do escopo "
      "exige um novo pedido de autorização (card), não esta ferramenta.";
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":"  /usr/bin/fake-app "})")),
            R"({"bundle_id":"/usr/bin/fake-app","status":"opened"})");
  EXPECT_EQ(desktop.launches, (std::vector<std::string>{"/usr/bin/fake-app"}));
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":"/usr/bin/other"})")),
            fill(outside_template, {"/usr/bin/other"}));
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":" \u2003 "})")),
            refusal(ErrorCode::invalid_arguments, msg::open_bundle_id));

  // not_a_file reads as no such app installed; refused reports the system error number.
  desktop.launch_outcome = {LaunchOutcome::Kind::not_a_file, 0};
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":"/usr/bin/xterm"})")),
            refusal(ErrorCode::unknown_application,
                    "Nenhum app instalado com o bundle_id '/usr/bin/xterm' foi encontrado nesta máquina."));
  desktop.launch_outcome = {LaunchOutcome::Kind::refused, 13};
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":"/usr/bin/xterm"})")),
            refusal(ErrorCode::open_failed,
                    "O Linux recusou abrir o aplicativo '/usr/bin/xterm' (erro 13); nenhum processo foi criado."));

  // Once window 100 is hidden and the list refreshed, its program is out of scope; the message
  // quotes the id as sent, leading space included.
  desktop.window(100).visible = false;
  ASSERT_TRUE(call("window.list"));
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":" /usr/bin/fake-app"})")),
            fill(outside_template, {" /usr/bin/fake-app"}));
  // After session.stop no program is in scope.
  ASSERT_TRUE(call("session.stop"));
  EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":"/usr/bin/xterm"})")),
            fill(outside_template, {"/usr/bin/xterm"}));
  EXPECT_EQ(desktop.launches.size(), 3u);
}

}  // namespace
}  // namespace qm::computer::testing
