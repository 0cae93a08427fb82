#pragma once
// Routes the notice of frusmatrice (a line and a key press) to whoever runs the program: the
// dialogue installs its own for the length of a run, tests install a recorder.
#include <functional>

namespace karven {

using ReleaseNotice = std::function<void(int nb_lig)>;

// Installs a notice for the current thread for the lifetime of the scope, then puts back the last.
class ReleaseNoticeScope {
public:
    explicit ReleaseNoticeScope(ReleaseNotice notice);
    ~ReleaseNoticeScope();
    ReleaseNoticeScope(const ReleaseNoticeScope &) = delete;
    ReleaseNoticeScope &operator=(const ReleaseNoticeScope &) = delete;

private:
    ReleaseNotice previous_;
};

} // namespace karven
