#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "quor_engine/ecs/world.hpp"

// Systems that take the resources they use as parameters. A system declares each resource by the
// type of a parameter, and the engine looks them up before each run:
//
//   const R&   reads R; R&   writes R (marks it changed);
//   const R*   reads R when present; R*   writes R when present (null when absent);
//   ecs::World&   the world itself, for entities, queries and messages.
//
// A resource taken by reference that is missing fails the run with one error, "Resource does not
// exist: {type}", which the schedule reports under the system's name; the system's body never
// runs without it. Every resource is looked up before any is checked, as a system that fetched
// them one after the other would.
// The compiler names a type relative to the namespace of the function it names it in: this one
// stands outside every namespace of the project, so that every type comes out whole.
namespace quor_engine_type_names {
template <class T>
std::string_view spelled() noexcept {
  return std::source_location::current().function_name();
}
}  // namespace quor_engine_type_names

namespace quor_engine {

using SystemResult = std::expected<void, std::string>;

// The type's name as the compiler spells it ("quor_app::PauseMenu"), for errors.
template <class T>
std::string type_name();

// "Resource does not exist: {type}".
template <class R>
std::unexpected<std::string> resource_missing_of() {
  return std::unexpected("Resource does not exist: " + type_name<R>());
}

template <class T>
std::string type_name() {
  const std::string_view whole = quor_engine_type_names::spelled<T>();
  const std::string_view key = "T = ";
  const std::size_t begin = whole.find(key);
  if (begin == std::string_view::npos) return std::string(whole);
  const std::string_view rest = whole.substr(begin + key.size());
  return std::string(rest.substr(0, rest.find_first_of(";]")));
}

namespace system_params {

template <class F>
struct Signature : Signature<decltype(&std::remove_cvref_t<F>::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};

// How one parameter is fetched, whether it must be there, and how it is handed over.
template <class P>
struct Param {
  static_assert(std::is_reference_v<P> || std::is_pointer_v<P>,
                "a system parameter is a resource taken by reference or pointer, or the world");
};
template <>
struct Param<ecs::World&> {
  using Fetched = ecs::World*;
  static constexpr bool required = false;
  static Fetched fetch(ecs::World& world) noexcept { return &world; }
  static ecs::World& pass(Fetched world) noexcept { return *world; }
  static std::unexpected<std::string> missing() { return std::unexpected(std::string()); }
};
template <class R>
struct Param<const R&> {
  using Fetched = const R*;
  static constexpr bool required = true;
  static Fetched fetch(ecs::World& world) noexcept { return world.resource<R>(); }
  static const R& pass(Fetched r) noexcept { return *r; }
  static std::unexpected<std::string> missing() { return resource_missing_of<R>(); }
};
template <class R>
struct Param<R&> {
  using Fetched = R*;
  static constexpr bool required = true;
  static Fetched fetch(ecs::World& world) noexcept { return world.resource_mut<R>(); }
  static R& pass(Fetched r) noexcept { return *r; }
  static std::unexpected<std::string> missing() { return resource_missing_of<R>(); }
};
template <class R>
struct Param<const R*> {
  using Fetched = const R*;
  static constexpr bool required = false;
  static Fetched fetch(ecs::World& world) noexcept { return world.resource<R>(); }
  static const R* pass(Fetched r) noexcept { return r; }
  static std::unexpected<std::string> missing() { return std::unexpected(std::string()); }
};
template <class R>
struct Param<R*> {
  using Fetched = R*;
  static constexpr bool required = false;
  static Fetched fetch(ecs::World& world) noexcept { return world.resource_mut<R>(); }
  static R* pass(Fetched r) noexcept { return r; }
  static std::unexpected<std::string> missing() { return std::unexpected(std::string()); }
};

template <class F, class... P, std::size_t... I>
SystemResult run(F& fn, ecs::World& world, std::tuple<P...>*, std::index_sequence<I...>) {
  const std::tuple<typename Param<P>::Fetched...> fetched{Param<P>::fetch(world)...};
  SystemResult checked;
  // The first missing resource in the parameters' order is the one named.
  (void)((!Param<P>::required || std::get<I>(fetched) != nullptr || (checked = Param<P>::missing(), false)) && ...);
  if (!checked) return checked;
  using R = std::invoke_result_t<F&, P...>;
  if constexpr (std::is_void_v<R>) {
    fn(Param<P>::pass(std::get<I>(fetched))...);
    return {};
  } else {
    return fn(Param<P>::pass(std::get<I>(fetched))...);
  }
}

}  // namespace system_params

// Wraps a callable whose parameters are resources (and perhaps the world) as a system over the
// world. It returns nothing or a SystemResult.
template <class F>
auto with_resources(F fn) {
  using Params = typename system_params::Signature<F>::Params;
  return [fn = std::move(fn)](ecs::World& world) mutable -> SystemResult {
    return system_params::run(fn, world, static_cast<Params*>(nullptr),
                              std::make_index_sequence<std::tuple_size_v<Params>>{});
  };
}

}  // namespace quor_engine
