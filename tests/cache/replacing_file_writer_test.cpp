// The writer that saves cache files: the target changes only on a successful Commit, and no
// temporary file outlives the writer.
#include "cache/replacing_file_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/os_helpers.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class ReplacingFileWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string made = test::MakeTempFolder("orvex-writer");
        ASSERT_FALSE(made.empty());
        folder_ = made;
        target_ = folder_ / "cache.bin";
        std::ofstream(target_, std::ios::binary) << "old";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
    fs::path target_;
};

TEST_F(ReplacingFileWriterTest, CommitReplacesTheTargetWithEverythingWritten) {
    ReplacingFileWriter writer(target_);
    ASSERT_TRUE(writer.Open());
    writer.Write("ab", 2);
    writer.WriteInt32(0x01020304);
    writer.WriteInt64(-2);
    // Nothing of it shows until the commit.
    EXPECT_EQ(Contents(target_), "old");
    ASSERT_TRUE(writer.Commit());
    const std::string expected = std::string("ab") + std::string("\x04\x03\x02\x01", 4) +
                                 std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8);
    EXPECT_EQ(Contents(target_), expected);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"cache.bin"});
}

TEST_F(ReplacingFileWriterTest, AbandonedOrFailedSavesLeaveTheTargetAndNoTemporaryFile) {
    {
        ReplacingFileWriter abandoned(target_);
        ASSERT_TRUE(abandoned.Open());
        abandoned.Write("new", 3);
        EXPECT_GE(Names(folder_).size(), 2u);  // the temporary file exists meanwhile
    }
    EXPECT_EQ(Contents(target_), "old");
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"cache.bin"});

    // A folder that does not exist: nothing can be opened, written or committed.
    ReplacingFileWriter nowhere(folder_ / "missing" / "cache.bin");
    EXPECT_FALSE(nowhere.Open());
    nowhere.Write("x", 1);
    EXPECT_FALSE(nowhere.Ok());
    EXPECT_FALSE(nowhere.Commit());
    EXPECT_FALSE(fs::exists(folder_ / "missing"));

    // A target that is a folder cannot be replaced: the commit fails and cleans up.
    fs::create_directory(folder_ / "taken");
    {
        ReplacingFileWriter blocked(folder_ / "taken");
        ASSERT_TRUE(blocked.Open());
        blocked.Write("x", 1);
        EXPECT_FALSE(blocked.Commit());
    }
    EXPECT_TRUE(fs::is_directory(folder_ / "taken"));
    EXPECT_EQ(Names(folder_).size(), 2u);
}

}  // namespace
}  // namespace orvex
