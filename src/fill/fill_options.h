#pragma once
// The command line of karven-fill, parsed into one plain struct. Nothing here touches a file.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "repair_plan.h"
#include "streamed_repair.h"

namespace karven::fill {

struct FillOptions {
    std::vector<std::string> inputs;
    std::optional<std::string> output;     // INPUT OUTPUT
    std::optional<std::string> output_dir; // --output-dir DIR INPUT...
    std::optional<std::string> suffix;     // --suffix: after each input's name in DIR (default _karv)
    bool mosaic = false;                   // the INPUTs are the tiles of one grid
    std::optional<std::string> work;       // --work W: the folder through which the stages work
    std::optional<MosaicStage> stage;      // --stage: one stage alone
    std::optional<DemFormat> output_format;
    std::string output_driver; // with DemFormat::gdal: the GDAL driver -f names
    std::optional<std::string> output_type; // --ot
    std::vector<std::string> creation_options; // --co, in order
    std::vector<std::string> open_options;     // -oo, in order
    std::vector<std::pair<std::string, std::string>> configuration; // --config KEY VALUE, in order
    std::optional<double> src_nodata;
    std::optional<double> dst_nodata;
    int band = 1;
    bool keep_edge_voids = false;
    std::optional<std::int64_t> max_distance; // --max-distance D
    std::optional<std::int64_t> max_void;     // --max-void N
    bool preview = false;
    double preview_z = 1.0;
    int preview_size = 2048;
    std::optional<int> window_size; // --tile-size: each raster repaired a window of N x N cells at a time
    std::optional<PitRule> pits; // none: each input's default, default_pits()
    double pit_level = 0.0;
    FillMethod method = FillMethod::mean;
    std::optional<std::string> guide; // --guide DEM: a second DEM whose shape a solved fill follows
    std::optional<int> in_unit;
    std::optional<int> out_unit;
    std::optional<double> pixel_size;
    std::optional<Corner> corner;
    bool overwrite = false;
    unsigned jobs = 0; // 0: as many as memory and cores allow
    std::optional<std::string> report; // "-" for standard output
    ProgressMode progress = ProgressMode::automatic;
    bool progress_json = false; // --progress json: the progress as JSON lines, for programs
    bool help = false;
    bool version = false;
};

// The parser's tables, under every name each option has: the options that take a value (set from
// the option's name as given and its value; a bad value is a usage error), and the flags.
using OptionSetter = std::function<void(FillOptions &, const std::string &option, const std::string &value)>;
const std::map<std::string, OptionSetter> &valued_options();
using FlagSetter = std::function<void(FillOptions &)>;
const std::map<std::string, FlagSetter> &flag_options();

// The options, or the one-line message of a usage error (exit status 2), which names the option
// and ends with a hint to --help.
struct ParsedCommandLine {
    std::optional<FillOptions> options;
    std::string error;
};

ParsedCommandLine parse_command_line(const std::vector<std::string> &args);

// The pits of an input when --pits is not given: cells at or below 0 in karven's own formats, as
// karven's first answer; the voids alone in a raster read through GDAL.
PitRule default_pits(DemFormat input_format);


// The text of --help.
std::string usage_text();

inline constexpr const char *version_text = "karven-fill 1.0\n";

// The largest side of the windows a raster may be cut in.
inline constexpr int max_window_size = 1 << 20;

} // namespace karven::fill
