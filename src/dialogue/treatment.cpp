/*
 * Reports the elevations of the grid, asks what counts as a pit, fills the pits in place and
 * passes the grid on to output_stage. The census comes first because its minimum and count are
 * shown to the user and then steer the filling. Declining the repair leaves before the grid is
 * changed, and a lack of data found by the filling leaves before any output question is put.
 */
#include <chrono>

#include "census.h"
#include "errors.h"
#include "fixed_format.h"
#include "pit_filling.h"
#include "run.h"
#include "stages.h"
#include "status_line.h"

namespace karven {
namespace {

void lack_of_data(Console &con)
{
    say(con, "\n\n\tThe minimum values that you are trying to eliminate ");
    say(con, "\n\tdo not correspond to pits. ");
    say(con, "\n\tThey result from a lack of data (projection when the DEM ");
    say(con, "\n\tis created, absence of records when the drone operates, etc.)");
    say(con, "\n\n\tIn this case, use the aplication Void_Bridge_Estimator.exe ");
    // Waits before throwing, so that the explanation can be read before the run ends.
    pause(con);
    // Nothing is written: a script must be able to tell this end from a written result.
    throw RunEnd{lack_of_data_status};
}

} // namespace

void treatment(Console &con, ProgramState &s)
{
    // Tested before the census and the questions, so that a grid too small to fill is refused at
    // once.
    if (s.nb_lig < 2 || s.nb_col < 2)
        throw FormatError(s.nomim1 + ": the DEM has " + std::to_string(s.nb_lig) + " lines and " +
                          std::to_string(s.nb_col) +
                          " columns; pits can be filled only in a DEM of at least 2 lines and 2 columns");
    say(con, "\n\n\tTreatment\n\n");
    // A raster was already measured while its unit was applied, so that census is reused; an ASCII
    // grid arrives without one and is measured here.
    const Census census = s.dtab_census ? *s.dtab_census : take_census(s.dtab);
    say(con, "\n\n\tAltitude value of the original DEM : ");
    say(con, "\n\t\tMin = " + fixed6(census.min) + "   Max. = " + fixed6(census.max) + " ");
    say(con, "\n\n\tnumber of pixels with min value = " + std::to_string(census.count_at_min) + " ");

    say(con, "\n\n\tDo you consider that negative values or values ");
    say(con, "\n\tequal to 0 correspond to a pit ? ");
    const std::int64_t repair = ask_integer(
        con, [&con] { say(con, "\n\n\t\t0 ====> yes\n\t\t1 ====> no\n\t\t"); },
        [](std::int64_t v) { return v <= 1; });
    if (repair == 1) {
        say(con, "\n\n\tNot any modification ");
        pause(con);
        throw RunEnd{0};
    }
    // Returns normally to run, so the exit status is 0, as it is for a declined repair, but
    // without a message or a key press.
    if (repair < 0)
        return; // a negative answer ends the run quietly

    const int val_pit = ask_menu(
        con,
        [&con] {
            say(con, "\n\n\tConditions of pit elimination :");
            say(con, "\n\t\t0 ====> considering that values <= 0 are pits");
            say(con, "\n\t\t1 ====> considering that only negative values are pits");
            say(con, "\n\t\t2 ====> defining a specific value for the pit\n\t\t");
        },
        2);
    // The starting 0 is already the level for choice 0, so only the other two choices replace it.
    double decim_val_pit = 0.0;
    if (val_pit == 2)
        decim_val_pit = ask_decimal(con, "\n\n\t\tPit value (decimal value) ? ");
    else if (val_pit == 1)
        decim_val_pit = census.min;

    const auto start = std::chrono::steady_clock::now();
    FillResult filled;
    {
        StatusLine status(con);
        // The minimum and its count must describe the grid as it is now; they do, since nothing
        // has changed a cell since the census.
        filled = fill_pits(s.dtab, decim_val_pit, census.min, census.count_at_min,
                           [&status](std::int64_t pass, std::int64_t left) {
                               status.show("karven: filling: pass " + std::to_string(pass) + ", " +
                                           std::to_string(left) + " cells left at the minimum");
                           });
    }
    // The filling ends when the minimum is gone, and may leave other cells at or below the pit
    // level as they were: say how many, with the rest of the work done.
    con.err << "karven: filling: " << filled.passes << (filled.passes == 1 ? " pass, " : " passes, ") << filled.filled
            << " cells filled, " << filled.pits_left << " cells still at or below the pit level, "
            << seconds_since(start) << "\n";
    // Tested after the counts are printed, so they appear for this end too. lack_of_data leaves by
    // an exception, and output_stage is not reached.
    if (filled.outcome == FillOutcome::lack_of_data)
        lack_of_data(con);
    output_stage(con, s);
}

} // namespace karven
