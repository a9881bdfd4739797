#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "program_harness.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

// Should a page's file ever be saved, it lands in this home's own downloads folder (named in its XDG
// configuration), never in the real home of whoever runs the tests.
void keep_downloads_in(const TempHome& home) {
  const fs::path folder = home.root() / "downloads";
  fs::create_directories(folder);
  std::ofstream(home.config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { run_.wait_loaded("main"); }
  Json call(const std::string& label, const std::string& cmd, const Json& payload = Json::object(),
            const std::string& secret = "window.__QUILLMORA__.secret") {
    return run_.eval(label, bridge_call(cmd, payload, secret));
  }
  TempHome home_;
  bool downloads_kept_ = (keep_downloads_in(home_), true);
  ProgramRun run_{home_};
};

Json failure(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }
Json success(const Json& value) { return Json{{"ok", true}, {"value", value}}; }

TEST_F(Bridge, CallsRoundTrip) {
  const struct {
    std::string cmd;
    std::string secret;
    Json expected;  // null: checked separately
  } cases[] = {
      {"plugin:app|version", "window.__QUILLMORA__.secret", success("0.2.33")},
      {"plugin:app|name", "window.__QUILLMORA__.secret", success("Quillmora")},
      {"plugin:app|identifier", "window.__QUILLMORA__.secret", success("com.quillmora.desktop")},
      {"plugin:process|exit", "window.__QUILLMORA__.secret", failure("Command plugin:process|exit not allowed by ACL")},
      {"plugin:tray|new", "window.__QUILLMORA__.secret",
       failure("Command plugin:tray|new not implemented on this platform")},
      {"nope_nope_nope", "window.__QUILLMORA__.secret", failure("Command nope_nope_nope not found")},
      {"gate_probe_catalog", "'0123456789abcdef0123456789abcdef'",
       failure("Command gate_probe_catalog not allowed by ACL")},
      {"plugin:app|version", "undefined", failure("Command plugin:app|version not allowed by ACL")},
  };
  for (const auto& c : cases) EXPECT_EQ(call("main", c.cmd, Json::object(), c.secret), c.expected) << c.cmd;

  Json catalog = call("main", "gate_probe_catalog");
  ASSERT_EQ(catalog["ok"], true) << catalog.dump();
  EXPECT_EQ(catalog["value"].size(), 5u);
}

TEST_F(Bridge, RawBytesAndMalformedMessagesStillGetAnAnswer) {
  Json answer = run_.eval("main", R"(
    const post = (m) => window.webkit.messageHandlers.quillmora.postMessage(m).then(JSON.parse);
    return [await post("not json"), await post(42),
            await post(JSON.stringify({secret: window.__QUILLMORA__.secret, cmd: "plugin:app|version",
                                       payload: null, bytes: "%%%"}))];
  )");
  ASSERT_EQ(answer.size(), 3u) << answer.dump();
  EXPECT_EQ(answer[0]["ok"], false);
  EXPECT_EQ(answer[1]["ok"], false);
  EXPECT_EQ(answer[2], success("0.2.33"));
}

TEST_F(Bridge, HostileMessagesAreAnsweredAndTheProgramKeepsAnswering) {
  const struct {
    std::string message;  // a page expression giving the text posted
    Json expected;
  } cases[] = {
      // No secret, an unknown command and 100,000 levels of arrays: this message once ended the whole program.
      {R"('{"cmd":"nope","payload":' + '['.repeat(100000) + ']'.repeat(100000) + '}')",
       failure("invalid bridge message: arrays and objects nest deeper than 128 levels")},
      {"'['.repeat(16 * 1024 * 1024 + 1)", failure("invalid bridge message: larger than 16777216 bytes")},
      // A page string holding half of a surrogate pair, as the page module sends it.
      {R"(JSON.stringify({cmd: "x", payload: "\ud83d"}))",
       failure("invalid bridge message: not valid JSON at byte 29: invalid string: surrogate U+D800..U+DBFF must be "
               "followed by U+DC00..U+DFFF")},
      // The same half posted raw: converted to UTF-8 it would cut the text short into another, valid message.
      {R"('{"cmd":"x"}\ud800')",
       failure("invalid bridge message: the text holds an unpaired UTF-16 surrogate, which is not Unicode")},
      {"42", failure("invalid bridge message: not a string of JSON text")},
  };
  for (const auto& c : cases) {
    Json answer = run_.eval(
        "main", "return JSON.parse(await window.webkit.messageHandlers.quillmora.postMessage(" + c.message + "));");
    EXPECT_EQ(answer, c.expected) << c.message;
  }
  EXPECT_TRUE(run_.running());
  EXPECT_EQ(call("main", "plugin:app|version"), success("0.2.33"));
}

TEST_F(Bridge, ANavigationTurnedIntoADownloadLeavesThePageWorking) {
  Json listener = run_.eval("main", listen_script("ping", 900011, {{"kind", "Any"}}));
  ASSERT_TRUE(listener["value"].is_number()) << listener.dump();
  const Json before = run_.window("main").value_or(Json());
  // A file the page cannot show: the load starts, becomes a download and ends without a new document.
  run_.eval("main", R"(
    window.__mark = 'same document';
    location.href = URL.createObjectURL(new Blob(['exported minutes'], {type: 'application/octet-stream'}));
  )");
  ASSERT_TRUE(eventually([&] {
    Json main = run_.window("main").value_or(Json());
    return main["loaded"] == true && main["loaded_at_ns"] != before["loaded_at_ns"];
  })) << run_.windows().dump();
  EXPECT_EQ(run_.eval("main", "return window.__mark;"), "same document");
  EXPECT_EQ(run_.window("main").value_or(Json())["uri"], before["uri"]);

  // The page on screen keeps its secret and its listeners.
  EXPECT_EQ(call("main", "plugin:app|version"), success("0.2.33"));
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "ping"}, {"payload", 1}}), success(nullptr));
  EXPECT_TRUE(eventually([&] { return run_.eval("main", "return window.__got.length;") == 1; }));
}

