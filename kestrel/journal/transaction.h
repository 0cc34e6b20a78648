// The transaction around an installation (Win32): every change the setup
// program makes goes through these calls, which write the change into the
// journal (journal.h) before making it. The journal lives in the registry
// under HKEY_LOCAL_MACHINE (journalKeyPath), one REG_SZ value per entry
// named by its index: a value is written whole or not at all, so a killed
// process leaves a journal that reads to its last whole entry, and only an
// administrator can plant one there for an elevated run to act on.
//
// transactionCommit ends a whole installation (the files set aside are
// removed); transactionRollback undoes every change, last first. A journal
// left by a killed process is finished by transactionRecover: rolled back,
// or, past its Commit entry, committed. One product, one transaction, one
// process at a time: transactionClaimProduct holds a named mutex.
//
// Paths are full paths of at most kJournalPathSize - 1 characters. Every
// call returns 1 on success, 0 with a log line on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "journal/journal.h"

// Holds the product's mutex ("Kestrel setup <company> <product>") for the
// rest of the process. 0 when another process holds it.
int transactionClaimProduct(const char* company, const char* product);

// Calls visit with each folder the open installation of the product has
// made so far (its journal's D entries, the deepest first), for "-InstReg"
// to record them.
void transactionFoldersMade(const char* company, const char* product, void (*visit)(const char* folder, void* state),
                            void* state);

// What a rollback or recovery could not undo: one line per thing, for the
// final box or the log.
struct TransactionReport {
    char text[1024];
    int32_t failures;
};

// Finishes the journal an earlier, killed process of the product left:
// rolled back, or committed when it holds Commit. keepTemporary (or null)
// names temporary files the caller has made again since, which stay. With
// removalFollows (the uninstaller) a file that cannot be put back because it
// is in use loses its aside instead. 1 when there was none or it was
// finished, 0 when something could not be undone (in report).
int transactionRecover(const char* company, const char* product, const char* const* keepTemporary,
                       int32_t keepCount, bool removalFollows, TransactionReport* report);

// Opens the transaction: the journal key and its header. Without the right
// to write the key the transaction runs in memory only (logged): it still
// rolls back in this process, but a kill is not recovered.
int transactionBegin(const char* company, const char* product);
// 1 between transactionBegin and the commit or rollback.
int transactionActive();

// Writes the file as writeFileWithDirectories does: missing folders made,
// a file that stands there set aside (renamed beside it) until the commit.
int transactionWriteFile(const char* path, const void* bytes, size_t count);
// The same, but the file is never seen cut or missing under its name: the
// bytes go to a temporary file that is renamed over the earlier one, which
// was copied aside first. For the programs a killed installation still
// needs (the uninstaller).
int transactionWriteFileWhole(const char* path, const void* bytes, size_t count);
// Before a writer of this process writes the file in pieces: a file that
// stands there is set aside (renamed beside it) until the commit, so that
// the writer makes a new file; its folders are made.
int transactionSetAside(const char* path);
// Before another writer (the shell, another program) makes or replaces the
// file: a file that stands there is copied aside; its folders are made.
int transactionPrepareFile(const char* path);
// Makes the folder and its missing ancestors, each one journaled.
int transactionMakeFolders(const char* path);
// Makes the key and its missing parents, each one journaled.
int transactionMakeKey(int32_t root, const char* key);
// Writes the REG_SZ value, making the key (and its missing parents) first.
int transactionSetString(int32_t root, const char* key, const char* name, const char* text);
// Before another program rewrites the key's values: each value kept (or,
// when the key is missing, its levels noted).
int transactionKeepKey(int32_t root, const char* key);
// Before a component is registered: the rollback unregisters it.
int transactionNoteComponent(const char* path);
// A temporary file of the run, removed at the end either way.
int transactionNoteTemporary(const char* path);
// Before a program of the installation is started that changes what was
// journaled before (the registration run): a recovery first waits until
// no process runs it.
int transactionNoteRun(const char* path);

// Once the installation is committed, the earlier installation of the
// product that lives in another folder is removed through its record:
// program (the new uninstaller) runs with "-RemoveEarlier", the earlier
// uninstaller's path and digest, the record's SHA-256 as the uninstall
// entry held it before this installation (64 lower-case hex digits).
// Journaled (E), so that a run killed before that removal has ended is
// finished by the next start, as the rest of its commit.
int transactionNoteEarlier(const char* program, const char* earlierUninstaller, const char* digest);
// The removal of an earlier installation: 1 when it ran to its end.
using EarlierRemoval = int (*)(const char* program, const char* earlierUninstaller, const char* digest);
// Replaces the default removal (program started with kEarlierRemovalSwitch
// and waited for): the uninstaller, which recovers an installation before
// its own removal, removes the earlier one itself.
void transactionSetEarlierRemoval(EarlierRemoval removal);
constexpr const char* kEarlierRemovalSwitch = "-RemoveEarlier";

// The installation is whole: Commit written, the asides and temporary
// files removed, an earlier installation in another folder removed, the
// journal deleted. Ends the transaction.
int transactionCommit();
// Undoes every change, last first, and deletes the journal; what could not
// be undone is logged and in report. Ends the transaction. 1 when all was
// undone.
int transactionRollback(TransactionReport* report);
