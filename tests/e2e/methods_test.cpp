// Every packing method installs exact files: one product of 24 files of
// interleaved-channel ramps (the shape of raw audio and bitmaps, which the
// type-1 encoder codes with its multi-channel opcode) and a few text files,
// packed with each --method, installed silently under Wine, where the
// setup program decodes entries ahead on several workers. Catches a
// decoder that shares state between threads: the program reports success
// and installs corrupted files.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"

namespace {

constexpr const char* kKey = "Software\\Acme\\Ramps";

// `channels` interleaved byte sequences, each with its own start and step.
std::string ramps(int index, int channels, size_t size) {
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) {
        const int c = int(k % size_t(channels));
        const size_t sample = k / size_t(channels);
        bytes[k] = char(uint8_t(index * 17 + c * 41 + int(sample) * (c + 1 + index % 5)));
    }
    return bytes;
}

struct Product {
    e2e::Product product;
    std::vector<std::string> names;
};

Product rampProduct() {
    Product p;
    std::string list;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "ramp" + std::to_string(i) + ".raw";
        p.product.files.push_back({name, ramps(i, 2 + i % 7, 20000 + size_t(i) * 7000)});
        p.names.push_back(name);
    }
    p.product.files.push_back({"readme.txt", std::string(3000, 'r') + "\r\nthe end\r\n"});
    p.names.push_back("readme.txt");
    for (size_t i = 0; i < p.names.size(); ++i) list += (i ? "," : "") + p.names[i];
    p.product.script =
        "COMPANY NAME: Acme\n"
        "PRODUCT NAME: Ramps\n"
        "PRODUCT VERSION: 1.0\n"
        "GRADIENT START: 0,0,96\n"
        "GRADIENT END: 0,0,255\n"
        "REGISTRY PATH: Software\\Acme\\Ramps\n"
        "INSTALL DIR: Acme\\Ramps\n"
        "INSTALL SIZE: 4000\n"
        "BREAK:\n"
        "INSTALL PATH: Where shall Ramps go?\n"
        "FILE LIST: " + list + "\n"
        "INSTALL:\n"
        "DONE: Ramps is installed.\n";
    return p;
}

class EveryMethod : public testing::TestWithParam<const char*> {};

TEST_P(EveryMethod, InstallsEveryFileByteForByte) {
    const std::string method = GetParam();
    const std::string dir = e2e::caseDirectory("method-" + method);
    Product p = rampProduct();
    p.product.packOptions = {"--method", method};
    std::string setup, error;
    ASSERT_TRUE(e2e::buildSetup(dir, p.product, setup, error)) << error;

    const std::string destination = dir + "installed\\";
    driver::RunOptions options;
    options.timeoutMs = 60000;
    const driver::RunResult run = driver::runProgram(
        driver::quoteArgument(setup) + " -silent -debug -dir=\"" + destination + "\"", {}, options);
    ASSERT_TRUE(run.exited) << run.error;
    EXPECT_EQ(run.exitCode, 0u);
    int differing = 0;
    for (const auto& file : p.product.files) {
        std::string installed;
        const bool read = e2e::readFile(destination + file.first, installed);
        if (!read || installed != file.second) {
            ++differing;
            ADD_FAILURE() << file.first << (read ? " differs from its source" : " is missing");
        }
    }
    EXPECT_EQ(differing, 0) << "of " << p.product.files.size() << " files";
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, testing::Values("store", "type1", "type2", "best"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
