// Platform service: the product version recorded in a library file's version record.
#pragma once

#include <cstdint>
#include <string>

namespace tvmsg::platform {

// The product version of a file's fixed version information, as two double words (the high and
// low 16 bits of each are the four components, most significant first).
struct ProductVersion {
  uint32_t mostSignificant = 0;
  uint32_t leastSignificant = 0;
};

// Reads the product version from the version record of `file`: on Windows its version resource
// (the root block of the version information); on POSIX the ELF note named "tvmsg" of type 1 that
// the library carries (its descriptor: product MS, product LS, file MS, file LS, each a 32-bit
// number in the file's byte order). False when the file is missing, unreadable or has no record.
bool ReadProductVersion(const std::string& file, ProductVersion& out);

}  // namespace tvmsg::platform
