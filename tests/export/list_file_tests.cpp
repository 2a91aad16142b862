// Saving the result list to files and clearing it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "export/list_file.h"
#include "support/fake_window.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "text/program_directory.h"

namespace {

namespace fs = std::filesystem;
using sh::harvest::EditBox;
using sh::testing::FakeWindow;
using sh::text::gbk;
using sh::text::Text;

// Reads in binary mode so the CRLF line ends come back as written; a file that cannot be opened
// gives an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type, so
// 0640 compares directly; if stat fails, the zeroed struct gives 0.
mode_t permissionsOf(const fs::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 07777;
}

// Whatever is waiting on a descriptor that is never written to again, without blocking.
std::string drain(int fd) {
    // The loop ends when read returns 0 (all writers closed) or -1 (EAGAIN on an empty
    // non-blocking descriptor), so the descriptor must be non-blocking or the call can hang.
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
}

// Sets the process's umask for one scope.
class UmaskScope {
public:
    // umask returns the mask it replaces; that value is kept so the destructor can put it back.
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// Each test gets its own directory, set as the program directory, so the save handlers write only
// where filesInDir can see the result.
class ListFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel or repeated runs apart, and remove_all clears
        // anything a crashed earlier run left.
        dir = fs::temp_directory_path() /
              ("sh-export-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        sh::setProgramDirectory(dir);
        // These three boxes hold the help pages that the save, save-with-titles and clear handlers
        // show; the tests compare browserAddresses against these values.
        window.edits[EditBox::编辑框5] = Text("qrc:/help/save.html");
        window.edits[EditBox::编辑框6] = Text("qrc:/help/save-titles.html");
        window.edits[EditBox::编辑框7] = Text("qrc:/help/clear.html");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Column 0 gets the row number, column 1 the address and column 2 the title, both in GBK as
    // the window stores them.
    void addRow(const std::string& siteUtf8, const std::string& titleUtf8) {
        auto& list = window.list;
        const int row = list.appendRow();
        list.setCellText(row, 0, sh::text::toText(row));
        list.setCellText(row, 1, gbk(siteUtf8));
        list.setCellText(row, 2, gbk(titleUtf8));
    }
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with the expected lists.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeWindow window;
    fs::path dir;
};

// With two rows, both files are numbered 3, which is the row count plus one; the titles file has
// an address line and a title line per row, so the empty title gives an empty line.
TEST_F(ListFileTest, SavesAddressesOrAddressesWithTitlesAsGbkWithCrLf) {
    addRow("http://a.example/", "北京公司");
    addRow("http://b.example/", "");

    sh::exporting::onSaveUrlsClicked(window);
    sh::exporting::onSaveUrlsAndTitlesClicked(window);

    // The expected order is the byte order of the UTF-8 names, which is the order std::sort gives.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"已采集标题+网址3.txt", "已采集网址3.txt"}));
    EXPECT_EQ(readFile(dir / "已采集网址3.txt"), "http://a.example/\r\nhttp://b.example/\r\n");
    EXPECT_EQ(readFile(dir / "已采集标题+网址3.txt"),
              "http://a.example/\r\n" + gbk("北京公司").bytes() + "\r\nhttp://b.example/\r\n\r\n");
    ASSERT_EQ(window.messages.size(), 2u);
    // Each save adds its own success message, so there are two; the check looks only at the first.
    EXPECT_EQ(window.messages[0].text, gbk("保存成功"));
    EXPECT_EQ(window.messages[0].caption, gbk("信息："));
    // Each click shows its help page, in click order, whatever the save did.
    EXPECT_EQ(window.browserAddresses,
              (std::vector<Text>{Text("qrc:/help/save.html"), Text("qrc:/help/save-titles.html")}));
}

// Ten rows give file 11, and the resave after the edit replaces it; an eleventh row gives file 12,
// so exactly two files remain.
TEST_F(ListFileTest, FileNumberIsRowsPlusOneAndAResaveReplacesTheFile) {
    for (int i = 0; i < 10; ++i) addRow("http://s" + std::to_string(i) + ".example/", "t");
    sh::exporting::onSaveUrlsClicked(window);
    window.list.setCellText(0, 1, Text("http://changed.example/"));
    sh::exporting::onSaveUrlsClicked(window);
    addRow("http://new.example/", "t");
    sh::exporting::onSaveUrlsClicked(window);

    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"已采集网址11.txt", "已采集网址12.txt"}));
    // rfind with position 0 tests for a prefix, which shows the second save replaced file 11.
    EXPECT_EQ(readFile(dir / "已采集网址11.txt").rfind("http://changed.example/\r\n", 0), 0u);
}

