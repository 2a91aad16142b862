// What a store keeps when its writer dies mid-way, or when the disk refuses a write: every
// page reported committed is there with all its rows, and no page is there in part.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "store/harvest_store.h"
#include "store_test_support.h"

namespace sh::store {

namespace {

using namespace sh::store::testing;
using Mode = HarvestStore::Mode;

void sendPage(int fd, int page) {
    sendAll(fd, std::string_view(reinterpret_cast<const char*>(&page), sizeof page));
}

// Pages sent by sendPage, however many arrived.
std::vector<int> pagesIn(const std::string& bytes) {
    std::vector<int> pages(bytes.size() / sizeof(int));
    if (!pages.empty())  // memcpy may not be given the null data() of an empty vector
        std::memcpy(pages.data(), bytes.data(), pages.size() * sizeof(int));
    return pages;
}

// Every stored page of "k" must be a done page with exactly the rows it was recorded with.
// Returns the page numbers.
std::set<int> checkWholePages(const fs::path& file) {
    std::set<int> pages;
    auto store = openStore(file, Mode::Read);
    if (!store)
        return pages;
    const StoreError error = store->forEachPage("k", 1'000'000, [&](const PageRecord& page) {
        EXPECT_EQ(page.state, PageState::Done) << "page " << page.page;
        EXPECT_EQ(page.rows, rowsFor(page.page)) << "page " << page.page;
        pages.insert(page.page);
    });
    EXPECT_FALSE(error) << error.message;
    return pages;
}

// A child records pages from `first` on and reports each one once recordPage returned;
// it is killed at a different moment each round: right after a report, or a little later,
// which lands in the middle of a commit as often as not. Each round resumes the store the
// earlier ones left.
TEST(CrashSafety, AWriterKilledAtAnyMomentLeavesEveryReportedPageWholeAndNoPartOfAnother) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->addKeywords({"k"}, 1'000'000, 0));
    }
    std::mt19937 random(20261212);
    std::set<int> reported;
    int next = 1;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Child writer([&](int fd) {
            StoreError error;
            auto store = HarvestStore::open(file, Mode::Write, error);
            if (!store)
                return 1;
            for (int page = next;; ++page) {
                if (store->recordPage(donePage("k", page, rowsFor(page))))
                    return 2;
                sendPage(fd, page);
            }
        });
        const std::size_t wait = 1 + round * 3;
        const std::vector<int> first = pagesIn(writer.read(wait * sizeof(int)));
        ASSERT_EQ(first.size(), wait) << "the writer ended early: " << writer.wait();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ::kill(writer.pid(), SIGKILL);
        const int status = writer.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::vector<int> rest = pagesIn(writer.readAll());
        reported.insert(first.begin(), first.end());
        reported.insert(rest.begin(), rest.end());

        const std::set<int> stored = checkWholePages(file);
        for (const int page : reported) EXPECT_TRUE(stored.count(page)) << "page " << page;
        ASSERT_FALSE(stored.empty());
        // Pages come in order, so whatever is stored beyond the reports is the one page
        // committed just before the kill.
        EXPECT_LE(*stored.rbegin(), *reported.rbegin() + 1);
        next = *stored.rbegin() + 1;
    }
}

// A write that the file system refuses (here: the file-size limit, as a full disk would)
// fails that page only; the pages before it stay, and the store goes on afterwards.
TEST(CrashSafety, AWriteTheDiskRefusesFailsThatPageAndKeepsEveryPageBefore) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        ASSERT_FALSE(store->addKeywords({"k"}, 1'000'000, 0));
        for (int page = 1; page <= 5; ++page)
            ASSERT_FALSE(store->recordPage(donePage("k", page, rowsFor(page))));
    }
    const auto limit = static_cast<rlim_t>(fs::file_size(file) + 96 * 1024);

    Child writer([&](int fd) {
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            return 1;
        StoreError error;
        auto store = HarvestStore::open(file, Mode::Write, error);
        if (!store)
            return 2;
        for (int page = 6; page < 10'000; ++page) {
            error = store->recordPage(donePage("k", page, rowsFor(page)));
            if (error) {
                sendPage(fd, -page);
                sendAll(fd, std::to_string(static_cast<int>(error.kind)) + " " + error.message);
                return 0;
            }
            sendPage(fd, page);
        }
        return 3;
    });
    const std::string bytes = writer.readAll();
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << bytes;

    std::set<int> committed = {1, 2, 3, 4, 5};
    int failed = 0;
    std::size_t offset = 0;
    for (; offset + sizeof(int) <= bytes.size(); offset += sizeof(int)) {
        const int page = pagesIn(bytes.substr(offset, sizeof(int))).at(0);
        if (page < 0) {
            failed = -page;
            offset += sizeof(int);
            break;
        }
        committed.insert(page);
    }
    const std::string message = bytes.substr(offset);
    ASSERT_GT(failed, 6) << "no page went in before the limit: " << message;
    // SQLite reports EFBIG as an I/O error (ENOSPC would read "database or disk is full").
    EXPECT_EQ(message.rfind(std::to_string(static_cast<int>(StoreError::Kind::Io)) +
                                " cannot write '" + file.string() + "': disk I/O error",
                            0),
              0u)
        << message;

    EXPECT_EQ(checkWholePages(file), committed);
    auto store = openStore(file);
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->recordPage(donePage("k", failed, rowsFor(failed))));
}

// A new store that the disk refuses to take is not left half-made: the file goes again.
TEST(CrashSafety, ANewStoreTheDiskRefusesLeavesNothingBehind) {
    TempDir dir;
    const fs::path file = dir / "batch.db";
    Child writer([&](int fd) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{1024, 1024};  // less than one database page
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0)
            return 1;
        StoreError error;
        if (HarvestStore::open(file, Mode::Write, error))
            return 2;
        sendAll(fd, std::to_string(static_cast<int>(error.kind)) + " " + error.message);
        return 0;
    });
    const std::string message = writer.readAll();
    const int status = writer.wait();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(message.rfind(std::to_string(static_cast<int>(StoreError::Kind::Io)) +
                                " cannot create '" + file.string() + "': ",
                            0),
              0u)
        << message;
    EXPECT_TRUE(names(dir.path()).empty());
}

}  // namespace

}  // namespace sh::store
