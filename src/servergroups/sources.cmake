# Server-group model: address records, groups, the group table and selection; PSGBF.
target_sources(tvmsg_core PRIVATE
  src/servergroups/server_address.cpp
  src/servergroups/server_group.cpp
  src/servergroups/server_group_table.cpp
  src/servergroups/reader_slots.cpp
)
tvmsg_platform_sources(memory_barrier)
target_sources(tvmsg PRIVATE
  src/frame/exports_groups.cpp
)
tvmsg_platform_sources(resolver)
# Self-registration and the registry service.
tvmsg_platform_sources(registry)
target_sources(tvmsg_core PRIVATE src/servergroups/registration.cpp)
target_sources(tvmsg PRIVATE src/frame/exports_registration.cpp)
tvmsg_platform_sources(version_info)
# The library's own version record: a version resource in the DLL, an ELF note in the .so.
# tvmsg_version_record(<target> <name> <major> <minor> <patch> <tweak>) gives a target one.
function(tvmsg_version_record target name major minor patch tweak)
  if(WIN32)
    set(PROJECT_VERSION_MAJOR ${major})
    set(PROJECT_VERSION_MINOR ${minor})
    set(PROJECT_VERSION_PATCH ${patch})
    set(PROJECT_VERSION_TWEAK ${tweak})
    set(PROJECT_VERSION ${major}.${minor}.${patch}.${tweak})
    set(TVMSG_RC_NAME ${name})
    set(TVMSG_RC_DESCRIPTION "${name} ${PROJECT_VERSION}")
    configure_file(${CMAKE_SOURCE_DIR}/src/tvmsg.rc.in ${CMAKE_BINARY_DIR}/rc/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/rc/${target}.rc)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/posix/version_info_note.cpp)
    target_compile_definitions(${target} PRIVATE TVMSG_VERSION_MAJOR=${major}
      TVMSG_VERSION_MINOR=${minor} TVMSG_VERSION_PATCH=${patch} TVMSG_VERSION_TWEAK=${tweak})
  endif()
endfunction()
tvmsg_version_record(tvmsg tvmsg ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR}
                     ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})

# The server-group document loader.
target_sources(tvmsg_core PRIVATE
  src/servergroups/group_document_loader.cpp
)
