// find_element and the tree walk under it: reference objects, numbering, truncation at 40, revocation only after a
// successful walk, registry accounting, visit order, node and depth limits, access refusals, roles and matching.
#include "desktop_fixture.hpp"
#include "gate/computer/accessibility.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/roles.hpp"
#include "gate/computer/text_rules.hpp"

namespace qm::computer::testing {
namespace {

using Elements = DesktopTest;

// Expected refusal whenever the window belongs to another user (the tests set owner_uid to 0) or
// an accessibility read is refused with access_denied; lanes_test expects the same text, so a
// change of wording touches both files.
const std::string foreign =
    "not_granted: A janela pertence a um processo de outro usuário que não o do Quillmora (ex.: executado como "
    "root); nenhuma ação é lida ou postada sobre ela. O Quillmora não se auto-eleva — encerre a janela privilegiada "
    "ou execute o Quillmora como o mesmo usuário se o trabalho exigir isso.";

// The query is matched after folding, so "  DESCRICAO " finds "Descrição do Cliente", yet the
// answer echoes the query untouched, spaces and case included. Reference numbers keep rising
// across searches, so the second search below starts at 2.
TEST_F(Elements, FindAnswersReferenceObjectsInVisitOrder) {
  grant_form_desktop();
  // Only this node gets a description; the other references in the second search show description
  // null.
  desktop.node(label).description = "rótulo";
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":100,"query":"  DESCRICAO "})")),
            R"({"count":1,"note":")" + std::string(msg::find_note) + R"(","query":"  DESCRICAO ",)"
            R"("refs":[{"bounds":{"height":20.0,"width":200.0,"x":110.0,"y":70.0},"description":"rótulo",)"
            R"("element_ref":1,"role":"AXStaticText","title":"Descrição do Cliente"}],"truncated":false,"window_id":100})");
  // Siblings come from the last to the first; the password field matches by its role, never by its value.
  auto fields = call("find_element", R"({"window_id":100,"query":"text"})");
  // Streaming the outcome makes a failed search print its refusal text instead of a bare false.
  ASSERT_TRUE(fields) << outcome(fields);
  // All three match "text" through their folded role names (axsecuretextfield, axtextfield,
  // axstatictext); they come in visit order, numbered on from 2 because the first search used 1.
  EXPECT_EQ(json_text((*fields)["refs"]),
            R"([{"bounds":{"height":30.0,"width":300.0,"x":110.0,"y":150.0},"description":null,"element_ref":2,)"
            R"("role":"AXSecureTextField","title":"Senha"},)"
            R"({"bounds":{"height":30.0,"width":300.0,"x":110.0,"y":100.0},"description":null,"element_ref":3,)"
            R"("role":"AXTextField","title":"Cliente"},)"
            R"({"bounds":{"height":20.0,"width":200.0,"x":110.0,"y":70.0},"description":"rótulo","element_ref":4,)"
            R"("role":"AXStaticText","title":"Descrição do Cliente"}])");
  // Only the counts are checked: 0 for "hunter" and 1 for "acme", the latter reaching the client
  // field through its value.
  EXPECT_EQ((*call("find_element", R"({"window_id":100,"query":"hunter"})"))["count"], 0);
  EXPECT_EQ((*call("find_element", R"({"window_id":100,"query":"acme"})"))["count"], 1);
  // The window element itself is a candidate too.
  EXPECT_EQ((*call("find_element", R"({"window_id":100,"query":"formulario"})"))["refs"][0]["role"], "AXWindow");
}

