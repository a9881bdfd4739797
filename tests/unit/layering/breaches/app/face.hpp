#pragma once
// The shell implements this face; nothing here may name it.
#include "app/event_sink.hpp"
#include "common/result.hpp"
#include "shell/app_handle.hpp"

namespace qm::meetings {
class MeetingsLibrary;
}

void reach(qm::computer::DesktopPlatform& desktop);
