// The global operator new and delete replaced, for a test executable of its own: they count
// the allocations of each thread and fail one on request. Included by one file of it only.
#pragma once

#include <cstdlib>
#include <new>

namespace replaced_new {

// When positive, the allocation of this thread that brings it to zero fails; the ones after it
// succeed again, as when one large request cannot be met.
inline thread_local long fail_in = 0;
// How many allocations this thread has made.
inline thread_local long allocations = 0;

}  // namespace replaced_new

// The replacements stay out of line: inlined, GCC pairs malloc() and free() with new and delete
// and warns of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++replaced_new::allocations;
    if (replaced_new::fail_in > 0 && --replaced_new::fail_in == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
