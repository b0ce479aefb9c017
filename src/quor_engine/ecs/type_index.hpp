#pragma once

#include <cstddef>

namespace quor_engine::ecs {

// A small dense number per type, handed out on first use, used to index component stores and
// resources without hashing.
std::size_t next_type_index() noexcept;

template <class T>
std::size_t type_index() noexcept {
  static const std::size_t index = next_type_index();
  return index;
}

}  // namespace quor_engine::ecs
