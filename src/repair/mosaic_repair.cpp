/*
 * Runs the tile-by-tile repair and turns the standard exceptions that leave it into a failed
 * status and a message, so that a caller reads the outcome from the reports. The reports are
 * handed in by reference, so what was noted in them before a failure stays.
 */
#include "mosaic_repair.h"

#include <chrono>
#include <new>

#include "errors.h"
#include "mosaic_tilewise.h"

namespace karven::fill {

MosaicReports repair_mosaic(const MosaicPlan &plan, const RepairProgress &progress, const ReportText &report_text)
{
    const auto start = std::chrono::steady_clock::now();
    MosaicReports r;
    r.tiles.resize(plan.tiles.jobs.size());
    const auto failed = [&](const std::string &message) {
        r.mosaic.status = RepairStatus::failed;
        r.mosaic.error = message;
    };
    // Handlers are tried in order: those that also fill in a refusal stand before the general
    // ones, which would keep the message alone.
    try {
        repair_tile_by_tile(plan, progress, report_text, r);
    } catch (const std::bad_alloc &) {
        failed("the mosaic: not enough memory");
    } catch (const AllocationError &e) {
        failed(std::string("the mosaic: ") + e.what());
    } catch (const gdal::DriverDropsMeaning &e) {
        failed(e.what());
        r.mosaic.refusal = refusal_of(e);
    } catch (const RefusedJob &e) {
        failed(e.what());
        r.mosaic.refusal = e.refusal;
    } catch (const std::runtime_error &e) {
        // Every failure of a file or a choice carries its whole message.
        failed(e.what());
    } catch (const std::exception &e) {
        // A fault of the program's own, never told as one of the user's files.
        failed(std::string("the mosaic: an internal error stopped the repair: ") + e.what());
    }
    // A tile already marked written keeps its status; the others are told that the mosaic's
    // failure stopped them.
    if (r.mosaic.status == RepairStatus::failed)
        for (std::size_t k = 0; k < r.tiles.size(); k++)
            if (r.tiles[k].status != RepairStatus::written) {
                r.tiles[k].status = RepairStatus::failed;
                r.tiles[k].error = plan.tiles.jobs[k].input + ": not written, the mosaic failed";
            }
    r.mosaic.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The tiles are not timed apart, so each gets the time of the whole run.
    for (RepairReport &t : r.tiles)
        t.seconds = r.mosaic.seconds;
    return r;
}

} // namespace karven::fill
