#pragma once
// Grid<T>: a row-pointer matrix of the allocation library that owns itself and knows its size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "errors.h"
#include "first_touch.h"
#include "gridalloc.h"

namespace karven {

template <class T>
struct GridAllocator;

template <>
struct GridAllocator<double> {
    static double **make(int cols, int rows) { return dmatrice(cols, rows); }
    static void release(double **m, int rows) { frdmatrice(m, rows); }
};

template <>
struct GridAllocator<int> {
    static int **make(int cols, int rows) { return imatrice(cols, rows); }
    static void release(int **m, int rows) { frimatrice(m, rows); }
};

template <>
struct GridAllocator<unsigned short> {
    static unsigned short **make(int cols, int rows) { return usmatrice(cols, rows); }
    // frusmatrice stops for a key press, which no grid of the program asks for: a 16-bit grid goes
    // back to the heap quietly, the way the library obtained it, row by row and then the row
    // pointers.
    static void release(unsigned short **m, int rows)
    {
        for (int i = 0; i < rows; i++)
            std::free(m[i]);
        std::free(m);
    }
};

// How the pages of a large grid first come into memory: all at once, on every core, or as a
// reader that fills every cell on every core first writes them, alongside its reading.
enum class FirstTouch { at_once, by_the_reader };

template <class T>
class Grid {
public:
    Grid() = default;

    // A zero-filled grid; throws AllocationError when memory runs out.
    Grid(int rows, int cols, FirstTouch touch = FirstTouch::at_once)
        : rows_(rows), cols_(cols), data_(GridAllocator<T>::make(cols, rows))
    {
        if (data_ == nullptr)
            throw AllocationError("not enough memory for a grid of " + std::to_string(rows) +
                                  " rows and " + std::to_string(cols) + " columns");
        const std::size_t row_bytes = sizeof(T) * static_cast<std::size_t>(cols);
        if (row_bytes >= mapped_row_bytes && touch == FirstTouch::at_once)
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

    // Hands the raw matrix of a grid that owns it over to the caller, who releases it with the
    // library.
    T **release()
    {
        rows_ = cols_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    void reset()
    {
        if (data_ != nullptr && owner_)
            GridAllocator<T>::release(data_, rows_);
        data_ = nullptr;
    }

    int rows_ = 0;
    int cols_ = 0;
    T **data_ = nullptr;
    bool owner_ = true;
};

} // namespace karven
