#pragma once

#include <string>

namespace quor_engine::ecs {

// An optional human-readable name of an entity, for traces and lookups.
struct Name {
  std::string value;
  bool operator==(const Name&) const = default;
};

}  // namespace quor_engine::ecs
