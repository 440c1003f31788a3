// The parts of the file module that do not depend on the platform: errors and their messages,
// which located files meet, the bookkeeping of a commit, and the one-write shortcut.
#include "fileio/fileio.h"

#include "fileio/detail/commit.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace trevanix::fileio {

namespace {

std::string system_text(std::error_code code) {
    std::string text = code.message();
    // Some system message tables end their texts with a period and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string describe(Operation op, const std::string& path, Reason reason, std::error_code code,
                     std::uint64_t limit) {
    std::string m = op == Operation::read ? "cannot read '" : "cannot write '";
    m += path;
    m += "': ";
    switch (reason) {
        case Reason::system:
            m += system_text(code);
            break;
        case Reason::stream_limit:
            m += "longer than ";
            m += std::to_string(limit);
            m += " bytes, the limit for a stream";
            break;
        case Reason::unsupported:
            m += "not a regular file, a FIFO, a character device or a socket";
            break;
    }
    return m;
}

}  // namespace

FileError::FileError(Operation op, std::string path, std::error_code code)
    : std::runtime_error(describe(op, path, Reason::system, code, 0)),
      op_(op),
      path_(std::move(path)),
      reason_(Reason::system),
      code_(code),
      limit_(0) {}

FileError::FileError(Operation op, std::string path, Reason reason, std::uint64_t limit)
    : std::runtime_error(describe(op, path, reason, {}, limit)),
      op_(op),
      path_(std::move(path)),
      reason_(reason),
      code_(),
      limit_(limit) {}

CommitError::CommitError(const FileError& cause, std::vector<std::string> done,
                         std::vector<std::string> not_done)
    : FileError(cause), done_(std::move(done)), not_done_(std::move(not_done)) {}

detail::CommitLedger::CommitLedger(std::vector<std::string> paths)
    : paths_(std::move(paths)), took_effect_(paths_.size(), false) {}

void detail::CommitLedger::took_effect(std::size_t i) {
    took_effect_[i] = true;
    done_.push_back(paths_[i]);
}

void detail::CommitLedger::fail(std::size_t i, std::error_code code) const {
    const FileError cause(Operation::write, paths_[i], code);
    if (done_.empty()) throw cause;
    std::vector<std::string> not_done{paths_[i]};
    for (std::size_t j = 0; j < paths_.size(); ++j)
        if (j != i && !took_effect_[j]) not_done.push_back(paths_[j]);
    throw CommitError(cause, done_, std::move(not_done));
}

bool same_file(const Endpoint& a, const Endpoint& b) noexcept {
    if (a.id && b.id) return *a.id == *b.id;
    // Two files still to be created are one file when they will be created at one place.
    if (!a.id && !b.id) return !a.resolved.empty() && a.resolved == b.resolved;
    return false;
}

bool writes_collide(const Endpoint& a, const Endpoint& b) noexcept {
    return same_file(a, b) && a.kind != Kind::character_device;
}

void write_file(const Endpoint& target, std::initializer_list<std::string_view> parts,
                const std::atomic<bool>* stop) {
    WriteSet writes;
    writes.set_stop_flag(stop);
    writes.prepare(target, parts);
    writes.commit();
}

void write_standard_output(std::string_view text) {
    errno = 0;
    const bool taken = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && taken && !std::ferror(stdout)) return;
    const int error = errno != 0 ? errno : EIO;
    throw FileError(Operation::write, "standard output",
                    std::error_code(error, std::generic_category()));
}

}  // namespace trevanix::fileio