TEST_F(Bridge, EverySecretLivesForOnePageLoad) {
  const std::string old_secret = run_.eval("main", "return window.__QUILLMORA__.secret;");
  run_.eval("main", "location.reload();");
  EXPECT_TRUE(eventually([&] {
    Json w = run_.window("main").value_or(Json());
    return w["loaded"] == true &&
           run_.eval("main", "return window.__QUILLMORA__.secret;") != Json(old_secret);
  }));
  run_.wait_loaded("main");
  EXPECT_EQ(call("main", "plugin:app|version"), success("0.2.33"));
  EXPECT_EQ(call("main", "plugin:app|version", Json::object(), Json(old_secret).dump()),
            failure("Command plugin:app|version not allowed by ACL"));
}

TEST_F(Bridge, NavigationStaysOnOurPages) {
  run_.eval("main", R"(
    window.__mark = 'same document';
    location.href = 'https://example.com/';
    window.open('https://example.com/', '_blank');  // no user gesture: WebKit's popup rule stops it first
    const frame = document.createElement('iframe');
    frame.src = 'https://example.com/frame';
    document.body.append(frame);
  )");
  EXPECT_TRUE(eventually([&] { return run_.window("main").value_or(Json())["refused_navigations"] == 2; }))
      << run_.windows().dump();
  EXPECT_EQ(run_.eval("main", "return window.__mark;"), "same document");
  EXPECT_EQ(run_.window("main").value_or(Json())["uri"], "quillmora://localhost/login.html");
  EXPECT_EQ(run_.windows().size(), 1u);

  run_.eval("main", "location.href = 'quillmora://localhost/index.html';");
  EXPECT_TRUE(eventually([&] {
    Json main = run_.window("main").value_or(Json());
    return main["uri"] == "quillmora://localhost/index.html" && main["loaded"] == true;
  }));
  EXPECT_EQ(run_.eval("main", "return window.__mark ?? null;"), nullptr);
  EXPECT_EQ(call("main", "plugin:app|version"), success("0.2.33"));  // the new page got its own secret
}

