#include "quor_app/entry.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

// Sanitizer builds only. SDL's video start-up opens D-Bus, whose library keeps process-wide
// allocations until the process ends by design, and SDL unloads the library when its video
// quits, after which LeakSanitizer can no longer name it. The library is kept loaded, so that
// its allocations are known as its own and left out of the leak report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
namespace {
[[maybe_unused]] void* const dbus_kept = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_NODELETE);
}  // namespace
#endif

int main(int argc, char** argv) { return quor_app::main(argc, argv); }
