#pragma once
// Errors are values: an operation that can fail answers its value or the error text that reaches the caller.
#include <expected>
#include <string>

namespace qm {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace qm
