#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quor_tools/install.hpp"

// Any text as a Steam library list, an application manifest or a relative path: no crash, and a
// key is its own key.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quor_tools::install::library_folders(text);
  (void)quor_tools::install::install_dir(text);
  const std::string key = quor_tools::install::key(text);
  if (quor_tools::install::key(key) != key) __builtin_trap();
  return 0;
}