// Both handlers still show their help pages, so browserAddresses grows to 2 while nothing else
// changes.
TEST_F(ListFileTest, AnEmptyListWritesNothingAndSaysNothingButShowsThePage) {
    sh::exporting::onSaveUrlsClicked(window);
    sh::exporting::onSaveUrlsAndTitlesClicked(window);
    EXPECT_TRUE(filesInDir().empty());
    EXPECT_TRUE(window.messages.empty());
    EXPECT_TRUE(window.warnings.empty());
    EXPECT_EQ(window.browserAddresses.size(), 2u);
}

// With one row the target is named 2; a directory already has that name, so the save must fail.
TEST_F(ListFileTest, AFailedSaveWarnsNamesTheFileAndLeavesNoTemporaryFile) {
    addRow("http://a.example/", "t");
    // A directory in the way of the file: the rename over it fails.
    fs::create_directory(dir / "已采集网址2.txt");

    sh::exporting::onSaveUrlsClicked(window);

    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(window.warnings.size(), 1u);
    EXPECT_NE(sh::text::utf8(window.warnings[0].text).find("已采集网址2.txt"), std::string::npos);
    // Only the directory remains, which shows that the temporary file written before the failed
    // rename was removed.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"已采集网址2.txt"}));
    EXPECT_TRUE(fs::is_directory(dir / "已采集网址2.txt"));
}

// The program directory is switched to one that does not exist, after SetUp created the real one.
TEST_F(ListFileTest, AMissingProgramDirectoryWarnsInsteadOfClaimingSuccess) {
    addRow("http://a.example/", "t");
    sh::setProgramDirectory(dir / "gone");
    sh::exporting::onSaveUrlsAndTitlesClicked(window);
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.warnings.size(), 1u);
}

// The result "new" in place of the longer old text shows the file is truncated and not overwritten
// in place; an empty name fails and creates nothing.
TEST_F(ListFileTest, WriteFileReplacesWholeContentAndRejectsAnEmptyName) {
    const fs::path file = dir / "名单.txt";
    std::ofstream(file) << "an older and much longer content";
    EXPECT_TRUE(sh::exporting::writeFile(gbk(file.string()), sh::text::Bytes(std::string_view("new"))));
    EXPECT_EQ(readFile(file), "new");
    EXPECT_FALSE(sh::exporting::writeFile(Text(), sh::text::Bytes(std::string_view("x"))));
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"名单.txt"}));
}

TEST_F(ListFileTest, ClearEmptiesTheListAfterShowingItsPage) {
    addRow("http://a.example/", "t");
    sh::exporting::onClearClicked(window);
    EXPECT_EQ(window.list.rowCount(), 0);
    EXPECT_EQ(window.browserAddresses, (std::vector<Text>{Text("qrc:/help/clear.html")}));
    sh::exporting::onClearClicked(window);  // an empty list: only the page changes
    // The second click also shows the page, so there are two addresses even though the list was
    // already empty.
    EXPECT_EQ(window.browserAddresses.size(), 2u);
}

// What a path leads to, made in the test's directory, and how to tell afterwards that the
// bytes went there and the path itself was left as it was.
struct WriteTarget {
    // The label SCOPED_TRACE attaches to each failure, so the failing case can be identified.
    const char* name;
    // Makes the thing at `path`; returns the check, given the bytes that were written.
    std::function<std::function<void(const std::string&)>(const fs::path& path)> make;
};

