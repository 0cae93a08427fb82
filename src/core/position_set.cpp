#include "position_set.h"

#include <algorithm>

namespace karven {

PositionSet::PositionSet(std::uint64_t size)
{
    std::uint64_t bits = size == 0 ? 1 : size;
    do {
        const std::uint64_t words = (bits + 63) / 64;
        levels_.emplace_back(words, 0);
        bits = words;
    } while (bits > 1);
}

void PositionSet::insert(std::uint64_t p)
{
    for (auto &words : levels_) {
        std::uint64_t &w = words[p >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (p & 63);
        const bool was_empty = w == 0;
        w |= bit;
        if (!was_empty)
            return; // the levels above already know this word
        p >>= 6;
    }
}

void PositionSet::rebuild_summary()
{
    for (std::size_t level = 1; level < levels_.size(); level++) {
        const std::vector<std::uint64_t> &below = levels_[level - 1];
        std::vector<std::uint64_t> &words = levels_[level];
        std::fill(words.begin(), words.end(), 0);
        for (std::size_t w = 0; w < below.size(); w++)
            if (below[w] != 0)
                words[w >> 6] |= std::uint64_t{1} << (w & 63);
    }
}

std::uint64_t PositionSet::find(std::size_t level, std::uint64_t from) const
{
    const std::vector<std::uint64_t> &words = levels_[level];
    std::uint64_t w = from >> 6;
    if (w >= words.size())
        return none;
    const std::uint64_t bits = words[w] & (~std::uint64_t{0} << (from & 63));
    if (bits != 0)
        return (w << 6) + static_cast<std::uint64_t>(__builtin_ctzll(bits));
    if (level + 1 == levels_.size())
        return none;
    w = find(level + 1, w + 1);
    if (w == none)
        return none;
    return (w << 6) + static_cast<std::uint64_t>(__builtin_ctzll(words[w]));
}

std::uint64_t PositionSet::take_next(std::uint64_t from)
{
    const std::uint64_t p = find(0, from);
    if (p == none)
        return none;
    std::uint64_t q = p;
    for (auto &words : levels_) {
        std::uint64_t &w = words[q >> 6];
        w &= ~(std::uint64_t{1} << (q & 63));
        if (w != 0)
            break; // the word still has members: the levels above stay as they are
        q >>= 6;
    }
    return p;
}

} // namespace karven
