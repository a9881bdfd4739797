// Session scope: the four session tools, their exact answers and effects, refusals that change nothing, the
// vision-frame budget, element reference numbering across sessions, and the listing that outlives updates.
#include "desktop_fixture.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"

namespace qm::computer::testing {
namespace {

using Session = DesktopTest;

// Each row is one call and the state it must leave behind: the exact JSON answer, the session
// state, the frame budget and whether a session object exists. All rows run in order on one
// executor, so each row starts from the state the row before it left. For example, window_ids
// [5,5,-7] grants 2 windows because the repeated 5 counts once. An update without vision_frames
// sets the budget to 4. After a stop, pause and resume still answer with their state but hold no
// session and no frames.
TEST_F(Session, ToolsMoveThroughTheStateTableWithExactAnswers) {
  // One expected transition, compared field by field after the call.
  struct Step {
    std::string_view tool;
    std::string_view args;
    std::string_view answer;
    SessionState state;
    std::uint64_t frames_left;
    bool has_session;
  };
  // Pause matches its mode exactly. "Taken_Over" and the number 1 both fall back to plain paused,
  // and only the lowercase string "taken_over" leads to taken_over. An update whose args carry no
  // scope object ("{}", scope null, or the bare number 7) answers session null and leaves the
  // state stopped. An empty window_ids list still opens an active session with 0 windows.
  const Step steps[] = {
      {"session.resume", "{}", R"({"session":"active"})", SessionState::active, 4, false},
      {"session.update", R"({"scope":{"window_ids":[5,5,-7]}})", R"({"granted_windows":2,"session":"active"})",
       SessionState::active, 4, true},
      {"session.pause", "{}", R"({"session":"paused"})", SessionState::paused, 4, true},
      {"session.pause", R"({"mode":"Taken_Over"})", R"({"session":"paused"})", SessionState::paused, 4, true},
      {"session.pause", R"({"mode":1})", R"({"session":"paused"})", SessionState::paused, 4, true},
      {"session.pause", R"({"mode":"taken_over"})", R"({"session":"taken_over"})", SessionState::taken_over, 4, true},
      {"session.update", R"({"scope":{"window_ids":[1],"vision_frames":7}})",
       R"({"granted_windows":1,"session":"active"})", SessionState::active, 7, true},
      {"session.stop", R"({"scope":{"window_ids":[1]}})", R"({"session":"stopped"})", SessionState::stopped, 0, false},
      {"session.stop", "{}", R"({"session":"stopped"})", SessionState::stopped, 0, false},
      {"session.pause", "{}", R"({"session":"paused"})", SessionState::paused, 0, false},
      {"session.resume", "{}", R"({"session":"active"})", SessionState::active, 0, false},
      {"session.update", R"({"scope":{"window_ids":[]}})", R"({"granted_windows":0,"session":"active"})",
       SessionState::active, 4, true},
      {"session.update", "{}", R"({"session":null})", SessionState::stopped, 0, false},
      {"session.update", R"({"scope":{"window_ids":[3]}})", R"({"granted_windows":1,"session":"active"})",
       SessionState::active, 4, true},
      {"session.update", R"({"scope":null})", R"({"session":null})", SessionState::stopped, 0, false},
      {"session.update", R"({"scope":{"window_ids":[3]}})", R"({"granted_windows":1,"session":"active"})",
       SessionState::active, 4, true},
      {"session.update", "7", R"({"session":null})", SessionState::stopped, 0, false},
  };
  // Tools repeat across rows, so the trace tags each failure with the tool and its args to tell
  // the rows apart.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.tool) + " " + std::string(step.args));
    EXPECT_EQ(outcome(call(step.tool, step.args)), step.answer);
    EXPECT_EQ(executor->session_state(), step.state);
    EXPECT_EQ(executor->frames_left(), step.frames_left);
    EXPECT_EQ(executor->session().has_value(), step.has_session);
  }
}

// An update keeps only well-typed parts of the scope. The number 3 is dropped from domains while
// "a" and "b" stay in order, and an explicit vision_frames of 0 gives a budget of 0 rather than
// the default.
TEST_F(Session, UpdateKeepsWhatTheScopeSays) {
  ASSERT_TRUE(call("session.update",
                   R"({"scope":{"window_ids":[9,-3],"domains":["a",3,"b"],"fullscreen":true,"vision_frames":0}})"));
  ASSERT_TRUE(executor->session());
  // Grants are compared as a set, so [9,-3] is expected to equal {-3, 9} whatever order the ids
  // came in.
  EXPECT_EQ(granted_ids(*executor->session()), (std::set<WindowId>{-3, 9}));
  EXPECT_EQ(executor->session()->domains, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(executor->session()->fullscreen);
  EXPECT_EQ(executor->frames_left(), 0u);

  // The second update replaces the first outright. domains given as a string yields an empty list,
  // fullscreen null reads as false, and the largest 64-bit unsigned value is kept without
  // wrapping.
  ASSERT_TRUE(call("session.update",
                   R"({"scope":{"window_ids":[1],"domains":"example","fullscreen":null,"vision_frames":18446744073709551615}})"));
  EXPECT_TRUE(executor->session()->domains.empty());
  EXPECT_FALSE(executor->session()->fullscreen);
  EXPECT_EQ(executor->frames_left(), 18446744073709551615u);
}

// A paused session is built with a spent frame, a stored last frame, element refs and registry
// entries. Each malformed update must then answer only its first fault and leave all of these
// exactly as they were. The checks run in a fixed order: window_ids must be a list, then its
// entries must be integers, then fullscreen, then vision_frames. So
// {"fullscreen":"yes","vision_frames":-1} without window_ids reports the list fault, and with
// window_ids it reports fullscreen.
TEST_F(Session, RefusedUpdatesAnswerTheFirstFaultAndChangeNothing) {
  grant_form_desktop(R"({"scope":{"window_ids":[100,200],"vision_frames":3}})");
  // This pixels capture spends one of the 3 granted frames, which is why every refused case below
  // must still show 2.
  ASSERT_TRUE(call("screen.capture", R"({"mode":"pixels","ask":"o quê?","window_id":100})"));
  ASSERT_TRUE(call("find_element", R"({"window_id":100,"query":"e"})"));
  ASSERT_TRUE(call("session.pause"));
  // Snapshots taken after the pause. Each refused update is checked against them, so a refusal
  // that revoked refs or released registry entries would show here.
  const std::size_t refs = executor->element_ref_count();
  const std::size_t held = registry.size();
  ASSERT_GT(refs, 0u);

  const std::string list = refusal(ErrorCode::invalid_scope, msg::scope_window_ids_list);
  const std::string integers = refusal(ErrorCode::invalid_scope, msg::scope_window_ids_integers);
  const std::string fullscreen = refusal(ErrorCode::invalid_scope, msg::scope_fullscreen);
  const std::string frames = refusal(ErrorCode::invalid_scope, msg::scope_vision_frames);
  // 9223372036854775808 is one past the signed 64-bit maximum, so it fails the integer check. For
  // vision_frames, 4.0 and 1e3 are refused even though their values are whole.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"scope":"x"})", list},
      {R"({"scope":[1]})", list},
      {R"({"scope":{}})", list},
      {R"({"scope":{"window_ids":5}})", list},
      {R"({"scope":{"fullscreen":"yes","vision_frames":-1}})", list},
      {R"({"scope":{"window_ids":[1.0]}})", integers},
      {R"({"scope":{"window_ids":[1,"2"]}})", integers},
      {R"({"scope":{"window_ids":[9223372036854775808]}})", integers},
      {R"({"scope":{"window_ids":[1],"fullscreen":"yes","vision_frames":-1}})", fullscreen},
      {R"({"scope":{"window_ids":[1],"fullscreen":0}})", fullscreen},
      {R"({"scope":{"window_ids":[1],"vision_frames":-1}})", frames},
      {R"({"scope":{"window_ids":[1],"vision_frames":4.0}})", frames},
      {R"({"scope":{"window_ids":[1],"vision_frames":1e3}})", frames},
      {R"({"scope":{"window_ids":[1],"vision_frames":"4"}})", frames},
      {R"({"scope":{"window_ids":[1],"vision_frames":true}})", frames},
      {R"({"scope":{"window_ids":[1],"vision_frames":[4]}})", frames},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(outcome(call("session.update", args)), expected);
    EXPECT_EQ(granted_ids(*executor->session()), (std::set<WindowId>{100, 200}));
    EXPECT_EQ(executor->session_state(), SessionState::paused);
    EXPECT_EQ(executor->frames_left(), 2u);
    EXPECT_TRUE(executor->last_frame().has_value());
    EXPECT_EQ(executor->element_ref_count(), refs);
    EXPECT_EQ(registry.size(), held);
  }
}

// The budget starts at 2. A capture refused because the window is minimised still costs a frame,
// leaving 1. The next capture succeeds and leaves 0, and a third is refused for lack of budget
// without going below 0.
TEST_F(Session, BudgetIsSetBySessionsSpentByCapturesAndNeverRefunded) {
  grant_form_desktop(R"({"scope":{"window_ids":[100,200],"vision_frames":2}})");
  desktop.window(200).minimised = true;
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":200})")),
            refusal(ErrorCode::capture_unavailable,
                    "A janela 200 está minimizada — nenhum quadro é capturado de uma janela fora da área de trabalho. "
                    "Restaure-a (window.focus) e capture de novo."));
  EXPECT_EQ(executor->frames_left(), 1u);
  auto frame = call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})");
  ASSERT_TRUE(frame) << outcome(frame);
  // The capture's answer reports the budget as it stands after this frame was spent.
  EXPECT_EQ((*frame)["frames_left"], 0);
  EXPECT_EQ(outcome(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})")),
            refusal(ErrorCode::vision_budget, msg::vision_budget));
  EXPECT_EQ(executor->frames_left(), 0u);

  // A new session sets the budget; it does not add to what is left.
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[100],"vision_frames":3}})"));
  EXPECT_EQ(executor->frames_left(), 3u);
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[100]}})"));
  // An update without vision_frames resets the budget to the default 4. A new session also drops
  // the stored last frame.
  EXPECT_EQ(executor->frames_left(), 4u);
  EXPECT_FALSE(executor->last_frame());
}

