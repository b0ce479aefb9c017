// The process entry with test doubles in place of its modes, so that the tests can run the
// dispatch and the exit-code rules as a process while most of the real modes are not built. Each
// double prints what it was given on standard output.
//
// The race application double reads its first argument: "exit=N" builds an application whose
// first frame asks to exit with N (and "launcher" as the second argument makes it one that
// returns to the menu); "fail" fails the assembly; anything else is a one-shot mode.
#include <cstdio>
#include <string>

#include "quor_app/entry.hpp"
#include "quor_app/race/race_app.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"

namespace {

using quor_app::entry::Args;

std::string joined(const Args& args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + args[i];
  return out + "]";
}

// Says when the application is dropped.
struct DropWitness {
  DropWitness() = default;
  DropWitness(DropWitness&& other) noexcept : armed(other.armed) { other.armed = false; }
  DropWitness& operator=(DropWitness&& other) noexcept {
    armed = other.armed;
    other.armed = false;
    return *this;
  }
  ~DropWitness() {
    if (armed) quor_base::trace::line("application dropped");
  }
  bool armed = true;
};

template <class R>
std::function<R(const Args&)> say(std::string name, R result) {
  return [name, result](const Args& args) {
    quor_base::trace::line(name + " " + joined(args));
    return result;
  };
}

}  // namespace

int main(int argc, char** argv) {
  using quor_app::entry::Done;
  using quor_app::entry::Status;
  quor_app::entry::Modes modes;
  modes.coverage_probe = say<Done>("coverage_probe", Done{});
  modes.menu_supervisor = say<Status>("menu_supervisor", Status{4});
  modes.front_end_host = say<Status>("front_end_host", Status{5});
  modes.career_supervisor = say<Status>("career_supervisor", Status{6});
  modes.list_routes = say<Done>("list_routes", Done{});
  modes.speech_files = say<Done>("speech_files", std::unexpected(std::string("no speech here")));
  modes.menu_screen = say<Done>("menu_screen", Done{});
  modes.career_screen = say<Done>("career_screen", Done{});
  modes.menu_after = say<Status>("menu_after", Status{7});
  modes.race_app = [](const Args& args,
                      bool hosted) -> std::expected<std::unique_ptr<quor_engine::App>, std::string> {
    quor_base::trace::line("race_app " + joined(args) + (hosted ? " hosted" : ""));
    if (!args.empty() && args[0] == "fail") return std::unexpected(std::string("assembly failed"));
    if (args.empty() || args[0].rfind("exit=", 0) != 0) return nullptr;
    const auto code = static_cast<std::uint8_t>(std::stoi(args[0].substr(5)));
    auto app = std::make_unique<quor_engine::App>();
    app->world().insert_resource(DropWitness{});
    if (args.size() > 1 && args[1] == "launcher") app->world().insert_resource(quor_app::LauncherToMenu{});
    app->add_system(quor_engine::Stage::update, "exit",
                    [code](quor_engine::ecs::World& world) { world.send(quor_engine::AppExit{code}); });
    return app;
  };
  Args args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quor_app::entry::run(args, modes);
}
