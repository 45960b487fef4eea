# Compiler options shared by every target of the project, and what to build.
option(KOJENWACHT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KOJENWACHT_WERROR "Treat every warning as an error" OFF)
option(KOJENWACHT_BUILD_DESKTOP "Build the desktop program and its toolkit (Qt 6)" ON)
option(KOJENWACHT_BUILD_TESTS "Build the test programs and register them with CTest" ON)
option(KOJENWACHT_BUILD_BENCHMARKS "Build the benchmarks" ON)

add_library(faehre_options INTERFACE)
target_compile_options(faehre_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
  -Wold-style-cast -Wsuggest-override)
if(KOJENWACHT_WERROR)
  target_compile_options(faehre_options INTERFACE -Werror)
endif()

# Our own functions in the dynamic table, so logged call chains name them.
# Only ours: exported copies of the standard library's templates would be
# what every shared library's references bind to, and looking them up at
# each start costs more than a check with nothing due spends on its work.
target_link_options(faehre_options INTERFACE
  "LINKER:--dynamic-list=${CMAKE_CURRENT_LIST_DIR}/program_symbols.list")

if(KOJENWACHT_SANITIZE)
  target_compile_options(faehre_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(faehre_options INTERFACE -fsanitize=address,undefined)
endif()
