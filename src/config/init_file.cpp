#include "config/init_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "config/regular_file.h"
#include "zubpro.h"

namespace kesmzn::config {

namespace {

// A last line without LF counts only when it has at least this many characters.
constexpr std::size_t kShortestUnterminatedLine = 10;

// The password's digits start one separator character after the keyword.
constexpr std::size_t kPasswordValueOffset = 9;

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The decimal digits at text; false when there are none or the value does not fit 16 bits. Digits
// after the number's end are not looked at, as a C string-to-number conversion would stop there.
bool ParsePassword(const char* text, std::uint16_t& password) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
        if (value > 0xFFFF) return false;
    }
    if (digits == 0) return false;
    password = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

void ApplyInitLine(core::InstanceData& instance, const char* line) {
    if (const char* keyword = std::strstr(line, "PASSWORD"); keyword != nullptr) {
        // The keyword and one separator must both be there before the number is looked for, or the
        // number's place would lie beyond the line's end.
        std::uint16_t password = 0;
        if (std::strlen(keyword) < kPasswordValueOffset || !ParsePassword(keyword + kPasswordValueOffset, password)) {
            err(ZUB_LEVEL_EVENT, "KesMZN : ReadInitFile()-> Bad password line - %s", line);
            return;
        }
        instance.password = password;
        err(ZUB_LEVEL_EVENT, "KesMZN : PassWord is %d", static_cast<int>(password));
        return;
    }
    if (std::strstr(line, "CRC") != nullptr) {
        instance.crcOn = std::strstr(line, "NO") != nullptr ? 0 : 1;
        return;
    }
    err(ZUB_LEVEL_EVENT, "KesMZN : ReadInitFile()-> Unknown line - %s", line);
}

core::Status ReadInitFile(core::InstanceData& instance, int station) {
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "KESMZN%02d.int", station);
    int fd = -1;
    char reason[96] = "";
    const core::Status opened = OpenRegularFile(fileName, &fd, reason, sizeof reason);
    switch (opened) {
        case core::Status::kOk: break;
        case core::Status::kNotFound:
            err(ZUB_LEVEL_EVENT, "KesMZN : File %s not found !", fileName);
            return opened;
        case core::Status::kNotRegular:
            err(ZUB_LEVEL_EVENT, "KesMZN : File %s is not a regular file: not read !", fileName);
            return opened;
        default:
            err(ZUB_LEVEL_EVENT, "KesMZN : File %s can not be read: %s !", fileName, reason);
            return core::Status::kUnreadable;
    }

    // The whole file first, one byte more than the bound: a longer one is refused as a whole, never
    // applied in part.
    char content[kInitFileLimit + 1];
    std::size_t size = 0;
    bool failed = false;
    while (size < sizeof content) {
        // The count as unsigned: the Windows C runtime takes no wider one.
        const auto got = read(fd, content + size, static_cast<unsigned>(sizeof content - size));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    if (failed) {
        err(ZUB_LEVEL_EVENT, "KesMZN : File %s can not be read: read failed !", fileName);
        return core::Status::kUnreadable;
    }
    if (size > kInitFileLimit) {
        err(ZUB_LEVEL_EVENT, "KesMZN : File %s is longer than %d bytes: not read !", fileName,
            static_cast<int>(kInitFileLimit));
        return core::Status::kTooLong;
    }

    char line[kInitLineCapacity];
    std::size_t length = 0;
    for (std::size_t at = 0; at <= size; ++at) {
        const bool atEnd = at == size;
        const auto byte = atEnd ? 0 : static_cast<unsigned char>(content[at]);
        if (!atEnd && byte != '\n') {
            // Blanks, control characters and bytes from 0x80 up are dropped; the rest of an
            // over-long line is cut.
            if (byte > 32 && byte < 0x80 && length < kInitLineCapacity - 1) {
                line[length++] = ToUpperAscii(static_cast<char>(byte));
            }
            continue;
        }
        if (atEnd && length < kShortestUnterminatedLine) break;
        line[length] = '\0';
        ApplyInitLine(instance, line);
        length = 0;
    }
    return core::Status::kOk;
}

}  // namespace kesmzn::config