TEST_F(Bridge, EventsReachEveryListeningWindow) {
  run_.menu("main", "gate-panel");
  run_.wait_loaded("gate-panel");
  const Json any = {{"kind", "Any"}};
  Json main_id = run_.eval("main", listen_script("ping", 900001, any))["value"];
  Json panel_id = run_.eval("gate-panel", listen_script("ping", 900002, any))["value"];
  ASSERT_TRUE(main_id.is_number() && panel_id.is_number());
  EXPECT_NE(main_id, panel_id);
  run_.eval("gate-panel", listen_script("panel-only", 900003, {{"kind", "Window"}, {"label", "gate-panel"}}));

  auto got = [&](const std::string& label) { return run_.eval(label, "return window.__got;"); };
  auto count = [&](const std::string& label) { return got(label).size(); };

  // From a page, to every window.
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "ping"}, {"payload", {{"text", "</script>'\"\u2028"}}}}),
            success(nullptr));
  ASSERT_TRUE(eventually([&] { return count("main") == 1 && count("gate-panel") == 1; }));
  EXPECT_EQ(got("main")[0], (Json{{"kind", "event"},
                                  {"handler", 900001},
                                  {"event", {{"event", "ping"}, {"id", main_id}, {"payload", {{"text", "</script>'\"\u2028"}}}}}}));
  EXPECT_EQ(got("gate-panel")[0]["handler"], 900002);

  // To one window only.
  EXPECT_EQ(call("main", "plugin:event|emit_to",
                 {{"event", "panel-only"}, {"target", {{"kind", "Window"}, {"label", "gate-panel"}}}, {"payload", 7}}),
            success(nullptr));
  ASSERT_TRUE(eventually([&] { return count("gate-panel") == 2; }));
  EXPECT_EQ(got("gate-panel")[1]["event"]["payload"], 7);

  // From native code on another thread, in the order sent.
  run_.value({{"op", "emit"}, {"event", "ping"}, {"payloads", {0, 1, 2, 3, 4}}});
  ASSERT_TRUE(eventually([&] { return count("main") == 6 && count("gate-panel") == 7; }));
  Json main_got = got("main");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(main_got[1 + i]["event"]["payload"], i);

  // A listener removed, and listeners gone with their page.
  EXPECT_EQ(call("main", "plugin:event|unlisten", {{"event", "ping"}, {"eventId", main_id}}), success(nullptr));
  run_.eval("gate-panel", "location.reload();");
  EXPECT_TRUE(eventually([&] { return run_.eval("gate-panel", "return window.__got === undefined;") == true; }));
  run_.wait_loaded("gate-panel");
  run_.eval("gate-panel", listen_script("other", 900009, any));
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "ping"}}), success(nullptr));
  EXPECT_EQ(call("main", "plugin:event|emit", {{"event", "other"}}), success(nullptr));
  ASSERT_TRUE(eventually([&] { return count("gate-panel") == 1; }));
  EXPECT_EQ(got("gate-panel")[0]["event"]["event"], "other");
  EXPECT_EQ(count("main"), 6u);
}

// One batch of calls the page makes one after the other, each awaited, with answers of many sizes (an unknown
// command's name comes back in its error); answers how many came back right.
std::string calls_in_a_row(int calls) {
  return R"(
    const secret = window.__QUILLMORA__.secret;
    const post = (message) => window.webkit.messageHandlers.quillmora.postMessage(JSON.stringify(message));
    let right = 0;
    for (let i = 0; i < )" + std::to_string(calls) + R"(; ++i) {
      if (i % 3 === 0) {
        const answer = JSON.parse(await post({secret, cmd: "computer_channel_stop", payload: {}}));
        right += answer.ok === true;
      } else if (i % 3 === 1) {
        const answer = JSON.parse(await post({secret, cmd: "plugin:app|version", payload: {}}));
        right += answer.ok === true && answer.value === "0.2.33";
      } else {
        const cmd = "unknown_" + "x".repeat((i * 7919) % 3000);
        const answer = JSON.parse(await post({secret, cmd, payload: {}}));
        right += answer.ok === false && answer.error === "Command " + cmd + " not found";
      }
    }
    return right;
  )";
}

// Each answer is a value the program makes for the page; made in an engine context of the program's own, the
// engine's deferred frees crashed the whole program somewhere in the first tens of thousands of calls.
TEST_F(Bridge, TensOfThousandsOfCallsInARowAreAllAnswered) {
  constexpr int batches = 30, calls = 2000;
  for (int batch = 0; batch < batches; ++batch) {
    const Json answer = run_.request({{"op", "eval"}, {"label", "main"}, {"script", calls_in_a_row(calls)}});
    ASSERT_EQ(answer, (Json{{"ok", true}, {"value", calls}}))
        << "after " << batch * calls << " calls:\n" << run_.abort_report();
  }
  EXPECT_TRUE(run_.running());
  EXPECT_EQ(call("main", "plugin:app|version"), success("0.2.33"));
}

}  // namespace
