#pragma once

// Test support for tests that read a run's trace records: captured output split into lines and
// the records of one topic picked out.
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quor_app::test {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines that start with `prefix`, in order.
inline std::vector<std::string> starting(const std::vector<std::string>& all, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : all) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The index of the first line that starts with `prefix`, or the number of lines.
inline std::size_t index_of(const std::vector<std::string>& all, std::string_view prefix) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].starts_with(prefix)) return i;
  }
  return all.size();
}

}  // namespace quor_app::test
