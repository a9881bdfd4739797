#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>

#include "common/fd.hpp"
#include "integration/download/download_fixture.hpp"
#include "meetings/models/manifest.hpp"

namespace qm::meetings::test {
namespace {

const ModelStatus kStartOfFirstRun{ModelState::downloading, 0, 0, std::nullopt};

std::vector<fs::path> partial_files(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".part") found.push_back(it->path());
  return found;
}

std::optional<Manifest> manifest_in(const fs::path& model_dir) {
  if (!fs::exists(model_dir / kManifestFileName)) return std::nullopt;
  auto manifest = deserialize_manifest(read_bytes(model_dir / kManifestFileName));
  if (!manifest) return std::nullopt;
  return *manifest;
}

// The Range headers of the requests to one path, in order.
std::vector<std::optional<std::string>> ranges_to(const FakeHub& hub, const std::string& path) {
  std::vector<std::optional<std::string>> out;
  for (const auto& request : hub.requests())
    if (request.path == path) out.push_back(request.range);
  return out;
}

TEST_F(DownloadTest, AFullRunReachesReadyWithItsEventsInOrder) {
  const std::string nemo = random_bytes(700'000, 1);
  const std::string encoder = random_bytes(1'200'000, 2);
  std::string upper_oid = sha256_hex(encoder);
  for (auto& c : upper_oid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish({hashed("nemo128.onnx", nemo), HubFile{"sub/encoder-model.int8.onnx", encoder, upper_oid},
           HubFile{"empty.bin", "", std::nullopt}, HubFile{"vocab.txt", "a\nb\n", std::nullopt}},
          Json::array({Json{{"type", "directory"}, {"path", "sub"}}, 42, Json{{"type", "file"}, {"path", 7}}}));
  const std::uint64_t total = 700'000 + 1'200'000 + 0 + 4;

  const ModelStatus ready{ModelState::ready, total, total, std::nullopt};
  EXPECT_EQ(describe(run()), describe(ready));

  auto events = statuses_since(0);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(describe(events.front()), describe(kStartOfFirstRun));
  EXPECT_EQ(describe(events.back()), describe(ready));
  // One event per 512 KiB of progress, none skipped, and one when the total is reached.
  std::uint64_t last = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const ModelStatus& e = events[i];
    SCOPED_TRACE("event " + std::to_string(i) + ": " + describe(e));
    EXPECT_EQ(e.state, ModelState::downloading);
    EXPECT_EQ(e.bytes_total, total);
    EXPECT_FALSE(e.error.has_value());
    ASSERT_GT(e.bytes_done, last);
    if (e.bytes_done < total) {
      EXPECT_GE(e.bytes_done - last, kProgressStep);
    }
    EXPECT_LT(e.bytes_done - last, kProgressStep + kDownloadReadSize);
    last = e.bytes_done;
  }
  EXPECT_EQ(last, total);

  EXPECT_EQ(read_bytes(model_dir() / "nemo128.onnx"), nemo);
  EXPECT_EQ(read_bytes(model_dir() / "sub" / "encoder-model.int8.onnx"), encoder);
  EXPECT_EQ(read_bytes(model_dir() / "vocab.txt"), "a\nb\n");
  EXPECT_TRUE(fs::is_regular_file(model_dir() / "empty.bin"));
  EXPECT_EQ(fs::file_size(model_dir() / "empty.bin"), 0u);
  EXPECT_TRUE(partial_files(model_dir()).empty());

  auto manifest = manifest_in(model_dir());
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->repo, kTestIdentity.repository);
  EXPECT_EQ(manifest->revision, kTestIdentity.revision);
  const std::vector<ManifestFile> listed = {{"nemo128.onnx", 700'000, sha256_hex(nemo)},
                                            {"sub/encoder-model.int8.onnx", 1'200'000, sha256_hex(encoder)},
                                            {"empty.bin", 0, std::nullopt},
                                            {"vocab.txt", 4, std::nullopt}};
  EXPECT_EQ(manifest->files, listed);
  EXPECT_EQ(manifest->provisioned_at.size(), 20u);
  EXPECT_EQ(describe(refresh_model_status(*provisioner)), describe(ready));

  std::vector<std::string> paths;
  for (const auto& request : hub.requests()) {
    paths.push_back(request.path);
    EXPECT_FALSE(request.range.has_value()) << request.path;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{hub_listing_path(kTestIdentity), file_path("nemo128.onnx"),
                                             file_path("sub/encoder-model.int8.onnx"), file_path("empty.bin"),
                                             file_path("vocab.txt")}));
}

TEST_F(DownloadTest, ACutTransferIsResumedFromItsPartialFileAndEachByteCountsOnce) {
  const std::string content = random_bytes(1'500'000, 3);
  publish({hashed("model.bin", content)});
  hub.add_faults(file_path("model.bin"), {HubFault::cut_after(600'000)});

  ModelStatus failed = run();
  ASSERT_EQ(failed.state, ModelState::error);
  EXPECT_TRUE(failed.error->starts_with("a conexão caiu em model.bin (")) << *failed.error;
  // The failure keeps the counts of the last progress event: the piece that crossed 512 KiB.
  EXPECT_GE(failed.bytes_done, kProgressStep);
  EXPECT_LT(failed.bytes_done, kProgressStep + kDownloadReadSize);
  EXPECT_EQ(failed.bytes_total, 1'500'000u);
  EXPECT_EQ(fs::file_size(model_dir() / "model.bin.part"), 600'000u);
  EXPECT_FALSE(exists(model_dir() / "model.bin"));

  const std::size_t second_run = app.count();
  EXPECT_EQ(describe(run()), describe({ModelState::ready, 1'500'000, 1'500'000, std::nullopt}));
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")),
            (std::vector<std::optional<std::string>>{std::nullopt, "bytes=600000-"}));
  EXPECT_EQ(hub.body_bytes_sent(file_path("model.bin")), 1'500'000u);

  auto events = statuses_since(second_run);
  ASSERT_GE(events.size(), 2u);
  // A retry starts from the total the failed run had learnt.
  EXPECT_EQ(describe(events.front()), describe({ModelState::downloading, 0, 1'500'000, std::nullopt}));
  for (const auto& e : events) EXPECT_LE(e.bytes_done, e.bytes_total) << describe(e);
  // The resumed part enters the count only when its file is complete: 900,000 new bytes give one step.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_GE(events[1].bytes_done, kProgressStep);
  EXPECT_LT(events[1].bytes_done, kProgressStep + kDownloadReadSize);
}

TEST_F(DownloadTest, AFileWithTheWrongDigestIsDroppedAndTheRunFails) {
  const std::string content = random_bytes(200'000, 4);
  const std::string expected = sha256_hex("something else");
  publish({HubFile{"model.bin", content, expected}});

  ModelStatus failed = run();
  const std::string text = "model.bin não bate com o checksum do LFS (esperado " + expected + ", veio " +
                           sha256_hex(content) + ")";
  // The last piece brought the count to the total, so the failure keeps it.
  EXPECT_EQ(describe(failed), describe({ModelState::error, 200'000, 200'000, text}));
  EXPECT_FALSE(exists(model_dir() / "model.bin"));
  EXPECT_FALSE(exists(model_dir() / "model.bin.part"));
  EXPECT_FALSE(exists(model_dir() / kManifestFileName));
  // Reported until the next start, with its text.
  EXPECT_EQ(describe(refresh_model_status(*provisioner)), describe(failed));

  publish({hashed("model.bin", content)});
  EXPECT_EQ(run().state, ModelState::ready);
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST_F(DownloadTest, ACompleteFolderIsNotDownloadedAgain) {
  const std::string a = random_bytes(600'000, 5);
  const std::string b = random_bytes(1000, 6);
  publish({hashed("a.bin", a), hashed("dir/b.bin", b)});
  ASSERT_EQ(run().state, ModelState::ready);
  // The manifest is the only proof of a finished run: without it the model is absent again.
  fs::remove(model_dir() / kManifestFileName);
  ASSERT_EQ(refresh_model_status(*provisioner).state, ModelState::absent);
  const std::size_t requests_before = hub.requests().size();
  const std::size_t events_before = app.count();

  EXPECT_EQ(describe(run()), describe({ModelState::ready, 601'000, 601'000, std::nullopt}));
  auto requests = hub.requests();
  ASSERT_EQ(requests.size(), requests_before + 1);
  EXPECT_EQ(requests.back().path, hub_listing_path(kTestIdentity));
  // No progress: only the start and the end.
  auto events = statuses_since(events_before);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(describe(events[0]), describe(kStartOfFirstRun));
  EXPECT_TRUE(manifest_in(model_dir()).has_value());
}

// One fault of the hub: the run ends with its text and leaves the partial file as the next run needs it; the
// next run (the hub behaving again) completes.
using Ranges = std::vector<std::optional<std::string>>;

struct FaultCase {
  const char* name;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
  std::vector<HubFault> faults;
  std::size_t partial_before;  // bytes of the right content already in the partial file
  std::string error;
  bool error_is_prefix;
  std::optional<std::uint64_t> partial_after;  // nothing: no partial file afterwards
  Ranges ranges;                               // the Range headers of the file requests of both runs
  std::int64_t size_lie = 0;                   // the listing states the length off by this much
  std::string error_end = {};                  // how a text given by its start ends
  ModelFailure failure = ModelFailure::ordinary;
};

class HubFaults : public DownloadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(HubFaults, EndTheRunWithTheirTextAndTheNextRunCompletes) {
  const FaultCase& c = GetParam();
  const std::string content = random_bytes(300'000, 7);
  HubFile file = hashed("model.bin", content);
  if (c.size_lie != 0) file.listed_size = content.size() + c.size_lie;
  publish({file});
  hub.add_faults(file_path("model.bin"), c.faults);
  if (stalls(c.faults)) options.stall_limit = kTestStallLimit;
  if (c.partial_before > 0) {
    fs::create_directories(model_dir());
    write_bytes(model_dir() / "model.bin.part", content.substr(0, c.partial_before));
  }

  ModelStatus failed = run();
  ASSERT_EQ(failed.state, ModelState::error);
  ASSERT_TRUE(failed.error);
  if (c.error_is_prefix) {
    EXPECT_TRUE(failed.error->starts_with(c.error)) << *failed.error;
    EXPECT_TRUE(failed.error->ends_with(c.error_end)) << *failed.error;
  } else {
    EXPECT_EQ(*failed.error, c.error);
  }
  EXPECT_EQ(failed.failure, c.failure);
  EXPECT_FALSE(provisioner->running.load());
  EXPECT_FALSE(exists(model_dir() / "model.bin"));
  EXPECT_FALSE(exists(model_dir() / kManifestFileName));
  if (c.partial_after) {
    ASSERT_TRUE(exists(model_dir() / "model.bin.part"));
    EXPECT_EQ(fs::file_size(model_dir() / "model.bin.part"), *c.partial_after);
  } else {
    EXPECT_FALSE(exists(model_dir() / "model.bin.part"));
  }

  publish({hashed("model.bin", content)});
  options.stall_limit = kCalmStallLimit;
  EXPECT_EQ(describe(run()), describe({ModelState::ready, 300'000, 300'000, std::nullopt}));
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")), c.ranges);
}

const std::optional<std::string> kWhole;  // a request without Range

INSTANTIATE_TEST_SUITE_P(
    Download, HubFaults,
    ::testing::Values(
        FaultCase{"not_found", {HubFault::answer(404)}, 0,
                  "o download de model.bin falhou (The requested URL returned error: 404)", false, std::nullopt,
                  {kWhole, kWhole}},
        FaultCase{"server_error", {HubFault::answer(500)}, 0,
                  "o download de model.bin falhou (The requested URL returned error: 500)", false, std::nullopt,
                  {kWhole, kWhole}},
        FaultCase{"range_refused", {HubFault::answer(416)}, 1000,
                  "o download de model.bin falhou (The requested URL returned error: 416)", false, 1000,
                  {"bytes=1000-", "bytes=1000-"}},
        FaultCase{"stall_before_the_answer", {HubFault::stall_before_head()}, 0,
                  "o download de model.bin falhou (nenhum byte recebido em 400 ms)", false, std::nullopt,
                  {kWhole, kWhole}},
        FaultCase{"stall_in_the_body", {HubFault::stall_after(100'000)}, 0,
                  "a conexão caiu em model.bin (nenhum byte recebido em 400 ms)", false, 100'000,
                  {kWhole, "bytes=100000-"}},
        FaultCase{"stall_in_a_resumed_body", {HubFault::stall_after(50'000)}, 1000,
                  "a conexão caiu em model.bin (nenhum byte recebido em 400 ms)", false, 51'000,
                  {"bytes=1000-", "bytes=51000-"}},
        FaultCase{"cut_in_the_body", {HubFault::cut_after(100'000)}, 0,
                  "a conexão caiu em model.bin (transfer closed with 200000 bytes remaining to read)", false,
                  100'000, {kWhole, "bytes=100000-"}},
        FaultCase{"range_answered_from_another_byte", {HubFault::range_starts_at(0)}, 1000,
                  "o download de model.bin falhou (o servidor respondeu a partir do byte 0, pedido 1000)", false,
                  std::nullopt, {"bytes=1000-", kWhole}},
        FaultCase{"redirect_out_of_the_hub_scheme", {HubFault::redirect("ftp://127.0.0.1/model.bin")}, 0,
                  "o download de model.bin falhou (", true, std::nullopt, {kWhole, kWhole}},
        FaultCase{"redirect_loop",
                  std::vector<HubFault>(6, HubFault::redirect(hub_file_path(kTestIdentity, "model.bin"))), 0,
                  "o download de model.bin falhou (Maximum (5) redirects followed)", false, std::nullopt,
                  Ranges(7, kWhole)},
        // The retry lists the true length, which the partial file already holds: it is checked, not fetched.
        FaultCase{"shorter_than_listed", {}, 0,
                  "model.bin chegou incompleto (300000/300100 bytes) — tente de novo", false, 300'000, {kWhole},
                  100},
        // The hub's file and its listing disagree, and every run stops here while the listing stays as it is: the
        // text says so, and asks for no other try.
        FaultCase{"longer_than_listed", {}, 0, "model.bin chegou maior que o listado (pelo menos ", true,
                  std::nullopt, {kWhole, kWhole}, -100,
                  "/299900 bytes): o Hugging Face serve um arquivo diferente da lista deste snapshot",
                  ModelFailure::listing_mismatch},
        // A listed length of 0 bounds the file like any other.
        FaultCase{"listed_as_empty", {}, 0, "model.bin chegou maior que o listado (pelo menos ", true, std::nullopt,
                  {kWhole, kWhole}, -300'000,
                  "/0 bytes): o Hugging Face serve um arquivo diferente da lista deste snapshot",
                  ModelFailure::listing_mismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// A hub whose file is longer than its own listing says: every run stops at that file with the same failure, told
// apart from the ordinary ones (which the next run resumes or gets past) by its kind, and keeps nothing of the file;
// once the hub lists the file as it serves it, the next run gets through. A length the answer declares is refused
// before a byte of the body is written, so a retry against the unchanged hub costs no download; one the answer does
// not declare is refused at the first piece beyond the listed length.
struct LongerCase {
  const char* name;
  friend void PrintTo(const LongerCase& c, std::ostream* os) { *os << c.name; }
  std::optional<HubFault> fault;  // how the answers of the two failing runs come, besides the longer file
  std::size_t partial_before;     // bytes of the right content already in the partial file
  bool declared;                  // the answer declares its length
  Ranges ranges;                  // the Range headers of the file requests of all three runs
};

class LongerThanListed : public DownloadTest, public ::testing::WithParamInterface<LongerCase> {};

TEST_P(LongerThanListed, FailsEveryRunAlikeUntilTheHubListsTheFileAsItServesIt) {
  const LongerCase& c = GetParam();
  const std::string content = random_bytes(2'000'000, 22);
  HubFile file = hashed("model.bin", content);
  file.listed_size = content.size() - 100;
  publish({file});
  if (c.fault) hub.add_faults(file_path("model.bin"), {*c.fault, *c.fault});
  if (c.partial_before > 0) {
    fs::create_directories(model_dir());
    write_bytes(model_dir() / "model.bin.part", content.substr(0, c.partial_before));
  }

  const std::string start = "model.bin chegou maior que o listado (pelo menos ";
  const std::string end = "/1999900 bytes): o Hugging Face serve um arquivo diferente da lista deste snapshot";
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE("run " + std::to_string(attempt));
    const std::size_t from = app.count();
    ModelStatus failed = run();
    ASSERT_EQ(failed.state, ModelState::error);
    EXPECT_EQ(failed.failure, ModelFailure::listing_mismatch);
    const std::string text = failed.error.value_or("");
    if (c.declared) {
      EXPECT_EQ(text, start + "2000000" + end);
      // Only the start and the end: no byte of the body counted.
      EXPECT_EQ(statuses_since(from).size(), 2u);
      EXPECT_EQ(failed.bytes_done, 0u);
    } else {
      EXPECT_TRUE(text.starts_with(start) && text.ends_with(end)) << text;
      EXPECT_GT(statuses_since(from).size(), 2u);
      EXPECT_GT(failed.bytes_done, 0u);
    }
    EXPECT_FALSE(exists(model_dir() / "model.bin.part"));
    EXPECT_FALSE(exists(model_dir() / "model.bin"));
    EXPECT_FALSE(exists(model_dir() / kManifestFileName));
    // Reported, kind included, until the next start.
    EXPECT_EQ(describe(refresh_model_status(*provisioner)), describe(failed));
  }

  publish({hashed("model.bin", content)});
  EXPECT_EQ(describe(run()), describe({ModelState::ready, 2'000'000, 2'000'000, std::nullopt}));
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Download, LongerThanListed,
    ::testing::Values(LongerCase{"declared", std::nullopt, 0, true, {kWhole, kWhole, kWhole}},
                      LongerCase{"declared_for_the_rest_of_a_partial_file", std::nullopt, 1000, true,
                                 {"bytes=1000-", kWhole, kWhole}},
                      LongerCase{"found_in_the_body", HubFault::no_length(), 0, false, {kWhole, kWhole, kWhole}}),
    [](const auto& info) { return std::string(info.param.name); });

// A hub that sends a byte now and then, each well within the stall limit: only the rate floor ends the run, with a
// text that says the download was too slow and was stopped (not that the connection dropped), and the bytes that did
// arrive are resumed by the next run.
TEST_F(DownloadTest, ADrippedTransferEndsAtTheRateFloorAndTheNextRunResumesIt) {
  const std::string content = random_bytes(300'000, 14);
  publish({hashed("model.bin", content)});
  hub.add_faults(file_path("model.bin"), {HubFault::drip(kDripEvery)});
  options.rate_floor = kTestRateFloor;

  ModelStatus failed = run();
  // Too few bytes came for a progress event, so the failure keeps the counts the run started with.
  EXPECT_EQ(describe(failed),
            describe({ModelState::error, 0, 0,
                      "o download de model.bin vinha devagar demais e foi parado (menos de 1000 bytes recebidos em 2 "
                      "s)"}));
  EXPECT_FALSE(provisioner->running.load());
  ASSERT_TRUE(exists(model_dir() / "model.bin.part"));
  const std::uint64_t dripped = fs::file_size(model_dir() / "model.bin.part");
  EXPECT_GT(dripped, 0u);
  EXPECT_LT(dripped, 1000u);
  EXPECT_EQ(read_bytes(model_dir() / "model.bin.part"), content.substr(0, dripped));

  EXPECT_EQ(describe(run()), describe({ModelState::ready, 300'000, 300'000, std::nullopt}));
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")),
            (std::vector<std::optional<std::string>>{std::nullopt, "bytes=" + std::to_string(dripped) + "-"}));
}

// A hub that keeps some pace: the floor of every window of 1 s from the request's start, and the bound on the whole,
// end the run with a text that says which of them stopped it, and the next run resumes what did arrive.
struct PaceCase {
  const char* name;
  std::size_t size;
  HubFault fault;
  HttpRateFloor floor;
  std::chrono::milliseconds stall_limit;
  std::string error;
  friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
};

// 1000 bytes in any second, and a bound on the whole too wide to matter.
// Windows of two seconds: wide enough that a busy machine's delays stay well inside each case's margins.
constexpr HttpRateFloor kWindowFloor{2000, 2s, 1, 1000s};

class HubPace : public DownloadTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(HubPace, EndsTheRunAndTheNextRunResumes) {
  const PaceCase& c = GetParam();
  const std::string content = random_bytes(c.size, 21);
  publish({hashed("model.bin", content)});
  hub.add_faults(file_path("model.bin"), {c.fault});
  options.rate_floor = c.floor;
  options.stall_limit = c.stall_limit;

  ModelStatus failed = run();
  EXPECT_EQ(failed.state, ModelState::error);
  EXPECT_EQ(failed.error.value_or(""), c.error);
  ASSERT_TRUE(exists(model_dir() / "model.bin.part"));
  const std::uint64_t arrived = fs::file_size(model_dir() / "model.bin.part");
  EXPECT_GT(arrived, 0u);
  EXPECT_LT(arrived, c.size);
  EXPECT_EQ(read_bytes(model_dir() / "model.bin.part"), content.substr(0, arrived));

  options.rate_floor = kDownloadRateFloor;
  options.stall_limit = kCalmStallLimit;
  EXPECT_EQ(describe(run()), describe({ModelState::ready, c.size, c.size, std::nullopt}));
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")), (Ranges{std::nullopt, "bytes=" + std::to_string(arrived) + "-"}));
}

INSTANTIATE_TEST_SUITE_P(
    Download, HubPace,
    ::testing::Values(
        // Every fixed window from the start holds a burst, but nothing comes between 2.5 s and 5.5 s.
        PaceCase{"bursts_that_fill_every_fixed_window", 12'000,
                 HubFault::paced({{1500, 3000}, {2500, 3000}, {5500, 3000}, {6500, 3000}}), kWindowFloor, 6s,
                 "o download de model.bin vinha devagar demais e foi parado (menos de 2000 bytes recebidos em 2 s)"},
        // Far more than the floor at once, then silence, under a stall limit below two windows: the window ends
        // it, not the stall limit.
        PaceCase{"a_burst_then_silence", 2'000'000, HubFault::stall_after(1'000'000), kWindowFloor, 3600ms,
                 "o download de model.bin vinha devagar demais e foi parado (menos de 2000 bytes recebidos em 2 s)"},
        // Twice the floor in every second, yet 20000 bytes may take only 1 s + 2 s: ended long before the last.
        PaceCase{"steady_above_the_floor_but_slow_for_its_length", 20'000, HubFault::steady(100, 200, 100),
                 HttpRateFloor{1000, 1s, 10'000, 1s}, 5s,
                 "o download de model.bin demorou mais do que o tamanho permite e foi parado (menos de 10000 bytes "
                 "recebidos a cada 1 s, em média)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hub behaviour and leftovers that a single run gets through.
struct RecoveryCase {
  const char* name;
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
  std::vector<HubFault> faults;
  std::function<std::string(const std::string& content)> partial;      // nothing: no partial file
  std::function<std::string(const std::string& content)> destination;  // nothing: no earlier file
  std::vector<std::optional<std::string>> ranges;  // the Range headers of the file requests
  bool listed_digest = true;
};

class Recoveries : public DownloadTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(Recoveries, EndReadyWithTheRightBytes) {
  const RecoveryCase& c = GetParam();
  const std::string content = random_bytes(300'000, 8);
  publish({c.listed_digest ? hashed("model.bin", content) : HubFile{"model.bin", content, std::nullopt}});
  hub.serve("/mirror/model.bin", content);
  hub.add_faults(file_path("model.bin"), c.faults);
  fs::create_directories(model_dir());
  if (c.partial) write_bytes(model_dir() / "model.bin.part", c.partial(content));
  if (c.destination) write_bytes(model_dir() / "model.bin", c.destination(content));

  EXPECT_EQ(describe(run()), describe({ModelState::ready, 300'000, 300'000, std::nullopt}));
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_FALSE(exists(model_dir() / "model.bin.part"));
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")), c.ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Download, Recoveries,
    ::testing::Values(
        RecoveryCase{"partial_resumed", {}, [](const std::string& s) { return s.substr(0, 1000); }, nullptr,
                     {"bytes=1000-"}},
        // A server that ignores Range sends the whole file: the partial file starts over instead of growing.
        RecoveryCase{"range_ignored", {HubFault::ignore_range()},
                     [](const std::string&) { return std::string(1000, 'x'); }, nullptr, {"bytes=1000-"}},
        RecoveryCase{"redirect_within_the_hub", {HubFault::redirect("/mirror/model.bin")}, nullptr, nullptr,
                     {std::nullopt}},
        // A run that ended between its last write and the rename: checked and published without a request.
        RecoveryCase{"partial_already_complete", {}, [](const std::string& s) { return s; }, nullptr, {}},
        // Without a digest nothing vouches for a complete partial file: it is fetched again, whole.
        RecoveryCase{"partial_already_complete_without_digest", {},
                     [](const std::string& s) { return std::string(s.size(), 'x'); }, nullptr, {std::nullopt}, false},
        RecoveryCase{"partial_longer_than_listed", {}, [](const std::string& s) { return s + "tail"; }, nullptr,
                     {std::nullopt}},
        RecoveryCase{"earlier_file_of_another_length", {}, nullptr, [](const std::string&) { return "old"; },
                     {std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ACompletePartialFileWithTheWrongBytesIsDroppedForTheNextRun) {
  const std::string content = random_bytes(300'000, 9);
  publish({hashed("model.bin", content)});
  fs::create_directories(model_dir());
  write_bytes(model_dir() / "model.bin.part", std::string(300'000, 'x'));

  ModelStatus failed = run();
  EXPECT_EQ(*failed.error, "model.bin não bate com o checksum do LFS (esperado " + sha256_hex(content) + ", veio " +
                               sha256_hex(std::string(300'000, 'x')) + ")");
  EXPECT_FALSE(exists(model_dir() / "model.bin.part"));
  EXPECT_EQ(hub.requests_to(file_path("model.bin")), 0u);
  EXPECT_EQ(run().state, ModelState::ready);
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
}

// Another writer changing the partial file while the bytes arrive (as a second program downloading into the
// same folder would): its length on disk is no longer what was received, so it is never published, even though
// the received bytes match the length and the digest.
struct ChangedPartial {
  const char* name;
  friend void PrintTo(const ChangedPartial& c, std::ostream* os) { *os << c.name; }
  std::function<void(const fs::path& partial)> change;
};

class ChangedPartials : public DownloadTest, public ::testing::WithParamInterface<ChangedPartial> {};

TEST_P(ChangedPartials, AreNotPublishedAndTheNextRunStartsOver) {
  const std::string content = random_bytes(300'000, 10);
  publish({hashed("model.bin", content)});
  const fs::path partial = model_dir() / "model.bin.part";
  // The change comes once the partial file exists and some bytes reached it (the writer hands them over in pieces).
  hub.add_faults(file_path("model.bin"), {HubFault::act_after(200'000, [&] {
                   eventually([&] {
                     std::error_code ec;
                     return fs::file_size(partial, ec) >= 65'536 && !ec;
                   });
                   GetParam().change(partial);
                 })});

  ModelStatus failed = run();
  ASSERT_EQ(failed.state, ModelState::error);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with("model.bin mudou no disco durante o download ("))
      << *failed.error;
  EXPECT_TRUE(failed.error->ends_with(" bytes no disco, 300000 recebidos) — tente de novo")) << *failed.error;
  EXPECT_FALSE(exists(model_dir() / "model.bin"));
  EXPECT_FALSE(exists(partial));
  EXPECT_FALSE(exists(model_dir() / kManifestFileName));

  EXPECT_EQ(run().state, ModelState::ready);
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")), (Ranges{std::nullopt, std::nullopt}));
}

INSTANTIATE_TEST_SUITE_P(
    Download, ChangedPartials,
    ::testing::Values(
        // Bytes past the listed length, as a writer that had more would leave them.
        ChangedPartial{"lengthened",
                       [](const fs::path& partial) {
                         UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CLOEXEC));
                         ASSERT_EQ(::pwrite(fd.get(), "zzzz", 4, 300'000), 4);
                       }},
        // Emptied, as a writer starting over would leave it: what arrives next no longer follows what came before.
        ChangedPartial{"shortened", [](const fs::path& partial) { fs::resize_file(partial, 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListingCase {
  const char* name;
  friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
  std::string body;
  std::vector<HubFault> faults;
  std::string error;
  bool error_is_prefix = false;
  std::size_t limit = 16u << 20;
  std::string hub_url = "";  // instead of the fake hub's
};

class ListingFailures : public DownloadTest, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(ListingFailures, EndTheRunBeforeAnyFile) {
  const ListingCase& c = GetParam();
  hub.serve(hub_listing_path(kTestIdentity), c.body);
  hub.add_faults(hub_listing_path(kTestIdentity), c.faults);
  if (stalls(c.faults)) options.stall_limit = kTestStallLimit;
  if (drips(c.faults)) options.rate_floor = kTestRateFloor;
  options.listing_limit = c.limit;
  if (!c.hub_url.empty()) options.hub_url = c.hub_url;

  ModelStatus failed = run();
  ASSERT_EQ(failed.state, ModelState::error);
  if (c.error_is_prefix) {
    EXPECT_TRUE(failed.error->starts_with(c.error)) << *failed.error;
  } else {
    EXPECT_EQ(*failed.error, c.error);
  }
  for (const auto& request : hub.requests()) EXPECT_EQ(request.path, hub_listing_path(kTestIdentity));
  EXPECT_FALSE(exists(model_dir() / kManifestFileName));
}

const std::string kOneFileListing = R"([{"type":"file","path":"a.bin","size":1}])";

INSTANTIATE_TEST_SUITE_P(
    Download, ListingFailures,
    ::testing::Values(
        ListingCase{"not_found", kOneFileListing, {HubFault::answer(404)},
                    "a API do Hugging Face não respondeu (The requested URL returned error: 404)"},
        ListingCase{"stalled", kOneFileListing, {HubFault::stall_before_head()},
                    "a API do Hugging Face não respondeu (nenhum byte recebido em 400 ms)"},
        // Longer than the floor asks for in a window, so what the window brings is measured against the floor.
        ListingCase{"dripped", kOneFileListing + std::string(2000, ' '), {HubFault::drip(kDripEvery)},
                    "o download da lista do Hugging Face vinha devagar demais e foi parado (menos de 1000 bytes "
                    "recebidos em 2 s)"},
        ListingCase{"cut", kOneFileListing, {HubFault::cut_after(5)}, "a resposta do Hugging Face veio truncada: ",
                    true},
        ListingCase{"larger_than_the_limit", kOneFileListing, {},
                    "a resposta do Hugging Face veio truncada: a resposta passou de 16 bytes", false, 16},
        ListingCase{"not_utf8", "[\"\xC3\x28\"]", {},
                    "a resposta do Hugging Face veio truncada: UTF-8 inválido no byte 2"},
        ListingCase{"not_json", "[{\"type\":", {}, "a resposta do Hugging Face não é JSON: ", true},
        ListingCase{"an_object", R"({"type":"file","path":"a.bin"})", {},
                    "a API do Hugging Face não descreveu nenhum arquivo para este snapshot"},
        ListingCase{"empty", "[]", {}, "a API do Hugging Face não descreveu nenhum arquivo para este snapshot"},
        ListingCase{"folders_only", R"([{"type":"directory","path":"sub"},{"path":"x"}])", {},
                    "a API do Hugging Face não descreveu nenhum arquivo para este snapshot"},
        // Without its length a file could grow without bound, and an empty file would count as complete.
        ListingCase{"a_file_without_its_length",
                    R"([{"type":"file","path":"a.bin","size":1},{"type":"file","path":"b.bin","lfs":{"oid":"x"}}])",
                    {}, "a API do Hugging Face não informou o tamanho de b.bin"},
        ListingCase{"plain_http_to_another_host", kOneFileListing, {},
                    "a API do Hugging Face não respondeu (endereço do hub recusado: http://192.0.2.1:9)", false,
                    16u << 20, "http://192.0.2.1:9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A listed path that would put bytes outside the model folder refuses the run before anything is written.
struct PathCase {
  const char* name;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
  std::function<std::string(const fs::path& root)> listed;
  std::string reason;
  std::function<void(const fs::path& root, const fs::path& model_dir)> prepare = nullptr;
};

class UnsafePaths : public DownloadTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(UnsafePaths, AreRefusedAndNothingIsWrittenOutside) {
  const PathCase& c = GetParam();
  fs::create_directories(root.path() / "outside");
  fs::create_directories(model_dir());
  if (c.prepare) c.prepare(root.path(), model_dir());
  const std::string listed = c.listed(root.path());
  publish({hashed(listed, "escaped!")});

  ModelStatus failed = run();
  EXPECT_EQ(describe(failed),
            describe({ModelState::error, 0, 0,
                      "caminho recusado na lista do Hugging Face: " + listed + " (" + c.reason + ")"}));
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_TRUE(fs::is_empty(root.path() / "outside"));
  EXPECT_FALSE(exists(root.path() / "escape.bin"));
  EXPECT_FALSE(exists(root.path() / "models" / "escape.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Download, UnsafePaths,
    ::testing::Values(
        PathCase{"parent", [](const fs::path&) { return "../escape.bin"; }, "sobe para fora da pasta do modelo"},
        PathCase{"parent_inside", [](const fs::path&) { return "sub/../../escape.bin"; },
                 "sobe para fora da pasta do modelo"},
        PathCase{"absolute", [](const fs::path& root) { return (root / "escape.bin").string(); },
                 "caminho absoluto"},
        PathCase{"dot", [](const fs::path&) { return "./escape.bin"; }, "segmento vazio ou \".\" no caminho"},
        PathCase{"empty_segment", [](const fs::path&) { return "sub//escape.bin"; },
                 "segmento vazio ou \".\" no caminho"},
        PathCase{"backslash", [](const fs::path&) { return "..\\escape.bin"; },
                 "barra invertida ou caractere nulo no caminho"},
        PathCase{"linked_folder", [](const fs::path&) { return "sub/escape.bin"; }, "passa por um link simbólico",
                 [](const fs::path& root, const fs::path& model_dir) {
                   fs::create_directory_symlink(root / "outside", model_dir / "sub");
                 }},
        PathCase{"linked_file", [](const fs::path&) { return "escape.bin"; }, "passa por um link simbólico",
                 [](const fs::path& root, const fs::path& model_dir) {
                   fs::create_symlink(root / "outside" / "escape.bin", model_dir / "escape.bin");
                 }},
        PathCase{"linked_partial_file", [](const fs::path&) { return "escape.bin"; }, "passa por um link simbólico",
                 [](const fs::path& root, const fs::path& model_dir) {
                   fs::create_symlink(root / "outside" / "escape.bin", model_dir / "escape.bin.part");
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, FolderAndManifestFailuresEndTheRunWithTheirText) {
  publish({hashed("sub/a.bin", "abc")});
  fs::create_directories(model_dir());
  write_bytes(model_dir() / "sub", "a file where a folder belongs");
  ModelStatus failed = run();
  EXPECT_TRUE(failed.error->starts_with("não foi possível criar " + (model_dir() / "sub").string() + ": "))
      << *failed.error;

  fs::remove(model_dir() / "sub");
  fs::create_directories(model_dir() / kManifestFileName);
  failed = run();
  EXPECT_EQ(describe(failed), describe({ModelState::error, 3, 3, "falha ao gravar o manifesto: Is a directory"}));
  // The verified file stays for the next run.
  EXPECT_EQ(read_bytes(model_dir() / "sub" / "a.bin"), "abc");
}

TEST_F(DownloadTest, ASecondStartWhileARunIsActiveStartsNothing) {
  publish({hashed("model.bin", random_bytes(1000, 10))});
  hub.add_faults(hub_listing_path(kTestIdentity), {HubFault::hold_head()});
  options.stall_limit = kRunBound;

  ASSERT_TRUE(start_model_provisioning(provisioner, app, options));
  ASSERT_TRUE(eventually([&] { return hub.requests_to(hub_listing_path(kTestIdentity)) == 1; }));
  const std::size_t events_before = app.count();
  EXPECT_EQ(threads_named("meeting-model-p"), 1);

  auto second = start_model_provisioning(provisioner, app, options);
  EXPECT_TRUE(second);
  EXPECT_EQ(app.count(), events_before);
  EXPECT_EQ(threads_named("meeting-model-p"), 1);
  EXPECT_EQ(describe(refresh_model_status(*provisioner)), describe(kStartOfFirstRun));

  hub.release_holds();
  auto final_status = app.wait_final(0);
  ASSERT_TRUE(final_status);
  EXPECT_EQ(final_status->state, ModelState::ready);
  EXPECT_EQ(hub.requests_to(hub_listing_path(kTestIdentity)), 1u);
}

TEST_F(DownloadTest, AReadyModelStartsNothing) {
  publish({hashed("model.bin", "abc")});
  ASSERT_EQ(run().state, ModelState::ready);
  const std::size_t events_before = app.count();
  const std::size_t requests_before = hub.requests().size();

  EXPECT_TRUE(start_model_provisioning(provisioner, app, options));
  EXPECT_FALSE(provisioner->running.load());
  EXPECT_EQ(app.count(), events_before);
  EXPECT_EQ(hub.requests().size(), requests_before);
}

TEST_F(DownloadTest, AThreadThatCannotStartLeavesNoRunActive) {
  publish({hashed("model.bin", "abc")});
  ProvisionOptions refusing = options;
  refusing.spawn = [](std::string, std::function<void()>) -> Status {
    return fail("Resource temporarily unavailable");
  };

  auto started = start_model_provisioning(provisioner, app, refusing);
  const std::string text = "não foi possível iniciar o baixador do modelo: Resource temporarily unavailable";
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), text);
  EXPECT_FALSE(provisioner->running.load());
  auto events = statuses_since(0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(describe(events[0]), describe(kStartOfFirstRun));
  EXPECT_EQ(describe(events[1]), describe({ModelState::error, 0, 0, text}));
  EXPECT_EQ(hub.requests().size(), 0u);

  EXPECT_EQ(run().state, ModelState::ready);
}

}  // namespace
}  // namespace qm::meetings::test

namespace qm::meetings::test {
namespace {

// Descriptors above the standard three that a program started now would inherit.
std::vector<std::string> inheritable_descriptors() {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    if (fd <= 2) continue;
    int flags = ::fcntl(fd, F_GETFD);
    std::error_code ec;
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(fs::read_symlink(entry.path(), ec).string());
  }
  return found;
}

TEST_F(DownloadTest, NothingTheDownloadOpensIsInheritedByOtherPrograms) {
  publish({hashed("model.bin", random_bytes(1000, 12))});
  hub.add_faults(file_path("model.bin"), {HubFault::hold_head()});
  options.stall_limit = kRunBound;
  fs::create_directories(model_dir());
  write_bytes(model_dir() / "model.bin.part", "x");  // re-read while the request is held

  const auto before = inheritable_descriptors();  // whatever the test runner handed down
  ASSERT_TRUE(start_model_provisioning(provisioner, app, options));
  ASSERT_TRUE(eventually([&] { return hub.requests_to(file_path("model.bin")) == 1; }));
  std::vector<std::string> added;
  for (const auto& name : inheritable_descriptors())
    if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
  EXPECT_EQ(added, std::vector<std::string>{});
  hub.release_holds();
  auto final_status = app.wait_final(0);
  ASSERT_TRUE(final_status);
}

}  // namespace
}  // namespace qm::meetings::test

namespace qm::meetings::test {
namespace {

TEST_F(DownloadTest, AFileThatCannotBeWrittenEndsTheRunAndKeepsWhatWasWritten) {
  const std::string content = random_bytes(300'000, 13);
  publish({hashed("model.bin", content)});
  // A file-size limit makes writes past 100,000 bytes fail as a full disk would.
  struct sigaction ignore {}, earlier_action {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &earlier_action);
  rlimit earlier_limit{};
  ::getrlimit(RLIMIT_FSIZE, &earlier_limit);
  rlimit small = earlier_limit;
  small.rlim_cur = 100'000;
  ::setrlimit(RLIMIT_FSIZE, &small);
  ModelStatus failed = run();
  ::setrlimit(RLIMIT_FSIZE, &earlier_limit);
  ::sigaction(SIGXFSZ, &earlier_action, nullptr);

  EXPECT_EQ(failed.state, ModelState::error);
  EXPECT_EQ(failed.error.value_or(""), "falha ao gravar model.bin (" + std::string(std::strerror(EFBIG)) + ")");
  ASSERT_TRUE(exists(model_dir() / "model.bin.part"));
  EXPECT_EQ(fs::file_size(model_dir() / "model.bin.part"), 100'000u);

  EXPECT_EQ(run().state, ModelState::ready);
  EXPECT_EQ(read_bytes(model_dir() / "model.bin"), content);
  EXPECT_EQ(ranges_to(hub, file_path("model.bin")), (Ranges{kWhole, "bytes=100000-"}));
}

}  // namespace
}  // namespace qm::meetings::test
