# Library frame: manager, attach/detach, network start-up, diagnostic log; the frame's exports.
target_sources(tvmsg_core PRIVATE
  src/frame/attach.cpp
  src/frame/log_writer.cpp
  src/frame/network_startup.cpp
  src/frame/server_group_manager.cpp
)
target_sources(tvmsg PRIVATE
  src/frame/exports_frame.cpp
)
tvmsg_platform_sources(module profile network append_file clock callback)
