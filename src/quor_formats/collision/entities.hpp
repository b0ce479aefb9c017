#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"

// A route's props: the entity instances of its entity file resolved against the templates of the
// track's entity library (both PSSG trees), each with its placement, its links, and the collision
// and drawable pieces its template activates, together with the behaviours that change them when
// the prop is hit. Every reference followed is checked; strings are copied out of the trees.
namespace quor_formats::entities {

using Matrix = scene::Matrix;

enum class ShapeKind : std::uint8_t { box, cylinder, sphere };

struct Constraint {
  std::string name;
  std::string body1uri;
  std::string body2uri;
  std::string props;
  Matrix matrix{};
  bool display = false;
};

struct Shape;

// One subentity: a drawable and the rigid body with its collision shapes.
struct Renderable {
  std::string id;
  std::string sid;
  std::string file;  // the drawable, split at the "#" of the renderable's uri
  std::string name;
  std::string body_id;
  std::string body_props;
  bool inf_mass = false;
  std::vector<Shape> shapes;  // in rigid-body child order
};

struct ShapeBehaviour {
  std::string type;  // the behaviour type's id
  std::string impulse;
  std::vector<std::string> deleted;
  std::vector<Constraint> constraints;
  std::vector<Renderable> added;  // read without behaviours of their own
};

struct Shape {
  ShapeKind kind = ShapeKind::box;
  // box: width, height, length; cylinder: radius, height, 0; sphere: radius, 0, 0
  std::array<float, 3> dimensions{};
  std::string id;
  Matrix placement{};  // in the body
  float shell = 0.0f;
  bool phantom = false;
  std::string props;
  std::optional<ShapeBehaviour> behaviour;
};

struct EntityLink {
  std::string primary;  // the text after "#"
  std::optional<std::uint32_t> index;
  std::vector<std::string> bodies;
};

struct Entity {
  std::string id;
  std::string template_name;
  Matrix placement{};
  std::vector<EntityLink> links;
  std::vector<std::string> cloth_ids;
  std::vector<Renderable> renderables;  // active subentities, in library element order
};

// Every TEMPLATEENTITYINSTANCE; none at all is "no entity placements".
[[nodiscard]] Result<std::vector<Entity>> read(const pssg::Tree& instances, const pssg::Tree& library);
// Every TEMPLATEBASICENTITYINSTANCE; none is an empty list.
[[nodiscard]] Result<std::vector<Entity>> read_basic(const pssg::Tree& instances, const pssg::Tree& library);
[[nodiscard]] Result<std::vector<Entity>> read_kind(const pssg::Tree& instances, const pssg::Tree& library,
                                                    std::string_view element);

}  // namespace quor_formats::entities
