#pragma once
// A set of positions 0 .. size - 1 in a few bits each: one bit a position, and above it a bit for
// every word below that is not empty, so that the next member after any position is found in a
// handful of word reads however sparse the set is.
#include <cstdint>
#include <vector>

namespace karven {

class PositionSet {
public:
    static constexpr std::uint64_t none = ~std::uint64_t{0};

    explicit PositionSet(std::uint64_t size);

    void insert(std::uint64_t p);

    // Removes and returns the smallest member at or after `from`, or none.
    std::uint64_t take_next(std::uint64_t from);

    void swap(PositionSet &other) noexcept { levels_.swap(other.levels_); }

    // The words of the members, one bit a position, for a caller that sets many at once (on
    // several threads, each on words of its own); rebuild_summary() then makes the set whole.
    std::vector<std::uint64_t> &words() { return levels_[0]; }
    void rebuild_summary();

private:
    std::uint64_t find(std::size_t level, std::uint64_t from) const;

    std::vector<std::vector<std::uint64_t>> levels_; // levels_[0] holds one bit per position
};

} // namespace karven
