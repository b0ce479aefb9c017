#pragma once

// Test support for the route's objects: a route's object library, ornament placements, texture
// containers and entities written into a temporary installation from one description that a
// test changes in one place before writing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/collision/entity_files.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/track_objects.hpp"
#include "quor_fixtures/scene/ornaments_writer.hpp"
#include "quor_tools/race/route.hpp"

namespace quor_app::test {

namespace pssg = quor_fixtures::pssg;
namespace om = quor_fixtures::ornaments;
namespace ef = quor_fixtures::entity_files;

// An ornament placement turned a quarter about y and moved to (x, 0, z).
inline om::Instance turned(float x, float z) { return om::Instance{{0, 0, -1, 0, 1, 0, 1, 0, 0, x, 0, z}, {0, 0}}; }
inline om::Instance at(float x, float z) { return om::Instance{{1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, z}, {0, 0}}; }

// Two prototypes on two meshes: a barrier placed twice and a light shaft placed once (its
// prototype reserves a second, unused index, so the header counts 4); one cone entity drawn from
// the library's renderable "cone_sub" with the barrier's material.
struct RouteObjects {
  pssg::ObjectLibrary library{
      {pssg::triangle_mesh("bar_m", 2.0f), pssg::triangle_mesh("shaft_m", 1.0f)},
      {{"barrier", "object_simple.fx", "objectstextures.pssg#bar"},
       {"shaft", "god_rays_soft.fx", "sponsor_minor.pssg#shaft"}},
      {{"barrier", {{"bar_draw", "bar_m", "barrier", pssg::translation(0, 1, 0)}}},
       {"lamp", {{"shaft_draw", "shaft_m", "shaft"}}}},
      {{"cone_sub", {{"cone_body", "bar_m", "barrier"}}}},
      {}};
  om::File ornaments{{-100, 0, -100, 100, 10, 100},
                     {{"barrier", {-1, 0, -0.5f, 1, 1, 0.5f}, std::nullopt, 0, {at(10, 0), turned(20, 5)}},
                      {"lamp", {0, 0, 0, 1, 1, 1}, 2, 0, {at(0, 30)}}}};
  std::vector<pssg::TextureDescription> patchup{cp::texture("bar")};
  std::vector<pssg::TextureDescription> minor{cp::texture("shaft")};
  std::vector<pssg::TextureDescription> event{cp::texture("board")};
  std::optional<std::vector<pssg::TextureDescription>> le_mans;
  bool write_patchup = true;
  std::vector<ef::EntityTemplate> templates{cone()};
  std::vector<ef::EntityInstance> entities{{"cone_1", "cone", ef::translation(5, 0, 5)}};

  static ef::EntityTemplate cone() {
    ef::RigidBodyShape shape;
    shape.dimensions = {{"width", 0.4f}, {"height", 0.7f}, {"length", 0.4f}};
    ef::EntityTemplate t;
    t.id = "cone";
    t.shapes = {shape};
    t.drawable_file = "objects.pssg";
    return t;
  }

  void write(const quor_fixtures::TempDir& dir, const quor_tools::route::Route& route) const {
    dir.write(route.track_file("objects.pssg"), chars(pssg::object_library(library)));
    dir.write(route.file("ornaments.bin"), chars(om::write(ornaments)));
    if (write_patchup) dir.write(route.track_file("patchup_ot.pssg"), chars(cp::texture_package(patchup)));
    if (le_mans) dir.write(route.track_file("lemans_sponsors.pssg"), chars(cp::texture_package(*le_mans)));
    dir.write("track_sponsors/tag_heuer/sponsor_minor.pssg", chars(cp::texture_package(minor)));
    dir.write("track_sponsors/bridgestone/sponsor_event.pssg", chars(cp::texture_package(event)));
    dir.write(route.file("objects.ens"), chars(pssg::write(ef::instances(entities))));
    dir.write(route.track_file("objecttypes.pssg"), chars(pssg::write(ef::library(templates))));
  }
};

}  // namespace quor_app::test
