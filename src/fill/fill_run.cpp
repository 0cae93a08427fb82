#include "fill_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "atomic_file.h"
#include "batch.h"
#include "ending_signals.h"
#include "errors.h"
#include "fill_options.h"
#include "gdal_raster.h"
#include "json_report.h"
#include "mosaic_repair.h"
#include "number_tokens.h"
#include "printable.h"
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

// The descriptor that a name of one of this process's open files stands for (/dev/stdout,
// /dev/fd/3, /proc/self/fd/3), if it is one.
int open_file_named(const std::string &path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr")
        return STDERR_FILENO;
    for (const char *folder : {"/dev/fd/", "/proc/self/fd/"})
        if (path.starts_with(folder)) {
            const auto fd = parse_integer(path.substr(std::strlen(folder)));
            return fd && *fd >= 0 && *fd <= 1 << 20 ? static_cast<int>(*fd) : -1;
        }
    return -1;
}

// A report written where its file stands: a device, a FIFO, standard output through /dev/stdout.
// Opened before the work, so that one that cannot be written is told first. A name of an open
// file of this process is written through that file, so that what the shell writes after it
// follows it; any other is added to, never truncated.
class InPlaceFile : public ByteSink {
public:
    explicit InPlaceFile(std::string path) : path_(std::move(path))
    {
        const int open_already = open_file_named(path_);
        fd_ = open_already >= 0 ? ::fcntl(open_already, F_DUPFD_CLOEXEC, 0)
                                : ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            fail(errno);
    }
    ~InPlaceFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InPlaceFile(const InPlaceFile &) = delete;
    InPlaceFile &operator=(const InPlaceFile &) = delete;

    void write(const char *data, std::size_t size) override
    {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
    }

    void close()
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR)
            fail(errno);
    }

private:
    [[noreturn]] void fail(int error) { throw OutputError("cannot write " + path_ + ": " + std::strerror(error)); }

    std::string path_;
    int fd_ = -1;
};

// A line of standard error, with the names and values in it escaped.
void tell(std::ostream &err, const std::string &line) { err << printable(line) << "\n"; }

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
        return job.input + " -> " + job.output + ": written, " +
               (r.method == FillMethod::mean
                    ? std::to_string(r.passes) + (r.passes == 1 ? " pass, " : " passes, ")
                    : std::string(method_name(r.method)) + ", " + std::to_string(r.groups) +
                          (r.groups == 1 ? " group solved, " : " groups solved, ")) +
               std::to_string(r.filled) + " cells filled" +
               (r.edge_voids_filled > 0
                    ? " (" + std::to_string(r.edge_voids_filled) + " of them voids joined to the border)"
                    : "") +
               ", " + std::to_string(r.pits_left) + " cells still at or below the pit level, " + seconds(r.seconds);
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
    const MosaicPlan mosaic = o.mosaic ? plan_mosaic(o) : MosaicPlan{};
    const TilePlan plan = o.mosaic ? MosaicPlan(mosaic).tiles : plan_tiles(o);
    if (!plan.error.empty() || !mosaic.error.empty()) {
        tell(err, mosaic.error.empty() ? plan.error : mosaic.error);
        return status_usage;
    }

    // Made now, so that a report that cannot be written is told before the work; in place at the end.
    std::unique_ptr<AtomicFile> report_file;
    std::unique_ptr<InPlaceFile> report_in_place;
    if (o.report && *o.report != "-") {
        try {
            if (plan.report_in_place)
                report_in_place = std::make_unique<InPlaceFile>(*o.report);
            else
                report_file = std::make_unique<AtomicFile>(*o.report, plan.report_replaces ? Replace::yes : Replace::no);
        } catch (const OutputError &e) {
            tell(err, std::string("karven-fill: ") + e.what());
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
            tell(err, "karven-fill: GDAL: " + message);
    };
    std::vector<TileJob> jobs = plan.jobs;
    const TileDone tile_done = [&](std::size_t k, const TileReport &r) {
        // A tile that failed while a signal ends the run may have lost its staging folder to the
        // ending: that is no failure of its own to tell.
        wait_if_ending();
        line.clear();
        for (const std::string &warning : r.warnings)
            tell(err, "karven-fill: " + warning);
        tell_unattributed();
        // Failures always; a lack of data unless quiet; every input with the progress.
        const bool told = r.status == TileStatus::failed || shown ||
                          (r.status == TileStatus::lack_of_data && o.progress != ProgressMode::quiet);
        if (told)
            tell(err, "karven-fill: " + input_line(jobs[k], r));
    };
    std::vector<TileReport> reports;
    if (o.mosaic) {
        // The tiles stand or fall with the mosaic, whose line says why.
        MosaicReports repaired = repair_mosaic(mosaic, settings.progress);
        for (std::size_t k = 0; k < jobs.size(); k++) {
            if (repaired.tiles[k].status == TileStatus::written)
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
    }

    tell_unattributed();
    int status = exit_status(reports);
    if (o.report) {
        std::string text;
        for (std::size_t k = 0; k < reports.size(); k++)
            text += report_line(jobs[k], reports[k]);
        if (report_file || report_in_place) {
            try {
                if (report_in_place) {
                    report_in_place->write(text.data(), text.size());
                    report_in_place->close();
                } else {
                    report_file->write(text.data(), text.size());
                    report_file->publish();
                }
            } catch (const OutputError &e) {
                tell(err, std::string("karven-fill: ") + e.what());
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
