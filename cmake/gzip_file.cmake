# cmake -DGZIP=gzip -DSOURCE=FILE -DOUTPUT=FILE.gz -P gzip_file.cmake
# Compresses as Debian wants it: best compression, no name or time stamp inside.
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${GZIP} -9n -c ${SOURCE} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "gzip ${SOURCE}: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
