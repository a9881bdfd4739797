#pragma once
// The update itself, free of the shell: read the feed and decide whether it offers a newer version, download its
// package beside the install folder and verify the signature, then unpack, check and swap it in. Every failure
// leaves the running install as it was and removes what the update wrote.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_get.hpp"
#include "common/result.hpp"
#include "shell/updater/feed.hpp"
#include "shell/updater/install_place.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/unpack.hpp"

namespace qm::shell::updater {

inline constexpr std::string_view kPackageName = "quillmora-desktop";

struct UpdaterConfig {
  std::string endpoint;  // the release feed
  MinisignPublicKey key;
  std::string current_version;
  std::string package_name = std::string(kPackageName);
  std::string platform = std::string(platform_key());
  bool this_machine_only = false;  // test builds: feed and packages from this machine only, http allowed
  std::chrono::milliseconds connect_limit{20'000};
  std::chrono::milliseconds stall_limit{60'000};  // longest time without a byte
  HttpRateFloor rate_floor = kDownloadRateFloor;  // the slowest a feed or package may come
  std::size_t feed_limit = 1 << 20;
  std::uint64_t package_limit = std::uint64_t{512} << 20;
  // A package whose signature gives no length (signed by an older release script): the bound on its download's
  // whole time follows the length the host declares, but never one above this (a real package is about 20 MiB).
  std::uint64_t unsized_package_bound = std::uint64_t{32} << 20;
  UnpackLimits unpack;
  std::filesystem::path program_file;  // the running program's file, as it was when the program started
  // How long a new version may take, once started after its install, to reach its first window before the kept
  // one is put back.
  std::chrono::milliseconds start_limit{120'000};
};

// The release script writes the package's length into its signature's trusted comment, as a field "size:N" beside
// minisign's own "timestamp:" and "file:" (fields apart by tabs): the publisher's word, checked with the signature
// before anything is downloaded, which no host can change.
inline constexpr std::string_view kSignedSizeField = "size:";

// The package length the trusted comment vouches for; nothing when it gives none (a package signed by an older
// release script, or by hand).
Result<std::optional<std::uint64_t>> signed_package_size(std::string_view trusted_comment);

struct UpdateOffer {
  std::string current_version;
  ReleaseFeed feed;
  MinisignSignature signature;  // from the feed; its key id and trusted comment already checked
};

// Nothing when the feed offers the current version or an older one.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterConfig& config);

class DownloadListener {
 public:
  virtual ~DownloadListener() = default;
  virtual void started(std::optional<std::uint64_t> length) = 0;
  virtual void received(std::uint64_t bytes) = 0;  // bytes since the last call
  virtual void finished() = 0;
};

// The program file that starts the install `program_file` belongs to (itself when it belongs to none): a restart
// runs it, so it starts whichever version the install runs by then.
std::filesystem::path program_to_start(const std::filesystem::path& program_file);

// A downloaded package whose signature verified, in its work folder; gone with the object.
struct DownloadedPackage {
  InstallPlace place;
  std::unique_ptr<WorkFolder> work;
  std::filesystem::path file;
  bool installed = false;
};

Result<std::unique_ptr<DownloadedPackage>> download_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                                           DownloadListener& listener);

// Verifies the package again (it waited on disk), unpacks it into a fresh folder, checks what came out, writes it
// to the disk and swaps it in; answers the version folder it became. The work folder goes once the package is
// installed; after a failure it keeps the package alone, so the same package can be installed again.
Result<std::filesystem::path> install_update(const UpdaterConfig& config, const UpdateOffer& offer,
                                             DownloadedPackage& package);

}  // namespace qm::shell::updater
