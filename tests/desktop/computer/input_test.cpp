// Input on the real desktop: clicks, double clicks and the wheel on elements, typing Unicode text and Ctrl
// combinations into a GTK field (read back through AT-SPI), also under a second layout or Caps Lock, a coordinate
// click on a password field refused before anything is sent, typing that stops when the focus moves between
// batches, a password prompt of another program that takes the focus or grabs the keyboard at any moment of the
// typing and receives no character, a program holding the pointer grabbed that receives no pointer event of any
// pointer action, the window manager's own grab on a click waited out by the click after it and by the click itself
// before the action after it (which a click on another window let through late would overtake), a mouse button held
// down named as the reason a pointer action is refused, a key the keyboard cannot give refused before anything is
// sent (and a batch stopped part-way that leaves nothing held down), and application.open starting a new xterm.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "desktop_support.hpp"
#include "gate/computer/input.hpp"
#include "gate/computer/linux/desktop.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/roles.hpp"
#include "gate/computer/text_rules.hpp"

// Keysym names only; no Xlib declaration.
#include <X11/keysym.h>

namespace qm::computer::desktop_test {
namespace {

std::optional<Json> ref_of(const Json& refs, std::string_view role, std::string_view title) {
  for (const Json& ref : refs) {
    if (ref["role"] == role && ref["title"] == title) return ref;
  }
  return std::nullopt;
}

// The value of the window's text field as the platform reads it through AT-SPI.
std::optional<std::string> text_field_value(WindowId window) {
  ElementHandle field = platform_element(
      window, [](const ElementHandle& element) { return desktop().role(element) == std::string("AXTextField"); });
  if (!field) return std::nullopt;
  return desktop().value(field);
}

class Input : public ::testing::Test {
 protected:
  GtkForm form{{"--title", "Entrada", "--pos", "200,150"}};
  Agent agent;
  void SetUp() override {
    ASSERT_TRUE(accessible(form.window()));
    agent.grant({form.window()});
  }
  // The element_ref of the element with this role and title, found afresh.
  std::int64_t ref(std::string_view query, std::string_view role, std::string_view title) {
    auto found = ref_of(agent.find(form.window(), query), role, title);
    if (!found) {
      ADD_FAILURE() << "no " << role << " '" << title << "'";
      return -1;
    }
    return (*found)["element_ref"].get<std::int64_t>();
  }
  // A pixels frame of the form. It is captured at its own size, so image points are screen points less its corner.
  Json capture() {
    Json frame = agent.ok("screen.capture", Json{{"mode", "pixels"}, {"ask", "onde"}, {"window_id", form.window()}});
    EXPECT_EQ(frame["width"].get<double>(), frame["bounds"]["width"].get<double>());
    return frame;
  }
  // The image point of the frame at the centre of the element with this role and title, found afresh.
  std::pair<double, double> centre_in(const Json& frame, std::string_view query, std::string_view role,
                                      std::string_view title) {
    auto found = ref_of(agent.find(form.window(), query), role, title);
    if (!found) {
      ADD_FAILURE() << "no " << role << " '" << title << "'";
      return {};
    }
    const Json& b = (*found)["bounds"];
    return {b["x"].get<double>() + b["width"].get<double>() / 2 - frame["bounds"]["x"].get<double>(),
            b["y"].get<double>() + b["height"].get<double>() / 2 - frame["bounds"]["y"].get<double>()};
  }
  bool shows(std::string_view label) { return !agent.find(form.window(), label).empty(); }
  std::optional<std::string> field_value() { return text_field_value(form.window()); }
};

TEST_F(Input, ClicksAndWheelOnElements) {
  struct Case {
    const char* tool;
    Json args;          // element_ref added
    const char* query;  // the element acted on
    const char* role;
    const char* title;
    const char* shown;  // the label that shows the effect
  };
  const Case cases[] = {
      {"mouse.click", Json::object(), "Enviar", "AXButton", "Enviar", "Cliques: 1"},
      {"mouse.click", Json{{"double", true}}, "Enviar", "AXButton", "Enviar", "Cliques: 3"},
      // The wheel: buttons 4 and 5 turn it, 6 and 7 tilt it; each list reports where it stands.
      {"mouse.scroll", Json{{"direction", "down"}, {"amount", 5}}, "Lista", "AXGroup", "Lista", "-Rolagem: 0"},
      {"mouse.scroll", Json{{"direction", "up"}, {"amount", 10}}, "Lista", "AXGroup", "Lista", "Rolagem: 0"},
      {"mouse.scroll", Json{{"direction", "right"}, {"amount", 5}}, "Lista", "AXGroup", "Lista", "-Horizontal: 0"},
      {"mouse.scroll", Json{{"direction", "left"}, {"amount", 10}}, "Lista", "AXGroup", "Lista", "Horizontal: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.dump());
    Json args = c.args;
    args["element_ref"] = ref(c.query, c.role, c.title);
    const Json done = agent.ok(c.tool, args);
    EXPECT_EQ(done["action"], c.tool);
    // A label written "-text" is one that must no longer show.
    const std::string_view shown = c.shown;
    if (shown.starts_with('-')) {
      EXPECT_TRUE(eventually([&] { return !shows(shown.substr(1)); }));
    } else {
      EXPECT_TRUE(eventually([&] { return shows(shown); }));
    }
  }
}

TEST_F(Input, TypesUnicodeTextAndControlCombinations) {
  struct Step {
    const char* tool;
    Json args;
    std::optional<std::string> expected;  // the field's text afterwards
  };
  const Step steps[] = {
      {"keyboard.type", Json{{"text", "ação €😀"}}, "ação €😀"},
      {"keyboard.type", Json{{"text", " fim"}}, "ação €😀 fim"},
      {"keyboard.key", Json{{"key", "a"}, {"command", true}}, std::nullopt},  // select all
      {"keyboard.type", Json{{"text", "Ωμέγα ß"}}, "Ωμέγα ß"},
      {"keyboard.key", Json{{"key", "left"}}, std::nullopt},
      {"keyboard.type", Json{{"text", "x"}}, "Ωμέγα xß"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.tool) + " " + step.args.dump());
    Json args = step.args;
    args["element_ref"] = ref("Nome", "AXTextField", "Nome");
    const Json done = agent.ok(step.tool, args);
    EXPECT_EQ(done["focused"], (Json{{"role", "AXTextField"}, {"title", "Nome"}}));
    if (step.expected) {
      EXPECT_TRUE(eventually([&] { return field_value() == step.expected; }))
          << "field holds '" << field_value().value_or("(none)") << "'";
    }
  }
}

TEST_F(Input, CharactersMissingFromTheKeyboardAreBoundInBatches) {
  // 60 characters, 55 of them on no key of the keyboard: three typing batches against 19 spare keycodes, a part
  // typing through at most 10 of them and binding anew none the part before it typed through: about seven parts.
  const std::string text = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ абвгдежзийклмнопрс 日本語のテキストです";
  const std::int64_t field = ref("Nome", "AXTextField", "Nome");
  int changes = x::keymap_changes_during(
      [&] { agent.ok("keyboard.type", Json{{"element_ref", field}, {"text", text}}); });
  EXPECT_GT(changes, 0);
  EXPECT_LE(changes, 8) << "the keyboard map changed once per character or so";
  EXPECT_TRUE(eventually([&] { return field_value() == text; })) << "field holds '" << field_value().value_or("") << "'";
}

TEST_F(Input, TextArrivesIntactWhateverLayoutAndCapsLock) {
  // A user with two layouts: the keys of the Latin letters type Cyrillic ones while the second is active, and the
  // whole map was replaced after the platform found its spare keycodes.
  x::SavedKeymap saved;
  ASSERT_EQ(Program({{"/usr/bin/setxkbmap", "-layout", "us,ru"}, {}, false}).finish(), 0);

  struct Case {
    const char* what;
    int group;
    bool caps_lock;
  };
  const Case cases[] = {
      {"second layout active", 1, false},
      {"Caps Lock on", 0, true},
      {"second layout and Caps Lock", 1, true},
  };
  const std::string text = "Abc xyz ação Жж";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x::lock_keyboard(c.group, c.caps_lock);
    const std::int64_t field = ref("Nome", "AXTextField", "Nome");
    agent.ok("keyboard.key", Json{{"element_ref", field}, {"key", "a"}, {"command", true}});
    agent.ok("keyboard.type", Json{{"element_ref", field}, {"text", text}});
    EXPECT_TRUE(eventually([&] { return field_value() == text; })) << "field holds '" << field_value().value_or("") << "'";
    // The user's Caps Lock is as it was.
    EXPECT_EQ(x::caps_lock_on(), c.caps_lock);
  }
}

TEST(Keymap, KeysLeftBoundByAnEndedProgramAreUndoneByTheNext) {
  // A program that typed a character outside the keyboard map and ended before undoing its binding.
  auto ended = open_linux_desktop();
  ASSERT_TRUE(ended) << ended.error();
  (*ended)->ensure_prepared();
  InputEvent omega;
  omega.kind = InputEvent::Kind::text_unit_down;
  omega.unit = u'ω';
  InputEvent release = omega;
  release.kind = InputEvent::Kind::text_unit_up;
  const InputEvent typed[] = {omega, release};
  ASSERT_EQ((*ended)->ready_input(typed, {}), 2u);
  ASSERT_EQ((*ended)->inject(typed, std::nullopt, {}), (InputDelivery{2, HeldBack::no}));
  const auto recorded = x::root_cardinals("_QUILLMORA_SPARE_KEYCODES");
  ASSERT_EQ(recorded.size(), 1u);
  const int keycode = static_cast<int>(recorded[0]);
  EXPECT_EQ(x::keysyms_of(keycode), (std::set<unsigned long>{0x10003C9}));
  // The next program starts while the binding is still in place, as it would after the first one ended.
  auto next = open_linux_desktop();
  ASSERT_TRUE(next) << next.error();
  (*next)->ensure_prepared();
  EXPECT_TRUE(x::keysyms_of(keycode).empty());
  EXPECT_TRUE(x::root_cardinals("_QUILLMORA_SPARE_KEYCODES").empty());
  next->reset();
  ended->reset();
}

TEST_F(Input, CoordinateClickOnPasswordFieldIsRefusedBeforeAnyEvent) {
  const Json frame = capture();
  const auto [secret_x, secret_y] = centre_in(frame, "Senha", secure_text_field_role, "Senha");
  x::warp_pointer(5, 5);
  const auto pointer_before = x::pointer();
  const std::string refused = "credential_field: " + fill(msg::credential_field, {secure_text_field_role});
  for (const char* tool : {"mouse.click", "keyboard.type"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(outcome(agent.call(tool, Json{{"window_id", form.window()}, {"x", secret_x}, {"y", secret_y}, {"text", "abc"}})),
              refused);
  }
  EXPECT_EQ(x::pointer(), pointer_before);
  auto focused = desktop().focused_element();
  ASSERT_TRUE(focused);
  if (*focused) {
    EXPECT_NE(desktop().role(*focused), std::string(secure_text_field_role));
  }

  // The same lane acts on an ordinary element.
  const auto [button_x, button_y] = centre_in(frame, "Enviar", "AXButton", "Enviar");
  agent.ok("mouse.click", Json{{"window_id", form.window()}, {"x", button_x}, {"y", button_y}});
  EXPECT_TRUE(eventually([&] { return shows("Cliques: 1"); }));
}

// A program holding the pointer grabbed (an open menu of another application, a screen locker) receives every
// pointer event, whatever window lies under the point: each pointer action, in each of its lanes, is refused with
// nothing sent, and goes through once the grab has ended. The look at the grab takes nothing: the grab is the
// other program's until it lets go, and none is left behind.
TEST_F(Input, APointerGrabbedByAnotherProgramGetsNoEventOfAnyPointerAction) {
  const Json frame = capture();
  struct Case {
    const char* tool;
    bool coordinates;  // the coordinate lane, at the element's centre in the frame; else its element_ref
    const char* query;
    const char* role;
    const char* title;
  };
  const Case cases[] = {
      {"mouse.click", false, "Enviar", "AXButton", "Enviar"},
      {"mouse.click", true, "Enviar", "AXButton", "Enviar"},
      {"mouse.scroll", false, "Lista", "AXGroup", "Lista"},
      {"mouse.scroll", true, "Lista", "AXGroup", "Lista"},
      {"mouse.move", false, "Enviar", "AXButton", "Enviar"},  // the only lane of mouse.move
  };
  auto args_of = [&](const Case& c) {
    if (!c.coordinates) return Json{{"element_ref", ref(c.query, c.role, c.title)}};
    const auto [image_x, image_y] = centre_in(frame, c.query, c.role, c.title);
    return Json{{"window_id", form.window()}, {"x", image_x}, {"y", image_y}};
  };

  x::warp_pointer(5, 5);
  const std::string refused = "target_gone: " + fill(msg::pointer_grabbed, {std::to_string(form.window())});
  // A grab as an open menu holds it; then one that also keeps the pointer inside its window, which the look at the
  // grab must leave as it is.
  for (const bool confining : {false, true}) {
    SCOPED_TRACE(confining ? "a grab confining the pointer" : "a grab");
    x::PointerGrab grab(confining);
    // Given after every action before it: none of them left a grab of its own behind.
    ASSERT_TRUE(grab.held());
    const std::pair<int, int> pointer = x::pointer();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + (c.coordinates ? " at a point" : " on an element"));
      EXPECT_EQ(outcome(agent.call(c.tool, args_of(c))), refused);
      EXPECT_EQ(grab.received(), std::vector<std::string>{});
    }
    EXPECT_EQ(x::pointer(), pointer);
    EXPECT_EQ(x::held_down(), "");
    if (confining) {
      x::warp_pointer(300, 300);
      EXPECT_EQ(x::pointer(), pointer) << "the pointer left the window the grab confines it to";
    }

    grab.release();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.tool) + (c.coordinates ? " at a point" : " on an element") + ", the grab over");
      agent.ok(c.tool, args_of(c));
    }
  }
  // Only the clicks made once a grab had ended reached the form, two after each; the wheel turned its list down.
  EXPECT_TRUE(eventually([&] { return shows("Cliques: 4"); }));
  EXPECT_TRUE(eventually([&] { return !shows("Rolagem: 0"); }));
}

