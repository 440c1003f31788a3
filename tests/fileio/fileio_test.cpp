// The file module on its own: where a path leads, which paths meet, how streams are read, and
// what a set of writes leaves behind when it is prepared, dropped, committed, fails half-way or
// is ended by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "fileio/detail/content.h"
#include "fileio/detail/testing.h"
#include "fileio/fileio.h"

namespace fs = std::filesystem;
namespace fileio = trevanix::fileio;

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

// Runs each test once with unnamed temporaries (where the system has them) and once with
// named ones, the form every other system uses.
class FileIoTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fileio::detail::set_unnamed_temporaries(GetParam());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() / ("trevanix-fileio-test-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fileio::detail::set_unnamed_temporaries(true);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string& name) const { return dir_ / name; }
    std::string str(const std::string& name) const { return path(name).string(); }

    // Names in the test folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The temporaries in the test folder.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const std::string& n : entries())
            if (n.rfind(".trevanix-", 0) == 0) names.push_back(n);
        return names;
    }

    // Where to read every temporary that process `pid` holds for the test folder: a named one
    // by its name, an unnamed one (Linux) through the process's descriptor of it.
    std::vector<fs::path> held_temporaries(const std::string& pid = "self") const {
        std::vector<fs::path> found;
        for (const std::string& n : temporaries()) found.push_back(path(n));
#if defined(__linux__)
        const std::string folder = fs::canonical(dir_).string() + "/";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + pid + "/fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            // An unnamed file shows as "#inode (deleted)" in its folder.
            if (target.rfind(folder, 0) == 0 && target.ends_with(" (deleted)"))
                found.push_back(e.path());
        }
#endif
        return found;
    }

    fs::path dir_;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, FileIoTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "unnamed" : "named";
                         });

#if !defined(_WIN32)

TEST_P(FileIoTest, OutputPathsLeadWhereAShellRedirectionWould) {
    write_bytes(path("file.adi"), "x");
    fs::create_directory(path("sub"));
    fs::create_symlink("file.adi", path("link"));
    fs::create_symlink("link", path("link-to-link"));
    fs::create_symlink("sub/new.adi", path("dangling"));
    fs::create_symlink("loop-b", path("loop-a"));
    fs::create_symlink("loop-a", path("loop-b"));
    const std::string real_dir = fs::canonical(dir_).string();

    struct Case {
        std::string given;
        fileio::Kind kind;
        std::string resolved;  // under the real test folder
    };
    for (const Case& c : {Case{"file.adi", fileio::Kind::regular, "/file.adi"},
                          Case{"link-to-link", fileio::Kind::regular, "/file.adi"},
                          Case{"dangling", fileio::Kind::absent, "/sub/new.adi"},
                          Case{"sub/../new.adi", fileio::Kind::absent, "/new.adi"}}) {
        const fileio::Endpoint e = fileio::locate_output(str(c.given));
        EXPECT_EQ(e.kind, c.kind) << c.given;
        EXPECT_EQ(e.resolved, real_dir + c.resolved) << c.given;
        EXPECT_EQ(e.path, str(c.given));
    }

    struct Failure {
        std::string given;
        std::errc code;
    };
    for (const Failure& f : {Failure{"loop-a", std::errc::too_many_symbolic_link_levels},
                             Failure{"sub", std::errc::is_a_directory},
                             Failure{"missing/new.adi", std::errc::no_such_file_or_directory},
                             Failure{"file.adi/new.adi", std::errc::not_a_directory}}) {
        try {
            fileio::locate_output(str(f.given));
            ADD_FAILURE() << f.given << " was located";
        } catch (const fileio::FileError& e) {
            EXPECT_EQ(e.code(), f.code) << f.given;
            EXPECT_EQ(e.path(), str(f.given));
            EXPECT_EQ(e.operation(), fileio::Operation::write);
        }
    }
    EXPECT_THROW(fileio::locate_input(str("dangling")), fileio::FileError);
}

