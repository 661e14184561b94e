# System libraries come from Debian's -dev packages (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(SWORD REQUIRED IMPORTED_TARGET sword)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

# ggml (in whisper.cpp, and llama.cpp's own in tools/lumarion-llm) is built on
# the machine that runs it, so by default for its CPU (AVX-512 where there is
# one). Its threads are OpenMP's: they wait without spinning against each other
# when there are more of them than free cores, where ggml's own pool slows down
# many times over. LUMARION_PORTABLE builds for any x86-64 CPU with AVX2, for
# binaries meant for other machines; OpenMP stays (libgomp1 comes with gcc).
option(LUMARION_PORTABLE "Build ggml for any AVX2 CPU instead of this machine's" OFF)
if(LUMARION_PORTABLE)
  set(LUMARION_GGML_NATIVE OFF)
else()
  set(LUMARION_GGML_NATIVE ON)
endif()

# whisper.cpp is unpacked by scripts/setup.sh into third_party/ (never committed).
set(LUMARION_WHISPER_DIR ${CMAKE_SOURCE_DIR}/third_party/whisper.cpp)
if(EXISTS ${LUMARION_WHISPER_DIR}/CMakeLists.txt)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(GGML_NATIVE ${LUMARION_GGML_NATIVE} CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
  set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
  set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
  set(GGML_OPENMP ON CACHE BOOL "" FORCE)
  add_subdirectory(${LUMARION_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
  set(LUMARION_HAVE_WHISPER ON)
else()
  message(FATAL_ERROR "third_party/whisper.cpp is missing: run scripts/setup.sh first")
endif()

set(LUMARION_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)
