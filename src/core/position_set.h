#pragma once
// A set of positions 0 .. size - 1 in a few bits each: one bit a position, and above it a bit for
// every word below that is not empty, so that the next member after any position is found in a
// handful of word reads however sparse the set is. The filling takes and inserts members millions
// of times a second, mostly in words that are already in use: those cases are inline.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace karven {

// Words that start at zero without being written: large blocks come zeroed from the system, and
// their pages are only mapped when a member first lands in them.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U> &) noexcept {}
    T *allocate(std::size_t n)
    {
        void *p = std::calloc(n, sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    template <class U>
    void construct(U *) noexcept {} // already zero
    template <class U>
    bool operator==(const ZeroedAllocator<U> &) const noexcept { return true; }
};

class PositionSet {
public:
    static constexpr std::uint64_t none = ~std::uint64_t{0};

    explicit PositionSet(std::uint64_t size);

    void insert(std::uint64_t p)
    {
        std::uint64_t &w = bits_[p >> 6];
        const bool was_empty = w == 0;
        w |= std::uint64_t{1} << (p & 63);
        if (was_empty)
            mark_word(p >> 6);
    }

    // Sets the bit of p alone, safely beside other threads doing the same; rebuild_summary() then
    // makes the set whole. No member may be taken meanwhile.
    void insert_shared(std::uint64_t p);
    void rebuild_summary();

    // No member at all (read from the summary: not between insert_shared() and rebuild_summary()).
    bool empty() const { return levels_.back()[0] == 0; }

    // Removes and returns the smallest member at or after `from`, or none.
    std::uint64_t take_next(std::uint64_t from)
    {
        const std::uint64_t w = from >> 6;
        if (w < words_) {
            const std::uint64_t bits = bits_[w] & (~std::uint64_t{0} << (from & 63));
            if (bits != 0) {
                const std::uint64_t p = (w << 6) + static_cast<std::uint64_t>(__builtin_ctzll(bits));
                bits_[w] &= ~(std::uint64_t{1} << (p & 63));
                if (bits_[w] == 0)
                    unmark_word(w);
                return p;
            }
        }
        return take_next_far(from);
    }

    void swap(PositionSet &other) noexcept
    {
        levels_.swap(other.levels_);
        std::swap(bits_, other.bits_);
        std::swap(words_, other.words_);
    }

private:
    std::uint64_t find(std::size_t level, std::uint64_t from) const;
    std::uint64_t take_next_far(std::uint64_t from);
    void mark_word(std::uint64_t w);   // a word of members is no longer empty
    void unmark_word(std::uint64_t w); // a word of members has just become empty

    std::vector<std::vector<std::uint64_t, ZeroedAllocator<std::uint64_t>>> levels_; // levels_[0]: a bit a position
    std::uint64_t *bits_;                            // levels_[0]
    std::uint64_t words_;                            // of levels_[0]
};

} // namespace karven
