// kesmzn serve's journal: the messages that must reach the broker (events, refused sets), kept in an
// SQLite file (WAL) from the moment they are made until the broker has acknowledged them, so that a
// broker away or a gateway killed loses none. Bounded: when full, the oldest go. One gateway holds the
// file at a time (an exclusive lock). Any thread may call these: the journal has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace kesmzn::tool::serve {

inline constexpr std::size_t kJournalLimit = 10000;

struct JournalEntry {
    std::int64_t id = 0;  // grows with every message, never reused: the order they were made in
    std::string topic;
    std::string payload;
};

struct Journal {
    sqlite3* database = nullptr;
    std::string path;
    std::size_t limit = kJournalLimit;
    std::mutex mutex;
};

// Opens or makes the file (its folder must exist). False, with error naming the file and the cause in
// words, when it cannot be opened, written, or is no journal.
bool OpenJournal(Journal& journal, const std::string& path, std::size_t limit, std::string& error);

void CloseJournal(Journal& journal);

struct Appended {
    bool ok = false;
    std::size_t dropped = 0;  // the oldest messages removed to keep the bound
    std::string error;        // when not ok: why the message could not be kept
};

Appended AppendToJournal(Journal& journal, const std::string& topic, const std::string& payload);

// Up to count messages after the id given (0: from the oldest), oldest first.
std::vector<JournalEntry> JournalAfter(Journal& journal, std::int64_t after, std::size_t count);

// The message is delivered. A message already dropped is no error.
void RemoveFromJournal(Journal& journal, std::int64_t id);

std::size_t JournalCount(Journal& journal);

// Where the journal goes without --journal: $STATE_DIRECTORY, else $XDG_STATE_HOME/kesmzn, else
// ~/.local/state/kesmzn; the file named from the topic prefix (kesmzn/01: kesmzn-01.journal).
std::string DefaultJournalPath(const std::string& prefix);

}  // namespace kesmzn::tool::serve
