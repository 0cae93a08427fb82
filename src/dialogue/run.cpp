#include "run.h"

#include <new>
#include <string>

#include "errors.h"
#include "printable.h"
#include "release_notice.h"
#include "stages.h"

namespace karven {
namespace {

int fail(Console &con, const char *message)
{
    con.out.flush();
    con.err << "\nkarven: " << printable(message) << "\n";
    con.err.flush();
    pause(con);
    return 1;
}

} // namespace

int run(Console &con, const std::string &base_directory)
{
    ReleaseNoticeScope notice([&con](int nb_lig) {
        say(con, "\n NbLig en frusmatrice " + std::to_string(nb_lig) + " ");
        pause(con);
    });
    ProgramState s;
    s.base = base_directory;
    try {
        try {
            opening(con, s);
            treatment(con, s);
            deliver(con);
            return 0;
        } catch (const RunEnd &end) {
            deliver(con);
            return end.status;
        }
    } catch (const InputEnded &) {
        con.out.flush();
        con.err << "\nkarven: the answers ended before the last question was answered; no output was written\n";
        return 1;
    } catch (const std::bad_alloc &) {
        return fail(con, "not enough memory");
    } catch (const std::runtime_error &e) {
        // FormatError, AllocationError and OutputError carry their whole message.
        return fail(con, e.what());
    } catch (const InternalError &e) {
        // A defect of the program's own, told as such: no file or answer of the user's is to blame.
        return fail(con, ("an internal error stopped the run: " + std::string(e.what())).c_str());
    }
}

} // namespace karven
