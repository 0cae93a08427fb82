/*
 * Keeps a bitmap of positions under a pyramid of summaries, where a bit in one level says that the
 * word of that index in the level below is not zero. Single inserts and removals climb only while
 * a word changes between empty and not empty; a search climbs until it meets a later bit, then
 * comes back down along the lowest set bits. Shared inserts write the bottom level alone, so the
 * summaries must be rebuilt before the next search.
 */
#include "position_set.h"

#include <algorithm>
#include <atomic>

namespace karven {

PositionSet::PositionSet(std::uint64_t size)
{
    std::uint64_t bits = size == 0 ? 1 : size;
    // A size of 5000 gives levels of 79, 2 and 1 words; the top is always one word, which empty()
    // reads.
    do {
        const std::uint64_t words = (bits + 63) / 64;
        levels_.emplace_back(words);
        bits = words;
    } while (bits > 1);
    bits_ = levels_[0].data();
    words_ = levels_[0].size();
}

void PositionSet::mark_word(std::uint64_t w)
{
    for (std::size_t level = 1; level < levels_.size(); level++, w >>= 6) {
        std::uint64_t &word = levels_[level][w >> 6];
        const bool was_empty = word == 0;
        word |= std::uint64_t{1} << (w & 63);
        if (!was_empty)
            return; // the levels above already know this word
    }
}

void PositionSet::unmark_word(std::uint64_t w)
{
    for (std::size_t level = 1; level < levels_.size(); level++, w >>= 6) {
        std::uint64_t &word = levels_[level][w >> 6];
        word &= ~(std::uint64_t{1} << (w & 63));
        if (word != 0)
            return; // the word still has members: the levels above stay as they are
    }
}

void PositionSet::insert_shared(std::uint64_t p)
{
    const std::uint64_t bit = std::uint64_t{1} << (p & 63);
    const std::atomic_ref<std::uint64_t> word(bits_[p >> 6]);
    if ((word.load(std::memory_order_relaxed) & bit) == 0)
        word.fetch_or(bit, std::memory_order_relaxed);
}

void PositionSet::rebuild_summary()
{
    for (std::size_t level = 1; level < levels_.size(); level++) {
        const auto &below = levels_[level - 1];
        auto &words = levels_[level];
        std::fill(words.begin(), words.end(), 0);
        for (std::size_t w = 0; w < below.size(); w++)
            if (below[w] != 0)
                words[w >> 6] |= std::uint64_t{1} << (w & 63);
    }
}

std::uint64_t PositionSet::find(std::size_t level, std::uint64_t from) const
{
    const auto &words = levels_[level];
    std::uint64_t w = from >> 6;
    if (w >= words.size())
        return none;
    // Drops the bits before `from`: for 70, word 1 keeps bits 6 and up.
    const std::uint64_t bits = words[w] & (~std::uint64_t{0} << (from & 63));
    if (bits != 0)
        return (w << 6) + static_cast<std::uint64_t>(__builtin_ctzll(bits));
    if (level + 1 == levels_.size())
        return none;
    // The rest of this word is empty, so the search goes on at the next one; past the end, the
    // check above returns none.
    w = find(level + 1, w + 1);
    if (w == none)
        return none;
    // The summary bit promises a word that is not zero, without which __builtin_ctzll would be
    // undefined.
    return (w << 6) + static_cast<std::uint64_t>(__builtin_ctzll(words[w]));
}

std::uint64_t PositionSet::take_next_far(std::uint64_t from)
{
    const std::uint64_t p = find(0, from);
    if (p == none)
        return none;
    std::uint64_t &w = bits_[p >> 6];
    w &= ~(std::uint64_t{1} << (p & 63));
    if (w == 0)
        unmark_word(p >> 6);
    return p;
}

} // namespace karven
