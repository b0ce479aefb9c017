#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Replay camera configurations (binary XML): the root "ReplayCameraConfiguration" with cameras
// of "Parameter" children, paths of "Point" and "Value" children and activation zones.
namespace quor_fixtures::replay_cameras {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// <Parameter name type .../> with the value attributes given.
binxml::Element parameter(const std::string& name, const std::string& type, Pairs values);
binxml::Element vector3(const std::string& name, const std::array<float, 3>& v);
binxml::Element quaternion(const std::string& name, const std::array<float, 4>& q);
binxml::Element scalar(const std::string& name, float value);

binxml::Element camera(Pairs attributes, std::vector<binxml::Element> parameters);
binxml::Element path(Pairs attributes, const std::vector<std::array<float, 3>>& points,
                     const std::vector<float>& values = {});
// <ActivationZone shape="box"> with its position, size, orientation and an entry handler that
// activates `camera`.
binxml::Element zone(const std::array<float, 3>& position, const std::array<float, 3>& size,
                     const std::array<float, 4>& orientation, const std::string& camera);
binxml::Element config(Pairs attributes, std::vector<binxml::Element> children);

}  // namespace quor_fixtures::replay_cameras
