// trevanix-cli as a script sees it: exit codes, what reaches stdout and stderr, the files
// it writes, and what it leaves alone when it fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <spawn.h>
#include <csignal>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#endif

#include "adiflib/adif.h"

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string, not as an error. Tests that
// must tell a missing file from an empty one therefore ask fs::exists or entries() as well.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The stream is closed when the function returns, so a program
// started afterwards sees the whole content; binary mode keeps line ends and stray bytes as given.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Wraps an argument in single quotes for a POSIX shell, where nothing inside them is special. A
// quote in the text closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. The tests depend on this for values with spaces, angle brackets and line breaks.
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

// What one finished run left: its status and the full bytes of both output streams, read before
// the capture files are removed.
struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
};

// Gives each test a folder of its own and a way to run the program through the shell. A test
// writes its inputs with path() and write_bytes(), calls run(), then compares the Outcome, the
// files and, through entries(), the list of names left in the folder.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "drives the program through a POSIX shell";
#endif
        // The test's name is part of the folder's name, so two tests of this fixture do not share
        // one. Clearing it first matters because an interrupted run may have left files there,
        // which would upset the tests that compare entries().
        dir_ = fs::temp_directory_path() /
               ("trevanix-cli-test-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code the removal reports failure without throwing, so a cleanup that does
        // not succeed does not fail a test that passed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string& name) const {
        return dir_ / name;
    }

    // Runs the program with `args`; `prefix` is shell text put before the command (a limit,
    // another user), `stdin_from` a file given as standard input.
    Outcome run(const std::vector<std::string>& args, const std::string& prefix = "",
                const std::string& stdin_from = "") const {
        // The prefix goes in unquoted, so it can hold shell syntax: "ulimit -f 4; " sets a limit
        // for what follows, and "cat file | " feeds the program through a pipe. It must bring its
        // own trailing space or separator. The arguments are quoted one by one, so none of them is
        // split or expanded.
        std::string cmd = prefix + quote(program_);
        for (const std::string& a : args) cmd += " " + quote(a);
        if (!stdin_from.empty()) cmd += " <" + quote(stdin_from);
        // The redirections stand last, so after a pipe prefix they belong to the program, not to
        // the command that feeds it. The shell opens the two files itself, before a prefix such as
        // setpriv changes the user, so an ordinary user needs no right to write in the test
        // folder.
        cmd +=
            " >" + quote(path("stdout.txt").string()) + " 2>" + quote(path("stderr.txt").string());
        const int status = std::system(cmd.c_str());
        Outcome r;
#if defined(_WIN32)
        r.exit_code = status;
#else
        // The status is the shell's, which passes on the exit code of its last command. A shell
        // that did not exit normally gives -1, a value that no expected exit code can equal.
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        r.out = read_bytes(path("stdout.txt"));
        r.err = read_bytes(path("stderr.txt"));
        // The capture files live in the test folder, so they must go before entries() is called;
        // otherwise a comparison of the folder's content would find two files that the program did
        // not write.
        fs::remove(path("stdout.txt"));
        fs::remove(path("stderr.txt"));
        return r;
    }

    // Writes big.adi: `records` records, long enough to catch the program while it writes.
    void write_big_log(int records) const {
        // One record takes 83 bytes, so 1,500,000 of them make about 124.5 MB and 300,000 about 25
        // MB. The name declares 4, its length in characters, though its UTF-8 form has 5 bytes.
        std::string big = "<ADIF_VER:5>3.1.6<EOH>\n";
        const std::string record =
            "<CALL:6>IK1AAA<QSO_DATE:8>20240105<TIME_ON:6>120000<MY_LAT:3>abc<NAME:4>Jörg<EOR>\n";
        // The header line takes 23 bytes, so the extra 64 cover it and the text grows without
        // being moved to a larger buffer.
        big.reserve(record.size() * static_cast<std::size_t>(records) + 64);
        for (int i = 0; i < records; ++i) big += record;
        write_bytes(path("big.adi"), big);
    }

    // Every entry of the test folder, to show that nothing was left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // A directory iterator returns names in no set order. Sorting makes the result comparable
        // with a list, which the tests must therefore write in sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    // Two tests point this at a copy of the program that an ordinary user can run. run() reads it
    // at each call, so it has to be set before the call and set back afterwards for runs that need
    // the built program.
    std::string program_ = TREVANIX_CLI;
};

// The first record carries what a conversion has to tidy: lower-case tags, a date with dashes, a
// time with a colon, an application field and a name whose length counts characters. The second
// has a CALL but no QSO_DATE, which is the source of the one warning that tests expect from this
// log.
const std::string LOG =
    "Exported log\n<ADIF_VER:5>3.1.4\n<PROGRAMID:4>Test\n<EOH>\n"
    "<call:4>W1AW <qso_date:10>2024-01-02 <time_on:5>12:34 <NAME:4>José <APP_X_Y:1>1 <EOR>\n"
    "<CALL:5>K1ABC <EOR>\n";

// What the generic profile makes of LOG: the preamble and program name are replaced, while the
// log's own version 3.1.4 stays. The date shrinks from length 10 to 8 and the time from 5 to 4,
// the APP_ field is gone, and the accented name keeps length 4 because lengths count characters
// here.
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
    // The whole of stderr is compared, so an extra line fails the test. The profile is given on
    // the command line, which is why no hint about a suggested profile follows.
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
    // Quiet silences the messages alone: the warning about record 2 is not shown, yet the output
    // is the same as in the test above. The profile is given here in its "=" form.
    EXPECT_EQ(read_bytes(path("out.adi")), GENERIC_OUTPUT);
}

TEST_F(CliTest, ProfileDefaultsToTheSuggestion) {
    // A file that names the other program's logbook suggests log4om.
    write_bytes(path("in.adi"), "Ham Radio Deluxe export\n<EOH>\n<CALL:4>W1AW<SFI:3>120<EOR>\n");
    // The report option comes after the two file names, so this also shows that options are
    // recognised behind them.
    const Outcome r = run({"-q", path("in.adi").string(), path("out.adi").string(), "--report-txt",
                           path("r.txt").string()});
    EXPECT_EQ(r.exit_code, 0);
    // No --profile was given, so the report is where the choice can be read. The output is checked
    // too, since SFI has to survive under the chosen profile.
    EXPECT_NE(read_bytes(path("r.txt")).find("\nProfilo: log4om\n"), std::string::npos);
    EXPECT_NE(read_bytes(path("out.adi")).find("<SFI:3>120\n"), std::string::npos);
}

TEST_F(CliTest, ReportsMatchTheCoreFormats) {
    write_bytes(path("in.adi"), LOG);
    const std::string out = path("out.adi").string();
    // The profile is written with spaces around it and in capitals, while the expected conversion
    // below is asked for "hrd". Equal reports therefore show that the program accepts a name
    // regardless of case and surrounding blanks.
    const Outcome r =
        run({"-q", "--profile", " HRD ", "--keep-all", "--report-txt", path("report").string(),
             "--report-json", path("report.data").string(), path("in.adi").string(), out});
    ASSERT_EQ(r.exit_code, 0);
    // The expected reports come from the same core called in this process, with the program name
    // and version that the command line tool uses. A change of the version has to be made here as
    // well as in the expected headers.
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
    // The first value keeps its blanks: two spaces and five characters make length 7. The empty
    // value falls back to the log's own 3.1.4. The second run writes over the first one's output,
    // so its expectation also shows that the file was really replaced.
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
    // Reading has to be complete before the file is replaced, or the conversion would lose part of
    // its own source. The folder list then shows one name, so nothing temporary stayed beside it.
    EXPECT_EQ(read_bytes(path("log.adi")), GENERIC_OUTPUT);
    EXPECT_EQ(entries(), std::vector<std::string>{"log.adi"});
}

TEST_F(CliTest, InvalidProfileFailsAndWritesNothing) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("out.adi"), "precious");
    // Both reports are requested as well, so that the folder list below can show that the refusal
    // came before any of the three files was written. The old output stands in for data that the
    // user would lose.
    const Outcome r =
        run({"--profile", "n1mm", "--report-txt", path("r.txt").string(), "--report-json",
             path("r.json").string(), path("in.adi").string(), path("out.adi").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Profilo non valido: 'n1mm' (profili validi: log4om, hrd, generic)\n");
    EXPECT_EQ(read_bytes(path("out.adi")), "precious");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.adi", "out.adi"}));
}

TEST_F(CliTest, FileFailuresNameTheFileAndTheReason) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("out.adi"), "precious");
    // An ordinary file, used below as if it were a folder, so that opening a path through it gives
    // "Not a directory" and not "No such file or directory".
    write_bytes(path("plain-file"), "x");
    struct Case {
        std::string input;
        std::string output;
        std::string expected_err;
    };
    // The first two rows fail on the input and the other three on the output. The path appears in
    // the message as it was given, followed by the system's reason.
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
        // Quiet does not hide a failure: the message must still reach stderr. The report is
        // requested in each row so that a report left behind by a failed conversion would show up
        // in the folder list.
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
    // Renaming a new file over the link would have replaced the link itself. The program has to
    // work on the file it points to, so the link must still be a link and the new content must be
    // found in the target.
    EXPECT_TRUE(fs::is_symlink(path("link.adi")));
    EXPECT_EQ(read_bytes(path("target.adi")), GENERIC_OUTPUT);
}

