#include "temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace karven {
namespace {

// A run holds a handful at once (an input descriptor being made, an output and its sidecars),
// a batch a handful for each tile being written.
constexpr int slots = 1024;
std::atomic<char *> registered[slots];

} // namespace

void register_temporary(const std::string &path)
{
    char *copy = ::strdup(path.c_str());
    for (auto &slot : registered) {
        char *empty = nullptr;
        if (slot.compare_exchange_strong(empty, copy))
            return;
    }
    std::free(copy); // more than a run ever holds: this one is only left to its owner
}

void unregister_temporary(const std::string &path)
{
    for (auto &slot : registered) {
        char *held = slot.load();
        if (held != nullptr && path == held && slot.compare_exchange_strong(held, nullptr)) {
            std::free(held);
            return;
        }
    }
}

void remove_temporaries() noexcept
{
    // Files first, then the folders that held them.
    for (auto &slot : registered)
        if (char *held = slot.load())
            ::unlink(held);
    for (auto &slot : registered)
        if (char *held = slot.exchange(nullptr))
            ::rmdir(held);
}

} // namespace karven