// The window manager focuses the window clicked: it grabs the pointer as each press comes and lets the press
// through to the window once it has handled it, so a click made right after a click may find that grab still
// there. It ends by itself and is waited out: clicks made one after the other all reach the form, also one made
// while the window manager, stopped for a moment, had not yet let the click before it through. Kept stopped, it
// keeps the pointer, and the click is refused for its grab.
TEST_F(Input, AClickRightAfterAClickWaitsOutTheWindowManagersOwnGrab) {
  // The button's ref, found afresh: each look at the form's labels is a find of its own, which replaces the refs.
  auto click = [&] { return Json{{"element_ref", ref("Enviar", "AXButton", "Enviar")}}; };
  auto clicked = [&](int count) { return eventually([&] { return shows("Cliques: " + std::to_string(count)); }); };
  constexpr int clicks = 300;
  const Json button = click();
  int refused = 0;
  std::string refusal;
  for (int i = 0; i < clicks; ++i) {
    const ToolResult done = agent.call("mouse.click", button);
    if (done) continue;
    ++refused;
    refusal = outcome(done);
  }
  EXPECT_EQ(refused, 0) << "the last refusal: " << refusal;
  EXPECT_TRUE(clicked(clicks));

  {
    const Json args = click();
    x::WindowManagerPause pause;
    ASSERT_TRUE(pause.paused());
    // Its press now waits in the server for the stopped window manager, which holds the pointer meanwhile.
    agent.ok("mouse.click", args);
    std::jthread resume([&] {
      std::this_thread::sleep_for(100ms);
      pause.resume();
    });
    agent.ok("mouse.click", args);
  }
  EXPECT_TRUE(clicked(clicks + 2));

  {
    const Json args = click();
    x::WindowManagerPause pause;
    ASSERT_TRUE(pause.paused());
    agent.ok("mouse.click", args);
    // The button of the click before is up on the mouse: the grab is the window manager's, no held button.
    EXPECT_EQ(outcome(agent.call("mouse.click", args)),
              "target_gone: " + fill(msg::pointer_grabbed, {std::to_string(form.window())}));
  }
  // The click made before the refusal reaches the form once the window manager goes on, and clicking goes on.
  EXPECT_TRUE(clicked(clicks + 3));
  agent.ok("mouse.click", click());
  EXPECT_TRUE(clicked(clicks + 4));
}

