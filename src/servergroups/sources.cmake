# Server-group model: address records, groups, the group table and selection; PSGBF.
target_sources(tvmsg_core PRIVATE
  src/servergroups/server_address.cpp
  src/servergroups/server_group.cpp
  src/servergroups/server_group_table.cpp
)
target_sources(tvmsg PRIVATE
  src/frame/exports_groups.cpp
)
tvmsg_platform_sources(resolver)
