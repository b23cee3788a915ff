// Must not build: the run cleans one workbook and knows nothing of the batch
// above it, so the batch's headers are out of its sight.
#include "batch/scheduler.h"
#include "run/clean_workbook.h"
