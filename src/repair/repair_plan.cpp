#include "repair_plan.h"

namespace karven::fill {

TileJob mosaic_job(const MosaicPlan &plan)
{
    TileJob job;
    if (!plan.tiles.jobs.empty())
        job = plan.tiles.jobs.front();
    job.input = "mosaic";
    job.output = plan.vrt;
    return job;
}

} // namespace karven::fill
