/*
 * Tests how a model folder's readiness is decided and how the provisioner stores, refreshes and
 * publishes that status. A parameterized suite provisions a complete model into a temporary folder
 * and applies one change. It then reads the status and compares its compact JSON. A separate test
 * pins the JSON of each state, and a fixture drives new_model_provisioner, refresh_model_status
 * and publish_model_status against the disk and a fake event sink. The status kept behind the
 * provisioner's lock decides whether refresh reports memory (downloading, error) or rereads the
 * disk (absent, ready, or a broken lock).
 */
#include <gtest/gtest.h>

#include <ostream>

#include <stdexcept>

#include "meetings/models/manifest.hpp"
#include "meetings/models/model_status.hpp"
#include "support/fake_event_sink.hpp"
#include "unit/meetings/meetings_test_support.hpp"

namespace qm::meetings {
namespace {

using test::kTestIdentity;
using test::TempDir;
using test::write_bytes;

// Absent carries zero counts. Ready for the test provisioning carries 5 done of 5, so both counts
// come out equal when the disk alone decides.
constexpr const char* kAbsentJson = R"({"state":"absent","bytesDone":0,"bytesTotal":0,"error":null})";
constexpr const char* kReadyJson = R"({"state":"ready","bytesDone":5,"bytesTotal":5,"error":null})";

void provision(const std::filesystem::path& model_dir) { test::provision_model_files(model_dir); }

// Each case pairs one change to a complete model with the exact JSON expected afterwards. PrintTo
// makes gtest print only the name on failure instead of the struct's raw bytes, which include a
// std::function.
struct StatusCase {
  const char* name;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
  std::function<void(const std::filesystem::path& model_dir)> change;  // applied after a complete provisioning
  const char* expected;
};

class ReadModelStatus : public ::testing::TestWithParam<StatusCase> {};

// The status comes only from the files in model_dir and the identity, so each case isolates one
// fact about the manifest or the files it lists.
TEST_P(ReadModelStatus, DecidesFromTheManifestAlone) {
  TempDir dir;
  const auto model_dir = dir.path() / "model";
  provision(model_dir);
  GetParam().change(model_dir);
  EXPECT_EQ(json_text(to_json(read_model_status(model_dir, kTestIdentity))), GetParam().expected);
}

// Only repo and revision change in an otherwise valid manifest, so any status change comes from
// identity alone. Throwing when the write fails keeps a case from passing on an untouched
// manifest.
void rewrite_identity(const std::filesystem::path& model_dir, const std::string& repo, const std::string& rev) {
  auto manifest = deserialize_manifest(test::read_bytes(model_dir / "model.json"));
  manifest->repo = repo;
  manifest->revision = rev;
  if (!write_manifest(model_dir, *manifest)) throw std::runtime_error("manifest not rewritten");
}

// Case names become gtest test names, so they must stay letters, digits and underscores. Rewriting
// encoder.onnx as "zzz" keeps ready, so contents are not compared, while "ab" and "abcd" turn it
// absent, so each listed size must match exactly. Unlisted extra files are ignored. A missing,
// unreadable or non-JSON model.json, another repository or revision, an empty list, or any missing
// listed file, even a zero-length one, gives absent.
INSTANTIATE_TEST_SUITE_P(
    Meetings, ReadModelStatus,
    ::testing::Values(
        StatusCase{"complete", [](auto&) {}, kReadyJson},
        StatusCase{"content_changed_same_length", [](auto& d) { write_bytes(d / "encoder.onnx", "zzz"); },
                   kReadyJson},
        StatusCase{"unlisted_files_ignored", [](auto& d) { write_bytes(d / "extra.bin", "12345"); }, kReadyJson},
        StatusCase{"manifest_missing", [](auto& d) { std::filesystem::remove(d / "model.json"); }, kAbsentJson},
        StatusCase{"manifest_unreadable",
                   [](auto& d) {
                     // Putting a directory under the manifest's name means the path exists but
                     // cannot be read as a file.
                     std::filesystem::remove(d / "model.json");
                     std::filesystem::create_directory(d / "model.json");
                   },
                   kAbsentJson},
        StatusCase{"manifest_not_json", [](auto& d) { write_bytes(d / "model.json", "{"); }, kAbsentJson},
        StatusCase{"other_repository",
                   [](auto& d) { rewrite_identity(d, "tester/other", kTestIdentity.revision); }, kAbsentJson},
        StatusCase{"repository_letter_case",
                   [](auto& d) {
                     // A repository string other than the identity's, here one written with a
                     // different capital, still gives absent.
                     rewrite_identity(d, "Tester/parakeet-tdt-0.6b-v3-ptBR-QUENTOVA-onnx-int8",
                                      kTestIdentity.revision);
                   },
                   kAbsentJson},
        StatusCase{"other_revision",
                   [](auto& d) {
                     rewrite_identity(d, kTestIdentity.repository, "1123456789abcdef0123456789abcdef01234567");
                   },
                   kAbsentJson},
        StatusCase{"empty_file_list",
                   [](auto& d) {
                     // An empty file list is absent even with every file still on disk. The
                     // boolean that write_manifest returns is not checked here.
                     write_manifest(d, Manifest{kTestIdentity.repository, kTestIdentity.revision, {}, "t"});
                   },
                   kAbsentJson},
        StatusCase{"listed_file_missing", [](auto& d) { std::filesystem::remove(d / "sub" / "vocab.txt"); },
                   kAbsentJson},
        StatusCase{"listed_empty_file_missing", [](auto& d) { std::filesystem::remove(d / "empty.bin"); },
                   kAbsentJson},
        StatusCase{"listed_file_one_byte_short", [](auto& d) { write_bytes(d / "encoder.onnx", "ab"); },
                   kAbsentJson},
        StatusCase{"listed_file_one_byte_long", [](auto& d) { write_bytes(d / "encoder.onnx", "abcd"); },
                   kAbsentJson}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Every state word is covered. The largest 64-bit value prints digit for digit, so the counts are
// written as integers, not doubles. Non-ASCII text and escaped quotes pass through the error
// string, and errorCode appears only when a failure code is set.
TEST(MeetingsModelStatusJson, EveryStateWordAndTheErrorText) {
  struct Case {
    ModelStatus status;
    const char* json;
  } cases[] = {
      {{ModelState::absent, 0, 0, std::nullopt}, kAbsentJson},
      {{ModelState::downloading, 524288, 700000000, std::nullopt},
       R"({"state":"downloading","bytesDone":524288,"bytesTotal":700000000,"error":null})"},
      {{ModelState::ready, 18446744073709551615u, 18446744073709551615u, std::nullopt},
       R"({"state":"ready","bytesDone":18446744073709551615,"bytesTotal":18446744073709551615,"error":null})"},
      {{ModelState::error, 10, 20, "a conexão caiu em \"vocab.txt\""},
       R"({"state":"error","bytesDone":10,"bytesTotal":20,"error":"a conexão caiu em \"vocab.txt\""})"},
      // The one failure the pages tell apart carries its code after the four members.
      {{ModelState::error, 0, 20, "x.bin chegou maior que o listado", ModelFailure::listing_mismatch},
       R"({"state":"error","bytesDone":0,"bytesTotal":20,"error":"x.bin chegou maior que o listado",)"
       R"("errorCode":"listing_mismatch"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(to_json(c.status)), c.json);
}

// Models live under a temporary folder. Each test builds its own provisioners for model_dir, and
// events they publish are recorded in app.
class MeetingsProvisioner : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path models = dir.path() / "models";
  std::filesystem::path model_dir = models / "parakeet-ptbr-int8";
  qm::test::FakeEventSink app;

  // Returns the status held in memory behind the provisioner's lock, not what the disk says.
  static ModelStatus stored(ModelProvisioner& p) { return **p.status.lock(); }
};

// Construction reads the disk. With nothing there it keeps the default status, is not running, and
// leaves the models folder uncreated. After provisioning, a fresh provisioner starts ready.
TEST_F(MeetingsProvisioner, StartsFromTheDiskWithoutCreatingFolders) {
  auto absent = new_model_provisioner(models, kTestIdentity);
  EXPECT_EQ(absent->model_dir, model_dir);
  EXPECT_EQ(stored(*absent), ModelStatus{});
  EXPECT_FALSE(absent->running.load());
  EXPECT_FALSE(std::filesystem::exists(models));

  provision(model_dir);
  auto ready = new_model_provisioner(models, kTestIdentity);
  EXPECT_EQ(json_text(to_json(stored(*ready))), kReadyJson);
}

// p was built on an empty disk, so it holds the default absent. Refresh then reports ready from
// the disk but leaves the stored value unchanged.
TEST_F(MeetingsProvisioner, AbsentOrReadyStoredMeansTheDiskIsReadAgainWithoutStoring) {
  auto p = new_model_provisioner(models, kTestIdentity);
  provision(model_dir);
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))), kReadyJson);
  EXPECT_EQ(stored(*p), ModelStatus{});

