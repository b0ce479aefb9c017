/*
 * Writes a body node with bundles of joints below it. write() calls bundle() for each one, and
 * bundle() puts the bundle's own transform before its joints. No matrices are multiplied, so each
 * node carries its own as given.
 */
#include "quor_fixtures/vehicle/car_model.hpp"

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::car_model {

Joint joint(std::string id, const Matrix& transform) {
  Joint j;
  j.id = std::move(id);
  j.transform = transform;
  return j;
}

pssg::Element bundle(const Bundle& b) {
  pssg::Element out{"MATRIXPALETTEBUNDLENODE", {{"id", pssg::string(b.id)}}, {transform(b.transform)}, std::nullopt};
  for (const Joint& joint : b.joints) {
    pssg::Element j{"MATRIXPALETTEJOINTNODE", {{"id", pssg::string(joint.id)}}, {transform(joint.transform)}, std::nullopt};
    // A raw payload wins over the bounds and is written whatever its length; with neither set, the
    // joint has no bounding box.
    if (joint.payload) {
      j.children.push_back(pssg::Element{"BOUNDINGBOX", {}, {}, *joint.payload});
    } else if (joint.bounds) {
      ByteWriter bytes;
      for (const float v : *joint.bounds) bytes.f32_be(v);
      j.children.push_back(pssg::Element{"BOUNDINGBOX", {}, {}, std::move(bytes).take()});
    }
    out.children.push_back(std::move(j));
  }
  return out;
}

std::vector<std::uint8_t> write(const std::vector<Bundle>& bundles, const Matrix& parent) {
  pssg::Element node{"NODE", {{"id", pssg::string("body")}}, {transform(parent)}, std::nullopt};
  for (const Bundle& b : bundles) node.children.push_back(bundle(b));
  return pssg::write(pssg::Element{"ROOT", {}, {std::move(node)}, std::nullopt});
}

}  // namespace quor_fixtures::car_model
