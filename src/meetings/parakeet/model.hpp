#pragma once
// The speech model: three runtime sessions and the vocabulary, loaded once per process and shared behind one lock.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/broken_lock.hpp"
#include "common/result.hpp"
#include "meetings/parakeet/decoding.hpp"
#include "meetings/parakeet/model_handle.hpp"
#include "meetings/parakeet/ort_api.hpp"

namespace qm::meetings {

inline constexpr const char* kEncoderFile = "encoder-model.int8.onnx";
inline constexpr const char* kDecoderJointFile = "decoder_joint-model.int8.onnx";
inline constexpr const char* kPreprocessorFile = "nemo128.onnx";
inline constexpr const char* kVocabularyFile = "vocab.txt";

inline constexpr const char* kModelCacheBrokenText = "o cache do modelo de transcrição está indisponível";
inline constexpr const char* kModelLockBrokenText = "o modelo de transcrição está travado por uma falha anterior";

// A session with the names of its declared outputs, read once: every run asks for all of them (asking for a name
// the model does not declare would fail the run itself) and then looks up the ones it needs.
struct ModelSession {
  Ort::Session session{nullptr};
  std::vector<std::string> output_names;
  std::vector<const char*> output_name_pointers;

  // Position of a declared output, or -1.
  std::ptrdiff_t output_index(std::string_view name) const;
};

struct ParakeetModel {
  ModelSession encoder;
  ModelSession decoder_joint;
  ModelSession preprocessor;
  std::vector<DeclaredInput> decoder_joint_inputs;
  std::vector<std::string> vocab;
  std::uint64_t vocab_size = 0;
  std::uint32_t blank_id = 0;
};

// The process-wide model: loaded from model_dir by the first call, then the cached one for every later call
// (model_dir is then not looked at). A failed load caches nothing.
Result<SharedParakeetModel> load_parakeet_model(const std::filesystem::path& model_dir);

// Loads a model from model_dir without the process-wide cache.
Result<SharedParakeetModel> open_parakeet_model(const std::filesystem::path& model_dir);

// One session of the model folder, with the options every speech session runs with.
Result<ModelSession> load_onnx_session(const std::filesystem::path& model_dir, std::string_view file_name);

std::string model_load_error(std::string_view file_name, std::string_view runtime_error);

#ifdef QM_TEST_HOOKS
namespace testing {
void empty_model_cache();
}  // namespace testing
#endif

}  // namespace qm::meetings
