// What the two system implementations of WriteSet::commit share: which writes took effect,
// and the error a failing one throws.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace trevanix::fileio::detail {

class CommitLedger {
public:
    // The paths (as given) of the set's writes, in the set's order.
    explicit CommitLedger(std::vector<std::string> paths);

    void took_effect(std::size_t i);
    // Throws for write `i` failing with `code`: its FileError alone while no write has taken
    // effect, else a CommitError saying which did and which did not.
    [[noreturn]] void fail(std::size_t i, std::error_code code) const;

private:
    std::vector<std::string> paths_;
    std::vector<bool> took_effect_;
    std::vector<std::string> done_;  // in the order they took effect
};

}  // namespace trevanix::fileio::detail
