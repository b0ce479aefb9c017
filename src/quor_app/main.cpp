#include "quor_app/entry.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

// Sanitizer builds only. SDL's video start-up opens D-Bus, whose library keeps process-wide
// allocations until the process ends by design, and the software Vulkan driver the tests draw
// with keeps some of its own; SDL unloads D-Bus when its video quits and the Vulkan loader the
// driver with its last instance, after which LeakSanitizer can no longer name them. Both stay
// loaded (where they exist), so that their allocations are known as their own and left out of
// the leak report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libvulkan_lvp.so\n"; }
namespace {
[[maybe_unused]] void* const dbus_kept = dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_NODELETE);
[[maybe_unused]] void* const driver_kept = dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
}  // namespace
#endif

int main(int argc, char** argv) { return quor_app::main(argc, argv); }
