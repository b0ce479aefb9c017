#include "quor_tools/vehicle/source_deformation.hpp"

#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_world/deformation/deformation_initialization.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/publication_fields.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

namespace quor_tools::source_deformation {

namespace {

namespace si = quor_world::standard_image;
namespace lr = quor_world::lattice_region;
namespace pf = quor_world::deformation_publication::field;
namespace init = quor_world::deformation_initialization;

// Both the loader and the installation lay the lattice out with the same constants: a 1 cm
// margin, a first spacing of 2.5 % of the diagonal growing by 2 % per try, the default extents
// -1 and -3, the contact limits armed, and both peer factors 0.75.
constexpr quor_world::deformation_layout::Parameters layout{0.01f, 0.025f, 1.02f, -1.0f, -3.0f, 1};
constexpr std::array<float, 2> peer_limits{0.75f, 0.75f};
// The owner tags of the build: the loader's lattice carries no image marker, the installed one
// the image's marker at rest.
constexpr std::uint32_t owner_tag = 0x009A0C90u;
constexpr std::uint32_t image_tag = 53824;

std::array<quor_world::deformation_layout::Box, 1> bounds_box(const quor_formats::deformation::Lod1Bounds& b) {
  return {{{b.min[0], b.min[1], b.min[2], b.min[3], b.max[0], b.max[1], b.max[2], b.max[3]}}};
}

quor_world::Result<init::Output> build(std::span<const std::uint32_t> region, const SourceDeformation& source,
                                       std::uint32_t value_b) {
  const auto boxes = bounds_box(source.bounds);
  return init::calculate(region, boxes, layout, source.settings.words, peer_limits, owner_tag, value_b);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& path, std::size_t bound) {
  auto bytes = quor_base::file::read(path, bound);
  if (!bytes) return std::unexpected(quor_base::file::refusal(path.string(), bytes.error(), "deformation source exceeds bound"));
  return std::move(*bytes);
}

std::expected<SourceDeformation, std::string> load(const std::filesystem::path& game, std::string_view stem) {
  QUOR_TRY(const auto car, car::Car::make(stem));

  SourceDeformation out;
  // Each reader's refusal after the name of the file it read.
  const std::string document_file = car.file(".ned");
  const auto named = [](const std::string& file, const quor_formats::Error& error) {
    return std::unexpected(file + ": " + error.text());
  };
  QUOR_TRY(const auto document_bytes, read(game / document_file, document_bound));
  const auto document = quor_formats::binxml::read(document_bytes);
  if (!document) return named(document_file, document.error());
  auto settings = quor_formats::deformation::settings(*document);
  if (!settings) return named(document_file, settings.error());
  out.settings = *settings;
  const auto consumer = quor_formats::deformation::consumer_settings(*document);
  if (!consumer) return named(document_file, consumer.error());
  out.consumer = *consumer;

  const std::string model_file = car.file("_highLOD.pssg");
  QUOR_TRY(const auto model_bytes, read(game / model_file, model_bound));
  const auto tree = quor_formats::pssg::read_tree(model_bytes);
  if (!tree) return named(model_file, tree.error());
  const auto bounds = quor_formats::deformation::player_lod1_bounds(*tree);
  if (!bounds) return named(model_file, bounds.error());
  out.bounds = *bounds;

  const std::vector<std::uint32_t> fresh(lattice_words, 0u);
  QUOR_TRY(auto built, text_error(build(fresh, out, 0u)));
  out.lattice = std::move(built.lattice);
  return out;
}

std::expected<std::vector<std::uint32_t>, std::string> initialize_existing(const SourceDeformation& source,
                                                                          std::span<const std::uint32_t> image) {
  namespace k = si::construction;
  namespace hb = si::handling_block;
  if (image.size() != si::image_words) return std::unexpected(std::string("unsupported source deformation owner"));
  const si::ConstView car(image);
  if (get(car, k::rest_marker) != static_cast<std::int32_t>(k::cleared_end) || get(car, k::deformation_owner) != 0 ||
      get(car, si::in_image(hb::second_owner)) != 0) {
    return std::unexpected(std::string("unsupported source deformation owner"));
  }
  const auto region = image.subspan(lr::image_word, lr::words_in_region);
  QUOR_TRY(auto built, text_error(build(region, source, image_tag)));

  std::vector<std::uint32_t> out(image.begin(), image.end());
  std::ranges::copy(built.lattice, out.begin() + lr::image_word);
  // The strength settings go to the strength region, as far as the image reaches.
  constexpr std::size_t strength_word = k::cleared_end / 4;
  const std::size_t strength = std::min(source.settings.words.size(), out.size() - strength_word);
  std::copy_n(source.settings.words.begin(), strength, out.begin() + strength_word);
  const si::View car_out(out);
  // The consumer settings: the light-cluster smash as the attachments' tear distance, then the
  // wheel deformation amount and movement level for the wheel deformation.
  set(car_out, pf::tear_distance, source.consumer.smash_light_cluster);
  set(car_out, pf::wheel_deformation_amount, source.consumer.wheel_deformation_amount);
  set(car_out, si::field::wheel_tilt_scale, source.consumer.wheel_movement_level);
  set(car_out, pf::wheel_damage_threshold, 0.1f);
  set(car_out, pf::wheel_damage_range, 0.1f);
  for (std::size_t i = 0; i < 2; ++i) set(car_out, pf::wheel_damage_spare[i], 0.1f);
  const quor_world::Vec4 shift = get(car_out, si::field::reference_shift);
  // The wheels stand on an undeformed body: no hub shift (the fresh image's zeros) and no tilt,
  // so each wheel's deformation rotation is the identity. The image's zeros there would give a
  // wheel drawn or knocked off before the first dent no rotation at all.
  const quor_world::Mat4 upright = quor_world::Mat4::identity();
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t r = 0; r < 4; ++r) set(car_out, si::field::wheel_rotations[4 * i + r], upright.row[r]);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    quor_world::Vec4 anchor = get(car_out, si::wheel(i, si::wheel_field::rest_position)) - shift;
    anchor.w = 0.0f;
    set(car_out, pf::wheel_anchors[i], anchor);
  }
  return out;
}

}  // namespace quor_tools::source_deformation
