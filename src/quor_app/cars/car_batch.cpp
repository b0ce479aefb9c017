#include "quor_app/cars/car_batch.hpp"

#include <optional>
#include <string>

#include "quor_base/env.hpp"

namespace quor_app::car_batch {

bool enabled() {
  static const bool on = quor_base::env::var("QUOR_CAR_BATCH") != std::optional<std::string>("0");
  return on;
}

}  // namespace quor_app::car_batch
