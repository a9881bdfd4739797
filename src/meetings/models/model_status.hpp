#pragma once
// The local speech model's state (absent, downloading, ready, error) with byte progress: decided from the
// manifest on disk, kept by the one ModelProvisioner of the process and published to the pages.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/event_sink.hpp"
#include "common/broken_lock.hpp"
#include "common/json_text.hpp"
#include "meetings/models/model_identity.hpp"

namespace qm::meetings {

enum class ModelState { absent, downloading, ready, error };

// What kind of failure ended the last run, where the pages must tell it apart: an ordinary one (a dropped
// connection, a full disk…) lets the next run resume or get past it, while a hub that serves a file longer than
// its own listing says stops every run at the same place until the hub changes the file or the listing.
enum class ModelFailure { ordinary, listing_mismatch };

struct ModelStatus {
  ModelState state = ModelState::absent;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // 0 while no listing is known
  std::optional<std::string> error;  // only in the error state
  ModelFailure failure = ModelFailure::ordinary;  // other than ordinary only in the error state

  bool operator==(const ModelStatus&) const = default;
};

inline constexpr std::string_view kModelFolderName = "parakeet-ptbr-int8";
inline constexpr std::string_view kModelProgressEvent = "meetings://model-progress";

std::string_view model_state_word(ModelState state);
// The failure's code on the wire; nothing for an ordinary failure, which carries no code.
std::optional<std::string_view> model_failure_code(ModelFailure failure);
// {"state":…,"bytesDone":…,"bytesTotal":…,"error":…}, and "errorCode":… after them for a failure that is not
// ordinary ("listing_mismatch"), so every other status keeps its four members.
OrderedJson to_json(const ModelStatus& status);

// Decides from "model.json" alone; every problem with it means absent, never an error. Always absent or ready.
ModelStatus read_model_status(const std::filesystem::path& model_dir, const ModelIdentity& identity);

// One per process, shared by the library, the commands and the download thread.
struct ModelProvisioner {
  ModelProvisioner(std::filesystem::path model_dir, ModelIdentity identity);

  const std::filesystem::path model_dir;  // models folder / "parakeet-ptbr-int8"
  const ModelIdentity identity;            // the snapshot a download fetches and the status check accepts
  // The last published status. The lock guards only copying or replacing it: no file access and no event while
  // it is held. When broken, refreshes read the disk and publications store nothing.
  BreakableMutex<ModelStatus> status;
  // True while a download run is active; the exchange at its start keeps runs to one at a time.
  std::atomic<bool> running{false};
};

// The stored status starts as what the disk holds; no folder is created.
std::shared_ptr<ModelProvisioner> new_model_provisioner(const std::filesystem::path& models_dir,
                                                        const ModelIdentity& identity = pinned_model_identity());

// While a run is active or has failed, the stored status; otherwise what the disk holds now (not stored).
ModelStatus refresh_model_status(ModelProvisioner& provisioner);

// Stores the status (unless the lock is broken), then emits "meetings://model-progress" with it.
void publish_model_status(ModelProvisioner& provisioner, app::EventSink& events, const ModelStatus& status);

}  // namespace qm::meetings