// The first find returns refs 1 to 3. The update then revokes them in both the registry and the
// desktop's live elements, and an old number is refused. The next find continues at 4 rather than
// restarting at 1, so a stale number can never reach a newer element.
TEST_F(Session, ReferenceNumbersKeepGrowingAcrossSessionsAndOldOnesAreGone) {
  grant_form_desktop();
  auto first = call("find_element", R"({"window_id":100,"query":"text"})");
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ((*first)["count"], 3);
  EXPECT_EQ((*first)["refs"][2]["element_ref"], 3);
  EXPECT_EQ(registry.size(), 3u);

  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[100]}})"));
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(desktop.live_elements(), 0);
  EXPECT_EQ(outcome(call("mouse.click", R"({"element_ref":1})")),
            refusal(ErrorCode::unknown_ref,
                    "O element_ref 1 não existe mais: os refs são substituídos a cada novo find_element e revogados "
                    "com o escopo da sessão. Refaça o find_element."));
  // The window listed before the update passes the scope check at once.
  auto again = call("find_element", R"({"window_id":100,"query":"text"})");
  ASSERT_TRUE(again) << outcome(again);
  EXPECT_EQ((*again)["refs"][0]["element_ref"], 4);
}

// Refusal wording depends on the state. With no session at all, capture says the window cannot be
// read and focus says it cannot be used. With a session, one message covers ids outside the grant
// and another covers granted ids that window.list has not listed. Within each message, capture's
// closing clause differs from that of find_element and window.focus, so each tool's text is pinned
// separately.
TEST_F(Session, ScopeChecksNameTheWindowAndTheirMode) {
  EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":42})")),
            refusal(ErrorCode::forbidden_target,
                    "A janela 42 não pode ser lida: nenhuma sessão de Computer Use foi concedida neste computador."));
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":-42})")),
            refusal(ErrorCode::forbidden_target,
                    "A janela -42 não pode ser usada: nenhuma sessão de Computer Use foi concedida neste computador."));
  // Id 7 is granted here, but its refusals below report it as never listed, not as outside the
  // grant.
  grant_form_desktop(R"({"scope":{"window_ids":[100,7]}})");
  EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":200})")),
            refusal(ErrorCode::forbidden_target, "A janela 200 não está entre as concedidas pelo advogado nesta sessão; "
                                                 "nenhuma janela fora do escopo concedido é lida."));
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":200,"query":"x"})")),
            refusal(ErrorCode::forbidden_target, "A janela 200 não está entre as concedidas pelo advogado nesta sessão; "
                                                 "nada fora do escopo concedido é lido ou tocado."));
  EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":7})")),
            refusal(ErrorCode::forbidden_target,
                    "A janela 7 não foi listada por window.list nesta sessão; nenhuma janela fora do escopo listado é "
                    "lida."));
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":7})")),
            refusal(ErrorCode::forbidden_target,
                    "A janela 7 não foi listada por window.list nesta sessão; nenhuma janela fora do escopo listado é "
                    "lida ou tocada."));
  // A granted window that a later listing no longer shows is refused until it is listed again.
  desktop.window(100).visible = false;
  ASSERT_TRUE(call("window.list"));
  EXPECT_FALSE(executor->is_listed(100));
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":100})")),
            refusal(ErrorCode::forbidden_target,
                    "A janela 100 não foi listada por window.list nesta sessão; nenhuma janela fora do escopo listado "
                    "é lida ou tocada."));
}