// Each malformed argument and each refusal must leave the single reference from the first search
// in place (element_ref_count stays 1); only the successful search at the end revokes it, even
// though that search matches nothing.
TEST_F(Elements, FindArgumentsAndRefusalsLeaveEarlierReferencesUsable) {
  grant_form_desktop();
  ASSERT_TRUE(call("find_element", R"({"window_id":100,"query":"Enviar"})"));
  const std::string window_id = refusal(ErrorCode::invalid_arguments, "window_id é obrigatório e deve ser um inteiro.");
  const std::string query = refusal(ErrorCode::invalid_arguments, msg::find_query);
  // An unreadable root for window 200 yields the refusal that the window exposes no accessibility
  // window, pointing to the pixel path instead.
  desktop.window(200).root_fault = AxFault{AxFault::Kind::failed, 0x80004005};
  // window_id is checked before query, so a request lacking both, or with an empty query, reports
  // window_id; 100.0 is refused as not an integer, and a query of only a space, a tab and a
  // no-break space counts as missing.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({})", window_id},
      {R"({"query":""})", window_id},
      {R"({"window_id":100.0,"query":"x"})", window_id},
      {R"({"window_id":100})", query},
      {R"({"window_id":100,"query":" \t\u00a0"})", query},
      {R"({"window_id":100,"query":["x"]})", query},
      {R"({"window_id":300,"query":"x"})",
       refusal(ErrorCode::forbidden_target,
               "A janela 300 não está entre as concedidas pelo advogado nesta sessão; nada fora do escopo concedido é "
               "lido ou tocado.")},
      {R"({"window_id":200,"query":"x"})",
       refusal(ErrorCode::forbidden_target,
               "A janela 200 não expõe uma janela na árvore de acessibilidade (AT-SPI) do app (fechada, minimizada ou "
               "sem suporte a AX); nada é lido dela. Use a perna de pixels (screen.capture mode pixels) para "
               "localizar alvos aqui — exatamente como um app custom-draw no macOS.")},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(outcome(call("find_element", args)), expected);
    EXPECT_EQ(executor->element_ref_count(), 1u);
  }
  // Without a pid the window has no owning app; window.list is called again so the session sees
  // the change before find_element is refused with target_gone.
  desktop.window(200).pid.reset();
  ASSERT_TRUE(call("window.list"));
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":200,"query":"x"})")),
            refusal(ErrorCode::target_gone,
                    "A janela 200 não tem app dono identificável (pid indisponível); a árvore de acessibilidade não "
                    "pode ser lida dela."));
  desktop.window(100).owner_uid = 0;
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":100,"query":"x"})")), foreign);
  desktop.window(100).owner_uid.reset();
  // A failing accessibility start refuses every read with desktop_error; the code is printed as
  // eight hex digits, so 5 becomes 0x00000005.
  desktop.accessibility_fault = AxFault{AxFault::Kind::failed, 5};
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":100,"query":"x"})")),
            refusal(ErrorCode::desktop_error,
                    "AT-SPI indisponível nesta sessão (atspi_init falhou, erro 0x00000005); nada é lido nem postado."));
  desktop.accessibility_fault.reset();
  // After all these refusals the first reference is still the only one, and the move below shows
  // it still acts.
  EXPECT_EQ(executor->element_ref_count(), 1u);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_TRUE(call("mouse.move", R"({"element_ref":1})"));
  // A successful search with no match revokes them all the same.
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":100,"query":"nada disso"})")),
            R"({"count":0,"note":")" + std::string(msg::find_note) +
                R"(","query":"nada disso","refs":[],"truncated":false,"window_id":100})");
  // Revocation releases the accessibility objects too, not only the registry entries: no live
  // element remains.
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(desktop.live_elements(), 0);
}

// A window whose root holds `items` buttons named "item".
void add_items(FakeDesktop& desktop, WindowId window, int items) {
  desktop.add_window(window, "Lista", {0, 0, 500, 500});
  // In a desktop holding only this window, the root is node 0 and button i is node i + 1 with
  // rectangle (0, i, 10, 1); later tests address items by these node numbers.
  auto root = desktop.add_node(window, std::nullopt, element("AXList", "Lista", {0, 0, 500, 500}));
  for (int i = 0; i < items; ++i) {
    desktop.add_node(window, root, element("AXButton", "item " + std::to_string(i), {0, i, 10, 1}));
  }
}

