/*
 * Keeps the journal's messages in one SQLite table, where the AUTOINCREMENT id gives their order.
 * OpenJournal sets up the file and, on any failure, closes it again, which leaves database null.
 * Every later call takes the journal's mutex and treats a null database as closed: appends return
 * an error, and reads return nothing. AppendToJournal inserts and then trims the oldest rows
 * beyond the limit. JournalAfter and RemoveFromJournal let a sender read from the oldest message
 * and delete each one once it is delivered.
 */
#include "serve/serve_journal.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kesmzn::tool::serve {
namespace {

namespace fs = std::filesystem;

// The cause in words: the system's when SQLite had one (a folder not writable), else SQLite's.
std::string Cause(sqlite3* database, int code) {
    // Only for open and I/O failures is the system's errno meaningful; a value of 0 means there
    // was none, and SQLite's own text is used instead.
    if (database != nullptr && (code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_READONLY)) {
        if (const int system = sqlite3_system_errno(database); system != 0) return std::strerror(system);
    }
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return "it is in use by another gateway";
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return "it is no journal or it is damaged (" + std::string(sqlite3_errstr(code)) + ")";
    // Without a handle, only the generic text for the code can be given.
    return database != nullptr ? sqlite3_errmsg(database) : sqlite3_errstr(code);
}

// No callback and no error message are used: the result code alone, put into words by Cause, tells
// what failed.
int Execute(sqlite3* database, const char* statement) {
    return sqlite3_exec(database, statement, nullptr, nullptr, nullptr);
}

// A statement made once per call: the journal is written a few times a second at most.
struct Statement {
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves statement null, which operator bool reports; sqlite3_finalize
    // accepts null, so the destructor needs no check.
    Statement(sqlite3* database, const char* text) { sqlite3_prepare_v2(database, text, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize(statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return statement != nullptr; }
};

// A failed count reads as 0, so AppendToJournal then finds nothing over the limit and drops
// nothing.
std::int64_t CountRows(sqlite3* database) {
    Statement count(database, "SELECT count(*) FROM messages");
    if (!count || sqlite3_step(count.statement) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(count.statement, 0);
}

}  // namespace

bool OpenJournal(Journal& journal, const std::string& path, std::size_t limit, std::string& error) {
    // Every failure closes the database, so a journal that is half open is never left holding a
    // handle.
    const auto fail = [&](const std::string& cause) {
        error = "cannot use the journal " + path + ": " + cause;
        CloseJournal(journal);
        return false;
    };
    journal.path = path;
    journal.limit = limit;
    std::error_code made;
    // A bare file name has an empty parent, and then no folder is made.
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, made);
    if (made) return fail("cannot make its folder " + folder.string() + ": " + made.message());
    const int opened = sqlite3_open_v2(path.c_str(), &journal.database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) return fail(Cause(journal.database, opened));
    // Exclusive: a second gateway on the same file is refused at its start, and WAL then needs no
    // shared-memory file. NORMAL synchronisation in WAL mode loses nothing when the process is killed.
    for (const char* setting : {"PRAGMA locking_mode=EXCLUSIVE", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
        // The settings are applied in order, and the first one that fails ends the open.
        if (const int set = Execute(journal.database, setting); set != SQLITE_OK) return fail(Cause(journal.database, set));
    }
    // IF NOT EXISTS lets an existing journal keep its messages. AUTOINCREMENT keeps the ids of
    // deleted rows from being given out again, so the order of ids stays the order in which
    // messages were made.
    const int made_table = Execute(journal.database,
                                   "CREATE TABLE IF NOT EXISTS messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "topic TEXT NOT NULL, payload BLOB NOT NULL)");
    if (made_table != SQLITE_OK) return fail(Cause(journal.database, made_table));
    // A damaged file can open and still fail later: read it through once now.
    Statement check(journal.database, "PRAGMA quick_check");
    if (!check) return fail(Cause(journal.database, sqlite3_errcode(journal.database)));
    // quick_check returns one row per problem, or a single row reading "ok", so the first row
    // decides the outcome.
    const int checked = sqlite3_step(check.statement);
    if (checked != SQLITE_ROW) return fail(Cause(journal.database, checked));
    const char* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.statement, 0));
    if (verdict == nullptr || std::strcmp(verdict, "ok") != 0) {
        return fail("it is damaged (" + std::string(verdict != nullptr ? verdict : "no verdict") + ")");
    }
    return true;
}

void CloseJournal(Journal& journal) {
    // The close happens under the lock, so no other thread is partway through a statement when the
    // handle goes. Closing a null handle does nothing, so a second close does no harm.
    const std::lock_guard lock(journal.mutex);
    sqlite3_close(journal.database);
    journal.database = nullptr;
}

Appended AppendToJournal(Journal& journal, const std::string& topic, const std::string& payload) {
    const std::lock_guard lock(journal.mutex);
    Appended result;
    if (journal.database == nullptr) {
        result.error = "the journal is closed";
        return result;
    }
    Statement insert(journal.database, "INSERT INTO messages (topic, payload) VALUES (?, ?)");
    if (!insert) {
        result.error = Cause(journal.database, sqlite3_errcode(journal.database));
        return result;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because topic and payload belong to the
    // caller.
    sqlite3_bind_text(insert.statement, 1, topic.data(), static_cast<int>(topic.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert.statement, 2, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
    if (const int step = sqlite3_step(insert.statement); step != SQLITE_DONE) {
        result.error = Cause(journal.database, step);
        return result;
    }
    result.ok = true;
    // Trimming happens after the insert. For example, with a limit of 10000 and 10001 rows after
    // inserting, over is 1 and only the single oldest row is deleted.
    const std::int64_t over = CountRows(journal.database) - static_cast<std::int64_t>(journal.limit);
    if (over > 0) {
        Statement drop(journal.database, "DELETE FROM messages WHERE id IN (SELECT id FROM messages ORDER BY id LIMIT ?)");
        sqlite3_bind_int64(drop.statement, 1, over);
        // If the trim fails, dropped stays at 0 while ok stays true, because the new message
        // itself was kept.
        if (drop && sqlite3_step(drop.statement) == SQLITE_DONE) result.dropped = static_cast<std::size_t>(over);
    }
    return result;
}

std::vector<JournalEntry> JournalAfter(Journal& journal, std::int64_t after, std::size_t count) {
    const std::lock_guard lock(journal.mutex);
    std::vector<JournalEntry> entries;
    if (journal.database == nullptr) return entries;
    // Filtering on id > after lets a caller page through the journal: passing the last id it
    // received carries on just past that message.
    Statement select(journal.database, "SELECT id, topic, payload FROM messages WHERE id > ? ORDER BY id LIMIT ?");
    if (!select) return entries;
    sqlite3_bind_int64(select.statement, 1, after);
    sqlite3_bind_int64(select.statement, 2, static_cast<std::int64_t>(count));
    while (sqlite3_step(select.statement) == SQLITE_ROW) {
        JournalEntry entry;
        entry.id = sqlite3_column_int64(select.statement, 0);
        entry.topic.assign(reinterpret_cast<const char*>(sqlite3_column_text(select.statement, 1)),
                           static_cast<std::size_t>(sqlite3_column_bytes(select.statement, 1)));
        const void* payload = sqlite3_column_blob(select.statement, 2);
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(select.statement, 2));
        // An empty blob comes back as null, which leaves the payload empty.
        if (payload != nullptr) entry.payload.assign(static_cast<const char*>(payload), bytes);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void RemoveFromJournal(Journal& journal, std::int64_t id) {
    const std::lock_guard lock(journal.mutex);
    if (journal.database == nullptr) return;
    Statement remove(journal.database, "DELETE FROM messages WHERE id = ?");
    if (!remove) return;
    sqlite3_bind_int64(remove.statement, 1, id);
    // The result of the step is ignored: deleting an id that is no longer there changes nothing.
    sqlite3_step(remove.statement);
}

std::size_t JournalCount(Journal& journal) {
    const std::lock_guard lock(journal.mutex);
    if (journal.database == nullptr) return 0;
    return static_cast<std::size_t>(CountRows(journal.database));
}

std::string DefaultJournalPath(const std::string& prefix) {
    fs::path folder;
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != '\0') {
        // systemd's StateDirectory= may name several, separated by colons: the first is this service's.
        const std::string first(state, std::strcspn(state, ":"));
        folder = first;
    } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg != '\0') {
        folder = fs::path(xdg) / "kesmzn";
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folder = fs::path(home) / ".local" / "state" / "kesmzn";
    } else {
        // When none of the three variables is set, the journal goes in the current folder.
        folder = ".";
    }
    std::string name = prefix;
    for (char& c : name) {
        // Any other character, including the slash of a prefix, becomes a dash: a prefix of "home
        // zone/2" gives "home-zone-2.journal".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) c = '-';
    }
    return (folder / (name + ".journal")).string();
}

}  // namespace kesmzn::tool::serve
