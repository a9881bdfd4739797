#pragma once
// The program's managed state, registered by the setup step before the first window exists.

namespace qm::app {

struct AppState {};

}  // namespace qm::app
