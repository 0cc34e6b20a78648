// Packing entries in bounded memory.
#include "packer/ffspack-pack.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "ffs/ffs-format.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-platform.h"

// ---- Content ---------------------------------------------------------------

void Content::add(const std::vector<uint8_t>* data, const std::string& path, uint64_t offset, uint64_t length) {
    // Only the pointer to `data` is kept, so the vector must outlive the Content and its readers.
    // Adding the length here keeps `size` equal to the sum of the pieces, which the size checks
    // and encoders rely on.
    ContentPiece piece;
    piece.data = data;
    piece.path = path;
    piece.offset = offset;
    piece.length = length;
    pieces.push_back(std::move(piece));
    size += length;
}

void ContentReader::closeFile() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

// One call stays within one piece, so a count below `capacity` does not mean the end; readAll
// loops for that reason. With pieces of 10 and 20 bytes, a request for 25 gives 10, and the next
// one for 15 gives 15.
size_t ContentReader::read(uint8_t* buffer, size_t capacity) {
    // A loop, so that pieces of length zero are passed over too. The file is closed because the
    // next piece may name another one, or another offset of the same one.
    while (piece_ < content_.pieces.size() && inPiece_ == content_.pieces[piece_].length) {
        closeFile();
        ++piece_;
        inPiece_ = 0;
    }
    if (piece_ >= content_.pieces.size() || capacity == 0 || failed()) return 0;
    const ContentPiece& p = content_.pieces[piece_];
    const size_t n = size_t(std::min<uint64_t>(capacity, p.length - inPiece_));
    if (p.data != nullptr) {
        std::memcpy(buffer, p.data->data() + p.offset + inPiece_, n);
    } else {
        // Opened at the first read of the piece, at the current position, which after a seek can
        // be in its middle. The zero-length readFileAt is there to set the position; later calls
        // just go on reading from the open file.
        if (file_ == nullptr) {
            file_ = std::fopen(p.path.c_str(), "rb");
            if (file_ == nullptr || !readFileAt(file_, p.offset + inPiece_, nullptr, 0)) {
                failedPath_ = p.path;
                return 0;
            }
        }
        // The piece promised these bytes, so a file that has become shorter counts as unreadable.
        // Once failedPath_ is set, reads return 0 until rewind clears it.
        if (std::fread(buffer, 1, n, file_) != n) {
            failedPath_ = p.path;
            return 0;
        }
    }
    inPiece_ += n;
    return n;
}

size_t ContentReader::readAll(uint8_t* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        const size_t k = read(buffer + got, n - got);
        if (k == 0) break;
        got += k;
    }
    return got;
}

// Turns an offset in the content into a piece and a position in it. With pieces of 10 and 20
// bytes, 25 becomes position 15 of the second; 30, the exact end, is accepted and 31 is not.
// Closing the file makes the next read open it at the new position.
bool ContentReader::seek(uint64_t at) {
    closeFile();
    piece_ = 0;
    inPiece_ = 0;
    while (piece_ < content_.pieces.size() && at >= content_.pieces[piece_].length) {
        at -= content_.pieces[piece_].length;
        ++piece_;
    }
    inPiece_ = at;
    return piece_ < content_.pieces.size() || at == 0;
}

bool ContentReader::readAt(uint64_t at, uint8_t* buffer, size_t n) {
    return seek(at) && readExactly(buffer, n);
}

// Unlike readAt, this also forgets a recorded failure, so the content can be tried again.
void ContentReader::rewind() {
    seek(0);
    failedPath_.clear();
}

// ---- StreamBuffer ----------------------------------------------------------

StreamBuffer::~StreamBuffer() { clear(); }

// A new vector is assigned because held_.clear() would keep the capacity, which heldBytes reports
// to the memory budget. The buffer can then take another stream, in memory again; directory_ and
// error_ stay as they are.
void StreamBuffer::clear() {
    if (scratch_ != nullptr) std::fclose(scratch_);
    scratch_ = nullptr;
    held_ = std::vector<uint8_t>();
    size_ = 0;
    readAt_ = 0;
}

