#pragma once

// A refusal in an error type of a module's own, for a module whose errors are not its layer's
// (each layer's result header has the `fail` that makes the layer's error; see result.hpp):
//   return quor_base::fail<Error>(offset, "name ASCII");
// The error is made from its fields as `Error(offset, "name ASCII")` would make it.
#include <expected>
#include <utility>

namespace quor_base {

template <class E, class... Fields>
std::unexpected<E> fail(Fields&&... fields) {
  return std::unexpected<E>(std::in_place, std::forward<Fields>(fields)...);
}

}  // namespace quor_base
