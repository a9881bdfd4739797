#pragma once
#include <gio/gio.h>

#include <cstdint>

namespace qm::shell::gtk {

// A stream that gives at most `limit` bytes of `base` from where it stands, then ends; closing it closes `base`.
// Holds its own reference to `base`.
GInputStream* bounded_input_stream_new(GInputStream* base, std::uint64_t limit);

}  // namespace qm::shell::gtk
