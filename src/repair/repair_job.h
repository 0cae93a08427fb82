#pragma once
// One DEM file repaired into another with every choice made beforehand: the census, the pit level,
// the filling and the files that the dialogue gives for the same answers, without a question.
// Beyond the dialogue, the input's nodata cells are voids: pits whatever the pit level, never a
// neighbour, filled while any is left (or, at the grid's border, kept if asked).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "census.h"
#include "dem_names.h"
#include "errors.h"
#include "gdal_raster.h"
#include "grid.h"
#include "mosaic_tiles.h"
#include "output_unit.h"
#include "progress.h"
#include "refusal.h"
#include "relief.h"
#include "solved_fill.h"
#include "unit_conversion.h"
#include "voids.h"

namespace karven {

// karven's own formats, or any raster GDAL knows.
enum class DemFormat { ascii, raw16, raw32, gdal };

struct Corner {
    double x = 0.0;
    double y = 0.0;
};

struct RepairJob {
    std::string input;
    DemFormat input_format = DemFormat::ascii;
    int input_unit = 0; // of a raw input, or a GDAL input without a scale: 0 metres ... 3 millimetres
    int band = 1;       // of a GDAL input
    std::vector<std::string> open_options; // of a GDAL input: its driver's, NAME=VALUE
    std::optional<double> input_nodata;    // of a GDAL input: in the place of its band's, as stored
    std::string output;
    DemFormat output_format = DemFormat::ascii;
    int output_unit = 0; // of a raw output, or a GDAL output of integers
    std::string output_driver;                 // of a GDAL output
    std::optional<std::string> output_type;    // of a GDAL output: Float32 unless the input is Float64
    std::vector<std::string> creation_options; // of a GDAL output
    std::optional<double> output_nodata;       // of a GDAL output: its nodata value, as stored, which no cell may be
    bool keep_edge_voids = false;
    std::optional<std::int64_t> max_distance; // voids farther from every valid cell are kept
    std::optional<std::int64_t> max_void;     // components of more voids are kept
    bool preview = false; // a picture of the repair beside the output
    double preview_z = 1.0;
    int preview_size = 2048;
    PitRule pits = PitRule::at_or_below_zero;
    double pit_level = 0.0; // for PitRule::level
    bool pits_by_default = false; // the rule is the input's default, not the user's
    FillMethod method = FillMethod::mean; // the passes, or a solved fill
    std::optional<std::string> guide;     // a second DEM whose shape a solved fill follows
    std::optional<double> pixel_size; // used when the input gives none
    std::optional<Corner> corner;     // used when the input gives none
    unsigned workers = 1;             // threads for the reading, filling and writing of a large grid
    Replace replace = Replace::yes;   // no: every file of the output goes only where nothing stands
    std::vector<std::string> gdal_sidecars; // of a GDAL output: the files beside it the plan counted
    std::optional<int> window_size; // repaired a window of N x N cells at a time
};

enum class RepairStatus { written, lack_of_data, failed };

// The rule by which the job's grid is cut into a mosaic's tiles or a raster's windows and joined.
MosaicRule rule_of(const RepairJob &job);

// Which of the job's voids are kept.
VoidKeeping keeping_of(const RepairJob &job);

struct RepairReport {
    RepairStatus status = RepairStatus::failed;
    std::string error; // for a failure: the whole message, naming the file
    std::optional<Refusal> refusal; // a failure the front-end words: the facts of `error`
    std::vector<std::string> warnings; // GDAL's, each "FILE: warning: text", in the order said
    // Known once the input is read; min and max are those of the elevations, when it has any.
    bool census_taken = false;
    bool any_elevation = false;
    int rows = 0;
    int cols = 0;
    double min = 0.0;
    double max = 0.0;
    std::int64_t count_at_min = 0;
    std::int64_t voids = 0;      // to be filled
    std::int64_t kept_voids = 0; // joined to the border, kept
    std::int64_t at_or_below_zero = 0; // elevations at or below 0
    // Known once the filling ran.
    bool filling_done = false;
    FillMethod method = FillMethod::mean;
    double pit_level = 0.0;
    std::int64_t passes = 0; // of the passes only
    std::int64_t groups = 0; // of a solved fill: the groups of cells solved apart
    std::int64_t filled = 0;
    std::int64_t edge_voids_filled = 0; // of `filled`: voids joined to the border, made from its edge
    std::int64_t pits_left = 0;
    double seconds = 0.0;
    bool out_of_memory = false; // the failure: memory ran out, which another time may have
};

// The pixel size of the job's output: the input's (`given`), else the job's; throws when neither
// gives one.
double pixel_size_of(const RepairJob &job, double given);

// The picture of a repair beside its output: "out.tif" has "out.png".
std::string preview_of(const std::string &output);

// A DEM as its file gives it, before its voids are marked.
struct LoadedDem {
    Grid<double> cells;
    double pixel_size = 0.0;
    std::optional<Corner> corner;
    std::optional<double> nodata;  // the input's, as its file gives it
    bool nodata_made_voids = false; // its cells are NaN already: the others were scaled
    bool masked = false;            // a mask marked its voids (NaN), and it has no nodata value
    gdal::RasterMetadata metadata;  // a GDAL input's, carried on to a GDAL output
    std::optional<std::string> coordinate_system; // a .prj's text, or GDAL's WKT
    bool float64 = false;
};

class AtomicFile;

// GDAL's warnings about the files of one job, from every thread that works for it, each
// "FILE: warning: text" in the order said. A raster read a window at a time opens its file again
// for each window and hears again what the opening says: `each_once` tells each warning once, as
// the whole grid's one reading tells it.
class JobWarnings {
public:
    static constexpr bool each_once = true;
    explicit JobWarnings(std::vector<std::string> &lines, bool once = false) : lines_(lines), once_(once) {}