void StreamBuffer::swap(StreamBuffer& other) {
    std::swap(directory_, other.directory_);
    std::swap(held_, other.held_);
    std::swap(scratch_, other.scratch_);
    std::swap(size_, other.size_);
    std::swap(readAt_, other.readAt_);
    std::swap(error_, other.error_);
}

// The write that would take held_ past kHeldStream moves what is held to the scratch file, and
// later writes go straight there. With 1,000,000 bytes held, 48,576 more still fit the limit of
// 1,048,576; 48,577 cause the move.
bool StreamBuffer::write(const uint8_t* bytes, size_t size) {
    if (scratch_ == nullptr && held_.size() + size <= kHeldStream) {
        held_.insert(held_.end(), bytes, bytes + size);
        size_ += size;
        return true;
    }
    if (scratch_ == nullptr) {
        scratch_ = createScratchFile(directory_, &error_);
        if (scratch_ == nullptr) return false;
        if (!held_.empty() && std::fwrite(held_.data(), 1, held_.size(), scratch_) != held_.size()) {
            error_ = "cannot write a stream to a scratch file (disk full?)";
            return false;
        }
        held_ = std::vector<uint8_t>();
    }
    if (std::fwrite(bytes, 1, size, scratch_) != size) {
        error_ = "cannot write a stream to a scratch file (disk full?)";
        return false;
    }
    size_ += size;
    return true;
}

bool StreamBuffer::rewind() {
    readAt_ = 0;
    if (scratch_ == nullptr) return true;
    // Stdio needs a flush or a reposition between writing and reading one handle. The flush also
    // brings out write errors that buffered fwrite calls have not reported yet.
    if (std::fflush(scratch_) != 0 || !readFileAt(scratch_, 0, nullptr, 0)) {
        error_ = "cannot read a stream back from its scratch file";
        return false;
    }
    return true;
}

size_t StreamBuffer::read(uint8_t* buffer, size_t capacity) {
    // Bounded by size_, so the end gives 0 without touching error_; a read failure gives 0 and
    // sets it.
    const size_t n = size_t(std::min<uint64_t>(capacity, size_ - readAt_));
    if (n == 0) return 0;
    if (scratch_ == nullptr) {
        std::memcpy(buffer, held_.data() + readAt_, n);
    } else if (std::fread(buffer, 1, n, scratch_) != n) {
        error_ = "cannot read a stream back from its scratch file";
        return 0;
    }
    readAt_ += n;
    return n;
}

// ---- Encoding and checking one stream --------------------------------------

