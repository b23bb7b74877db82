#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace ravelin {
namespace {

using test_support::TempFolder;
using AnswerFunction = int (*)();

constexpr char kLibraryName[] = "answer.so";

// The test library copied into a folder of the test's own, entered.
class DynamicLibraryTest : public ::testing::Test {
 protected:
  DynamicLibraryTest() : folder_(/*enter=*/true) {
    std::filesystem::copy_file(RAVELIN_TEST_LIBRARY, folder_.Path(kLibraryName));
  }
  TempFolder folder_;
};

TEST_F(DynamicLibraryTest, LoadsFindsAndUnloads) {
  for (const std::string& path : {folder_.Path(kLibraryName), std::string(kLibraryName)}) {
    SCOPED_TRACE(path);
    DynamicLibrary library;
    ASSERT_TRUE(library.Load(path).ok());
    auto answer = library.FindFunction<AnswerFunction>("RavelinTestAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    void* address = &library;
    Status missing = library.FindSymbol("NoSuchFunction", address);
    EXPECT_EQ(missing.code(), StatusCode::kNotFound);
    EXPECT_NE(missing.message().find("NoSuchFunction"), std::string::npos) << missing.message();
    EXPECT_EQ(address, nullptr);

    library.Unload();
    EXPECT_FALSE(library.is_loaded());
    EXPECT_EQ(library.FindFunction<AnswerFunction>("RavelinTestAnswer"), nullptr);
  }
}

TEST_F(DynamicLibraryTest, FailuresCarryTheLoadersText) {
  folder_.WriteFile("not_a_library.so", "plain text");
  struct Case {
    std::string path;
    StatusCode code;
    std::string text;  // a part of the loader's message
  } cases[] = {
      {folder_.Path("missing.so"), StatusCode::kNotFound,
       folder_.Path("missing.so") + ": cannot open shared object file"},
      // A bare name is never looked for on the system's search path, where
      // this one is found by any program.
      {"libc.so.6", StatusCode::kNotFound, "./libc.so.6: cannot open shared object file"},
      {"not_a_library.so", StatusCode::kOther, "./not_a_library.so: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DynamicLibrary library;
    Status status = library.Load(c.path);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message().rfind(c.text, 0), 0u) << status.message();
    EXPECT_FALSE(library.is_loaded());
  }
}

}  // namespace
}  // namespace ravelin
