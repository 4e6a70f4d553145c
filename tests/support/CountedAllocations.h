#pragma once

// Counts the heap allocations a program makes: replaces the global
// allocation functions, so it is included by exactly one source file of a
// test program of its own.

#include <atomic>
#include <cstdlib>
#include <new>

namespace jorvane_test {

inline std::atomic<bool> countingAllocations{false};
inline std::atomic<long> allocationsCounted{0};

inline void* countedAllocation(std::size_t size) {
    if (countingAllocations.load(std::memory_order_relaxed)) {
        allocationsCounted.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Counts the allocations made while it lives.
class AllocationCount {
public:
    AllocationCount() {
        allocationsCounted = 0;
        countingAllocations = true;
    }
    ~AllocationCount() { countingAllocations = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    long made() const { return allocationsCounted.load(); }
};

}  // namespace jorvane_test

void* operator new(std::size_t size) { return jorvane_test::countedAllocation(size); }
void* operator new[](std::size_t size) { return jorvane_test::countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
