#pragma once

// The GSM 7-bit default alphabet and its extension table (3GPP TS 23.038
// 6.2.1 and 6.2.1.1), shared by the encoder and the decoder.

#include <QtGlobal>

namespace zarkel::gsm {

// Code 27 switches the next code to the extension table.
constexpr quint8 kEscape = 27;

// Default alphabet: code -> character. Code 27 (escape) is shown as a blank
// when it cannot be read as an escape.
inline constexpr char16_t kDefaultTable[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC', // 0
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5', // 8
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8', // 16
    u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9', // 24
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',     // 32
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',      // 40
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',      // 48
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',      // 56
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',      // 64
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',      // 72
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',      // 80
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7', // 88
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',      // 96
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',      // 104
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',      // 112
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0', // 120
};

struct ExtensionEntry {
    quint8 code;
    char16_t ch;
};

// Extension table: the codes that follow an escape. 10 is the page break.
inline constexpr ExtensionEntry kExtensionTable[] = {
    {10, u'\f'}, {20, u'^'}, {40, u'{'}, {41, u'}'}, {47, u'\\'},
    {60, u'['},  {61, u'~'}, {62, u']'}, {64, u'|'}, {101, u'\u20AC'},
};

inline char16_t defaultChar(quint8 code)
{
    return kDefaultTable[code & 0x7F];
}

// The character of an extension code, or 0 when the table has none.
inline char16_t extensionChar(quint8 code)
{
    for (const ExtensionEntry &e : kExtensionTable)
        if (e.code == code)
            return e.ch;
    return 0;
}

} // namespace zarkel::gsm
