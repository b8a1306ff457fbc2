// kesmzn serve's journal in-process, on files of the test's own: the order messages come back in, the
// bound, what a killed gateway leaves, and the files it refuses at start with the cause in words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "serve/serve_journal.h"
#include "support/temp_folder.h"

namespace kesmzn::tool::serve {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own from TempFolder, so the journal files made by one test never
// meet those of another.
class JournalTest : public ::testing::Test {
protected:
    // With no name given, every call in a test names the same gateway.journal in that folder, so a
    // journal reopened at the same Path() finds what was appended before.
    std::string Path(const std::string& name = "gateway.journal") const { return (folder.path() / name).string(); }

    // The payloads waiting, oldest first.
    static std::vector<std::string> Waiting(Journal& journal) {
        std::vector<std::string> payloads;
        // Reads after id 0 with a window of 100000, far above any journal these tests fill, so a
        // single call returns every waiting message in order.
        for (const JournalEntry& entry : JournalAfter(journal, 0, 100000)) payloads.push_back(entry.payload);
        return payloads;
    }

    kesmzn::testing::TempFolder folder{"kesmzn-journal-test"};
};

TEST_F(JournalTest, MessagesComeBackOldestFirstFromAnyPointAndGoWhenAcknowledged) {
    Journal journal;
    std::string error;
    // A bound of 100 is well above the four messages appended, so nothing is dropped in this test.
    ASSERT_TRUE(OpenJournal(journal, Path(), 100, error)) << error;
    for (const char* payload : {"one", "two", "three", "four"}) {
        ASSERT_TRUE(AppendToJournal(journal, "kesmzn/01/event", payload).ok);
    }
    const auto first = JournalAfter(journal, 0, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].payload, "one");
    EXPECT_EQ(first[1].payload, "two");
    EXPECT_EQ(first[0].topic, "kesmzn/01/event");
    // From the last handed over: the next ones, as a connection takes them in windows.
    const auto next = JournalAfter(journal, first[1].id, 10);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].payload, "three");

    RemoveFromJournal(journal, first[1].id);  // acknowledged out of order: only that one goes
    RemoveFromJournal(journal, first[1].id);  // twice is no harm
    EXPECT_EQ(Waiting(journal), (std::vector<std::string>{"one", "three", "four"}));
    EXPECT_EQ(JournalCount(journal), 3u);
    // Ids grow past those removed, even when every message went: order holds across an empty journal.
    for (const JournalEntry& entry : JournalAfter(journal, 0, 10)) RemoveFromJournal(journal, entry.id);
    ASSERT_TRUE(AppendToJournal(journal, "t", "five").ok);
    EXPECT_GT(JournalAfter(journal, 0, 1).at(0).id, next[1].id);
    // Bytes that are no text (an error echoing a binary payload) come back as they went.
    const std::string binary("\0\xff\x01 z", 5);
    ASSERT_TRUE(AppendToJournal(journal, "t", binary).ok);
    EXPECT_EQ(Waiting(journal).back(), binary);
    CloseJournal(journal);
}

TEST_F(JournalTest, AFullJournalDropsTheOldestAndSaysHowMany) {
    Journal journal;
    std::string error;
    ASSERT_TRUE(OpenJournal(journal, Path(), 3, error)) << error;
    std::size_t dropped = 0;
    // With a bound of 3, appends 1 to 3 fit and each of 4 to 7 drops one: four dropped in all,
    // leaving 5, 6 and 7.
    for (int i = 1; i <= 7; ++i) {
        const Appended appended = AppendToJournal(journal, "t", std::to_string(i));
        ASSERT_TRUE(appended.ok) << appended.error;
        EXPECT_EQ(appended.dropped, i > 3 ? 1u : 0u) << i;
        dropped += appended.dropped;
    }
    EXPECT_EQ(dropped, 4u);
    EXPECT_EQ(Waiting(journal), (std::vector<std::string>{"5", "6", "7"}));
    CloseJournal(journal);
    // A smaller bound at the next start trims at the next message.
    ASSERT_TRUE(OpenJournal(journal, Path(), 2, error)) << error;
    EXPECT_EQ(AppendToJournal(journal, "t", "8").dropped, 2u);
    EXPECT_EQ(Waiting(journal), (std::vector<std::string>{"7", "8"}));
    CloseJournal(journal);
}

