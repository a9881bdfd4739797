#pragma once
// The program's local store of meetings: one SQLite database ("meetings/meetings.db" in the application-data
// folder) beside the folder of recordings ("meetings/audio"), opened once at start-up and kept for the life of the
// process. Lock order: the recorder slot before the library; nothing takes the slot while holding the library.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/broken_lock.hpp"
#include "common/result.hpp"
#include "meetings/library/database.hpp"
#include "meetings/models/model_status.hpp"

namespace qm::meetings {

inline constexpr const char* kLibraryUnavailableText = "a biblioteca de reuniões está indisponível";
// What the page commands answer while the setup step has not opened the library yet.
inline constexpr const char* kUnregisteredStateText = "state not managed for field `meetings`";
inline constexpr const char* kRecorderUnavailableText = "o gravador está indisponível";

// What the commands know of the one running recording. The recorder thread keeps its own references to the flags,
// so it can finish after the session has left the slot. Flags are sequentially consistent atomics, read without a
// lock. A session with either ended flag set no longer counts as active.
struct RecordingSession {
  std::string meeting_id;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);       // asked to stop
  std::shared_ptr<std::atomic<bool>> ended_ok = std::make_shared<std::atomic<bool>>(false);   // loop ended normally
  std::shared_ptr<std::atomic<bool>> ended_err = std::make_shared<std::atomic<bool>>(false);  // engine or loop failed

  bool active() const { return !ended_ok->load() && !ended_err->load(); }
};

// Empty (null) unless a recording was started and not yet cleared by its stop or by the next start.
using RecorderSlot = std::shared_ptr<RecordingSession>;

// One line to the standard error stream, already prefixed with "[meetings] ".
using DiagnosticSink = std::function<void(const std::string& line)>;
void write_diagnostic_line(const std::string& line);

class MeetingsLibrary {
 public:
  MeetingsLibrary(std::filesystem::path audio_dir, sqlite3* connection,
                  std::shared_ptr<ModelProvisioner> provisioner);
  MeetingsLibrary(const MeetingsLibrary&) = delete;
  MeetingsLibrary& operator=(const MeetingsLibrary&) = delete;

  const std::filesystem::path& audio_dir() const { return audio_dir_; }
  ModelProvisioner& provisioner() const { return *provisioner_; }
  const std::shared_ptr<ModelProvisioner>& shared_provisioner() const { return provisioner_; }

  // The held connection, or "a biblioteca de reuniões está indisponível" once a holder failed while holding it.
  std::expected<BreakableMutex<Database>::Guard, std::string> lock_library() { return database_.lock(); }
  // The held slot, or "o gravador está indisponível" once a holder failed while holding it.
  std::expected<BreakableMutex<RecorderSlot>::Guard, std::string> lock_recorder_slot() {
    return recorder_slot_.lock();
  }

 private:
  std::filesystem::path audio_dir_;
  BreakableMutex<Database> database_;
  std::shared_ptr<ModelProvisioner> provisioner_;
  BreakableMutex<RecorderSlot> recorder_slot_;
};

struct LibraryOptions {
  ModelIdentity model_identity = pinned_model_identity();
  DiagnosticSink diagnostic = write_diagnostic_line;
};

// Opens (creating when missing) the folders, the database and its schema, recovers meetings that an earlier run
// left in "recording", and builds the model provisioner over app_data_dir/"models". Errors are the texts the
// setup step shows, e.g. "não foi possível abrir a biblioteca de reuniões: {}".
Result<std::shared_ptr<MeetingsLibrary>> open_meetings_library(const std::filesystem::path& app_data_dir,
                                                               const LibraryOptions& options = {});

std::string recovery_error_text(const std::string& database_error);

}  // namespace qm::meetings
