// Output files: the check before a run creates and truncates nothing; a write replaces the file whole
// or leaves it as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/qavo-host/output_file.h"

namespace qavo::harness {
namespace {

namespace fs = std::filesystem;

// Checks CheckOutputFile, which tells before a run whether a path can be written, and
// WriteFileWhole, which puts the new content in place. Each test works in its own temporary folder
// and compares both the file's content and the number of entries in the folder, so that a stray
// temporary file shows up.
class OutputFileTest : public ::testing::Test {
  protected:
    OutputFileTest()
        : m_Folder(fs::temp_directory_path() /
                   ("qavo-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // A run that was cut off may have left a folder of the same name, and its files would
        // upset the entry counts.
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    ~OutputFileTest() override { fs::remove_all(m_Folder); }

    std::string Path(const char* name) const { return (m_Folder / name).u8string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(fs::u8path(path), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t Entries() const {
        // Counts direct entries only; a file inside a subfolder is not included.
        return static_cast<size_t>(std::distance(fs::directory_iterator(m_Folder), {}));
    }

    fs::path m_Folder;
};

TEST_F(OutputFileTest, TheCheckCreatesAndTruncatesNothing) {
    EXPECT_EQ(CheckOutputFile(Path("new.svg")), "");
    EXPECT_FALSE(fs::exists(Path("new.svg")));
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // check looks at the file.
    std::ofstream(fs::u8path(Path("old.svg"))) << "the previous plot";
    EXPECT_EQ(CheckOutputFile(Path("old.svg")), "");
    EXPECT_EQ(Read(Path("old.svg")), "the previous plot");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(OutputFileTest, TheCheckRefusesWhatCannotBeWritten) {
    EXPECT_NE(CheckOutputFile(Path("no/such/folder/x.svg")).find("no such folder"), std::string::npos);
    fs::create_directory(Path("folder.svg"));
    EXPECT_EQ(CheckOutputFile(Path("folder.svg")), "it is a folder");
}

TEST_F(OutputFileTest, AWriteReplacesTheFileWholeAndLeavesNothingBeside) {
    // The old text is longer on purpose: writing over it in place without truncating would leave
    // its tail after "<svg/>".
    std::ofstream(fs::u8path(Path("plot.svg"))) << "the previous plot, longer than the new one";
    std::string error;
    ASSERT_TRUE(WriteFileWhole(Path("plot.svg"), "<svg/>", error)) << error;
    EXPECT_EQ(Read(Path("plot.svg")), "<svg/>");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(OutputFileTest, AFailedWriteLeavesTheTargetAsItWas) {
    fs::create_directory(Path("taken.svg"));
    // With a file in it, the folder can neither be replaced by a file nor removed by a plain
    // remove, so the write has to fail.
    std::ofstream(fs::u8path(Path("taken.svg/inside"))) << "x";
    std::string error;
    EXPECT_FALSE(WriteFileWhole(Path("taken.svg"), "<svg/>", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(Path("taken.svg")));
    EXPECT_EQ(Entries(), 1u) << "the temporary file is removed";
}

} // namespace
} // namespace qavo::harness
