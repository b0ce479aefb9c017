#pragma once

// Each fuzz target's input bound (-max_len), long enough to pass every limit of its format:
// a format's byte limit plus one, or, for the containers, their largest count limit at the
// smallest record. libFuzzer grows inputs towards the bound only as coverage asks for it, so a
// large bound costs nothing until the fuzzer needs it. LLVMFuzzerInitialize runs before
// libFuzzer reads its flags, so a target sets its own bound there; one given on the command
// line wins.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_fuzz {

inline constexpr std::size_t kib = 1024;
inline constexpr std::size_t mib = 1024 * kib;

// Eight bytes per attribute record is each container's widest count at its smallest record.
inline constexpr std::size_t pssg_reach = 8 * (quor_formats::pssg::max_attributes + 1) + 64 * kib;
inline constexpr std::size_t binxml_reach = 8 * (quor_formats::binxml::max_attributes + 1) + 64 * kib;
// A scene package: the tree's reach and room for the mesh reader's largest index list.
inline constexpr std::size_t scene_reach = 2 * 12'000'000 + pssg_reach;
// A car package read for its lamps: the scene package's reach.
inline constexpr std::size_t lamp_package_reach = scene_reach;
// The ground cover types: the tree's reach.
inline constexpr std::size_t ground_cover_types_reach = pssg_reach;
// A replay record: the stream refuses one longer than its chunk (1 MiB).
inline constexpr std::size_t replay_record_reach = mib + 1;

inline void bound_input(int* argc, char*** argv, std::size_t max_len) {
  for (int i = 1; i < *argc; ++i) {
    if (std::string_view((*argv)[i]).starts_with("-max_len=")) return;
  }
  static std::string flag;
  static std::vector<char*> args;
  flag = "-max_len=" + std::to_string(max_len);
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, flag.data());
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace quor_fuzz
