#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/track/body_contacts.hpp"
#include "quor_world/vehicle/wheel/contact_material.hpp"
#include "quor_world/vehicle/force/vehicle_contact_force.hpp"

// The contact-surface table of the car runtimes: per ground material of "surface_materials.xml",
// in file order, its packed material code, its name, the mechanics the wheel casts take and the
// entry the tyre grip and the surface drag take.
namespace quor_tools::contact_surfaces {

inline constexpr std::size_t max_bytes = 16u << 20;

struct Entry {
  std::uint32_t code = 0;  // four ASCII bytes, first in the lowest
  std::optional<std::string> name;
  quor_world::contact_material::Mechanics mechanics{};
  quor_world::vehicle_contact_force::Entry force{};
  std::uint8_t sheet = 0;  // 1: the code's triangles answer with their face normal
};

class Surfaces final : public track::SurfaceSheets {
 public:
  // The table of the file's bytes; "surface source exceeds bound" past max_bytes.
  [[nodiscard]] static std::expected<Surfaces, std::string> read(std::span<const std::uint8_t> bytes);
  static Surfaces of(std::vector<Entry> entries);

  // The sheet flag of the entry that a packed material code selects.
  [[nodiscard]] std::expected<std::uint8_t, std::string> sheet(std::uint32_t code) const override;
  // The entry whose code reads as `tag` ("CAR_").
  [[nodiscard]] std::expected<Entry, std::string> physical(std::string_view tag) const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // In entry order, as the wheel casts and the vehicle stage take them.
  const std::vector<std::uint32_t>& codes() const noexcept { return codes_; }
  const std::vector<quor_world::contact_material::Mechanics>& mechanics() const noexcept { return mechanics_; }
  const std::vector<quor_world::vehicle_contact_force::Entry>& forces() const noexcept { return forces_; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> codes_;
  std::vector<quor_world::contact_material::Mechanics> mechanics_;
  std::vector<quor_world::vehicle_contact_force::Entry> forces_;
};

}  // namespace quor_tools::contact_surfaces
