# Cross build of the drivers as PE32+ UEFI images: clang targeting the
# Microsoft x64 ABI, linked by lld-link as EFI boot-service drivers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
find_program(FW_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(FW_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
find_program(FW_LLVM_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
set(CMAKE_CXX_COMPILER ${FW_CLANGXX})

set(CMAKE_AR ${FW_LLVM_AR} CACHE FILEPATH "" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-target x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -mno-red-zone -fshort-wchar -fno-stack-protector -mno-stack-arg-probe -fno-builtin -nostdinc++ -nostdlib")

set(CMAKE_CXX_LINK_EXECUTABLE
    "${FW_LLD_LINK} /nologo /nodefaultlib /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /dynamicbase /machine:x64 <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(FW_BUILD "efi" CACHE STRING "host or efi" FORCE)
