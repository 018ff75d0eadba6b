// The virtual-table entry a pointer to a virtual member function names, where the layout can be
// read: the x86-64 C++ ABI stores 1 + the entry's byte offset in such a pointer.
//
//   #if ZELTEST_HAS_VIRTUAL_SLOTS
//   EXPECT_EQ(zeltest::virtualSlot(&RZObject::addRef), 1);
//   #endif
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GXX_ABI_VERSION)
#define ZELTEST_HAS_VIRTUAL_SLOTS 1
#else
#define ZELTEST_HAS_VIRTUAL_SLOTS 0
#endif

namespace zeltest {

// Under this ABI a virtual destructor takes two entries (complete and deleting object), so every
// slot after it lies one further on than in a table with a single destructor entry.
constexpr long kDestructorEntries = 2;

// -1 for a pointer to a function that is not virtual.
template <class F>
long virtualSlot(F f) {
    struct {
        uintptr_t ptr;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof f == sizeof raw, "a pointer to member function of a single-base class");
    std::memcpy(&raw, &f, sizeof raw);
    if ((raw.ptr & 1) == 0) return -1;
    return long((raw.ptr - 1) / sizeof(void*));
}

}  // namespace zeltest
