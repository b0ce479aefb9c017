#pragma once

#include <string>
#include <string_view>

// The hinge record of a car part entity: the key the damage parts know the part by.
namespace quor_app::damage_parts {

struct Joint {
  std::string key;  // the entity name after its first "_" (the whole name without one)

  static Joint make(std::string_view entity_name) {
    const std::size_t underscore = entity_name.find('_');
    return Joint{std::string(underscore == std::string_view::npos ? entity_name : entity_name.substr(underscore + 1))};
  }
  friend bool operator==(const Joint&, const Joint&) = default;
};

}  // namespace quor_app::damage_parts