// A click on another window that the window manager, stopped for a moment, lets through late: the click is done
// only once it has reached that window, so the action after it, on the form, is neither refused because that
// window takes the focus in the middle of it nor undone by it afterwards: the form holds the focus at the end.
TEST_F(Input, AnActionAfterAClickOnAnotherWindowIsNotOvertakenByThatClick) {
  GtkForm other({"--title", "Outra", "--pos", "900,150"});
  ASSERT_TRUE(accessible(other.window()));
  agent.grant({form.window(), other.window()});
  struct Case {
    const char* tool;
    Json args;                         // element_ref (of the query's element in the form) added when it has one
    const char* query;                 // none for window.focus
    const char* role;
    std::optional<std::string> typed;  // the form's field afterwards
  };
  const Case cases[] = {
      {"keyboard.key", Json{{"key", "a"}, {"command", true}}, "Nome", "AXTextField", std::nullopt},
      {"keyboard.type", Json{{"text", "abc"}}, "Nome", "AXTextField", "abc"},
      {"window.focus", Json{{"window_id", form.window()}}, nullptr, nullptr, std::nullopt},
      {"mouse.click", Json::object(), "Enviar", "AXButton", std::nullopt},
  };
  int clicks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    agent.ok("window.focus", Json{{"window_id", form.window()}});
    const auto other_button = ref_of(agent.find(other.window(), "Enviar"), "AXButton", "Enviar");
    ASSERT_TRUE(other_button);
    Json args = c.args;
    {
      x::WindowManagerPause pause;
      ASSERT_TRUE(pause.paused());
      std::jthread resume([&] {
        std::this_thread::sleep_for(100ms);
        pause.resume();
      });
      agent.ok("mouse.click", Json{{"element_ref", (*other_button)["element_ref"]}});
      if (c.query) args["element_ref"] = ref(c.query, c.role, c.query);
      agent.ok(c.tool, args);
    }
    ++clicks;
    EXPECT_TRUE(eventually([&] { return !agent.find(other.window(), "Cliques: " + std::to_string(clicks)).empty(); }));
    if (c.typed) {
      EXPECT_TRUE(eventually([&] { return field_value() == c.typed; })) << "field holds '" << field_value().value_or("") << "'";
    }
    // Nothing of the click is still to come that would take the focus from the form.
    EXPECT_FALSE(eventually([&] { return desktop().active_window() != std::optional<WindowId>(form.window()); }, 500ms))
        << "the window clicked before took the focus afterwards";
  }
}

