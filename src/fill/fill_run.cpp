#include "fill_run.h"

#include <chrono>
#include <memory>

#include "atomic_file.h"
#include "batch.h"
#include "ending_signals.h"
#include "errors.h"
#include "fill_options.h"
#include "gdal_raster.h"
#include "json_report.h"
#include "mosaic_repair.h"
#include "mosaic_plan.h"
#include "stage_command.h"
#include "progress_words.h"
#include "refusal_words.h"
#include "run_output.h"
#include "temporary_claim.h"
#include "job_plan.h"

namespace karven::fill {
namespace {

// A line of standard error that a long step refreshes in place, at most four times a second.
class InPlaceLine {
public:
    explicit InPlaceLine(std::ostream &err) : err_(err) {}

    // `at_once`: shown now, whenever the last was (a count that moved on).
    void show(const std::string &text, bool at_once = false)
    {
        const auto now = std::chrono::steady_clock::now();
        if (shown_ && !at_once && now - last_ < std::chrono::milliseconds(250))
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

int exit_status(const std::vector<RepairReport> &reports)
{
    bool lack = false;
    for (const RepairReport &r : reports) {
        if (r.status == RepairStatus::failed)
            return status_failed;
        lack = lack || r.status == RepairStatus::lack_of_data;
    }
    return lack ? status_lack_of_data : status_written;
}

} // namespace

int run_fill(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool err_is_terminal)
{
    const ParsedCommandLine parsed = parse_command_line(args);
    if (!parsed.options) {
        tell(err, parsed.error);
        return status_usage;
    }
    const FillOptions &o = *parsed.options;
    if (o.help || o.version) {
        out << (o.help ? usage_text() : std::string(version_text)) << std::flush;
        if (!out) {
            err << "karven-fill: cannot write to standard output\n";
            return status_failed;
        }
        return status_written;
    }
    // GDAL's settings hold for every file, the first one opened included.
    for (const auto &[key, value] : o.configuration)
        gdal::set_configuration(key, value);
    if (o.stage)
        return run_stage(o, out, err, err_is_terminal);
    const MosaicPlan mosaic = o.mosaic ? plan_mosaic(o) : MosaicPlan{};
    const JobPlan plan = o.mosaic ? MosaicPlan(mosaic).tiles : plan_jobs(o);
    if (!plan.error.empty() || !mosaic.error.empty()) {
        tell(err, mosaic.error.empty() ? plan.error : mosaic.error);
        return status_usage;
    }

    // What an earlier run to the same files left when it was killed outright.
    remove_abandoned_temporaries(plan.targets);

    // Made now, so that a report that cannot be written is told before the work; in place at the end.
    std::unique_ptr<ReportTarget> report;
    try {
        report = std::make_unique<ReportTarget>(o.report, plan.report_in_place,
                                                plan.report_replaces ? Replace::yes : Replace::no);
    } catch (const OutputError &e) {
        tell(err, std::string("karven-fill: ") + e.what());
        return status_failed;
    }

    const bool shown = o.progress == ProgressMode::shown || (o.progress == ProgressMode::automatic && err_is_terminal);
    InPlaceLine line(err);
    ProgressPace pace;
    BatchSettings settings;
    settings.parallel = o.jobs;
    // The engine's refusals, in the words of this command line.
    settings.repair = [](const RepairJob &job, const RepairProgress &progress, const MemoryClaim &claim) {
        RepairReport repaired = repair_raster(job, progress, claim);
        word_refusal(repaired);
        return repaired;
    };
    // A batch counts its inputs done on the line in place; the step of the one running, if alone, after.
    const bool batch = !o.mosaic && plan.jobs.size() > 1;
    std::int64_t inputs_done = 0;
    const auto count = [&] {
        return std::to_string(inputs_done) + " of " + std::to_string(plan.jobs.size()) + " inputs";
    };
    if (o.progress_json)
        settings.progress = [&](const ProgressStep &step) {
            if (pace.due(step))
                err << progress_json(step) << std::flush;
        };
    else if (shown && err_is_terminal)
        settings.progress = [&](const ProgressStep &step) {
            line.show("karven-fill: " + (batch ? count() + "; " : std::string()) + progress_text(step));
        };
    // GDAL's warnings are no progress: they are told under --quiet too.
    const auto tell_unattributed = [&] {
        for (const std::string &message : gdal::unattributed_messages())
            tell(err, "karven-fill: GDAL: " + message);
    };
    std::vector<RepairJob> jobs = plan.jobs;
    const JobDone tile_done = [&](std::size_t k, const RepairReport &r) {
        // A tile that failed while a signal ends the run may have lost its staging folder to the
        // ending: that is no failure of its own to tell.
        wait_if_ending();
        line.clear();
        for (const std::string &warning : r.warnings)
            tell(err, "karven-fill: " + warning);
        // When memory ran out, what GDAL's own threads said meanwhile (a buffer or a compressor
        // they could not make, the block they could not write) is that failure in its words.
        if (r.out_of_memory)
            gdal::unattributed_messages();
        else
            tell_unattributed();
        // Failures always; a lack of data or a hint unless quiet; every input with the progress.
        const bool told = r.status == RepairStatus::failed || shown ||
                          (line_tells_more(jobs[k], r) && o.progress != ProgressMode::quiet);
        if (told)
            tell(err, "karven-fill: " + input_line(jobs[k], r));
        inputs_done++;
        if (o.progress_json && !o.mosaic) {
            ProgressStep step = whole_step(RepairStep::done);
            step.input = jobs[k].input;
            step.done = inputs_done;
            step.total = static_cast<std::int64_t>(jobs.size());
            step.unit = Counted::inputs;
            err << progress_json(step, input_line(jobs[k], r)) << std::flush;
        } else if (batch && shown && err_is_terminal) {
            line.show("karven-fill: " + count(), true);
        }
    };
    std::vector<RepairReport> reports;
    if (o.mosaic) {
        // The tiles stand or fall with the mosaic, whose line says why.
        const RepairProgress of_the_mosaic = [&](const ProgressStep &step) {
            ProgressStep named = step;
            named.input = "mosaic";
            settings.progress(named);
        };
        MosaicReports repaired =
            repair_mosaic(mosaic, settings.progress ? of_the_mosaic : RepairProgress{},
                          [&](const std::vector<RepairReport> &tiles, const RepairReport &whole) {
                              return mosaic_report_text(mosaic, tiles, whole);
                          });
        word_refusal(repaired.mosaic);
        for (std::size_t k = 0; k < jobs.size(); k++) {
            if (repaired.tiles[k].status == RepairStatus::written)
                tile_done(k, repaired.tiles[k]);
            else
                for (const std::string &warning : repaired.tiles[k].warnings)
                    tell(err, "karven-fill: " + warning);
        }
        reports = std::move(repaired.tiles);
        jobs.push_back(mosaic_job(mosaic));
        reports.push_back(std::move(repaired.mosaic));
        tile_done(jobs.size() - 1, reports.back());
    } else {
        reports = run_batch(jobs, settings, tile_done);
        line.clear();
    }

    tell_unattributed();
    int status = exit_status(reports);
    if (o.report) {
        std::string text;
        for (std::size_t k = 0; k < reports.size(); k++)
            text += report_line(jobs[k], reports[k]);
        try {
            report->write(text, out);
        } catch (const OutputError &e) {
            tell(err, std::string("karven-fill: ") + e.what());
            status = status_failed;
        }
    }
    if (!out.flush()) {
        err << "karven-fill: cannot write to standard output\n";
        status = status_failed;
    }
    return status;
}

} // namespace karven::fill
