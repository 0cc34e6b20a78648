// The commands that name the product and dress the background: COMPANY
// NAME, PRODUCT NAME, PRODUCT VERSION, TEXT, GRADIENT START, GRADIENT END,
// FONT, STRING and REFRESH.
#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/background.h"
#include "installer/command.h"
#include "str/str.h"
#include "winhelpr/winhelpr.h"

int32_t commandCompanyName(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->companyName, consumed);
    return 1;
}

int32_t commandProductName(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->productName, consumed);
    return 1;
}

int32_t commandProductVersion(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->productVersion, consumed);
    return 1;
}

int32_t commandText(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->pendingCaption, consumed);
    return 1;
}

int32_t commandGradientStart(InstallContext* context, const char* fields, int32_t* consumed) {
    char field[kFieldSize];
    static_assert(fieldsFit("GRADIENT START", sizeof field));  // every field in this one buffer
    readField(fields, field, consumed);
    parseColorList(context->gradientStart, field);
    return 1;
}

int32_t commandGradientEnd(InstallContext* context, const char* fields, int32_t* consumed) {
    char field[kFieldSize];
    static_assert(fieldsFit("GRADIENT END", sizeof field));  // every field in this one buffer
    readField(fields, field, consumed);
    parseColorList(context->gradientEnd, field);
    return 1;
}

int32_t commandString(InstallContext* context, const char* fields, int32_t* consumed) {
    char field[kFieldSize];
    static_assert(fieldsFit("STRING", sizeof field));  // every field in this one buffer
    readField(fields, field, consumed);
    DisplayString* entry =
        ensureSlot(&context->displayStrings, &context->displayStringCount, parseInteger(field));

    readField(fields, field, consumed);
    stringCopy(entry->faceName, field);
    readField(fields, field, consumed);
    entry->widthFraction = parseFraction(field);
    readField(fields, field, consumed);
    entry->heightFraction = parseFraction(field);
    readField(fields, field, consumed);
    entry->xFraction = parseFraction(field);
    readField(fields, field, consumed);
    entry->yFraction = parseFraction(field);
    readField(fields, field, consumed);
    parseColorList(entry->color, field);
    readField(fields, field, consumed);
    entry->flags = parseFlagWords(field);
    readField(fields, field, consumed);
    stringCopy(entry->text, field);
    return 1;
}

int32_t commandFont(InstallContext* context, const char* fields, int32_t* consumed) {
    char field[kFieldSize];
    static_assert(fieldsFit("FONT", sizeof field));  // every field in this one buffer
    readField(fields, field, consumed);
    FontSlot* slot = ensureSlot(&context->fontFiles, &context->fontFileCount, parseInteger(field));
    readField(fields, field, consumed);
    stringCopy(slot->name, field);

    int32_t size = 0;
    if (!ffsFileSize(slot->name, &size) || size < 0) {
        debugPrint("Unable to get size for '%s'\n", slot->name);
        return 0;
    }
    // An empty entry still gets a block (a size of 0 cannot be allocated);
    // the system then refuses the empty font file.
    const auto bytes = TRACKED_BLOCK(char, size > 0 ? size : 1);
    if (!ffsReadFile(slot->name, bytes.get(), size)) {
        debugPrint("Unable to load '%s'\n", slot->name);
        return 0;
    }
    char path[kTemporaryFontPathSize];
    if (!temporaryFontPath(slot->name, path, sizeof path)) {
        // The temporary directory and the name together are too long: the
        // file is not written anywhere else instead.
        debugPrint("Unable to save '%s'\n", slot->name);
        return 0;
    }
    if (!writeFileWithDirectories(path, bytes.get(), static_cast<size_t>(size))) {
        debugPrint("Unable to save '%s'\n", path);
        return 0;
    }
    addTemporaryFont(path);
    return 1;
}

int32_t commandRefresh(InstallContext* context, const char*, int32_t*) {
    if (context->mainWindow) InvalidateRect(context->mainWindow, nullptr, TRUE);
    return 1;
}
