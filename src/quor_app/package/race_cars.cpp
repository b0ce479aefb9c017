/*
 * Places the cars of a race and adds the opponents to an already loaded scene, each with its parts
 * first and its livery second, then prints one line that sums them up.
 */
#include "quor_app/package/race_cars.hpp"

#include "quor_app/package/append_car.hpp"
#include "quor_app/package/livery.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app {

Matrix4 placement(const Matrix4& pose, const Matrix4& model_offset) {
  // compose applies its first argument first, hence the swapped order.
  return quor_formats::scene::compose(model_offset, pose);
}

Result<> present_opponents(const std::filesystem::path& base, std::string_view prefix, Car& into,
                           FieldPresentation& field) {
  // Without this, a second call would leave old liveries in front and break the match with
  // `opponents` by position.
  field.liveries.clear();
  for (const OpponentCar& opponent : field.opponents) {
    QUOR_TRY(append_car(base, prefix, into, opponent.placement, opponent.car, opponent.index));
    QUOR_TRY(auto livery, load_livery(base, opponent.car, opponent.index, opponent.livery));
    field.liveries.push_back(std::move(livery));
  }
  quor_base::trace::line(opponent_liveries_line(field.liveries.size(), field.opponents));
  return {};
}

std::string opponent_liveries_line(std::size_t count, std::span<const OpponentCar> opponents) {
  std::vector<std::size_t> models;
  // Lists field places, not positions in the span: opponents 1 and 3 print as [1, 3].
  for (const OpponentCar& o : opponents) models.push_back(o.index);
  return "drive_opponent_liveries count=" + std::to_string(count) + " models=" + quor_base::text::list(models);
}

}  // namespace quor_app
