// The uninstaller image: the uninstaller program with a scrambled copy of
// the installation script appended, as the setup program writes it to the
// destination and as the uninstaller reads it back from its own file.
//
//   offset      size  content
//   0           S     the uninstaller program (brand-stamped when the
//                     script's BRAND LIST was accepted)
//   S           4     marker "FFS?" (46 46 53 3F)
//   S + 4       L     the script, byte for byte as loaded, scrambled
//   S + 4 + L   4     S, unsigned 32-bit little-endian
//
// The file is S + L + 8 bytes. The last four bytes give the marker's
// offset; the script runs from the marker's end to the trailer. Marker and
// trailer are not scrambled.
//
// Scrambling: byte i of n becomes byte i ^ key[i % k] ^ ((i ^ (i % k)) & 0xFF)
// for a key of k bytes. No state runs from byte to byte, so the same call
// undoes it. The key is the build's kScrambleKey (a build setting, the
// same in every program of one build).
#pragma once

#include <cstddef>
#include <cstdint>

// What an installation records for its uninstaller besides the image: the
// key of the system's list of installed programs under HKEY_LOCAL_MACHINE
// (kUninstallKeyPathFormat with kUninstallKeyParent, company and product:
// the list's key is written once), and the destination's value under the
// script's REGISTRY PATH (HKEY_CURRENT_USER).
constexpr const char* kUninstallKeyParent = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kUninstallKeyPathFormat = "%s\\%s %s";
constexpr const char* kInstallPathValue = "Install Path";
// The installation record's path: the uninstaller's with its extension
// replaced by ".rec" (uninst.exe -> uninst.rec). 0 when it does not fit.
int recordPathOf(const char* programPath, char* path, size_t capacity);
// The uninstall entry's values that the installer's DONE and the
// uninstaller's registration both write (and the record lists).
constexpr const char* kDisplayNameValue = "DisplayName";
constexpr const char* kUninstallStringValue = "UninstallString";
// The uninstall entry's command for a removal without questions, which the
// uninstaller's registration writes and ffspack try runs.
constexpr const char* kQuietUninstallStringValue = "QuietUninstallString";
// The uninstaller's archive entry.
constexpr const char* kUninstallerEntry = "uninst.exe";
// The uninstall entry's value that vouches for the installation record: the
// SHA-256 of the record's bytes, 64 lower-case hex digits. Under
// HKEY_LOCAL_MACHINE only an administrator can write it.
constexpr const char* kRecordDigestValue = "RecordDigest";

constexpr char kImageMarker[] = {'F', 'F', 'S', '?'};
constexpr uint32_t kImageMarkerSize = sizeof kImageMarker;
constexpr uint32_t kImageTrailerSize = 4;
constexpr uint32_t kImageOverhead = kImageMarkerSize + kImageTrailerSize;

void scrambleBytes(uint8_t* bytes, size_t count, const char* key, size_t keyLength);

// Size of the image of an uninstaller of programSize bytes and a script of
// scriptLength bytes; 0 when it would pass limit (the caller's memory).
uint32_t imageSize(uint32_t programSize, uint32_t scriptLength, uint32_t limit);

// Completes an image whose first programSize bytes already hold the
// uninstaller: marker, the script scrambled with key, trailer. image holds
// imageSize(programSize, scriptLength) bytes.
void layOutImage(uint8_t* image, uint32_t programSize, const char* script, uint32_t scriptLength,
                 const char* key, size_t keyLength);

// Reads the layout of an image of size bytes: 1 with the program's size and
// the script's length when the trailer names an offset that leaves room for
// the marker and the trailer and the marker stands there; 0 otherwise.
int locateImageScript(const uint8_t* image, size_t size, uint32_t* programSize,
                      uint32_t* scriptLength);
