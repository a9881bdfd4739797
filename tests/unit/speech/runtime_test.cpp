/*
 * Checks what starting the ONNX runtime from a resource folder leaves behind when it fails: a line
 * prefixed "[meetings] " on the error stream, and a kept failure that later model loads and engine
 * creation answer as their own error. When test hooks are built in, the fixture clears the kept
 * failure and the model cache before each case. After each case it unsets the development-engine
 * variable. The cases cover a missing library, a file that is not a library, an unresolved folder,
 * a second failure after a first, and the bundled library starting with no output.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "meetings/engines/speech_engine.hpp"
#include "meetings/parakeet/model.hpp"
#include "meetings/parakeet/runtime.hpp"
#include "speech_support.hpp"

namespace {

namespace sp = qm::test::speech;
using qm::meetings::init_onnx_runtime;
using qm::meetings::runtime_start_failure;

// Each case starts from no kept failure; ctest runs every case in a process of its own anyway.
class RuntimeStart : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef QM_TEST_HOOKS
    qm::meetings::testing::forget_runtime_start_failure();
    qm::meetings::testing::empty_model_cache();
#endif
  }
  // TearDown runs even when a case fails after setting the variable, so the scripted engine cannot
  // leak into a later case run in the same process.
  void TearDown() override {
#ifdef QM_TEST_HOOKS
    qm::meetings::testing::forget_runtime_start_failure();
#endif
    ::unsetenv(qm::meetings::kDevEngineVariable);
  }

  // Runs a start and answers what it wrote on the error stream.
  template <class Dir>
  std::string start_from(const Dir& dir) {
    ::testing::internal::CaptureStderr();
    // Callers pass either a plain path or a Result of a path (the unresolved cases), so Dir is
    // kept generic.
    init_onnx_runtime(dir);
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(RuntimeStart, FolderWithoutTheLibraryIsKeptAsTheErrorOfEveryLoad) {
  const auto dir = sp::scratch_dir("resources");
  const std::string expected = "libonnxruntime.so.1 não está no bundle: arquivo ausente: " +
                               (dir / "libonnxruntime.so.1").string();
  EXPECT_EQ(start_from(dir), "[meetings] " + expected + "\n");
  EXPECT_EQ(runtime_start_failure(), expected);

  // Two loads in a row: the second must answer the same kept text, not a fresh or different
  // message.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto model = qm::meetings::load_parakeet_model(sp::tiny_model("good"));
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), expected);
  }
  auto engine = qm::meetings::create_speech_engine(sp::tiny_model("good"), [](const auto&) { return true; });
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), expected);
  // Whether a recording may start does not consult the runtime; only creating the engine does.
  EXPECT_TRUE(qm::meetings::check_speech_engine(sp::tiny_model("good"), [](const auto&) { return true; }));
  EXPECT_TRUE(qm::meetings::speech_engine_available(sp::tiny_model("good"), [](const auto&) { return true; }));

  // The development engine still works.
  ::setenv(qm::meetings::kDevEngineVariable, "1", 1);
  // With the development variable set, creation succeeds even though the runtime failed to start.
  auto scripted = qm::meetings::create_speech_engine(sp::tiny_model("good"), [](const auto&) { return true; });
  ASSERT_TRUE(scripted);
  const std::vector<float> samples(160, 0.1f);
  // 160 samples at 16000 Hz are 10 ms of audio, and for them the scripted engine answers this
  // fixed sentence.
  EXPECT_EQ((*scripted)->transcribe(samples, 16000), "confirmando os pontos da conversa");
}

TEST_F(RuntimeStart, FileThatIsNotALibraryIsALoadAbort) {
  const auto dir = sp::scratch_dir("resources");
  const auto library = dir / "libonnxruntime.so.1";
  // A file that is present but unreadable as a library makes the loader itself fail, unlike the
  // missing-file case above.
  std::ofstream(library) << "not a shared library\n";
  const std::string prefix = "ONNX Runtime entrou em pânico ao carregar " + library.string() + ": ";

  const std::string written = start_from(dir);
  auto kept = runtime_start_failure();
  ASSERT_TRUE(kept);
  // rfind(prefix, 0) == 0 means the kept text starts with the prefix; the loader's reason after it
  // varies, so only the start is fixed.
  EXPECT_EQ(kept->rfind(prefix, 0), 0u) << *kept;
  EXPECT_GT(kept->size(), prefix.size());  // the loader's reason follows
  EXPECT_EQ(written, "[meetings] " + *kept + "\n");
  auto model = qm::meetings::load_parakeet_model(sp::tiny_model("good"));
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error(), *kept);
}

TEST_F(RuntimeStart, UnresolvedResourceFolderNamesTheResolverError) {
  const qm::Result<std::filesystem::path> unresolved = qm::fail("sem pasta de recursos");
  // The resolver's own error text follows the bundle prefix unchanged.
  EXPECT_EQ(start_from(unresolved), "[meetings] libonnxruntime.so.1 não está no bundle: sem pasta de recursos\n");
  EXPECT_EQ(runtime_start_failure(), "libonnxruntime.so.1 não está no bundle: sem pasta de recursos");
}

TEST_F(RuntimeStart, FirstFailureIsTheOneKept) {
  const qm::Result<std::filesystem::path> unresolved = qm::fail("primeira");
  start_from(unresolved);
  // The second start still writes its own failure to the stream, but the kept failure stays the
  // first one.
  const std::string second = start_from(sp::scratch_dir("empty"));
  EXPECT_EQ(second.rfind("[meetings] libonnxruntime.so.1 não está no bundle: arquivo ausente: ", 0), 0u);
  EXPECT_EQ(runtime_start_failure(), "libonnxruntime.so.1 não está no bundle: primeira");
}

TEST_F(RuntimeStart, LibraryNextToTheProgramStartsSilently) {
  // QM_RUNTIME_LIBRARY_DIR comes from the build; a successful start writes nothing and keeps no
  // failure, so the model then loads.
  EXPECT_EQ(start_from(std::filesystem::path(QM_RUNTIME_LIBRARY_DIR)), "");
  EXPECT_EQ(runtime_start_failure(), std::nullopt);
  EXPECT_TRUE(qm::meetings::load_parakeet_model(sp::tiny_model("good")));
}

}  // namespace
