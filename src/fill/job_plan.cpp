#include "job_plan.h"

#include <filesystem>
#include <optional>
#include <set>

#include "gdal_raster.h"
#include "gdal_words.h"
#include "input_file.h"
#include "parallel.h"
#include "sidecars.h"
#include "usage_error.h"
#include "write_plan.h"

namespace karven::fill {
namespace {

// karven's own formats, by their names.
std::optional<DemFormat> own_format_of(const std::string &name)
{
    if (name.ends_with(ascii_suffix))
        return DemFormat::ascii;
    if (name.ends_with(raw_suffix(16)))
        return DemFormat::raw16;
    if (name.ends_with(raw_suffix(32)))
        return DemFormat::raw32;
    return std::nullopt;
}

const std::string needs_gdal = "GeoTIFF and the other GDAL formats need a karven-fill built with GDAL";

// The output name for a DEM named `name`: karven's generic name, or the name with `suffix`.
std::string generic_name(const std::string &name, DemFormat format, const std::optional<std::string> &suffix)
{
    const std::string repaired = suffix ? name + *suffix : repaired_name(name);
    switch (format) {
    case DemFormat::ascii:
        return repaired + ascii_suffix;
    case DemFormat::raw16:
        return repaired + raw_suffix(16);
    case DemFormat::raw32:
        return repaired + raw_suffix(32);
    case DemFormat::gdal:
        break;
    }
    return repaired + ".tif";
}

// Whether two paths name the same folder, as the system finds them.
bool same_folder(const std::filesystem::path &a, const std::filesystem::path &b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a.empty() ? "." : a, b.empty() ? "." : b, ec);
}

// The output's format and, for GDAL's, its driver: from -f, else from the name.
void choose_output_format(const FillOptions &o, RepairJob &job)
{
    const std::optional<DemFormat> named = own_format_of(job.output);
    if (o.output_format && named && *named != *o.output_format)
        refuse("OUTPUT '" + job.output + "' is named for another format than -f gives");
    if (o.output_format) {
        job.output_format = *o.output_format;
        job.output_driver = o.output_driver;
    } else if (named) {
        job.output_format = *named;
    } else if (const auto driver = gdal::driver_for(job.output)) {
        job.output_format = DemFormat::gdal;
        job.output_driver = *driver;
    } else {
        refuse("OUTPUT '" + job.output + "' has no format in its name: name it .asc, _m2.raw, _m4.raw or .tif, "
               "or give -f");
    }
    if (job.output_format == DemFormat::gdal) {
        if (!gdal::available())
            refuse("OUTPUT '" + job.output + "': " + needs_gdal);
        if (!gdal::can_write(job.output_driver))
            refuse("-f: GDAL has no driver '" + job.output_driver + "' that writes rasters");
        if (!gdal::writes_files(job.output_driver))
            refuse("-f: GDAL's driver '" + job.output_driver + "' writes no file: name one that does");
        if (!gdal::holds_cells(job.output_driver))
            refuse("-f: GDAL's driver '" + job.output_driver +
                   "' writes references to other files' cells, none of its own: name one that does");
        // Before any tile is read: a batch stops before it starts.
        if (const auto refusal = gdal::output_refusal(job.output_driver, o.output_type, o.creation_options))
            refuse(refusal_words(*refusal));
    }
}

RepairJob plan_one(const FillOptions &o, const std::string &input)
{
    RepairJob job;
    job.input = input;
    job.input_format = own_format_of(input).value_or(DemFormat::gdal);
    if (job.input_format == DemFormat::gdal && !gdal::available())
        refuse("INPUT '" + input + "' is not NAME.asc, NAME_m2.raw or NAME_m4.raw, and " + needs_gdal);
    job.band = o.band;
    job.open_options = o.open_options;
    const bool raw_input = job.input_format == DemFormat::raw16 || job.input_format == DemFormat::raw32;
    if (raw_input && !o.in_unit)
        refuse("--in-unit is needed for the raw raster '" + input + "'");
    // A GDAL band without a scale may hold integers in a unit, as a raw raster does; one with a
    // scale says what its cells are.
    if (job.input_format == DemFormat::gdal && o.in_unit)
        if (const auto stated = gdal::unit_statement_of(input, band_source(job)))
            refuse("--in-unit: band " + std::to_string(o.band) + " of '" + input + "' gives its unit (" + *stated +
                   "): give no --in-unit");
    job.input_unit = raw_input || job.input_format == DemFormat::gdal ? o.in_unit.value_or(0) : 0;

    if (o.output_dir) {
        // karven's generic name, in the input's format unless -f gives one (GDAL's: a GeoTIFF).
        const DemFormat format = o.output_format.value_or(job.input_format);
        const std::string name = std::filesystem::path(dem_stem(input)).filename().string();
        // Outputs under their inputs' names stand in another folder than the inputs, always.
        if (o.suffix && o.suffix->empty() && same_folder(*o.output_dir, std::filesystem::path(input).parent_path()))
            refuse("--suffix '': the outputs keep their inputs' names, and --output-dir '" + *o.output_dir +
                   "' holds INPUT '" + input + "': give another folder, or a suffix");
        job.output = (std::filesystem::path(*o.output_dir) / generic_name(name, format, o.suffix)).string();
    } else {
        job.output = *o.output;
    }
    choose_output_format(o, job);
    job.output_unit = o.out_unit.value_or(job.input_unit);
    job.pits = o.pits.value_or(default_pits(job.input_format));
    job.pits_by_default = !o.pits;
    job.pit_level = o.pit_level;
    job.method = o.method;
    job.guide = o.guide;
    job.pixel_size = o.pixel_size;
    job.corner = o.corner;
    job.output_type = o.output_type;
    job.creation_options = o.creation_options;
    job.input_nodata = o.src_nodata;
    job.output_nodata = o.dst_nodata;
    if (o.src_nodata && raw_input)
        refuse("--src-nodata: the raw raster '" + input + "' has no nodata value: its integers are all elevations");
    if (o.dst_nodata && job.output_format != DemFormat::gdal)
        refuse("--dst-nodata: OUTPUT '" + job.output + "' is one of karven's own formats (an ASCII grid's voids are "
               "written as -9999.9999, a raw raster has none): give a GDAL output");
    job.keep_edge_voids = o.keep_edge_voids;
    job.max_distance = o.max_distance;
    job.max_void = o.max_void;
    job.preview = o.preview && !o.mosaic; // a mosaic has one picture, of the whole
    job.preview_z = o.preview_z;
    job.preview_size = o.preview_size;
    job.window_size = o.window_size;
    if (o.window_size && (job.input_format != DemFormat::gdal || job.output_format != DemFormat::gdal))
        refuse("--tile-size: a raster repaired a window at a time is read and written by GDAL: '" +
               (job.input_format != DemFormat::gdal ? input : job.output) +
               "' is one of karven's own formats (.asc, _m2.raw, _m4.raw): give a GDAL raster, or no --tile-size");
    return job;
}

// The files of an input besides itself: its projection, a raw raster's descriptor and header, the
// files GDAL reads with it. Whether it gives a coordinate system, which its output's .prj holds.
// `gdal_files`: what gdal::files_of gives for a GDAL input.
bool count_input(WritePlan &files, const RepairJob &job, const std::optional<gdal::InputFiles> &gdal_files)
{
    const std::string of = " of INPUT '" + job.input + "'";
    files.read(job.input, "INPUT '" + job.input + "'");
    if (job.input_format == DemFormat::gdal) {
        const auto &in = gdal_files;
        for (const std::string &file : in ? in->files : std::vector<std::string>{})
            files.read(file, "the file '" + file + "'" + of);
        return in && in->has_coordinate_system;
    }
    bool projection = false;
    for (const std::string &prj : projection_candidates(job.input)) {
        files.read(prj, "the projection '" + prj + "'" + of);
        projection = projection || something_at(prj);
    }
    if (job.input_format != DemFormat::ascii) {
        files.read(descriptor_of(job.input), "the descriptor '" + descriptor_of(job.input) + "'" + of);
        files.read(header_of(job.input), "the header '" + header_of(job.input) + "'" + of);
    }
    return projection;
}

// The guide and the files GDAL reads with it.
void count_guide(WritePlan &files, const std::string &guide)
{
    if (!gdal::available())
        refuse("--guide: a guide is read through GDAL: it needs a karven-fill built with GDAL");
    files.read(guide, "the guide '" + guide + "'");
    const std::optional<gdal::InputFiles> in = gdal::files_of(guide);
    for (const std::string &file : in ? in->files : std::vector<std::string>{})
        files.read(file, "the file '" + file + "' of the guide '" + guide + "'");
}

// Every file the job's output is made of, and its preview.
void count_output(WritePlan &files, RepairJob &job, bool input_projection)
{
    const std::string of = " of OUTPUT '" + job.output + "'";
    files.write(job.output, "OUTPUT '" + job.output + "'", WritePlan::Kind::dem);
    if (job.output_format == DemFormat::gdal) {
        job.gdal_sidecars = gdal::sidecars_of(job.output, job.output_driver, job.creation_options);
        for (const std::string &file : job.gdal_sidecars)
            files.write(file, "the file '" + file + "' that GDAL may write beside OUTPUT '" + job.output + "'",
                        WritePlan::Kind::beside);
    } else {
        if (job.output_format != DemFormat::ascii) {
            files.write(descriptor_of(job.output), "the descriptor '" + descriptor_of(job.output) + "'" + of,
                        WritePlan::Kind::dem);
            const std::string header = header_of(job.output);
            files.write(header, "the header '" + header + "'" + of, WritePlan::Kind::dem);
        }
        // Written from the input's, or taken away as an earlier output's when the input has none and
        // that output is replaced; else left to what it belongs to.
        const std::string prj = projection_of(job.output);
        if (input_projection || something_at(job.output))
            files.write(prj, "the projection '" + prj + "'" + of, WritePlan::Kind::dem);
        else
            files.reserve(prj, "the projection '" + prj + "'" + of);
    }
    if (job.preview)
        files.write(preview_of(job.output), "the preview '" + preview_of(job.output) + "'" + of,
                    WritePlan::Kind::dem);
}

JobPlan plan(const FillOptions &o)
{
    if (o.preview && !gdal::available())
        refuse("--preview: the picture of a repair needs a karven-fill built with GDAL");
    if (o.output_dir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*o.output_dir, ec))
            refuse("--output-dir '" + *o.output_dir + "' is not a folder");
    }
    JobPlan p;
    std::set<std::string> outputs;
    WritePlan files(o.overwrite);
    std::vector<bool> input_projection;
    // GDAL opens each input for the files it reads with it: thousands of tiles are opened on
    // every core before they are planned in their order.
    std::vector<std::optional<gdal::InputFiles>> gdal_files(o.inputs.size());
    for_each_index(o.inputs.size(), worker_count(), [&](std::size_t k) {
        if (!own_format_of(o.inputs[k]) && gdal::available())
            gdal_files[k] = gdal::files_of(o.inputs[k], o.open_options);
    });
    for (std::size_t k = 0; k < o.inputs.size(); k++) {
        const std::string &input = o.inputs[k];
        RepairJob job = plan_one(o, input);
        std::error_code canonical_error;
        const std::filesystem::path same = std::filesystem::weakly_canonical(job.output, canonical_error);
        if (!outputs.insert(canonical_error ? job.output : same.string()).second)
            refuse("two INPUTs would be written to '" + job.output + "'");
        job.replace = o.overwrite ? Replace::yes : Replace::no;
        input_projection.push_back(count_input(files, job, gdal_files[k]));
        p.jobs.push_back(std::move(job));
        p.places.push_back(gdal_files[k] ? std::optional(std::move(gdal_files[k]->place)) : std::nullopt);
    }
    if (o.guide)
        count_guide(files, *o.guide);
    // A mosaic is one grid, repaired by one rule: without --pits, the voids alone as soon as one of
    // its tiles is read through GDAL.
    if (o.mosaic && !o.pits)
        for (const RepairJob &job : p.jobs)
            if (job.pits == PitRule::voids)
                for (RepairJob &each : p.jobs)
                    each.pits = PitRule::voids;
    // Once every input is known: an output may not take the place of a later tile's input either.
    for (std::size_t k = 0; k < p.jobs.size(); k++)
        count_output(files, p.jobs[k], input_projection[k]);
    if (o.mosaic)
        files.write(mosaic_vrt_of(o), "the mosaic's VRT '" + mosaic_vrt_of(o) + "'", WritePlan::Kind::dem);
    if (o.mosaic && o.preview)
        files.write(preview_of(mosaic_vrt_of(o)), "the mosaic's preview '" + preview_of(mosaic_vrt_of(o)) + "'",
                    WritePlan::Kind::dem);
    if (o.report && *o.report != "-") {
        p.report_in_place = files.write(*o.report, "the report '" + *o.report + "'", WritePlan::Kind::report);
        p.report_replaces = o.overwrite && something_at(*o.report);
    }
    p.targets = files.written();
    return p;
}

} // namespace

std::string mosaic_vrt_of(const FillOptions &options)
{
    return (std::filesystem::path(options.output_dir.value_or(".")) / "mosaic.vrt").string();
}

JobPlan plan_jobs(const FillOptions &options)
{
    try {
        return plan(options);
    } catch (const UsageError &e) {
        JobPlan refused;
        refused.error = e.message;
        return refused;
    }
}

} // namespace karven::fill
