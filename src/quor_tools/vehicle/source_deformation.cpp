#include "quor_tools/vehicle/source_deformation.hpp"

#include "quor_base/file.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_world/vehicle/image_fields.hpp"
#include "quor_world/vehicle/standard_image.hpp"

namespace quor_tools::source_deformation {

namespace {

namespace si = quor_world::standard_image;

// The lattice itself is built by the deformation initialisation of the physics library, which
// does not exist yet; everything before it is read and checked.
constexpr std::string_view not_built = "deformation initialization is not built";

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& path, std::size_t bound) {
  auto bytes = quor_base::file::read(path, bound);
  if (!bytes) {
    if (bytes.error().kind() == quor_base::file::Error::Kind::too_large) {
      return std::unexpected(std::string("deformation source exceeds bound"));
    }
    return std::unexpected(bytes.error().message());
  }
  return std::move(*bytes);
}

std::expected<SourceDeformation, std::string> load(const std::filesystem::path& game, std::string_view stem) {
  const auto car = car::Car::make(stem);
  if (!car) return std::unexpected(car.error());

  SourceDeformation out;
  const auto document_bytes = read(game / car->file(".ned"), document_bound);
  if (!document_bytes) return std::unexpected(document_bytes.error());
  const auto document = quor_formats::binxml::read(*document_bytes);
  if (!document) return std::unexpected(document.error().text());
  auto settings = quor_formats::deformation::settings(*document);
  if (!settings) return std::unexpected(settings.error().text());
  out.settings = *settings;
  const auto consumer = quor_formats::deformation::consumer_settings(*document);
  if (!consumer) return std::unexpected(consumer.error().text());
  out.consumer = *consumer;

  const auto model_bytes = read(game / car->file("_highLOD.pssg"), model_bound);
  if (!model_bytes) return std::unexpected(model_bytes.error());
  const auto tree = quor_formats::pssg::read_tree(*model_bytes);
  if (!tree) return std::unexpected(tree.error().text());
  const auto bounds = quor_formats::deformation::player_lod1_bounds(*tree);
  if (!bounds) return std::unexpected(bounds.error().text());
  out.bounds = *bounds;

  return std::unexpected(std::string(not_built));
}

std::expected<std::vector<std::uint32_t>, std::string> initialize_existing(
    [[maybe_unused]] const SourceDeformation& source, std::span<const std::uint32_t> image) {
  namespace k = si::construction;
  namespace hb = si::handling_block;
  if (image.size() != si::image_words) return std::unexpected(std::string("unsupported source deformation owner"));
  const si::ConstView car(image);
  if (car.get(k::rest_marker) != static_cast<std::int32_t>(k::cleared_end) || car.get(k::deformation_owner) != 0 ||
      car.get(si::in_image(hb::second_owner)) != 0) {
    return std::unexpected(std::string("unsupported source deformation owner"));
  }
  return std::unexpected(std::string(not_built));
}

}  // namespace quor_tools::source_deformation
