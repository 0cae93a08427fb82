#pragma once
// Everything a run knows between its questions: the grid, its size and corner, the answers that
// later stages need, and the names of the files.
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "atomic_file.h"
#include "census.h"
#include "grid.h"

namespace karven {

struct ProgramState {
    std::string base;     // base directory, empty or ending in '/'
    int nb_lig = 0;       // rows
    int nb_col = 0;       // columns
    int itype = 0;        // input raster type: 0 16-bit, 1 32-bit
    int mind = 0;         // lowest and highest value of an existing input descriptor, kept as read
    int maxd = 0;
    double dpix_size = 0.0; // pixel size in metres
    double X_min = 0.0;     // lower-left corner
    double Y_min = 0.0;
    double nodata = 0.0;    // nodata value of an input ASCII grid, kept as read
    Grid<double> dtab;      // the working grid, metres
    std::optional<Census> dtab_census; // its census, when the reader's last pass over it took one
    bool descr_OK = false;      // the input descriptor existed (else it is being created)
    bool open_ascii_OK = false; // the input is an ASCII grid
    std::string nomim1;   // input data path
    std::string dem_path; // folder and DEM name, before any suffix
    std::string nomfic1;  // the DEM name as typed, the generic output name
    std::string nomim2;   // output folder, then output data path
    std::string nomfic;   // output base name
    std::string nomdescr2; // output descriptor path
    std::ifstream f1;     // input data
    std::unique_ptr<AtomicFile> created_descriptor; // an input descriptor being made from answers
    int created_bytes_per_cell = 0;
};

} // namespace karven
