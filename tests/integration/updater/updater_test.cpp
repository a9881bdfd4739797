// The updater plugin against a feed and packages served on this machine: a newer version installs and the
// replaced one is kept; every refusal leaves the install and its folder exactly as they were.
#include <gtest/gtest.h>

#include "integration/updater/update_fixture.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using meetings::test::HubFault;

constexpr std::uint64_t kChannel = 41;

Json channel_payload(const Json& rid) { return Json{{"rid", rid}, {"onEvent", {{"__channel__", kChannel}}}}; }

class Updater : public UpdateFixture {
 public:
  // What the channel carried from the `from`th delivery on, checked for order: the messages in index order and
  // the end marker last.
  std::vector<Json> channel_messages(std::size_t from) {
    std::vector<Json> messages;
    bool ended = false;
    const auto deliveries = app_.deliveries();
    for (std::size_t i = from; i < deliveries.size(); ++i) {
      const auto& [view, delivery] = deliveries[i];
      EXPECT_EQ(view, 7u);
      EXPECT_EQ(delivery["channel"], kChannel);
      EXPECT_FALSE(ended) << "a delivery after the end marker";
      EXPECT_EQ(delivery["index"], messages.size());
      if (delivery["kind"] == "channel-end") ended = true;
      else messages.push_back(delivery["message"]);
    }
    EXPECT_TRUE(ended) << "the channel was never ended";
    return messages;
  }

  Json offer() {
    Json checked = call("check", Json::object());
    EXPECT_EQ(checked["ok"], true) << checked.dump();
    return checked["value"];
  }

  // The package served is offered with a signature whose trusted comment gives this length, as the release script
  // writes it.
  void offer_signed_size(const std::string& size) {
    const std::string comment = "timestamp:1700000000\tfile:package.tar.gz\thashed\tsize:" + size;
    hub_->serve(kFeedPath, feed("0.3.0", sign_file_text(package_file(), key_, true, comment)));
  }
};

TEST_F(Updater, ANewerVersionInstallsAndTheReplacedOneIsKept) {
  for (const bool in_two_steps : {false, true}) {
    SCOPED_TRACE(in_two_steps ? "download, then install" : "download_and_install");
    fs::remove_all(install());
    make_install_folder(install(), "0.2.33");
    std::vector<TarItem> items = install_items("0.3.0");
    items.push_back({"./big.bin", TarItem::Kind::file, std::string(3'000'000, 'b')});
    publish("0.3.0", items, key_);
    start();

    const auto feed_reads = hub_->requests_to(kFeedPath);
    const Json offered = offer();
    ASSERT_TRUE(offered.is_object()) << offered.dump();
    EXPECT_EQ(offered["currentVersion"], "0.2.33");
    EXPECT_EQ(offered["version"], "0.3.0");
    EXPECT_EQ(offered["date"], "2025-03-01T12:00:00Z");
    EXPECT_EQ(offered["body"], "Correções de estabilidade.");
    EXPECT_EQ(offered["rawJson"]["version"], "0.3.0");
    EXPECT_EQ(hub_->requests_to(kFeedPath) - feed_reads, 1u) << "one feed read per check";

    const auto before_deliveries = app_.deliveries().size();
    if (in_two_steps) {
      Json downloaded = call("download", channel_payload(offered["rid"]));
      ASSERT_EQ(downloaded["ok"], true) << downloaded.dump();
      EXPECT_EQ(read_install_marker_version(), "0.2.33") << "a download alone installs nothing";
      Json installed = call("install", Json{{"updateRid", offered["rid"]}, {"bytesRid", downloaded["value"]}});
      ASSERT_EQ(installed, Json::parse(R"({"ok":true,"value":null})"));
      Json again = call("install", Json{{"updateRid", offered["rid"]}, {"bytesRid", downloaded["value"]}});
      EXPECT_EQ(again["error"], "a atualização não pôde ser instalada: este pacote já foi instalado");
    } else {
      Json installed = call("download_and_install", channel_payload(offered["rid"]));
      ASSERT_EQ(installed, Json::parse(R"({"ok":true,"value":null})"));
    }
    EXPECT_EQ(read_install_marker_version(), "0.3.0");
    EXPECT_EQ(read_file(install() / "quillmora-desktop"), "#!/bin/sh\necho 0.3.0\n");
    EXPECT_EQ(read_file(install() / ".previous" / "quillmora-desktop"), "#!/bin/sh\necho 0.2.33\n");
    // No work folder is left beside the install.
    for (const auto& entry : fs::directory_iterator(scratch_.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".quillmora.update-")) << entry.path();

    // The progress: the size first, then byte counts that add up to it, then the end.
    std::vector<Json> messages = channel_messages(before_deliveries);
    ASSERT_GE(messages.size(), 3u);
    const std::uint64_t size = fs::file_size(package_file());
    EXPECT_EQ(messages.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
    EXPECT_EQ(messages.back(), (Json{{"event", "Finished"}}));
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
      EXPECT_EQ(messages[i]["event"], "Progress");
      total += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, size);
  }
}

