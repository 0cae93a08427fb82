#pragma once
// The first touch of a large grid. Memory the heap takes afresh from the system is zero already and
// not yet in memory: a grid's rows made there are brought in on every core, where clearing them
// as they are made would take one page fault at a time on one core.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace karven {

// Blocks of at least this many bytes are given by the system itself, once the programs ask for it:
// the most the allocator takes. A grid of at least as many bytes is a large one; smaller grids'
// rows come from the heap as any, where the tiles of a batch, one after another, take the memory
// of those before them without a page fault.
inline constexpr std::size_t mapped_block_bytes = std::size_t{32} << 20;

// Asks the allocator for such blocks straight from the system; called by the programs at start.
void prefer_mapped_rows();

// The rows of a grid are blocks of the heap, which gives memory back to the system only from its
// end: rows given back while anything made after them lives on keep their address space. Within
// a limit of `limit_bytes` of address space (the programs say so at start), the rows of a grid
// that takes a quarter of it or more are mapped from the system one by one, and go back to it
// with their grid, so that what follows it (its windows, when it did not fit) finds its room.
void map_rows_of_large_grids(std::size_t limit_bytes);

// While it lives, the allocation library makes the rows of a large grid of `bytes`: from fresh
// memory of the heap, which the allocator leaves untouched for the first touch on every core, or
// mapped (rows of at least 32 KB) as map_rows_of_large_grids asks. One at a time.
class LargeGridRows {
public:
    explicit LargeGridRows(std::size_t bytes);
    ~LargeGridRows();
    LargeGridRows(const LargeGridRows &) = delete;
    LargeGridRows &operator=(const LargeGridRows &) = delete;

private:
    bool mapped_;
};

// Blocks of at least this many bytes are worth pages larger than the usual ones.
inline constexpr std::size_t large_page_block_bytes = std::size_t{8} << 20;

// Asks the system for large pages for `block`, when it is that large: a page fault, and a page to
// give back when the grid goes, for every 2 MB rather than every 4 KB. Giving back the pages of a
// 128 MB grid one by one takes a hundredth of a second on one core; the system may refuse.
void prefer_large_pages(void *block, std::size_t bytes);

// An allocator for large arrays besides the grids, whose large blocks ask for large pages.
template <class T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <class U>
    LargePageAllocator(const LargePageAllocator<U> &) noexcept {}
    T *allocate(std::size_t n)
    {
        void *p = std::malloc(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        prefer_large_pages(p, n * sizeof(T));
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    template <class U>
    bool operator==(const LargePageAllocator<U> &) const noexcept { return true; }
};

// Writes the `count` rows of `row_bytes` (zero already) on every core, so that their pages are
// in memory before the reading fills them.
void touch_rows(void *const *rows, int count, std::size_t row_bytes);

} // namespace karven
