// Must not build: the storage layer knows nothing of records.
#include "filter/record_filter.h"
#include "storage/compound_file.h"
