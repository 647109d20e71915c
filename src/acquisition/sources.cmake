# Server-group document acquisition: downloader binding, cache file, and the crypto it uses.
target_sources(tvmsg_core PRIVATE
  src/acquisition/cache_key.cpp
  src/acquisition/document_limit.cpp
  src/acquisition/downloader_module.cpp
  src/acquisition/group_cache_file.cpp
  src/acquisition/crypto/base32.cpp
  src/acquisition/crypto/blowfish_cipher.cpp
  src/acquisition/crypto/hash_provider.cpp
)
tvmsg_platform_sources(hash dynamic_library)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  target_link_libraries(tvmsg_core PRIVATE OpenSSL::Crypto)
endif()

# The reference downloader library (kz.dll / libkz.so).
add_subdirectory(tools/kz)

# Refresh thread (worker thread base, refresh loop) and its thread/event service.
target_sources(tvmsg_core PRIVATE
  src/acquisition/worker_thread.cpp
  src/acquisition/group_refresh_thread.cpp
)
tvmsg_platform_sources(thread)
