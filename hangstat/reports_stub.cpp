// Report steps not built yet: each does nothing.
#include "hangstat/reports.h"

namespace hangstat {

void SortTable(Run&) {}
void WritePublicBulletin(Run&) {}
void WriteHeaderBulletin(Run&) {}
void WriteSysopReport(Run&) {}

}  // namespace hangstat