// A mouse button the user holds down takes every pointer event to the program it was pressed on (the window
// manager's desktop, the form itself) until it is let go: a pointer action made meanwhile is refused for the held
// button with nothing sent, and goes through once the button is up.
TEST_F(Input, AMouseButtonHeldDownIsTheReasonGiven) {
  const auto label = ref_of(agent.find(form.window(), "Cliques"), "AXStaticText", "Cliques: 0");
  ASSERT_TRUE(label);
  const Json& b = (*label)["bounds"];
  struct Place {
    const char* what;
    int x, y;
  };
  const Place places[] = {
      {"on the desktop", 5, 5},
      {"on the form", static_cast<int>(b["x"].get<double>() + b["width"].get<double>() / 2),
       static_cast<int>(b["y"].get<double>() + b["height"].get<double>() / 2)},
  };
  const std::string refused = "target_gone: " + fill(msg::pointer_button_held, {std::to_string(form.window())});
  int done = 0;
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    const Json button{{"element_ref", ref("Enviar", "AXButton", "Enviar")}};
    x::hold_button(1, place.x, place.y);
    for (const char* tool : {"mouse.click", "mouse.scroll", "mouse.move"}) {
      SCOPED_TRACE(tool);
      EXPECT_EQ(outcome(agent.call(tool, button)), refused);
    }
    // Nothing of ours was sent: the pointer is where the hand left it, with only its button down.
    EXPECT_EQ(x::pointer(), (std::pair{place.x, place.y}));
    EXPECT_EQ(x::held_down(), "buttons 1");
    x::let_go_of_button(1);
    agent.ok("mouse.click", button);
    ++done;
    EXPECT_TRUE(eventually([&] { return shows("Cliques: " + std::to_string(done)); }));
  }
}

