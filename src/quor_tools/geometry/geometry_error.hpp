#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quor_formats/core/error.hpp"
#include "quor_world/core/error.hpp"

namespace quor_tools {

// The error of the collision geometry builders: a reader error passed on from the file it read,
// a physics error passed on from the world's builders and queries, one of the builder's own
// fixed messages, or a message that carries a file name or a count.
struct GeometryError {
  std::variant<quor_formats::Error, quor_world::Error, std::string_view, std::string> value;

  // The reader error's display form, or the message itself.
  std::string text() const {
    if (const auto* reader = std::get_if<quor_formats::Error>(&value)) return reader->text();
    if (const auto* world = std::get_if<quor_world::Error>(&value)) return world->text();
    if (const auto* fixed = std::get_if<std::string_view>(&value)) return std::string(*fixed);
    return std::get<std::string>(value);
  }

  // The message without any offset, whatever the kind.
  std::string message() const {
    if (const auto* reader = std::get_if<quor_formats::Error>(&value)) return std::string(reader->message);
    return text();
  }

  bool operator==(const GeometryError&) const = default;
};

template <class T>
using GeometryResult = std::expected<T, GeometryError>;

// Shorthand for a refusal with one of the builders' fixed messages: `return fail_geometry("...");`
inline std::unexpected<GeometryError> fail_geometry(std::string_view message) {
  return std::unexpected(GeometryError{message});
}

}  // namespace quor_tools
