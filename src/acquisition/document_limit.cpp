// The document size limit and its setting.
#include "acquisition/document_limit.h"

#include "platform/profile.h"
#include "util/file_names.h"
#include "util/log_writer.h"
#include "util/paths.h"

namespace tvmsg {

uint32_t MaxDocumentBytes() {
  std::string directory;
  if (!ExecutableDirectory(directory)) return kDefaultMaxDocumentBytes;
  const uint32_t value =
      platform::ReadProfileInt("Cache", "max_document_bytes", 0, directory + kConfigFileName);
  // GetPrivateProfileInt's wrap-around makes "-1" a huge number: a negative text is malformed.
  if (value == 0 || value > 0x7fffffffu) return kDefaultMaxDocumentBytes;
  return value < kLargestMaxDocumentBytes ? value : kLargestMaxDocumentBytes;
}

}  // namespace tvmsg