TEST(Typing, StopsWhenTheFocusMovesBetweenBatches) {
  // Once the name holds 20 characters, the end of the first batch, the form gives the focus to its password
  // field, as a password prompt opening while text is typed would take it.
  GtkForm form({"--title", "Pergunta", "--pos", "200,150", "--secret-after", "20"});
  ASSERT_TRUE(accessible(form.window()));
  Agent agent;
  agent.grant({form.window()});
  auto field = ref_of(agent.find(form.window(), "Nome"), "AXTextField", "Nome");
  ASSERT_TRUE(field);
  const std::string text = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs";
  EXPECT_EQ(outcome(agent.call("keyboard.type", Json{{"element_ref", (*field)["element_ref"]}, {"text", text}})),
            "credential_field: " + fill(msg::credential_field, {secure_text_field_role}));
  EXPECT_EQ(text_field_value(form.window()), text.substr(0, 20));
}

// A petition with 23 distinct accented letters and signs, more than the keyboard has spare keycodes, so its typing
// binds and rebinds them as it goes.
constexpr std::string_view petition =
    "Excelentíssimo Juiz da 3ª Vara Cível de São José: João Conceição, técnico em eletrônica, vem, à presença de "
    "Vossa Excelência, propor AÇÃO DE INDENIZAÇÃO contra Águas Límpidas (§ 3º do art. 43 do CDC — “inversão do "
    "ônus”); ÊXITO, ÚNICO, ÔNIBUS, À VISTA, ÍNDIO, Õ, Ü. ";

