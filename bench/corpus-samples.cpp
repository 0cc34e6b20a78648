// Writes the two generated files of the benchmark corpus:
//   setup.wav  16-bit mono PCM, 44,100 Hz, 8 s: a soft ambient pad (three
//              low partials under a slow swell, with a little dither noise),
//              the kind of background sound an installer plays;
//   banner.bmp 24-bit uncompressed, 640 x 480: a wizard banner with a
//              vertical gradient, a lit diagonal band, shaded panels with
//              anti-aliased round corners and a strip of noise.
// Usage: corpus-samples OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

uint32_t state = 12345;
uint32_t nextRandom() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

bool save(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> wave() {
    const uint32_t rate = 44100, seconds = 8, samples = rate * seconds;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + samples * 2);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);         // PCM
    put16(b, 1);         // mono
    put32(b, rate);
    put32(b, rate * 2);  // bytes per second
    put16(b, 2);         // block align
    put16(b, 16);        // bits per sample
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, samples * 2);
    const double pi = 3.14159265358979;
    for (uint32_t n = 0; n < samples; ++n) {
        double t = double(n) / rate;
        double swell = 0.55 - 0.45 * std::cos(2 * pi * t / seconds);
        double v = swell * (620 * std::sin(2 * pi * 55 * t) + 260 * std::sin(2 * pi * 110.3 * t + 0.4) +
                            110 * std::sin(2 * pi * 164.8 * t + 1.1));
        int dither = int(nextRandom() % 3) - 1;
        put16(b, uint32_t(int(std::lround(v)) + dither) & 0xFFFF);
    }
    return b;
}

std::vector<uint8_t> bitmap() {
    const int width = 640, height = 480, stride = width * 3;
    std::vector<uint8_t> b;
    b.insert(b.end(), {'B', 'M'});
    put32(b, 54 + stride * height);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, width);
    put32(b, height);  // bottom-up rows
    put16(b, 1);
    put16(b, 24);
    put32(b, 0);  // no compression
    put32(b, stride * height);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 0);
    put32(b, 0);
    struct Panel {
        int x0, y0, x1, y1, radius;
        double r, g, b;
    };
    const Panel panels[] = {{40, 60, 300, 420, 18, 235, 238, 245}, {340, 60, 600, 200, 12, 60, 90, 160},
                            {340, 240, 600, 420, 12, 250, 250, 250}};
    for (int row = 0; row < height; ++row) {
        int y = height - 1 - row;
        for (int x = 0; x < width; ++x) {
            double r = 16 + 40.0 * y / height, g = 32 + 60.0 * y / height, bl = 90 + 120.0 * y / height;
            double band = std::fabs((x - 1.3 * y) - 200) / 90;
            if (band < 1) {
                double light = 0.5 * (1 + std::cos(band * 3.14159265));
                r += 60 * light;
                g += 60 * light;
                bl += 40 * light;
            }
            for (const Panel& p : panels) {
                double dx = double(std::max({p.x0 + p.radius - x, x - (p.x1 - p.radius), 0}));
                double dy = double(std::max({p.y0 + p.radius - y, y - (p.y1 - p.radius), 0}));
                double edge = p.radius - std::sqrt(dx * dx + dy * dy);  // > 0 inside
                double cover = std::min(1.0, std::max(0.0, edge + 0.5));
                r += (p.r - r) * cover;
                g += (p.g - g) * cover;
                bl += (p.b - bl) * cover;
            }
            if (y >= 440 && y < 460 && x >= 40 && x < 600) {  // a noisy strip
                r = nextRandom() % 256;
                g = nextRandom() % 256;
                bl = nextRandom() % 256;
            }
            b.push_back(uint8_t(std::lround(bl)));
            b.push_back(uint8_t(std::lround(g)));
            b.push_back(uint8_t(std::lround(r)));
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corpus-samples OUTPUT_FOLDER\n");
        return 2;
    }
    std::string dir = argv[1];
    if (!save(dir + "/setup.wav", wave()) || !save(dir + "/banner.bmp", bitmap())) {
        std::fprintf(stderr, "corpus-samples: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
