// Replacement of the global allocation functions that counts every call. With the sanitizers
// the C allocator belongs to their runtime and only operator new is counted.
#include "bench/alloc_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a predefined macro, Clang through __has_feature, so both
// routes set the same switch.
#define ZEMBROK_BENCH_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEMBROK_BENCH_SANITIZED 1
#endif
#endif

namespace {

// Constant-initialised, so allocations made by static constructors in other files are counted
// correctly. Relaxed order is enough because the count guards no other data.
std::atomic<uint64_t> allocations{0};

// Reached only through ZEMBROK_COUNT_NEW in sanitizer builds, hence maybe_unused. Zero becomes one
// byte because malloc(0) may return null, which operator new would take for failure.
[[maybe_unused]] void* counted(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}

// Counts here in both builds, since aligned_alloc is not replaced below. The size is rounded up to
// a multiple of the alignment: 100 bytes at 64 gives 163 / 64 * 64 = 128, and 0 bytes gives one
// full unit of 64.
void* counted_aligned(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    std::size_t a = static_cast<std::size_t>(alignment);
    std::size_t rounded = (size + a - 1) / a * a;
    return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

}  // namespace

namespace zembrok_bench {

uint64_t allocation_count() {
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace zembrok_bench

#if !defined(ZEMBROK_BENCH_SANITIZED)
// The C allocator, forwarded to the C library's own entry points. operator new below calls
// malloc, so it is counted here and must not count again.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

// Must call __libc_malloc, as calling malloc by name would recurse without end.
void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// One call counts once, whether the block grows in place or moves.
void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
// Frees leave the counter alone, so it is a running total and not the number of live blocks.
void free(void* p) {
    __libc_free(p);
}
}
#define ZEMBROK_COUNT_NEW(size) std::malloc((size) == 0 ? 1 : (size))
#else
#define ZEMBROK_COUNT_NEW(size) counted(size)
#endif

void* operator new(std::size_t size) {
    void* p = ZEMBROK_COUNT_NEW(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = ZEMBROK_COUNT_NEW(size);
    if (!p) throw std::bad_alloc();
    return p;
}
// Hands null back to the caller where the plain form throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return ZEMBROK_COUNT_NEW(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ZEMBROK_COUNT_NEW(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    void* p = counted_aligned(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    void* p = counted_aligned(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Memory from aligned_alloc is released with plain free, so size and alignment can be ignored.
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
