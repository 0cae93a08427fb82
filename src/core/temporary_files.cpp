#include "temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace karven {
namespace {

// A run holds a handful at once (an input descriptor being made, an output and its sidecars),
// a batch a handful for each tile being written, and a batch of many tiles at once more than any
// fixed number: the slots come in blocks, one more whenever every slot is taken. A block is never
// given back, so that the removal at the end can walk them while another thread adds one.
constexpr int slots_per_block = 1024;
struct SlotBlock {
    std::atomic<char *> slots[slots_per_block] = {};
    std::atomic<SlotBlock *> next{nullptr};
};

// The slots change under the lock, one registration at a time; the removal at the end only reads
// them, without the lock, which the thread it interrupted may hold.
SlotBlock registered;
std::mutex registry_lock;

// `visit` on every slot, in every block; async-signal-safe when `visit` is.
template <class Visit> void for_each_slot(Visit visit)
{
    for (SlotBlock *block = &registered; block != nullptr; block = block->next.load())
        for (std::atomic<char *> &slot : block->slots)
            if (visit(slot))
                return;
}

// Set by the removal at the end. A path taken out of its slot before the removal read the flag is
// one the removal cannot see any more, and may be freed; once set, a handler may be reading any.
std::atomic<bool> ending{false};

// Folders in a run's own folder go no deeper than this (a driver that writes a folder of folders).
constexpr int deepest = 8;

bool remove_entry(int folder, const char *name, int depth) noexcept;

// Everything in `name` (a folder in `parent`), then the folder itself; true when it is gone.
bool remove_folder(int parent, const char *name, int depth) noexcept
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        // Entries removed while the folder is listed may move others past the listing's position:
        // it is listed again as long as a listing removes something.
        for (bool removed = true; removed;) {
            removed = false;
            ::lseek(fd, 0, SEEK_SET);
            alignas(dirent64) char entries[2048];
            for (ssize_t n; (n = ::getdents64(fd, entries, sizeof entries)) > 0;)
                for (ssize_t at = 0; at < n;) {
                    const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
                    at += entry->d_reclen;
                    const char *entry_name = entry->d_name;
                    if (std::strcmp(entry_name, ".") != 0 && std::strcmp(entry_name, "..") != 0 &&
                        remove_entry(fd, entry_name, depth))
                        removed = true;
                }
        }
        ::close(fd);
    }
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool remove_entry(int folder, const char *name, int depth) noexcept
{
    if (::unlinkat(folder, name, 0) == 0)
        return true;
    return (errno == EISDIR || errno == EPERM) && depth < deepest && remove_folder(folder, name, depth + 1);
}

} // namespace

void register_temporary(const std::string &path)
{
    char *copy = ::strdup(path.c_str());
    if (copy == nullptr)
        return; // no memory for the name: the file is only left to its owner
    {
        const std::lock_guard<std::mutex> lock(registry_lock);
        std::atomic<char *> *free_slot = nullptr;
        SlotBlock *last = nullptr;
        for (SlotBlock *block = &registered; free_slot == nullptr && block != nullptr; block = block->next.load()) {
            auto *slot = std::find_if(std::begin(block->slots), std::end(block->slots),
                                      [](const auto &s) { return s.load() == nullptr; });
            if (slot != std::end(block->slots))
                free_slot = slot;
            last = block;
        }
        if (free_slot == nullptr) {
            auto *added = new (std::nothrow) SlotBlock;
            if (added == nullptr) {
                std::free(copy); // no memory for more slots: the file is only left to its owner
                return;
            }
            last->next.store(added);
            free_slot = &added->slots[0];
        }
        free_slot->store(copy);
    }
    // Made while the run was ending, perhaps after the removal went past its slot: it goes now.
    if (ending.load())
        remove_entry(AT_FDCWD, copy, 0);
}

void unregister_temporary(const std::string &path)
{
    char *held = nullptr;
    {
        const std::lock_guard<std::mutex> lock(registry_lock);
        for_each_slot([&](std::atomic<char *> &slot) {
            char *p = slot.load();
            if (p == nullptr || path != p)
                return false;
            slot.store(nullptr);
            held = p;
            return true;
        });
    }
    if (!ending.load())
        std::free(held);
}

void remove_temporaries() noexcept
{
    ending.store(true);
    for_each_slot([](std::atomic<char *> &slot) {
        if (const char *held = slot.load())
            remove_entry(AT_FDCWD, held, 0);
        return false;
    });
}

} // namespace karven
