# Cross-builds for another Linux architecture with Debian's cross compilers,
# the programs and tests run under qemu-user (scripts/test_cross.sh):
#   cmake -S . -B build-cross/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DRCDROP_CROSS_TRIPLET=aarch64-linux-gnu -DRCDROP_CROSS_QEMU=qemu-aarch64
# The target's libraries are those of Debian's cross packages, in /usr/TRIPLET.
if(NOT RCDROP_CROSS_TRIPLET OR NOT RCDROP_CROSS_QEMU)
  message(FATAL_ERROR "set RCDROP_CROSS_TRIPLET (aarch64-linux-gnu, ...) and RCDROP_CROSS_QEMU")
endif()
# try_compile() configures projects of its own with this file: they need the same two.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RCDROP_CROSS_TRIPLET RCDROP_CROSS_QEMU)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${RCDROP_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${RCDROP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RCDROP_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${RCDROP_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# What runs a built program here: test discovery and ctest use it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${RCDROP_CROSS_QEMU} -L /usr/${RCDROP_CROSS_TRIPLET})
