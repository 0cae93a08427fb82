#pragma once
// What a run of karven-fill tells: the line of each input on standard error, and the report,
// written where it goes once the work is done.
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "atomic_file.h"
#include "byte_sink.h"
#include "repair_job.h"

namespace karven::fill {

// A report written where its file stands: a device, a FIFO, standard output through /dev/stdout.
// Opened before the work, so that one that cannot be written is told first. A name of an open
// file of this process is written through that file, so that what the shell writes after it
// follows it; any other is added to, never truncated.
class InPlaceFile : public ByteSink {
public:
    explicit InPlaceFile(std::string path);
    ~InPlaceFile() override;
    InPlaceFile(const InPlaceFile &) = delete;
    InPlaceFile &operator=(const InPlaceFile &) = delete;

    void write(const char *data, std::size_t size) override;

    void close();

private:
    [[noreturn]] void fail(int error);

    std::string path_;
    int fd_ = -1;
};

// Where the report goes, opened before the work so that one that cannot be written is told first
// (it throws OutputError): a file put in place at the end, a file written where it stands, or
// standard output ("-").
class ReportTarget {
public:
    ReportTarget(const std::optional<std::string> &report, bool in_place, Replace replace);
    void write(const std::string &text, std::ostream &out);

private:
    std::unique_ptr<AtomicFile> file_;
    std::unique_ptr<InPlaceFile> in_place_;
};

// A line of standard error, with the names and values in it escaped.
void tell(std::ostream &err, const std::string &line);

// What the line of an input says of its repair.
std::string input_line(const RepairJob &job, const RepairReport &r);

// The end of a written input's line when the voids alone were filled by default and elevations
// at or below 0 m were left as they are, which --pits le0 would take: how many, and that hint.
std::string elevations_below_zero_hint(const RepairJob &job, const RepairReport &r);

// Whether an input's line tells more than progress, and is told unless quiet: a lack of data, or
// the hint above.
inline bool line_tells_more(const RepairJob &job, const RepairReport &r)
{
    return r.status == RepairStatus::lack_of_data ||
           (r.status == RepairStatus::written && !elevations_below_zero_hint(job, r).empty());
}

} // namespace karven::fill
