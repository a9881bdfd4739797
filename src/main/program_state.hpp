#pragma once
// What the program keeps for its commands, filled by the setup step before the first window exists.
#include <memory>

namespace qm::meetings {
class MeetingsLibrary;
}
namespace qm::computer {
class DesktopPlatform;
}

namespace qm::app {

struct ProgramState {
  // Absent only before the setup step opened it; the meetings commands then fail with their unregistered text.
  std::shared_ptr<meetings::MeetingsLibrary> meetings;
  // The desktop the computer-use executor acts on; absent when the display could not be opened for it.
  std::shared_ptr<computer::DesktopPlatform> desktop{};
};

}  // namespace qm::app
