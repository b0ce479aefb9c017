#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quor_app/package/car.hpp"
#include "quor_engine/render/mesh.hpp"

// The marker components of car part entities that the scene spawn puts on them and the
// per-frame presentation reads to pose them and to follow their car's dents.
namespace quor_app {

// A part of the player's car.
struct MovingPart {
  std::size_t index = 0;  // the part's place in the car, in spawn order
  // The part's placement in car space: the shown pose times this (times the wheel's matrix for
  // a wheel part) places it in the world.
  Matrix4 rest{};
  // The runtime wheel the part turns with (0 front right, 1 front left, 2 rear right, 3 rear
  // left), none for a part that does not turn.
  std::optional<std::uint8_t> wheel;
  std::string suffix;  // the text after the last "_" of the part's name (the whole name without one)
};

// A full-detail or low-detail part of an opponent's car.
struct OpponentPart {
  std::size_t car = 1;    // the opponent's place in the field (1 and up), as its runtime is numbered
  std::size_t index = 0;  // the part's place in its car, in spawn order
  Matrix4 rest{};         // as for `MovingPart`
  std::optional<std::uint8_t> wheel;  // as for `MovingPart`
};

// What a part whose mesh follows its car's dent field keeps: the mesh as loaded, which every
// projection starts from, its placement and the matrix that carries it into body space.
struct Deforming {
  std::shared_ptr<const quor_engine::render::mesh::Mesh> rest_mesh;
  Matrix4 rest{};
  Matrix4 inverse_rest{};
  Matrix4 bind{};  // the part's mesh space to the car body's frame, where the dent field lives
  bool dented = false;  // set once a projection has moved the mesh
};

// On a deforming part of the player's car.
struct DeformingPart : Deforming {};
// On a deforming full-detail part of an opponent's car.
struct OpponentDeforming : Deforming {};

}  // namespace quor_app
