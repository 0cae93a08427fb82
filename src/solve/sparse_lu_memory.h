#pragma once
// Eigen's sparse LU, safe when memory runs out. Eigen 3.4 grows the storage of its factors by
// resizing a vector in place, which frees the old storage before it allocates the new: when the
// allocation fails, the vector keeps the pointer it freed, and the smaller allocations it then
// retries free it again (the process aborts, "double free or corruption"). A growth it gives up on
// comes back as a factorisation that failed, and working memory it cannot allocate at the start
// leaves the outcome unset: the solver would take either for a group with nothing to draw from, a
// lack of data where there was only too little memory. Here the larger storage is allocated
// before the old one is let go, and memory that cannot be had is std::bad_alloc, which the
// programs report as not enough memory.
#include <Eigen/SparseLU>
#include <algorithm>
#include <new>

namespace karven::solving {

// What SparseLUImpl::expand does, in the same sizes, but for the order of allocating and freeing
// and a failure to grow, which is std::bad_alloc. A first allocation (no expansion yet) that fails
// still returns -1, for Eigen then retries with half the estimate.
template <class Vector>
Eigen::Index grow_lu_storage(Vector &vec, Eigen::Index &length, Eigen::Index kept, Eigen::Index keep_previous,
                             Eigen::Index &expansions)
{
    if (expansions == 0) {
        vec.resize(0); // nothing to keep: the old storage goes first, as in Eigen
        try {
            Vector first(length);
            vec.swap(first);
        } catch (const std::bad_alloc &) {
            return -1;
        }
        return 0;
    }
    float ratio = 1.5;
    Eigen::Index grown_length = keep_previous ? length : std::max(length + 1, static_cast<Eigen::Index>(ratio * static_cast<float>(length)));
    for (int tries = 0;; tries++) {
        try {
            Vector grown(grown_length);
            if (kept > 0)
                grown.head(kept) = vec.head(kept);
            vec.swap(grown);
            break;
        } catch (const std::bad_alloc &) {
            // Less growth, as Eigen retries it; the storage of the U indices may not shrink.
            if (keep_previous || tries == 10)
                throw;
            ratio = (ratio + 1) / 2;
            grown_length = std::max(length + 1, static_cast<Eigen::Index>(ratio * static_cast<float>(length)));
        }
    }
    length = grown_length;
    ++expansions;
    return 0;
}

// A sparse LU whose working memory that cannot be allocated is std::bad_alloc, not an outcome left
// unset.
template <class Matrix>
class SparseLU : public Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> {
public:
    SparseLU() { this->m_info = Eigen::InvalidInput; }

    // Whether `a` was factorised; false for a matrix without a factorisation (a zero pivot).
    bool factorise(const Matrix &a)
    {
        this->compute(a);
        if (this->m_info == Eigen::InvalidInput)
            throw std::bad_alloc();
        return this->m_info == Eigen::Success;
    }
};

} // namespace karven::solving

namespace Eigen::internal {

// The solver's factorisations use these two: doubles with int indices.
template <>
template <>
inline Index SparseLUImpl<double, int>::expand<Matrix<double, Dynamic, 1>>(Matrix<double, Dynamic, 1> &vec,
                                                                           Index &length, Index nbElts,
                                                                           Index keep_prev, Index &num_expansions)
{
    return karven::solving::grow_lu_storage(vec, length, nbElts, keep_prev, num_expansions);
}

template <>
template <>
inline Index SparseLUImpl<double, int>::expand<Matrix<int, Dynamic, 1>>(Matrix<int, Dynamic, 1> &vec, Index &length,
                                                                        Index nbElts, Index keep_prev,
                                                                        Index &num_expansions)
{
    return karven::solving::grow_lu_storage(vec, length, nbElts, keep_prev, num_expansions);
}

} // namespace Eigen::internal
