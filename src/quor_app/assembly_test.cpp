#include "quor_app/assembly.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace quor_app::assembly {
namespace {

TEST(AssemblyDump, Print) {
  RunOptions viewer;
  RunOptions drive;
  drive.drive = true;
  drive.headless = true;
  drive.drive_ticks = 600;
  drive.track_scene = true;
  for (const RunOptions* o : {&viewer, &drive}) {
    std::cout << "----\n";
    for (auto n : applicable(steps(), Plan::from(*o, false))) std::cout << "      \"" << n << "\",\n";
  }
}

}  // namespace
}  // namespace quor_app::assembly