TEST_F(CliTest, KeepsThePermissionsOfAReplacedFile) {
    write_bytes(path("in.adi"), LOG);
    write_bytes(path("out.adi"), "old");
    // Mode 0640 is chosen to differ from the 0644 that a new file gets under the common umask 022.
    // A replacement that did not copy the old mode would then be noticed.
    fs::permissions(path("out.adi"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(run({"-q", path("in.adi").string(), path("out.adi").string()}).exit_code, 0);
    EXPECT_EQ(fs::status(path("out.adi")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A usage error is told in one line, then where the options are; never the whole help.
TEST_F(CliTest, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const std::string adif_ver_refused =
        "--adif-ver cannot hold '<', '>' or a line break: they would break the header of OUTPUT";
    // The file names in these rows do not exist, yet the expected status is 2 and not the 1 of a
    // file that cannot be read: the command line is judged before a file is opened. An empty
    // "--adif-ver=" still counts as given, so a second one is refused although an empty value
    // forces nothing.
    const Case cases[] = {
        {{}, "expected INPUT and OUTPUT"},
        {{"only-one.adi"}, "expected INPUT and OUTPUT"},
        {{"a.adi", "b.adi", "c.adi"}, "expected INPUT and OUTPUT"},
        {{"--frobnicate", "a.adi", "b.adi"}, "unknown option --frobnicate"},
        {{"--profile-x=hrd", "a.adi", "b.adi"}, "unknown option --profile-x=hrd"},
        {{"a.adi", "b.adi", "--profile"}, "option --profile needs a value"},
        // A second value would silently win over the first.
        {{"--profile", "hrd", "--profile=generic", "a.adi", "b.adi"},
         "option --profile given more than once"},
        {{"--report-txt", "r1", "a.adi", "b.adi", "--report-txt", "r2"},
         "option --report-txt given more than once"},
        {{"--adif-ver=", "--adif-ver", "3.1.4", "a.adi", "b.adi"},
         "option --adif-ver given more than once"},
        {{"--adif-ver", "3.1.4<EOH>", "a.adi", "b.adi"}, adif_ver_refused},
        {{"--adif-ver", "<", "a.adi", "b.adi"}, adif_ver_refused},
        {{"--adif-ver", "3.1>", "a.adi", "b.adi"}, adif_ver_refused},
        {{"--adif-ver", "3.1.4\n<CALL:4>W1AW", "a.adi", "b.adi"}, adif_ver_refused},
        {{"--adif-ver=3.1.4\r", "a.adi", "b.adi"}, adif_ver_refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Outcome r = run(c.args);
        EXPECT_EQ(r.exit_code, 2);
        // Comparing the full text keeps the answer at two lines, the problem and where help is
        // found. Stdout must stay empty so that a script reading the output does not take an error
        // for data.
        EXPECT_EQ(r.err, "trevanix-cli: " + c.problem + "\nTry 'trevanix-cli --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    // Options that take no value may be repeated.
    write_bytes(path("in.adi"), LOG);
    EXPECT_EQ(run({"-q", "--quiet", "--keep-all", "--keep-all", path("in.adi").string(),
                   path("out.adi").string()})
                  .exit_code,
              0);
}

TEST_F(CliTest, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // tests that the help begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: trevanix-cli [options] INPUT OUTPUT\n", 0), 0u);
    // The pieces are looked for separately, with their line breaks and indents where the layout
    // matters. Other help text may change without touching this test.
    for (const char* part :
         {"\n  --profile NAME      log4om, hrd or generic (default: the profile suggested for "
          "INPUT)\n",
          "\n  --repair ", "\n  --input-encoding NAME\n", "\n  --output-lengths chars|bytes\n",
          "\n  --output-encoding utf-8|iso-8859-1\n", "(default utf-8); iso-8859-1 counts",
          "\n  --strict ", "\"[HINT] \"", "3 converted, but --strict found a doubtful log"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "trevanix-cli 1.1.0\n");
}

#if !defined(_WIN32)
// An answer that standard output does not take is a failure, not a silent success.
TEST_F(CliTest, HelpAndVersionFailWhenStandardOutputDoesNotTakeThem) {
    struct Case {
        std::string option;
        std::string redirection;
        std::string reason;
    };
    // Writing to /dev/full fails as a full disk does, while ">&-" starts the program with standard
    // output closed. The two need different system errors in the message, and both must end in
    // status 1.
    const Case cases[] = {
        {"--help", ">/dev/full", "No space left on device"},
        {"--version", ">/dev/full", "No space left on device"},
        {"-h", ">&-", "Bad file descriptor"},
        {"--version", ">&-", "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.redirection);
        // The device is not present on each POSIX system; without it the shell would try to create
        // an ordinary file of that name. The rows with a closed descriptor run regardless.
        if (c.redirection == ">/dev/full" && !fs::exists("/dev/full")) continue;
        const std::string err = path("stderr.txt").string();
        // The command is built by hand because run() adds its own redirection of standard output
        // after the arguments. The shell applies redirections from left to right, so that later
        // one would undo the one under test.
        const int status = std::system(
            (quote(program_) + " " + c.option + " " + c.redirection + " 2>" + quote(err)).c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_bytes(err),
                  "trevanix-cli: cannot write 'standard output': " + c.reason + "\n");
    }
}
#endif

TEST_F(CliTest, FileNamesAfterDoubleDashAreNotOptions) {
    write_bytes(path("-in.adi"), LOG);
    const fs::path old = fs::current_path();
    // A bare name that starts with a dash needs the program to run inside the folder; a full path
    // would start with a slash and test nothing. The old folder is put back before the
    // expectations, so a failed one does not leave the process elsewhere.
    fs::current_path(dir_);
    const Outcome r = run({"-q", "--profile", "generic", "--", "-in.adi", "-out.adi"});
    fs::current_path(old);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(path("-out.adi")), GENERIC_OUTPUT);
}

// A Windows-1252 log: the ADIF reading turns both accented letters into U+FFFD.
const std::string CP1252_LOG =
    "<ADIF_VER:5>3.1.4<EOH>\n"
    "<CALL:5>EA1AA<QSO_DATE:8>20240105<NAME:18>Felipe A Guti\xE9rrez<EOR>\n"
    "<CALL:5>EA2BB<QSO_DATE:8>20240106<QTH:5>C\xE1"
    "diz<EOR>\n";

// A length counted in UTF-8 bytes: read in characters, the name takes the "<" of <EOR> and
// the first QSO runs into the second.
const std::string BYTE_LENGTHS_LOG =
    "<ADIF_VER:5>3.1.4<EOH>\n"
    "<CALL:5>OM1AA<QSO_DATE:8>20240105<NAME:7>Štefan<EOR>\n"
    "<CALL:5>OM2BB<QSO_DATE:8>20240106<EOR>\n";

// A log whose last record stops in the middle of a value; no record lacks CALL or QSO_DATE.
const std::string CUT_LOG =
    "<ADIF_VER:5>3.1.4<EOH>\n"
    "<CALL:5>EA1AA<QSO_DATE:8>20240105<EOR>\n"
    "<CALL:5>EA2BB<QSO_DATE:8>2024";

// A one-record log written in Windows-1251, too short for a detector to be sure of.
const std::string CP1251_LOG =
    "<ADIF_VER:3>2.0<EOH>\n"
    "<CALL:5>UA1AA<QSO_DATE:8>20240105<NAME:4>\xC8\xE2\xE0\xED"
    "<MY_CITY:11>\xC0\xF0\xF5\xE0\xED\xE3\xE5\xEB\xFC\xF1\xEA<EOR>\n";

// What the core makes of `bytes` with the repair on or off and the given output text.
adif::ConversionResult core_conversion(const std::string& bytes, bool repair,
                                       adif::OutputText output_text,
                                       const std::string& encoding = "") {
    // The profile is fixed to generic, so a test that compares with this result has to pass that
    // profile or use a log for which it is the suggestion. The result holds header, body and
    // report, ready to be compared with the files.
    adif::ConversionOptions options;
    options.profile = "generic";
    options.output_text = output_text;
    std::string text;
    if (repair) {
        // An empty encoding is what the tests pass when the repair is to find the code page by
        // itself. The summary goes into the options because the reports describe the repairs, and
        // without it they would differ from the program's.
        adif::RepairResult repaired = adif::repair_text(bytes, {encoding});
        options.repair = repaired.summary;
        text = repaired.text;
    } else {
        // The reading without repair: bytes that are not valid UTF-8 end up as replacement
        // characters, so the loss is part of the expected output.
        text = adif::decode_text(bytes);
    }
    return adif::convert_stream(text, options);
}

// The hints come after the core's lines, which stay as they were; -q prints neither.
TEST_F(CliTest, HintsSayWhatTheAdifReadingLosesAndWhatRepairWouldDo) {
    // Expected in the rows that give no --profile. It comes last there, after the diagnosis hints,
    // so the rows append it to their other lines.
    const std::string profile_hint =
        "[HINT] Profilo suggerito e usato: generic (decide i campi rimossi e l'ADIF_VER "
        "predefinito; --profile per sceglierne un altro)\n";
    struct Case {
        std::string name;
        std::string log;
        std::vector<std::string> options;
        std::string err;
    };
    // In the row on byte lengths the count of EOR marks says 2, but the name of length 7 takes the
    // first character of its own end mark. The plain reading so has one record, and the hint tells
    // that the repair would give 2. Rows that already use --repair drop the hints about what it
    // could do and keep those on what it leaves.
    const Case cases[] = {
        {"another code page",
         CP1252_LOG,
         {"--profile", "generic"},
         "[INFO] Totale record stimati (conteggio <EOR>): 2\n"
         "[HINT] Diagnosi: Testo non UTF-8 (windows-1252) in 2 valori\n"
         "[HINT] Con --repair: decodifica 2 valori da windows-1252\n"},
        {"lengths in bytes, with the QSOs the repair gives back",
         BYTE_LENGTHS_LOG,
         {"--profile", "generic"},
         "[INFO] Totale record stimati (conteggio <EOR>): 2\n"
         "[HINT] Diagnosi: 1 QSO unito ad altri per 1 lunghezza in byte\n"
         "[HINT] Con --repair: rilegge 1 lunghezza (2 record invece di 1)\n"},
        // The cut date is also a value that ADIF does not allow: the last hint says so.
        {"a loss that no repair mends",
         CUT_LOG,
         {"--profile", "generic"},
         "[INFO] Totale record stimati (conteggio <EOR>): 1\n"
         "[HINT] Diagnosi: Ultimo record troncato dalla fine del file (non riparabile con "
         "--repair)\n"
         "[HINT] Controllo valori (ADIF 3.1.6): 1 valore non ammesso in 1 record (Data non "
         "valida: 1); --check li elenca, --fix corregge quelli certi\n"},
        {"with --repair, only what it does not mend",
         "<ADIF_VER:5>3.1.4<EOH>\n",
         {"--repair", "--profile", "generic"},
         "[INFO] Totale record stimati (conteggio <EOR>): 0\n"
         "[INFO] Riparazione del testo: nessuna modifica necessaria\n"
         "[HINT] Diagnosi: Nessun QSO nel file (non riparabile con --repair)\n"},
        {"with --repair on a log that needs it",
         CP1252_LOG,
         {"--repair", "--profile", "generic"},
         "[INFO] Totale record stimati (conteggio <EOR>): 2\n"
         "[INFO] Riparazione del testo: decodifica 2 valori da windows-1252\n"},
        {"the profile chosen for the user",
         LOG,
         {},
         "[INFO] Totale record stimati (conteggio <EOR>): 2\n"
         "[WARNING] Record 2: manca CALL o QSO_DATE\n" +
             profile_hint},
        {"both",
         CP1252_LOG,
         {},
         "[INFO] Totale record stimati (conteggio <EOR>): 2\n"
         "[HINT] Diagnosi: Testo non UTF-8 (windows-1252) in 2 valori\n"
         "[HINT] Con --repair: decodifica 2 valori da windows-1252\n" +
             profile_hint},
        {"quiet", CP1252_LOG, {"-q"}, ""},
    };
    // The files are written anew for each row under the same names. Stderr is compared as a whole,
    // which fixes the order of the lines as well as their words.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path("in.adi"), c.log);
        std::vector<std::string> args = c.options;
        args.push_back(path("in.adi").string());
        args.push_back(path("out.adi").string());
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Without --repair the output is the ADIF reading's, hints or not.
    write_bytes(path("in.adi"), CP1252_LOG);
    // Run without a profile, the program uses the suggested one, which the row "both" shows to be
    // generic for this log. That is why the result can be compared with core_conversion().
    ASSERT_EQ(run({path("in.adi").string(), path("out.adi").string()}).exit_code, 0);
    const adif::ConversionResult plain =
        core_conversion(CP1252_LOG, false, adif::OutputText::utf8_chars);
    EXPECT_EQ(read_bytes(path("out.adi")), plain.header + plain.body);
}

TEST_F(CliTest, RepairReadsTheLogAsItsProgramWroteIt) {
    struct Case {
        std::string name;
        std::string log;
        std::vector<std::string> options;
        std::string encoding;        // given to the core
        std::string expected_value;  // a line the output must hold
    };
    // The Windows-1251 rows do not pass --repair, yet their expected text comes from the repairing
    // path: naming an input encoding switches the repair on. In the row on byte lengths the name's
    // 7 bytes become its 6 characters.
    const Case cases[] = {
        {"a code page, detected", CP1252_LOG, {"--repair"}, "", "<NAME:18>Felipe A Gutiérrez\n"},
        {"lengths in bytes", BYTE_LENGTHS_LOG, {"--repair"}, "", "<NAME:6>Štefan\n"},
        {"a code page, given",
         CP1251_LOG,
         {"--input-encoding", "windows-1251"},
         "windows-1251",
         "<MY_CITY:11>Архангельск\n"},
        {"a code page, given by an alias",
         CP1251_LOG,
         {"--input-encoding=CP1251"},
         "windows-1251",
         "<NAME:4>Иван\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path("in.adi"), c.log);
        const std::string out = path("out.adi").string();
        std::vector<std::string> args = c.options;
        // The shared arguments are added behind the row's own options, with the two file names
        // last. Both reports are asked for because the repair adds to them.
        for (const std::string& a :
             {std::string("-q"), std::string("--profile=generic"), std::string("--report-txt"),
              path("r.txt").string(), std::string("--report-json"), path("r.json").string(),
              path("in.adi").string(), out})
            args.push_back(a);
        ASSERT_EQ(run(args).exit_code, 0);
        // The core gets the canonical encoding name even where the row uses an alias on the
        // command line, so equal reports show that the alias was resolved to that name.
        const adif::ConversionResult expected =
            core_conversion(c.log, true, adif::OutputText::utf8_chars, c.encoding);
        const std::string output = read_bytes(path("out.adi"));
        EXPECT_EQ(output, expected.header + expected.body);
        EXPECT_NE(output.find(c.expected_value), std::string::npos) << output;
        EXPECT_EQ(read_bytes(path("r.txt")), adif::report_text(expected.report, out));
        EXPECT_EQ(read_bytes(path("r.json")), adif::report_json(expected.report));
        // The assertion stops the test before the optional is read. The next line makes sure the
        // log really needed a repair; otherwise equal files would say nothing about it.
        ASSERT_TRUE(expected.report.repairs.has_value());
        EXPECT_TRUE(expected.report.repairs->repaired);
    }
}

TEST_F(CliTest, OutputTexts) {
    // The two names behave differently in each output text. Jörg has one letter outside ASCII but
    // fits ISO-8859-1; Иван has four Cyrillic letters, which take 8 bytes in UTF-8 and do not
    // exist in ISO-8859-1.
    const std::string log =
        "<ADIF_VER:5>3.1.4<EOH>\n<CALL:5>DL1AA<QSO_DATE:8>20240105<NAME:4>Jörg<EOR>\n"
        "<CALL:5>UA1AA<QSO_DATE:8>20240106<NAME:4>Иван<EOR>\n";
    struct Case {
        std::vector<std::string> options;
        adif::OutputText text;
        std::string expected_value;
    };
    // In characters both names have length 4. In UTF-8 bytes they have 5 and 8. In ISO-8859-1 the
    // first is 4 bytes long, and the second is written in Latin letters as Ivan. The option values
    // are accepted in capitals too, and asking for byte lengths beside ISO-8859-1 is allowed
    // because one character is one byte there.
    const Case cases[] = {
        {{}, adif::OutputText::utf8_chars, "<NAME:4>Jörg\n"},
        {{"--output-encoding", "utf-8", "--output-lengths", "chars"},
         adif::OutputText::utf8_chars,
         "<NAME:4>Jörg\n"},
        {{"--output-lengths", "bytes"}, adif::OutputText::utf8_bytes, "<NAME:8>Иван\n"},
        {{"--output-lengths=BYTES", "--output-encoding=UTF-8"},
         adif::OutputText::utf8_bytes,
         "<NAME:5>Jörg\n"},
        {{"--output-encoding", "iso-8859-1"}, adif::OutputText::latin1, "<NAME:4>J\xF6rg\n"},
        {{"--output-encoding=ISO-8859-1", "--output-lengths=bytes"},
         adif::OutputText::latin1,
         "<NAME:4>Ivan\n"},
        // The aliases that --input-encoding takes.
        {{"--output-encoding", "latin1"}, adif::OutputText::latin1, "<NAME:4>J\xF6rg\n"},
        {{"--output-encoding", "utf8", "--output-lengths", "bytes"},
         adif::OutputText::utf8_bytes,
         "<NAME:5>Jörg\n"},
    };
    write_bytes(path("in.adi"), log);
    for (const Case& c : cases) {
        const std::string out = path("out.adi").string();
        std::vector<std::string> args = c.options;
        for (const std::string& a :
             {std::string("-q"), std::string("--profile=generic"), std::string("--report-txt"),
              path("r.txt").string(), path("in.adi").string(), out})
            args.push_back(a);
        SCOPED_TRACE(testing::PrintToString(args));
        ASSERT_EQ(run(args).exit_code, 0);
        const adif::ConversionResult expected = core_conversion(log, false, c.text);
        const std::string output = read_bytes(path("out.adi"));
        // The comparison with the core covers the whole file; the single line that follows ties
        // the result to a text a reader can check by hand, so an error shared by both sides would
        // still be seen.
        EXPECT_EQ(output, expected.header + expected.body);
        EXPECT_NE(output.find(c.expected_value), std::string::npos) << output;
        EXPECT_EQ(read_bytes(path("r.txt")), adif::report_text(expected.report, out));
    }
}

TEST_F(CliTest, UsageErrorsOfTheRepairAndOutputOptions) {
    write_bytes(path("in.adi"), LOG);
    struct Case {
        std::vector<std::string> options;
        std::string problem;  // the first line of stderr
    };
    // An empty value is refused here, unlike for --adif-ver, where it means that nothing is
    // forced. UTF-16 is refused both as input and as output. The last row holds two values that
    // are valid alone and contradict each other.
    const Case cases[] = {
        {{"--input-encoding", "klingon"},
         "trevanix-cli: unknown input encoding 'klingon'; use a code page such as "
         "windows-1252, iso-8859-1, windows-1251, koi8-r, gbk or shift_jis"},
        {{"--input-encoding="},
         "trevanix-cli: unknown input encoding ''; use a code page such as windows-1252, "
         "iso-8859-1, windows-1251, koi8-r, gbk or shift_jis"},
        {{"--input-encoding", "utf-16"},
         "trevanix-cli: unknown input encoding 'utf-16'; use a code page such as "
         "windows-1252, iso-8859-1, windows-1251, koi8-r, gbk or shift_jis"},
        {{"--output-lengths", "words"},
         "trevanix-cli: --output-lengths takes chars or bytes, not 'words'"},
        {{"--output-encoding=utf-16"},
         "trevanix-cli: --output-encoding takes utf-8 or iso-8859-1, not 'utf-16'"},
        // A code page that --input-encoding takes, but not one an output is written in.
        {{"--output-encoding=windows-1252"},
         "trevanix-cli: --output-encoding takes utf-8 or iso-8859-1, not 'windows-1252'"},
        {{"--output-encoding="},
         "trevanix-cli: --output-encoding takes utf-8 or iso-8859-1, not ''"},
        {{"--output-encoding", "iso-8859-1", "--output-lengths", "chars"},
         "trevanix-cli: --output-lengths chars does not go with --output-encoding iso-8859-1, "
         "whose lengths count bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        std::vector<std::string> args = c.options;
        args.push_back(path("in.adi").string());
        args.push_back(path("out.adi").string());
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, c.problem + "\nTry 'trevanix-cli --help'.\n");
        // The input exists and could be converted, so the missing output shows that a wrong option
        // ends the run before anything is written.
        EXPECT_FALSE(fs::exists(path("out.adi")));
    }
    // The option stands last, where no argument is left to be its value. Placed before the file
    // names it would have taken the first of them, and the error would have been another one.
    const Outcome r = run({path("in.adi").string(), path("out.adi").string(), "--input-encoding"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "trevanix-cli: option --input-encoding needs a value");
}

// --strict: the files are written all the same; the status tells a script to look.
// A log whose first QSO holds a Boolean that ADIF does not allow (an error) and an import-only
// mode (a warning), both of which --fix rewrites.
const std::string FAULTY_VALUES_LOG =
    "<ADIF_VER:5>3.1.6<EOH>\n"
    "<CALL:4>W1AW<QSO_DATE:8>20240102<TIME_ON:4>1234<SWL:1>1<MODE:5>PSK31<EOR>\n"
    "<CALL:5>K1ABC<QSO_DATE:8>20240103<MODE:2>CW<EOR>\n";

TEST_F(CliTest, CheckAndFixValues) {
    write_bytes(path("in.adi"), FAULTY_VALUES_LOG);
    const std::string in = path("in.adi").string();
    const std::string out = path("out.adi").string();
    const std::vector<std::string> reports{"--report-txt", path("r.txt").string(), "--report-json",
                                           path("r.json").string()};
    // Puts the options under test first, then the report options and the two files, so each run
    // below writes the same three files and their contents can be compared from one run to the
    // next.
    auto with = [&](std::vector<std::string> args) {
        for (const std::string& a : reports) args.push_back(a);
        args.push_back(in);
        args.push_back(out);
        return args;
    };

    // Without --check: one hint after the others, and reports exactly as without the check.
    Outcome r = run(with({"--profile", "generic"}));
    EXPECT_EQ(r.exit_code, 0);
    // Testing the end of stderr leaves the earlier lines to other tests and fixes that this hint
    // is the last one. It counts the error and not the import-only mode, which is a warning.
    EXPECT_TRUE(r.err.ends_with(
        "[HINT] Controllo valori (ADIF 3.1.6): 1 valore non ammesso in 1 record (Booleano non "
        "valido: 1); --check li elenca, --fix corregge quelli certi\n"))
        << r.err;
    // These options leave the check unset, so equal reports show that the check made for the hint
    // does not leak into the files of a run that did not ask for it.
    adif::ConversionOptions plain;
    plain.profile = "generic";
    const adif::ConversionResult core = adif::convert_stream(FAULTY_VALUES_LOG, plain);
    EXPECT_EQ(read_bytes(path("r.txt")), adif::report_text(core.report, out));
    EXPECT_EQ(read_bytes(path("r.json")), adif::report_json(core.report));
    EXPECT_EQ(read_bytes(out), core.header + core.body);
    EXPECT_EQ(run(with({"-q", "--profile", "generic"})).err, "");

    // --check: each finding logged, the reports' sections, and --strict fails on the error.
    r = run(with({"--check", "--strict", "--profile", "generic"}));
    // Status 3 means converted but doubtful; the files are still written, which the report tests
    // below rely on.
    EXPECT_EQ(r.exit_code, 3);
    // The record is named by its number and then by call, date and time, so it can be found in the
    // logging program. SWL holds 1 where a Boolean needs Y or N.
    EXPECT_NE(r.err.find("[WARNING] Record 1 (W1AW 20240102 1234): SWL «1»: non è un booleano "
                         "(Y o N)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[WARNING] Controllo valori (ADIF 3.1.6): 1 errore e 1 avviso in 1 "
                         "record\n"),
              std::string::npos);
    // With --check the findings have been listed, so the hint that recommends the option must not
    // appear as well.
    EXPECT_EQ(r.err.find("[HINT] Controllo valori"), std::string::npos);
    // The check found one error and one warning, but the reason given for the failure names the
    // error alone.
    EXPECT_TRUE(r.err.ends_with("trevanix-cli: --strict: 1 valore non ammesso\n")) << r.err;
    EXPECT_NE(read_bytes(path("r.txt"))
                  .find("\n\nControllo valori (ADIF 3.1.6):\n  Errori: 1 | "
                        "Avvisi: 1\n"),
              std::string::npos);
    EXPECT_NE(read_bytes(path("r.json")).find("\"validation\": {"), std::string::npos);

    // --fix rewrites both values: nothing is left for --strict.
    r = run(with({"--fix", "--strict", "--profile", "generic"}));
    // This run passes --fix without --check. Since both faulty values can be rewritten, --strict
    // has nothing left to object to and the status is 0.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // SWL changes from 1 to Y. The mode PSK31 is split into MODE PSK with SUBMODE PSK31, so one
    // field becomes two. The second record has nothing to correct and shows that the fixes leave
    // good values as they are.
    EXPECT_EQ(read_bytes(out), adif::make_header("3.1.6", "TREVANIX", "1.1.0") +
                                   "<CALL:4>W1AW\n<QSO_DATE:8>20240102\n<TIME_ON:4>1234\n"
                                   "<SWL:1>Y\n<MODE:3>PSK\n<SUBMODE:5>PSK31\n<EOR>\n"
                                   "<CALL:5>K1ABC\n<QSO_DATE:8>20240103\n<MODE:2>CW\n<EOR>\n");
    EXPECT_NE(read_bytes(path("r.txt"))
                  .find("    SWL «1» → «Y» (Booleano 1/0/true/false scritto Y/N): 1"),
              std::string::npos)
        << read_bytes(path("r.txt"));
}

TEST_F(CliTest, StrictExitsWithThreeOnADoubtfulLog) {
    const std::string clean =
        "<ADIF_VER:5>3.1.4<EOH>\n<CALL:5>EA1AA<QSO_DATE:8>20240105<NAME:4>José<EOR>\n";
    // Two QSOs without CALL or QSO_DATE, one of them written in a length counted in bytes.
    const std::string two_warnings =
        "<ADIF_VER:5>3.1.4<EOH>\n<CALL:5>OM1AA<NAME:7>Štefan<EOR>\n<NAME:4>Jana<EOR>\n";
    struct Case {
        std::string name;
        std::string log;
        std::vector<std::string> options;
        int exit_code;
        std::string reasons;  // what the last line of stderr says after "--strict: "
    };
    // The log two_warnings gives different counts by reading. Read in characters, the name of
    // length 7 swallows the end mark, so the two QSOs become one record and there is 1 warning
    // beside the damage. After the repair there are two records, each lacking a required field,
    // and so 2 warnings and no damage. Several reasons are joined with a semicolon.
    const Case cases[] = {
        {"a clean log", clean, {}, 0, ""},
        {"a clean log, repaired", clean, {"--repair"}, 0, ""},
        {"a warning", LOG, {}, 3, "1 avviso"},
        {"a warning, repaired", LOG, {"--repair"}, 3, "1 avviso"},
        {"damage that repair mends",
         CP1252_LOG,
         {},
         3,
         "Testo non UTF-8 (windows-1252) in 2 valori"},
        {"the same, repaired", CP1252_LOG, {"--repair"}, 0, ""},
        {"lengths in bytes, repaired", BYTE_LENGTHS_LOG, {"--repair"}, 0, ""},
        {"damage and warnings",
         two_warnings,
         {},
         3,
         "1 QSO unito ad altri per 1 lunghezza in byte; 1 avviso"},
        {"the same, repaired", two_warnings, {"--repair"}, 3, "2 avvisi"},
        {"damage that repair does not mend",
         CUT_LOG,
         {"--repair"},
         3,
         "Ultimo record troncato dalla fine del file"},
        {"no QSO at all", "<ADIF_VER:5>3.1.4<EOH>\n", {"--repair"}, 3, "Nessun QSO nel file"},
        {"quiet still checks and says why",
         CP1252_LOG,
         {"-q"},
         3,
         "Testo non UTF-8 (windows-1252) in 2 valori"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(path("in.adi"), c.log);
        // The output of the row before is removed, so finding the file after the run shows that
        // this run wrote it, also when it ended with status 3.
        fs::remove(path("out.adi"));
        std::vector<std::string> args = c.options;
        for (const std::string& a :
             {std::string("--strict"), std::string("--profile"), std::string("generic"),
              path("in.adi").string(), path("out.adi").string()})
            args.push_back(a);
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_TRUE(fs::exists(path("out.adi")));
        // Starting two characters before the end skips the final line break, so the search finds
        // the one that closes the line before. For "a\nb\n" it starts at 2, finds 1 and leaves
        // "b\n". With a single line nothing is found and the whole text is taken; empty text gives
        // an empty line.
        const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
        const std::string last_line = r.err.substr(last == std::string::npos ? 0 : last + 1);
        if (c.reasons.empty()) {
            EXPECT_EQ(r.err.find("--strict"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(last_line, "trevanix-cli: --strict: " + c.reasons + "\n") << r.err;
        }
        // Under -q no other message may be printed, so the last line has to be the whole of
        // stderr.
        if (c.options == std::vector<std::string>{"-q"}) {
            EXPECT_EQ(r.err, last_line) << "-q prints that line alone";
        }
    }
    // Without --strict the same doubtful log exits with 0.
    write_bytes(path("in.adi"), CP1252_LOG);
    EXPECT_EQ(run({"-q", path("in.adi").string(), path("out.adi").string()}).exit_code, 0);
}

#if !defined(_WIN32)

// Who a row of the file-safety table must run as.
enum class Runner {
    anyone,
    root,           // special files made with mknod, another user's file
    ordinary_user,  // permissions that root does not obey
};

// An ordinary user for the rows that need one when the tests run as root.
constexpr uid_t NOBODY = 65534;
// The two ids must stay equal to NOBODY, since the files of a row are handed to that user before
// the program runs. Clearing the groups takes away rights that root's groups could still grant.
// The trailing space separates it from the command that follows.
const std::string AS_NOBODY = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// A log whose converted form is a few kilobytes.
std::string log_of(int records) {
    // The header takes 23 bytes and each record 48, so 200 records make 9,623 bytes, 40,000 about
    // 1.9 MB and 200,000 about 9.6 MB. Tests choose the count to pass a size limit or to fill
    // several parts of a reading.
    std::string out = "<ADIF_VER:5>3.1.4<EOH>\n";
    for (int i = 0; i < records; ++i) out += "<CALL:4>W1AW<QSO_DATE:8>20240102<APP_X:1>1<EOR>\n";
    return out;
}

void with_input(const fs::path& d) {
    write_bytes(d / "in.adi", LOG);
}

void with_output(const fs::path& d) {
    write_bytes(d / "in.adi", LOG);
    write_bytes(d / "out.adi", "precious");
}

// Masking with 07777 keeps the setuid, setgid and sticky bits beside the nine permission bits, so
// a setuid file shows as 4400 and not 0400. It follows links. The word for a missing file is no
// octal number, so a comparison fails with a clear text.
std::string mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return "missing";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return buf;
}

// Every case where a run could harm a file it was not asked to replace: what the program
// must do instead, and that it leaves no temporary behind. "@" in a row stands for its folder.
TEST_F(CliTest, NeverHarmsAFileItWasNotAskedToReplace) {
    const bool root = ::geteuid() == 0;
    // The ordinary user runs a copy of the program in the test folder, which it can reach
    // wherever the build lies.
    bool can_switch_user = false;
    if (root && std::system("command -v setpriv >/dev/null 2>&1") == 0) {
        fs::copy_file(TREVANIX_CLI, path("trevanix-cli"));
        fs::permissions(path("trevanix-cli"), fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec);
        // Running the copy once as the other user tests the whole chain: that setpriv may switch,
        // and that the folder and the copy can be reached. If that fails, the rows that need an
        // ordinary user are skipped, not reported as errors of the program.
        can_switch_user = std::system((AS_NOBODY + quote(path("trevanix-cli").string()) +
                                       " --version >/dev/null 2>&1")
                                          .c_str()) == 0;
    }
    // The FIFO row fills these from its setup and reads them in its check. They stand outside the
    // table because both functions, and the reading thread, refer to them.
    std::string fifo_received;
    std::thread fifo_reader;

    // One case of the table: setup prepares a fresh folder, the program runs with args, then the
    // status, the whole of stderr and check decide. The prefix and the standard input come last
    // with empty defaults, so the rows that need neither can leave them out.
    struct Row {
        std::string name;
        Runner runner;
        std::function<void(const fs::path&)> setup;
        std::vector<std::string> args;
        int exit_code;
        std::string err;  // the whole of stderr
        std::function<void(const fs::path&, const Outcome&)> check;
        std::string prefix = "";      // shell text before the command
        std::string stdin_from = "";  // standard input
    };
    // The names passed in hold "@" and quotes as in the message; the placeholder is replaced
    // later, together with the rest of the expected text. The order of the two names is the order
    // in which the program reports them.
    const auto same_file = [](const std::string& a, const std::string& b) {
        return "trevanix-cli: " + a + " and " + b + " are the same file; nothing was written\n";
    };
    // With ".adi" the name has 250 characters, within the 255 bytes that common Linux file systems
    // allow. A temporary named by putting ".trevanix-" before it would have 260 and could not be
    // created, so the program may not build its temporary name that way.
    const std::string long_name(246, 'n');

    // Clashes between files end with 2, as a usage error; failures of the system end with 1. The
    // limit 18446744073709551615 in one row is 2 to the power of 64 minus 1, the edge where adding
    // one in 64 bits wraps round to 0; the pipe must still be read whole. In the rows with limits,
    // 64K stands for 65,536 bytes.
    const Row rows[] = {
        {"a report names the input",
         Runner::anyone,
         with_input,
         {"-q", "--report-txt", "@/in.adi", "@/in.adi", "@/out.adi"},
         2,
         same_file("--report-txt '@/in.adi'", "INPUT '@/in.adi'"),
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "in.adi"), LOG);
             EXPECT_FALSE(fs::exists(d / "out.adi"));
         }},
        {"a report names the input through a link",
         Runner::anyone,
         [&](const fs::path& d) {
             with_input(d);
             // The link has another name than the input, so comparing the given paths as text
             // would miss the clash. The target is relative and is resolved from the link's own
             // folder.
             fs::create_symlink("in.adi", d / "log.json");
         },
         {"-q", "--report-json", "@/log.json", "@/in.adi", "@/out.adi"},
         2,
         same_file("--report-json '@/log.json'", "INPUT '@/in.adi'"),
         [](const fs::path& d, const Outcome&) { EXPECT_EQ(read_bytes(d / "in.adi"), LOG); }},
        {"a report names the output",
         Runner::anyone,
         with_output,
         {"-q", "--report-txt", "@/out.adi", "@/in.adi", "@/out.adi"},
         2,
         same_file("OUTPUT '@/out.adi'", "--report-txt '@/out.adi'"),
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         }},
        {"both reports name one new file",
         Runner::anyone,
         with_input,
         {"-q", "--report-txt", "@/r", "--report-json", "@/./r", "@/in.adi", "@/out.adi"},
         2,
         same_file("--report-txt '@/r'", "--report-json '@/./r'"),
         [](const fs::path& d, const Outcome&) {
             // Neither report exists yet, so there is no file whose identity could be compared:
             // "@/r" and "@/./r" have to be recognised as one place from their paths.
             EXPECT_FALSE(fs::exists(d / "r"));
             EXPECT_FALSE(fs::exists(d / "out.adi"));
         }},
        {"the output is a FIFO",
         Runner::anyone,
         [&](const fs::path& d) {
             with_input(d);
             ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
             // Opening a FIFO for reading waits for a writer, so the reader needs a thread of its
             // own, started before the program. The folder is captured by value because the
             // reference given to setup need not live as long as the thread; the string is
             // captured by reference and may be read after the join.
             fifo_reader =
                 std::thread([&fifo_received, d] { fifo_received = read_bytes(d / "fifo"); });
         },
         {"-q", "--profile", "generic", "@/in.adi", "@/fifo"},
         0,
         "",
         [&](const fs::path& d, const Outcome&) {
             // The join waits until the program has closed its end and the reader has seen the end
             // of file; reading the string earlier would be a race. The last check shows that the
             // program wrote into the FIFO and did not rename a file over it.
             fifo_reader.join();
             EXPECT_EQ(fifo_received, GENERIC_OUTPUT);
             EXPECT_TRUE(fs::is_fifo(d / "fifo"));
         }},
        {"the output is a character device made like the null device",
         Runner::root,
         [](const fs::path& d) {
             with_input(d);
             // Creating a device node needs root, which is why this row names that runner. The
             // check is that the node is still a device: the data has to be written through it,
             // not put in its place.
             ASSERT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         {"-q", "@/in.adi", "@/null"},
         0,
         "",
         [](const fs::path& d, const Outcome&) { EXPECT_TRUE(fs::is_character_file(d / "null")); }},
        {"the output is the system's null device",
         Runner::anyone,
         with_input,
         {"-q", "@/in.adi", "/dev/null"},
         0,
         "",
         [](const fs::path&, const Outcome&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
        {"the input never ends",
         Runner::anyone,
         with_output,
         {"-q", "--max-input-bytes", "64K", "/dev/zero", "@/out.adi"},
         1,
         "cannot read '/dev/zero': longer than 65536 bytes, the limit for a stream "
         "(--max-input-bytes)\n",
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         }},
        {"standard input goes on past the limit",
         Runner::anyone,
         with_output,
         {"-q", "--max-input-bytes=1000", "-", "@/out.adi"},
         1,
         "cannot read '-': longer than 1000 bytes, the limit for a stream (--max-input-bytes)\n",
         [](const fs::path& d, const Outcome&) {
             // The old output must survive although the conversion had begun to read. In this row
             // the input is named "-" in the message, as it was on the command line.
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         },
         "",
         "/dev/zero"},
        {"the largest reading limit reads the whole of a pipe",
         Runner::anyone,
         with_input,
         {"-q", "--profile", "generic", "--max-input-bytes", "18446744073709551615", "-", "-"},
         0,
         "",
         [](const fs::path&, const Outcome& r) { EXPECT_EQ(r.out, GENERIC_OUTPUT); },
         "cat '@/in.adi' | "},
        {"standard input to standard output",
         Runner::anyone,
         with_input,
         {"-q", "--profile", "generic", "-", "-"},
         0,
         "",
         [](const fs::path& d, const Outcome& r) {
             EXPECT_EQ(r.out, GENERIC_OUTPUT);
             // A dash stands for a stream on both sides; a file of that name would mean that it
             // had been taken as a path.
             EXPECT_FALSE(fs::exists(d / "-"));
         },
         "",
         "@/in.adi"},
        {"a report that is a folder",
         Runner::anyone,
         [&](const fs::path& d) {
             with_output(d);
             fs::create_directory(d / "reports");
         },
         {"-q", "--report-txt", "@/reports", "@/in.adi", "@/out.adi"},
         1,
         "cannot write '@/reports': Is a directory\n",
         [](const fs::path& d, const Outcome&) {
             // The output itself could have been written, but the report could not. The old output
             // stays, so a run either delivers everything it was asked for or leaves this file
             // untouched.
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         }},
        {"a report in a read-only folder",
         Runner::ordinary_user,
         [&](const fs::path& d) {
             with_output(d);
             fs::create_directory(d / "ro");
             // Read and search rights without write let the program look into the folder but not
             // create anything in it. Root would not be stopped by this, hence the ordinary user.
             fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         },
         {"-q", "--report-json", "@/ro/r.json", "@/in.adi", "@/out.adi"},
         1,
         "cannot write '@/ro/r.json': Permission denied\n",
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         }},
        {"a 0444 output, run by its owner",
         Runner::ordinary_user,
         [&](const fs::path& d) {
             with_output(d);
             // The folder can be written, so renaming a new file over this one would succeed
             // whatever its mode says. The program has to respect the file's own permission and
             // refuse, as writing to it directly would.
             fs::permissions(d / "out.adi", fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
         },
         {"-q", "@/in.adi", "@/out.adi"},
         1,
         "cannot write '@/out.adi': Permission denied\n",
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         }},
        {"a 0444 output, run by root, who may write it as with a shell",
         Runner::root,
         [&](const fs::path& d) {
             with_output(d);
             fs::permissions(d / "out.adi", fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
         },
         {"-q", "--profile", "generic", "@/in.adi", "@/out.adi"},
         0,
         "",
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), GENERIC_OUTPUT);
             EXPECT_EQ(mode_of(d / "out.adi"), "0444");
         }},
        {"a dangling link as the output",
         Runner::anyone,
         [](const fs::path& d) {
             with_input(d);
             // The folder of the target exists but the target does not. The relative target has to
             // be resolved from where the link lies, so the new file appears in "sub" and the link
             // stays a link.
             fs::create_directory(d / "sub");
             fs::create_symlink("sub/target.adi", d / "link.adi");
         },
         {"-q", "--profile", "generic", "@/in.adi", "@/link.adi"},
         0,
         "",
         [](const fs::path& d, const Outcome&) {
             EXPECT_TRUE(fs::is_symlink(d / "link.adi"));
             EXPECT_EQ(read_bytes(d / "sub/target.adi"), GENERIC_OUTPUT);
         }},
        {"a link loop as the output",
         Runner::anyone,
         [](const fs::path& d) {
             with_input(d);
             // Each link points to the other, so following them does not end at a file. The
             // program has to stop with the system's own error instead of replacing a link.
             fs::create_symlink("loop-b", d / "loop-a");
             fs::create_symlink("loop-a", d / "loop-b");
         },
         {"-q", "@/in.adi", "@/loop-a"},
         1,
         "cannot write '@/loop-a': Too many levels of symbolic links\n",
         [](const fs::path& d, const Outcome&) { EXPECT_TRUE(fs::is_symlink(d / "loop-a")); }},
        {"an output that is a hard link of another name: the other name keeps the old content",
         Runner::anyone,
         [](const fs::path& d) {
             with_output(d);
             // Two names for one file. Replacing by rename gives the output name a new file, so
             // the other name keeps the old bytes and each file is left with one link; writing in
             // place would have changed both names.
             fs::create_hard_link(d / "out.adi", d / "other-name.adi");
         },
         {"-q", "--profile", "generic", "@/in.adi", "@/out.adi"},
         0,
         "",
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), GENERIC_OUTPUT);
             EXPECT_EQ(read_bytes(d / "other-name.adi"), "precious");
             EXPECT_EQ(fs::hard_link_count(d / "out.adi"), 1u);
             EXPECT_EQ(fs::hard_link_count(d / "other-name.adi"), 1u);
         }},
        {"an output name of 250 characters",
         Runner::anyone,
         with_input,
         {"-q", "--profile", "generic", "@/in.adi", "@/" + long_name + ".adi"},
         0,
         "",
         [&](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / (long_name + ".adi")), GENERIC_OUTPUT);
         }},
        {"the file-size limit",
         Runner::anyone,
         [](const fs::path& d) {
             // The converted form has to exceed the limit set by the row's prefix. Blocks of
             // ulimit -f are 512 or 1024 bytes depending on the shell, so 4 of them are at most
             // 4,096 bytes, while CALL, QSO_DATE and the end mark alone take 40 bytes for each
             // record, 8,000 in all.
             write_bytes(d / "in.adi", log_of(200));
             write_bytes(d / "out.adi", "precious");
         },
         {"-q", "@/in.adi", "@/out.adi"},
         1,
         "cannot write '@/out.adi': File too large\n",
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(read_bytes(d / "out.adi"), "precious");
         },
         "ulimit -f 4; "},
        {"a log owned by another user, replaced by root",
         Runner::root,
         [](const fs::path& d) {
             with_output(d);
             // The owner is changed before the mode because a change of owner can clear the setuid
             // bit, which the check needs to have been there.
             ASSERT_EQ(::chown((d / "out.adi").c_str(), NOBODY, NOBODY), 0);
             ASSERT_EQ(::chmod((d / "out.adi").c_str(), 04400), 0);
             const std::string note = "kept";
             // Not each file system takes user attributes. A refusal is noted and the row goes on,
             // since owner, mode and content can be tested without them.
             if (::setxattr((d / "out.adi").c_str(), "user.trevanix", note.data(), note.size(),
                            0) != 0)
                 std::cout << "[   NOTE   ] no user extended attributes here\n";
         },
         {"-q", "--profile", "generic", "@/in.adi", "@/out.adi"},
         0,
         "",
         [](const fs::path& d, const Outcome&) {
             struct stat st {};
             ASSERT_EQ(::stat((d / "out.adi").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, NOBODY);
             EXPECT_EQ(st.st_gid, NOBODY);
             EXPECT_EQ(mode_of(d / "out.adi"), "0400");  // without the setuid bit
             EXPECT_EQ(read_bytes(d / "out.adi"), GENERIC_OUTPUT);
             char value[16] = {};
             const ssize_t n =
                 ::getxattr((d / "out.adi").c_str(), "user.trevanix", value, sizeof value);
             if (n >= 0) {
                 EXPECT_EQ(std::string(value, static_cast<std::size_t>(n)), "kept");
             }
         }},
    };

    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string prefix = row.prefix;
        if (row.runner == Runner::root && !root) {
            std::cout << "[ SKIPPED  ] " << row.name << ": needs root\n";
            continue;
        }
        if (row.runner == Runner::ordinary_user && root) {
            if (!can_switch_user) {
                std::cout << "[ SKIPPED  ] " << row.name << ": needs an ordinary user (setpriv)\n";
                continue;
            }
            prefix += AS_NOBODY;
        }
        // Each row that runs gets its own folder, so what one leaves behind cannot be blamed on
        // the next. Skipped rows do not use up a number.
        const fs::path d = dir_ / ("row" + std::to_string(index++));
        fs::create_directory(d);
        row.setup(d);
        if (row.runner == Runner::ordinary_user && root) {
            // Setup ran as root, so the files have to be handed over, or the ordinary user would
            // be refused for a reason other than the one under test. Changing the link and not its
            // target keeps files outside the folder out of it.
            for (const auto& e : fs::recursive_directory_iterator(d))
                ASSERT_EQ(::lchown(e.path().c_str(), NOBODY, NOBODY), 0);
            ASSERT_EQ(::chown(d.c_str(), NOBODY, NOBODY), 0);
        }
        // Puts the row's folder in place of each "@". It is applied to the arguments, the prefix,
        // the standard input and the expected message alike, so a row can be written without
        // knowing where it will run.
        auto at = [&](std::string text) {
            for (std::size_t p = text.find('@'); p != std::string::npos; p = text.find('@', p))
                text.replace(p, 1, d.string());
            return text;
        };
        std::vector<std::string> args;
        for (const std::string& a : row.args) args.push_back(at(a));
        // The copy in the test folder is used because the build folder may be closed to the other
        // user. The member is set back straight after the run, so the next row starts from the
        // built program again.
        if (row.runner == Runner::ordinary_user && root) program_ = path("trevanix-cli").string();
        const Outcome r = run(args, at(prefix), at(row.stdin_from));
        program_ = TREVANIX_CLI;
        EXPECT_EQ(r.exit_code, row.exit_code);
        EXPECT_EQ(r.err, at(row.err));
        row.check(d, r);
        // Searched from position 0, the prefix matches names that begin with it. This runs after
        // each row, whether the conversion succeeded or was refused.
        for (const auto& e : fs::directory_iterator(d))
            EXPECT_NE(e.path().filename().string().rfind(".trevanix-", 0), 0u)
                << "temporary left: " << e.path();
    }
    // The check of the FIFO row joins the thread in the normal course. Destroying a thread that is
    // still joinable would end the whole test program.
    if (fifo_reader.joinable()) fifo_reader.join();
}

// Starts the program with `args` (after its name) and its standard error into the file `err`,
// without waiting for it; no value when it could not be started.
std::optional<pid_t> spawn_program(const std::vector<std::string>& args, const std::string& err) {
    // The program is started directly, without a shell between, so the returned id is its own and
    // a signal sent to it reaches the program. The caller has to wait for it. Standard output is
    // inherited; the tests using this pass a real output file.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The interface wants pointers to non-const characters but does not change them, hence the
    // casts. The list starts with the program's name and must end with a null pointer. The strings
    // belong to args, which outlives the call.
    std::vector<char*> argv{const_cast<char*>(TREVANIX_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The call returns its error number instead of setting errno, so any value but 0 is a failure.
    // The file actions are released on both outcomes before the result is examined.
    const int failed = posix_spawn(&pid, TREVANIX_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return std::nullopt;
    return pid;
}

// Every option is checked before INPUT is read: a bad profile, once found only after the whole
// input was read, ends the run before INPUT is opened, and a FIFO that nobody writes (standard
// input of a pipeline that is never written) cannot hold it up.
TEST_F(CliTest, InvalidProfileIsRefusedBeforeTheInputIsOpened) {
    const std::string fifo = path("pipe.adi").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string out = path("out.adi").string();
    const std::string err = path("stderr.txt").string();
    const std::optional<pid_t> spawned = spawn_program({"-q", "--profile", "n1mm", fifo, out}, err);
    ASSERT_TRUE(spawned);
    const pid_t pid = *spawned;

    // A reader that opens the FIFO lets a writer in at once, even one that will not wait: the
    // program would then be reading INPUT. Closing the writer gives it an end of file.
    bool opened = false;
    int status = 0;
    // While the program runs, waitpid returns 0 at once; when it has ended, the same call collects
    // its status, which is examined below. The loop thus needs no second wait.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Opening a FIFO for writing without waiting fails as long as nobody has it open for
        // reading. Success is therefore proof that the program has opened INPUT, which is what
        // this test forbids.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            opened = true;
            ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(opened) << "the program opened INPUT before it checked the profile";
    ASSERT_TRUE(WIFEXITED(status));
    // A profile that does not exist ends with 1, unlike the malformed command lines that end with
    // 2.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_bytes(err),
              "Profilo non valido: 'n1mm' (profili validi: log4om, hrd, generic)\n");
    EXPECT_FALSE(fs::exists(out));
}

// A thread that the system refuses to start ends the run as lack of memory does, which is what
// causes it in practice; a process limit makes the refusal certain here.
TEST_F(CliTest, ARefusedThreadIsToldAsLackOfMemory) {
    const bool root = ::geteuid() == 0;
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs prlimit";
    std::string prefix;
    fs::path folder = dir_;
    if (root) {
        // Root is not bound by the process limit: an ordinary user runs a copy of the program.
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs an ordinary user (setpriv)";
        // A subfolder is handed to the ordinary user with everything in it, including the copy of
        // the program. The rest of the test folder stays with root.
        folder = path("user");
        fs::create_directory(folder);
        fs::copy_file(TREVANIX_CLI, folder / "trevanix-cli");
        program_ = (folder / "trevanix-cli").string();
        prefix = AS_NOBODY;
    }
    // Large enough for the conversion to read on a second thread.
    write_bytes(folder / "in.adi", log_of(40000));
    write_bytes(folder / "out.adi", "precious");
    if (root) {
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            ASSERT_EQ(::lchown(e.path().c_str(), NOBODY, NOBODY), 0);
        }
        ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
    }
    // Under AddressSanitizer the leak check at exit needs a thread of its own, which the limit
    // refuses as well.
    prefix += "env ASAN_OPTIONS=detect_leaks=0 prlimit --nproc=1 ";
    // Given its profile, a quiet run would begin while the input is read.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-q"}, std::vector<std::string>{"-q", "--profile", "hrd"}}) {
        std::vector<std::string> args = options;
        args.push_back((folder / "in.adi").string());
        args.push_back((folder / "out.adi").string());
        // For root the prefix first switches the user and then sets the limit, so the limit is
        // counted against that user. The program is already one process of the user, so with a
        // limit of 1 the system refuses it another thread.
        const Outcome r = run(args, prefix);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        // The full text is compared, so no second message, such as the library's own words for a
        // refused thread, may reach the user. The number of arguments tells in a failure which of
        // the two option lists was in use.
        EXPECT_EQ(r.err, "not enough memory to convert the log\n") << args.size();
        EXPECT_EQ(read_bytes(folder / "out.adi"), "precious");
    }
    program_ = TREVANIX_CLI;
}

// A quiet run given its profile converts a large input while reading it. Its output and
// reports are those of a run that reads first, also when the input turns out not to be UTF-8
// past the first part read (it is then converted again, decoded), and when the output
// replaces the input; no temporary is left.
TEST_F(CliTest, AQuietRunWithItsProfileGivesWhatAReadFirstGives) {
    // More than one part of the reading, each ending inside a record.
    const std::string big = log_of(200000);
    // The first input is plain ASCII. The second ends with a single ISO-8859-1 byte, about 9.6 MB
    // in, so the parts read before it look valid and the early work has to be dropped. The third
    // starts with a byte order mark and ends with a name whose length of 5 counts bytes, not its 4
    // characters.
    const std::vector<std::string> inputs = {
        big,
        big + "<CALL:4>W1AW<NAME:4>J\xF6rg<EOR>\n",
        "\xEF\xBB\xBF" + big + "<CALL:4>W1AW<NAME:5>J\xC3\xB6rg<EOR>\n",
    };
    // In the sorted order that entries() returns, as it is compared with that list. The last three
    // names also follow the order of what convert returns, so files[i + 1] names the result that
    // differs.
    const std::vector<std::string> files = {"in.adi", "out.adi", "r.json", "r.txt"};
    for (const std::string& input : inputs) {
        write_bytes(path("in.adi"), input);
        // Gives the output, the JSON report and the text report of one run. The run without -q
        // reads the input first and is the reference; the quiet one converts while it reads.
        auto convert = [&](bool quiet, const std::string& in, const std::string& out) {
            std::vector<std::string> args = {"--profile",       "generic",
                                             "--report-json",   path("r.json").string(),
                                             "--report-txt",    path("r.txt").string(),
                                             path(in).string(), path(out).string()};
            if (quiet) args.insert(args.begin(), "-q");
            const Outcome r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            return std::vector<std::string>{read_bytes(path(out)), read_bytes(path("r.json")),
                                            read_bytes(path("r.txt"))};
        };
        // Compared whole, without printing ten megabytes when they differ.
        const std::vector<std::string> want = convert(false, "in.adi", "out.adi");
        const std::vector<std::string> got = convert(true, "in.adi", "out.adi");
        for (std::size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(got[i] == want[i]) << files[i + 1] << ", input of " << input.size();
        // The output file now holds the input and is named for both. The quiet run must not
        // replace it before the reading is done, or it would convert part of its own result.
        write_bytes(path("out.adi"), input);
        EXPECT_TRUE(convert(true, "out.adi", "out.adi")[0] == want[0]) << input.size();
        EXPECT_EQ(entries(), files);
    }
}

// A stream read under a limit takes memory for the limit, not for twice it: under an address
// space that holds the limit once over (a growing buffer and the one it replaces) but not
// three times, an endless stream ends with the limit's own message, not with lack of memory.
TEST_F(CliTest, AnEndlessStreamEndsAtTheLimitNotOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC announces the sanitizer by a macro and Clang by a feature test, so both are asked. The
    // feature test stands in an inner condition because a compiler that does not know it could not
    // parse it in the outer one.
    GTEST_SKIP() << "the address sanitizer needs more address space than any such limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than any such limit";
#endif
#endif
    if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs prlimit";
    if (!fs::exists("/dev/zero")) GTEST_SKIP() << "needs /dev/zero";
    write_bytes(path("out.adi"), "precious");
    // 256M is 268,435,456 bytes and the address space is limited to 700 MiB, which is 734,003,200.
    // Two buffers of the limit's size take 512 MiB and fit, beside the program itself; three would
    // need 768 MiB and would not.
    const Outcome r =
        run({"-q", "--max-input-bytes", "256M", "/dev/zero", path("out.adi").string()},
            "prlimit --as=" + std::to_string(700u << 20) + " ");
    EXPECT_EQ(r.exit_code, 1);
    // The message names the limit in bytes, though it was given as 256M. Running out of memory
    // would also end with status 1, so it is this text that tells the two apart.
    EXPECT_EQ(r.err,
              "cannot read '/dev/zero': longer than 268435456 bytes, the limit for a stream "
              "(--max-input-bytes)\n");
    EXPECT_EQ(read_bytes(path("out.adi")), "precious");
}

// SIGINT, SIGTERM or SIGHUP while the output of a large log is being written: the program
// says why it stops, ends by that signal, and leaves the old output and no temporary.
TEST_F(CliTest, SignalsDuringTheWriteLeaveTheOldOutput) {
#if !defined(__linux__)
    GTEST_SKIP() << "watches the program's open files through /proc";
#endif
    // About 124.5 MB, so that the writing lasts long enough for the loop below to notice it and
    // send a signal before it ends.
    write_big_log(1500000);
    // The links in /proc show resolved paths, so the folder must be resolved too if the temporary
    // directory is reached through a link. The slash at the end keeps a folder whose name merely
    // begins the same from matching.
    const std::string folder = fs::canonical(dir_).string() + "/";

    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        write_bytes(path("out.adi"), "the old output");
        const std::string in = path("big.adi").string();
        const std::string out = path("out.adi").string();
        const std::optional<pid_t> spawned =
            spawn_program({"-q", in, out}, path("stderr.txt").string());
        ASSERT_TRUE(spawned);
        const pid_t pid = *spawned;

        // The temporary shows among the program's open files once the write has begun.
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        bool writing = false;
        int status = 0;
        // Looks again without a pause, so that the write is caught early. If the program ends
        // first, waitpid collects it, the loop stops and the assertion below reports that the
        // moment was missed.
        while (!writing && ::waitpid(pid, &status, WNOHANG) == 0) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fds, ec)) {
                // Descriptors may close, and the program may end, while they are being listed; the
                // error code turns that into an empty path, which does not match. The input and
                // the stderr file lie in the same folder and are open too, so the folder alone is
                // not enough: the target must also be marked as deleted or carry the temporary's
                // name.
                const std::string target = fs::read_symlink(e.path(), ec).string();
                // An unnamed temporary shows as "#inode (deleted)", a named one by its name.
                if (target.rfind(folder, 0) == 0 &&
                    (target.find(" (deleted)") != std::string::npos ||
                     target.find("/.trevanix-") != std::string::npos))
                    writing = true;
            }
        }
        ASSERT_TRUE(writing) << "the program ended before it wrote";
        ::kill(pid, sig);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The program has to die of the signal itself, not exit with a code of its own choice, so
        // that a calling shell can see that the run was interrupted.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(read_bytes(path("stderr.txt")),
                  "trevanix-cli: stopped by " + name + "; temporary files removed\n");
        // This file was written by the test's own redirection, so it is removed before the folder
        // is compared. The list must then hold just the input and the old output.
        fs::remove(path("stderr.txt"));
        EXPECT_EQ(read_bytes(path("out.adi")), "the old output") << name;
        EXPECT_EQ(entries(), (std::vector<std::string>{"big.adi", "out.adi"})) << name;
    }
}

