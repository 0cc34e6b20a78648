// The installation journal: every change an installation makes, written
// down before it is made, so that a failed, cancelled or killed
// installation can be undone (in reverse order) and a finished one
// committed. One entry is one line of text, fields separated by a tab (no
// path, key or value name can hold one):
//
//   Kestrel installation journal<TAB>1       header (the first entry), version 1
//   N<TAB>path                               a file about to be made where none stands (not in
//                                            a folder the installation made: see D)
//   A<TAB>path<TAB>aside                     a file that stands at path, about to be renamed
//                                            to aside (same folder) and written anew
//   C<TAB>path<TAB>aside                     a file that stands at path, copied whole to aside,
//                                            about to be replaced
//   D<TAB>path                               a folder about to be made
//   K<TAB>root<TAB>key                       a registry key about to be made
//   V<TAB>root<TAB>key<TAB>name<TAB>type<TAB>data
//                                            a value about to be written, with its earlier
//                                            type (decimal) and data (hex digits), or "-"
//                                            and nothing when none stood
//   W<TAB>root<TAB>key                       the key's values about to be rewritten by another
//                                            program (its earlier values are V entries before)
//   O<TAB>path                               a component about to be registered
//   T<TAB>path                               a temporary file, removed at the end either way
//   R<TAB>path                               a program about to be started that changes what
//                                            the entries before name (the registration run)
//   E<TAB>program<TAB>uninstaller<TAB>digest the earlier installation of the product in another
//                                            folder (its uninstaller, the SHA-256 its entry held
//                                            for its record): once the installation is committed,
//                                            program removes its files through that record
//   Commit                                   the installation is whole: only the asides and
//                                            temporary files are left to remove
//
// root is a registry root code (1 current user, 4 local machine). Undoing
// runs from the last entry to the first, so an entry only needs to undo
// its own change, whether or not that change was made before a kill:
// N removes the file if one is there, A and C move aside back over path if
// aside is there, D removes the plain files in the folder (the installation
// writes no N entry for a file it makes in a folder it made) and then the
// folder if it is empty, K removes the key if
// it holds nothing, V writes back the earlier value (or removes it), W
// removes every value of the key, O unregisters the component, T removes
// the file, R waits until no process runs the program, E does nothing (the
// earlier installation is only touched once the commit is written). Portable: the text form and the entry list; the Win32 actions
// are in transaction.h.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kJournalVersion = 1;
constexpr size_t kJournalPathSize = 320;   // a path, key or value name, terminator included
constexpr size_t kJournalDataSize = 512;   // the earlier data of a value that V keeps
// The longest line: kind, root, type, two texts, the data in hex, tabs.
constexpr size_t kJournalLineSize = 2 * kJournalPathSize + 2 * kJournalDataSize + 32;

enum JournalKind : char {
    JOURNAL_NEW_FILE = 'N',
    JOURNAL_ASIDE = 'A',
    JOURNAL_COPIED = 'C',
    JOURNAL_FOLDER = 'D',
    JOURNAL_KEY = 'K',
    JOURNAL_VALUE = 'V',
    JOURNAL_KEY_VALUES = 'W',
    JOURNAL_COMPONENT = 'O',
    JOURNAL_TEMPORARY = 'T',
    JOURNAL_RUN = 'R',
    JOURNAL_EARLIER = 'E',
    JOURNAL_COMMIT = 'X',  // written as the word "Commit"
};

struct JournalEntry {
    char kind;                       // a JournalKind
    int32_t root;                    // K V W
    int32_t type;                    // V: the earlier value's type; -1 when none stood
    uint32_t dataSize;               // V: bytes of data
    char path[kJournalPathSize];     // N A C D O T R: the path; K V W: the key
    char other[kJournalPathSize];    // A C: the aside; V: the value's name (empty: the default);
                                     // E: the earlier installation's uninstaller
    uint8_t data[kJournalDataSize];  // V: the earlier data; E: the digest's 64 hex digits
};

// An E entry's digest: the SHA-256 of a record as 64 lower-case hex digits.
constexpr uint32_t kJournalDigestSize = 64;

// The header line (without LF) into text; its length, 0 when it does not fit.
size_t journalFormatHeader(char* text, size_t capacity);
// 1 when the line is a header of this version.
int journalIsHeader(const char* line);
// The entry's line (without LF, zero-terminated) into text; its length, 0
// when it does not fit, a text holds a tab or a byte below 0x20, or the
// kind is unknown.
size_t journalFormatEntry(const JournalEntry& entry, char* text, size_t capacity);
// Reads one entry's line (not the header). 0 with the entry cleared when
// the line is of no known form: a cut line is refused, never half read.
int journalParseEntry(const char* line, JournalEntry* entry);

// The key (below HKEY_LOCAL_MACHINE) that holds the journal of a product:
// "Software\Kestrel\Journal\<company> <product>". 0 when it does not fit.
int journalKeyPath(const char* company, const char* product, char* path, size_t capacity);
// The name of the index-th entry's value: eight decimal digits.
void journalValueName(uint32_t index, char (&name)[12]);

// The entries' lines in order, in one block of tracked memory.
struct JournalLines {
    char* text;          // the lines, each zero-terminated, one after another
    size_t length;       // bytes in use
    size_t capacity;
    int32_t count;
};

// Appends a copy of the line. 0 when it is empty or too long.
int journalLinesAdd(JournalLines* lines, const char* line);
// Calls visit with each line, last first; stops when visit returns 0.
void journalLinesReverse(const JournalLines* lines, int (*visit)(const char* line, void* state), void* state);
void journalLinesRelease(JournalLines* lines);
