#pragma once

// Test support for the package loaders: a car's files written into a temporary installation
// from short descriptions, and the captured standard output of a call.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app::test {

namespace cp = quor_fixtures::car_package;

inline std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A body on joint "x_body" (shader "body", diffuse "main" of livery 0) and a front-left wheel
// (shader "Wheel", diffuse "wheel" of the general bank), in bundle LOD0_.
inline cp::Package small_car() {
  cp::Package p;
  p.bundles = {{"LOD0_", {{"x_body", "body", "body"}, {"x_wheel_fl", "wheel_fl", "Wheel"}}}};
  p.shaders = {{"body", {"abc_tex_high_00.pssg#main"}, false}, {"Wheel", {"abc_gen_high.pssg#wheel"}, false}};
  return p;
}

// A car's folder: the high-detail package, livery 0 and the general bank.
struct CarFiles {
  quor_fixtures::TempDir dir;
  quor_tools::car::Car car;

  explicit CarFiles(std::string_view stem = "abc", const cp::Package& high = small_car(),
                    const std::vector<std::string>& livery = {"main"}, const std::vector<std::string>& general = {"wheel"})
      : car(quor_tools::car::Car::make(stem).value()) {
    write_package("_highLOD.pssg", high);
    write_bank(car.livery(0), livery);
    write_bank(car.file("_gen_high.pssg"), general);
  }
  void write_package(std::string_view suffix, const cp::Package& package) const {
    dir.write(car.file(suffix), chars(cp::write(package)));
  }
  void write_bank(const std::string& relative, const std::vector<std::string>& ids) const {
    std::vector<quor_fixtures::pssg::TextureDescription> textures;
    for (const auto& id : ids) textures.push_back(cp::texture(id));
    dir.write(relative, chars(cp::texture_package(textures)));
  }
  const std::filesystem::path& base() const { return dir.path(); }
};

// The lines a call printed on standard output.
template <class F>
std::vector<std::string> printed(F&& call) {
  testing::internal::CaptureStdout();
  call();
  std::istringstream text(testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace quor_app::test
