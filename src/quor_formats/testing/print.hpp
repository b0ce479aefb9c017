#pragma once

// Readable test failures: GoogleTest prints a reader error through its debug form.
#include <ostream>

#include "quor_formats/core/error.hpp"

namespace quor_formats {
inline void PrintTo(const Error& error, std::ostream* out) { *out << error.debug(); }
}  // namespace quor_formats