// SIGKILL cannot be caught, so nothing can remove a named temporary that it leaves: every
// temporary stays unnamed until its rename, and is named only by the system call just before
// it. Runs with two reports are killed at moments spread evenly from when the output's
// temporary holds the whole output to when the run ends (its sync, the reports', the renames);
// each leaves every file as it was or complete. A kill can leave a hidden name only inside the
// two calls that name and rename a temporary (on a busy disk the naming may wait a few
// milliseconds for the file system's journal), so at most one round of many may; before,
// every temporary had its name from its sync to the end of the run, and several rounds left one.
TEST_F(CliTest, KillDuringTheCommitLeavesNoNamedTemporary) {
#if !defined(__linux__)
    GTEST_SKIP() << "unnamed temporaries are a Linux feature";
#endif
    // About 25 MB: enough to make the write visible, but small enough for the run to be repeated
    // 24 times, once for reference, three times to measure and 20 times to be killed.
    write_big_log(300000);
    const std::string in = path("big.adi").string();
    const std::string out = path("out.adi").string();
    const std::string txt = path("report.txt").string();
    const std::string json = path("report.json").string();
    const std::vector<std::string> args = {"-q", in, out, "--report-txt", txt, "--report-json",
                                           json};
    // This undisturbed run gives the complete contents that later rounds are compared with, and
    // the size at which the output's temporary counts as fully written.
    ASSERT_EQ(run(args).exit_code, 0);
    const std::string new_out = read_bytes(out);
    const std::string new_txt = read_bytes(txt);
    const std::string new_json = read_bytes(json);
    const std::string folder = fs::canonical(dir_).string() + "/";

    using Clock = std::chrono::steady_clock;
    // Runs the program; once the temporary of its output holds the whole output, waits
    // `kill_after` and kills it, unless it ended before. Returns how long it ran from then.
    auto run_until = [&](std::optional<Clock::duration> kill_after) -> Clock::duration {
        std::vector<const char*> argv{TREVANIX_CLI};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // The lambda returns a duration, so an assertion that returns without a value cannot be
        // used in it. No redirection is set up, since the runs are quiet and stderr is not
        // examined.
        EXPECT_EQ(posix_spawn(&pid, TREVANIX_CLI, nullptr, nullptr, const_cast<char**>(argv.data()),
                              environ),
                  0);
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        int status = 0;
        bool written = false;
        while (!written && ::waitpid(pid, &status, WNOHANG) == 0) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fds, ec)) {
                const std::string target = fs::read_symlink(e.path(), ec).string();
                // Asking for the status through the descriptor's entry in /proc reaches the open
                // file even when it has no name. Its size tells when the temporary holds the whole
                // output; the descriptor alone would show merely that writing had begun.
                struct stat st {};
                if (target.rfind(folder, 0) == 0 &&
                    (target.find(" (deleted)") != std::string::npos ||
                     target.find("/.trevanix-") != std::string::npos) &&
                    ::stat(e.path().c_str(), &st) == 0 &&
                    static_cast<std::size_t>(st.st_size) >= new_out.size())
                    written = true;
            }
        }
        const Clock::time_point began = Clock::now();
        // Without a time to kill at, this waits for the program to end by itself, which is how the
        // length of the ending is measured. With one, the clock is compared between two looks at
        // the process, without sleeping, because the interval can be short.
        while (written && ::waitpid(pid, &status, WNOHANG) == 0) {
            if (kill_after && Clock::now() - began >= *kill_after) {
                ::kill(pid, SIGKILL);
                // A killed process stays in the table until it is collected. Waiting here also
                // makes sure that it can no longer touch the files when the caller reads them.
                EXPECT_EQ(::waitpid(pid, &status, 0), pid);
                break;
            }
        }
        return Clock::now() - began;
    };
    auto hidden_names = [&] {
        std::vector<std::string> found;
        for (const std::string& n : entries())
            if (n.rfind(".trevanix-", 0) == 0) found.push_back(n);
        return found;
    };

    // How long the end of a run takes: the shortest of three, so that the kills fall inside it.
    Clock::duration ending = Clock::duration::max();
    // A longer value, caused by a busy machine, would put the late kills after the end of a normal
    // run, where they would test nothing.
    for (int i = 0; i < 3; ++i) ending = std::min(ending, run_until(std::nullopt));
    constexpr int ROUNDS = 20;
    int rounds_leaving_names = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round) + " of " + std::to_string(ROUNDS));
        // The three destinations begin in different states: the output and the text report exist
        // with old content and the JSON report does not exist. A kill must leave either the state
        // before or the finished file in each case.
        write_bytes(out, "old output");
        write_bytes(txt, "old report");
        fs::remove(json);
        // The delay grows by one twentieth of the measured ending: if that were 100 ms, the kills
        // would come at 0, 5, 10 and so on up to 95 ms.
        run_until(ending * round / ROUNDS);
        if (!hidden_names().empty()) ++rounds_leaving_names;
        const std::string got_out = read_bytes(out);
        // Each file is judged by itself, because a kill between two renames may leave a new output
        // beside an old report. Comparing for truth keeps a failure from printing some 25 MB.
        EXPECT_TRUE(got_out == "old output" || got_out == new_out);
        const std::string got_txt = read_bytes(txt);
        EXPECT_TRUE(got_txt == "old report" || got_txt == new_txt);
        // The file was absent when the round began, so being absent is a valid result; if it
        // exists it has to be complete.
        if (fs::exists(json)) {
            EXPECT_EQ(read_bytes(json), new_json);
        }
        // Whatever a kill left is removed after it was counted, so the next round counts its own
        // leftovers and not these again.
        for (const std::string& n : hidden_names()) fs::remove(path(n));
    }
    EXPECT_LE(rounds_leaving_names, 1) << "rounds whose kill left a hidden name";
}

#endif  // !_WIN32

}  // namespace
