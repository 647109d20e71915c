# What a host sees of the library: the header under every compiler and standard a host may use
# (compiled on the build machine, so registered once, in the native build), and hosts in other
# toolchains than the library's own, run against the built library.
if(NOT WIN32 AND NOT TVMSG_SANITIZE)
  set(_check ${CMAKE_CURRENT_SOURCE_DIR}/host/header_check.c)
  set(_strict -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I${tvmsg_SOURCE_DIR}/include)
  find_program(TVMSG_GCC gcc REQUIRED)
  find_program(TVMSG_GXX g++ REQUIRED)
  find_program(TVMSG_CLANG clang REQUIRED)
  find_program(TVMSG_CLANGXX clang++ REQUIRED)
  find_program(TVMSG_MINGW_GCC i686-w64-mingw32-gcc-posix REQUIRED)
  find_program(TVMSG_MINGW_GXX i686-w64-mingw32-g++-posix REQUIRED)
  # Header.<name>_<standard> and the same inside an enclosing #pragma pack(1).
  function(tvmsg_header_matrix compiler name language)
    foreach(standard IN LISTS ARGN)
      string(REPLACE "+" "x" tag ${standard})
      add_test(NAME Header.${name}_${tag}
               COMMAND ${compiler} ${_strict} -std=${standard} -x ${language} ${_check})
      add_test(NAME Header.${name}_${tag}_pack1
               COMMAND ${compiler} ${_strict} -std=${standard} -DCHECK_PACK1 -x ${language}
                       ${_check})
    endforeach()
  endfunction()
  tvmsg_header_matrix(${TVMSG_GCC} gcc c c99 c11)
  tvmsg_header_matrix(${TVMSG_CLANG} clang c c99 c11)
  tvmsg_header_matrix(${TVMSG_MINGW_GCC} mingw c c99 c11)
  tvmsg_header_matrix(${TVMSG_GXX} gxx c++ c++11 c++17 c++20)
  tvmsg_header_matrix(${TVMSG_CLANGXX} clangxx c++ c++11 c++17 c++20)
  tvmsg_header_matrix(${TVMSG_MINGW_GXX} mingwxx c++ c++11 c++17 c++20)
  add_test(NAME Header.gxx_extern_c
           COMMAND ${TVMSG_GXX} ${_strict} -std=c++11 -DCHECK_EXTERN_C -x c++ ${_check})
  add_test(NAME Header.clangxx_extern_c
           COMMAND ${TVMSG_CLANGXX} ${_strict} -std=c++20 -DCHECK_EXTERN_C -x c++ ${_check})
  add_test(NAME Header.mingwxx_extern_c
           COMMAND ${TVMSG_MINGW_GXX} ${_strict} -std=c++11 -DCHECK_EXTERN_C -x c++ ${_check})
  add_test(NAME Header.gxx_is_need_update_on_request
           COMMAND ${TVMSG_GXX} ${_strict} -std=c++11 -DCHECK_IS_NEED_UPDATE -x c++ ${_check})
  add_test(NAME Header.mingwxx_is_need_update_on_request
           COMMAND ${TVMSG_MINGW_GXX} ${_strict} -std=c++17 -DCHECK_IS_NEED_UPDATE -x c++ ${_check})
  add_test(NAME Header.gcc_registration_on_request
           COMMAND ${TVMSG_GCC} ${_strict} -std=c99 -DCHECK_REGISTRATION -x c ${_check})
  # With the Windows SDK's own declarations of the registration entry points.
  add_test(NAME Header.mingw_windows_sdk_c
           COMMAND ${TVMSG_MINGW_GCC} ${_strict} -std=c99 -DCHECK_WINDOWS_SDK -x c ${_check})
  add_test(NAME Header.mingwxx_windows_sdk_cxx
           COMMAND ${TVMSG_MINGW_GXX} ${_strict} -std=c++17 -DCHECK_WINDOWS_SDK -DCHECK_EXTERN_C
                   -x c++ ${_check})
  # MSVC's rules (layout, __fastcall in C, no thiscall in C) without its SDK or any C++ library.
  set(_msvc ${TVMSG_CLANG} --target=i686-pc-windows-msvc -ffreestanding ${_strict})
  add_test(NAME Header.msvc_c COMMAND ${_msvc} -std=c11 -x c ${_check})
  add_test(NAME Header.msvc_c_pack1 COMMAND ${_msvc} -std=c11 -DCHECK_PACK1 -x c ${_check})
  add_test(NAME Header.msvc_cxx
           COMMAND ${_msvc} -std=c++17 -DCHECK_EXTERN_C -DCHECK_PACK1 -x c++ ${_check})
endif()

# The example hosts, linked at build time, on both targets.
set(TVMSG_HOST_EXPECTED
  "groups updated, IL = 1"
  "PSGBF(0x05) = group 1 with 1 servers: 10.10.1.1:8001"
  "MRFBMS wrote 47 bytes, good = 1"
  "reply 58 from port 8000: 3 bytes \"abc\", field2 0x12345678"
  "OUDPMR(0x1758) = 1")
if(WIN32)
  set(_target win32)
  set(_library $<TARGET_FILE:tvmsg>)
else()
  set(_target native)
  set(_library $<TARGET_SONAME_FILE:tvmsg>)
