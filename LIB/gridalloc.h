// GRIDALLOC: row-pointer matrices and vectors of the program's element types.
//
// A matrix is an array of NbLig row pointers, each row a separately obtained, zero-filled block of
// NbCol elements. Allocators take the column count first, then the row count, and return null when
// a count is zero or negative, when a size does not fit a byte count, or when memory runs out; they
// never return a partly built matrix. The library keeps no state and prints nothing of its own: the
// one console touch, the notice of frusmatrice, goes through gridalloc_release_notice.
#ifndef GRIDALLOC_H
#define GRIDALLOC_H

// Supplied by the program: shows the line of frusmatrice for a matrix of NbLig rows and returns once
// the user has pressed a key. frusmatrice releases nothing before it returns.
void gridalloc_release_notice(int NbLig);

float **fmatrice(int NbCol, int NbLig);
void frfmatrice(float **Mat, int NbLig);
unsigned char **ucmatrice(int NbCol, int NbLig);
void frucmatrice(unsigned char **Mat, int NbLig);
unsigned short **usmatrice(int NbCol, int NbLig);
void frusmatrice(unsigned short **Mat, int NbLig);
short **smatrice(int NbCol, int NbLig);
void frsmatrice(short **Mat, int NbLig);
int **imatrice(int NbCol, int NbLig);
void frimatrice(int **Mat, int NbLig);
double **dmatrice(int NbCol, int NbLig);
void frdmatrice(double **Mat, int NbLig);
long double **ldmatrice(int NbCol, int NbLig);
void frldmatrice(long double **Mat, int NbLig);

unsigned char *ucvecteur(int NbCol);
void frucvecteur(unsigned char *Mat);
unsigned short *usvecteur(int NbCol);
void frusvecteur(unsigned short *Mat);
short *svecteur(int NbCol);
void frsvecteur(short *Mat);
int *ivecteur(int NbCol);
void frivecteur(int *Mat);
double *dvecteur(int NbCol);
void frdvecteur(double *Mat);
float *fvecteur(int NbCol);
void frfvecteur(float *Mat);

#endif
