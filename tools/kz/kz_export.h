// KZ_EXPORT: how a downloader library (the reference one and the tests' fixtures) exports its
// entry points under their plain C names.
#pragma once

#if defined(_WIN32)
#define KZ_EXPORT extern "C" __declspec(dllexport)
#else
#define KZ_EXPORT extern "C" __attribute__((visibility("default")))
#endif