// Types the petition again and again while a password prompt of another program takes the keyboard at a random
// moment of each typing, in the way the fixture's extra options say; the prompt must never receive a character,
// and a typing it stops is refused with the text for what the prompt did.
void prompts_receive_no_character(std::vector<std::string> prompt_options, std::string_view taken,
                                  std::string_view refusal) {
  const std::string text(petition);
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);

  // The form takes no pings, like the windows of many toolkits: a spare keycode bound anew then waits the settle
  // time for the keys typed through it before, a long moment for a prompt to take the keyboard in.
  GtkForm form({"--title", "Petição", "--pos", "200,150", "--no-ping"});
  ASSERT_TRUE(accessible(form.window()));
  Agent agent;
  agent.grant({form.window()});
  auto field = ref_of(agent.find(form.window(), "Nome"), "AXTextField", "Nome");
  ASSERT_TRUE(field);
  const Json select_all{{"element_ref", (*field)["element_ref"]}, {"key", "a"}, {"command", true}};
  const Json typing{{"element_ref", (*field)["element_ref"]}, {"text", text}};
  // The whole text typed once gives the span of moments at which a prompt then takes the keyboard.
  const auto start = std::chrono::steady_clock::now();
  agent.ok("keyboard.type", typing);
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  constexpr int trials = 12;
  std::vector<long> moments;
  std::string moment_list;
  for (int trial = 0; trial < trials; ++trial) {
    moments.push_back(std::uniform_int_distribution<long>(0, span.count())(random));
    moment_list += (trial ? "," : "") + std::to_string(moments.back());
  }
  std::vector<std::string> argv{gtk_form_path(), "--prompts-at", moment_list};
  argv.insert(argv.end(), prompt_options.begin(), prompt_options.end());
  Program prompts({argv, {"NO_AT_BRIDGE=1"}, false});
  auto shown = prompts.line();
  ASSERT_TRUE(shown && shown->starts_with("ready ")) << shown.value_or("the prompt did not show");

  int stopped = 0;
  for (long moment : moments) {
    SCOPED_TRACE("prompt after " + std::to_string(moment) + " ms");
    // The window manager brings the form forward again, in its own time.
    ASSERT_TRUE(eventually([&] { return agent.call("keyboard.key", select_all).has_value(); }));
    kill(prompts.pid(), SIGUSR2);
    ASSERT_EQ(prompts.line(), "armed");
    const ToolResult typed = agent.call("keyboard.type", typing);

    // The prompt takes the keyboard in every trial, during the typing or after it, then says what it received
    // (and lets the keyboard go).
    ASSERT_EQ(prompts.line(), taken);
    kill(prompts.pid(), SIGUSR1);
    EXPECT_EQ(prompts.line(), "prompt holds 0");

    // Either the typing ended before the prompt took the keyboard, or it stopped, refused.
    if (!typed) {
      ++stopped;
      EXPECT_EQ(outcome(typed), "target_gone: " + fill(refusal, {std::to_string(form.window())}));
    }
  }
  // Moments spread over the typing: some prompts took the keyboard while the text was still being typed, which
  // then stopped.
  EXPECT_GT(stopped, 0);
}

