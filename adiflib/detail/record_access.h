// Direct access to a Record's fields for the core's in-place steps; not public.
#pragma once

#include <vector>

#include "adiflib/adif.h"

namespace adif {

struct RecordAccess {
    // The field vector itself. A caller that renames, removes or reorders fields must
    // call reindex() before the record is looked into again.
    static std::vector<Field>& fields(Record& r) noexcept;
    static void reindex(Record& r);
};

}  // namespace adif
