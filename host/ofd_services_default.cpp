// Fallback used when the host library is built without its OFD engine adapter: the host then
// has no document manager and no signature service, and every open fails cleanly.
#include "host/tq_host.h"

__attribute__((weak)) TQDocumentServices MakeOfdDocumentServices(TQHost*) { return TQDocumentServices{}; }
