# Every outside library of the project, with its minimum version, in one place.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(SQLite3 3.40 REQUIRED)
# Our programs take SQLite in from the static archive of the same package: the
# shared library binds its own calls between its functions anew at every
# start, about 0.4 ms, which a check started by a timer pays on each run.
find_library(SQLITE3_STATIC_LIBRARY NAMES libsqlite3.a)
add_library(faehre_sqlite INTERFACE)
if(SQLITE3_STATIC_LIBRARY)
  target_include_directories(faehre_sqlite SYSTEM INTERFACE ${SQLite3_INCLUDE_DIRS})
  target_link_libraries(faehre_sqlite INTERFACE ${SQLITE3_STATIC_LIBRARY} m ${CMAKE_DL_LIBS}
                                                Threads::Threads)
else()
  target_link_libraries(faehre_sqlite INTERFACE SQLite::SQLite3)
endif()
find_package(OpenSSL 3.0 REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(CLI11 2.1 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(pugixml 1.13 REQUIRED)
# libzip via pkg-config: its CMake package wants the zipcmp tools installed too.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip>=1.7)
# The test fixtures, which the benchmarks share too.
if(KOJENWACHT_BUILD_TESTS OR KOJENWACHT_BUILD_BENCHMARKS)
  find_package(GTest 1.12 REQUIRED)
endif()
if(KOJENWACHT_BUILD_BENCHMARKS)
  find_package(benchmark 1.7 REQUIRED)
endif()
# The web app's load script and the layer check.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1>=0.20)
if(KOJENWACHT_BUILD_DESKTOP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)
endif()

# Libraries the programs open on first use (platform/lazy_library) instead of
# linking: their headers and definitions only, so an idle program never maps them.
function(faehre_headers_of name)
  add_library(${name} INTERFACE)
  foreach(target ${ARGN})
    target_include_directories(${name} SYSTEM INTERFACE
                               $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE
                               $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()
faehre_headers_of(faehre_curl_headers CURL::libcurl)
faehre_headers_of(faehre_openssl_headers OpenSSL::Crypto)
faehre_headers_of(faehre_icu_headers ICU::uc)
faehre_headers_of(faehre_libsecret_headers PkgConfig::LIBSECRET)