// 45 matches are cut to the first 40 in visit order, so the first reference is item 44 and
// truncated is true; exactly 40 matches are not truncated. The second search numbers from 41 while
// the registry stays at 40, because the first 40 were revoked.
TEST_F(Elements, FortyReferencesAtMostAndNumbersNeverReused) {
  add_items(desktop, 300, 45);
  add_items(desktop, 301, 40);
  // Both windows must be in scope and listed before find_element accepts their ids.
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[300,301]}})"));
  ASSERT_TRUE(call("window.list"));
  auto first = call("find_element", R"({"window_id":300,"query":"item"})");
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ((*first)["count"], 40);
  EXPECT_EQ((*first)["truncated"], true);
  EXPECT_EQ((*first)["refs"][0]["element_ref"], 1);
  EXPECT_EQ((*first)["refs"][0]["title"], "item 44");
  EXPECT_EQ((*first)["refs"][39]["element_ref"], 40);
  // Only the 40 handed-out elements stay registered and alive; the search released the root and
  // the five cut-off items.
  EXPECT_EQ(registry.size(), 40u);
  EXPECT_EQ(desktop.live_elements(), 40);

  auto second = call("find_element", R"({"window_id":301,"query":"item"})");
  ASSERT_TRUE(second) << outcome(second);
  EXPECT_EQ((*second)["count"], 40);
  EXPECT_EQ((*second)["truncated"], false);
  EXPECT_EQ((*second)["refs"][0]["element_ref"], 41);
  EXPECT_EQ((*second)["refs"][39]["element_ref"], 80);
  EXPECT_EQ(registry.size(), 40u);

  // Stopping the session revokes every remaining reference and releases its elements.
  ASSERT_TRUE(call("session.stop"));
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(desktop.live_elements(), 0);
}

// The walk is preorder, taking children last first: R, then B and its subtree (B1), then A with A2
// before A1.
TEST_F(Elements, WalkVisitsSiblingsLastToFirstWithEachSubtree) {
  desktop.add_window(1, "w", {0, 0, 10, 10});
  auto r = desktop.add_node(1, std::nullopt, element("AXWindow", "R", {0, 0, 10, 10}));
  auto a = desktop.add_node(1, r, element("AXGroup", "A", {0, 0, 10, 10}));
  auto b = desktop.add_node(1, r, element("AXGroup", "B", {0, 0, 10, 10}));
  desktop.add_node(1, a, element("AXButton", "A1", {0, 0, 10, 10}));
  desktop.add_node(1, a, element("AXButton", "A2", {0, 0, 10, 10}));
  desktop.add_node(1, b, element("AXButton", "B1", {0, 0, 10, 10}));
  // Called directly, the walk registers every node it visits (all six), while find_element keeps
  // only what it hands out.
  auto records = walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit);
  ASSERT_TRUE(records);
  std::vector<std::string> names;
  for (const ElementRecord& record : *records) names.push_back(*record.title);
  EXPECT_EQ(names, (std::vector<std::string>{"R", "B", "B1", "A", "A2", "A1"}));
  EXPECT_EQ(registry.size(), 6u);
}

// 2,499 buttons plus the root make 2,500 nodes, cut to 2,000 with walk_node_limit. A 60-level
// chain yields 49 records, depths 0 through 48, so nothing below depth 48 is read.
TEST_F(Elements, WalkStopsAt2000NodesAndBelowDepth48) {
  add_items(desktop, 1, 2499);
  auto wide = walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), 2000u);
  EXPECT_EQ(registry.size(), 2000u);
  EXPECT_EQ(desktop.live_elements(), 2000);  // the cut-off nodes were let go, never registered

  desktop.add_window(2, "fundo", {0, 0, 10, 10});
  std::optional<FakeDesktop::NodeId> parent;
  // Each group is the only child of the one before, with "nível 0" as the root.
  for (int depth = 0; depth < 60; ++depth) {
    parent = desktop.add_node(2, parent, element("AXGroup", "nível " + std::to_string(depth), {0, 0, 10, 10}));
  }
  auto deep = walk_element_tree(desktop, registry, desktop.identity(2), walk_node_limit);
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->size(), 49u);
  EXPECT_EQ(*deep->back().title, "nível 48");
}

