#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"

// A track's entity library ("objecttypes.pssg") and a route's entity file ("objects.ens") from
// plain prop descriptions: each prop template activates one subentity whose rigid body holds the
// given shapes, and may break into a second subentity (and further ones, and constraints) that a
// behaviour of its first shape adds. Property references default to empty texts.
namespace quor_fixtures::entity_files {

using Matrix = std::array<float, 16>;  // column-major, translation in 12 to 14
inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Matrix translation(float x, float y, float z);

struct ShapeSpec {
  std::string kind = "TEMPLATESHAPEBOX";  // or TEMPLATESHAPESPHERE, TEMPLATESHAPECYLINDER
  std::vector<std::pair<std::string, float>> dimensions{{"width", 1.0f}, {"height", 1.0f}, {"length", 1.0f}};
  float shell = 0.0f;
  std::uint32_t phantom = 0;  // written as is, so tests can write 2
  Matrix placement = identity;
  std::string props{};  // the shape's physics property reference
};

// A constraint the break adds: body references ("#" and a rigid body's id, "world", "link7").
struct ConstraintSpec {
  std::string body1;
  std::string body2;
  std::string props;
  Matrix placement = identity;
  bool display = false;
};

// A further piece the break adds: subentity `id`, rigid body `id` + "_body".
struct ExtraPiece {
  std::string id;
  std::vector<ShapeSpec> shapes;
  bool inf_mass = false;
  std::string props;
};

struct PropSpec {
  std::string id;  // the template's id; every other id derives from it
  std::vector<ShapeSpec> shapes;
  bool inf_mass = true;
  std::vector<ShapeSpec> piece_shapes;  // the broken piece, when not empty
  bool piece_inf_mass = true;
  // The rigid bodies' property references (the intact body, the broken piece) and the break
  // behaviour's; rigid bodies are `id` + "_sub_body" and `id` + "_piece_body".
  std::string body_props{};
  std::string piece_props{};
  std::string impulse = "10";
  std::vector<ExtraPiece> extra_pieces{};
  std::vector<ConstraintSpec> constraints{};
};

// A link of an instance to another ("primaryentity" "#" + primary), naming rigid bodies of it.
struct LinkSpec {
  std::string primary;
  std::optional<std::uint32_t> index;
  std::vector<std::string> bodies;
};

struct InstanceSpec {
  std::string id;
  std::string template_id;
  Matrix placement = identity;
  bool basic = false;  // a TEMPLATEBASICENTITYINSTANCE
  std::vector<LinkSpec> links{};
};

pssg::Element library(const std::vector<PropSpec>& props);
pssg::Element instances(const std::vector<InstanceSpec>& instances);

}  // namespace quor_fixtures::entity_files
