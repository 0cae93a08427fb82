// The manual page docs/karven-fill.1 against the program it describes: its OPTIONS name every option
// that karven-fill --help names, under every name, and no other; its header carries the version
// karven-fill tells; its exit statuses are the four the program has; and groff renders it without
// a warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "help_names.h"
#include "programs.h"

namespace karven {
namespace {

using testing::ProgramRun;
using testing::run_in_folder;
using testing::run_karven_fill;
using testing::TempFolder;

const std::filesystem::path manual_page =
    std::filesystem::path(KARVEN_SAMPLE).parent_path().parent_path() / "docs/karven-fill.1";

std::string manual_page_text()
{
    std::ifstream in(manual_page, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A line of roff as it reads: the font changes gone, the escaped minus and quote as they print.
std::string plain(const std::string &roff)
{
    std::string text;
    for (std::size_t k = 0; k < roff.size(); ++k) {
        if (roff[k] != '\\' || k + 1 == roff.size()) {
            text += roff[k];
        } else if (roff[k + 1] == 'f' && k + 2 < roff.size()) {
            k += 2;
        } else if (roff[k + 1] == '-') {
            text += '-';
            ++k;
        } else if (roff.compare(k, 4, "\\(aq") == 0) {
            text += '\'';
            k += 3;
        } else {
            text += roff[k];
        }
    }
    return text;
}

// The lines of section `name` (from ".SH name" to the next ".SH"), each as it stands.
std::vector<std::string> section_lines(const std::string &page, const std::string &name)
{
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SH "))
            inside = line == ".SH " + name;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// The tags of a section's list: the line after each ".TP", as it reads.
std::vector<std::string> tags_of(const std::vector<std::string> &lines)
{
    std::vector<std::string> tags;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        if (lines[k] == ".TP")
            tags.push_back(plain(lines[k + 1]));
    return tags;
}

// The names the OPTIONS tags give, read as --help's lines are: "-f, --of, -of FORMAT" names three.
std::set<std::string> names_in_manual_page(const std::string &page)
{
    std::string as_help;
    for (const std::string &tag : tags_of(section_lines(page, "OPTIONS")))
        as_help += "  " + tag + "\n";
    return testing::names_in_help(as_help);
}

TEST(ManualPage, OptionsAreThoseOfHelp)
{
    TempFolder folder;
    const ProgramRun help = run_karven_fill(folder, "--help");
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> in_help = testing::names_in_help(help.out);
    ASSERT_GT(in_help.size(), 20u);
    EXPECT_EQ(names_in_manual_page(manual_page_text()), in_help);
}

TEST(ManualPage, ReadsTagsAsHelpReadsItsLines)
{
    const std::string page = ".SH OPTIONS\n.TP\n\\fB\\-f\\fR, \\fB\\-\\-of\\fR \\fIDRIVER\\fR\ntext \\fB\\-\\-not\\-a\\-tag\\fR\n"
                             ".TP\n\\fB\\-\\-suffix \\(aq\\(aq\\fR\n.SH EXIT STATUS\n.TP\n.B 0\n";
    EXPECT_EQ(names_in_manual_page(page), (std::set<std::string>{"-f", "--of", "--suffix"}));
}

TEST(ManualPage, HeaderCarriesTheVersionOfKarvenFill)
{
    TempFolder folder;
    const ProgramRun version = run_karven_fill(folder, "--version");
    ASSERT_EQ(version.status, 0) << version.err;
    ASSERT_TRUE(version.out.starts_with("karven-fill ")) << version.out;
    const std::string number = version.out.substr(12, version.out.find('\n') - 12);
    const std::string page = manual_page_text();
    const std::string header = page.substr(0, page.find('\n'));
    EXPECT_TRUE(header.starts_with(".TH KARVEN-FILL 1 ")) << header;
    EXPECT_NE(header.find("\"karven " + number + "\""), std::string::npos) << header << " is not of " << number;
}

TEST(ManualPage, ExitStatusesAreTheFourOfHelp)
{
    TempFolder folder;
    const ProgramRun help = run_karven_fill(folder, "--help");
    ASSERT_EQ(help.status, 0) << help.err;
    std::vector<std::string> in_help;
    std::istringstream lines(help.out.substr(help.out.find("\nExit status:\n")));
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 4 && line.starts_with("  ") && line[2] >= '0' && line[2] <= '9' && line[3] == ' ')
            in_help.push_back(line.substr(2, 1));
    std::vector<std::string> in_page;
    const std::vector<std::string> section = section_lines(manual_page_text(), "EXIT STATUS");
    for (std::size_t k = 0; k + 1 < section.size(); ++k)
        if (section[k] == ".TP" && section[k + 1].starts_with(".B "))
            in_page.push_back(section[k + 1].substr(3));
    ASSERT_EQ(in_help, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(in_page, in_help);
}

TEST(ManualPage, GroffRendersItWithoutWarnings)
{
    TempFolder folder;
    if (run_in_folder(folder, "groff -v").status != 0)
        GTEST_SKIP() << "no groff (groff-base) to render the page";
    const ProgramRun rendered = run_in_folder(folder, "groff -man -ww -z '" + manual_page.string() + "'");
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.err, "");
}

} // namespace
} // namespace karven
