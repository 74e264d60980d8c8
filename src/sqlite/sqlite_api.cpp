// C edge of the SQLite storage layer: the Orvex_SQLite_* exports.
//
// Each export (but GetLastErrorString, GetSQLiteVersion and SetCompressionLevel) first sets the
// layer's last-error text to "failed"; the C++ layer replaces it with the empty text on success
// or with a more specific text. No exception leaves an export: one that escapes the layer
// (memory exhausted) leaves "failed" and the call's failure result. A null text argument is
// taken as the empty text.
#include "Orvex.h"
#include "core/c_edge.hpp"
#include "core/memory.hpp"
#include "core/result_buffer.hpp"
#include "core/text.hpp"
#include "sqlite/sqlite_database.hpp"
#include "sqlite/sqlite_last_error.hpp"

using namespace orvex;

namespace {

// Turns a C++ success flag into the 1 or 0 that the exports return to C callers.
int32_t Truth(bool value) noexcept {
    return value ? 1 : 0;
}

// Runs `body` after setting "failed"; `onFailure` when the handle is null or `body` throws.
template <typename Result, typename Body>
Result Guarded(OrvexSQLite* handle, Result onFailure, Body&& body) noexcept {
    // "failed" is set before the body runs, so a body that throws leaves that text in place; the
    // body replaces it on success or with a more specific text.
    SetSQLiteFailed();
    return WithObject(handle, onFailure, std::forward<Body>(body));
}

// A caller-owned copy of `text`; null only when memory is exhausted.
OrvexChar* CallerText(const Text& text) noexcept {
    return CopyToBlock(text);
}

// Text getters hand back an allocated (possibly empty) text even when they fail.
template <typename Body>
OrvexChar* GuardedText(OrvexSQLite* handle, Body&& body) noexcept {
    // Set before the null check, so a null handle gets an allocated empty text and still reports
    // "failed".
    SetSQLiteFailed();
    if (handle == nullptr) return CallerText(Text());
    // The body receives the database's current query rather than the database, and its result is
    // copied into caller-owned memory.
    return WithObject(handle, static_cast<OrvexChar*>(nullptr),
                      [&](SQLiteDatabase& db) { return CallerText(body(db.query())); });
}

}  // namespace

