/*
 * Loads the speech model's three runtime sessions and its vocabulary from a folder, and keeps one
 * loaded model per process. load_parakeet_model holds the cache lock, returns the cached model if
 * there is one, and otherwise calls open_parakeet_model, storing its result only on success.
 * open_parakeet_model refuses when the runtime start failed, loads each session through
 * load_onnx_session, then reads and validates vocab.txt. It parses the vocabulary bounded by the
 * decoder/joint's output width and records that session's declared inputs. load_onnx_session needs
 * the started runtime and records each session's output names for later runs.
 */
#include "meetings/parakeet/model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/utf8.hpp"
#include "meetings/parakeet/runtime.hpp"
#include "meetings/parakeet/runtime_binding.hpp"
#include "meetings/parakeet/text.hpp"
#include "meetings/parakeet/vocabulary.hpp"

namespace qm::meetings {
namespace {

// vocab.txt of the real model is about 100 KB; anything far larger is not a vocabulary.
constexpr off_t kMaxVocabularyBytes = 64 * 1024 * 1024;

std::string vocabulary_read_error(std::string_view reason) {
  return "falha ao ler vocab.txt do modelo: " + std::string(reason);
}

// The descriptor is closed by Closer on every return path. The size cap is checked from fstat
// before reading and again on the running total, so it holds even when reading yields more than
// fstat reported.
Result<std::string> read_vocabulary_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(vocabulary_read_error(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(vocabulary_read_error(std::strerror(errno)));
  // Opening a directory read-only can succeed, so it is rejected here with the EISDIR text.
  if (S_ISDIR(info.st_mode)) return fail(vocabulary_read_error(std::strerror(EISDIR)));
  if (info.st_size > kMaxVocabularyBytes)
    return fail(vocabulary_read_error("arquivo grande demais (" + std::to_string(info.st_size) + " bytes)"));
  std::string text;
  char buffer[65536];
  for (;;) {
    // An interrupted read is retried, and a read of 0 bytes ends the loop.
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(vocabulary_read_error(std::strerror(errno)));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<off_t>(text.size()) > kMaxVocabularyBytes)
      return fail(vocabulary_read_error("arquivo grande demais"));
  }
  // The failure names the byte offset of the first invalid sequence.
  if (auto bad = utf8::first_invalid(text); bad != std::string_view::npos)
    return fail(vocabulary_read_error("o conteúdo não é UTF-8 válido (byte " + std::to_string(bad) + ")"));
  return text;
}

// Dimensions are filled only for tensor inputs; any other input has is_tensor false and empty
// dims.
std::vector<DeclaredInput> declared_inputs_of(const Ort::Session& session) {
  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<DeclaredInput> inputs;
  const std::size_t count = session.GetInputCount();
  inputs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    DeclaredInput input;
    input.name = session.GetInputNameAllocated(i, allocator).get();
    auto type = session.GetInputTypeInfo(i);
    input.is_tensor = type.GetONNXType() == ONNX_TYPE_TENSOR;
    if (input.is_tensor) input.dims = type.GetTensorTypeAndShapeInfo().GetShape();
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// How many token ids the decoder/joint can score: the per-item width of its declared "outputs" when the model
// fixes it, else the fixed ceiling.
VocabularyBound vocabulary_bound(const ModelSession& decoder_joint) {
  // Worked cases: dims {-1, 1025} skips the batch axis and gives width 1025, fixed. Dims {1, -1,
  // 1025} hits a dynamic axis, so it falls back to the last axis and gives 1025. A last axis that
  // is dynamic falls back to the ceiling.
  VocabularyBound ceiling{kVocabularyCeiling, false};
  std::ptrdiff_t index = decoder_joint.output_index("outputs");
  if (index < 0) return ceiling;
  auto type = decoder_joint.session.GetOutputTypeInfo(static_cast<std::size_t>(index));
  if (type.GetONNXType() != ONNX_TYPE_TENSOR) return ceiling;
  auto dims = type.GetTensorTypeAndShapeInfo().GetShape();
  // With fewer than two axes there is no per-item width to read.
  if (dims.size() < 2) return ceiling;
  std::uint64_t width = 1;
  bool all_fixed = true;
  for (std::size_t i = 1; i < dims.size(); ++i) {
    if (dims[i] <= 0 || width > kVocabularyCeiling) {
      all_fixed = false;
      break;
    }
    width *= static_cast<std::uint64_t>(dims[i]);
  }
  if (!all_fixed) {
    if (dims.back() <= 0) return ceiling;
    width = static_cast<std::uint64_t>(dims.back());
  }
  if (width > kVocabularyCeiling) return ceiling;
  return VocabularyBound{width, true};
}

BreakableMutex<SharedParakeetModel>& model_cache() {
  // Never destroyed: the sessions must not be torn down after the runtime's own statics at exit.
  static auto* cache = new BreakableMutex<SharedParakeetModel>(kModelCacheBrokenText);
  return *cache;
}

}  // namespace

// Linear search that returns the first match; the index is also the slot in a run's output array.
std::ptrdiff_t ModelSession::output_index(std::string_view name) const {
  auto found = std::find(output_names.begin(), output_names.end(), name);
  return found == output_names.end() ? -1 : found - output_names.begin();
}

std::string model_load_error(std::string_view file_name, std::string_view runtime_error) {
  return "falha ao carregar " + std::string(file_name) + ": " + std::string(runtime_error);
}

// The file is checked with stat first so that a missing file gets its own message. Sessions run
// with full graph optimisation and parallel execution mode.
Result<ModelSession> load_onnx_session(const std::filesystem::path& model_dir, std::string_view file_name) {
  const std::filesystem::path path = model_dir / file_name;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return fail("arquivo do modelo ausente: " + std::string(file_name) +
                " (o provisionamento do onboarding deveria tê-lo baixado)");
  const StartedRuntime* runtime = started_runtime();
  if (!runtime) return fail(runtime_start_failure().value_or("ONNX Runtime não foi iniciado neste processo"));

  // The options start empty so that a failure while building them is caught below instead of
  // escaping.
  Ort::SessionOptions options{nullptr};
  try {
    options = Ort::SessionOptions();
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    Ort::ThrowOnError(runtime->append_cpu_provider(options, 0));  // CPU only, without its arena
    options.SetExecutionMode(ExecutionMode::ORT_PARALLEL);
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  }
  try {
    ModelSession loaded;
    loaded.session = Ort::Session(*runtime->environment, path.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    // Pointers are taken only after all names are in, because growing output_names may move the
    // strings and leave earlier pointers dangling.
    const std::size_t outputs = loaded.session.GetOutputCount();
    for (std::size_t i = 0; i < outputs; ++i)
      loaded.output_names.emplace_back(loaded.session.GetOutputNameAllocated(i, allocator).get());
    for (const auto& name : loaded.output_names) loaded.output_name_pointers.push_back(name.c_str());
    return loaded;
  } catch (const Ort::Exception& e) {
    return fail(model_load_error(file_name, e.what()));
  }
}

// Any failure returns at once, and the partly filled model is destroyed with it.
Result<SharedParakeetModel> open_parakeet_model(const std::filesystem::path& model_dir) {
  if (auto failure = runtime_start_failure()) return fail(std::move(*failure));
  try {
    ParakeetModel model;
    for (auto [file, slot] : {std::pair{kEncoderFile, &model.encoder}, std::pair{kDecoderJointFile, &model.decoder_joint},
                              std::pair{kPreprocessorFile, &model.preprocessor}}) {
      auto session = load_onnx_session(model_dir, file);
      if (!session) return fail(std::move(session.error()));
      *slot = std::move(*session);
    }
    auto text = read_vocabulary_file(model_dir / kVocabularyFile);
    if (!text) return fail(std::move(text.error()));
    // The decoder/joint's output width bounds the vocabulary, so a token id can never index past
    // the logits.
    auto vocabulary = parse_vocabulary(*text, vocabulary_bound(model.decoder_joint));
    if (!vocabulary) return fail(std::move(vocabulary.error()));
    model.decoder_joint_inputs = declared_inputs_of(model.decoder_joint.session);
    model.vocab = std::move(vocabulary->pieces);
    model.vocab_size = vocabulary->size;
    model.blank_id = vocabulary->blank_id;  // below the bound, so it also fits the decoder's 32-bit token input
    return std::make_shared<BreakableMutex<ParakeetModel>>(kModelLockBrokenText, std::move(model));
  } catch (const Ort::Exception& e) {
    return fail(model_load_error("o modelo", e.what()));
  }
}

// The cache lock is held across the whole open, so concurrent first callers wait and only one load
// happens.
Result<SharedParakeetModel> load_parakeet_model(const std::filesystem::path& model_dir) {
  auto cached = model_cache().lock();
  if (!cached) return fail(std::move(cached.error()));
  // A non-null cached pointer means a model is loaded; model_dir is then ignored.
  if (**cached) return **cached;
  auto model = open_parakeet_model(model_dir);
  if (!model) return fail(std::move(model.error()));
  **cached = *model;
  return *model;
}

#ifdef QM_TEST_HOOKS
namespace testing {
// Empties the cache so the next load opens the model again; earlier holders keep their shared
// model.
void empty_model_cache() {
  if (auto cached = model_cache().lock()) (*cached)->reset();
}
}  // namespace testing
#endif

}  // namespace qm::meetings
