#pragma once
// One program per application-data folder. Two programs on one folder would each recover the other's live
// recording and write the same partial download, so the first start takes an exclusive lock on a file in the folder
// and keeps it for the life of the process; a later start asks that program, over a socket beside the lock, to show
// its window, and ends without touching the folder. The socket understands nothing but that one request.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/fd.hpp"
#include "common/result.hpp"

namespace qm::shell {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceSocketFile = "instance.sock";
// The whole of a request, and the whole of its answer once the window was shown.
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kShownAnswer = "shown\n";

struct ClaimOptions {
  // How long to wait for the lock before asking its holder to show itself: nothing for an ordinary start, the
  // previous run's whole exit for the fresh start a restart makes.
  std::chrono::milliseconds wait_for_lock{0};
  // How long the running program may take to answer.
  std::chrono::milliseconds answer_limit{5000};
  // Told once when the lock is held and the start begins to wait for it.
  std::function<void()> waiting;
};

struct FolderClaim {
  // Both held until the process ends (the lock may be let go of once the event loop has ended); empty when the
  // folder could not even be made (there is then nothing in it to protect, and whatever uses the folder says why it
  // is unusable).
  UniqueFd lock;
  UniqueFd listener;  // bound and listening: a request that arrives before serve_other_starts waits in its queue
  // The folder belongs to another running program, which showed its window: this start should end quietly.
  bool handed_over = false;
};

// Takes the folder's lock (making the folder when needed), or hands over to the program that holds it. The error
// says in Portuguese why neither could be done, the running program not answering among the reasons.
Result<FolderClaim> claim_data_folder(const std::filesystem::path& folder, const ClaimOptions& options = {});

// Answers other starts on the claim's listener from a thread of its own: a connection from this user that sends
// exactly kShowRequest gets `show` run and, when it answers true, kShownAnswer. Anything else is closed
// unanswered. `show` runs on that thread, one request at a time.
Status serve_other_starts(UniqueFd listener, std::function<bool()> show);

}  // namespace qm::shell
