// Any bytes as a file of a mosaic's work folder, which the stages read damaged by design (a file
// cut short, altered, or left by another plan or version): each is read, or refused with a
// WorkError naming it. The first byte chooses the file and its plan's method; with its high bit,
// the rest is the payload of a well-framed file (the magic, the version, the plan's identity and
// a checksum that hold), so that the payload's own reading is reached.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mosaic_work.h"
#include "relief.h"

namespace {

using namespace karven;
using namespace karven::fill;

struct Folder {
    WorkFolder work;
    WorkPlan plan;
};

std::vector<std::string> &made()
{
    static std::vector<std::string> folders;
    return folders;
}

void remove_made()
{
    std::error_code ec;
    for (const std::string &folder : made())
        std::filesystem::remove_all(folder, ec);
}

// A work folder holding the plan of a mosaic of one tile of 4 x 4 cells, filled by `method`.
Folder folder_of(FillMethod method)
{
    char name[] = "/tmp/karven-work-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr)
        std::abort();
    if (made().empty())
        std::atexit(remove_made);
    made().push_back(name);
    WorkPlan plan;
    plan.folder = name;
    RepairJob job;
    job.input = "t.tif";
    job.output = "o.tif";
    job.method = method;
    plan.mosaic.tiles.jobs = {job};
    plan.mosaic.windows = {TileWindow{0, 0, 4, 4}};
    plan.mosaic.rows = 4;
    plan.mosaic.cols = 4;
    plan.mosaic.vrt = "mosaic.vrt";
    plan.mosaic.picture.longest_side = 16;
    Folder f{WorkFolder(name, Durability::scratch), plan};
    f.work.write_plan(plan);
    f.plan = f.work.read_plan();
    return f;
}

struct File {
    const char *kind;
    const char *name;
};

constexpr File files[] = {{"TILE", "tile-0.summary"}, {"JOIN", "join"},        {"PART", "tile-0.join"},
                          {"DONE", "tile-0.finished"}, {"PICT", "tile-0.picture"}, {"MEND", "mosaic.end"},
                          {"CMPL", "mosaic.complete"}, {"PLAN", "plan"}};

void read(const Folder &f, const File &file)
{
    const std::string kind = file.kind;
    if (kind == "TILE")
        f.work.read_summary(f.plan, 0);
    else if (kind == "JOIN")
        f.work.read_join(f.plan);
    else if (kind == "PART")
        f.work.read_part(f.plan, 0);
    else if (kind == "DONE")
        f.work.find_finished(f.plan, 0);
    else if (kind == "PICT")
        f.work.read_picture(f.plan, 0, BlockSums(4, 4, 16));
    else if (kind == "MEND")
        f.work.find_end(f.plan);
    else if (kind == "CMPL")
        f.work.complete(f.plan);
    else
        f.work.find_plan();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const Folder passes = folder_of(FillMethod::mean), solved = folder_of(FillMethod::harmonic);
    // A folder of its own for the plan's file, which the others are checked against.
    static const Folder plans = folder_of(FillMethod::mean);
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const File &file = files[choice % (sizeof files / sizeof files[0])];
    const bool is_plan = std::string(file.kind) == "PLAN";
    const Folder &f = is_plan ? plans : (choice & 0x40) != 0 ? solved : passes;
    std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((choice & 0x80) != 0)
        bytes = work_file_bytes(file.kind, WorkFolder::identity(f.plan), bytes);
    const std::string path = f.work.path() + "/" + file.name;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            std::abort();
    }
    try {
        read(f, file);
    } catch (const WorkError &) {
    }
    return 0;
}
