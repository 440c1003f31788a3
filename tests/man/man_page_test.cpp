// The man pages against the programs: every option a program's --help lists is on its page,
// every option the converter's source reads is in its --help, and each page lists the exit
// statuses once. A new option then cannot be missing from the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path MAN_DIR{TREVANIX_MAN_DIR};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// What `program --help` prints, run offscreen and in the C locale.
std::string help_of(const std::string& program) {
    const std::string command =
        "QT_QPA_PLATFORM=offscreen LC_ALL=C '" + program + "' --help 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

// The options that a help text lists: the "-x" and "--name" words at the start of its option
// lines ("  -h, --help   show ...", "  --profile NAME ...").
std::set<std::string> listed_options(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        if (line.rfind("  -", 0) != 0) continue;
        for (std::string word; words >> word && word.front() == '-';) {
            while (!word.empty() && (word.back() == ',' || word.back() == ';')) word.pop_back();
            options.insert(word);
        }
    }
    return options;
}

// The text of a man page source without the escapes of minus signs, fonts and hyphenation.
std::string man_text(const fs::path& page) {
    std::string text = read_text(page);
    static const std::regex escapes(R"(\\f[BIRP]|\\%|\\&)");
    text = std::regex_replace(text, escapes, "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// Whether `text` holds `option` as a word of its own ("-h" is not found in "--help").
bool names_option(const std::string& text, const std::string& option) {
    const auto part_of_name = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    for (std::size_t at = text.find(option); at != std::string::npos;
         at = text.find(option, at + 1)) {
        const std::size_t end = at + option.size();
        if ((at == 0 || !part_of_name(text[at - 1])) &&
            (end == text.size() || !part_of_name(text[end])))
            return true;
    }
    return false;
}

void expect_page_lists_help(const std::string& program, const fs::path& page) {
    if (!fs::exists(page)) GTEST_SKIP() << "no man page at " << page << " (help2man missing?)";
    const std::set<std::string> options = listed_options(help_of(program));
    ASSERT_GE(options.size(), 2u) << "no options read from " << program << " --help";
    const std::string text = man_text(page);
    for (const std::string& option : options)
        EXPECT_TRUE(names_option(text, option)) << page.filename() << " lacks " << option;
}

TEST(ManPages, TheConverterPageListsEveryOptionOfItsHelp) {
    expect_page_lists_help(TREVANIX_CLI, MAN_DIR / "trevanix-cli.1");
}

#if defined(TREVANIX_EXE)
TEST(ManPages, TheWizardPageListsEveryOptionOfItsHelp) {
    expect_page_lists_help(TREVANIX_EXE, MAN_DIR / "trevanix.1");
}
#endif

// The converter's page is written from its --help: an option that the program reads but its
// help does not list would be missing from both.
TEST(ManPages, TheConverterHelpListsEveryOptionItsSourceNames) {
    const std::set<std::string> listed = listed_options(help_of(TREVANIX_CLI));
    // A string literal that is an option name and nothing else: "-q", "--keep-all".
    static const std::regex literal(R"re("(--?[a-z][a-z0-9-]*)")re");
    std::size_t named = 0;
    for (const auto& entry : fs::recursive_directory_iterator(TREVANIX_CLI_SOURCES)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string source = read_text(entry.path());
        for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) {
            ++named;
            EXPECT_TRUE(listed.count((*it)[1].str()))
                << (*it)[1].str() << " (" << entry.path().filename() << ") is not in --help";
        }
    }
    EXPECT_GT(named, 10u) << "no option names found in " << TREVANIX_CLI_SOURCES;
}

// Once, as a section of its own: the converter's help ends with a short paragraph on them,
// which its page leaves out.
TEST(ManPages, ExitStatusesAreListedOnce) {
    for (const char* name : {"trevanix-cli.1", "trevanix.1"}) {
        SCOPED_TRACE(name);
        if (!fs::exists(MAN_DIR / name)) continue;
        const std::string text = man_text(MAN_DIR / name);
        static const std::regex section(R"re(\n\.SH "?EXIT STATUS"?\n)re");
        const auto sections = std::distance(std::sregex_iterator(text.begin(), text.end(), section),
                                            std::sregex_iterator());
        EXPECT_EQ(sections, 1);
        EXPECT_EQ(text.find("Exit status:"), std::string::npos);
    }
}

}  // namespace
