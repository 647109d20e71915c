// A test fixture base that loads the built library from beside the runner, as a host does, and
// resolves its exports by their plain names.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host_library.h"
#include "tvmsg/tvmsg.h"

namespace tvmsg_test {

class AbiTest : public ::testing::Test {
 protected:
  void Load() {
    library_ = std::make_unique<tvmsg_host::HostLibrary>(tvmsg_host::ExecutableDirectory() +
                                                         tvmsg_host::LibraryFileName());
    ASSERT_TRUE(library_->Loaded()) << library_->Error();
  }
  void Unload() { library_.reset(); }
  void TearDown() override { Unload(); }

  // The export `name` as a function of type F; fails the test when it is missing.
  template <typename F>
  F Export(const char* name) {
    F f = library_ ? library_->Get<F>(name) : nullptr;
    EXPECT_NE(f, nullptr) << "missing export " << name;
    return f;
  }

  std::unique_ptr<tvmsg_host::HostLibrary> library_;
};

}  // namespace tvmsg_test
