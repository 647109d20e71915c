// The release of the TLS indexes that the static runtime allocated in this library (Win32). The
// library and the reference downloader each compile tls_index_release.cpp beside this header.
#pragma once

// Frees every index recorded in this library. Only at an unload after which nothing of the library
// runs again.
extern "C" void TlsIndexReleaseAll();
