# Tracker message codec: message buffer and header, request builders, reply dispatch.
target_sources(tvmsg_core PRIVATE
  src/codec/request_builders.cpp
  src/codec/reply_dispatch.cpp
)
target_sources(tvmsg PRIVATE
  src/frame/exports_codec.cpp
)
