/*
 * Builds the application by running the assembly's steps over one local `Assembly`, then moves the
 * finished application out to the caller.
 */
#include "quor_app/race/race_app.hpp"

#include "quor_app/assembly.hpp"

namespace quor_app {

std::expected<std::unique_ptr<quor_engine::App>, std::string> race_app(const std::vector<std::string>& args,
                                                                        bool hosted) {
  assembly::Assembly a;
  a.args = args;
  a.hosted = hosted;
  if (auto ran = assembly::run(assembly::steps(), a); !ran) return std::unexpected(ran.error());
  // A one-shot mode ends without an error, so null is its own outcome.
  if (a.done) return nullptr;
  return std::move(a.app);
}

}  // namespace quor_app
