// The report steps of the full pass, called by the run sequence in this order.
#pragma once

#include "hangstat/state.h"

namespace hangstat {

void SortTable(Run& run);            // only when settings.sortBy is not empty
void WritePublicBulletin(Run& run);  // MAKEMEC set and no HEADERFILE
void WriteHeaderBulletin(Run& run);  // HEADERFILE set
void WriteSysopReport(Run& run);     // ends with the warning pass

}  // namespace hangstat
