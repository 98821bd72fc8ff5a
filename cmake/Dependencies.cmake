# Every outside library comes from a Debian package (scripts/install-deps.sh) and is found here once.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(SOUNDTOUCH REQUIRED IMPORTED_TARGET soundtouch)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip zlib)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo pangocairo pango)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)

# id3lib ships no pkg-config file.
find_path(ID3_INCLUDE_DIR id3/tag.h REQUIRED)
find_library(ID3_LIBRARY id3 REQUIRED)
add_library(qv_id3 INTERFACE)
target_include_directories(qv_id3 INTERFACE ${ID3_INCLUDE_DIR})
target_link_libraries(qv_id3 INTERFACE ${ID3_LIBRARY} PkgConfig::MINIZIP)

find_package(Boost 1.74 REQUIRED)
