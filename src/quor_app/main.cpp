#include <cstdio>

// The process entry. The race and viewer application, the front end and the other modes are
// not assembled yet, so every run ends with a clear message instead of doing nothing silently.
int main(int, char**) {
  std::fputs("quor-app: the race application is not built yet\n", stderr);
  return 1;
}
