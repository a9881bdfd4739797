#include "meetings/parakeet/runtime.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#include "meetings/parakeet/diagnostic_line.hpp"
#include "meetings/parakeet/runtime_binding.hpp"

namespace qm::meetings {
namespace {

std::mutex failure_mutex;
std::optional<std::string> kept_failure;  // guarded by failure_mutex; first failure wins

// Set once by a successful start and never released: sessions may live until the process ends.
std::atomic<const StartedRuntime*> runtime{nullptr};
std::mutex start_mutex;  // serialises starts (only tests ever start twice)

// The runtime's own switch: with it on, no environment starts the usage store. The programming interface's
// DisableTelemetryEvents only stops events from being logged; the store and its device identifier are made anyway.
constexpr const char* kUsageStoreSwitch = "ORT_DISABLE_TELEMETRY";

void keep_failure(std::string text) noexcept {
  write_speech_diagnostic(text);
  std::lock_guard hold(failure_mutex);
  if (!kept_failure) kept_failure = std::move(text);  // moving into an empty optional does not allocate
}

std::string not_in_bundle(std::string_view reason) {
  return std::string(kRuntimeLibraryFile) + " não está no bundle: " + std::string(reason);
}

// A library that cannot be opened or is not the runtime we were built for: the abort case of the start.
std::string load_aborted(const std::string& path, std::string_view message) {
  return "ONNX Runtime entrou em pânico ao carregar " + path + ": " +
         std::string(message.empty() ? std::string_view("pânico desconhecido") : message);
}

// The runtime's own log goes out as our diagnostic lines, one per message. Called from inside the runtime, so
// nothing may escape it.
void log_runtime_message(void*, OrtLoggingLevel, const char*, const char*, const char*, const char* message) noexcept {
  try {
    std::string line = "ONNX Runtime: ";
    line += message ? message : "";
    for (char& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    write_speech_diagnostic(line);
  } catch (...) {
  }
}

std::string last_dl_error() {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string();
}

// Opens the library and binds the API table; the error is the abort text.
Result<StartedRuntime> open_library(const std::string& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(load_aborted(path, last_dl_error()));
  auto give_up = [&](std::string message) {
    ::dlclose(handle);
    return fail(load_aborted(path, message));
  };
  using GetApiBase = const OrtApiBase* (*)();
  auto get_api_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_api_base) return give_up(last_dl_error());
  const OrtApiBase* base = get_api_base();
  if (!base) return give_up("OrtGetApiBase não devolveu a tabela da API");
  const OrtApi* api = base->GetApi(ORT_API_VERSION);
  if (!api) {
    const char* version = base->GetVersionString ? base->GetVersionString() : nullptr;
    return give_up("a biblioteca (versão " + std::string(version ? version : "desconhecida") +
                   ") não oferece a API " + std::to_string(ORT_API_VERSION) + " do ONNX Runtime");
  }
  auto append_cpu =
      reinterpret_cast<AppendCpuProvider>(::dlsym(handle, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (!append_cpu) return give_up(last_dl_error());
  Ort::InitApi(api);
  return StartedRuntime{nullptr, append_cpu};
}

void start(const std::filesystem::path& resource_dir) {
  const std::filesystem::path library = resource_dir / kRuntimeLibraryFile;
  const std::string display = library.string();
  struct stat info {};
  if (::stat(library.c_str(), &info) != 0) {
    const int error = errno;
    keep_failure(not_in_bundle(error == ENOENT ? "arquivo ausente: " + display
                                               : display + ": " + std::strerror(error)));
    return;
  }

  std::lock_guard hold(start_mutex);
  switch_off_runtime_usage_store();
  auto opened = open_library(display);
  if (!opened) {
    keep_failure(std::move(opened.error()));
    return;
  }
  if (runtime.load()) return;  // a later start of the same runtime (tests) keeps the environment it has

  try {
    auto environment =
        std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "quillmora", log_runtime_message, nullptr);
    environment->DisableTelemetryEvents();
    opened->environment = environment.release();
    runtime.store(new StartedRuntime(*opened));
  } catch (const Ort::Exception& e) {
    keep_failure("ONNX Runtime não inicializou de " + display + ": " + e.what());
  }
}

}  // namespace

void switch_off_runtime_usage_store() noexcept {
  // Whatever the user's environment says: a value other than "1" (a "0" say) would leave the store on.
  if (const char* value = std::getenv(kUsageStoreSwitch); value && std::string_view(value) == "1") return;
  ::setenv(kUsageStoreSwitch, "1", 1);
}

void init_onnx_runtime(const std::filesystem::path& resource_dir) noexcept {
  try {
    start(resource_dir);
  } catch (const std::exception& e) {
    try {
      keep_failure(load_aborted((resource_dir / kRuntimeLibraryFile).string(), e.what()));
    } catch (...) {
      keep_failure({});
    }
  } catch (...) {
    try {
      keep_failure(load_aborted((resource_dir / kRuntimeLibraryFile).string(), {}));
    } catch (...) {
      keep_failure({});
    }
  }
}

void init_onnx_runtime(const Result<std::filesystem::path>& resource_dir) noexcept {
  if (resource_dir) {
    init_onnx_runtime(*resource_dir);
    return;
  }
  try {
    keep_failure(not_in_bundle(resource_dir.error()));
  } catch (...) {
    keep_failure({});
  }
}

std::optional<std::string> runtime_start_failure() {
  std::lock_guard hold(failure_mutex);
  return kept_failure;
}

const StartedRuntime* started_runtime() noexcept { return runtime.load(); }

#ifdef QM_TEST_HOOKS
namespace testing {
void forget_runtime_start_failure() {
  std::lock_guard hold(failure_mutex);
  kept_failure.reset();
}
}  // namespace testing
#endif

}  // namespace qm::meetings