endif()
foreach(_example c cpp)
  add_test(NAME Host.example_${_example}
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/host/run_host.sh ${_target}
                   $<TARGET_FILE:tvmsg_example_${_example}> ${_library} $<TARGET_FILE:kz>
                   ${TVMSG_HOST_EXPECTED})
  set_tests_properties(Host.example_${_example} PROPERTIES TIMEOUT 60)
endforeach()
# The run-time loading example (it exits with 0 only once the groups came).
add_test(NAME Host.example_loader
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/host/run_host.sh ${_target}
                 $<TARGET_FILE:tvmsg_example_loader> ${_library} $<TARGET_FILE:kz>
                 "PSGBF(0x05) = group 1 with 1 servers: 10.10.1.1:8001" "unloaded")
set_tests_properties(Host.example_loader PROPERTIES TIMEOUT 60)

# Hosts with MSVC's ABI, built by clang-cl and lld-link without MSVC's headers or C runtime, run
# under Wine against the built DLL: the C++ form (loaded at run time, unloaded at the end) and the
# C form (__fastcall slots, linked with the MSVC import library tvmsg.lib).
if(WIN32)
  find_program(TVMSG_CLANG_CL NAMES clang-cl clang-cl-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
  find_program(TVMSG_LLD_LINK NAMES lld-link lld-link-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
  find_program(TVMSG_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 PATHS /usr/lib/llvm-14/bin
               REQUIRED)
  set(_msvc_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc_host)
  set(_host_src ${CMAKE_CURRENT_SOURCE_DIR}/host)
  add_custom_command(OUTPUT ${_msvc_dir}/kernel32.lib
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_msvc_dir}
    COMMAND ${TVMSG_LLVM_DLLTOOL} -m i386 -k -d ${_host_src}/kernel32.def -l ${_msvc_dir}/kernel32.lib
    DEPENDS ${_host_src}/kernel32.def VERBATIM)
  # clang-cl reads an argument starting with /w as a warning option: sources go as /Tp or /Tc.
  set(_msvc_compile ${TVMSG_CLANG_CL} --target=i686-pc-windows-msvc /nologo /c /Zl /GS- /GR- /O1
      /W4 /WX -I${tvmsg_SOURCE_DIR}/include -I${_host_src})
  set(_msvc_link ${TVMSG_LLD_LINK} /nologo /nodefaultlib /entry:HostMain /subsystem:console)
  foreach(_form cpp c)
    if(_form STREQUAL cpp)
      set(_language /Tp)
      set(_libraries ${_msvc_dir}/kernel32.lib)
      set(_also "unloaded")
    else()
      set(_language /Tc)
      set(_libraries ${_msvc_dir}/kernel32.lib ${tvmsg_BINARY_DIR}/tvmsg.lib)
      set(_also)
    endif()
    set(_exe ${_msvc_dir}/msvc_host_${_form}.exe)
    add_custom_command(OUTPUT ${_exe}
      COMMAND ${_msvc_compile} ${_language}${_host_src}/msvc_host.${_form}
              -Fo${_msvc_dir}/msvc_host_${_form}.obj
      COMMAND ${_msvc_link} ${_msvc_dir}/msvc_host_${_form}.obj ${_libraries} /out:${_exe}
      DEPENDS ${_host_src}/msvc_host.${_form} ${_host_src}/msvc_runtime.h ${_libraries}
              ${tvmsg_SOURCE_DIR}/include/tvmsg/tvmsg.h tvmsg_msvc_import_library
      COMMENT "Building the MSVC-ABI host (${_form}) with clang-cl and lld-link" VERBATIM)
    list(APPEND _msvc_hosts ${_exe})
    add_test(NAME MsvcHost.${_form}_form
             COMMAND sh ${_host_src}/run_host.sh win32 ${_exe} $<TARGET_FILE:tvmsg>
                     $<TARGET_FILE:kz> "groups updated"
                     "PSGBF(0x05) = group 1 with 1 servers: 10.10.1.1:8001"
                     "MRFBMS wrote 47 bytes, good = 1" "MDSKAMS wrote 35 bytes, good = 1"
                     "reply 58 from port 8000: 3 bytes, field2 305419896" "OUDPMR(0x1758) = 1"
                     "slots saw their object" ${_also})
    set_tests_properties(MsvcHost.${_form}_form PROPERTIES TIMEOUT 60)
  endforeach()
  add_custom_target(tvmsg_msvc_hosts ALL DEPENDS ${_msvc_hosts})
endif()

# Installation into a temporary prefix, and hosts built against the installed package.
if(WIN32)
  add_test(NAME Install.win32
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/host/check_install.sh win32 ${tvmsg_BINARY_DIR}
                   ${tvmsg_SOURCE_DIR})
  set_tests_properties(Install.win32 PROPERTIES TIMEOUT 300)
elseif(NOT TVMSG_SANITIZE)
  add_test(NAME Install.native
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/host/check_install.sh native ${tvmsg_BINARY_DIR}
                   ${tvmsg_SOURCE_DIR})
  set_tests_properties(Install.native PROPERTIES TIMEOUT 300)
endif()

# The guide's examples are the files the runs above build, its ordinals those of the .def file
# and its reply wire table the tool's record table.
if(NOT WIN32 AND NOT TVMSG_SANITIZE)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME Docs.guide_examples_are_the_built_ones
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_guide_examples.py
                   $<TARGET_FILE:tvmsgtool>)
endif()