namespace {

// This and the three functions below fit readers and buffers to the plain function pointers of the
// encoders and decoders. `context` must point to exactly the type that each one casts it to.
size_t readContent(void* context, uint8_t* buffer, size_t capacity) {
    return static_cast<ContentReader*>(context)->read(buffer, capacity);
}

bool writeStream(void* context, const uint8_t* bytes, size_t length) {
    return static_cast<StreamBuffer*>(context)->write(bytes, length);
}

size_t readStreamBack(void* context, uint8_t* buffer, size_t capacity) {
    return static_cast<StreamBuffer*>(context)->read(buffer, capacity);
}

bool nextContent(void* context, uint8_t* buffer, size_t n) {
    return static_cast<ContentReader*>(context)->readExactly(buffer, n);
}

Type3Options type3Of(const PackOptions& options) {
    Type3Options type3;
    type3.dictionarySize = options.dictionarySize;
    return type3;
}

// The stream of `type` for the content, into `stream` (cleared first).
// A content of at most kHeldContent bytes is read whole and encoded by the
// whole-buffer encoders; a larger one in pieces.
bool encodeInto(StoredType type, const Content& content, const PackOptions& options, ContentReader& reader,
                StreamBuffer& stream) {
    stream.clear();
    const size_t size = size_t(content.size);
    if (content.size <= kHeldContent) {
        std::vector<uint8_t> data(size);
        if (!reader.readExactly(data.data(), size)) return false;
        Type2Options type2;
        type2.symbolCost = options.symbolCost;
        const std::vector<uint8_t> bytes = type == StoredType::Type1   ? encodeType1(data.data(), size)
                                           : type == StoredType::Type2 ? encodeType2(data.data(), size, type2)
                                                                       : encodeType3(data.data(), size, type3Of(options));
        // An empty result counts as the encoder having failed, as the content is known not to be
        // empty by the time it gets here.
        return !bytes.empty() && stream.write(bytes.data(), bytes.size());
    }
    if (type == StoredType::Type1) {
        return encodeType1Pieces(EncodeSource{readContent, &reader}, size, EncodeSink{writeStream, &stream});
    }
    if (type == StoredType::Type2) {
        Type2Options type2;
        type2.symbolCost = options.symbolCost;
        return encodeType2Pieces(Type2Source{readContent, &reader}, size, type2, Type2Sink{writeStream, &stream});
    }
    return encodeType3Pieces(EncodeSource{readContent, &reader}, size, type3Of(options),
                             EncodeSink{writeStream, &stream});
}

// Whether the stream decodes to exactly the content, decoded in pieces
// and compared a piece at a time (type 3 up to kType3WholeCheck decoded
// whole by the setup program's own decoder).
bool decodesBack(StoredType type, StreamBuffer& stream, const Content& content) {
    // The stream has just been written, so it must be rewound first. The content is read again by
    // a reader of its own, so a file whose bytes changed after encoding fails the comparison too.
    if (!stream.rewind()) return false;
    ContentReader reader(content);
    if (type == StoredType::Type3 && content.size > kType3WholeCheck) {
        return type3DecodesTo(EncodeSource{readStreamBack, &stream}, size_t(content.size), nextContent, &reader);
    }
    if (type == StoredType::Type3) {
        std::vector<uint8_t> stored(size_t(stream.size()));
        if (stream.read(stored.data(), stored.size()) != stored.size()) return false;
        std::vector<uint8_t> back;
        std::string why;
        if (!unpackStored(stored, back, &why) || back.size() != content.size) return false;
        // The stored bytes are given up before the comparison buffer is made, since the whole
        // decoded content is still held in `back`.
        stored = std::vector<uint8_t>();
        std::vector<uint8_t> expected(std::min<size_t>(back.size(), kFfsPieceSize));
        // The step is the whole buffer and n trims the last round: with a buffer of 100 and 250
        // decoded bytes, n is 100, 100 and 50.
        for (size_t at = 0; at < back.size(); at += expected.size()) {
            const size_t n = std::min(expected.size(), back.size() - at);
            if (!reader.readExactly(expected.data(), n) || std::memcmp(back.data() + at, expected.data(), n) != 0) {
                return false;
            }
        }
        return true;
    }
    const std::function<size_t(uint8_t*, size_t)> from = [&](uint8_t* buffer, size_t n) {
        return stream.read(buffer, n);
    };
    const std::function<bool(uint8_t*, size_t)> next = [&](uint8_t* buffer, size_t n) {
        return reader.readExactly(buffer, n);
    };
    return streamDecodesTo(type, from, content.size, next);
}

// Encodes and checks; false with the reason in error.
bool encodeChecked(StoredType type, const std::string& name, const Content& content, const PackOptions& options,
                   StreamBuffer& stream, std::string* error) {
    ContentReader reader(content);
    const bool made = encodeInto(type, content, options, reader, stream);
    // A stream that was not completed is not decoded. An input file that could not be read while
    // encoding is reported first, then a scratch-file error, then a mismatch. A failed stream is
    // cleared, so the caller is not left with bytes it might write.
    if (!made || !decodesBack(type, stream, content)) {
        *error = reader.failed()            ? "cannot read '" + reader.failedPath() + "'"
                 : !stream.error().empty() ? "'" + name + "': " + stream.error()
                                           : "'" + name + "': the " + std::string(storedTypeName(type)) +
                                                 " stream does not decode back to the file";
        stream.clear();
        return false;
    }
    return true;
}

std::string tooLargeToReadWhole(const std::string& name, uint64_t size, uint64_t stored) {
    return "'" + name + "' is too large for the setup program to read whole (" + std::to_string(size) +
           " bytes, stored " + std::to_string(stored) + "; together at most " + std::to_string(kMemoryMaximum) + ")";
}

}  // namespace

