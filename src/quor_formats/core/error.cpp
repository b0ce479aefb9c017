/*
 * Formats an Error in two forms: a short message with a hexadecimal offset, and a field dump with
 * a decimal one.
 */
#include "quor_formats/core/error.hpp"

#include <fmt/format.h>

#include "quor_base/text/text.hpp"

namespace quor_formats {

std::string Error::text() const { return fmt::format("at 0x{:x}: {}", offset, message); }

std::string Error::debug() const {
  return fmt::format("Error {{ offset: {}, message: {} }}", offset, quor_base::text::quoted(message));
}

}  // namespace quor_formats
