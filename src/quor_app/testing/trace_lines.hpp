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

// Every value of the field `name` (" name=" up to the next space or line end) replaced by
// `mask`: what differs between two runs of the same drive, such as wall_seconds.
inline std::string masked_field(std::string text, std::string_view name, std::string_view mask) {
  const std::string key = " " + std::string(name) + "=";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
    const std::size_t value = at + key.size();
    const std::size_t end = text.find_first_of(" \n", value);
    text.replace(value, (end == std::string::npos ? text.size() : end) - value, mask);
    at = value + mask.size();
  }
  return text;
}

}  // namespace quor_app::test