// A capture and a find in window 100 leave a stored frame and ref 1. Each pass then replaces
// window 100 with a new window that has the same id, bounds and element tree. Every route to it
// (id, point, ref, focus, pixel capture) must be refused with its own message. No event,
// activation or launch may reach the desktop, and opening the successor's program stays outside
// scope.
TEST_F(Session, AGrantHoldsTheWindowThatHadTheIdNotALaterOneGivenIt) {
  grant_form_desktop(R"({"scope":{"window_ids":[100,200,300],"vision_frames":10}})");
  ASSERT_TRUE(call("screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})"));
  ASSERT_TRUE(call("find_element", R"({"window_id":100,"query":"Cliente"})"));
  // The same target_gone code reached through three different messages, one for each way the
  // closed window is addressed.
  const std::string capture_gone = refusal(ErrorCode::target_gone, fill(msg::window_gone, {"100"}));
  // Every way of reaching window 100 (by id, by a point of its frame, by a reference found in it), each refused as
  // that tool meets a granted window that has closed.
  const std::string point_gone = refusal(ErrorCode::target_gone, fill(msg::live_window_closed, {"100"}));
  const std::string element_gone = refusal(ErrorCode::target_gone, msg::element_gone);
  struct Reach {
    std::string_view tool;
    std::string_view args;
    std::string refused;
  };
  const Reach reaches[] = {
      {"find_element", R"({"window_id":100,"query":"Cliente"})",
       refusal(ErrorCode::forbidden_target, fill(platform_messages().window_not_accessible, {"100"}))},
      {"mouse.click", R"({"window_id":100,"x":20,"y":60})", point_gone},
      {"keyboard.type", R"({"window_id":100,"x":20,"y":60,"text":"x"})", point_gone},
      {"mouse.click", R"({"element_ref":1})", element_gone},
      {"keyboard.type", R"({"element_ref":1,"text":"x"})", element_gone},
      {"window.focus", R"({"window_id":100})",
       refusal(ErrorCode::forbidden_target, fill(msg::focus_window_gone, {"100"}))},
      // Last: its fresh listing replaces the stored one.
      {"screen.capture", R"({"mode":"pixels","ask":"q","window_id":100})", capture_gone},
  };
  // One kind of successor window: its process id, its program path, and whether a listing ran
  // after it appeared.
  struct Successor {
    const char* what;
    std::uint32_t pid;
    std::string path;
    bool listed;  // window.list has run since it came
  };
  const Successor successors[] = {
      {"another program, not listed yet", 777, "/usr/bin/other", false},
      {"another program, listed", 777, "/usr/bin/other", true},
      {"a new window of the same program, listed", 4242, "/usr/bin/fake-app", true},
  };
  for (const Successor& successor : successors) {
    SCOPED_TRACE(successor.what);
    // The granted window closes and a later one is given its id, in the same place and with the same tree.
    desktop.remove_window(100);
    auto& later = desktop.add_window(100, "Outra janela", {100, 50, 800, 600});
    later.pid = successor.pid;
    later.image_path = successor.path;
    const auto later_root = desktop.add_node(100, std::nullopt, element("AXWindow", "Outra", {100, 50, 800, 600}));
    later.focus = desktop.add_node(100, later_root, element("AXTextField", "Cliente", {110, 100, 300, 30}));
    desktop.active = 100;
    if (successor.listed) {
      ASSERT_TRUE(call("window.list"));
    }
    // Metadata tells of the granted window as last listed, gone from the desktop; of the later one nothing.
    EXPECT_EQ(outcome(call("screen.capture", R"({"window_id":100})")),
              successor.listed
                  ? capture_gone
                  : R"({"app":"fake-app","available":false,"bounds":{"height":600.0,"width":800.0,"x":100.0,"y":50.0},)"
                    R"("bundle_id":"/usr/bin/fake-app","title":"Formulário de teste","window_id":100})");
    for (const Reach& reach : reaches) {
      EXPECT_EQ(outcome(call(reach.tool, reach.args)), reach.refused) << reach.tool << " " << reach.args;
    }
    // Id 100 stays listed through every refusal, so these refusals come from the closed-window
    // checks rather than the not-listed check.
    EXPECT_TRUE(executor->is_listed(100));
    EXPECT_EQ(outcome(call("application.open", R"({"bundle_id":")" + successor.path + "\"}")),
              refusal(ErrorCode::outside_scope, fill(msg::app_outside_scope, {successor.path})));
  }
  EXPECT_TRUE(desktop.events.empty());
  EXPECT_TRUE(desktop.activations.empty());
  EXPECT_TRUE(desktop.launches.empty());
  // 10 minus the one pixel capture before the loop gives 9, so none of the capture calls inside
  // the loop took a frame.
  EXPECT_EQ(executor->frames_left(), 9u);

  // An id that named no window when it was granted grants none given it later.
  desktop.add_window(300, "Chegou depois", {0, 0, 100, 100});
  ASSERT_TRUE(call("window.list"));
  EXPECT_EQ(outcome(call("window.focus", R"({"window_id":300})")),
            refusal(ErrorCode::forbidden_target, fill(msg::focus_window_gone, {"300"})));

  // Granted again, the id holds the window it names now.
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[100,300]}})"));
  EXPECT_TRUE(call("find_element", R"({"window_id":100,"query":"Cliente"})"));
  EXPECT_TRUE(call("window.focus", R"({"window_id":300})"));
}

// Destroying the executor alone must empty the registry and release every element held on the
// desktop side.
TEST_F(Session, EndOfTheExecutorReleasesEveryReference) {
  grant_form_desktop();
  ASSERT_TRUE(call("find_element", R"({"window_id":100,"query":"a"})"));
  EXPECT_GT(registry.size(), 0u);
  executor.reset();
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(desktop.live_elements(), 0);
}

}  // namespace
}  // namespace qm::computer::testing
