// Must not build: the record filter knows nothing of files, so the file
// seam's headers are out of its sight too.
#include "files/file_env.h"
#include "filter/record_filter.h"