// Each way an update can be wrong, and the step that refuses it; nothing outside is changed by any of them.
TEST_F(Updater, RefusesEveryBadUpdateAndLeavesTheInstallAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Updater&)> arrange;
    const char* step;    // the command that fails ("check" answers null for an offer that is not newer)
    std::string reason;  // a part of the error text
    std::function<void(shell::updater::UpdaterConfig&)> configure = nullptr;  // limits of its own
  };
  auto good_items = [] { return install_items("0.3.0"); };
  // A package of about 20 KB: what cannot be compressed is sent as it is.
  auto padded_items = [] {
    std::vector<TarItem> items = install_items("0.3.0");
    std::string padding(20'000, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& byte : padding) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      byte = static_cast<char>(x);
    }
    items.push_back({"./padding.bin", TarItem::Kind::file, padding, "", 0644});
    return items;
  };
  // 1000 bytes in any second, and a second more for every 10000 bytes of the package.
  const auto paced_by_length = [](shell::updater::UpdaterConfig& given) {
    given.stall_limit = std::chrono::seconds(10);
    given.rate_floor = {1000, std::chrono::seconds(1), 10'000, std::chrono::seconds(1)};
  };
  const std::string too_long_for_its_length =
      "o download do pacote demorou mais do que o tamanho permite e foi parado (menos de 10000 bytes recebidos a cada "
      "1 s, em média)";
  const std::vector<Case> cases = {
      {"the same version", [&](Updater& t) { t.publish("0.2.33", install_items("0.2.33"), t.key_); }, "check", ""},
      {"an older version", [&](Updater& t) { t.publish("0.2.9", install_items("0.2.9"), t.key_); }, "check", ""},
      {"signed by another key", [&](Updater& t) { t.publish("0.3.0", good_items(), make_test_key()); }, "check",
       "o pacote foi assinado com a chave"},
      {"a package changed after signing",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         write_tar_gz(t.package_file(), install_items("0.3.0", "other-program"));
       },
       "download_and_install", "a assinatura do pacote não confere"},
      {"a cut download",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::cut_after(100)});
       },
       "download_and_install", "o download do pacote foi interrompido"},
      {"a feed over 1 MiB",
       [&](Updater& t) {
         std::string huge = t.feed("0.3.0", "x");
         huge.insert(huge.size() - 1, ",\"padding\":\"" + std::string(1 << 20, ' ') + "\"");
         t.hub_->serve(kFeedPath, huge);
       },
       "check", "a resposta passou de 1048576 bytes"},
      // Its whole document goes to the page with the offer: nesting deep enough to exhaust a stack is refused.
      {"a feed nested too deep",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         std::string deep = t.feed("0.3.0", sign_file_text(t.package_file(), t.key_));
         deep.insert(deep.size() - 1, ",\"deep\":" + std::string(100'000, '[') + std::string(100'000, ']'));
         t.hub_->serve(kFeedPath, deep);
       },
       "check", "feed de atualização inválido: aninhado além de"},
      {"a package leaving its folder",
       [&](Updater& t) {
         std::vector<TarItem> items = good_items();
         items.push_back({"../escaped", TarItem::Kind::file, "x"});
         t.publish("0.3.0", items, t.key_);
       },
       "download_and_install", "entrada recusada no pacote: ../escaped"},
      {"a package with a link out",
       [&](Updater& t) {
         std::vector<TarItem> items = good_items();
         items.insert(items.begin() + 1, {"./lib", TarItem::Kind::symlink, "", "../.."});
         t.publish("0.3.0", items, t.key_);
       },
       "download_and_install", "entrada recusada no pacote: ./lib (link simbólico para fora da pasta)"},
      {"an old package offered as a new version",
       [&](Updater& t) { t.publish("0.3.0", install_items("0.2.30"), t.key_); }, "download_and_install",
       "o pacote traz a versão 0.2.30, não a 0.3.0 anunciada"},
      {"a package that would start another program",
       [&](Updater& t) { t.publish("0.3.0", install_items("0.3.0", "other-program"), t.key_); },
       "download_and_install", "o pacote traz o programa other-program, não o quillmora-desktop"},
      {"a download that goes quiet",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::stall_after(50)});
       },
       "download_and_install", "nenhum byte recebido em 300 ms"},
      // A byte now and then, each well within the stall limit: only the rate floor ends it.
      {"a server that drips its package",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::drip(30)});
       },
       "download_and_install",
       "o download do pacote vinha devagar demais e foi parado (menos de 1000 bytes recebidos em 400 ms)"},
      // Far more than the floor at once, then silence, under a stall limit below two windows: the floor over the
      // last window ends it, not the stall limit.
      {"a package that comes in part, then goes quiet",
       [&](Updater& t) {
         t.publish("0.3.0", padded_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::stall_after(10'000)});
       },
       "download_and_install",
       "o download do pacote vinha devagar demais e foi parado (menos de 2000 bytes recebidos em 2 s)",
       [](auto& given) {
         given.stall_limit = std::chrono::milliseconds(3600);
         given.rate_floor = {2000, std::chrono::seconds(2), 1, std::chrono::seconds(1000)};
       }},
      // 4000 bytes a second, four times the floor, while 20 KB may take only 1 s + 2 s.
      {"a package slower than its length allows",
       [&](Updater& t) {
         t.publish("0.3.0", padded_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::steady(100, 400, 100)});
       },
       "download_and_install", too_long_for_its_length, paced_by_length},
      // A host that declares 512 MiB for a package of 20 KB would buy itself hours under the bound on the whole.
      // The length the signature gives is the publisher's: a head that says otherwise is refused at once.
      {"a package signed with its length, declared far longer",
       [&](Updater& t) {
         t.publish("0.3.0", padded_items(), t.key_);
         t.offer_signed_size(std::to_string(fs::file_size(t.package_file())));
         t.hub_->add_faults(kPackagePath, {HubFault::steady(100, 400, 100).declaring(std::uint64_t{512} << 20)});
       },
       "download_and_install", "o pacote anunciado tem 536870912 bytes, não os "},
      // A package signed without its length (by an older release script) still installs (see above), but the
      // bound on its whole follows no declared length above a real package's: here 20 KB, so 1 s + 2 s.
      {"a package signed without its length, declared far longer",
       [&](Updater& t) {
         t.publish("0.3.0", padded_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::steady(100, 400, 100).declaring(std::uint64_t{512} << 20)});
       },
       "download_and_install", too_long_for_its_length,
       [&](auto& given) {
         paced_by_length(given);
         given.unsized_package_bound = 20'000;
       }},
      // Nor does what it sends beyond that, declared shorter or not at all: here 2000 bytes, so 1 s + 1 s, where
      // the 20 KB coming at 2500 bytes a second would otherwise buy time faster than they take it.
      {"a package signed without its length, sent longer than a real package undeclared",
       [&](Updater& t) {
         t.publish("0.3.0", padded_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::steady(100, 250, 160).without_length()});
       },
       "download_and_install",
       "o download do pacote demorou mais do que o tamanho permite e foi parado (menos de 2000 bytes recebidos a "
       "cada 1 s, em média)",
       [](auto& given) {
         given.stall_limit = std::chrono::seconds(10);
         given.rate_floor = {1000, std::chrono::seconds(1), 2'000, std::chrono::seconds(1)};
         given.unsized_package_bound = 2'000;
       }},
      {"a signature that gives a length over the limit",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.offer_signed_size(std::to_string((std::uint64_t{512} << 20) + 1));
       },
       "check", "o pacote assinado tem 536870913 bytes, acima do limite de 536870912 bytes"},
      {"a signature that gives no usable length",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.offer_signed_size("12kB");
       },
       "check", "a assinatura do pacote traz um tamanho inválido: size:12kB"},
      // The package itself longer than its signature says: ended at the signed length, however it is served.
      {"a package longer than its signature says",
       [&](Updater& t) {
         t.publish("0.3.0", padded_items(), t.key_);
         t.offer_signed_size("1000");
         t.hub_->add_faults(kPackagePath, {HubFault::no_length()});
       },
       "download_and_install", "o pacote passou dos 1000 bytes da assinatura"},
      {"a redirect to http",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::redirect(t.hub_->base_url() + "/elsewhere.tar.gz")});
         t.hub_->serve_file("/elsewhere.tar.gz", t.package_file());
       },
       "download_and_install", "o pacote não pôde ser baixado"},
      {"a package over the limit", [&](Updater& t) { t.publish("0.3.0", good_items(), t.key_); },
       "download_and_install", "o pacote anunciado tem"},
      {"a package over the limit without a declared length",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.hub_->add_faults(kPackagePath, {HubFault::no_length()});
       },
       "download_and_install", "o pacote passou do limite de 100 bytes"},
      {"a package address in clear text elsewhere",
       [&](Updater& t) {
         t.publish("0.3.0", good_items(), t.key_);
         t.hub_->serve(kFeedPath, t.feed("0.3.0", sign_file_text(t.package_file(), t.key_),
                                        "http://releases.example/quillmora.tar.gz"));
       },
       "check", "endereço de atualização recusado (numa versão de teste, só este computador)"},
      {"a program started from a build tree", [&](Updater& t) { t.publish("0.3.0", good_items(), t.key_); },
       "download_and_install", "este programa não foi iniciado de uma pasta de instalação"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hub_ = std::make_unique<meetings::test::FakeHub>();
    c.arrange(*this);
    auto given = config();
    given.stall_limit = std::chrono::milliseconds(300);
    if (std::string(c.what).starts_with("a package over the limit")) given.package_limit = 100;
    if (std::string(c.what) == "a server that drips its package") {
      given.stall_limit = std::chrono::seconds(10);
      given.rate_floor = {1000, std::chrono::milliseconds(400)};
    }
    if (c.configure) c.configure(given);
    if (std::string(c.what) == "a program started from a build tree") {
      write_file(scratch_.path() / "build" / "quillmora-desktop", "binary", 0755);
      given.program_file = scratch_.path() / "build" / "quillmora-desktop";
    }
    start(given);
    const auto before = installed_tree();

    Json checked = call("check", Json::object());
    if (std::string(c.step) == "check") {
      if (c.reason.empty()) {
        EXPECT_EQ(checked, Json::parse(R"({"ok":true,"value":null})"));
      } else {
        ASSERT_EQ(checked["ok"], false) << checked.dump();
        EXPECT_NE(checked["error"].get<std::string>().find(c.reason), std::string::npos) << checked.dump();
      }
    } else {
      ASSERT_EQ(checked["ok"], true) << checked.dump();
      Json installed = call(c.step, channel_payload(checked["value"]["rid"]));
      ASSERT_EQ(installed["ok"], false) << installed.dump();
      const std::string error = installed["error"];
      EXPECT_TRUE(error.starts_with("a atualização não pôde ser")) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_EQ(installed_tree(), before) << "something was left or changed";
    EXPECT_EQ(read_install_marker_version(), "0.2.33");
    fs::remove_all(scratch_.path() / "build");
  }
}