// writeFileAtomically returns an empty string on success; for each kind of target it must write
// through what the path names and leave that path as it found it.
TEST_F(ListFileTest, WritesThroughWhatThePathNamesInsteadOfReplacingIt) {
    const std::string data = "http://a.example/\r\nhttp://b.example/\r\n";
    const WriteTarget targets[] = {
        {"symbolic link to a file elsewhere: the file is replaced, the link stays",
         [&](const fs::path& path) {
             // The link is relative, so it resolves from the link's own directory; mode 0640 lets
             // the check show that the replaced file kept its bits.
             fs::create_directory(dir / "real");
             std::ofstream(dir / "real" / "list.txt") << "older content";
             ::chmod((dir / "real" / "list.txt").c_str(), 0640);
             fs::create_symlink("real/list.txt", path);
             return [=, this](const std::string& written) {
                 EXPECT_TRUE(fs::is_symlink(path));
                 // The error_code overload returns an empty path instead of throwing when the path
                 // is no longer a link, so the next check fails plainly.
                 std::error_code notALink;
                 EXPECT_EQ(fs::read_symlink(path, notALink), "real/list.txt");
                 EXPECT_EQ(readFile(dir / "real" / "list.txt"), written);
                 EXPECT_EQ(permissionsOf(dir / "real" / "list.txt"), 0640u);
             };
         }},
        {"chain of links, one absolute",
         [&](const fs::path& path) {
             std::ofstream(dir / "list.txt") << "older content";
             fs::create_symlink(dir / "list.txt", dir / "second");
             // The chain runs from path to second (relative) and then to dir/list.txt (absolute),
             // so both kinds of link are followed.
             fs::create_symlink("second", path);
             return [=, this](const std::string& written) {
                 EXPECT_TRUE(fs::is_symlink(path));
                 EXPECT_TRUE(fs::is_symlink(dir / "second"));
                 EXPECT_EQ(readFile(dir / "list.txt"), written);
             };
         }},
        {"dangling link: its target is created",
         [&](const fs::path& path) {
             // new.txt does not exist yet; the check expects it to be created beside the link with
             // the data.
             fs::create_symlink("new.txt", path);
             return [=, this](const std::string& written) {
                 EXPECT_TRUE(fs::is_symlink(path));
                 EXPECT_EQ(readFile(dir / "new.txt"), written);
             };
         }},
        {"FIFO with a reader",
         [&](const fs::path& path) {
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             // The read end is opened before the write, non-blocking, so the FIFO has a reader
             // when it is written and the bytes stay in the pipe until drain takes them.
             const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
             return [=](const std::string& written) {
                 EXPECT_EQ(drain(reader), written);
                 EXPECT_TRUE(fs::is_fifo(path));
                 ::close(reader);
             };
         }},
        {"listening Unix socket",
         [&](const fs::path& path) {
             // A non-blocking socket lets accept4 in the check return at once instead of waiting;
             // strncpy leaves the last byte of the zeroed sun_path as the terminator.
             const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             EXPECT_EQ(::listen(server, 1), 0);
             return [=](const std::string& written) {
                 // The peer is the connection the write made; it is non-blocking so drain stops
                 // once the data is read.
                 const int peer = ::accept4(server, nullptr, nullptr, SOCK_NONBLOCK);
                 EXPECT_GE(peer, 0);
                 EXPECT_EQ(drain(peer), written);
                 EXPECT_TRUE(fs::is_socket(path));
                 ::close(peer);
                 ::close(server);
             };
         }},
        {"character device (made only when allowed to)",
         [&](const fs::path& path) -> std::function<void(const std::string&)> {
             // The null device's numbers: a broken write can only replace this copy.
             if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
                 return [](const std::string&) {};
             // Reached only when mknod succeeded, so unprivileged runs skip the check; the device
             // must still be a character device afterwards.
             return [=](const std::string&) { EXPECT_TRUE(fs::is_character_file(path)); };
         }},
    };
    for (const WriteTarget& target : targets) {
        SCOPED_TRACE(target.name);
        // Every case starts from an empty directory, so nothing left by an earlier case can pass
        // or fail the temporary-file check.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path path = dir / "out.txt";
        // make builds the target before the write; the check it returns runs after the write, with
        // the same data.
        const auto check = target.make(path);
        EXPECT_EQ(sh::exporting::writeFileAtomically(path, data), "");
        check(data);
        // Nothing but what the case made: no temporary file is left.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".siteharvest-"), std::string::npos);
    }
}

TEST_F(ListFileTest, TheProcessesOwnDescriptorsAreWrittenTo) {
    // Both paths name the test's own open descriptors, and here they name the pipe's write end;
    // the pipe is non-blocking.
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
        EXPECT_EQ(sh::exporting::writeFileAtomically(prefix + std::to_string(ends[1]), "abc"), "")
            << prefix;
        ::close(ends[1]);
        // Closing the write end first lets drain end at EOF; the three bytes fit easily in the
        // pipe buffer.
        EXPECT_EQ(drain(ends[0]), "abc") << prefix;
        ::close(ends[0]);
    }
}

TEST_F(ListFileTest, AReplacedFileKeepsItsBitsAndANewOneFollowsTheUmask) {
    // With umask 027 a new file gets 0666 & ~027 = 0640; the umask would also turn 0604 into 0600,
    // so a kept 0604 shows the bits were copied and not made fresh.
    UmaskScope mask(027);
    const fs::path kept = dir / "kept.txt", created = dir / "created.txt";
    std::ofstream(kept) << "old";
    ::chmod(kept.c_str(), 0604);
    EXPECT_EQ(sh::exporting::writeFileAtomically(kept, "new"), "");
    EXPECT_EQ(sh::exporting::writeFileAtomically(created, "new"), "");
    EXPECT_EQ(permissionsOf(kept), 0604u);
    EXPECT_EQ(permissionsOf(created), 0640u);
}