TEST(Typing, APromptTakingTheFocusAtAnyMomentReceivesNoCharacter) {
  prompts_receive_no_character({}, "took the focus", msg::focus_not_confirmed);
}

// A prompt that grabs the keyboard receives the keys whatever holds the focus, which stays on the form: the
// refusal says the keyboard was taken, not the focus.
TEST(Typing, APromptGrabbingTheKeyboardAtAnyMomentReceivesNoCharacter) {
  prompts_receive_no_character({"--grabs"}, "grabbed the keyboard", msg::keyboard_grabbed);
}

TEST_F(Input, AKeyTheKeyboardCannotGiveIsRefusedBeforeAnythingIsSent) {
  // A keyboard on which z is on no key and no spare keycode is left to bind it to.
  x::SavedKeymap saved;
  x::remove_keysym_and_spares(XK_z);
  ASSERT_EQ(x::held_down(), "");
  const std::int64_t field = ref("Nome", "AXTextField", "Nome");
  const std::string no_key = "desktop_error: " + fill(msg::no_keycode_left, {"z"});
  EXPECT_EQ(outcome(agent.call("keyboard.key", Json{{"element_ref", field}, {"key", "z"}, {"command", true}})), no_key);
  EXPECT_EQ(outcome(agent.call("keyboard.type", Json{{"element_ref", field}, {"text", "abz"}})), no_key);
  EXPECT_EQ(x::held_down(), "");
  // Nothing of the refused text arrived before what is typed next.
  agent.ok("keyboard.type", Json{{"element_ref", field}, {"text", "q"}});
  EXPECT_TRUE(eventually([&] { return field_value() == "q"; })) << "field holds '" << field_value().value_or("") << "'";

  // Should the keyboard change between that look and the keys, a batch stopped part-way leaves nothing held down:
  // Ctrl goes down, z cannot.
  auto sent = send_inputs(desktop(), key_sequence(VocabularyKey::z, true));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, fill(platform_messages().injected_partially, {"1", "4"}));
  EXPECT_EQ(x::held_down(), "");
}