TEST_P(FileIoTest, WhichPathsMeet) {
    write_bytes(path("a.adi"), "x");
    fs::create_hard_link(path("a.adi"), path("hard.adi"));
    fs::create_symlink("a.adi", path("soft.adi"));
    fs::create_symlink("new.txt", path("to-new"));
    const auto out = [&](const std::string& n) { return fileio::locate_output(str(n)); };

    EXPECT_TRUE(fileio::same_file(out("a.adi"), out("hard.adi")));
    EXPECT_TRUE(fileio::same_file(out("soft.adi"), fileio::locate_input(str("a.adi"))));
    EXPECT_TRUE(fileio::same_file(out("new.txt"), out("to-new")));
    EXPECT_TRUE(fileio::same_file(out("new.txt"), out("./new.txt")));
    EXPECT_FALSE(fileio::same_file(out("new.txt"), out("new.json")));
    EXPECT_FALSE(fileio::same_file(out("a.adi"), out("new.txt")));
    EXPECT_TRUE(fileio::writes_collide(out("a.adi"), out("hard.adi")));
    // Any number of writers may share the null device.
    EXPECT_TRUE(fileio::same_file(out("/dev/null"), out("/dev/null")));
    EXPECT_FALSE(fileio::writes_collide(out("/dev/null"), out("/dev/null")));
}

TEST_P(FileIoTest, StreamsAreReadUpToTheLimit) {
    // The reader may leave before the writer is done: the writer then gets an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::mkfifo(str("fifo").c_str(), 0600), 0);
    struct Case {
        std::size_t written;
        std::uint64_t limit;
        bool fits;
    };
    // The room a stream takes grows up to the limit and one byte, never to twice the limit:
    // reading an endless stream needs no more memory than its limit. The largest limit is a
    // limit too, not a limit of nothing.
    for (const Case& c :
         {Case{1000, 1000, true}, Case{1001, 1000, false}, Case{300000, 1 << 20, true},
          Case{0, 0, true}, Case{1, 0, false}, Case{3000000, 3000000, true},
          Case{3000001, 3000000, false}, Case{70000, UINT64_MAX, true}}) {
        std::thread writer([&] {
            std::ofstream out(path("fifo"), std::ios::binary);
            out << std::string(c.written, 'z');
        });
        const fileio::Endpoint e = fileio::locate_input(str("fifo"));
        EXPECT_EQ(e.kind, fileio::Kind::fifo);
        try {
            const std::string got = fileio::read_all(e, {c.limit, nullptr});
            EXPECT_TRUE(c.fits) << c.written;
            EXPECT_EQ(got, std::string(c.written, 'z'));
            if (c.limit < UINT64_MAX) {
                EXPECT_LE(got.capacity(), std::max(c.limit + 1, std::string().capacity()));
            }
        } catch (const fileio::FileError& err) {
            EXPECT_FALSE(c.fits) << c.written;
            EXPECT_EQ(err.reason(), fileio::Reason::stream_limit);
            EXPECT_EQ(err.limit(), c.limit);
            EXPECT_EQ(std::string(err.what()), "cannot read '" + str("fifo") + "': longer than " +
                                                   std::to_string(c.limit) +
                                                   " bytes, the limit for a stream");
        }
        writer.join();
    }
    // A file that claims no size (the kernel's own) is read like a stream, not as empty.
    if (fs::exists("/proc/self/status")) {
        EXPECT_NE(fileio::read_all(fileio::locate_input("/proc/self/status")).find("Pid:"),
                  std::string::npos);
    }
    // A regular file is read by its size, whatever the limit.
    write_bytes(path("big.adi"), std::string(5000, 'y'));
    EXPECT_EQ(fileio::read_all(fileio::locate_input(str("big.adi")), {10, nullptr}).size(), 5000u);
}

