/*
 * Tests the pieces of the asset scheme handler: decoding the requested path, planning a single
 * byte range, and answering a whole request against a scope pattern under the app data folder. The
 * decoding and range tables go straight into decode_asset_path and plan_range. The AssetScope
 * fixture builds a temporary folder tree holding links, a hard link, an unreadable file and a
 * pipe, then calls answer_asset_request through ask or ask_raw. Each answer is checked by status
 * and by headers read with header, and body reads the served bytes back from the answer's open
 * descriptor.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/asset_protocol.hpp"

namespace {

namespace fs = std::filesystem;
using qm::shell::AssetAnswer;
using qm::shell::RangePlan;
using Kind = RangePlan::Kind;

// The only scope granted in these tests. app_data_ is passed with it as the base folder, so only
// files below meetings/audio are expected to be served.
const std::vector<std::string> kScope{"$APPDATA/meetings/audio/**"};
constexpr std::string_view kOrigin = "quillmora://localhost";

// "asset://localhost/" + encodeURIComponent(path): the path part the scheme handler receives.
std::string uri_path(const std::string& path) {
  // Upper-case hex digits, as encodeURIComponent writes them. For example, a space (0x20) becomes
  // "%20" and '/' becomes "%2F".
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    // Letters, digits and these nine marks pass through unchanged; '.' is among them, so a ".."
    // written into a path stays literal dots in the address.
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits give the first digit and the low four bits give the second.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string header(const AssetAnswer& answer, std::string_view name) {
  for (const auto& [n, v] : answer.headers)
    if (n == name) return v;
  return "<none>";
}

std::string body(const AssetAnswer& answer) {
  // answer.length bytes are read at answer.offset with pread, so the descriptor's own file
  // position neither matters nor moves.
  std::string out(answer.length, '\0');
  const ssize_t n = ::pread(answer.file.get(), out.data(), out.size(), static_cast<off_t>(answer.offset));
  // Shrinks to what was actually read; a failed read gives an empty body instead of a negative
  // size.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Every decoded path must be absolute and free of "." and ".." steps and NUL bytes, and the
// address is percent-decoded exactly once. Truncated or non-hex escapes such as "%2" or "%zz" are
// refused.
TEST(AssetPath, DecodesOnceAndRefusesWhatIsNotAPlainAbsolutePath) {
  const struct {
    std::string_view uri_path;
    std::optional<std::string> decoded;  // nothing: refused
  } cases[] = {
      {"/%2Fhome%2Fq%2Fa.wav", "/home/q/a.wav"},
      {"/%2fhome%2fq%2fa%20b.wav", "/home/q/a b.wav"},
      {"/%2Fa%2F%252e%252e%2Fb", "/a/%2e%2e/b"},  // decoded once: "%2e%2e" is then a name, not a step up
      {"/%2Fa%2F%2e%2e%2Fb", std::nullopt},
      {"/%2Fa%2F..%2Fb", std::nullopt},
      {"/%2Fa%2F.%2Fb", std::nullopt},
      {"/%2Fa%2F..", std::nullopt},
      {"/%2Fa%00b", std::nullopt},
      {"/home%2Fq%2Fa.wav", std::nullopt},  // not absolute once decoded
      {"/", std::nullopt},
      {"/%2Fa%2", std::nullopt},
      {"/%2Fa%zz", std::nullopt},
      {"/%2Fa..b%2F.c", "/a..b/.c"},  // dots inside names are names
  };
  for (const auto& c : cases) {
    auto decoded = qm::shell::decode_asset_path(c.uri_path);
    if (c.decoded) {
      ASSERT_TRUE(decoded) << c.uri_path << ": " << decoded.error();
      EXPECT_EQ(*decoded, *c.decoded) << c.uri_path;
    } else {
      EXPECT_FALSE(decoded) << c.uri_path << " decoded to " << *decoded;
    }
  }
}

// A suffix range counts back from the end: "bytes=-10" of 100 gives first 90, length 10. An end
// past the file is clamped: "90-1000" gives 90 to 99, length 10. A start at or past the size, or a
// zero-length suffix, is unsatisfiable, and any range on an empty file is too. A malformed header
// or a list of several ranges falls back to the whole file. A single range followed by ", " still
// counts as one range.
TEST(AssetRange, FollowsTheSingleRangeRules) {
  const struct {
    std::optional<std::string_view> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first, length;
  } cases[] = {
      {std::nullopt, 100, Kind::whole, 0, 0},
      {"bytes=0-9", 100, Kind::partial, 0, 10},
      {"bytes=10-", 100, Kind::partial, 10, 90},
      {"bytes=-10", 100, Kind::partial, 90, 10},
      {"bytes=-1000", 100, Kind::partial, 0, 100},
      {"bytes=90-1000", 100, Kind::partial, 90, 10},
      {"bytes=99-99", 100, Kind::partial, 99, 1},
      {"BYTES=5-5", 100, Kind::partial, 5, 1},
      {" bytes=1-2 ", 100, Kind::partial, 1, 2},
      {"bytes=0-99999999999999999999999", 100, Kind::partial, 0, 100},
      {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::unsatisfiable, 0, 0},
      // Malformed or several ranges: the whole file.
      {"bytes=9-1", 100, Kind::whole, 0, 0},
      {"bytes=a-b", 100, Kind::whole, 0, 0},
      {"bytes=1", 100, Kind::whole, 0, 0},
      {"bytes=-", 100, Kind::whole, 0, 0},
      {"bytes=", 100, Kind::whole, 0, 0},
      {"items=0-1", 100, Kind::whole, 0, 0},
      {"bytes 0-1", 100, Kind::whole, 0, 0},
      {"bytes=+1-2", 100, Kind::whole, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
      {"bytes=0-1, ", 100, Kind::partial, 0, 2},
  };
  for (const auto& c : cases) {
    const RangePlan plan = qm::shell::plan_range(c.header, c.size);
    const std::string what = std::string(c.header.value_or("<none>")) + " of " + std::to_string(c.size);
    EXPECT_EQ(plan.kind, c.kind) << what;
    // first and length are compared only for partial plans; for whole and unsatisfiable plans the
    // table's zeros are not checked.
    if (c.kind == Kind::partial) {
      EXPECT_EQ(plan.first, c.first) << what;
      EXPECT_EQ(plan.length, c.length) << what;
    }
  }
}

// The tree built here is root/data/com.quillmora.desktop/meetings/audio. Next to the real
// recordings it holds traps the handler must refuse: links that lead out of the folder or stay
// inside it, a dangling link, a link to a folder, a hard link to a file outside, an unreadable
// file and a named pipe.
class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qm-asset-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, which is why root_ is read from pattern
    // only after the call succeeds.
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    root_ = pattern;
    app_data_ = root_ / "data" / "com.quillmora.desktop";
    audio_ = app_data_ / "meetings" / "audio";
    fs::create_directories(audio_ / "sub");
    write(audio_ / "m1.wav", recording_);
    write(audio_ / "sub" / "m2.wav", "sub-folder recording");
    write(audio_ / "with space & 'quote'.wav", "named");
    write(app_data_ / "meetings" / "meetings.db", "SQLite format 3");
    write(root_ / "secret.txt", "outside");
    // link-out leads outside the scope; link-in points at a real recording inside it, yet both are
    // expected to be refused.
    fs::create_symlink(root_ / "secret.txt", audio_ / "link-out.wav");
    fs::create_symlink(audio_ / "m1.wav", audio_ / "link-in.wav");
    fs::create_symlink(root_ / "nowhere", audio_ / "dangling.wav");
    fs::create_symlink(root_, audio_ / "dir-out");
    fs::create_symlink(audio_ / "sub", audio_ / "sub-link");
    // A hard link has no link on its path to detect: it is the outside file itself under an inside
    // name, and the test still expects 403.
    fs::create_hard_link(root_ / "secret.txt", audio_ / "hard-out.wav");
    write(audio_ / "unreadable.wav", "locked");
    // With no permission bits, opening fails for any user except root, which is why the test skips
    // this case for root.
    fs::permissions(audio_ / "unreadable.wav", fs::perms::none);
    // A named pipe with a .wav name: it exists inside the scope but is not a regular file, so it
    // is expected to be refused with 403.
    ASSERT_EQ(::mkfifo((audio_ / "pipe.wav").c_str(), 0600), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps teardown from throwing, even when SetUp stopped partway.
    fs::remove_all(root_, ignored);
  }
  static void write(const fs::path& path, std::string_view text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next step.
    std::ofstream(path, std::ios::binary) << text;
  }
  // ask encodes a filesystem path the way the page would; ask_raw takes a hand-built address part,
  // which lets tests send escapes or drop slashes.
  AssetAnswer ask(const fs::path& path, std::optional<std::string_view> range = std::nullopt) {
    return ask_raw(uri_path(path.string()), range);
  }
  AssetAnswer ask_raw(const std::string& raw, std::optional<std::string_view> range = std::nullopt) {
    return qm::shell::answer_asset_request(raw, range, kScope, app_data_, kOrigin);
  }

  fs::path root_, app_data_, audio_;
  // The content is built so that ranges give recognisable slices: bytes 0-3 are "RIFF", bytes 8-11
  // are "WAVE", and the 52 bytes end in "xyz".
  const std::string recording_ = "RIFF....WAVEfmt 0123456789abcdefghijklmnopqrstuvwxyz";
};

// Inside the scope, a missing file answers 404, even inside a missing subfolder. Outside it,
// meetings.db and the absent gone.db both answer 403, so refusals do not show whether a file
// exists there.
TEST_F(AssetScope, ServesOnlyRegularFilesInsideTheAudioFolder) {
  const bool root_user = ::geteuid() == 0;  // root reads any file, so the unreadable case does not apply
  const struct {
    fs::path path;
    int status;
    std::string_view content;
  } cases[] = {
      {audio_ / "m1.wav", 200, recording_},
      {audio_ / "sub" / "m2.wav", 200, "sub-folder recording"},
      {audio_ / "with space & 'quote'.wav", 200, "named"},
      // No link is followed below the scope's folder, not even one that stays inside: a link checked first and
      // opened afterwards could have been swapped in between.
      {audio_ / "link-in.wav", 403, ""},
      {audio_ / "sub-link" / "m2.wav", 403, ""},
      {audio_ / "sub" / "gone.wav", 404, ""},
      {audio_ / "gone.wav", 404, ""},
      {audio_ / "new-folder" / "gone.wav", 404, ""},
      {app_data_ / "meetings" / "meetings.db", 403, ""},
      {app_data_ / "meetings" / "gone.db", 403, ""},
      {root_ / "secret.txt", 403, ""},
      {audio_ / "link-out.wav", 403, ""},
      {audio_ / "dir-out" / "secret.txt", 403, ""},
      {audio_ / "dangling.wav", 403, ""},
      // A hard link is the outside file itself under a name inside: nothing on the way is a link to refuse.
      {audio_ / "hard-out.wav", 403, ""},
      {audio_, 403, ""},
      {audio_ / "sub", 403, ""},
      {audio_ / "pipe.wav", 403, ""},
      {audio_ / "m1.wav" / "x", 403, ""},
      {"/etc/passwd", 403, ""},
  };
  for (const auto& c : cases) {
    AssetAnswer answer = ask(c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    // A success must carry the exact bytes plus length, range and type headers; every refusal must
    // carry no open file and a zero length.
    if (c.status == 200) {
      EXPECT_EQ(body(answer), c.content) << c.path;
      EXPECT_EQ(header(answer, "Content-Length"), std::to_string(c.content.size())) << c.path;
      EXPECT_EQ(header(answer, "Accept-Ranges"), "bytes") << c.path;
      EXPECT_EQ(header(answer, "Content-Type"), "audio/wav") << c.path;
    } else {
      EXPECT_FALSE(answer.file) << c.path;
      EXPECT_EQ(answer.length, 0u) << c.path;
    }
  }
  if (!root_user) {
    EXPECT_EQ(ask(audio_ / "unreadable.wav").status, 403);
  }
}

// uri_path output for an absolute path starts with "/%2F", four characters. Dropping those four
// and adding "/" back yields a decoded path without its leading slash. Other rows write ".." or
// "." in literal dots or as "%2e" escapes in either case, or append an escaped NUL, and all must
// be refused.
TEST_F(AssetScope, RefusesTraversalWrittenIntoTheAddress) {
  const std::string audio = audio_.string();
  const struct {
    std::string raw;
    int status;
  } cases[] = {
      {uri_path(audio + "/../meetings.db"), 403},
      {uri_path(audio + "/./m1.wav"), 403},
      {uri_path(audio) + "%2F%2e%2e%2Fmeetings.db", 403},
      {uri_path(audio) + "%2F%2E%2E%2Fmeetings.db", 403},
      {uri_path(audio + "/sub/..") + "%2Fm1.wav", 403},
      {uri_path(audio + "/m1.wav") + "%00.txt", 403},
      {uri_path(audio + "/m1.wav").substr(1), 403},  // a path part without its leading "/"
      {"/" + uri_path(audio + "/m1.wav").substr(4), 403},  // the path's own first "/" missing: not absolute
      {uri_path(audio + "/m1.wav"), 200},
      {uri_path(audio + "//sub//m2.wav"), 200},  // doubled separators name the same file
  };
  // Only the two clean addresses pass; a doubled separator is expected to reach the same file as a
  // single one.
  for (const auto& c : cases) EXPECT_EQ(ask_raw(c.raw).status, c.status) << c.raw;
}

TEST_F(AssetScope, ScopeFolderReachedThroughALinkIsResolvedToo) {
  // The data folder itself behind a symbolic link: the scope is compared with resolved paths on both sides.
  fs::create_symlink(root_ / "data", root_ / "data-link");
  const fs::path linked_app_data = root_ / "data-link" / "com.quillmora.desktop";
  // The base folder is given through the data-link symlink while the file is addressed by its real
  // path, and the file is still served.
  auto answer = qm::shell::answer_asset_request(uri_path((audio_ / "m1.wav").string()), std::nullopt, kScope,
                                                linked_app_data, kOrigin);
  EXPECT_EQ(answer.status, 200);
  // The reverse case: the file is addressed through the link while the base folder is given by its
  // real path.
  answer = qm::shell::answer_asset_request(uri_path((linked_app_data / "meetings/audio/m1.wav").string()),
                                           std::nullopt, kScope, app_data_, kOrigin);
  EXPECT_EQ(answer.status, 200);
  // Resolving the link must not widen the scope: meetings.db reached through it is still outside
  // the audio folder.
  answer = qm::shell::answer_asset_request(uri_path((linked_app_data / "meetings/meetings.db").string()),
                                           std::nullopt, kScope, app_data_, kOrigin);
  EXPECT_EQ(answer.status, 403);
}

TEST_F(AssetScope, AnswersRangesWithTheRightBytesAndHeaders) {
  const std::string size = std::to_string(recording_.size());
  const struct {
    std::optional<std::string_view> range;
    int status;
    std::string content;
    std::string content_range;
  } cases[] = {
      {std::nullopt, 200, recording_, "<none>"},
      {"bytes=0-3", 206, "RIFF", "bytes 0-3/" + size},
      {"bytes=8-11", 206, "WAVE", "bytes 8-11/" + size},
      {"bytes=-3", 206, "xyz", "bytes " + std::to_string(recording_.size() - 3) + "-" +
                                   std::to_string(recording_.size() - 1) + "/" + size},
      {"bytes=50-", 206, recording_.substr(50), "bytes 50-" + std::to_string(recording_.size() - 1) + "/" + size},
      {"bytes=9999-", 416, "", "bytes */" + size},
      {"bytes=5-1", 200, recording_, "<none>"},
      {"bytes=0-1,4-5", 200, recording_, "<none>"},
  };
  for (const auto& c : cases) {
    AssetAnswer answer = ask(audio_ / "m1.wav", c.range);
    const std::string what(c.range.value_or("<none>"));
    EXPECT_EQ(answer.status, c.status) << what;
    EXPECT_EQ(header(answer, "Content-Range"), c.content_range) << what;
    // Every answer in this table, including 416, must carry the app origin in the CORS header.
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), kOrigin) << what;
    // A 416 answer opens no file, so neither the body nor Content-Length is read for it.
    if (c.status == 416) {
      EXPECT_FALSE(answer.file) << what;
      continue;
    }
    EXPECT_EQ(body(answer), c.content) << what;
    EXPECT_EQ(header(answer, "Content-Length"), std::to_string(c.content.size())) << what;
  }
  // The refusals keep their status whatever the range says.
  EXPECT_EQ(ask(app_data_ / "meetings" / "meetings.db", "bytes=0-3").status, 403);
  // A missing file inside the scope keeps its 404 even when a range is asked for.
  EXPECT_EQ(ask(audio_ / "gone.wav", "bytes=0-3").status, 404);
}

TEST_F(AssetScope, TheOpenFileIsCloseOnExec) {
  AssetAnswer answer = ask(audio_ / "m1.wav");
  ASSERT_TRUE(answer.file);
  // FD_CLOEXEC means the descriptor is closed in any program started through exec, so it is not
  // inherited by child processes.
  EXPECT_TRUE(::fcntl(answer.file.get(), F_GETFD) & FD_CLOEXEC);
}

}  // namespace
