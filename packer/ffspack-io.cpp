// The packaging tool's output.
#include "packer/ffspack-io.h"

#include <chrono>
#include <cstdio>

#include "packer/ffspack-platform.h"

// Sends text to the standard streams, flushed after each piece, or into the out and err strings
// when capture is set.
void ToolIo::print(const std::string& text) {
    if (capture) {
        out += text;
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void ToolIo::printError(const std::string& text) {
    if (capture) {
        err += text;
    } else {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
}

void ToolIo::progress(const std::string& text) {
    if (!terminal || !progressBar || capture) return;
    drawProgressLine(text);
}

// The steady clock counts from an arbitrary point, so only the difference of two calls means
// anything.
double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
