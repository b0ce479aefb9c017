#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes a car's camera definition ("cameras.xml", binary XML): the root "VehicleViewDefinition"
// with a "ViewManager" of "View" elements, each holding "Parameter" elements.
namespace quor_fixtures::camera_views {

using Attributes = std::vector<std::pair<std::string, std::string>>;

binxml::Element scalar(const std::string& name, const std::string& value);
binxml::Element flag(const std::string& name, bool value);
binxml::Element vector(const std::string& name, const std::string& x, const std::string& y, const std::string& z);

// A view of `type` ("Chase", "Mounted", "Head") named `identifier`, with more attributes after
// those two.
binxml::Element view(const std::string& type, const std::string& identifier, std::vector<binxml::Element> parameters = {},
                     Attributes more = {});

binxml::Element document(std::vector<binxml::Element> views);

// The sample car's views: "chase_close" looking back through the hidden "chase_close_reverse",
// "bumper", "bonnet" and the cockpit's "head".
binxml::Element sample();

std::vector<std::uint8_t> write(const binxml::Element& root);

}  // namespace quor_fixtures::camera_views
