// Members whose subsystems are still being built. Each answers the way its subsystem answers
// when it finds nothing, so that every operation already takes its real error and fallback
// paths. A subsystem that lands removes its entries from this file.
#include "invoice/ofd_invoice.h"
#include "host/tq_util.h"
#include "plugin/billtally_plugin.h"

