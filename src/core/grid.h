#pragma once
// Grid<T>: a row-pointer matrix that owns itself and knows its size. Its cells are one zero-filled
// block, row after row, with the row pointers into it: a large block comes straight from the
// system, zero and not yet in memory, whatever the length of its rows, so that its pages are
// first touched on every core, and a grid costs two allocations, not one a row.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "errors.h"
#include "first_touch.h"

namespace karven {

// How the pages of a large grid first come into memory: all at once, on every core, or as a
// reader that fills every cell on every core first writes them, alongside its reading.
enum class FirstTouch { at_once, by_the_reader };

template <class T>
class Grid {
public:
    Grid() = default;

    // A zero-filled grid; throws AllocationError when memory runs out.
    Grid(int rows, int cols, FirstTouch touch = FirstTouch::at_once)
        : rows_(rows), cols_(cols), data_(make_rows(rows, cols))
    {
        if (data_ == nullptr)
            throw AllocationError("not enough memory for a grid of " + std::to_string(rows) +
                                  " rows and " + std::to_string(cols) + " columns");
        const std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(cols);
        if (row_bytes * static_cast<std::size_t>(rows) >= mapped_block_bytes && touch == FirstTouch::at_once)
            touch_rows(reinterpret_cast<void *const *>(data_), rows, row_bytes);
    }

    // A grid over rows that belong to someone else (an array of another library): the owner
    // keeps `rows` and what they point to alive while the grid is used, and releases them; the
    // grid never does.
    static Grid borrowing(T **rows, int nb_rows, int nb_cols)
    {
        Grid grid;
        grid.rows_ = nb_rows;
        grid.cols_ = nb_cols;
        grid.data_ = rows;
        grid.owner_ = false;
        return grid;
    }

    ~Grid() { reset(); }

    Grid(Grid &&other) noexcept
        : rows_(other.rows_), cols_(other.cols_), data_(std::exchange(other.data_, nullptr)), owner_(other.owner_)
    {
    }

    Grid &operator=(Grid &&other) noexcept
    {
        if (this != &other) {
            reset();
            rows_ = other.rows_;
            cols_ = other.cols_;
            data_ = std::exchange(other.data_, nullptr);
            owner_ = other.owner_;
        }
        return *this;
    }

    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    std::int64_t cells() const { return std::int64_t{rows_} * cols_; }
    bool empty() const { return data_ == nullptr; }

    T *operator[](int i) { return data_[i]; }
    T *const *row_pointers() { return data_; }
    const T *operator[](int i) const { return data_[i]; }

private:
    // The row pointers into one zero-filled block of rows x cols cells, or null when a count is
    // not positive, the block's size does not fit a byte count or memory runs out.
    static T **make_rows(int rows, int cols)
    {
        if (rows <= 0 || cols <= 0)
            return nullptr;
        const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        if (cells > SIZE_MAX / sizeof(T))
            return nullptr;
        auto *pointers = static_cast<T **>(std::malloc(sizeof(T *) * static_cast<std::size_t>(rows)));
        auto *block = static_cast<T *>(std::calloc(cells, sizeof(T)));
        if (pointers == nullptr || block == nullptr) {
            std::free(pointers);
            std::free(block);
            return nullptr;
        }
        prefer_large_pages(block, cells * sizeof(T));
        for (int i = 0; i < rows; i++)
            pointers[i] = block + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
        return pointers;
    }

    void reset()
    {
        if (data_ != nullptr && owner_) {
            std::free(data_[0]); // the block, which row 0 begins
            std::free(data_);
        }
        data_ = nullptr;
    }

    int rows_ = 0;
    int cols_ = 0;
    T **data_ = nullptr;
    bool owner_ = true;
};

} // namespace karven
