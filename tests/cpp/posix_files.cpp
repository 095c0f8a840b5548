// The file system of the simulated backend (the real one, by POSIX rules): exclusive creation,
// copies with times and permission bits, folders, path texts holding bytes that are not UTF-8, and
// no partial file left by a copy or a write that fails midway.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/native_files.h"
#include "platform/sim/text_util.h"

namespace {

using namespace pellix::platform;
using pellix::platform::simulated::u16;

class PosixFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pellix-files-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    Text at(const std::string& name) { return u16(dir_ + "/" + name); }
    std::string bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    Files& files() { return native_files(); }
    std::string dir_;
};

TEST_F(PosixFilesTest, CopyKeepsContentTimesAndModeAndNeverOverwrites) {
    const std::string src = dir_ + "/report.pdf";
    std::ofstream(src, std::ios::binary) << std::string("\0PDF data\xff", 10);
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

    ASSERT_TRUE(files().copy_file(u16(src), at("copy.pdf")));
    struct stat st;
    ASSERT_EQ(::stat((dir_ + "/copy.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(bytes(dir_ + "/copy.pdf"), std::string("\0PDF data\xff", 10));

    std::ofstream(dir_ + "/taken.pdf") << "mine";
    EXPECT_FALSE(files().copy_file(u16(src), at("taken.pdf")));
    EXPECT_EQ(bytes(dir_ + "/taken.pdf"), "mine");
    ASSERT_EQ(::mkdir((dir_ + "/folder").c_str(), 0755), 0);
    EXPECT_FALSE(files().copy_file(u16(src), at("folder")));

    EXPECT_THROW(files().copy_file(at("missing"), at("never.bin")), PlatformError);
    EXPECT_FALSE(files().exists(at("never.bin")));
    EXPECT_THROW(files().copy_file(u16(src), at("no/such/dir/x.pdf")), PlatformError);
}

// A smaller file-size limit for this process while in scope: a write past it fails with EFBIG once
// the bytes below it are written (SIGXFSZ ignored, as it would end the process).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
        old_sig_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() {
        if (set_) ::setrlimit(RLIMIT_FSIZE, &old_);
        if (old_sig_ != SIG_ERR) std::signal(SIGXFSZ, old_sig_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return set_ && old_sig_ != SIG_ERR; }

private:
    rlimit old_{};
    void (*old_sig_)(int) = SIG_ERR;
    bool set_ = false;
};

TEST_F(PosixFilesTest, AFailureMidwayRemovesThePartialFile) {
    // Each failure comes after the destination was created: a source that opens but cannot be
    // read, and content that outgrows the file-size limit after its first bytes are written.
    ASSERT_EQ(::mkdir((dir_ + "/a folder").c_str(), 0755), 0);
    const std::vector<std::uint8_t> big(256 * 1024, 0x5a);
    ASSERT_TRUE(files().write_new_file(at("big.bin"), big));
    struct Case {
        const char* what;
        std::function<bool()> call;
        const char* dest;
        const char* op;
        int code;
    };
    const std::vector<Case> cases{
        {"copy of an unreadable source", [&] { return files().copy_file(at("a folder"), at("c1.bin")); }, "c1.bin",
         "read", EISDIR},
        {"copy past the limit", [&] { return files().copy_file(at("big.bin"), at("c2.bin")); }, "c2.bin", "write",
         EFBIG},
        {"new file past the limit", [&] { return files().write_new_file(at("w.bin"), big); }, "w.bin", "write", EFBIG},
    };
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no error";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.op(), c.op);
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_FALSE(files().exists(at(c.dest)));
    }
    EXPECT_EQ(bytes(dir_ + "/big.bin").size(), big.size());
}

TEST_F(PosixFilesTest, NewFilesAreExclusiveAndFoldersComeWithTheirParents) {
    ASSERT_TRUE(files().write_new_file(at("a.png"), {1, 2, 3}));
    EXPECT_FALSE(files().write_new_file(at("a.png"), {9}));
    EXPECT_EQ(bytes(dir_ + "/a.png"), std::string("\1\2\3"));
    EXPECT_TRUE(files().is_regular_file(at("a.png")));

    const Text deep = at("base/new/weixin_file");
    files().make_dirs(deep);
    files().make_dirs(deep + u"/");
    EXPECT_TRUE(files().exists(deep));
    EXPECT_FALSE(files().is_regular_file(deep));
    EXPECT_THROW(files().make_dirs(at("a.png/weixin_file")), PlatformError);
    EXPECT_THROW(files().make_dirs(at("a.png")), PlatformError);

    ASSERT_EQ(::symlink((dir_ + "/a.png").c_str(), (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/gone").c_str(), (dir_ + "/dangling").c_str()), 0);
    EXPECT_TRUE(files().is_regular_file(at("link")));
    EXPECT_FALSE(files().exists(at("dangling")));
}

TEST_F(PosixFilesTest, APathHoldingANulNamesNothing) {
    std::ofstream(dir_ + "/a") << "x";
    const Text cut = at("a") + Text(1, u'\0') + u"/b";   // the system would read only ".../a"
    EXPECT_FALSE(files().exists(cut));
    EXPECT_FALSE(files().is_regular_file(at("a") + Text(1, u'\0')));
    EXPECT_THROW(files().make_dirs(cut), PlatformError);
    EXPECT_THROW(files().write_new_file(cut, {1}), PlatformError);
    EXPECT_THROW(files().copy_file(at("a"), cut), PlatformError);
    EXPECT_THROW(files().copy_file(at("a") + Text(1, u'\0'), at("c")), PlatformError);
    EXPECT_EQ(bytes(dir_ + "/a"), "x");
    EXPECT_FALSE(files().exists(at("c")));
}

TEST_F(PosixFilesTest, PathTextsCarryBytesThatAreNotUtf8) {
    const std::string raw = dir_ + "/caf\xe9-\xe6\x96\x87.txt";   // a Latin-1 byte, then UTF-8
    std::ofstream(raw) << "x";
    const Text escaped = u16(dir_) + u"/caf" + Text(1, char16_t(0xDCE9)) + u"-文.txt";
    EXPECT_TRUE(files().is_regular_file(escaped));
    ASSERT_TRUE(files().copy_file(escaped, escaped + u".bak"));
    EXPECT_EQ(bytes(raw + ".bak"), "x");

    const std::string old = [] {
        char buf[4096];
        return std::string(::getcwd(buf, sizeof buf));
    }();
    ASSERT_EQ(::mkdir((dir_ + "/\xff").c_str(), 0755), 0);
    ASSERT_EQ(::chdir((dir_ + "/\xff").c_str()), 0);
    const Text cwd = files().current_dir();
    ASSERT_EQ(::chdir(old.c_str()), 0);
    EXPECT_EQ(cwd, u16(dir_) + u"/" + Text(1, char16_t(0xDCFF)));
}

TEST_F(PosixFilesTest, JoinAndLastComponent) {
    EXPECT_EQ(files().join(u"base", u"weixin_file"), u"base/weixin_file");
    EXPECT_EQ(files().join(u"base/", u"a.txt"), u"base/a.txt");
    EXPECT_EQ(files().join(u"", u"a.txt"), u"a.txt");
    EXPECT_EQ(files().join(u"base", u"/abs"), u"/abs");
    EXPECT_EQ(files().file_name(u"/dl/7/a.tar.gz"), u"a.tar.gz");
    EXPECT_EQ(files().file_name(u"noext"), u"noext");
    EXPECT_EQ(files().file_name(u"/dl/dir/"), u"");
    EXPECT_EQ(files().file_name(u"C:\\dl\\x.txt"), u"C:\\dl\\x.txt");   // no separator by POSIX rules
}

}  // namespace
