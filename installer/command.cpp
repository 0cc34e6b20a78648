// The keyword table, the command registry and the field readers.
#include "installer/command.h"
#include "installer/install-files.h"

#include "core/core.h"
#include "str/str.h"

#if __has_include("installer/command-wizard.h")
#include "installer/command-wizard.h"
#endif

namespace {

struct KeywordRow {
    const char* keyword;
    CommandHandler handler;
};

// Registration order. Only keywords whose handler exists are listed: a
// script using any other keyword stops as an unknown command. Each missing
// row is kept here, commented out, in its place.
constexpr KeywordRow kKeywordTable[] = {
    {"COMPANY NAME", commandCompanyName},
    {"PRODUCT NAME", commandProductName},
    {"PRODUCT VERSION", commandProductVersion},
    {"TEXT", commandText},
    {"BRAND LIST", commandBrandList},
    {"FILE LIST", commandFileList},
    {"GRADIENT START", commandGradientStart},
    {"GRADIENT END", commandGradientEnd},
    {"FONT", commandFont},
    {"STRING", commandString},
    {"REFRESH", commandRefresh},
    {"CREATE GROUP", commandCreateGroup},
    {"ADD ITEM", commandAddItem},
    {"EXECUTE", commandExecute},
    {"OLE", commandOle},
    {"AGREEMENT", commandAgreement},
    {"MESSAGE", commandMessage},
    {"LISTSERVER", commandListServer},
    {"REGISTER", commandRegisterUninstaller},
    {"BREAK", commandBreak},
    {"UPDATE URL", commandUpdateUrl},
    {"INSTALL", commandInstall},
    {"DONE", commandDone},
    {"REGISTRY PATH", commandRegistryPath},
    {"INSTALL SIZE", commandInstallSize},
    {"INSTALL DIR", commandInstallDir},
    {"INSTALL PATH", commandInstallPath},
    {"UNINSTALL NAME", commandUninstallName},
};

CommandEntry* commandRegistry = nullptr;

// The entry with the keyword's length and quick CRC, or null. The list is
// ordered by length, longest first, so the walk stops at a shorter entry.
CommandEntry* findCommand(const char* keyword) {
    uint32_t crc = 0;
    quickCrc(keyword, &crc);
    int32_t length = stringLength(keyword);
    for (CommandEntry* entry = commandRegistry; entry; entry = entry->next) {
        if (entry->length == length) {
            if (entry->crc == crc) return entry;
        } else if (length > entry->length) {
            return nullptr;
        }
    }
    return nullptr;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int registerCommands() {
    for (const KeywordRow& row : kKeywordTable) commandRegister(row.keyword, row.handler);
    return 1;
}

int commandRegister(const char* keyword, CommandHandler handler) {
    CHECK_POINTER(keyword);
    CHECK_POINTER(reinterpret_cast<const void*>(handler));
    CommandEntry* entry = static_cast<CommandEntry*>(MEMORY_ALLOC(sizeof(CommandEntry)));
    entry->length = stringLength(keyword);
    entry->handler = handler;
    if (entry->length >= kKeywordSize)
        FATAL_ERROR("Command keyword too long (%s) (%d > %d)\n", keyword, entry->length, kKeywordSize);
    stringCopy(entry->keyword, keyword);
    quickCrc(entry->keyword, &entry->crc);

    for (CommandEntry* other = commandRegistry; other; other = other->next) {
        if (other->crc != entry->crc) continue;
        debugPrint("Matching quick CRC's (%s) and (%s)\n", other->keyword, entry->keyword);
        if (other->length == entry->length) FATAL_ERROR("Matching lengths failure (%d)\n", entry->length);
    }

    CommandEntry** link = &commandRegistry;
    while (*link && (*link)->length > entry->length) link = &(*link)->next;
    entry->next = *link;
    *link = entry;
    return 1;
}

int commandExists(const char* keyword) {
    CHECK_POINTER(keyword);
    return findCommand(keyword) ? 1 : 0;
}

int commandDispatch(const char* keyword, InstallContext* context, const char* fields,
                    int32_t* consumed) {
    CHECK_POINTER(consumed);
    *consumed = 0;
    CHECK_POINTER(keyword);
    CHECK_POINTER(context);
    CHECK_POINTER(fields);
    CommandEntry* entry = findCommand(keyword);
    if (!entry) return 0;
    return entry->handler(context, fields, consumed);
}

int commandsRelease() {
    CommandEntry* entry = commandRegistry;
    while (entry) {
        CommandEntry* next = entry->next;
        MEMORY_FREE(&entry, sizeof(CommandEntry));
        entry = next;
    }
    commandRegistry = nullptr;
    return 1;
}

const CommandEntry* commandRegistryHead() { return commandRegistry; }

int readField(const char* base, char* destination, size_t capacity, int32_t* position) {
    const char* field = base + *position;
    int32_t length = 0;
    while (static_cast<unsigned char>(field[length]) >= 0x20) {
        if (static_cast<size_t>(length) + 1 < capacity) destination[length] = field[length];
        ++length;
    }
    if (capacity > 0) {
        size_t end = static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity - 1;
        destination[end] = 0;
    }
    *position += length + 1;
    return 1;
}

int countListEntries(const char* base, char separator, int32_t* count, int32_t* position) {
    const char* field = base + *position;
    int32_t length = 0;
    while (static_cast<unsigned char>(field[length]) >= 0x20) {
        if (field[length] == separator) ++*count;
        ++length;
    }
    *position += length;
    return 1;
}

int32_t parseInteger(const char* text) {
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t value = 0;
    while (isDigit(*text)) value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

float parseFraction(const char* text) {
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Up to 19 significant digits in an integer; the rest only shift the
    // decimal exponent.
    uint64_t digits = 0;
    int significant = 0;
    int32_t exponent = 0;
    bool any = false;
    for (; isDigit(*text); ++text) {
        any = true;
        if (significant < 19) {
            if (digits || *text != '0') ++significant;
            digits = digits * 10 + static_cast<uint64_t>(*text - '0');
        } else {
            ++exponent;
        }
    }
    if (*text == '.') {
        ++text;
        for (; isDigit(*text); ++text) {
            any = true;
            if (significant < 19) {
                if (digits || *text != '0') ++significant;
                digits = digits * 10 + static_cast<uint64_t>(*text - '0');
                --exponent;
            }
        }
    }
    if (!any) return 0.0f;
    if (*text == 'e' || *text == 'E') {
        const char* p = text + 1;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
        if (isDigit(*p)) {
            int32_t value = 0;
            for (; isDigit(*p); ++p)
                if (value < 100000) value = value * 10 + (*p - '0');
            exponent += negativeExponent ? -value : value;
        }
    }
    // The exact powers of ten up to 1e22 keep the common forms (0.014,
    // 0.9) to a single rounding.
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double value = static_cast<double>(digits);
    if (value != 0.0) {
        while (exponent > 22 && value < 1e300) value *= 1e22, exponent -= 22;
        while (exponent < -22 && value > 1e-300) value /= 1e22, exponent += 22;
        if (exponent > 22) value = 1e300;
        else if (exponent < -22) value = 0.0;
        else if (exponent >= 0) value *= kPowers[exponent];
        else value /= kPowers[-exponent];
    }
    if (value > 3.4e38) value = 3.4e38;  // keep the float finite
    float result = static_cast<float>(value);
    return negative ? -result : result;
}

int parseColorList(uint8_t destination[3], const char* field) {
    int index = 0;
    const char* number = field;
    for (const char* p = field;; ++p) {
        if (*p == ',' || *p == 0) {
            if (index < 3) destination[index] = static_cast<uint8_t>(parseInteger(number) & 0xFF);
            ++index;
            if (*p == 0) break;
            number = p + 1;
        }
    }
    return 1;
}

void* ensureSlotRaw(void** array, int32_t* count, int32_t id, int32_t slotSize) {
    if (id < 1) FATAL_ERROR("Invalid string ID (%d / %d)\n", id, *count);
    if (id >= *count) {
        if (id > kMemoryMaximum / slotSize)
            FATAL_ERROR("Invalid string ID (%d / %d)\n", id, *count);
        char* grown = static_cast<char*>(MEMORY_ALLOC(id * slotSize));
        if (*array) {
            const char* old = static_cast<const char*>(*array);
            for (int32_t i = 0; i < *count * slotSize; ++i) grown[i] = old[i];
            MEMORY_FREE(array, *count * slotSize);
        }
        *array = grown;
        *count = id;
    }
    return static_cast<char*>(*array) + static_cast<size_t>(id - 1) * slotSize;
}

int32_t commandBreak(InstallContext*, const char*, int32_t*) { return 0; }
