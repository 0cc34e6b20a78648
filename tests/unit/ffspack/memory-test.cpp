// ffspack in bounded memory: every allocation of this program goes through
// the counting operator new below, so a test can see the most bytes held
// at once. A build of a product with a large file (sparse: it costs no disk
// and reads fast) must hold far less than the file with every method, and
// verify, list and brand of the installer read it in pieces. The faults
// caught: a file read whole, its stream or its decoded copy held whole, the
// installer read whole, more blocks packed at once than the memory budget
// allows. The encoders' own tables (the xz library's, allocated by malloc)
// are not counted: they follow the dictionary, not the file.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs/ffs.h"
#include "packer/ffspack-brand.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-pack.h"
#include "packer/ffspack.h"
#include "support/files.h"
#include "support/pe-headers.h"
#include "support/temp-folder.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

void* countedOrNull(void* p) {
    if (p == nullptr) return p;
    const size_t now = liveBytes += malloc_usable_size(p);
    size_t seen = peakBytes.load();
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return countedOrNull(p);
}

void* alignedBlock(size_t n, std::align_val_t a) {
    return std::aligned_alloc(size_t(a), (std::max<size_t>(n, 1) + size_t(a) - 1) / size_t(a) * size_t(a));
}

void uncounted(void* p) {
    if (p == nullptr) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(size_t n, std::align_val_t a) { return counted(alignedBlock(n, a)); }
void* operator new[](size_t n, std::align_val_t a) { return counted(alignedBlock(n, a)); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return countedOrNull(std::malloc(n ? n : 1)); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return countedOrNull(std::malloc(n ? n : 1)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedOrNull(alignedBlock(n, a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedOrNull(alignedBlock(n, a));
}
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// The most bytes held at once from now on, above what is held now.
struct PeakFromHere {
    size_t base;
    PeakFromHere() : base(liveBytes.load()) { peakBytes = base; }
    size_t held() const { return peakBytes.load() - base; }
};

struct ToolOutcome {
    int status;
    std::string err;
    size_t peak;
};

ToolOutcome ffspackRun(const std::vector<std::string>& args) {
    ToolOutcome run;
    {
        ToolIo io;
        io.capture = true;
        PeakFromHere peak;
        run.status = ffspackMain(args, io);
        run.peak = peak.held();
        run.err = io.err;
    }
    return run;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    ASSERT_TRUE(writeWholeFile(path, bytes.data(), bytes.size(), false, &error)) << error;
}

// A product of one sparse file of `size` zero bytes and a small one, and
// the stub to build it on.
void makeProduct(const TempFolder& folder, uint64_t size) {
    const std::string script = "COMPANY NAME: K\nPRODUCT NAME: P\nINSTALL DIR: P\nFILE LIST: big.bin,small.txt\n";
    writeBytes(folder / "setup.txt", std::vector<uint8_t>(script.begin(), script.end()));
    writeBytes(folder / "small.txt", std::vector<uint8_t>(3000, 'x'));
    writeBytes(folder / "big.bin", {1});
    ASSERT_EQ(0, truncate((folder / "big.bin").c_str(), off_t(size)));
    std::vector<uint8_t> stub = peHeaders();
    stub.resize(0x400, 0x90);
    const std::string field = unbrandedField();
    stub.insert(stub.end(), field.begin(), field.end());
    stub.resize(0x1000, 0x90);
    writeBytes(folder / "install.exe", stub);
}

TEST(FfspackMemory, BuildHoldsFarLessThanTheFile) {
    const struct Case {
        const char* what;
        uint64_t size;
        std::vector<std::string> options;
        size_t ceiling;  // bytes held at once, at most
        bool needsType3;
    } cases[] = {
        // Blocks are decoded whole to be checked: a few at once of 16 MiB each
        // (the default's 32 MiB blocks hold twice as much at once).
        {"solid blocks, on every core", 160 * kMiB, {"--solid=16"}, 120 * kMiB, true},
        {"lzma, one stream checked in pieces", 200 * kMiB, {"--method", "lzma"}, 16 * kMiB, true},
        {"store", 200 * kMiB, {"--method", "store"}, 8 * kMiB, false},
        {"type2, from its window", 24 * kMiB, {"--method", "type2"}, 14 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsType3 && !cmp3EncoderAvailable()) continue;
        TempFolder folder;
        makeProduct(folder, c.size);
        std::vector<std::string> args = {"build", folder / "setup.txt", "-o", folder / "setup.exe",
                                         "--stub", folder / "install.exe", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolOutcome built = ffspackRun(args);
        ASSERT_EQ(built.status, kExitOk) << built.err;
        EXPECT_LT(built.peak, c.ceiling) << built.peak / kMiB << " MiB held";
        ASSERT_EQ(1, ffsOpen((folder / "setup.exe").c_str()));
        int32_t size = 0;
        EXPECT_EQ(1, ffsFileSize("big.bin", &size));
        EXPECT_EQ(uint64_t(size), c.size);
        ffsClose();
    }
}

// Entries are packed on several threads while the memory the running ones
// need fits the budget, and written in order as they are done: with room
// for two, never more than two run at once, whatever the threads; every
// entry is taken once, in order, with its stream complete.
struct Taken {
    std::vector<size_t> order;
    std::vector<uint64_t> sizes;
};

bool take(void* context, size_t index, const PackJob&, PackDone& done, std::string*) {
    Taken& t = *static_cast<Taken*>(context);
    t.order.push_back(index);
    t.sizes.push_back(done.stream.size());
    return true;
}

TEST(FfspackMemory, PackingOnSeveralThreadsKeepsToTheBudget) {
    if (!cmp3EncoderAvailable()) return;
    const std::vector<uint8_t> data(5 * kMiB, 7);
    PackOptions options;
    options.method = Method::Lzma;
    std::vector<PackJob> jobs(9);
    for (size_t k = 0; k < jobs.size(); ++k) {
        jobs[k].name = "f" + std::to_string(k);
        jobs[k].options = &options;
        jobs[k].content.add(&data, "", 0, data.size() - k);
    }
    TempFolder folder;
    for (uint64_t budget : {2 * packMemory(data.size(), options), uint64_t(1)}) {
        Taken taken;
        std::string error;
        size_t most = 0;
        ASSERT_TRUE(packInOrder(jobs, 8, budget, folder.path(), take, &taken, &error, &most)) << error;
        EXPECT_LE(most, budget == 1 ? 1u : 2u);
        ASSERT_EQ(taken.order.size(), jobs.size());
        for (size_t k = 0; k < jobs.size(); ++k) {
            EXPECT_EQ(taken.order[k], k);
            EXPECT_EQ(taken.sizes[k], encodeType3(data.data(), data.size() - k).size()) << k;
        }
    }
    // A job that fails stops the rest: the ones before it are written, its
    // error is the result.
    jobs[4].content = Content();
    jobs[4].content.add(nullptr, folder / "missing.bin", 0, 100);
    Taken taken;
    std::string error;
    EXPECT_FALSE(packInOrder(jobs, 8, uint64_t(1) << 40, folder.path(), take, &taken, &error));
    EXPECT_EQ(taken.order, (std::vector<size_t>{0, 1, 2, 3}));
    EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
}

// An installer of 200 MiB stored plain: verify decodes every entry, list
// reads the directory and the entries' first bytes, brand rewrites it
// with its stub stamped, each a piece at a time.
TEST(FfspackMemory, VerifyListAndBrandReadTheInstallerInPieces) {
    TempFolder folder;
    makeProduct(folder, 200 * kMiB);
    const std::string setup = folder / "setup.exe";
    ASSERT_EQ(ffspackRun({"build", folder / "setup.txt", "-o", setup, "--stub", folder / "install.exe", "-q",
                          "--method", "store"})
                  .status,
              kExitOk);
    uint64_t size = 0;
    ASSERT_TRUE(regularFileSize(setup, &size, nullptr));
    ASSERT_GT(size, 200 * kMiB);
    // Branded in place, then verified again: the record written anew holds.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"verify", setup, "-q"}, std::vector<std::string>{"list", setup},
          std::vector<std::string>{"brand", setup, "Licensed to K"}, std::vector<std::string>{"verify", setup}}) {
        SCOPED_TRACE(args[0]);
        const ToolOutcome run = ffspackRun(args);
        EXPECT_EQ(run.status, kExitOk) << run.err;
        EXPECT_LT(run.peak, 8 * kMiB) << run.peak / kMiB << " MiB held";
    }
    uint64_t branded = 0;
    ASSERT_TRUE(regularFileSize(setup, &branded, nullptr));
    EXPECT_EQ(branded, size);
    const std::vector<uint8_t> head = readFileBytes(folder / "install.exe");
    FileInPieces file;
    ASSERT_TRUE(file.open(setup, nullptr));
    const std::vector<uint8_t> stub = file.readRange(0, head.size());
    EXPECT_NE(std::string(stub.begin(), stub.end()).find("Licensed to K"), std::string::npos);
}

}  // namespace