// ---- One entry -------------------------------------------------------------

namespace {

bool packChosen(const std::string& name, const Content& content, const PackOptions& options, EntryNeeds needs,
                StreamBuffer& stream, PackedContent& out, std::string* error);

}  // namespace

bool packContent(const std::string& name, const Content& content, const PackOptions& options, EntryNeeds needs,
                 StreamBuffer& stream, PackedContent& out, std::string* error) {
    if (!packChosen(name, content, options, needs, stream, out, error)) return false;
    // packChosen tests streams against the setup program's memory but returns a plain form without
    // testing its real size, so a fallback to plain is caught here. A plain entry counts twice, as
    // stored bytes and as content.
    if (needs.readWhole && !needs.block && !ffsFitsMemory(out.storedSize, content.size)) {
        *error = tooLargeToReadWhole(name, content.size, out.storedSize);
        stream.clear();
        return false;
    }
    return true;
}

namespace {

// Refusals that need no encoding come first. Then Store and the single-type methods settle on one
// form, while Best tries the types in turn. On success `stream` holds the stored bytes, or is
// empty when out.type is Plain.
bool packChosen(const std::string& name, const Content& content, const PackOptions& options, EntryNeeds needs,
                StreamBuffer& stream, PackedContent& out, std::string* error) {
    out = PackedContent();
    out.inputSize = content.size;
    stream.clear();
    if (content.size == 0) {
        *error = "'" + name + "' is empty; the archive cannot hold an empty entry";
        return false;
    }
    if (content.size > kFfsMaxStreamSize) {
        *error = "'" + name + "' has " + std::to_string(content.size) + " bytes; an archive entry holds at most " +
                 std::to_string(kFfsMaxStreamSize) + " (2 GiB - 1)";
        return false;
    }
    // What the setup program reads whole must fit its memory with its
    // stored bytes: refused before the work when even the smallest stream
    // could not.
    if (needs.readWhole && !needs.block && !ffsFitsMemory(std::min<uint64_t>(content.size, kFfsStreamHeaderSize),
                                                          content.size)) {
        *error = tooLargeToReadWhole(name, content.size, std::min<uint64_t>(content.size, kFfsStreamHeaderSize));
        return false;
    }
    ContentReader reader(content);
    uint8_t head[kFfsStreamHeaderSize] = {};
    const size_t headSize = size_t(std::min<uint64_t>(content.size, sizeof head));
    if (!reader.readExactly(head, headSize)) {
        *error = "cannot read '" + (reader.failed() ? reader.failedPath() : name) + "'";
        return false;
    }
    // A plain entry is told apart from a stream by its first bytes only.
    const bool plainAllowed = !ffsIsStream(head, headSize);
    // Whether the setup program could use a stream of this type and size.
    const auto fits = [&](StoredType type, uint64_t stored) {
        // A block passes at any size. Otherwise type 3 is tested even when the entry is not read
        // whole, because its decoder works on whole entries; types 1 and 2 are tested only with
        // readWhole. Calling it with kFfsStreamHeaderSize asks whether even the smallest stream
        // would fit.
        return !(needs.readWhole || type == StoredType::Type3) || needs.block || ffsFitsMemory(stored, content.size);
    };
    // The stored bytes of a plain entry are the content itself, so a stream already made is
    // dropped. An empty note leaves out.note alone.
    auto plain = [&](const std::string& note) {
        out.type = StoredType::Plain;
        out.storedSize = content.size;
        if (!note.empty()) out.note = note;
        stream.clear();
        return true;
    };
    Method method = options.method;
    // Stored plain, such content would be taken for a stream when read. As plainAllowed is false,
    // plainInstead below is false too, so the type-2 stream is used even if it is larger than the
    // content.
    if (method == Method::Store && !plainAllowed) {
        method = Method::Type2;
        out.note = "begins like a compressed stream, so it is stored compressed";
    }
    if (method == Method::Store) return plain("");
    if (method == Method::Lzma && !cmp3EncoderAvailable()) {
        *error = "'" + name + "': this build of ffspack makes no LZMA (type-3) streams; use the Linux build";
        return false;
    }
    if (method == Method::Type1 || method == Method::Type2 || method == Method::Lzma) {
        const StoredType type = method == Method::Type1   ? StoredType::Type1
                                : method == Method::Type2 ? StoredType::Type2
                                                          : StoredType::Type3;
        // Both conditions are needed: the option allows the fallback, and the first bytes must not
        // look like a stream. Without it, a stream that is too large is an error instead of a
        // plain entry.
        const bool plainInstead = options.plainWhenNotSmaller && plainAllowed;
        const std::string typeName = storedTypeName(type);
        if (!fits(type, kFfsStreamHeaderSize)) {
            // Refused before the work: no stream of this type could be used.
            if (!plainInstead) {
                *error = tooLargeToReadWhole(name, content.size, kFfsStreamHeaderSize);
                return false;
            }
            return plain("stored plain: too large for the setup program to decode as one " + typeName +
                         " stream (it holds those whole)");
        }
        if (plainInstead) {
            reader.rewind();
            const auto readAt = [&](uint64_t at, uint8_t* buffer, size_t n) { return reader.readAt(at, buffer, n); };
            // A sample that does not shrink saves encoding the whole content. One that does shrink
            // settles nothing; the real size is compared below.
            if (!sampleShrinks(type, content.size, readAt, options.symbolCost)) {
                return plain("stored plain: a sample of it does not get smaller as a " + typeName + " stream");
            }
        }
        if (!encodeChecked(type, name, content, options, stream, error)) return false;
        // Equal size goes to plain: for 1000 bytes of content, a stream of 1000 is dropped and one
        // of 999 is kept.
        if (plainInstead && stream.size() >= content.size) {
            return plain("stored plain: as a " + typeName + " stream it is not smaller");
        }
        // The earlier test assumed a stream of header size only; now the real stored size is known
        // and can still be too much.
        if (!fits(type, stream.size())) {
            if (!plainInstead) {
                *error = tooLargeToReadWhole(name, content.size, stream.size());
                return false;
            }
            return plain("stored plain: too large for the setup program to decode as one " + typeName +
                         " stream (it holds those whole)");
        }
        out.type = type;
        out.storedSize = stream.size();
        return true;
    }
    // Best: the smallest candidate that decodes back; plain wins ties, then
    // type 1, so the choice does not depend on anything but the bytes. The
    // candidates are encoded one after another, the best so far kept.
    bool have = plainAllowed;
    // Plain is the first candidate when it is allowed. When it is not, `have` is false and the
    // first usable stream is taken whatever its size, even above content.size.
    out.type = StoredType::Plain;
    uint64_t bestSize = content.size;
    StreamBuffer trial(stream.directory());
    for (StoredType type : {StoredType::Type1, StoredType::Type2, StoredType::Type3}) {
        if (type == StoredType::Type3 && !cmp3EncoderAvailable()) continue;
        if (!fits(type, kFfsStreamHeaderSize)) continue;
        std::string why;
        // A candidate that fails is passed over and its reason dropped; the entry fails only if no
        // form is left at the end.
        if (!encodeChecked(type, name, content, options, trial, &why)) continue;
        // The strict comparison gives ties to the earlier candidate. For 1000 bytes of content and
        // streams of 900, 900 and 850, type 1 is taken, type 2 is not, and type 3 replaces type 1.
        if (fits(type, trial.size()) && (!have || trial.size() < bestSize)) {
            // Swapping moves the new best into `stream` without copying, and the former best into
            // `trial`, where the clear below frees it. At most two streams exist at a time.
            stream.swap(trial);
            out.type = type;
            bestSize = stream.size();
            have = true;
        }
        trial.clear();
    }
    if (!have) {
        *error = "'" + name + "': no stored form decodes back to the file";
        return false;
    }
    out.storedSize = out.type == StoredType::Plain ? content.size : stream.size();
    if (out.type == StoredType::Plain) stream.clear();
    return true;
}

}  // namespace

