/*
 * Logs the warning for one incomplete record.
 */
#include "adiflib/run/require_call_and_date.h"

namespace adif::run {

// operator() has already counted it and caps calls at MAX_LOGGED.
void RequireCallAndDate::warn(std::uint64_t number) const {
    context_.log(LOG_WARN, numbered("Record ", number) + ": manca CALL o QSO_DATE");
}

}  // namespace adif::run
