#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"

// The order-independent compositor of tyre smoke, a finite-capacity diagnostic.
namespace quor_app::smoke_compositor {

struct Mode {
  enum class Kind : std::uint8_t { off, control, oit16, oit32, oit32_pruned };
  Kind kind = Kind::off;

  // "off", "control", "oit16", "oit32", "oit32-pruned".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

// The order-independent settings of a mode: layers and the least alpha a fragment needs to be
// stored; none for off and control, which keep the ordinary sorted blending.
struct Oit {
  std::uint32_t layers = 0;
  float alpha_threshold = 0.0f;
  bool operator==(const Oit&) const = default;
};
std::optional<Oit> oit(Mode mode) noexcept;

// For any mode but off: inserts `Mode` and adds `configure` to the per-frame update.
void install(quor_engine::App& app, Mode mode);

// The single viewer camera takes multisampling off and, for the order-independent modes, their
// settings; with no viewer camera or several it does nothing.
void configure(quor_engine::ecs::World& world);

}  // namespace quor_app::smoke_compositor
