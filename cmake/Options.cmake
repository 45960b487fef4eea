# Compiler options shared by every target of the project.
option(KOJENWACHT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(faehre_options INTERFACE)
target_compile_options(faehre_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
  -Wold-style-cast -Wsuggest-override)

if(KOJENWACHT_SANITIZE)
  target_compile_options(faehre_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(faehre_options INTERFACE -fsanitize=address,undefined)
endif()
