/*
 * Decides the speech model's status from the manifest and the files on disk, and keeps the last
 * published status in the shared provisioner. The provisioner's stored status starts from a disk
 * check, is replaced by each publication, and is trusted by refreshes only while a run is
 * downloading or has failed. The lock is held only to copy or replace the status; file reads and
 * event emission happen after it is released.
 */
#include "meetings/models/model_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "meetings/models/manifest.hpp"

namespace qm::meetings {
namespace {

// Never shown: a broken status lock makes readers fall back to the disk and publishers skip the store.
constexpr const char* kStatusLockText = "o estado do modelo está indisponível";

// Reads the file in 16 KiB chunks until end of file; nothing when it cannot be opened or a read
// fails.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string_view model_state_word(ModelState state) {
  switch (state) {
    case ModelState::absent: return "absent";
    case ModelState::downloading: return "downloading";
    case ModelState::ready: return "ready";
    case ModelState::error: return "error";
  }
  // Reached only for a value outside the enum's named members.
  return "absent";
}

std::optional<std::string_view> model_failure_code(ModelFailure failure) {
  switch (failure) {
    case ModelFailure::ordinary: return std::nullopt;
    case ModelFailure::listing_mismatch: return "listing_mismatch";
  }
  return std::nullopt;
}

OrderedJson to_json(const ModelStatus& status) {
  OrderedJson out = OrderedJson::object();
  out["state"] = model_state_word(status.state);
  out["bytesDone"] = status.bytes_done;
  out["bytesTotal"] = status.bytes_total;
  // The error member is always present, as null when there is no message.
  out["error"] = status.error ? OrderedJson(*status.error) : OrderedJson(nullptr);
  if (auto code = model_failure_code(status.failure)) out["errorCode"] = *code;
  return out;
}

ModelStatus read_model_status(const std::filesystem::path& model_dir, const ModelIdentity& identity) {
  const ModelStatus absent{};
  auto text = read_whole_file(model_dir / kManifestFileName);
  if (!text) return absent;
  auto manifest = deserialize_manifest(*text);
  if (!manifest) return absent;
  // A manifest written for another repository or revision counts as absent, so a changed pinned
  // identity needs a new download.
  if (manifest->repo != identity.repository || manifest->revision != identity.revision) return absent;
  // An empty file list is refused, so ready always means at least one listed file.
  if (manifest->files.empty()) return absent;
  std::uint64_t total = 0;
  for (const auto& file : manifest->files) {
    // Lengths only: the digests were checked when the files arrived, and re-hashing gigabytes on every status
    // question would stall the pages.
    struct stat info {};
    if (::stat((model_dir / file.path).c_str(), &info) != 0) return absent;
    // A file listed at 1000 bytes but holding 999 on disk makes the whole model absent; a file
    // recorded as 0 must be empty.
    if (static_cast<std::uint64_t>(info.st_size) != file.size) return absent;
    total += file.size;
  }
  // Done equals total: files of 300 and 700 bytes give 1000 of 1000.
  return ModelStatus{ModelState::ready, total, total, std::nullopt};
}

ModelProvisioner::ModelProvisioner(std::filesystem::path dir, ModelIdentity id)
    : model_dir(std::move(dir)), identity(std::move(id)), status(kStatusLockText) {}

std::shared_ptr<ModelProvisioner> new_model_provisioner(const std::filesystem::path& models_dir,
                                                        const ModelIdentity& identity) {
  auto provisioner = std::make_shared<ModelProvisioner>(models_dir / kModelFolderName, identity);
  ModelStatus initial = read_model_status(provisioner->model_dir, provisioner->identity);
  // With a broken lock the stored status keeps its default, absent, and refreshes read the disk
  // instead.
  if (auto held = provisioner->status.lock()) **held = std::move(initial);
  return provisioner;
}

ModelStatus refresh_model_status(ModelProvisioner& provisioner) {
  ModelStatus stored;
  {
    auto held = provisioner.status.lock();
    if (!held) return read_model_status(provisioner.model_dir, provisioner.identity);
    stored = **held;
  }
  // A stored ready or absent is not trusted: the disk is read again, so files removed or completed
  // since are noticed.
  if (stored.state == ModelState::downloading || stored.state == ModelState::error) return stored;
  return read_model_status(provisioner.model_dir, provisioner.identity);
}

void publish_model_status(ModelProvisioner& provisioner, app::EventSink& events, const ModelStatus& status) {
  {
    auto held = provisioner.status.lock();
    // The event is emitted even when nothing could be stored, and only after the lock is released.
    if (held) **held = status;
  }
  events.emit(kModelProgressEvent, to_json(status));
}

}  // namespace qm::meetings
