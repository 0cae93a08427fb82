#pragma once
// Grid<T>: a row-pointer matrix of the allocation library that owns itself and knows its size.
// Its rows are the library's: each one its own zero-filled block, made by the allocator of T and
// given back by its release function (a grid of 16-bit cells through frusmatrice, with the notice
// the dialogue shows). A large grid's rows are first touched on every core.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "errors.h"
#include "first_touch.h"
#include "gridalloc.h"

namespace karven {

// How the pages of a large grid first come into memory: all at once, on every core, or as a
// reader that fills every cell on every core first writes them, alongside its reading.
enum class FirstTouch { at_once, by_the_reader };

// The allocation library's allocator and release function for matrices of T.
template <class T, T **(*Make)(int, int), void (*Release)(T **, int)>
struct LibraryMatrix {
    static T **make(int cols, int rows) { return Make(cols, rows); }
    static void release(T **rows, int nb_rows) { Release(rows, nb_rows); }
};
template <class T>
struct RowMatrix;
template <>
struct RowMatrix<float> : LibraryMatrix<float, fmatrice, frfmatrice> {};
template <>
struct RowMatrix<unsigned char> : LibraryMatrix<unsigned char, ucmatrice, frucmatrice> {};
template <>
struct RowMatrix<unsigned short> : LibraryMatrix<unsigned short, usmatrice, frusmatrice> {};
template <>
struct RowMatrix<short> : LibraryMatrix<short, smatrice, frsmatrice> {};
template <>
struct RowMatrix<int> : LibraryMatrix<int, imatrice, frimatrice> {};
template <>
struct RowMatrix<double> : LibraryMatrix<double, dmatrice, frdmatrice> {};
template <>
struct RowMatrix<long double> : LibraryMatrix<long double, ldmatrice, frldmatrice> {};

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
    // The library's matrix of rows x cols cells, or null when a count is not positive, the whole
    // grid's size does not fit a byte count (so that it is never asked for) or memory runs out.
    static T **make_rows(int rows, int cols)
    {
        if (rows <= 0 || cols <= 0)
            return nullptr;
        const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
        if (cells > SIZE_MAX / sizeof(T))
            return nullptr;
        if (cells * sizeof(T) < mapped_block_bytes)
            return RowMatrix<T>::make(cols, rows);
        const LargeGridRows mapped(cells * sizeof(T));
        return RowMatrix<T>::make(cols, rows);
    }

    void reset()
    {
        if (data_ != nullptr && owner_)
            RowMatrix<T>::release(data_, rows_);
        data_ = nullptr;
    }

    int rows_ = 0;
    int cols_ = 0;
    T **data_ = nullptr;
    bool owner_ = true;
};

} // namespace karven
