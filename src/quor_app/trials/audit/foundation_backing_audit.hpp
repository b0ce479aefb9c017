#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "quor_app/core/result.hpp"
#include "quor_app/trials/audit/foundation_front_audit.hpp"
#include "quor_app/trials/foundation_backing.hpp"

namespace quor_engine {
class App;
}

// The foundation backing audit: the backing trial's rows reach the main view's opaque phase as
// draws of their own with the expected pipeline; it prints what that pipeline is, once.
namespace quor_app::foundation_backing_audit {

// A row of the backing trial (a main-world component on its track-surface entity): the mode it
// was attached in and the material's emission then.
struct Fixture {
  foundation_backing::Mode mode;
  std::array<float, 4> emission{};
};
inline constexpr std::size_t max_rows = 127;

struct Config {
  std::shared_ptr<foundation_audit::Outcome> outcome = std::make_shared<foundation_audit::Outcome>();
};

// The extraction and the record of the main view's opaque phase, between queueing and the
// batching; "backing audit renderer" without a renderer.
[[nodiscard]] Result<> install(quor_engine::App& app);

}  // namespace quor_app::foundation_backing_audit
