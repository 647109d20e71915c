// The library's demangler of class names against the C++ runtime's own, and the terminate
// message of a process that links it in place of the runtime's (as the DLL does).
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "acquisition/crypto/blowfish_cipher.h"
#include "support/child_process.h"
#include "support/served_host.h"
#include "support/test_files.h"
#include "util/type_name.h"

struct GlobalClass {};
struct [[gnu::abi_tag("tag1", "tag2")]] TaggedClass{};
namespace outer {
struct Inner {
  struct Deeper {};
};
}  // namespace outer
namespace {
struct Hidden {};
}  // namespace

namespace {

std::string Mine(const char* mangled) {
  char* text = tvmsg::DemangleClassName(mangled);
  if (text == nullptr) return "<null>";
  std::string result = text;
  std::free(text);
  return result;
}

std::string Runtime(const char* mangled) {
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return "<null>";
  std::string result = text;
  std::free(text);
  return result;
}

TEST(TypeName, class_names_read_as_the_runtime_reads_them) {
  const char* const names[] = {typeid(std::bad_alloc).name(),
                               typeid(std::length_error).name(),
                               typeid(std::system_error).name(),
                               typeid(tvmsg::CipherArgumentError).name(),
                               typeid(GlobalClass).name(),
                               typeid(TaggedClass).name(),
                               typeid(outer::Inner).name(),
                               typeid(outer::Inner::Deeper).name(),
                               typeid(Hidden).name(),
                               "NSt8ios_base7failureB5cxx11E",
                               "N12_GLOBAL__N_16HiddenE"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_NE(Runtime(name), "<null>");
    EXPECT_EQ(Mine(name), Runtime(name));
  }
  EXPECT_EQ(Mine(typeid(tvmsg::CipherArgumentError).name()), "tvmsg::CipherArgumentError");
}

TEST(TypeName, other_and_malformed_names_give_null) {
  // Names the runtime reads but this reader leaves to the mangled form.
  const char* const others[] = {typeid(std::vector<int>).name(),
                                typeid(int).name(),
                                typeid(const char*).name(),
                                "NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE",
                                "Ss",
                                "N5outer5InnerIiEE"};
  for (const char* name : others) {
    SCOPED_TRACE(name);
    EXPECT_NE(Runtime(name), "<null>");
    EXPECT_EQ(Mine(name), "<null>");
  }
  const char* const malformed[] = {"",         "N",          "NE",     "St",
                                   "3fo",      "N3fooE3bar", "N3fooB", "3fooB",
                                   "0foo",     "N3foo",      "3fooX",  "N12_GLOBAL__N_1xyE",
                                   "NSt3fooEE"};
  for (const char* name : malformed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Runtime(name), "<null>");
    EXPECT_EQ(Mine(name), "<null>");
  }
  EXPECT_EQ(tvmsg::DemangleClassName(nullptr), nullptr);
}

// The runtime's terminate handler prints the exception's type through the demangler that the
// process links: on Windows the library's, natively the runtime's. A name outside the classes
// the library reads stays mangled on Windows.
TEST(TypeName, the_terminate_message_names_the_exception) {
  struct Case {
    const char* which;
    const char* message;  // the beginning of what the process writes to stderr
  };
  const Case cases[] = {
    {"cipher",
     "terminate called after throwing an instance of 'tvmsg::CipherArgumentError'\n"
     "  what():  Incorrect key length\n"},
    {"bad_alloc",
     "terminate called after throwing an instance of 'std::bad_alloc'\n"
     "  what():  std::bad_alloc\n"},
#if defined(_WIN32)
    {"template", "terminate called after throwing an instance of 'St6vectorIiSaIiEE'\n"},
#else
    {"template",
     "terminate called after throwing an instance of 'std::vector<int, std::allocator<int> >'\n"},
#endif
    {"none", "terminate called without an active exception\n"},
  };
  tvmsg_test::ScratchDirectory scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    const std::string file = scratch.Path() + c.which + ".txt";
    tvmsg_test::ChildResult run = tvmsg_test::RunChild(
        tvmsg_test::BuildProgram("tvmsg_terminate_host"), {file, c.which}, scratch.Path(), 30000);
    EXPECT_FALSE(run.killed);
#if defined(_WIN32)
    EXPECT_EQ(run.exitCode, 3);
#else
    EXPECT_EQ(run.exitCode, 128 + 6);
#endif
    std::string message = tvmsg_test::ReadFile(file);
    // Windows writes stderr in text mode.
    message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << message;
  }
}

}  // namespace
