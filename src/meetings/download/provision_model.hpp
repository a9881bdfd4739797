#pragma once
// One download run of the speech model: the hub's listing of the pinned snapshot, every listed file brought into
// the model folder (complete files skipped, partial ".part" files resumed with a Range request), each verified by
// length and, where listed, by a SHA-256 computed while its bytes arrive, progress published as it goes, and the
// manifest "model.json" written last.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "common/http_get.hpp"
#include "common/result.hpp"
#include "common/threads.hpp"
#include "meetings/download/hub_address.hpp"
#include "meetings/models/model_status.hpp"

namespace qm::meetings {

struct ProvisionOptions {
  std::string hub_url = std::string(default_model_hub_url());
  std::chrono::milliseconds connect_limit{20'000};
  // A transfer that brings no byte for this long ends the run with an error, so a dead connection can never keep
  // a run (and the "downloading" state) alive for ever.
  std::chrono::milliseconds stall_limit{60'000};
  // The slowest the listing and each file may come: a byte now and then, each just inside the stall limit, would
  // keep the run "downloading" for ever, and a sender just above the floor for hours.
  HttpRateFloor rate_floor = kDownloadRateFloor;
  // The listing is read whole into memory; a real one is a few kilobytes.
  std::size_t listing_limit = 16u << 20;
  // Starts the download thread.
  std::function<Status(std::string name, std::function<void()> body)> spawn = spawn_detached;
};

inline constexpr std::size_t kDownloadReadSize = 65'536;
inline constexpr std::uint64_t kProgressStep = 524'288;

// Why a run ended: its Portuguese text and, for the pages, its kind. Made from a bare text (as `fail` gives it)
// for an ordinary failure.
struct ProvisionFailure {
  ProvisionFailure(std::string text, ModelFailure kind = ModelFailure::ordinary)
      : text(std::move(text)), kind(kind) {}
  std::string text;
  ModelFailure kind;
};

// Blocks until the run ends; answers the sum of the listed sizes, or the run's failure. A file the hub serves
// longer than its listing says ends the run as ModelFailure::listing_mismatch, as soon as the answer's declared
// length or its bytes show it.
// Publishes {downloading, bytesDone, bytesTotal} through publish_model_status as pieces arrive.
std::expected<std::uint64_t, ProvisionFailure> provision_model(ModelProvisioner& provisioner, app::EventSink& events,
                                                              const ProvisionOptions& options = {});

}  // namespace qm::meetings
