#pragma once
// Start of ONNX Runtime: once per process, on the main thread, during the setup step.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qm::meetings {

// The runtime library as shipped in the program's folder.
inline constexpr const char* kRuntimeLibraryFile = "libonnxruntime.so.1";

// Keeps the runtime from writing its own usage store: left alone, its first environment writes a device identifier
// and an event database into the user's cache folder, outside the program's own folders. The runtime reads its
// switch from the process environment when the first environment is made, so this runs before then; it changes the
// environment only while the switch is not on yet, which a program does once, while it has no other thread.
void switch_off_runtime_usage_store() noexcept;

// Opens the runtime library in resource_dir and creates the process-wide environment. Never fails towards the
// caller: a failure is written as one "[meetings] " line and kept (the first one wins) as the answer of every later
// model load; the program goes on without local speech recognition.
void init_onnx_runtime(const std::filesystem::path& resource_dir) noexcept;
// The same, for a resource folder the shell could not resolve (its error text names the reason).
void init_onnx_runtime(const Result<std::filesystem::path>& resource_dir) noexcept;

// The kept text of a failed start; nothing while the runtime started or was never asked to.
std::optional<std::string> runtime_start_failure();

#ifdef QM_TEST_HOOKS
namespace testing {
// Forgets the kept start failure so one test process can try several starts. The environment and the opened
// library, once there, stay.
void forget_runtime_start_failure();
}  // namespace testing
#endif

}  // namespace qm::meetings
