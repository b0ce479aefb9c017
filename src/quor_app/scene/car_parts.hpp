#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_world/core/vector.hpp"

// The markers the car spawn puts on car part entities, read every frame by the presentation that
// poses the parts and follows the bodies' dents.
namespace quor_app {

// A part of the player's car: it is shown at the car's pose times its wheel's motion (when it turns
// with a wheel, 0 to 3) times its own placement in car space.
struct MovingPart {
  std::optional<std::size_t> wheel;
  quor_world::Mat4 placement = quor_world::Mat4::identity();
  std::size_t index = 0;  // the part's place in the car, in spawn order
  std::string suffix{};   // the text after the last "_" of the part's name (the whole name without one)
  std::string material{};  // the part's material (shader instance) without its "car0/" prefix
  bool follows = true;     // a part of a wheel: it goes with the wheel when the wheel comes off
};

// A part of an opponent's car: `car` is the car's index among the shared world's runtimes (1 for
// the first opponent; the player is 0).
struct OpponentPart {
  std::size_t car = 1;
  std::optional<std::size_t> wheel;
  quor_world::Mat4 placement = quor_world::Mat4::identity();
  std::size_t index = 0;  // the part's place in its car, in spawn order
  bool follows = true;    // a part of a wheel: it goes with the wheel when the wheel comes off
};

// A part whose mesh follows its car's dent field: the rest matrix and its inverse, the matrix that
// carries the part into body space, the mesh the dents are projected from (never written) and the
// mesh the part owns and draws (the only one the projection may replace).
struct DeformingPart {
  quor_world::Mat4 rest = quor_world::Mat4::identity();
  quor_world::Mat4 rest_inverse = quor_world::Mat4::identity();
  quor_world::Mat4 bind = quor_world::Mat4::identity();
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> rest_mesh;
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  bool flag = false;
};

// The same for an opponent's part.
struct OpponentDeforming {
  DeformingPart part;
};

}  // namespace quor_app
