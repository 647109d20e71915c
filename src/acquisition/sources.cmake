# (sources of src/acquisition are listed here)

# Refresh thread (worker thread base, refresh loop) and its thread/event service.
target_sources(tvmsg_core PRIVATE
  src/acquisition/worker_thread.cpp
  src/acquisition/group_refresh_thread.cpp
)
tvmsg_platform_sources(thread)