// An install whose marker has a damaged list of what its package brought is not updated, and the refusal names the
// damage rather than take the install for none.
TEST_F(Updater, AnInstallWithADamagedMarkerIsRefusedAsSuch) {
  auto marker = shell::updater::read_install_marker(install());
  ASSERT_TRUE(marker) << marker.error();
  OrderedJson damaged = OrderedJson::parse(shell::updater::install_marker_text(*marker));
  damaged["entries"] = "icons";
  write_file(install() / "install.json", damaged.dump());
  publish("0.3.0", install_items("0.3.0"), key_);
  start();
  const auto before = installed_tree();
  Json refused = call("download_and_install", channel_payload(offer()["rid"]));
  ASSERT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["error"], "a atualização não pôde ser baixada: o arquivo install.json da instalação em " +
                                  install().string() +
                                  " está danificado (a lista `entries` dele é inválida) e este programa não pode se "
                                  "atualizar sozinho: instale-o de novo a partir do pacote");
  EXPECT_EQ(installed_tree(), before);
}

// Until it restarts, the program still compares offers with its own version: an offer older than what an update
// already put in the install folder must not replace it, nor take away the install this program runs from.
TEST_F(Updater, AnOlderOfferNeverReplacesANewerInstall) {
  publish("0.3.0", install_items("0.3.0"), key_);
  start();
  ASSERT_EQ(call("download_and_install", channel_payload(offer()["rid"])), Json::parse(R"({"ok":true,"value":null})"));
  ASSERT_EQ(read_install_marker_version(), "0.3.0");

  publish("0.2.40", install_items("0.2.40"), key_);
  const Json older = offer();
  ASSERT_TRUE(older.is_object()) << "still newer than this program's own version";
  EXPECT_EQ(older["version"], "0.2.40");
  const auto before = installed_tree();
  Json refused = call("download_and_install", channel_payload(older["rid"]));
  ASSERT_EQ(refused["ok"], false) << refused.dump();
  EXPECT_EQ(refused["error"],
            "a atualização não pôde ser instalada: a versão 0.3.0 já está instalada e a 0.2.40 não é mais nova");
  EXPECT_EQ(installed_tree(), before);
  EXPECT_EQ(read_install_marker_version(), "0.3.0");
  EXPECT_EQ(read_file(install() / ".previous" / "quillmora-desktop"), "#!/bin/sh\necho 0.2.33\n");
}

