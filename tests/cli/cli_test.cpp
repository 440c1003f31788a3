// trevanix-cli as a script sees it: exit codes, what reaches stdout and stderr, the files
// it writes, and what it leaves alone when it fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "adiflib/adif.h"

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "drives the program through a POSIX shell";
#endif
        dir_ = fs::temp_directory_path() /
               ("trevanix-cli-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string& name) const {
        return dir_ / name;
    }

    Outcome run(const std::vector<std::string>& args) const {
        std::string cmd = quote(TREVANIX_CLI);
        for (const std::string& a : args) cmd += " " + quote(a);
        cmd +=
            " >" + quote(path("stdout.txt").string()) + " 2>" + quote(path("stderr.txt").string());
        const int status = std::system(cmd.c_str());
        Outcome r;
#if defined(_WIN32)
        r.exit_code = status;
#else
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        r.out = read_bytes(path("stdout.txt"));
        r.err = read_bytes(path("stderr.txt"));
        fs::remove(path("stdout.txt"));
        fs::remove(path("stderr.txt"));
        return r;
    }

    // Every entry of the test folder, to show that nothing was left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

const std::string LOG =
    "Exported log\n<ADIF_VER:5>3.1.4\n<PROGRAMID:4>Test\n<EOH>\n"
    "<call:4>W1AW <qso_date:10>2024-01-02 <time_on:5>12:34 <NAME:4>José <APP_X_Y:1>1 <EOR>\n"
    "<CALL:5>K1ABC <EOR>\n";

const std::string GENERIC_OUTPUT =
    "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:8>TREVANIX\n"
    "<PROGRAMVERSION:5>1.1.0\n<EOH>\n"
    "<CALL:4>W1AW\n<QSO_DATE:8>20240102\n<TIME_ON:4>1234\n<NAME:4>José\n<EOR>\n"
    "<CALL:5>K1ABC\n<EOR>\n";

