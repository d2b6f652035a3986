# Shared build settings for driver and kit code, and fw_add_driver, which
# makes a driver image of the current build from every .cpp under its folder.

set(FW_DRIVER_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

if(FW_BUILD STREQUAL "efi")
  set(FW_DRIVER_FLAGS -O2 ${FW_DRIVER_WARNINGS})
  # clang simulating MSVC on a Generic system gets no dependency-file flags
  # from CMake, so Ninja would not rebuild an object when a header it
  # includes changes. clang writes the gcc format with these.
  set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
  set(CMAKE_CXX_DEPFILE_FORMAT gcc)
else()
  # Driver code stays freestanding in the host build too: no C++ library
  # headers, no exceptions, no RTTI.
  set(FW_DRIVER_FLAGS -fno-exceptions -fno-rtti -nostdinc++ -fvisibility=hidden -fPIC ${FW_DRIVER_WARNINGS})
endif()

function(fw_driver_target_settings target)
  target_compile_options(${target} PRIVATE ${FW_DRIVER_FLAGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  if(FW_BUILD STREQUAL "efi")
    target_compile_definitions(${target} PUBLIC FW_BUILD_EFI=1)
  else()
    target_compile_definitions(${target} PUBLIC FW_BUILD_HOST=1)
  endif()
endfunction()

function(fw_add_driver name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(FW_BUILD STREQUAL "efi")
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES SUFFIX ".efi" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  else()
    add_library(${name} MODULE ${sources})
    set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/drivers)
    # The kit's entry point lives in a static library; nothing in the image
    # references it, so it has to be asked for (the .efi link names it as entry).
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic -Wl,--undefined=_ModuleEntryPoint)
  endif()
  fw_driver_target_settings(${name})
  target_link_libraries(${name} PRIVATE kit)
endfunction()