// A regular file's reader is told each time more has been read: every part is a start of
// what read_all returns, in the same memory, growing to the whole; a stream tells nothing.
TEST_P(FileIoTest, AReadTellsWhatHasArrivedInPlace) {
    std::string content(2 * (std::size_t{8} << 20) + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    write_bytes(path("large.adi"), content);
    std::vector<std::string_view> parts;
    fileio::ReadOptions options;
    options.on_read = [&](std::string_view so_far) { parts.push_back(so_far); };
    const std::string got = fileio::read_all(fileio::locate_input(str("large.adi")), options);
    EXPECT_EQ(got, content);
    ASSERT_GE(parts.size(), 3u);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].data(), got.data()) << i;
        if (i > 0) {
            EXPECT_GT(parts[i].size(), parts[i - 1].size()) << i;
        }
    }
    EXPECT_EQ(parts.back().size(), got.size());

    // A reading stopped halfway says so with an empty view, before its bytes go.
    std::atomic<bool> stop{false};
    parts.clear();
    options.stop = &stop;
    options.on_read = [&](std::string_view so_far) {
        parts.push_back(so_far);
        stop = true;
    };
    EXPECT_THROW(fileio::read_all(fileio::locate_input(str("large.adi")), options),
                 fileio::Stopped);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), std::size_t{8} << 20);
    EXPECT_TRUE(parts[1].empty());
    options.stop = nullptr;
    options.on_read = [&](std::string_view so_far) { parts.push_back(so_far); };

    parts.clear();
    ASSERT_EQ(::mkfifo(str("fifo").c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(path("fifo"), std::ios::binary);
        out << "streamed";
    });
    EXPECT_EQ(fileio::read_all(fileio::locate_input(str("fifo")), options), "streamed");
    writer.join();
    EXPECT_TRUE(parts.empty());
}

// A read for a regular file only refuses anything else without waiting on it: a FIFO with no
// writer, also one put where a located regular file was, the null device, and the regular file
// itself is read as ever.
TEST_P(FileIoTest, ARegularOnlyReadRefusesTheRestAtOnce) {
    fileio::ReadOptions regular_only;
    regular_only.regular_only = true;
    write_bytes(path("log.adi"), "log");
    EXPECT_EQ(fileio::read_all(fileio::locate_input(str("log.adi")), regular_only), "log");

    ASSERT_EQ(::mkfifo(str("fifo").c_str(), 0600), 0);
    const fileio::Endpoint located = fileio::locate_input(str("log.adi"));
    fs::remove(path("log.adi"));
    ASSERT_EQ(::mkfifo(str("log.adi").c_str(), 0600), 0);
    for (const fileio::Endpoint& e :
         {fileio::locate_input(str("fifo")), located, fileio::locate_input("/dev/null")}) {
        SCOPED_TRACE(e.path);
        try {
            fileio::read_all(e, regular_only);
            ADD_FAILURE() << "read";
        } catch (const fileio::FileError& err) {
            EXPECT_EQ(err.reason(), fileio::Reason::not_regular);
            EXPECT_EQ(std::string(err.what()), "cannot read '" + e.path + "': not a regular file");
        }
    }
}

TEST_P(FileIoTest, AStopFlagEndsReadingAndWriting) {
    write_bytes(path("in.adi"), std::string(100, 'x'));
    write_bytes(path("out.adi"), "old");
    std::atomic<bool> stop{true};
    EXPECT_THROW(fileio::read_all(fileio::locate_input(str("in.adi")), {1000, &stop}),
                 fileio::Stopped);
    EXPECT_THROW(fileio::write_file(fileio::locate_output(str("out.adi")), {"new"}, &stop),
                 fileio::Stopped);
    EXPECT_EQ(read_bytes(path("out.adi")), "old");
    EXPECT_EQ(entries(), (std::vector<std::string>{"in.adi", "out.adi"}));
}