// The umask belongs to the whole process: a save that set it to 0 for a moment would give
// a file another thread creates meanwhile the wrong mode.
TEST_F(ListFileTest, SavingNeverChangesTheUmaskThatOtherThreadsSee) {
    // Under umask 022, /proc/self/status shows the line "Umask:\t0022"; the watcher counts any
    // other Umask value it sees while the saves run.
    UmaskScope mask(022);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread watcher([&] {
        while (!done) {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("Umask:") && line != "Umask:\t0022")
                    ++wrong;
            }
        }
    });
    // Up to 300 saves give the watcher many chances to catch a changed mask, and the loop stops
    // early after the first wrong value.
    for (int i = 0; i < 300 && wrong == 0; ++i)
        sh::exporting::writeFileAtomically(dir / "list.txt", "x");
    done = true;
    watcher.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ListFileTest, ANameOfTheFullLengthIsSaved) {
    // 255 bytes is the longest name a Linux file system takes; a temporary name made
    // by adding to it would be too long.
    const fs::path file = dir / (std::string(251, 'n') + ".txt");
    // 251 n's plus ".txt" come to 255 bytes, so both the check and the save must work without
    // making a longer name.
    EXPECT_EQ(sh::exporting::writeProblem(file), "");
    EXPECT_EQ(sh::exporting::writeFileAtomically(file, "abc"), "");
    EXPECT_EQ(readFile(file), "abc");
}

// Each reason is the system's error text, and an empty string means the path can be written;
// afterwards the file, the FIFO and the looping link must be unchanged, and nothing may be
// created.
TEST_F(ListFileTest, WriteProblemGivesTheReasonWithoutTouchingTheTarget) {
    std::ofstream(dir / "file") << "content";
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("loop", dir / "loop");
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {
        {dir / "new.txt", ""},
        {dir / "file", ""},
        {dir / "fifo", ""},  // nobody reads it: a check that opened it would hang here
        {dir / "file" / "x.txt", "Not a directory"},
        {dir / (std::string(256, 'n')), "File name too long"},
        {dir / "missing" / "x.txt", "No such file or directory"},
        {dir, "Is a directory"},
        {dir / "loop", "Too many levels of symbolic links"},
        {fs::path("/dev/fd/987"), "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sh::exporting::writeProblem(c.path), c.reason) << c.path;
    }
    EXPECT_EQ(readFile(dir / "file"), "content");
    // new.txt is absent, so checking a path that does not exist did not create it.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"fifo", "file", "loop"}));
}

TEST_F(ListFileTest, TheWindowNeverWaitsForAFifosReader) {
    addRow("http://a.example/", "t");
    // One row gives the name with number 2; no one ever opens this FIFO for reading.
    ASSERT_EQ(::mkfifo((dir / "已采集网址2.txt").c_str(), 0600), 0);
    sh::exporting::onSaveUrlsClicked(window);
    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(window.warnings.size(), 1u);
    EXPECT_TRUE(fs::is_fifo(dir / "已采集网址2.txt"));
}

// A save that runs out of room part-way: the file-size limit lets the first bytes through
// and refuses the rest (EFBIG; SIGXFSZ ignored, as a full disk gives ENOSPC). The earlier
// file of the same name must come through byte for byte, and the user must hear of it.
TEST_F(ListFileTest, ASaveThatFailsPartWayLeavesTheEarlierFileAsItWas) {
    // 1000 rows make the file number 1001, and about 25 bytes per line with CRLF give about 25 KB,
    // well over the 4096-byte limit.
    for (int i = 0; i < 1000; ++i) addRow("http://site" + std::to_string(i) + ".example/", "t");
    const fs::path file = dir / "已采集网址1001.txt";
    const std::string earlier = "http://earlier.example/\r\n";
    std::ofstream(file, std::ios::binary) << earlier;

    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of the signal ending
    // the process; the old action and limit are saved so they can be restored.
    struct sigaction ignore = {};
    struct sigaction previousAction = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit limit = previousLimit;
    limit.rlim_cur = 4096;  // the list is about 25 KB
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    // The limit and signal action are restored right after this call, so only the save runs under
    // them.
    sh::exporting::onSaveUrlsClicked(window);

    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    EXPECT_EQ(readFile(file), earlier);
    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(window.warnings.size(), 1u);
    // The warning carries the system's text for EFBIG, showing the real cause reaches the user.
    EXPECT_NE(sh::text::utf8(window.warnings[0].text).find("File too large"), std::string::npos);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"已采集网址1001.txt"}));
}

}  // namespace

