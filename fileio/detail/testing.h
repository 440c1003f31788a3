// Switches of the file module for its own tests.
#pragma once

namespace trevanix::fileio::detail {

// Whether temporaries may be created unnamed where the system allows it (Linux O_TMPFILE).
// Off, every temporary has its hidden name from the start, as on other systems.
void set_unnamed_temporaries(bool allowed) noexcept;

}  // namespace trevanix::fileio::detail
