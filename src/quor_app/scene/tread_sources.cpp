/*
 * Finds the tread normal map of each car in the field and uploads those that can be used. The
 * steps build on each other: field_cars lists the cars, tread_sources makes one source per car,
 * count_tread_parts fills in the counts, and upload_tread_normals reads them. A car's position in
 * the list is its model index throughout, so the lists must keep the same order. Uploading before
 * counting would skip every car, since a source with no parts is not ready.
 */
#include "quor_app/scene/tread_sources.hpp"

#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/append_car.hpp"
#include "quor_app/scene/part_model.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/texture_format.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app {

namespace {
namespace mesh = quor_engine::render::mesh;
}

std::vector<quor_tools::car::Car> field_cars(const Field& field) {
  std::vector<quor_tools::car::Car> cars{field.player};
  for (const OpponentCar& opponent : field.presentation.opponents) cars.push_back(opponent.car);
  return cars;
}

const std::vector<std::uint8_t>* package_texture(const Car& package, const std::string& key) {
  // Walks the banks backwards so that the last one wins: a key held by banks 0 and 2 yields the
  // bytes from bank 2. The pointer refers into the package, so it must not outlive that entry.
  for (auto bank = package.texture_banks.rbegin(); bank != package.texture_banks.rend(); ++bank) {
    if (const auto found = bank->find(key); found != bank->end()) return &found->second;
  }
  return nullptr;
}

std::vector<TreadSource> tread_sources(std::span<const quor_tools::car::Car> cars, const Car& package) {
  std::vector<TreadSource> sources;
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const std::string name = cars[i].texture("tread_tm_nm");
    TreadSource source;
    // The `||` is evaluated before the `?:`. With unprefixed keys, car 0 gets the bare name and
    // car 1 gets "car1/" in front.
    source.key = package.prefixed_keys || i != 0 ? car_namespace(i) + name : name;
    source.texture_present = package_texture(package, source.key) != nullptr;
    sources.push_back(std::move(source));
  }
  return sources;
}

Result<> count_tread_parts(std::span<TreadSource> sources, const Car& package,
                           std::span<const quor_tools::car::Car> cars) {
  for (const Part& part : package.parts) {
    const auto model = tread_part_model(package.prefixed_keys, part.shader);
    // An empty result marks a part that is not a tread; it is passed over whether or not it has
    // tangents.
    if (!model) continue;
    // Must come before the indexing below. With two cars the valid indices are 0 and 1, so 2
    // fails; parts met earlier in the loop have been counted by then.
    if (*model >= sources.size()) {
      const std::string field = quor_base::text::list(cars, [](const quor_tools::car::Car& car) {
        return quor_base::text::quoted(car.stem());
      });
      return fail("Tyre Tread model index " + std::to_string(*model) + " absent from Field: " + field);
    }
    TreadSource& source = sources[*model];
    // Adds to whatever the source already holds, so a second count needs fresh sources.
    ++source.parts;
    if (!part.mesh.attributes.contains(mesh::attribute::tangent)) ++source.missing_tangents;
  }
  return {};
}

bool tread_normals_on(const graphics::Settings& settings) {
  return settings.normal_detail == graphics::NormalDetail::tread &&
         settings.car_materials == graphics::CarMaterials::layered;
}

Result<std::vector<std::optional<quor_engine::assets::Handle<quor_engine::image::Image>>>> upload_tread_normals(
    std::span<const TreadSource> sources, const graphics::Settings& settings, const Car& package,
    quor_engine::assets::Assets<quor_engine::image::Image>& images) {
  // Sized up front so that a skipped car keeps an empty entry and out[model] still matches
  // sources[model].
  std::vector<std::optional<quor_engine::assets::Handle<quor_engine::image::Image>>> out(sources.size());
  if (!tread_normals_on(settings)) return out;
  using quor_base::text::plain;
  for (std::size_t model = 0; model < sources.size(); ++model) {
    const TreadSource& s = sources[model];
    // A single part without tangents rules out the map for the whole car, not just for that part.
    if (s.parts == 0 || s.missing_tangents != 0 || !s.texture_present) {
      quor_base::trace::line("tread_normal active=false model=" + std::to_string(model) +
                             " key=" + quor_base::text::quoted(s.key) + " parts=" + plain(s.parts) +
                             " missing_tangents=" + plain(s.missing_tangents) +
                             " texture_present=" + plain(s.texture_present) + " reason=source-not-ready");
      continue;
    }
    const auto* dds = package_texture(package, s.key);
    if (dds == nullptr) return fail("prepared tread texture remains present");
    quor_engine::image::ImageSampler sampler;
    sampler.anisotropy = 16.0f;
    sampler.lod_min = 0.0f;
    sampler.lod_max = 32.0f;
    // The false asks for linear data: normals are vectors, and an sRGB decode would bend them.
    auto image = texture_upload::image_with_color_space(*dds, sampler, false);
    if (!image) return fail("validated linear tread normal DDS");
    // Reads the image's format, so it has to run before the image is moved into the assets below.
    quor_base::trace::line("tread_normal active=true srgb=false format=" + std::string(format_name(image->format)) +
                           " frame=orthonormalized-source approximate=true model=" + std::to_string(model) +
                           " key=" + quor_base::text::quoted(s.key));
    out[model] = images.add(std::move(*image));
  }
  return out;
}

}  // namespace quor_app
