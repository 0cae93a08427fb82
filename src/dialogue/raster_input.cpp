#include "census.h"
#include "dem_names.h"
#include "descriptor.h"
#include "errors.h"
#include "grid_size.h"
#include "gridalloc.h"
#include "input_file.h"
#include "raster.h"
#include "release_notice.h"
#include "stages.h"
#include "unit_conversion.h"

namespace karven {
namespace {

int ask_dimension(Console &con, const char *prompt)
{
    return static_cast<int>(ask_integer(
        con, [&con, prompt] { say(con, prompt); }, is_dimension));
}

void read_or_create_descriptor(Console &con, ProgramState &s, const std::string &nomdescr1)
{
    std::ifstream f1d;
    std::error_code why;
    if (open_input(f1d, nomdescr1, why)) {
        const Descriptor d = read_descriptor(f1d, nomdescr1);
        s.nb_lig = d.nb_lig;
        s.nb_col = d.nb_col;
        s.mind = d.lowest;
        s.maxd = d.highest;
        s.dpix_size = d.pixel_size;
        s.descr_OK = true;
        return;
    }
    if (something_at(nomdescr1))
        // Never made anew over one that is there but cannot be read.
        throw FormatError(nomdescr1 + ": the descriptor is there but cannot be read: " + why.message());
    say(con, "\n No File " + nomdescr1 + " \n\n");
    // Made now, so that a folder where it cannot be made is told before the questions; it takes
    // its place only once complete, after the unit question.
    s.created_descriptor = std::make_unique<AtomicFile>(nomdescr1);
    s.nb_lig = ask_dimension(con, "\n\tNumber of lines   ? ");
    s.nb_col = ask_dimension(con, "\n\tNumber of columns ? ");
    s.dpix_size = ask_cell_size(con, "\n\tPixel size (decimal value in meters) ? ");
    s.created_bytes_per_cell = s.itype == 0 ? 2 : 4;
    s.descr_OK = false;
}

// The staging grid of a 16-bit raster: its rows as read from the file, converted into the working
// grid on the way. It is given back by frusmatrice, whose line and key press the user meets once
// the raster is read; a reading that fails gives it back without them.
class StagingGrid {
public:
    StagingGrid(int nb_lig, int nb_col) : jtab_(usmatrice(nb_col, nb_lig)), nb_lig_(nb_lig), nb_col_(nb_col)
    {
        if (jtab_ == nullptr)
            throw AllocationError("not enough memory for a grid of " + std::to_string(nb_lig) + " rows and " +
                                  std::to_string(nb_col) + " columns");
        touch_rows(reinterpret_cast<void *const *>(jtab_), nb_lig, sizeof(unsigned short) * static_cast<std::size_t>(nb_col));
    }
    ~StagingGrid()
    {
        if (jtab_ != nullptr) {
            const ReleaseNoticeScope quiet(nullptr);
            frusmatrice(jtab_, nb_lig_);
        }
    }
    StagingGrid(const StagingGrid &) = delete;
    StagingGrid &operator=(const StagingGrid &) = delete;

    Grid<unsigned short> rows() { return Grid<unsigned short>::borrowing(jtab_, nb_lig_, nb_col_); }

    // Shows the notice and waits for its key, then gives the rows back.
    void release()
    {
        frusmatrice(jtab_, nb_lig_);
        jtab_ = nullptr;
    }

private:
    unsigned short **jtab_;
    int nb_lig_;
    int nb_col_;
};

// The integers of the raster go into the working grid, a block of rows at a time, as the doubles
// they are exactly, and become metres there once their unit is known: no grid of integers is held
// besides, but for the staging grid of a 16-bit raster.
void dem_lecture(Console &con, ProgramState &s)
{
    const int cell_bytes = s.itype == 0 ? 2 : 4;
    check_raster_size(s.nomim1, size_of_file(s.nomim1).value_or(0), s.nb_lig, s.nb_col, cell_bytes);

    s.dtab = Grid<double>(s.nb_lig, s.nb_col, FirstTouch::by_the_reader);
    Range<double> cells; // unit 0: as they are
    if (s.itype == 0) {
        StagingGrid jtab(s.nb_lig, s.nb_col);
        Grid<unsigned short> staging = jtab.rows();
        cells = read_staged_raster_in_metres(s.f1, s.nomim1, 0, staging, s.dtab);
        jtab.release();
    } else {
        cells = read_raster_in_metres(s.f1, s.nomim1, 32, 0, s.dtab);
    }

    const IntRange range{static_cast<int>(cells.min), static_cast<int>(cells.max)};
    say(con, "\n\n\tHypsometric dynamic scale:\n\t\tMin = " + std::to_string(range.min) + "\n\t\tMax = " +
                 std::to_string(range.max) + " ");
    const int dyn_scale = ask_menu(
        con,
        [&con] {
            say(con, "\n\n\tAre these values\n\t\t0 ====> in meters");
            say(con, "\n\t\t1 ====> in decimeters\n\t\t2 ====> in centimeters");
            say(con, "\n\t\t3 ====> in millimeters\n\t\t");
        },
        3);
    s.dtab_census = scale_and_take_census(s.dtab, metres_per_unit[dyn_scale]);

    if (!s.descr_OK) {
        const Descriptor d{s.nb_lig, s.nb_col, s.created_bytes_per_cell, range.min, range.max, s.dpix_size};
        const std::string text = format_descriptor(d);
        s.created_descriptor->write(text.data(), text.size());
        s.created_descriptor->publish();
        s.created_descriptor.reset();
    }
}

} // namespace

void raster_input(Console &con, ProgramState &s)
{
    s.itype = ask_raster_type(con);
    s.nomim1 += raw_suffix(s.itype == 0 ? 16 : 32);
    const std::string nomdescr1 = descriptor_of(s.nomim1);

    std::error_code why;
    if (!open_input(s.f1, s.nomim1, why))
        unknown_file(con, s.nomim1, why);

    read_or_create_descriptor(con, s, nomdescr1);
    if (s.dpix_size == 0.0)
        s.dpix_size = ask_pixel_size(con);
    dem_lecture(con, s);
}

} // namespace karven
