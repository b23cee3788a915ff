// Must not build: the file seam knows nothing of the compound-file format.
#include "files/file_env.h"
#include "storage/compound_file.h"
