#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app {
struct Field;
}
namespace quor_app::graphics {
struct Settings;
}

// One tyre-tread normal map per car of the race field: where its texture is, and whether the
// package's tread parts of that car can be lit with it.
namespace quor_app {

struct TreadSource {
  std::string key;                    // the texture key of the car's tread normal map
  std::uint64_t parts = 0;            // the package's tread parts that name this car
  std::uint64_t missing_tangents = 0;  // of those, the ones without tangents
  bool texture_present = false;       // the key is in the package's textures
  friend bool operator==(const TreadSource&, const TreadSource&) = default;
};

// The field's cars in field order: the player's first, then every opponent.
std::vector<quor_tools::car::Car> field_cars(const Field& field);

// The package's texture of this key (the last bank that holds it, as the upload keeps it).
const std::vector<std::uint8_t>* package_texture(const Car& package, const std::string& key);

// One source per car, counts at 0: the key is "{car}_tread_tm_nm.tga", in "car{i}/" unless the
// package's keys are unprefixed and the car is the player's.
std::vector<TreadSource> tread_sources(std::span<const quor_tools::car::Car> cars, const Car& package);

// Counts each "Tyre Tread" part of the package into the source of the car it names (and into
// missing_tangents when its mesh has none); a part naming a car past the field ends the start-up
// with "Tyre Tread model index {} absent from Field: {}".
[[nodiscard]] Result<> count_tread_parts(std::span<TreadSource> sources, const Car& package,
                                         std::span<const quor_tools::car::Car> cars);

// Whether the graphics settings ask for tread normal maps: tread normal detail with the layered
// car materials.
bool tread_normals_on(const graphics::Settings& settings);

// One optional image per source, in order: nothing at all unless `tread_normals_on`; a source
// with parts, all with tangents, and its texture present becomes a linear image (anisotropy 16,
// levels 0 to 32), announced by its "tread_normal active=true ..." line; any other source prints
// its "reason=source-not-ready" line and gets none.
[[nodiscard]] Result<std::vector<std::optional<quor_engine::assets::Handle<quor_engine::image::Image>>>>
upload_tread_normals(std::span<const TreadSource> sources, const graphics::Settings& settings, const Car& package,
                     quor_engine::assets::Assets<quor_engine::image::Image>& images);

}  // namespace quor_app