// Takes the largest need of the encoders that may run, not their sum, because packChosen runs them
// one after another. The result is an estimate for scheduling; nothing here enforces it.
uint64_t packMemory(uint64_t size, const PackOptions& options) {
    const uint64_t mib = uint64_t(1) << 20;
    // Small contents are encoded from whole buffers: 4 MiB counts as 12 MiB, while one byte more
    // counts as 0 here and is covered by the windows below.
    const uint64_t held = size <= kHeldContent ? 3 * size : 0;  // content, stream and its check
    uint64_t worst = 4 * mib;                                    // pieces, the sample
    const bool any = options.method == Method::Best;
    if (any || options.method == Method::Type1) {
        worst = std::max<uint64_t>(worst, kType1BytesPerBlockByte * kType1Block + 4 * mib);
    }
    // Store is included because content that begins like a stream is encoded as type 2 after all.
    if (any || options.method == Method::Type2 || options.method == Method::Store) {
        worst = std::max<uint64_t>(worst, kType2PieceWindow + 8 * mib);
    }
    if ((any || options.method == Method::Lzma) && cmp3EncoderAvailable()) {
        Type3Options type3;
        type3.dictionarySize = options.dictionarySize;
        // Streams above the limit are checked in pieces, so the size is capped: 10 MiB of content
        // gives 22 MiB, and 100 MiB gives 66 MiB.
        const uint64_t check = std::min(size, kType3WholeCheck) * 2 + 2 * mib;  // stream and decoded bytes
        worst = std::max<uint64_t>(worst, type3EncoderMemory(size_t(std::min<uint64_t>(size, kFfsMaxStreamSize)),
                                                             type3) + check);
    }
    return held + worst;
}

