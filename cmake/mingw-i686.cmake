# Cross build for 32-bit Windows with Debian's mingw-w64 (i686, POSIX threads for std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QX_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER ${QX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QX_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${QX_MINGW_PREFIX}-objdump)

# The libraries built for this target (libjpeg-turbo by tools/setup-win32)
# come before the system's own root; programs still run from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${QX_MINGW_PREFIX} ${QX_WIN32_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
