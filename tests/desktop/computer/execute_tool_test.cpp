// The whole path through execute_tool on the real desktop: a session granted one GTK window lists it, captures
// it, finds its button and clicks it, types into its field and refuses its password field.
#include <gtest/gtest.h>

#include "desktop_support.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/roles.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer::desktop_test {
namespace {

std::optional<Json> ref_of(const Json& refs, std::string_view role, std::string_view title) {
  for (const Json& ref : refs) {
    if (ref["role"] == role && ref["title"] == title) return ref;
  }
  return std::nullopt;
}

TEST(ExecuteTool, GrantedGtkWindowIsListedCapturedClickedAndTypedIntoButItsPasswordIsRefused) {
  GtkForm granted({"--title", "Concedida"});
  GtkForm other({"--title", "Não concedida"});
  ASSERT_TRUE(accessible(granted.window()));
  Agent agent;
  EXPECT_EQ(agent.ok("session.update", Json{{"scope", Json{{"window_ids", {granted.window()}}}}}),
            (Json{{"granted_windows", 1}, {"session", "active"}}));

  // Listed with its title and program.
  const Json listing = agent.ok("window.list");
  const Json* listed = nullptr;
  for (const Json& window : listing["windows"]) {
    if (window["window_id"] == granted.window()) listed = &window;
  }
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ((*listed)["title"], "Concedida");
  EXPECT_EQ((*listed)["app"], "gtk_form");
  EXPECT_EQ((*listed)["available"], true);

  // Captured as a JPEG of the whole window.
  const Json frame = agent.ok("screen.capture", Json{{"mode", "pixels"}, {"ask", "o formulário"}, {"window_id", granted.window()}});
  const Image image = decode_frame(frame);
  EXPECT_EQ(image.width, frame["width"].get<int>());
  EXPECT_EQ(frame["bounds"], (*listed)["bounds"]);
  EXPECT_EQ(frame["frames_left"], 3);

  // The button is found and clicked.
  auto button = ref_of(agent.find(granted.window(), "enviar"), "AXButton", "Enviar");
  ASSERT_TRUE(button);
  const Json clicked = agent.ok("mouse.click", Json{{"element_ref", (*button)["element_ref"]}});
  EXPECT_EQ(clicked["action"], "mouse.click");
  EXPECT_TRUE(eventually([&] { return ref_of(agent.find(granted.window(), "Cliques"), "AXStaticText", "Cliques: 1").has_value(); }));

  // Text typed into the field is its value afterwards.
  auto field = ref_of(agent.find(granted.window(), "Nome"), "AXTextField", "Nome");
  ASSERT_TRUE(field);
  const Json typed = agent.ok("keyboard.type", Json{{"element_ref", (*field)["element_ref"]}, {"text", "Olá, mundo"}});
  EXPECT_EQ(typed["focused"], (Json{{"role", "AXTextField"}, {"title", "Nome"}}));
  EXPECT_TRUE(eventually([&] { return ref_of(agent.find(granted.window(), "ola, mundo"), "AXTextField", "Nome").has_value(); }));

  // The password field is found by its role and refused for typing, clicking and keys.
  auto secret = ref_of(agent.find(granted.window(), "AXSecureTextField"), secure_text_field_role, "Senha");
  ASSERT_TRUE(secret);
  const std::string refused = "credential_field: " + fill(msg::credential_field, {secure_text_field_role});
  const Json ref = (*secret)["element_ref"];
  EXPECT_EQ(outcome(agent.call("keyboard.type", Json{{"element_ref", ref}, {"text", "x"}})), refused);
  EXPECT_EQ(outcome(agent.call("mouse.click", Json{{"element_ref", ref}})), refused);
  EXPECT_EQ(outcome(agent.call("keyboard.key", Json{{"element_ref", ref}, {"key", "a"}})), refused);
  // The window that was not granted is out of reach.
  EXPECT_EQ(agent.call("find_element", Json{{"window_id", other.window()}, {"query", "Enviar"}}).error().code,
            ErrorCode::forbidden_target);
}

}  // namespace
}  // namespace qm::computer::desktop_test
