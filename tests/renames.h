#pragma once
// The names that files take in a folder, in the order they take them, as the system tells them.
#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace karven::testing {

class Renames {
public:
    explicit Renames(const std::string &folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), watch_(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO))
    {
    }
    ~Renames() { ::close(fd_); }
    Renames(const Renames &) = delete;
    Renames &operator=(const Renames &) = delete;

    bool watching() const { return fd_ >= 0 && watch_ >= 0; }

    // The names files were renamed to since the last call.
    std::vector<std::string> seen()
    {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return names;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    int watch_;
};

} // namespace karven::testing
