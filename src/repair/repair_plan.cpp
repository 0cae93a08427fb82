/*
 * Derives one job for a whole mosaic from its first tile's.
 */
#include "repair_plan.h"

namespace karven::fill {

RepairJob mosaic_job(const MosaicPlan &plan)
{
    RepairJob job;
    // Without tiles, the defaults stand.
    if (!plan.tiles.jobs.empty())
        job = plan.tiles.jobs.front();
    job.input = "mosaic";
    job.output = plan.vrt;
    return job;
}

} // namespace karven::fill
