// An allocator for the layer's own containers whose memory comes from
// malloc, not operator new: the calls of new that a call makes do not depend
// on where earlier calls left the containers' storage.
#ifndef PLATFORM_HEAPALLOCATOR_H
#define PLATFORM_HEAPALLOCATOR_H

#include <cstdint>
#include <cstdlib>
#include <new>

namespace plat {

template <class T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() = default;
    template <class U>
    HeapAllocator(const HeapAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n <= SIZE_MAX / sizeof(T))
            if (void* p = std::malloc(n * sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    bool operator==(const HeapAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const HeapAllocator<U>&) const { return false; }
};

}  // namespace plat

#endif  // PLATFORM_HEAPALLOCATOR_H