// Content that a library writes to a named file: made beside a regular target and renamed
// over it; made in the scratch directory for anything else and written through. A maker
// that fails leaves the target as it was and no file anywhere; a second Ctrl-C while it
// writes removes its file.
TEST_F(ListFileTest, MadeFilesReplaceTheTargetOnlyOnceComplete) {
    using sh::exporting::writeFileAtomically;
    // The scratch directory is passed to each call below as the place to make content for targets
    // that are not regular files.
    fs::create_directories(dir / "scratch");
    const fs::path target = dir / "out.xlsx";
    std::ofstream(target, std::ios::binary) << "earlier";
    ::chmod(target.c_str(), 0640);
    // An empty scratch directory shows that every file made there was removed afterwards.
    auto scratchFiles = [&] {
        return std::distance(fs::directory_iterator(dir / "scratch"), fs::directory_iterator());
    };

    // madeAt records the path each maker was handed, so the test can check which directory the
    // file was made in.
    fs::path madeAt;
    // The maker's error string is returned unchanged, and its half-written file, made beside the
    // regular target, must not replace it.
    const std::string failed = writeFileAtomically(
        target,
        [&](const fs::path& path) {
            madeAt = path;
            std::ofstream(path, std::ios::binary) << "half a workbook";
            return std::string("the workbook could not be written");
        },
        dir / "scratch");
    EXPECT_EQ(failed, "the workbook could not be written");
    EXPECT_EQ(madeAt.parent_path(), dir);
    EXPECT_EQ(readFile(target), "earlier");
    // Only the target and the scratch directory remain, so the failed maker's file was removed.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"out.xlsx", "scratch"}));

    // The maker may replace the file it was given by one of its own.
    const std::string done = writeFileAtomically(
        target,
        [&](const fs::path& path) {
            // The maker deletes the given file and makes a new one at the same path; the new one
            // still replaces the target and takes on its 0640 mode.
            fs::remove(path);
            std::ofstream(path, std::ios::binary) << "a whole workbook";
            return std::string();
        },
        dir / "scratch");
    EXPECT_EQ(done, "");
    EXPECT_EQ(readFile(target), "a whole workbook");
    EXPECT_EQ(permissionsOf(target), 0640u);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"out.xlsx", "scratch"}));

    // Through a pipe: made in the scratch directory, written through, removed.
    int ends[2];
    // A pipe is not a regular file, so the content is made in scratch and then written through the
    // descriptor path.
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const std::string piped = writeFileAtomically(
        "/dev/fd/" + std::to_string(ends[1]),
        [&](const fs::path& path) {
            madeAt = path;
            std::ofstream(path, std::ios::binary) << "through a pipe";
            return std::string();
        },
        dir / "scratch");
    ::close(ends[1]);
    EXPECT_EQ(piped, "");
    // The pipe case made its file in scratch, not beside the target.
    EXPECT_EQ(madeAt.parent_path(), dir / "scratch");
    EXPECT_EQ(drain(ends[0]), "through a pipe");
    ::close(ends[0]);
    EXPECT_EQ(scratchFiles(), 0);

    // Handed over in pieces, and a second Ctrl-C while the file is made.
    std::string taken;
    // makeThroughScratchFile makes the file in scratch and then passes its content to the last
    // callback in pieces; 3 << 20 is 3,145,728 bytes.
    const std::string stopped = sh::exporting::makeThroughScratchFile(
        [&](const fs::path& path) {
            std::ofstream(path, std::ios::binary) << std::string(3 << 20, 'w');
            // This call removes the file being made, as a second Ctrl-C does, so the maker's
            // "stopped" comes back and no piece is ever passed on.
            sh::exporting::removePendingTemporaryFile();
            EXPECT_FALSE(fs::exists(path));
            return std::string("stopped");
        },
        dir / "scratch", [&](std::string_view piece) {
            taken.append(piece);
            return std::string();
        });
    EXPECT_EQ(stopped, "stopped");
    EXPECT_EQ(taken, "");
    // With no interruption, the pieces put together must equal the whole 3 MiB, and the scratch
    // file must be gone afterwards.
    const std::string whole = sh::exporting::makeThroughScratchFile(
        [&](const fs::path& path) {
            std::ofstream(path, std::ios::binary) << std::string(3 << 20, 'w');
            return std::string();
        },
        dir / "scratch", [&](std::string_view piece) {
            taken.append(piece);
            return std::string();
        });
    EXPECT_EQ(whole, "");
    EXPECT_EQ(taken, std::string(3 << 20, 'w'));
    EXPECT_EQ(scratchFiles(), 0);
}
