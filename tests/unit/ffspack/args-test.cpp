// The packaging tool's command lines: one declaration per subcommand gives
// both the parser and the usage line. Catches: a value option that swallows
// the next option or loses "-o=FILE", an optional value taken from the next
// word, a repeated option where the first counts, an alias that only one
// spelling finds, words after "--" read as options, an unknown option or a
// flag with a value let through, and a usage line that shows an option the
// parser does not know (or wraps past its width).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/ffspack-args.h"

namespace {

using K = ArgKind;

const std::vector<ArgDeclaration> kLine = {
    {K::Positional, "SCRIPT"},
    {K::Value, "-o", "setup.exe"},
    {K::Value, "--method", "store|type1"},
    {K::OptionalValue, "--solid", "MIB"},
    {K::Flag, "-q,--quiet"},
    {K::Flag, "--turbo"},
    {K::Value, "-C", "DIR", false},
};

// The options as "name=value" in the order of the declarations, or the error.
std::string parsedText(const std::vector<std::string>& args) {
    ParsedArgs parsed = parseCommandLine(kLine, args);
    if (!parsed.error.empty()) return "error: " + parsed.error;
    std::string text;
    for (const std::string& word : parsed.positional) text += "<" + word + ">";
    for (const auto& option : parsed.options) text += " " + option.first + "=" + option.second;
    return text;
}

TEST(FfspackArgs, CommandLinesToOptionsAndErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* parsed;
    } cases[] = {
        {{}, ""},
        {{"a", "b"}, "<a><b>"},
        {{"a", "-o", "x"}, "<a> -o=x"},
        {{"-o", "x", "a"}, "<a> -o=x"},
        {{"a", "-o=x"}, "<a> -o=x"},
        {{"a", "-ox"}, "<a> -o=x"},
        {{"a", "--method=type1"}, "<a> --method=type1"},
        {{"a", "--method", "store", "--method", "type1"}, "<a> --method=type1"},  // the last one counts
        {{"a", "-o", "-"}, "<a> -o=-"},
        {{"-", "a"}, "<-><a>"},
        {{"a", "--solid"}, "<a> --solid="},
        {{"--solid", "a"}, "<a> --solid="},  // the value is never the next word
        {{"a", "--solid=4"}, "<a> --solid=4"},
        {{"a", "--solid=4", "--solid"}, "<a> --solid="},
        {{"a", "-q"}, "<a> -q= --quiet="},
        {{"a", "--quiet"}, "<a> -q= --quiet="},
        {{"a", "--turbo", "-C", "d"}, "<a> --turbo= -C=d"},
        {{"a", "--", "-o", "--fast"}, "<a><-o><--fast>"},
        {{"a", "-o"}, "error: option -o needs a value"},
        {{"a", "--method"}, "error: option --method needs a value"},
        {{"a", "--fast"}, "error: unknown option --fast"},
        {{"a", "--fast=1"}, "error: unknown option --fast=1"},
        {{"a", "-x"}, "error: unknown option -x"},
        {{"a", "--quiet=1"}, "error: unknown option --quiet=1"},
        {{"a", "--turbo=yes"}, "error: unknown option --turbo=yes"},
    };
    for (const Case& k : cases) {
        std::string line;
        for (const std::string& a : k.args) line += a + " ";
        EXPECT_EQ(parsedText(k.args), k.parsed) << line;
    }
}

TEST(FfspackArgs, UsageShowsEveryDeclaredItemWithinItsWidth) {
    std::string usage = usageText("build", kLine, 40);
    EXPECT_EQ(usage,
              "usage: ffspack build SCRIPT\n"
              "       [-o setup.exe]\n"
              "       [--method store|type1]\n"
              "       [--solid[=MIB]] [-q] [--turbo]\n"
              "       -C DIR\n");
    EXPECT_EQ(usageText("build", kLine, 80),
              "usage: ffspack build SCRIPT [-o setup.exe] [--method store|type1]\n"  // 81 with the next
              "       [--solid[=MIB]] [-q] [--turbo] -C DIR\n");
    EXPECT_EQ(requiredText(kLine), "SCRIPT -C DIR");
}

}  // namespace
