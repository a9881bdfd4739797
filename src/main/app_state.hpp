#pragma once
// The program's managed state, registered by the setup step before the first window exists.
#include <memory>

namespace qm::meetings {
class MeetingsLibrary;
}

namespace qm::app {

struct AppState {
  // Absent only before the setup step opened it; commands that need it then fail with kUnregisteredStateText.
  std::shared_ptr<meetings::MeetingsLibrary> meetings;
};

inline constexpr const char* kUnregisteredStateText = "state not managed for field `meetings`";

}  // namespace qm::app
