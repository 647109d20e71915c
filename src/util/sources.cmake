# Shared helpers: lock, message box, built-in texts and the local file wrapper.
target_sources(tvmsg_core PRIVATE
  src/util/local_file.cpp
  src/util/message_box.cpp
)
tvmsg_platform_sources(message_box file)