extern "C" {

// Uses Guard rather than Guarded because no handle exists yet; the result is null when creation
// fails or throws, otherwise a handle that Close later takes back through ObjectOf.
ORVEX_API OrvexSQLite* ORVEX_CALL Orvex_SQLite_Create(const OrvexChar* fileName) {
    SetSQLiteFailed();
    return Guard(static_cast<OrvexSQLite*>(nullptr),
                 [&] { return ReleaseToCaller(SQLiteDatabase::Create(ViewOf(fileName))); });
}

ORVEX_API OrvexSQLite* ORVEX_CALL Orvex_SQLite_Open(const OrvexChar* fileName) {
    SetSQLiteFailed();
    return Guard(static_cast<OrvexSQLite*>(nullptr),
                 [&] { return ReleaseToCaller(SQLiteDatabase::Open(ViewOf(fileName))); });
}

// After this call the handle must not be used again, whatever Close returned.
ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_Close(OrvexSQLite* handle) {
    // The record is freed whatever happens inside.
    std::unique_ptr<SQLiteDatabase> database(ObjectOf(handle));
    // Returns 1 only when the database's Close reports success; the record is destroyed when
    // `database` goes out of scope after this line.
    return Guarded(handle, 0, [&](SQLiteDatabase& db) { return Truth(db.Close()); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_Update(OrvexSQLite* handle, const OrvexChar* sql) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) { return Truth(db.Update(ViewOf(sql))); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_UpdateSync(OrvexSQLite* handle, const OrvexChar* sql) {
    return Guarded(handle, 0,
                   [&](SQLiteDatabase& db) { return Truth(db.UpdateSync(ViewOf(sql))); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_Flush(OrvexSQLite* handle) {
    return Guarded(handle, 0, [](SQLiteDatabase& db) { return Truth(db.Flush()); });
}

// Unlike the other exports, this one never sets "failed" and always returns 1; a null handle is
// simply ignored, and the level is stored only for later StoreAsBlob calls.
ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_SetCompressionLevel(OrvexSQLite* handle, int32_t level) {
    WithObject(handle, 0, [&](SQLiteDatabase& db) {
        db.SetCompressionLevel(level);
        return 0;
    });
    // The error text is cleared inside Guard so that an exception from clearing cannot escape the
    // export.
    Guard(0, [] {
        ClearSQLiteError();
        return 0;
    });
    return 1;
}

// Does not set "failed" first, so it reports the text left by the previous export. The text goes
// to the shared result buffer, not to a caller-owned copy; null if that copy throws.
ORVEX_API const OrvexChar* ORVEX_CALL Orvex_SQLite_GetLastErrorString(void) {
    return Guard(static_cast<const OrvexChar*>(nullptr),
                 [] { return SetResultBuffer(SQLiteErrorText()); });
}

ORVEX_API OrvexChar* ORVEX_CALL Orvex_SQLite_GetSQLiteVersion(void) {
    return Guard(static_cast<OrvexChar*>(nullptr), [] {
        // A null or empty version string from SQLite is reported as "unknown" rather than as an
        // empty text.
        const char* version = sqlite3_libversion();
        const bool known = version != nullptr && version[0] != '\0';
        return CallerText(known ? FromUtf8(version) : FromAscii("unknown"));
    });
}

// Query, and every export below it, works on the database's single current query, so rows and
// columns refer to the statement run here.
ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_Query(OrvexSQLite* handle, const OrvexChar* sql) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) { return Truth(db.Query(ViewOf(sql))); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_EndQuery(OrvexSQLite* handle) {
    return Guarded(handle, 0, [](SQLiteDatabase& db) { return Truth(db.query().End()); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_SelectRow(OrvexSQLite* handle, int32_t row) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) { return Truth(db.query().SelectRow(row)); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_StoreRow(OrvexSQLite* handle) {
    return Guarded(handle, 0, [](SQLiteDatabase& db) { return Truth(db.query().StoreRow()); });
}

// The count is returned directly, so 0 is returned both for a null handle or a throw and for a
// query with no columns.
ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_GetNumColumns(OrvexSQLite* handle) {
    return Guarded(handle, 0, [](SQLiteDatabase& db) { return db.query().GetNumColumns(); });
}

ORVEX_API OrvexChar* ORVEX_CALL Orvex_SQLite_GetColumnName(OrvexSQLite* handle, int32_t column) {
    return GuardedText(handle, [&](SQLiteQuery& query) { return query.GetColumnName(column); });
}

ORVEX_API OrvexChar* ORVEX_CALL Orvex_SQLite_GetColumnTypeAsString(OrvexSQLite* handle,
                                                                   int32_t column) {
    return GuardedText(handle,
                       [&](SQLiteQuery& query) { return query.GetColumnTypeAsString(column); });
}

// Each Store export changes a column of the current row, and the result is 1 or 0 as the query
// reports.
ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_StoreAsLong(OrvexSQLite* handle, int32_t column,
                                                      int32_t value) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) {
        return Truth(db.query().StoreAsLong(column, value));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_StoreAsQuad(OrvexSQLite* handle, int32_t column,
                                                      int64_t value) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) {
        return Truth(db.query().StoreAsQuad(column, value));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_StoreAsDouble(OrvexSQLite* handle, int32_t column,
                                                        double value) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) {
        return Truth(db.query().StoreAsDouble(column, value));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_StoreAsString(OrvexSQLite* handle, int32_t column,
                                                        const OrvexChar* value) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) {
        return Truth(db.query().StoreAsString(column, ViewOf(value)));
    });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_StoreAsBlob(OrvexSQLite* handle, int32_t column,
                                                      const void* data, int32_t size,
                                                      int32_t flags) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) {
        // The compression level passed here is the one last given to SetCompressionLevel for this
        // handle.
        return Truth(db.query().StoreAsBlob(column, data, size, flags, db.compressionLevel()));
    });
}

// Getters that return numbers hand back the value itself, with 0 (or 0.0) on a null handle or a
// throw; only the last-error text tells those apart from a stored zero.
ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_GetAsLong(OrvexSQLite* handle, int32_t column) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) { return db.query().GetAsLong(column); });
}

ORVEX_API int64_t ORVEX_CALL Orvex_SQLite_GetAsQuad(OrvexSQLite* handle, int32_t column) {
    return Guarded(handle, int64_t{0},
                   [&](SQLiteDatabase& db) { return db.query().GetAsQuad(column); });
}

ORVEX_API double ORVEX_CALL Orvex_SQLite_GetAsDouble(OrvexSQLite* handle, int32_t column) {
    return Guarded(handle, 0.0, [&](SQLiteDatabase& db) { return db.query().GetAsDouble(column); });
}

ORVEX_API OrvexChar* ORVEX_CALL Orvex_SQLite_GetAsString(OrvexSQLite* handle, int32_t column) {
    return GuardedText(handle, [&](SQLiteQuery& query) { return query.GetAsString(column); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_GetAsBlobFlags(OrvexSQLite* handle, int32_t column) {
    return Guarded(handle, 0,
                   [&](SQLiteDatabase& db) { return db.query().GetAsBlobFlags(column); });
}

ORVEX_API int32_t ORVEX_CALL Orvex_SQLite_GetAsBlobSize(OrvexSQLite* handle, int32_t column) {
    return Guarded(handle, 0, [&](SQLiteDatabase& db) { return db.query().GetAsBlobSize(column); });
}

ORVEX_API void* ORVEX_CALL Orvex_SQLite_GetAsBlobPointer(OrvexSQLite* handle, int32_t column) {
    return Guarded(handle, static_cast<void*>(nullptr), [&](SQLiteDatabase& db) {
        // `release()` gives up the query's ownership of the blob buffer, so the returned pointer
        // is the caller's to free; it is null when the call fails.
        return db.query().GetAsBlobPointer(column).release();
    });
}

}  // extern "C"
