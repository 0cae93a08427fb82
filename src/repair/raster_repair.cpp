#include "raster_repair.h"

#include <chrono>
#include <new>

#include "errors.h"
#include "grid_size.h"
#include "parallel.h"
#include "streamed_repair.h"

namespace karven {

namespace {

// A raster that memory did not hold whole, in windows that it holds: of the side the memory seems
// to allow, halved while they do not fit (the memory there is may be less than it seems: GDAL's
// share, a limit of address space). Every side writes the same bytes.
void repair_in_windows_that_fit(const RepairJob &job, const RepairProgress &progress, RepairReport &report)
{
    RepairJob windowed = job;
    for (int side = fill::default_window_size;; side /= 2) {
        report = RepairReport{};
        try {
            fill::repair_streamed(windowed, progress, report, {});
            return;
        } catch (const std::bad_alloc &) {
            if (side / 2 < fill::min_window_size)
                throw;
        } catch (const AllocationError &) {
            if (side / 2 < fill::min_window_size)
                throw;
        }
        windowed.window_size = side / 2;
    }
}

} // namespace

RepairReport repair_raster(const RepairJob &job, const RepairProgress &progress, const MemoryClaim &claim)
{
    const auto start = std::chrono::steady_clock::now();
    RepairReport report;
    const WorkerShare share(job.workers);
    std::shared_ptr<void> memory; // held until the report is made
    const GridSized sized = [&](int rows, int cols) {
        // A raster GDAL reads may be one row of two billion cells (a VRT of a few bytes): told
        // before it is read, not after.
        if (job.input_format == DemFormat::gdal)
            require_fillable(rows, cols, job.input);
        if (claim)
            memory = claim(job, rows, cols);
    };
    try {
        if (job.window_size) {
            fill::repair_streamed(job, progress, report, claim);
        } else {
            try {
                repair_whole(job, progress, sized, report);
            } catch (const GridTooLarge &) {
                // Nothing of the grid is made yet: it is read again a window at a time, alone in
                // the batch (the claim holds the whole budget for it).
                if (!fill::streams(job))
                    throw;
                memory.reset();
                repair_in_windows_that_fit(job, progress, report);
            } catch (const std::bad_alloc &) {
                // The memory the grid was thought to fit in was not all there (a limit of address
                // space, GDAL's own needs): what was made of it is gone, and windows need less.
                if (!fill::streams(job))
                    throw;
                memory.reset();
                repair_in_windows_that_fit(job, progress, report);
            }
        }
    } catch (const std::bad_alloc &) {
        report.status = RepairStatus::failed;
        report.error = job.input + ": not enough memory";
        report.out_of_memory = true;
    } catch (const AllocationError &e) {
        report.status = RepairStatus::failed;
        report.error = job.input + ": " + e.what();
        report.out_of_memory = true;
    } catch (const gdal::DriverDropsMeaning &e) {
        // Worded by the front-end.
        report.status = RepairStatus::failed;
        report.error = e.what();
        report.refusal = refusal_of(e);
    } catch (const RefusedJob &e) {
        // Worded by the front-end.
        report.status = RepairStatus::failed;
        report.error = e.what();
        report.refusal = e.refusal;
    } catch (const std::runtime_error &e) {
        // Every failure of a file or a choice carries its whole message.
        report.status = RepairStatus::failed;
        report.error = e.what();
    } catch (const std::exception &e) {
        // A fault of the program's own: this input fails, the others go on.
        report.status = RepairStatus::failed;
        report.error = job.input + ": an internal error stopped the repair: " + e.what();
    } catch (...) {
        report.status = RepairStatus::failed;
        report.error = job.input + ": an internal error stopped the repair";
    }
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

} // namespace karven
