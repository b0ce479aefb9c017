#pragma once

#include <string_view>

// Trace records: one machine-readable line per event on standard output, such as
// "static_batch version=1 enabled=false". Each line reaches the output in a single write, so
// lines from several threads never interleave.
namespace quor_base::trace {

// Writes `record` followed by a line feed (unless it already ends with one).
void line(std::string_view record) noexcept;

// Writes `message` followed by a line feed to standard error, also in a single write: the
// program's error and warning lines.
void error_line(std::string_view message) noexcept;

// Writes "warning: " and `message`, then a line feed, to standard error in one write: a failure
// the run goes on after.
void warning(std::string_view message) noexcept;

}  // namespace quor_base::trace
