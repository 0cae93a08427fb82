#include "karven_fill_binding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "fill_method.h"
#include "fill_run.h"
#include "gdal_raster.h"
#include "mosaic_work.h"
#include "pit_names.h"
#include "unit_conversion.h"

namespace py = pybind11;

namespace karven {
namespace {

// A stage runs from the folder where its plan was made: the process's current folder is put back
// once it ends. The stages of one process run one at a time (each takes every core anyway), so
// that none sees another's folder.
std::mutex one_run_at_a_time;

class CurrentFolderKept {
public:
    CurrentFolderKept() : fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error(std::string("the current folder cannot be opened: ") + std::strerror(errno));
    }
    ~CurrentFolderKept()
    {
        [[maybe_unused]] const int back = ::fchdir(fd_);
        ::close(fd_);
    }
    CurrentFolderKept(const CurrentFolderKept &) = delete;
    CurrentFolderKept &operator=(const CurrentFolderKept &) = delete;

private:
    int fd_;
};

py::tuple run_fill(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    int status = fill::status_failed;
    {
        const py::gil_scoped_release free_python;
        const std::lock_guard<std::mutex> lock(one_run_at_a_time);
        try {
            const CurrentFolderKept kept;
            const gdal::ProgramsGdalConfigKept programs_config;
            status = fill::run_fill(args, out, err, false);
        } catch (const std::bad_alloc &) {
            err << "karven-fill: not enough memory\n";
        } catch (const std::exception &e) {
            err << "karven-fill: an internal error stopped the run: " << e.what() << "\n";
        }
    }
    return py::make_tuple(status, out.str(), err.str());
}

std::optional<std::string> mosaic_report(const std::string &work)
{
    const py::gil_scoped_release free_python;
    const fill::WorkFolder folder(work);
    const fill::WorkPlan plan = folder.read_plan();
    if (!folder.complete(plan))
        return std::nullopt;
    const auto end = folder.find_end(plan);
    return end ? std::optional<std::string>(end->text) : std::nullopt;
}

} // namespace

void add_karven_fill(py::module_ &m)
{
    // The program that imports the module may use GDAL itself (rasterio, GDAL's bindings): its
    // settings and its handler of GDAL's messages stay its own.
    gdal::leave_gdal_settings_to_program();
    // The names the keywords take, from the tables that karven-fill parses and prints.
    const auto names_of = [](const auto &table) {
        py::tuple names(table.size());
        for (std::size_t k = 0; k < table.size(); k++)
            names[k] = py::str(table[k].name);
        return names;
    };
    m.attr("_fill_method_names") = names_of(fill_methods);
    m.attr("_pit_rule_names") = names_of(named_pit_rules);
    m.attr("_unit_names") = names_of(named_units);
    m.def("_run_fill", &run_fill, py::arg("args"),
          "A run of karven-fill with `args` (without the program's name) in this process: (exit status, "
          "standard output, standard error).");
    m.def("_mosaic_report", &mosaic_report, py::arg("work"),
          "The report's text of the mosaic repaired through the work folder `work`, once it has ended; "
          "else None. Raises RuntimeError when the folder holds no plan that can be read.");
}

} // namespace karven