// ---- Packing many entries ----------------------------------------------------


namespace {

// State shared by the workers and the thread that takes the results. Once the workers run, the
// changing fields are touched under `lock`. Jobs are started and taken in index order, so those
// started but not yet taken form one contiguous range.
struct Pipeline {
    const std::vector<PackJob>* jobs;
    uint64_t budget;
    uint64_t aheadBytes;
    std::string scratchDirectory;
    std::mutex lock;
    // Serves two kinds of waiter, workers waiting for room and the taking thread waiting for its
    // next job, so it is signalled with notify_all; notify_one could wake the wrong one.
    std::condition_variable changed;
    size_t nextToStart = 0;
    size_t nextToTake = 0;
    size_t running = 0;
    // The estimate for each running job, plus the bytes in memory of each finished stream not yet
    // taken.
    uint64_t memoryInUse = 0;
    uint64_t bytesAhead = 0;  // content of the jobs started and not yet taken
    bool stop = false;
    size_t mostAtOnce = 0;
    std::vector<std::unique_ptr<PackDone>> done;
    std::vector<char> finished;
    std::vector<uint64_t> held;  // bytes a finished job's stream holds in memory
};

// A job that is not given must have `options` set, as it is dereferenced here and in runJob.
uint64_t memoryOf(const PackJob& job) {
    return job.given ? job.stored.size() : packMemory(job.content.size, *job.options);
}

// The content a job reads (a given record reads none).
uint64_t bytesOf(const PackJob& job) { return job.given ? 0 : job.content.size; }

// A given record only has its sizes and type filled in: its bytes stay in job.stored and
// done.stream stays empty.
void runJob(const PackJob& job, PackDone& done) {
    if (job.given) {
        done.packed.type = job.givenType;
        done.packed.inputSize = job.content.size;
        done.packed.storedSize = job.stored.size();
        return;
    }
    // packInOrder recognises a failure by a non-empty error, so a failure without a reason is
    // given one.
    if (!packContent(job.name, job.content, *job.options, job.needs, done.stream, done.packed, &done.error) &&
        done.error.empty()) {
        done.error = "'" + job.name + "' could not be packed";
    }
}

void worker(Pipeline& p) {
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        size_t k = 0;
        uint64_t memory = 0;
        // The next job is looked up again after each wait, since another worker may have taken it
        // meanwhile. A job that does not fit is waited for, not overtaken by a smaller one behind
        // it.
        for (;;) {
            if (p.stop || p.nextToStart >= p.jobs->size()) return;
            k = p.nextToStart;
            memory = memoryOf((*p.jobs)[k]);
            const uint64_t bytes = bytesOf((*p.jobs)[k]);
            // With a window of 1024 MiB and 700 MiB ahead, a job of 300 MiB starts and one of 400
            // MiB waits. When nothing is ahead, a job larger than the whole window may start;
            // otherwise it would wait forever.
            const bool inWindow = p.bytesAhead == 0 || p.bytesAhead + bytes <= p.aheadBytes;
            // With nothing running, the next job starts even over budget. Finished streams may
            // still hold memory then, but waiting on an oversized estimate could stall the queue.
            const bool inBudget = p.running == 0 || p.memoryInUse + memory <= p.budget;
            if (inWindow && inBudget) break;
            p.changed.wait(hold);
        }
        // The job is claimed and its cost booked before the lock is released, so the other workers
        // decide on up-to-date totals.
        ++p.nextToStart;
        ++p.running;
        p.memoryInUse += memory;
        p.bytesAhead += bytesOf((*p.jobs)[k]);
        p.mostAtOnce = std::max(p.mostAtOnce, p.running);
        // Packing runs without the lock, on a result that no other thread can see yet; it is
        // published below under the lock.
        hold.unlock();
        std::unique_ptr<PackDone> done(new PackDone(p.scratchDirectory));
        runJob((*p.jobs)[k], *done);
        hold.lock();
        // What it holds until it is written stays counted.
        const uint64_t held = done->stream.heldBytes();
        p.held[k] = held;
        p.done[k] = std::move(done);
        p.finished[k] = 1;
        --p.running;
        // The estimate is replaced by what the finished stream really holds in memory: 100 MiB
        // reserved and 1 MiB held frees 99 MiB. packInOrder subtracts the rest once the job is
        // taken.
        p.memoryInUse = p.memoryInUse - memory + held;
        p.changed.notify_all();
    }
}

}  // namespace

