#include "fill_run.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "atomic_file.h"
#include "batch.h"
#include "errors.h"
#include "fill_options.h"
#include "gdal_raster.h"
#include "json_report.h"
#include "mosaic_repair.h"
#include "tile_plan.h"

namespace karven::fill {
namespace {

// A line of standard error that a long step refreshes in place, at most four times a second.
class InPlaceLine {
public:
    explicit InPlaceLine(std::ostream &err) : err_(err) {}

    void show(const std::string &text)
    {
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(250))
            return;
        last_ = now;
        err_ << "\r" << text << "\x1b[K" << std::flush;
        shown_ = true;
    }

    void clear()
    {
        if (shown_)
            err_ << "\r\x1b[K" << std::flush;
        shown_ = false;
    }

private:
    std::ostream &err_;
    std::chrono::steady_clock::time_point last_{};
    bool shown_ = false;
};

std::string seconds(double s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string input_line(const TileJob &job, const TileReport &r)
{
    switch (r.status) {
    case TileStatus::written:
        return job.input + " -> " + job.output + ": written, " + std::to_string(r.passes) +
               (r.passes == 1 ? " pass, " : " passes, ") + std::to_string(r.filled) + " cells filled, " +
               std::to_string(r.pits_left) + " cells still at or below the pit level, " + seconds(r.seconds);
    case TileStatus::lack_of_data:
        return job.input + ": the lowest values are a lack of data, not pits: nothing written";
    case TileStatus::failed:
        break;
    }
    return r.error;
}

int exit_status(const std::vector<TileReport> &reports)
{
    bool lack = false;
    for (const TileReport &r : reports) {
        if (r.status == TileStatus::failed)
            return status_failed;
        lack = lack || r.status == TileStatus::lack_of_data;
    }
    return lack ? status_lack_of_data : status_written;
}

} // namespace

int run_fill(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool err_is_terminal)
{
    const ParsedCommandLine parsed = parse_command_line(args);
    if (!parsed.options) {
        err << parsed.error << "\n";
        return status_usage;
    }
    const FillOptions &o = *parsed.options;
    if (o.help) {
        out << usage_text();
        return status_written;
    }
    if (o.version) {
        out << version_text;
        return status_written;
    }
    const MosaicPlan mosaic = o.mosaic ? plan_mosaic(o) : MosaicPlan{};
    const TilePlan plan = o.mosaic ? MosaicPlan(mosaic).tiles : plan_tiles(o);
    if (!plan.error.empty() || !mosaic.error.empty()) {
        err << (mosaic.error.empty() ? plan.error : mosaic.error) << "\n";
        return status_usage;
    }

    // Made now, so that a report that cannot be written is told before the work; in place at the end.
    std::unique_ptr<AtomicFile> report_file;
    if (o.report && *o.report != "-") {
        try {
            report_file = std::make_unique<AtomicFile>(*o.report);
        } catch (const OutputError &e) {
            err << "karven-fill: " << e.what() << "\n";
            return status_failed;
        }
    }

    const bool shown = o.progress == ProgressMode::shown || (o.progress == ProgressMode::automatic && err_is_terminal);
    InPlaceLine line(err);
    BatchSettings settings;
    settings.parallel = o.jobs;
    if (shown && err_is_terminal)
        settings.progress = [&](const std::string &doing) { line.show("karven-fill: " + doing); };
    // GDAL's warnings are no progress: they are told under --quiet too.
    const auto tell_unattributed = [&] {
        for (const std::string &message : gdal::unattributed_messages())
            err << "karven-fill: GDAL: " << message << "\n";
    };
    std::vector<TileJob> jobs = plan.jobs;
    const TileDone tell = [&](std::size_t k, const TileReport &r) {
        line.clear();
        for (const std::string &warning : r.warnings)
            err << "karven-fill: " << warning << "\n";
        tell_unattributed();
        // Failures always; a lack of data unless quiet; every input with the progress.
        const bool told = r.status == TileStatus::failed || shown ||
                          (r.status == TileStatus::lack_of_data && o.progress != ProgressMode::quiet);
        if (told)
            err << "karven-fill: " << input_line(jobs[k], r) << "\n";
    };
    std::vector<TileReport> reports;
    if (o.mosaic) {
        // The tiles stand or fall with the mosaic, whose line says why.
        MosaicReports repaired = repair_mosaic(mosaic, settings.progress);
        for (std::size_t k = 0; k < jobs.size(); k++) {
            if (repaired.tiles[k].status == TileStatus::written)
                tell(k, repaired.tiles[k]);
            else
                for (const std::string &warning : repaired.tiles[k].warnings)
                    err << "karven-fill: " << warning << "\n";
        }
        reports = std::move(repaired.tiles);
        jobs.push_back(mosaic_job(mosaic));
        reports.push_back(std::move(repaired.mosaic));
        tell(jobs.size() - 1, reports.back());
    } else {
        reports = run_batch(jobs, settings, tell);
    }

    tell_unattributed();
    int status = exit_status(reports);
    if (o.report) {
        std::string text;
        for (std::size_t k = 0; k < reports.size(); k++)
            text += report_line(jobs[k], reports[k]);
        if (report_file) {
            try {
                report_file->write(text.data(), text.size());
                report_file->publish();
            } catch (const OutputError &e) {
                err << "karven-fill: " << e.what() << "\n";
                status = status_failed;
            }
        } else {
            out << text << std::flush;
        }
    }
    if (!out.flush()) {
        err << "karven-fill: cannot write to standard output\n";
        status = status_failed;
    }
    return status;
}

} // namespace karven::fill