TEST_F(Updater, OneUpdateAtATimeAndOnlyWithThePagesOwnOffer) {
  publish("0.3.0", install_items("0.3.0"), key_);
  start();
  const Json offered = offer();
  ASSERT_TRUE(offered.is_object());
  // Another page holds no such offer, and a number that names nothing is refused alike.
  EXPECT_EQ(call("download_and_install", channel_payload(offered["rid"]), 8)["error"],
            "resource id " + offered["rid"].dump() + " is invalid");
  EXPECT_EQ(call("download_and_install", channel_payload(9999))["error"], "resource id 9999 is invalid");
  EXPECT_EQ(call("install", Json{{"updateRid", offered["rid"]}, {"bytesRid", offered["rid"]}})["error"],
            "resource id " + offered["rid"].dump() + " is invalid");
  EXPECT_EQ(call("download", Json::object())["error"],
            "invalid args `rid` for command `download`: a resource id is required");

  // While one download waits for the server, a second one is turned away; the first then completes.
  hub_->add_faults(kPackagePath, {HubFault::hold_head()});
  auto first = std::make_shared<WaitableReply>();
  const app::Payload payload = channel_payload(offered["rid"]);
  shell::ShellCall held{"plugin:updater|download_and_install", "updater", "download_and_install", payload, "main", 7,
                        first};
  ASSERT_TRUE(plugin_->handle(app_, held));
  ASSERT_TRUE(eventually_requested());
  EXPECT_EQ(call("download_and_install", channel_payload(offered["rid"]))["error"],
            "outra atualização já está em andamento");
  hub_->release_holds();
  EXPECT_EQ(first->wait(), Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(read_install_marker_version(), "0.3.0");
}

}  // namespace
}  // namespace qm::test
