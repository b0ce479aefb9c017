#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "quor_app/cockpit/dash/dash.hpp"
#include "quor_app/core/result.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::dash {

// The most characters a digital readout shows.
inline constexpr std::uint32_t max_digits = 256;

// The dash of an interior: its description's displays bound to the interior tree's nodes, draws
// and textures, and its backlight shaders. A display that cannot be bound is left out; a reader's
// or decoder's error ends the preparation. Unreadable shader constants cost only the backlight
// shaders' own scales and print "cockpit_backlight constants unreadable: {error}" on standard error.
// The description's errors name `description_file`, the file its bytes came from.
[[nodiscard]] Result<Dash> prepare(const std::filesystem::path& game_root, const std::filesystem::path& description_file,
                                   std::span<const std::uint8_t> description,
                                   const quor_formats::pssg::Tree& tree,
                                   std::span<const quor_formats::scene::Draw> draws);

// The sweep of a needle from the local matrices of its rest node and its end node: the angle
// between their Y axes, or the rest of the turn when `long_way`.
float sweep(const Matrix4& rest, const Matrix4& end, bool long_way);

}  // namespace quor_app::dash
