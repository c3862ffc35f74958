#include "memory_limit.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace corvan {

namespace {

// The number after key in a "key value" file such as /proc/meminfo, times
// scale; -1 when the file or the key is missing or the value is not a
// number (a control group's "max").
long long numberInFile(const char* path, const char* key, long long scale) {
    std::FILE* file = std::fopen(path, "r");
    if (!file) return -1;
    char line[256];
    long long value = -1;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, keyLength) != 0) continue;
        long long number;
        if (std::sscanf(line + keyLength, "%lld", &number) == 1) value = number * scale;
        break;
    }
    std::fclose(file);
    return value;
}

long long pageSize() { return sysconf(_SC_PAGESIZE); }

// What a resource limit leaves beside what the process already uses.
long long leftUnder(int resource, long long used) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return std::max(0LL, static_cast<long long>(limit.rlim_cur) - used);
}

long long addressSpaceUsed() {
    const long long pages = numberInFile("/proc/self/statm", "", pageSize());
    return std::max(0LL, pages);
}

long long controlGroupLeft() {
    const long long max = numberInFile("/sys/fs/cgroup/memory.max", "", 1);
    if (max < 0) return -1;
    return std::max(0LL, max - std::max(0LL, numberInFile("/sys/fs/cgroup/memory.current", "", 1)));
}

}  // namespace

long long availableMemory() {
    const long long used = addressSpaceUsed();
    const long long limits[] = {
        numberInFile("/proc/meminfo", "MemAvailable:", 1024),
        leftUnder(RLIMIT_AS, used),
        leftUnder(RLIMIT_DATA, used),
        controlGroupLeft(),
    };
    long long least = -1;
    for (const long long limit : limits) {
        if (limit >= 0 && (least < 0 || limit < least)) least = limit;
    }
    return least;
}

// glibc's arena per thread reserves address space ulimit -v refuses; the threads allocate little.
void shareMallocArenas() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace corvan
