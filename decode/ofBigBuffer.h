// ofBigBuffer: room for a picture-sized byte vector, asked for in transparent huge
// pages. A 4000x3000 picture is 36 MB; with a dozen decoded and encoded at once,
// faulting it in 4 KiB at a time (each page zeroed under the kernel's locks) cost
// more than the work on the bytes. The vector is only reserved: pages are taken
// when it is filled, and in huge pages where the kernel has them.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Reserves `capacity` bytes in `v` (emptied) and asks for huge pages over them.
// Small vectors, and a kernel without huge pages, just get the plain reservation.
inline void ofReserveBig(std::vector<unsigned char>& v, size_t capacity) {
    v.clear();
    v.reserve(capacity);
    constexpr size_t kWorthIt = size_t(4) << 20;
    if (capacity < kWorthIt) return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(v.data()) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(v.data()) + capacity) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint only
}