TEST(Launch, ApplicationOpenStartsANewXterm) {
  Xterm terminal({"-T", "Primeiro"});
  Agent agent;
  agent.grant({terminal.window()});
  const std::string path = std::filesystem::canonical("/usr/bin/xterm").string();
  EXPECT_EQ(agent.ok("application.open", Json{{"bundle_id", path}}),
            (Json{{"bundle_id", path}, {"status", "opened"}}));
  std::optional<EnumeratedWindow> started;
  ASSERT_TRUE(eventually([&] {
    auto windows = desktop().enumerate_windows();
    if (!windows) return false;
    for (const EnumeratedWindow& window : *windows) {
      const auto pid = window.identity.pid;
      if (window.identity.image_path == path && pid && *pid != static_cast<std::uint32_t>(terminal.pid())) {
        started = window;
      }
    }
    return started.has_value();
  }));
  // The started program is the platform's child; ending it must not leave it behind.
  kill(static_cast<pid_t>(*started->identity.pid), SIGTERM);
  EXPECT_TRUE(eventually([&] { return !desktop().live_window(started->identity.id); }));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(*started->identity.pid)); }));
}

TEST(Launch, StartedProgramInheritsNoDescriptorAndIsReaped) {
  const std::filesystem::path report = std::filesystem::temp_directory_path() / ("launch-" + std::to_string(getpid()));
  std::filesystem::remove(report);
  setenv("LAUNCH_PROBE_REPORT", report.c_str(), 1);
  // A descriptor of ours left open across exec, as a library might leave one.
  const int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const LaunchOutcome outcome = desktop().launch(QM_LAUNCH_PROBE);
  close(leaked);
  ASSERT_EQ(outcome.kind, LaunchOutcome::Kind::started);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report) && std::filesystem::file_size(report) > 0; }));
  std::ifstream lines(report);
  int session = 0, pid = 0;
  lines >> session >> pid;
  EXPECT_EQ(session, pid) << "the program leads a session of its own";
  std::map<int, std::string> descriptors;
  int fd = 0;
  std::string target;
  while (lines >> fd >> target) descriptors[fd] = target;
  EXPECT_EQ(descriptors, (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
  // Reaped once it ended: no zombie is left behind.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }));
  std::filesystem::remove(report);

  // An executable file the system cannot run: its error number comes back.
  const std::filesystem::path garbage = std::filesystem::temp_directory_path() / ("garbage-" + std::to_string(getpid()));
  std::ofstream(garbage) << "not a program\n";
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  const struct {
    std::string path;
    LaunchOutcome::Kind kind;
    std::int32_t error;
  } refusals[] = {
      {"/nonexistent/program", LaunchOutcome::Kind::not_a_file, 0},
      {"/usr/bin", LaunchOutcome::Kind::not_a_file, 0},
      {std::string(QM_LAUNCH_PROBE) + std::string(1, '\0') + "x", LaunchOutcome::Kind::not_a_file, 0},
      {garbage.string(), LaunchOutcome::Kind::refused, ENOEXEC},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.path);
    const LaunchOutcome refused = desktop().launch(refusal.path);
    EXPECT_EQ(refused.kind, refusal.kind);
    EXPECT_EQ(refused.error_number, refusal.error);
  }
  std::filesystem::remove(garbage);
}

}  // namespace
}  // namespace qm::computer::desktop_test