TEST_P(FileIoTest, NothingTakesEffectBeforeTheCommit) {
    write_bytes(path("out.adi"), "old output");
    ::chmod(str("out.adi").c_str(), 0600);
    {
        fileio::WriteSet writes;
        writes.prepare(fileio::locate_output(str("out.adi")), {"new ", "output"});
        writes.prepare(fileio::locate_output(str("report.txt")), {"report"});
        EXPECT_EQ(read_bytes(path("out.adi")), "old output");
        EXPECT_FALSE(fs::exists(path("report.txt")));
        // Each temporary is complete and never more open than its target. Where temporaries
        // can be unnamed, none has a name yet: a process killed now would leave none behind.
        const std::vector<fs::path> temps = held_temporaries();
        ASSERT_EQ(temps.size(), 2u);
        if (GetParam() && temps.front().string().starts_with("/proc/")) {
            EXPECT_TRUE(temporaries().empty());
        }
        std::vector<std::string> contents;
        for (const fs::path& t : temps) {
            contents.push_back(read_bytes(t));
            if (contents.back() == "new output") {
                struct stat st {};
                ASSERT_EQ(::stat(t.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0600u);
            }
        }
        std::sort(contents.begin(), contents.end());
        EXPECT_EQ(contents, (std::vector<std::string>{"new output", "report"}));
        // Dropped without a commit.
    }
    EXPECT_EQ(read_bytes(path("out.adi")), "old output");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.adi"});

    // A write that cannot be prepared leaves the ones prepared before it unused.
    fs::create_directory(path("gone"));
    const fileio::Endpoint doomed = fileio::locate_output(str("gone/r.txt"));
    fs::remove(path("gone"));
    fileio::WriteSet writes;
    writes.prepare(fileio::locate_output(str("out.adi")), {"new"});
    EXPECT_THROW(writes.prepare(doomed, {"report"}), fileio::FileError);
    EXPECT_EQ(read_bytes(path("out.adi")), "old output");
}

TEST_P(FileIoTest, ACommitReplacesEveryFileAndKeepsTheirModes) {
    write_bytes(path("out.adi"), "old");
    ::chmod(str("out.adi").c_str(), 04640);  // setuid is never carried over
    fs::create_symlink("out.adi", path("link.adi"));
    fileio::WriteSet writes;
    writes.prepare(fileio::locate_output(str("link.adi")), {"new"});
    writes.prepare(fileio::locate_output(str("r.json")), {"{}"});
    writes.commit();
    EXPECT_EQ(read_bytes(path("out.adi")), "new");
    EXPECT_TRUE(fs::is_symlink(path("link.adi")));
    EXPECT_EQ(read_bytes(path("r.json")), "{}");
    struct stat st {};
    ASSERT_EQ(::stat(str("out.adi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"link.adi", "out.adi", "r.json"}));
}

TEST_P(FileIoTest, ACommitThatFailsHalfWaySaysWhatWasReplaced) {
    write_bytes(path("out.adi"), "old output");
    write_bytes(path("r.txt"), "old report");
    fileio::WriteSet writes;
    writes.prepare(fileio::locate_output(str("out.adi")), {"new output"});
    writes.prepare(fileio::locate_output(str("r.txt")), {"new report"});
    // The report's place is taken by a folder with something in it: no file can replace it.
    fs::remove(path("r.txt"));
    fs::create_directories(path("r.txt/inside"));
    try {
        writes.commit();
        ADD_FAILURE() << "the commit went through";
    } catch (const fileio::CommitError& e) {
        EXPECT_EQ(e.done(), std::vector<std::string>{str("out.adi")});
        EXPECT_EQ(e.not_done(), std::vector<std::string>{str("r.txt")});
        EXPECT_EQ(e.path(), str("r.txt"));
    }
    EXPECT_EQ(read_bytes(path("out.adi")), "new output");
    EXPECT_TRUE(temporaries().empty());
}

TEST_P(FileIoTest, SpecialFilesAreWrittenNotReplaced) {
    ASSERT_EQ(::mkfifo(str("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = read_bytes(path("fifo")); });
    fileio::write_file(fileio::locate_output(str("fifo")), {"through ", "the pipe"});
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(path("fifo")));

    fileio::write_file(fileio::locate_output("/dev/null"), {"nothing"});
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(temporaries().empty());
}

// Gives `content` to `writer` in pieces of the given sizes (cycled), some through append and
// some by filling a larger block only in part.
void give_in_pieces(fileio::ContentWriter& writer, std::string_view content,
                    const std::vector<std::size_t>& sizes) {
    for (std::size_t at = 0, i = 0; at < content.size(); ++i) {
        const std::string_view piece = content.substr(at, sizes[i % sizes.size()]);
        if (i % 2 == 0) {
            writer.append(piece);
        } else {
            const std::span<char> block = writer.next_block(piece.size() + 1);
            ASSERT_GE(block.size(), piece.size() + 1);
            std::copy(piece.begin(), piece.end(), block.begin());
            block[piece.size()] = '#';  // beyond what is used: not content
            writer.block_done(piece.size());
        }
        at += piece.size();
    }
}

std::string numbered_lines(std::size_t lines) {
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Blocks handed to the writing thread come out in order and whole, whatever the block size
// and the sizes of the pieces, also pieces larger than a block.
TEST(ThreadedBlocks, WritesEveryPieceInOrder) {
    struct Row {
        std::size_t lines;
        std::vector<std::size_t> pieces;
    };
    const Row rows[] = {{300, {1}}, {20000, {5, 9000, 3}}, {20000, {100000}}};
    for (const std::size_t block_size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        for (const Row& row : rows) {
            SCOPED_TRACE("block " + std::to_string(block_size) + ", first piece " +
                         std::to_string(row.pieces.front()));
            const std::string content = numbered_lines(row.lines);
            std::string written;
            fileio::detail::ThreadedBlocks blocks([&](std::string_view bytes) { written += bytes; },
                                                  nullptr, block_size);
            give_in_pieces(blocks, content, row.pieces);
            blocks.finish();
            EXPECT_EQ(written, content);
        }
    }
}

// The first failure of the writing is thrown by the caller's next call and by finish(); what
// comes after it is not written. A raised stop flag ends the giving the same way.
TEST(ThreadedBlocks, AFailureOrAStopIsThrownByTheNextCall) {
    std::vector<std::string> written;
    fileio::detail::ThreadedBlocks failing(
        [&](std::string_view bytes) {
            if (written.size() == 2) throw std::runtime_error("disk full");
            written.emplace_back(bytes);
        },
        nullptr, 16);
    bool thrown = false;
    try {
        for (int i = 0; i < 1000; ++i) failing.append("0123456789abcdef");
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "disk full");
    }
    EXPECT_TRUE(thrown);
    EXPECT_THROW(failing.finish(), std::runtime_error);
    EXPECT_EQ(written.size(), 2u);

    std::atomic<bool> stop{false};
    std::size_t writes = 0;
    fileio::detail::ThreadedBlocks stopped([&](std::string_view) { ++writes; }, &stop, 16);
    stopped.append("before the stop");
    stop = true;
    EXPECT_THROW(stopped.append("after the stop"), fileio::Stopped);

    // Dropped with blocks still to write: it ends without waiting for them all.
    fileio::detail::ThreadedBlocks dropped([](std::string_view) {}, nullptr, 16);
    for (int i = 0; i < 3; ++i) dropped.append("unfinished");
}

// A started write: the temporary takes the content while it is given, the target is untouched
// until the commit, and then holds exactly what was given, with its mode kept.
TEST_P(FileIoTest, AStartedWriteTakesItsContentWhileItIsMade) {
    write_bytes(path("out.adi"), "old output");
    ::chmod(str("out.adi").c_str(), 0640);
    const std::string content = numbered_lines(300000);
    {
        fileio::WriteSet writes;
        fileio::ContentWriter& out = writes.start(fileio::locate_output(str("out.adi")));
        give_in_pieces(out, content, {1, 70, 5000000});
        writes.prepare(fileio::locate_output(str("r.txt")), {"report"});
        EXPECT_EQ(read_bytes(path("out.adi")), "old output");
        // Dropped without a commit: nothing is left behind.
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"out.adi"});

    fileio::WriteSet writes;
    fileio::ContentWriter& out = writes.start(fileio::locate_output(str("out.adi")));
    give_in_pieces(out, content.substr(0, 1000000), {333});
    // Before the seal the temporary is being written; the target is as it was.
    EXPECT_EQ(held_temporaries().size(), 1u);
    EXPECT_EQ(read_bytes(path("out.adi")), "old output");
    give_in_pieces(out, content.substr(1000000), {4 << 20});
    writes.seal();
    writes.prepare(fileio::locate_output(str("r.txt")), {"report"});
    writes.commit();
    EXPECT_EQ(read_bytes(path("out.adi")), content);
    EXPECT_EQ(read_bytes(path("r.txt")), "report");
    struct stat st {};
    ASSERT_EQ(::stat(str("out.adi").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.adi", "r.txt"}));
}

// A stream's content is kept until the commit: a run that fails before writes nothing into
// the pipe its reader watches.
TEST_P(FileIoTest, AStartedWriteToAStreamWaitsForTheCommit) {
    ASSERT_EQ(::mkfifo(str("fifo").c_str(), 0600), 0);
    {
        fileio::WriteSet writes;
        fileio::ContentWriter& out = writes.start(fileio::locate_output(str("fifo")), 10);
        out.append("never sent");
        // Dropped: the FIFO was not even opened, so nothing waits for a reader.
    }
    std::string received;
    std::thread reader([&] { received = read_bytes(path("fifo")); });
    fileio::WriteSet writes;
    fileio::ContentWriter& out = writes.start(fileio::locate_output(str("fifo")));
    give_in_pieces(out, "through the pipe, in pieces", {3, 1});
    writes.commit();
    reader.join();
    EXPECT_EQ(received, "through the pipe, in pieces");
    EXPECT_TRUE(temporaries().empty());
}

// A write that cannot be started fails where a prepared one would have: once its content is
// complete, at the seal; a failure while writing is thrown at once; a stop ends either.
TEST_P(FileIoTest, AStartedWriteFailsAndLeavesTheTargetAsItWas) {
    fs::create_directory(path("gone"));
    const fileio::Endpoint doomed = fileio::locate_output(str("gone/out.adi"));
    fs::remove(path("gone"));
    {
        fileio::WriteSet writes;
        fileio::ContentWriter& out = writes.start(doomed);
        give_in_pieces(out, numbered_lines(1000), {100});
        EXPECT_THROW(writes.seal(), fileio::FileError);
    }
    {
        fileio::WriteSet writes;
        writes.start(doomed).append("content");
        try {
            writes.commit();
            ADD_FAILURE() << "the commit went through";
        } catch (const fileio::FileError& e) {
            EXPECT_EQ(e.path(), str("gone/out.adi"));
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        }
    }

    write_bytes(path("out.adi"), "old output");
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    {
        fileio::WriteSet writes;
        fileio::ContentWriter& out = writes.start(fileio::locate_output(str("out.adi")));
        try {
            give_in_pieces(out, numbered_lines(3000000), {1000});
            writes.seal();
        } catch (const fileio::FileError& e) {
            thrown = true;
            EXPECT_EQ(e.code(), std::errc::file_too_large);
        }
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(read_bytes(path("out.adi")), "old output");

    std::atomic<bool> stop{false};
    {
        fileio::WriteSet writes;
        writes.set_stop_flag(&stop);
        fileio::ContentWriter& out = writes.start(fileio::locate_output(str("out.adi")));
        out.append("new");
        stop = true;
        EXPECT_THROW(give_in_pieces(out, numbered_lines(100000), {1 << 20}), fileio::Stopped);
    }
    EXPECT_EQ(read_bytes(path("out.adi")), "old output");
    EXPECT_EQ(entries(), std::vector<std::string>{"out.adi"});
}

// A signal while a run holds complete temporaries (prepared, not committed) and one still
// being written (started): the handler removes them, says why, and the process ends by that
// signal with every target as it was.
TEST_P(FileIoTest, InterruptingSignalsRemoveTheTemporaries) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        write_bytes(path("out.adi"), "old output");
        int ready[2];
        int errors[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(errors), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(errors[1], STDERR_FILENO);
            fileio::install_interrupt_cleanup("child");
            fileio::WriteSet writes;
            writes.prepare(fileio::locate_output(str("out.adi")), {"new output"});
            writes.prepare(fileio::locate_output(str("r.txt")), {"report"});
            writes.start(fileio::locate_output(str("streamed.adi"))).append("the first half");
            const char go = 'x';
            if (::write(ready[1], &go, 1) != 1) ::_exit(3);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        ::close(errors[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1);
        // The temporaries exist now, named or (where the system has them) unnamed.
        EXPECT_EQ(held_temporaries(std::to_string(child)).size(), 3u);
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        char text[256] = {};
        const ssize_t n = ::read(errors[0], text, sizeof text - 1);
        const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0),
                  "child: stopped by " + name + "; temporary files removed\n");
        ::close(ready[0]);
        ::close(errors[0]);
        EXPECT_EQ(entries(), std::vector<std::string>{"out.adi"}) << name;
        EXPECT_EQ(read_bytes(path("out.adi")), "old output");
    }
}

#endif  // !_WIN32

}  // namespace
