#include "quor_world/deformation/deformation_settle.hpp"

namespace quor_world::deformation_settle {

namespace {

constexpr std::string_view not_built = "deformation settle not built";

class Standard final : public Service {
 public:
  Result<void> validate(const Input& input) const override { return deformation_settle::validate(input); }
  Result<Output> calculate(const Input& input) const override { return deformation_settle::calculate(input); }
};

}  // namespace

Result<void> validate(const Input&) { return fail(not_built); }
Result<Output> calculate(const Input&) { return fail(not_built); }

const Service& standard() noexcept {
  static const Standard service;
  return service;
}

}  // namespace quor_world::deformation_settle