bool packInOrder(const std::vector<PackJob>& jobs, unsigned threads, uint64_t budget,
                 const std::string& scratchDirectory, TakeDone take, void* context, std::string* error,
                 size_t* mostAtOnce) {
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    if (threads == 0) threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    Pipeline p;
    p.jobs = &jobs;
    p.budget = budget;
    p.aheadBytes = kPackAheadBytes;
    p.scratchDirectory = scratchDirectory;
    // Sized before a worker starts, so the slots stay in place while the threads fill them by job
    // index.
    p.done.resize(jobs.size());
    p.finished.assign(jobs.size(), 0);
    p.held.assign(jobs.size(), 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads && t < jobs.size(); ++t) pool.emplace_back(worker, std::ref(p));
    bool ok = true;
    // Results are taken strictly by index, so the error reported is that of the first failing job
    // in order, even if a later one failed sooner.
    for (size_t k = 0; k < jobs.size() && ok; ++k) {
        std::unique_ptr<PackDone> done;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.changed.wait(hold, [&] { return p.finished[k] != 0; });
            // Moved out under the lock, then handed to `take` without it, so the workers go on
            // packing while the entry is written.
            done = std::move(p.done[k]);
        }
        if (!done->error.empty()) {
            *error = done->error;
            ok = false;
        } else {
            ok = take(context, k, jobs[k], *done, error);
        }
        done.reset();  // its scratch file closed before the next is taken
        std::lock_guard<std::mutex> hold(p.lock);
        p.nextToTake = k + 1;
        // Takes back exactly what the worker left booked for this job; both amounts must match or
        // the limits drift for the jobs after it.
        p.memoryInUse -= p.held[k];
        p.bytesAhead -= bytesOf(jobs[k]);
        // Workers start no further job, but those already running are finished before the join
        // below returns.
        if (!ok) p.stop = true;
        p.changed.notify_all();
    }
    // The workers hold a reference to `p`, a local, so they must end before it goes away. After
    // the joins, mostAtOnce can be read without the lock.
    for (std::thread& t : pool) t.join();
    if (mostAtOnce != nullptr) *mostAtOnce = p.mostAtOnce;
    return ok;
}
