#pragma once

// Seeds for a fuzz target from the fixture writers. Called from LLVMFuzzerInitialize, which
// runs before the corpus is read: the files go into the first corpus folder named on the
// command line, and only when that folder is empty, so a grown corpus is never touched.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace quor_fuzz {

inline void write_seeds(int argc, char** argv, const std::vector<std::vector<std::uint8_t>>& seeds) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty() || argument[0] == '-') continue;
    std::error_code error;
    const std::filesystem::path folder(argument);
    if (!std::filesystem::is_directory(folder, error)) continue;
    if (!std::filesystem::is_empty(folder, error) || error) return;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      std::ofstream out(folder / ("seed-" + std::to_string(k)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(seeds[k].data()), static_cast<std::streamsize>(seeds[k].size()));
    }
    return;
  }
}

}  // namespace quor_fuzz