// Only rectangles of handed-out elements are read: faults on item 11 and item 12 leave a search
// for item 4 untouched, and each fault surfaces only when its own element is the match.
TEST_F(Elements, RectanglesAreReadOnlyForWhatIsHandedOut) {
  add_items(desktop, 1, 20);  // node k is "item k − 1", its rectangle 0, k − 1, 10 × 1
  ASSERT_TRUE(call("session.update", R"({"scope":{"window_ids":[1]}})"));
  ASSERT_TRUE(call("window.list"));
  // Each later successful search replaces the reference this search hands out.
  ASSERT_TRUE(call("find_element", R"({"window_id":1,"query":"item 3"})"));
  // A rectangle that would be refused is never asked for when its element is not handed out.
  desktop.node(12).bounds_fault = AxFault{AxFault::Kind::access_denied, 0x80070005};
  // Node 12 is item 11 (refused); node 13 is item 12 (unreadable).
  desktop.node(13).bounds_fault = AxFault{AxFault::Kind::failed, 1};
  auto found = call("find_element", R"({"window_id":1,"query":"item 4"})");
  ASSERT_TRUE(found) << outcome(found);
  // Item 4 is node 5, and its rectangle (0, 4, 10, 1) is read back as the bounds.
  EXPECT_EQ(json_text((*found)["refs"][0]["bounds"]), R"({"height":1.0,"width":10.0,"x":0.0,"y":4.0})");
  // One that cannot be read is all zeros; one that is refused fails the search, which leaves nothing of itself
  // registered and the earlier reference usable.
  auto unreadable = call("find_element", R"({"window_id":1,"query":"item 12"})");
  ASSERT_TRUE(unreadable) << outcome(unreadable);
  EXPECT_EQ(json_text((*unreadable)["refs"][0]["bounds"]), R"({"height":0.0,"width":0.0,"x":0.0,"y":0.0})");
  // A refused rectangle fails the whole search with the foreign-owner refusal, although nothing
  // about the owner changed.
  EXPECT_EQ(outcome(call("find_element", R"({"window_id":1,"query":"item 11"})")), foreign);
  // What remains is the item 12 reference from the previous search, alive and counted once.
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(desktop.live_elements(), 1);
  EXPECT_EQ(executor->element_ref_count(), 1u);
}

