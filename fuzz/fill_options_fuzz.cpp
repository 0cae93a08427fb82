// Any bytes as karven-fill's command line (arguments separated by line ends): options or a usage
// error, never anything else; a plan touches no file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fill_options.h"
#include "job_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t k = 0; k < size; k++) {
        if (data[k] == '\n')
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[k]);
    }
    const karven::fill::ParsedCommandLine parsed = karven::fill::parse_command_line(args);
    if (!parsed.options) {
        if (!parsed.error.starts_with("karven-fill: ") || !parsed.error.ends_with("; try 'karven-fill --help'"))
            __builtin_trap();
        return 0;
    }
    const karven::fill::FillOptions &o = *parsed.options;
    if (o.help || o.version)
        return 0;
    if (o.inputs.empty() || o.output.has_value() == o.output_dir.has_value())
        __builtin_trap();
    const karven::fill::JobPlan plan = karven::fill::plan_jobs(o);
    if (plan.error.empty() && plan.jobs.size() != o.inputs.size())
        __builtin_trap();
    return 0;
}
