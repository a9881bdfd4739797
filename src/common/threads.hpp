#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm {

// Linux keeps at most 15 bytes of a thread name; the cut never splits a UTF-8 sequence.
std::string thread_name_for(std::string_view name);
void name_current_thread(std::string_view name);

// Starts a detached thread (named when a name is given); the error is the system's text.
Status spawn_detached(std::string name, std::function<void()> body);

// Runs body on a new thread with the given stack size and waits for it; the error is the system's text when the
// thread cannot be started.
Status run_on_thread_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body);

}  // namespace qm
