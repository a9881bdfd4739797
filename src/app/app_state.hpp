#pragma once
// The program's managed state, registered by the setup step before the first window exists.
#include <memory>

namespace qm::meetings {
class MeetingsLibrary;
}
namespace qm::computer {
class DesktopPlatform;
}

namespace qm::app {

struct AppState {
  // Absent only before the setup step opened it; commands that need it then fail with kUnregisteredStateText.
  std::shared_ptr<meetings::MeetingsLibrary> meetings;
  // The desktop the computer-use executor acts on; absent when the display could not be opened for it.
  std::shared_ptr<computer::DesktopPlatform> desktop{};
};

inline constexpr const char* kUnregisteredStateText = "state not managed for field `meetings`";

}  // namespace qm::app