TEST_F(CliTest, ConvertsAndLogsEachCoreLineToStderr) {
    write_bytes(path("in.adi"), LOG);
    const Outcome r =
        run({"--profile", "generic", path("in.adi").string(), path("out.adi").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(path("out.adi")), GENERIC_OUTPUT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[INFO] Totale record stimati (conteggio <EOR>): 2\n"
              "[WARNING] Record 2: manca CALL o QSO_DATE\n");
}

TEST_F(CliTest, QuietPrintsNothing) {
    write_bytes(path("in.adi"), LOG);
    const Outcome r =
        run({"-q", "--profile=generic", path("in.adi").string(), path("out.adi").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(path("out.adi")), GENERIC_OUTPUT);
}

TEST_F(CliTest, ProfileDefaultsToTheSuggestion) {
    // A file that names the other program's logbook suggests log4om.
    write_bytes(path("in.adi"), "Ham Radio Deluxe export\n<EOH>\n<CALL:4>W1AW<SFI:3>120<EOR>\n");
    const Outcome r = run({"-q", path("in.adi").string(), path("out.adi").string(), "--report-txt",
                           path("r.txt").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(read_bytes(path("r.txt")).find("\nProfilo: log4om\n"), std::string::npos);
    EXPECT_NE(read_bytes(path("out.adi")).find("<SFI:3>120\n"), std::string::npos);
}

TEST_F(CliTest, ReportsMatchTheCoreFormats) {
    write_bytes(path("in.adi"), LOG);
    const std::string out = path("out.adi").string();
    const Outcome r =
        run({"-q", "--profile", " HRD ", "--keep-all", "--report-txt", path("report").string(),
             "--report-json", path("report.data").string(), path("in.adi").string(), out});
    ASSERT_EQ(r.exit_code, 0);
    auto converted = adif::convert_stream(LOG, "hrd", true, std::nullopt, "TREVANIX", "1.1.0");
    // Used as given: no extension is added to either report name.
    EXPECT_EQ(read_bytes(path("report")), adif::report_text(converted.report, out));
    EXPECT_EQ(read_bytes(path("report.data")), adif::report_json(converted.report));
}

TEST_F(CliTest, ForcedVersionIsUsedAsGivenAndEmptyMeansNotForced) {
    write_bytes(path("in.adi"), LOG);
    struct Case {
        std::string value;
        std::string expected_line;
    };
    for (const Case& c :
         {Case{" 3.1.6 ", "<ADIF_VER:7> 3.1.6 \n"}, Case{"", "<ADIF_VER:5>3.1.4\n"}}) {
        const Outcome r =
            run({"-q", "--adif-ver", c.value, path("in.adi").string(), path("out.adi").string()});
        ASSERT_EQ(r.exit_code, 0) << c.value;
        EXPECT_NE(read_bytes(path("out.adi")).find(c.expected_line), std::string::npos) << c.value;
    }
}

TEST_F(CliTest, OutputMayReplaceTheInput) {
    write_bytes(path("log.adi"), LOG);
    const Outcome r =
        run({"-q", "--profile", "generic", path("log.adi").string(), path("log.adi").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(path("log.adi")), GENERIC_OUTPUT);
    EXPECT_EQ(entries(), std::vector<std::string>{"log.adi"});
}

TEST_F(CliTest, InvalidProfileFailsAndWritesNothing) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("out.adi"), "precious");
    const Outcome r =
        run({"--profile", "n1mm", "--report-txt", path("r.txt").string(), "--report-json",
             path("r.json").string(), path("in.adi").string(), path("out.adi").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Profilo non valido\n");
    EXPECT_EQ(read_bytes(path("out.adi")), "precious");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.adi", "out.adi"}));
}

TEST_F(CliTest, FileFailuresNameTheFileAndTheReason) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("out.adi"), "precious");
    write_bytes(path("plain-file"), "x");
    struct Case {
        std::string input;
        std::string output;
        std::string expected_err;
    };
    const Case cases[] = {
        {path("missing.adi").string(), path("out.adi").string(),
         "cannot read '" + path("missing.adi").string() + "': No such file or directory\n"},
        {dir_.string(), path("out.adi").string(),
         "cannot read '" + dir_.string() + "': Is a directory\n"},
        {path("in.adi").string(), path("no-such-folder/out.adi").string(),
         "cannot write '" + path("no-such-folder/out.adi").string() +
             "': No such file or directory\n"},
        {path("in.adi").string(), path("plain-file/out.adi").string(),
         "cannot write '" + path("plain-file/out.adi").string() + "': Not a directory\n"},
        {path("in.adi").string(), dir_.string(),
         "cannot write '" + dir_.string() + "': Is a directory\n"},
    };
    for (const Case& c : cases) {
        const Outcome r = run({"-q", "--report-txt", path("r.txt").string(), c.input, c.output});
        EXPECT_EQ(r.exit_code, 1) << c.input << " -> " << c.output;
        EXPECT_EQ(r.err, c.expected_err);
        EXPECT_EQ(read_bytes(path("out.adi")), "precious");
        EXPECT_EQ(entries(), (std::vector<std::string>{"in.adi", "out.adi", "plain-file"}))
            << "a failed run leaves no file behind";
    }
}

TEST_F(CliTest, ReplacesWhatASymbolicLinkPointsTo) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("target.adi"), "old");
    fs::create_symlink(path("target.adi"), path("link.adi"));
    const Outcome r =
        run({"-q", "--profile", "generic", path("in.adi").string(), path("link.adi").string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(path("link.adi")));
    EXPECT_EQ(read_bytes(path("target.adi")), GENERIC_OUTPUT);
}

TEST_F(CliTest, KeepsThePermissionsOfAReplacedFile) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("out.adi"), "old");
    fs::permissions(path("out.adi"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(run({"-q", path("in.adi").string(), path("out.adi").string()}).exit_code, 0);
    EXPECT_EQ(fs::status(path("out.adi")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"only-one.adi"},
        {"a.adi", "b.adi", "c.adi"},
        {"--frobnicate", "a.adi", "b.adi"},
        {"a.adi", "b.adi", "--profile"},
    };
    for (const auto& args : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("usage: trevanix-cli [options] INPUT OUTPUT"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CliTest, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("usage: trevanix-cli [options] INPUT OUTPUT\n", 0), 0u);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "trevanix-cli 1.1.0\n");
}

TEST_F(CliTest, FileNamesAfterDoubleDashAreNotOptions) {
    write_bytes(path("-in.adi"), LOG);
    const fs::path old = fs::current_path();
    fs::current_path(dir_);
    const Outcome r = run({"-q", "--profile", "generic", "--", "-in.adi", "-out.adi"});
    fs::current_path(old);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(path("-out.adi")), GENERIC_OUTPUT);
}

}  // namespace
