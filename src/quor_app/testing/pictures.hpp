#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/testing/process_run.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/png/png.hpp"

// What the tests of the program's pictures share: whether a display is there for a window, and
// the files the program writes read back.
namespace quor_app::test {

inline bool have_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

// The file's bytes, empty when it cannot be read.
inline std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG file as an RGBA image; none when it cannot be read or decoded.
inline std::optional<quor_engine::image::Image> read_png(const std::filesystem::path& path) {
  const std::string bytes = bytes_of(path);
  auto png = quor_engine::render::png::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  if (!png) return std::nullopt;
  quor_engine::image::Image image;
  image.width = png->width;
  image.height = png->height;
  image.data = std::move(png->rgba);
  return image;
}

// A render run's own budget (two minutes for a short drive) is for a user's machine; a test's run
// shares a software device with the rest of the suite, which can slow a frame past it, so a
// render run that sets no budget of its own gets the test's whole time. What is drawn does not
// depend on the budget.
inline std::vector<std::string> with_capture_room(std::vector<std::string> args) {
  const auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--render") && !has("--capture-timeout")) args.insert(args.end(), {"--capture-timeout", "540"});
  return args;
}

// Runs the program for a picture, with the room above.
inline Outcome run_picture(const char* exe, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const Folders& folders) {
  return run_process(exe, with_capture_room(args), env, folders);
}

}  // namespace quor_app::test