// A refusal anywhere in the walk fails it and unwinds every node already registered, while other
// read faults only blank the field they hit.
TEST_F(Elements, AWalkRefusedPartWayLeavesNothingRegistered) {
  add_items(desktop, 1, 20);
  // Visit order: the root, then item 19, 18, …; the tenth node is item 11.
  desktop.node(12).role_fault = AxFault{AxFault::Kind::access_denied, 0x80070005};
  auto refused = walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit);
  ASSERT_FALSE(refused);
  // The walk's error turns into the same foreign-owner refusal a tool would answer.
  EXPECT_EQ(outcome(std::unexpected(refused.error())), foreign);
  // The nine nodes visited before item 11 were registered and then released again.
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(desktop.live_elements(), 0);

  // Other read failures are absorbed: no password flag, no role, no children.
  desktop.node(12).role_fault.reset();
  desktop.node(13).role_fault = AxFault{AxFault::Kind::failed, 1};
  desktop.node(14).password = true;
  desktop.node(14).password_fault = AxFault{AxFault::Kind::failed, 1};
  // With the fault placed before the first child, even access_denied leaves a successful walk of
  // the root alone; the same kind placed after five children fails the walk further down.
  desktop.node(0).children_fault = AxFault{AxFault::Kind::access_denied, 1};
  desktop.node(0).children_before_fault = 0;
  auto root_only = walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit);
  ASSERT_TRUE(root_only);
  EXPECT_EQ(root_only->size(), 1u);
  // A failed children read after five children keeps the root and those five: 6 records.
  desktop.node(0).children_fault = AxFault{AxFault::Kind::failed, 1};
  desktop.node(0).children_before_fault = 5;
  auto five = walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->size(), 6u);
  desktop.node(0).children_fault = AxFault{AxFault::Kind::failed, 1};
  // Same position, now access_denied: the walk fails.
  desktop.node(0).children_fault->kind = AxFault::Kind::access_denied;
  EXPECT_FALSE(walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit));

  desktop.node(0).children_fault.reset();
  auto all = walk_element_tree(desktop, registry, desktop.identity(1), walk_node_limit);
  ASSERT_TRUE(all);
  // Index 8 is item 12 (root at 0, item 19 at 1, down to item 12 at 8), whose failed role read
  // left an empty role. Index 7 is item 13, flagged as a password field, but its failed read gives
  // false.
  EXPECT_EQ((*all)[8].role, "");
  EXPECT_FALSE((*all)[7].password);
}

// Control-type numbers map to role names; numbers off the table (49999, 50042, -1) and also 50025
// give AXUnknown.
TEST(Roles, ControlTypesMapToMacRoleNames) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {50000, "AXButton"}, {50004, "AXTextField"}, {50007, "AXCell"},    {50019, "AXRadioButton"},
      {50025, "AXUnknown"}, {50032, "AXWindow"},   {50041, "AXSplitter"}, {50042, "AXUnknown"},
      {49999, "AXUnknown"}, {-1, "AXUnknown"},
  };
  for (const auto& [type, role] : cases) EXPECT_EQ(role_for_control_type(type), role) << type;
}

// Folding lowers the case and strips accents from Latin-1 letters (Ç, Ã, Ó, Ý, ÿ) but not from
// others (Ź stays ź); æ, ø, ð, þ, ß, ł, œ and ÷ are only lowered. İ lowers to i plus a combining
// dot, and an e followed by a separate combining acute is left as it is.
TEST(Matching, FoldingLowersAndStripsLatinAccents) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Descrição do Cliente", "descricao do cliente"},
      {"AÇÃO", "acao"},
      {"ÀÉÎÕÜ ÑÇÝ", "aeiou ncy"},
      {"æøðþ÷ ÿ", "æøðþ÷ y"},
      {"Straße ŁÓDŹ Œuvre", "straße łodź œuvre"},
      {"İ", "i\u0307"},
      {"e\u0301", "e\u0301"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold_search_text(text), folded) << text;
}

// The fields are role, title, description and value. element_matches_query takes the query as
// already folded: "acao" matches AÇÃO but "ção" does not, "axbutton" and "button" hit the role as
// substrings, an empty query matches nothing, and "enviar" is no substring of "envia o".
TEST(Matching, QueriesMatchRoleTitleDescriptionAndNonSecretValues) {
  ElementRecord record{"AXButton", "AÇÃO", "Envia o formulário", "valor Secreto", 1, {}, false, nullptr};
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},      {"acao", true},    {"ção", false},  {"axbutton", true}, {"formulario", true},
      {"secreto", true}, {"enviar", false}, {"button", true},
  };
  for (const auto& [query, matches] : cases) EXPECT_EQ(element_matches_query(record, query), matches) << query;
  // Marking the record as a password field takes its value out of matching.
  record.password = true;
  EXPECT_FALSE(element_matches_query(record, "secreto"));
}

}  // namespace
}  // namespace qm::computer::testing
