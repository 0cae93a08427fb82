#pragma once
// A whole run in-process: answers from a string, the dialogue and the failures into strings, key
// presses counted, files in a fresh temporary folder that serves as the base directory.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace karven::testing {

// The words of a line, split at white space: answers, or a command line's arguments.
inline std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    return w;
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "karven-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::string base() const { return path_.string() + "/"; }

    void write(const std::string &relative, const std::string &content) const
    {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    std::string read(const std::string &relative) const
    {
        std::ifstream in(path_ / relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool exists(const std::string &relative) const { return std::filesystem::exists(path_ / relative); }

    // Every file under the folder, for checking that nothing else was left behind.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path_))
            if (entry.is_regular_file())
                names.push_back(std::filesystem::relative(entry.path(), path_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every file and folder in it, hidden ones too: what a run left behind.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path_))
            names.push_back(entry.path().lexically_relative(path_).string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

struct SessionResult {
    int status = 0;
    std::string out;
    std::string err;
    int key_presses = 0;
};

// The text with the seconds of the filling's summary taken out, so that it compares whole.
inline std::string without_seconds(const std::string &text)
{
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9][0-9] s\n"), "T s\n");
}

inline SessionResult run_session(const TempFolder &folder, const std::string &answers)
{
    std::istringstream in(answers);
    std::ostringstream out, err;
    SessionResult result;
    Console con{in, out, err, [&result] { result.key_presses++; }};
    result.status = run(con, folder.base());
    result.out = out.str();
    result.err = err.str();
    return result;
}

} // namespace karven::testing
