// What the README shows and says of the repository holds: its picture of the bundled sample's
// repair is what karven-fill --preview draws for it, byte for byte (tools/make_preview.sh makes it
// anew and finds it the same), the packages it says the scripts install are setup's, and its links,
// and those of the pages in docs/, name files and headings that are there. The manual page's options are
// checked against --help in manual_page_test.cpp.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gdal_raster.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_karven_fill;
using testing::TempFolder;

const std::filesystem::path repository = std::filesystem::path(KARVEN_SAMPLE).parent_path().parent_path();

std::string bytes_of(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The words of `text` from just after `start` to the next `end`; none when `start` is not there.
std::vector<std::string> words_between(const std::string &text, const std::string &start, char end)
{
    const std::size_t from = text.find(start);
    if (from == std::string::npos)
        return {};
    const std::size_t first = from + start.size();
    std::istringstream words(text.substr(first, text.find(end, first) - first));
    std::vector<std::string> list;
    for (std::string word; words >> word;)
        list.push_back(word);
    return list;
}

TEST(Readme, PackagesAreThoseSetupInstalls)
{
    const std::vector<std::string> installed =
        words_between(bytes_of(repository / "tools/setup.sh"), "\npackages=(", ')');
    ASSERT_GT(installed.size(), 3u);
    EXPECT_EQ(words_between(bytes_of(repository / "README.md"), "they install `", '`'), installed);
}

// A Markdown link to a file of the repository: the file (empty for the page itself) and the
// heading it points to, if any.
struct FileLink {
    std::string file;
    std::string anchor;
    bool operator==(const FileLink &) const = default;
};

// The links of `text` that name no web address: each `](file#anchor)`.
std::vector<FileLink> file_links(const std::string &text)
{
    std::vector<FileLink> links;
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
        const std::size_t close = text.find(')', at + 2);
        if (close == std::string::npos)
            break;
        const std::string target = text.substr(at + 2, close - at - 2);
        if (target.empty() || target.find("://") != std::string::npos)
            continue;
        const std::size_t hash = target.find('#');
        links.push_back({target.substr(0, hash), hash == std::string::npos ? "" : target.substr(hash + 1)});
    }
    return links;
}

// The anchors of a Markdown page's headings, as GitHub makes them: in lower case, spaces as '-',
// every other sign but '-' and '_' left out.
std::set<std::string> heading_anchors(const std::string &page)
{
    std::set<std::string> anchors;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#"))
            continue;
        std::string anchor;
        for (const char c : line.substr(line.find_first_not_of('#')))
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            else if (c == ' ')
                anchor += '-';
        anchors.insert(anchor.substr(anchor.find_first_not_of('-')));
    }
    return anchors;
}

TEST(Readme, LinksAndAnchorsReadAsGitHubReadsThem)
{
    EXPECT_EQ(file_links("see [a](docs/a.md), [b](b.md#part), [c](#here), [d](https://x.org/d.md) and ![e](e.png)"),
              (std::vector<FileLink>{{"docs/a.md", ""}, {"b.md", "part"}, {"", "here"}, {"e.png", ""}}));
    EXPECT_EQ(heading_anchors("# karven\n\ntext # no\n## `karven.fill`: one array\n### Files, signals (and more)\n"),
              (std::set<std::string>{"karven", "karvenfill-one-array", "files-signals-and-more"}));
}

// Every link of the README and of the pages in docs/ names a file that is there, from the folder
// of the page that holds it, and a heading of the page it names; and the README links to every
// page.
TEST(Readme, LinksNameFilesAndHeadingsThatExist)
{
    std::vector<std::filesystem::path> pages{repository / "README.md"};
    for (const auto &entry : std::filesystem::directory_iterator(repository / "docs"))
        pages.push_back(entry.path());
    std::set<std::filesystem::path> linked_from_readme;
    for (const std::filesystem::path &page : pages) {
        if (page.extension() != ".md")
            continue;
        for (const FileLink &link : file_links(bytes_of(page))) {
            const std::filesystem::path file =
                link.file.empty() ? page : (page.parent_path() / link.file).lexically_normal();
            EXPECT_TRUE(std::filesystem::exists(file)) << page << " links to " << link.file << ", which is not there";
            if (!link.anchor.empty() && file.extension() == ".md") {
                EXPECT_TRUE(heading_anchors(bytes_of(file)).contains(link.anchor))
                    << page << " links to #" << link.anchor << " of " << file << ", which has no such heading";
            }
            if (page.filename() == "README.md")
                linked_from_readme.insert(file);
        }
    }
    for (const std::filesystem::path &page : pages) {
        if (page.filename() != "README.md") {
            EXPECT_TRUE(linked_from_readme.contains(page.lexically_normal())) << "the README does not link to " << page;
        }
    }
}

TEST(Readme, PictureOfTheSampleIsWhatKarvenFillDraws)
{
    if (!gdal::available())
        GTEST_SKIP() << "karven-fill is built without GDAL: it draws no picture";
    const std::filesystem::path committed = repository / "data/alexandria_dtm_demo_preview.png";
    TempFolder folder;
    // The input's name is in the picture's text: the same as in the script's run.
    folder.write("data/alexandria_dtm_demo.asc", testing::sample_text());
    std::filesystem::create_directories(folder.path() / "preview");
    const ProgramRun r =
        run_karven_fill(folder, "-q --preview data/alexandria_dtm_demo.asc preview/alexandria_dtm_demo_preview.asc");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string drawn = folder.read("preview/alexandria_dtm_demo_preview.png");
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(drawn == bytes_of(committed)) << committed << " is not what karven-fill --preview draws: "
                                              << "bash tools/make_preview.sh makes it anew";
}

} // namespace
} // namespace karven
