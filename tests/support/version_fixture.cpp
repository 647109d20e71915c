// A library that holds nothing but a version record, for the registration tests: on Windows the
// version resource the build adds; on POSIX the ELF note below, written byte by byte here so that
// it shares nothing with the library's own record.
#if !defined(_WIN32)
#define TVMSG_FIXTURE_U16(v) \
  static_cast<unsigned char>((v)&0xFF), static_cast<unsigned char>(((v) >> 8) & 0xFF)
// Little-endian: name size 6, descriptor size 16, type 1, "tvmsg" padded to 8, then product MS,
// product LS, file MS, file LS, each as its low and high 16-bit halves.
// clang-format off
__attribute__((used, section(".note.tvmsg.version"), aligned(4)))
static const unsigned char kVersionNote[] = {
    6, 0, 0, 0,  16, 0, 0, 0,  1, 0, 0, 0,  't', 'v', 'm', 's', 'g', 0, 0, 0,
    TVMSG_FIXTURE_U16(FIXTURE_MINOR), TVMSG_FIXTURE_U16(FIXTURE_MAJOR),
    TVMSG_FIXTURE_U16(FIXTURE_TWEAK), TVMSG_FIXTURE_U16(FIXTURE_PATCH),
    TVMSG_FIXTURE_U16(FIXTURE_MINOR), TVMSG_FIXTURE_U16(FIXTURE_MAJOR),
    TVMSG_FIXTURE_U16(FIXTURE_TWEAK), TVMSG_FIXTURE_U16(FIXTURE_PATCH),
};
// clang-format on
#endif

extern "C" int tvmsg_version_fixture(void) { return 0; }
