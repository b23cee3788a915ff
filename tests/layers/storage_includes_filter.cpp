// Must not build: the storage layer knows nothing of records.
#include "storage/compound_file.h"
#include "filter/record_filter.h"
