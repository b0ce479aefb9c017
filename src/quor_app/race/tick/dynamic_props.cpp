#include "quor_app/race/tick/dynamic_props.hpp"

#include "quor_base/text/text.hpp"

namespace quor_app::dynamic_props {

Result<PropScript> prop_script(const std::filesystem::path& game_root, const quor_tools::route::Route& route,
                               const quor_tools::dynamic_props::Catalog* catalog, std::string_view target,
                               std::optional<double> speed) {
  if (catalog == nullptr) return fail("prop_script needs --body-contacts");
  auto pursuit = quor_tools::dynamic_props::PropPursuit::make(
      game_root, route, *catalog, target, speed.value_or(quor_tools::dynamic_props::default_speed));
  if (!pursuit) return std::unexpected(pursuit.error());
  return PropScript{std::move(*pursuit), std::string(target)};
}

std::string script_line(const PropScript& script) {
  return "drive_prop_script target=" + script.target + " goal=" + quor_base::text::list(script.pursuit.prop());
}

}  // namespace quor_app::dynamic_props
