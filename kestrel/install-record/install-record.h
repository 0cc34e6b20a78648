// The installation record: what one installation of a product left on the
// machine, written beside the uninstaller by "-InstReg" and read back when
// the product is removed. A text of lines, fields separated by a tab (no
// path, key or value name can hold one), each line ended by LF:
//
//   Kestrel installation record<TAB>1                 header, version 1
//   F<TAB>size<TAB>crc<TAB>path                       a file: its size in bytes (decimal)
//                                                     and CRC-32 (8 hex digits) when written
//   L<TAB>path                                        a shortcut file
//   G<TAB>path                                        a program-group folder
//   D<TAB>path                                        a folder of the installation's location
//   C<TAB>path                                        a component registered by OLE
//   K<TAB>root<TAB>levels<TAB>key                     a key made: removed when empty, and
//                                                     its levels - 1 parents when empty too
//   V<TAB>root<TAB>key<TAB>name                       a value written
//   End<TAB>entries<TAB>crc                           entry count and the CRC-32 (8 hex
//                                                     digits) of every byte before this line
//
// root is a registry root code (registry/registry-root.h: 1 current user,
// 4 local machine). A record
// that lacks its header or its End line, whose count or CRC does not match,
// or that holds a line of any other form is refused whole: a cut or changed
// record never removes anything. Portable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "registry/registry-root.h"

constexpr int32_t kRecordVersion = 1;
constexpr size_t kRecordPathSize = 320;  // a path or key, terminator included
constexpr size_t kRecordNameSize = 160;  // a value name

enum RecordKind : char {
    RECORD_FILE = 'F',
    RECORD_SHORTCUT = 'L',
    RECORD_GROUP = 'G',
    RECORD_FOLDER = 'D',
    RECORD_COMPONENT = 'C',
    RECORD_KEY = 'K',
    RECORD_VALUE = 'V',
};

struct RecordEntry {
    char kind;               // a RecordKind
    uint32_t size;           // F
    uint32_t crc;            // F
    int32_t root;            // K, V
    int32_t levels;          // K: 1 the key alone
    char path[kRecordPathSize];  // F L G D C: the path; K V: the key
    char name[kRecordNameSize];  // V: the value's name
};

struct InstallRecord {
    RecordEntry* entries;  // tracked memory; null while empty
    int32_t count;
    int32_t capacity;
};

// Frees the entries; the record is empty afterwards.
void recordRelease(InstallRecord* record);
// Adds a copy of the entry unless an entry of the same kind names the same
// thing (recordFind). 0 when a text holds a tab or a byte below 0x20 or
// does not fit, or the kind is unknown.
int recordAdd(InstallRecord* record, const RecordEntry& entry);
// Shorthands of recordAdd.
int recordAddPath(InstallRecord* record, char kind, const char* path);
int recordAddFile(InstallRecord* record, const char* path, uint32_t size, uint32_t crc);
int recordAddKey(InstallRecord* record, int32_t root, const char* key, int32_t levels);
int recordAddValue(InstallRecord* record, int32_t root, const char* key, const char* name);
// Index of the entry of that kind naming the same path (and root and value
// name), ASCII case ignored as the file system and the registry ignore it;
// -1 when there is none.
int32_t recordFind(const InstallRecord* record, const RecordEntry& entry);
// Adds to record every entry of earlier it does not hold yet. A file both
// hold keeps record's size and CRC (the later installation wrote it).
int recordMerge(InstallRecord* record, const InstallRecord* earlier);

// Bytes recordFormat writes for the record.
size_t recordTextSize(const InstallRecord* record);
// Writes the record's text into text (capacity bytes, at least
// recordTextSize); returns the bytes written, 0 when they do not fit.
size_t recordFormat(const InstallRecord* record, char* text, size_t capacity);
// Reads a record's text into an empty record. 0, with the record empty,
// when the text is not a whole record of this version.
int recordParse(const char* text, size_t length, InstallRecord* record);
