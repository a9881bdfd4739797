// Debian's minisign as an independent party: what it signs installs through the updater, and what scripts/package
// signs, it verifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "integration/updater/update_fixture.hpp"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Adds to the fixture a key pair made by the minisign command under scratch/keys; make_command_key
// must run before command_config or package, since both read those files.
class MinisignCommand : public UpdateFixture {
 public:
  fs::path key_file() const { return scratch_.path() / "keys" / "release.key"; }
  fs::path pub_file() const { return scratch_.path() / "keys" / "release.pub"; }

  // A key pair made by the command; the updater is given its public key.
  void make_command_key(const std::string& password = "") {
    // The keys folder does not exist in a fresh scratch folder, and the command writes into it
    // without making it.
    fs::create_directories(key_file().parent_path());
    // -G makes a key pair and -f lets it replace the files of an earlier round, so each loop of a
    // test can make a new pair.
    std::vector<std::string> argv = {QM_MINISIGN, "-G", "-f", "-p", pub_file().string(), "-s", key_file().string()};
    // -W leaves the secret key without a password; without it, the command reads the password from
    // standard input.
    if (password.empty()) argv.push_back("-W");
    // The password goes in twice, once as given and once to confirm it.
    auto made = run_command(argv, password.empty() ? "" : password + "\n" + password + "\n");
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // Starts from the fixture's config and swaps in the command's public key; if that key cannot be
  // parsed, the fixture's test key stays, so the later install fails as well.
  shell::updater::UpdaterConfig command_config() const {
    auto c = config();
    auto key = shell::updater::parse_public_key(read_file(pub_file()));
    EXPECT_TRUE(key) << key.error();
    if (key) c.key = *key;
    return c;
  }

  // scripts/package over a stand-in program, signed with the command's key, its feed pointing at the server.
  CommandResult package(const std::string& version, const std::vector<std::string>& env = {}) {
    write_file(scratch_.path() / "program" / "quillmora-desktop", "#!/bin/sh\necho " + version + "\n", 0755);
    // Run through env, so that NAME=value words in `env` set the script's environment before the
    // script name follows.
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    const std::vector<std::string> rest = {QM_PACKAGE_SCRIPT, "--build", QM_BINARY_DIR, "--program",
                                           (scratch_.path() / "program" / "quillmora-desktop").string(),
                                           "--version", version, "--out", (scratch_.path() / "out").string(),
                                           "--key", key_file().string(), "--url", hub_->base_url() + kPackagePath,
                                           "--loopback-http"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return run_command(argv);
  }
  // The name the script gives its tarball, for example quillmora-desktop-0.3.0-<platform
  // key>.tar.gz in the out folder.
  fs::path packaged(const std::string& version) const {
    return scratch_.path() / "out" /
           ("quillmora-desktop-" + version + "-" + std::string(shell::updater::platform_key()) + ".tar.gz");
  }

  // The offer must be an object, not null, so the served version really is newer than the
  // configured 0.2.33.
  void install_through_the_updater() {
    start(command_config());
    Json offered = call("check", Json::object());
    ASSERT_EQ(offered["ok"], true) << offered.dump();
    ASSERT_TRUE(offered["value"].is_object()) << offered.dump();
    Json installed = call("download_and_install", Json{{"rid", offered["value"]["rid"]}});
    ASSERT_EQ(installed, Json::parse(R"({"ok":true,"value":null})"));
  }
};

TEST_F(MinisignCommand, APackageTheCommandSignedInstalls) {
  // -l signs in the legacy form; the other form hashes the file first, and the updater has to
  // accept both.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    fs::remove_all(install());
    make_install_folder(install(), "0.2.33");
    // Each round makes a new key pair, replacing the previous files.
    make_command_key();
    write_tar_gz(package_file(), install_items("0.3.0"));
    // -t sets the trusted comment that the signature covers.
    std::vector<std::string> argv = {QM_MINISIGN, "-S", "-s", key_file().string(), "-m", package_file().string(),
                                     "-t", "release 0.3.0"};
    if (legacy) argv.push_back("-l");
    auto signed_ = run_command(argv);
    ASSERT_EQ(signed_.exit_code, 0) << signed_.output;
    // The command writes the signature beside the package as <package>.minisig; the feed carries
    // that text unchanged.
    const std::string signature = read_file(package_file().string() + ".minisig");
    // The signature line starts differently in the two forms, which shows that -l took effect.
    EXPECT_TRUE(signature.find(legacy ? "\nRW" : "\nRU") != std::string::npos) << signature;
    hub_->serve_file(kPackagePath, package_file());
    hub_->serve(kFeedPath, feed("0.3.0", signature));
    install_through_the_updater();
    EXPECT_EQ(read_install_marker_version(), "0.3.0");
  }
}

TEST_F(MinisignCommand, WhatScriptsPackageSignsTheCommandVerifiesAndTheUpdaterInstalls) {
  make_command_key();
  auto made = package("0.3.0");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const fs::path tarball = packaged("0.3.0");

  // The package holds its install folder: unpacked by hand into a folder that holds other things, it makes a folder
  // of its own there, whose marker lists what the package brought.
  const fs::path downloads = scratch_.path() / "Downloads";
  // A file that is already there, to show that unpacking adds exactly one folder beside it and
  // touches nothing else.
  write_file(downloads / "Relatorio-final.odt", "relatório final");
  auto unpacked = run_command({"tar", "-C", downloads.string(), "-xzf", tarball.string()});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
  // Drops ".tar.gz" (7 characters) from the tarball name to get the name of its top folder.
  const std::string top = tarball.filename().string().substr(0, tarball.filename().string().size() - 7);
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(downloads)) beside.push_back(entry.path().filename());
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"Relatorio-final.odt", top}));
  // What was unpacked by hand matches the folder the script built under out.
  EXPECT_EQ(tree_of(downloads / top), tree_of(scratch_.path() / "out" / top));
  auto marker = shell::updater::read_install_marker(downloads / top);
  ASSERT_TRUE(marker) << marker.error();
  std::vector<std::string> brought;
  for (const auto& entry : fs::directory_iterator(downloads / top)) brought.push_back(entry.path().filename());
  std::ranges::sort(brought);
  // The marker's entries must be exactly the sorted names in the unpacked folder.
  EXPECT_EQ(marker->entries, brought);

  // With no -x, the command looks for the signature at <tarball>.minisig.
  auto verified = run_command({QM_MINISIGN, "-V", "-p", pub_file().string(), "-m", tarball.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("Signature and comment signature verified"), std::string::npos) << verified.output;
  EXPECT_NE(verified.output.find("file:" + tarball.filename().string()), std::string::npos) << verified.output;
  // The comment the signature vouches for gives the package's length, which bounds its download.
  EXPECT_NE(verified.output.find("\tsize:" + std::to_string(fs::file_size(tarball)) + "\n"), std::string::npos)
      << verified.output;
  // The command does check: one byte more and it refuses.
  fs::copy_file(tarball, scratch_.path() / "tampered.tar.gz");
  { std::ofstream(scratch_.path() / "tampered.tar.gz", std::ios::app) << "x"; }
  // -x points at the original signature, since the changed copy has none of its own.
  auto tampered = run_command({QM_MINISIGN, "-V", "-p", pub_file().string(), "-m",
                               (scratch_.path() / "tampered.tar.gz").string(), "-x", tarball.string() + ".minisig"});
  EXPECT_NE(tampered.exit_code, 0) << tampered.output;

  // The feed it wrote names the package and carries the signature file as is.
  auto feed = shell::updater::parse_feed(read_file(scratch_.path() / "out" / "latest.json"),
                                         shell::updater::platform_key());
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version, "0.3.0");
  // The signature in the feed is exactly the file the script wrote.
  EXPECT_EQ(feed->signature, read_file(tarball.string() + ".minisig"));

  hub_->serve_file(kPackagePath, tarball);
  hub_->serve(kFeedPath, read_file(scratch_.path() / "out" / "latest.json"));
  install_through_the_updater();
  EXPECT_EQ(read_install_marker_version(), "0.3.0");
  EXPECT_EQ(read_file(install() / "quillmora-desktop"), "#!/bin/sh\necho 0.3.0\n");
  for (const char* part : {"libonnxruntime.so.1", "icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                           "icons/128x128@2x.png", "com.quillmora.desktop.desktop"})
    EXPECT_TRUE(fs::is_regular_file(install() / part)) << part;
}

// The command derives the key of a password-protected secret key with scrypt over 1 GiB, so this runs it once.
TEST_F(MinisignCommand, AKeyWithAPasswordSignsWithThatPassword) {
  make_command_key("senha de release");
  // The script takes the password from QM_SIGNING_PASSWORD, which is passed in through env.
  auto made = package("0.3.0", {"QM_SIGNING_PASSWORD=senha de release"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto verified = run_command({QM_MINISIGN, "-V", "-p", pub_file().string(), "-m", packaged("0.3.0").string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  // Without the variable, the script must fail and its output must say the secret key is password
  // protected.
  auto without = package("0.3.0");
  EXPECT_NE(without.exit_code, 0);
  EXPECT_NE(without.output.find("a chave secreta está protegida por senha"), std::string::npos) << without.output;
}

}  // namespace
}  // namespace qm::test
