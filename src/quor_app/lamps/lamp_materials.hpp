#pragma once

#include <map>
#include <string>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/material.hpp"

// The car lamps' prepared materials, by lamp material name, as the scene spawn uploads them.
namespace quor_app::lamp_materials {

struct Prepared {
  std::map<std::string, quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> materials;
};

}  // namespace quor_app::lamp_materials
