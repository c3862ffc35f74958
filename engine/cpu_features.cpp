#include "cpu_features.h"

namespace corvan {

bool cpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // __builtin_cpu_init first, since the first call may come from a static
    // initialiser that runs before the one that would read the features.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace corvan
