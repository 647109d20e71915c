// The names of the files the library places beside the host executable.
#pragma once

namespace tvmsg {

// The host's settings: the log switch, the cache key, the document limit, the fallback host.
inline constexpr char kConfigFileName[] = "tvmcdn_config.ini";
// The cache of the last server-group document.
inline constexpr char kCacheFileName[] = "SGFILE.dat";

}  // namespace tvmsg
