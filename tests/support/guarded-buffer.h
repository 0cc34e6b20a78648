// A buffer between two no-access pages, so that a decoder or reader reading
// or writing outside it crashes the test instead of passing by luck.
//
//   | no access | slack | data: size bytes | no access |
//
// The usable bytes end exactly where the back page begins: one byte too far
// crashes. The front page catches a reach before the start by more than the
// slack (the rest of the first page; none when the size is a multiple of the
// page size). Under AddressSanitizer the data starts right behind the front
// page instead and the slack behind the data is poisoned, which ASan tracks
// to the byte: there one byte too far on either side is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)  // gcc
#define GUARDED_BUFFER_ASAN 1
#elif defined(__has_feature)  // clang
#if __has_feature(address_sanitizer)
#define GUARDED_BUFFER_ASAN 1
#endif
#endif
#if defined(GUARDED_BUFFER_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace testsupport {

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = pageSize();
        const size_t rounded = (size + page - 1) / page * page;
        total_ = page + rounded + page;
        uint8_t* front = nullptr;
        uint8_t* back = nullptr;
#if defined(_WIN32)
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (base_ == nullptr) std::abort();
        front = base_;
        back = base_ + page + rounded;
        DWORD old = 0;
        if (!VirtualProtect(front, page, PAGE_NOACCESS, &old) || !VirtualProtect(back, page, PAGE_NOACCESS, &old))
            std::abort();
#else
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(p);
        front = base_;
        back = base_ + page + rounded;
        if (mprotect(front, page, PROT_NONE) != 0 || mprotect(back, page, PROT_NONE) != 0) std::abort();
#endif
#if defined(GUARDED_BUFFER_ASAN)
        data_ = front + page;
        slack_ = data_ + size;
        slackSize_ = size_t(back - slack_);
        ASAN_POISON_MEMORY_REGION(slack_, slackSize_);
#else
        data_ = back - size;
        slack_ = front + page;
        slackSize_ = size_t(data_ - slack_);
#endif
    }
    explicit GuardedBuffer(const std::vector<uint8_t>& bytes) : GuardedBuffer(bytes.size()) {
        if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBuffer() {
#if defined(GUARDED_BUFFER_ASAN)
        // The shadow outlives the mapping: a later one at this address must start clean.
        ASAN_UNPOISON_MEMORY_REGION(slack_, slackSize_);
#endif
#if defined(_WIN32)
        VirtualFree(base_, 0, MEM_RELEASE);
#else
        munmap(base_, total_);
#endif
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(data_, data_ + size_); }
    void fill(uint8_t value) { std::memset(data_, value, size_); }

private:
    static size_t pageSize() {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
#else
        return size_t(sysconf(_SC_PAGESIZE));
#endif
    }
    size_t size_ = 0, total_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* slack_ = nullptr;  // the unused part of the pages between the guards
    size_t slackSize_ = 0;
    uint8_t* data_ = nullptr;
};

}  // namespace testsupport

#undef GUARDED_BUFFER_ASAN
