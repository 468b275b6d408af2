# The same build for 64-bit Windows, for hosts whose kernel cannot run the
# 32-bit Wine loader (a kernel without 32-bit support): the Windows code is
# then tested through the 64-bit loader, wine64.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(KESTRINO_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