  // Even with ready stored, removing a listed file makes refresh report absent, because a stored
  // ready is not taken over the disk.
  publish_model_status(*p, app, ModelStatus{ModelState::ready, 5, 5, std::nullopt});
  std::filesystem::remove(model_dir / "encoder.onnx");
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))), kAbsentJson);
}

// A stored downloading or error state is reported even though the disk is complete, so an ongoing
// or failed download is not hidden.
TEST_F(MeetingsProvisioner, DownloadingOrErrorStoredIsReportedEvenWhenTheDiskIsComplete) {
  auto p = new_model_provisioner(models, kTestIdentity);
  provision(model_dir);
  publish_model_status(*p, app, ModelStatus{ModelState::downloading, 1, 9, std::nullopt});
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))),
            R"({"state":"downloading","bytesDone":1,"bytesTotal":9,"error":null})");
  publish_model_status(*p, app, ModelStatus{ModelState::error, 4, 9, "falhou"});
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))),
            R"({"state":"error","bytesDone":4,"bytesTotal":9,"error":"falhou"})");
  const char* mismatch =
      R"({"state":"error","bytesDone":0,"bytesTotal":9,"error":"maior","errorCode":"listing_mismatch"})";
  publish_model_status(*p, app, ModelStatus{ModelState::error, 0, 9, "maior", ModelFailure::listing_mismatch});
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))), mismatch);

  auto events = app.recorded_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "meetings://model-progress");
  EXPECT_EQ(json_text(events[0].second), R"({"state":"downloading","bytesDone":1,"bytesTotal":9,"error":null})");
  EXPECT_EQ(json_text(events[1].second), R"({"state":"error","bytesDone":4,"bytesTotal":9,"error":"falhou"})");
  EXPECT_EQ(json_text(events[2].second), mismatch);
}

// Throwing while a lock holder is alive leaves the lock broken. From then on refresh reads the
// disk, and publish still emits but stores nothing, so the published error is not seen by the next
// refresh.
TEST_F(MeetingsProvisioner, BrokenStatusLockReadsTheDiskAndPublishesWithoutStoring) {
  auto p = new_model_provisioner(models, kTestIdentity);
  publish_model_status(*p, app, ModelStatus{ModelState::downloading, 1, 9, std::nullopt});
  // The guard is still in scope when the exception leaves the block; that is what breaks the lock.
  EXPECT_THROW(
      {
        auto held = p->status.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  provision(model_dir);
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))), kReadyJson);
  publish_model_status(*p, app, ModelStatus{ModelState::error, 0, 0, "x"});
  EXPECT_EQ(json_text(to_json(refresh_model_status(*p))), kReadyJson);
  // Two events: the downloading publish before the lock broke and the error publish after it.
  EXPECT_EQ(app.recorded_events().size(), 2u);
}

}  // namespace
}  // namespace qm::meetings