TEST_F(JournalTest, WhatAKilledGatewayJournaledIsThereAtTheNextStartInOrder) {
    // The child journals and then kills itself with SIGKILL, so neither CloseJournal nor any
    // destructor runs; its _exit codes show only if the open fails or the kill returns, which the
    // parent's SIGKILL check turns into a failure.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Journal journal;
        std::string error;
        if (!OpenJournal(journal, Path(), 100, error)) _exit(1);
        for (const char* payload : {"a", "b", "c"}) AppendToJournal(journal, "t", payload);
        kill(getpid(), SIGKILL);  // no close, no flush of any kind
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    Journal journal;
    std::string error;
    // Opened by the parent on the same path after the child is gone: what survives is only what
    // the appends alone left on disk.
    ASSERT_TRUE(OpenJournal(journal, Path(), 100, error)) << error;
    EXPECT_EQ(Waiting(journal), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(AppendToJournal(journal, "t", "d").ok);
    EXPECT_EQ(Waiting(journal), (std::vector<std::string>{"a", "b", "c", "d"}));
    CloseJournal(journal);
}

TEST_F(JournalTest, AJournalThatCannotBeUsedIsRefusedAtOpenWithTheFileAndTheCause) {
    // Made by the cases below: a file of another kind, a journal cut short, a folder that is a file.
    std::ofstream(Path("text.journal")) << "kesmzn: these are no journal's bytes, but a log's\n";
    {
        // About 400 KB of payload in 2000 messages, so that cutting the file to half its size
        // leaves a journal that is truncated rather than empty.
        Journal whole;
        std::string error;
        ASSERT_TRUE(OpenJournal(whole, Path("cut.journal"), 100000, error)) << error;
        for (int i = 0; i < 2000; ++i) AppendToJournal(whole, "kesmzn/01/event", std::string(200, 'x'));
        CloseJournal(whole);
        fs::resize_file(Path("cut.journal"), fs::file_size(Path("cut.journal")) / 2);
    }
    // A regular file used below as if it were a folder, so the journal's path under it cannot be
    // made.
    std::ofstream(Path("plain-file")) << "a file where a folder should be\n";
    Journal holder;
    std::string error;
    // The holder stays open through the loop, so the fourth case meets a journal that another
    // Journal holds.
    ASSERT_TRUE(OpenJournal(holder, Path("held.journal"), 100, error)) << error;
    ASSERT_TRUE(AppendToJournal(holder, "t", "x").ok);

    const struct {
        const char* name;
        std::string path;
        const char* cause;
    } cases[] = {
        {"not a journal", Path("text.journal"), "it is no journal or it is damaged"},
        {"cut short", Path("cut.journal"), "damaged"},
        {"its folder a file", Path("plain-file") + "/gateway.journal", "Not a directory"},
        {"held by another gateway", Path("held.journal"), "it is in use by another gateway"},
    };
    for (const auto& each : cases) {
        Journal journal;
        std::string refused;
        EXPECT_FALSE(OpenJournal(journal, each.path, 100, refused)) << each.name;
        EXPECT_NE(refused.find("cannot use the journal " + each.path + ": "), std::string::npos) << each.name << ": " << refused;
        EXPECT_NE(refused.find(each.cause), std::string::npos) << each.name << ": " << refused;
        // A refused open leaves the journal without a database, whatever the cause.
        EXPECT_EQ(journal.database, nullptr) << each.name;
    }
    // The refused attempt on held.journal leaves the holder's message in place.
    EXPECT_EQ(Waiting(holder), std::vector<std::string>{"x"}) << "the holder keeps its journal";
    CloseJournal(holder);
}

TEST_F(JournalTest, AFolderWithoutWritePermissionIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere: the case where the folder is a file stands for it";
    const fs::path locked = folder.path() / "locked";
    fs::create_directories(locked);
    // Mode 0500 lets the owner list and enter the folder but not create files in it; the mode is
    // set back to 0700 afterwards so the folder can be removed.
    chmod(locked.c_str(), 0500);
    Journal journal;
    std::string error;
    EXPECT_FALSE(OpenJournal(journal, (locked / "gateway.journal").string(), 100, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    chmod(locked.c_str(), 0700);
}

TEST_F(JournalTest, ItsFolderIsMadeAndTheDefaultPlaceFollowsTheServiceManagerThenXdgThenHome) {
    Journal journal;
    std::string error;
    const std::string deep = (folder.path() / "state" / "kesmzn" / "site.journal").string();
    // Neither "state" nor "kesmzn" exists yet: the open makes the whole chain of folders.
    ASSERT_TRUE(OpenJournal(journal, deep, 10, error)) << error;
    EXPECT_TRUE(fs::exists(deep));
    CloseJournal(journal);

    // The cases show the order: STATE_DIRECTORY wins even with XDG_STATE_HOME set, and of a
    // colon-separated list only the first is used; XDG_STATE_HOME gains "/kesmzn"; HOME gains
    // "/.local/state/kesmzn"; the prefix's "/" and space become "-", so "site/panel 2" gives
    // "site-panel-2.journal".
    const struct {
        const char* state;
        const char* xdg;
        const char* home;
        const char* prefix;
        const char* expected;
    } cases[] = {
        {"/var/lib/kesmzn-gateway", "/x", "/h", "kesmzn/01", "/var/lib/kesmzn-gateway/kesmzn-01.journal"},
        {"/var/lib/a:/var/lib/b", nullptr, "/h", "kesmzn/01", "/var/lib/a/kesmzn-01.journal"},
        {nullptr, "/x", "/h", "site/panel 2", "/x/kesmzn/site-panel-2.journal"},
        {nullptr, nullptr, "/h", "kesmzn/07", "/h/.local/state/kesmzn/kesmzn-07.journal"},
    };
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    };
    // HOME is kept here so that it can be put back once the cases have changed it.
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    for (const auto& each : cases) {
        set("STATE_DIRECTORY", each.state);
        set("XDG_STATE_HOME", each.xdg);
        set("HOME", each.home);
        EXPECT_EQ(DefaultJournalPath(each.prefix), each.expected);
    }
    // The two variables the cases set are unset again and HOME is restored, so later tests in this
    // process see the earlier environment.
    unsetenv("STATE_DIRECTORY");
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace kesmzn::tool::serve
