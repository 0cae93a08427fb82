/*
 * Builds and releases matrices and vectors for several element types by passing thin typed
 * functions through three templates. The two that obtain memory go through zero_block, which
 * checks the count and the byte size, and releases use std::free. A matrix takes NbLig + 1 blocks,
 * one array of row pointers and one block per row, so rows need not be adjacent in memory and a
 * release needs the NbLig of the allocation. A vector is a single block and needs no count.
 */
#include "gridalloc.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A zero-filled block of n elements of the given size, or null when n is not positive or n * size
// does not fit a byte count (calloc checks the product too; the explicit test keeps it visible).
void *zero_block(int n, std::size_t size)
{
    // The sign test comes first because a negative int cast to size_t becomes a huge count.
    // Dividing SIZE_MAX avoids the wrap that n * size could suffer; size must not be 0, which
    // holds since the callers pass a sizeof.
    if (n <= 0 || static_cast<std::size_t>(n) > SIZE_MAX / size)
        return nullptr;
    return std::calloc(static_cast<std::size_t>(n), size);
}

template <class T>
T **make_matrix(int NbCol, int NbLig)
{
    T **buff = static_cast<T **>(zero_block(NbLig, sizeof(T *)));
    if (buff == nullptr)
        return nullptr;
    for (int i = 0; i < NbLig; i++) {
        // With NbCol at 0 or below, row 0 is already null: the cleanup then frees no rows, just
        // the pointer array.
        buff[i] = static_cast<T *>(zero_block(NbCol, sizeof(T)));
        if (buff[i] == nullptr) {
            // Give back what was obtained: the caller gets nothing to release.
            for (int k = 0; k < i; k++)
                std::free(buff[k]);
            std::free(buff);
            return nullptr;
        }
    }
    return buff;
}

template <class T>
void release_matrix(T **Mat, int NbLig)
{
    // Rows go first because their addresses are held in Mat, which must stay readable until the
    // loop ends.
    for (int i = 0; i < NbLig; i++)
        std::free(Mat[i]);
    std::free(Mat);
}

template <class T>
T *make_vector(int NbCol)
{
    return static_cast<T *>(zero_block(NbCol, sizeof(T)));
}

} // namespace

float **fmatrice(int NbCol, int NbLig) { return make_matrix<float>(NbCol, NbLig); }
void frfmatrice(float **Mat, int NbLig) { release_matrix(Mat, NbLig); }

unsigned char **ucmatrice(int NbCol, int NbLig) { return make_matrix<unsigned char>(NbCol, NbLig); }
void frucmatrice(unsigned char **Mat, int NbLig) { release_matrix(Mat, NbLig); }

unsigned short **usmatrice(int NbCol, int NbLig) { return make_matrix<unsigned short>(NbCol, NbLig); }
void frusmatrice(unsigned short **Mat, int NbLig)
{
    gridalloc_release_notice(NbLig);
    release_matrix(Mat, NbLig);
}

short **smatrice(int NbCol, int NbLig) { return make_matrix<short>(NbCol, NbLig); }
void frsmatrice(short **Mat, int NbLig) { release_matrix(Mat, NbLig); }

int **imatrice(int NbCol, int NbLig) { return make_matrix<int>(NbCol, NbLig); }
void frimatrice(int **Mat, int NbLig) { release_matrix(Mat, NbLig); }

double **dmatrice(int NbCol, int NbLig) { return make_matrix<double>(NbCol, NbLig); }
void frdmatrice(double **Mat, int NbLig) { release_matrix(Mat, NbLig); }

long double **ldmatrice(int NbCol, int NbLig) { return make_matrix<long double>(NbCol, NbLig); }
void frldmatrice(long double **Mat, int NbLig) { release_matrix(Mat, NbLig); }

unsigned char *ucvecteur(int NbCol) { return make_vector<unsigned char>(NbCol); }
void frucvecteur(unsigned char *Mat) { std::free(Mat); }

unsigned short *usvecteur(int NbCol) { return make_vector<unsigned short>(NbCol); }
void frusvecteur(unsigned short *Mat) { std::free(Mat); }

short *svecteur(int NbCol) { return make_vector<short>(NbCol); }
void frsvecteur(short *Mat) { std::free(Mat); }

int *ivecteur(int NbCol) { return make_vector<int>(NbCol); }
void frivecteur(int *Mat) { std::free(Mat); }

double *dvecteur(int NbCol) { return make_vector<double>(NbCol); }
void frdvecteur(double *Mat) { std::free(Mat); }

float *fvecteur(int NbCol) { return make_vector<float>(NbCol); }
void frfvecteur(float *Mat) { std::free(Mat); }
