// SPDX-License-Identifier: MIT
#include "text.h"

#include <cstdio>

namespace cli {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte
// there does not start one (stray continuation bytes, overlong forms,
// surrogates and code points past U+10FFFF are all invalid).
size_t utf8_length(const std::string &text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return 1;
    size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // the allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0)
            low = 0xa0;
        if (c == 0xed)
            high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0)
            low = 0x90;
        if (c == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; k++) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
            return 0;
    }
    return length;
}

std::string hex_escape(unsigned char c)
{
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02x", c);
    return code;
}

} // namespace

std::string printable(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t length = utf8_length(text, i);
        if (length == 0) {
            out += hex_escape(c);
            i++;
            continue;
        }
        // U+0080 to U+009F, the C1 controls: some terminals act on them.
        if (length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            out += hex_escape(c) + hex_escape(static_cast<unsigned char>(text[i + 1]));
            i += 2;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0x1b: out += "\\e"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += hex_escape(c);
            else
                out += static_cast<char>(c);
        }
        i++;
    }
    return out;
}

} // namespace cli