    gdal::WarningSink about(const std::string &file)
    {
        return [this, file](const std::string &text) {
            const std::lock_guard<std::mutex> lock(mutex_);
            std::string line = file + ": warning: " + text;
            if (!once_ || told_.insert(line).second)
                lines_.push_back(std::move(line));
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::string> &lines_;
    bool once_;
    std::set<std::string> told_;
};

// The band of a GDAL input that the job reads, as it reads it.
gdal::BandSource band_source(const RepairJob &job);

// A GDAL input's DEM from what read_raster, or read_raster_window, gave: its band's scale and
// offset, or --in-unit, applied. Throws JobError.
LoadedDem gdal_dem(const RepairJob &job, gdal::GdalInput in);

// The output's lower-left corner, the input's or --corner's, when there is one; throws JobError
// when the grid's edges would lie beyond the range of numbers.
std::optional<Corner> output_corner(const RepairJob &job, const LoadedDem &dem, double pixel_size, int rows, int cols);

namespace gdal {
class PngFile;
}

// The text a picture of a repair carries: its input ("mosaic" for a mosaic's), method, passes and
// the cells filled.
std::vector<std::pair<std::string, std::string>> picture_text(const std::string &input, const RepairReport &report);

// The picture of a repair beside its output, encoded, to be put in place by publish_repair.
std::unique_ptr<gdal::PngFile> encoded_preview(const RepairJob &job, const Picture &picture, const RepairReport &report,
                                               JobWarnings &warnings);

// The output's files, then its picture (when there is one), take their places as one unit. A
// picture that cannot (or could not be encoded: `picture_error`) leaves the repaired DEM standing,
// and the report says the run failed for it.
void publish_repair(OutputUnit &unit, gdal::PngFile *png, std::string picture_error, RepairReport &report);

// The preview's settings for a DEM of `rows` rows.
ReliefSettings preview_settings(const RepairJob &job, const LoadedDem &dem, double pixel_size, int rows);

// Throws JobError when the elevations, in the output's unit, do not fit the cells.
void check_range(const std::string &output, int output_unit, bool any_elevation, Range<double> metres,
                 const std::string &what, CellLimits limits);

// A GDAL output as the job and its input decide it, but for what the repaired cells decide.
gdal::GdalOutput gdal_output(const RepairJob &job, const LoadedDem &dem, double pixel_size,
                             const std::optional<Corner> &corner);

// What the repaired cells decide of a GDAL output before the first is written: whether integers
// hold them, and a nodata value that no elevation is written as, for the voids kept. The cells
// may be seen a part at a time, in any order, each part by a check of its own, then merged.
class OutputCellCheck {
public:
    // `elevations`, when known, bound the repaired cells: the input's elevations, which the
    // passes of means and the harmonic fill never leave. A nodata value far beyond them is no
    // elevation of the output, without a look at its cells.
    OutputCellCheck(const RepairJob &job, const LoadedDem &dem, const gdal::GdalOutput &out, std::int64_t kept,
                    std::optional<Range<double>> elevations = std::nullopt);
    bool needed() const { return integers_ || (tagged_ && !beyond_); }
    void see(const Grid<double> &cells);
    void merge(const OutputCellCheck &other);
    // Sets the output's nodata; throws JobError as the whole grid's writing does.
    void decide(gdal::GdalOutput &out) const;

private:
    std::string output_;
    int output_unit_ = 0;
    std::string type_;
    double coef_ = 1.0;
    bool integers_ = false;
    std::int64_t kept_ = 0;
    bool tagged_ = false; // the output has a nodata value
    bool asked_ = false;  // the one the job gives
    bool beyond_ = false; // the first candidate lies far beyond every elevation
    std::vector<double> candidates_;
    std::vector<bool> taken_;
    bool any_ = false;
    double min_ = 0.0, max_ = 0.0;
};

// A census of a grid of rows x cols into the report's fields.
void census_into(RepairReport &report, const ElevationCensus &census, int rows, int cols);

// The census of `grid`, whose voids are marked, taken into the report's fields, and returned.
ElevationCensus report_census(RepairReport &report, const Grid<double> &grid);

// The reading and the writing of repair_raster, for a repair that joins many inputs: each throws a
// std::runtime_error whose message names the file; GDAL's warnings go to `warnings`. The grid
// written holds `kept` voids (NaN), which become the output's nodata; its files join `unit`, and
// `ascii_file` keeps an ASCII output's file until the unit is published.
LoadedDem load_dem(const RepairJob &job, const RepairProgress &progress, std::vector<std::string> &warnings);
void write_dem(const RepairJob &job, Grid<double> &grid, const LoadedDem &dem, double pixel_size, std::int64_t kept,
               const RepairProgress &progress, std::vector<std::string> &warnings, OutputUnit &unit,
               std::unique_ptr<AtomicFile> &ascii_file);

// Hears an input's size once its header or descriptor is read, before its grid is made: it holds
// the memory the input needs, waiting if need be, until the handle it returns is dropped once the
// input is done. It throws to refuse the size.
// Thrown by a claim for a grid larger than all the memory the run may take: a raster that GDAL
// reads and writes is then repaired a window at a time instead.
struct GridTooLarge : AllocationError {
    using AllocationError::AllocationError;
};

using MemoryClaim = std::function<std::shared_ptr<void>(const RepairJob &job, int rows, int cols)>;

// Called with a grid's size before it is made.
using GridSized = std::function<void(int rows, int cols)>;

// Repairs job.input into job.output whole, each input file opened once; `sized` hears the grid's
// size before it is made. Throws as load_dem and write_dem do, and fills `report`.
void repair_whole(const RepairJob &job, const RepairProgress &progress, const GridSized &sized, RepairReport &report);

} // namespace karven
