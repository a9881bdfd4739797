#pragma once
// Test builds only: a Unix socket through which desktop tests and the start-up benchmark drive the running program
// (list windows, wait for a page, run page script, choose menu items, close windows, emit events).
#include <string>

#include "common/result.hpp"

namespace qm::shell::gtk {

class GtkShell;

Status start_test_control(GtkShell& shell, const std::string& socket_path);

}  // namespace qm::shell::gtk
