// Must not build: the record filter knows nothing of files, so the storage
// layer's headers are out of its sight.
#include "filter/record_filter.h"
#include "storage/compound_file.h"
