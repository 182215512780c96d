# Cross build for the target (Debian armhf) with g++-arm-linux-gnueabihf. Libraries come from
# the armhf multi-arch packages and from the tree scripts/armhf-deps.sh unpacks
# (TV_ARMHF_ROOT, default build/armhf-root); tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

get_filename_component(_tv_top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT TV_ARMHF_ROOT)
    if(DEFINED ENV{TV_ARMHF_ROOT})
        set(TV_ARMHF_ROOT "$ENV{TV_ARMHF_ROOT}")
    else()
        set(TV_ARMHF_ROOT "${_tv_top}/build/armhf-root")
    endif()
endif()
set(TV_ARMHF_ROOT "${TV_ARMHF_ROOT}" CACHE PATH "Unpacked armhf packages")

# Multi-arch files live under / (lib/arm-linux-gnueabihf); the unpacked tree beside them.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf / ${TV_ARMHF_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
include_directories(SYSTEM ${TV_ARMHF_ROOT}/usr/include)
link_directories(${TV_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${TV_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${TV_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf")

# pkg-config sees only armhf .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig:${TV_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The armhf libraries of the unpacked tree are found at run time as well.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/lib/arm-linux-gnueabihf:${TV_ARMHF_ROOT}/usr/lib/arm-linux-gnueabihf)

# The ABI note of GCC 7.1 about passing iterators is informational and repeats for every vector.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")
