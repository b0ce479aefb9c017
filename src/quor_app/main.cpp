#include <cstdio>

#include "quor_app/mobile.hpp"

// The process entry. The compute pool comes first, before any other thread exists. The race and
// viewer application, the front end and the other modes are not assembled yet, so every run ends
// with a clear message instead of doing nothing silently.
int main(int, char**) {
  quor_app::mobile::init_threads();
  std::fputs("quor-app: the race application is not built yet\n", stderr);
  return 1;
}
