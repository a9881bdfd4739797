#pragma once
// The desktop executor as the channel's tool session: each connection gets a fresh ComputerExecutor on the given
// platform, and its refusals travel with their wire codes.
#include "gate/computer/channel/channel.hpp"

namespace qm::computer {

class DesktopPlatform;

// The platform must outlive every channel the factory serves.
SessionFactory executor_session_factory(DesktopPlatform& platform);

}  // namespace qm::computer
