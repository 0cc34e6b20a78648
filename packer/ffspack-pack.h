// Packing entries in bounded memory: an entry's content is read in pieces
// (from files or memory), its stream made a piece at a time into memory
// that spills to a scratch file past kHeldStream bytes, checked by
// decoding it in pieces against the content read again, and handed to the
// archive writer from there. Entries are packed on several threads at
// once, as many as a memory budget allows, and written in the archive's
// order as they are done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-entries.h"

// Where an entry's content is: pieces of files or of memory, in order.
struct ContentPiece {
    const std::vector<uint8_t>* data = nullptr;  // or null: the file at path
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;
};
struct Content {
    std::vector<ContentPiece> pieces;
    uint64_t size = 0;
    void add(const std::vector<uint8_t>* data, const std::string& path, uint64_t offset, uint64_t length);
};

// Reads a Content front to back, one file open at a time.
class ContentReader {
public:
    explicit ContentReader(const Content& content) : content_(content) {}
    ~ContentReader() { closeFile(); }
    ContentReader(const ContentReader&) = delete;
    ContentReader& operator=(const ContentReader&) = delete;
    // Up to `capacity` more bytes; 0 at the end or when a file cannot be
    // read (failed() then names it).
    size_t read(uint8_t* buffer, size_t capacity);
    bool readExactly(uint8_t* buffer, size_t n) { return readAll(buffer, n) == n; }
    size_t readAll(uint8_t* buffer, size_t n);
    // n bytes from offset `at` of the content (the reading position moves).
    bool readAt(uint64_t at, uint8_t* buffer, size_t n);
    void rewind();
    bool failed() const { return !failedPath_.empty(); }
    const std::string& failedPath() const { return failedPath_; }

private:
    bool seek(uint64_t at);
    void closeFile();
    const Content& content_;
    size_t piece_ = 0;      // the piece being read
    uint64_t inPiece_ = 0;  // bytes of it read
    std::FILE* file_ = nullptr;
    std::string failedPath_;
};

// A stream as it is made: in memory up to kHeldStream bytes, in an unlinked
// scratch file (in `directory`) beyond.
class StreamBuffer {
public:
    static constexpr size_t kHeldStream = size_t(1) << 20;
    explicit StreamBuffer(std::string directory) : directory_(std::move(directory)) {}
    ~StreamBuffer();
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    bool write(const uint8_t* bytes, size_t size);
    uint64_t size() const { return size_; }
    uint64_t heldBytes() const { return held_.capacity(); }
    // Reading back from the first byte.
    bool rewind();
    size_t read(uint8_t* buffer, size_t capacity);
    void clear();
    void swap(StreamBuffer& other);
    const std::string& error() const { return error_; }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::vector<uint8_t> held_;
    std::FILE* scratch_ = nullptr;
    uint64_t size_ = 0;
    uint64_t readAt_ = 0;
    std::string error_;
};

// Entries of at most this size are read whole and encoded by the
// whole-buffer encoders (the same streams, without a window's set-up).
constexpr uint64_t kHeldContent = uint64_t(4) << 20;
// Type-3 streams of at most this decoded size are checked with the setup
// program's own decoder, whole; larger ones by the xz library's decoder in
// pieces (the setup program's type-3 decoder works on whole entries).
constexpr uint64_t kType3WholeCheck = uint64_t(32) << 20;

// One entry packed: how it is stored and its stored bytes (in `stream`,
// or, for a plain entry, the content itself, read again when written).
struct PackedContent {
    StoredType type = StoredType::Plain;
    uint64_t inputSize = 0;
    uint64_t storedSize = 0;
    std::string note;
};

// What the setup program does with an entry, which limits its stored form.
struct EntryNeeds {
    bool readWhole = false;  // read whole: stored and decoded bytes must fit its memory
    bool block = false;      // a solid block (decoded whole; never a parts record)
};

// Packs `content` (not empty) as the options say, the same choices as
// today's whole-entry packing: a content that begins like a stream is not
// stored plain; Type1 / Type2 / Lzma store plain what their stream (or, for
// a content of at least kSampleFrom bytes, a sample) does not make smaller;
// Best keeps the smallest candidate that decodes back, plain winning ties.
// A type-3 stream the setup program could not hold whole beside its
// content is not used (stored plain instead, or refused when that is not
// allowed). Every stream is decoded back and compared before it is used.
// False with the reason in error (naming `name`).
bool packContent(const std::string& name, const Content& content, const PackOptions& options, EntryNeeds needs,
                 StreamBuffer& stream, PackedContent& out, std::string* error);

// The memory packContent takes for a content of `size` bytes at most
// (buffers, windows and the encoders' own), for the budget below.
uint64_t packMemory(uint64_t size, const PackOptions& options);

// Packing on several threads holds at once at most this much of what
// packMemory reckons (one entry always runs, whatever it needs): with the
// default's 32 MiB blocks and an 8 MiB dictionary about four blocks at
// once, which keeps ffspack under 1 GiB.
constexpr uint64_t kPackBudget = uint64_t(768) << 20;
constexpr uint64_t kPackAheadBytes = uint64_t(1) << 30;

// ---- Packing many entries ----------------------------------------------------

// One entry to pack: its content and how, or its stored bytes as they are
// (a parts record).
struct PackJob {
    std::string name;
    Content content;
    EntryNeeds needs;
    const PackOptions* options = nullptr;
    bool given = false;             // `stored` is the entry (of kind `givenKind`)
    StoredType givenType = StoredType::Parts;
    std::vector<uint8_t> stored;
};
// A job done: how it is stored, its stream (empty for a plain entry: the
// content is read again), or why it failed.
struct PackDone {
    explicit PackDone(const std::string& scratchDirectory) : stream(scratchDirectory) {}
    PackedContent packed;
    StreamBuffer stream;
    std::string error;
};

// Packs the jobs on up to `threads` threads (0: one per core, at most 8),
// starting them in order while the memory packMemory reckons for the ones
// running, and the streams of those done but not yet written hold, stays
// within `budget` (one always runs), and while the content of the jobs
// started and not yet written stays within kPackAheadBytes (one always
// starts: its stream may wait in its scratch file; parts records count
// nothing, so blocks far apart in the archive's order still run at once). `take` is called on the calling thread for
// every job in order as soon as it is done (it writes the entry); false
// with the first failing job's error, or when `take` returned false.
using TakeDone = bool (*)(void* context, size_t index, const PackJob& job, PackDone& done, std::string* error);
// `mostAtOnce`, when given, gets the most jobs that ran at once.
bool packInOrder(const std::vector<PackJob>& jobs, unsigned threads, uint64_t budget,
                 const std::string& scratchDirectory, TakeDone take, void* context, std::string* error,
                 size_t* mostAtOnce = nullptr);
