#include "quor_app/cars/car_batch.hpp"

#include <optional>
#include <string>

#include "quor_base/env.hpp"

namespace quor_app::car_batch {

bool enabled_from(const std::optional<std::string>& value) { return value != std::optional<std::string>("0"); }

bool enabled() {
  static const bool on = enabled_from(quor_base::env::var("QUOR_CAR_BATCH"));
  return on;
}

}  // namespace quor_app::car_batch
