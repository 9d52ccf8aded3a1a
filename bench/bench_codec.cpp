// Throughput of the SMS codec: encoding parts as dispatch hands them over,
// and decoding received PDUs and packed user data.

#include "modem/pdu.h"
#include "modem/smsdecode.h"

#include <benchmark/benchmark.h>

namespace {

// A text of length septets (at most), plain or with accents and characters
// of the alphabet's extension.
QString sampleText(int length, bool accents)
{
    // The accented base holds characters that cost two septets, such as the brackets, so its
    // character count and septet count differ. The plain base holds none, so there one character
    // is one septet.
    const QString base = accents ? QString::fromUtf8("Paciente Núñez: admisión 10:30 – Dr. "
                                                     "Peña [Ward 3] €5 “urgente” ")
                                 : QStringLiteral("Admission of patient 10:30 - Dr. Cruz, "
                                                  "Ward 3 (Room 12) fr:admin ");
    QString text;
    while (text.size() < length)
        text += base;
    // This first cut goes by characters and can still leave too many septets: 160 characters with
    // three brackets among them count at least 163. The loop below then drops one character at a
    // time until the count fits.
    text.truncate(length);
    // length septets: "[", "]" and "€" take two.
    while (zarkel::gsmSeptetCount(text) > length)
        text.chop(1);
    return text;
}

void BM_EncodeWhole(benchmark::State &state)
{
    const QString text = sampleText(int(state.range(0)), state.range(1) != 0);
    zarkel::PDU pdu;
    qint16 length = 0;
    for (auto _ : state) {
        QString hex = pdu.EncodePDU(text, QStringLiteral("+639171234567"), QString(), length);
        benchmark::DoNotOptimize(hex);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_EncodeWhole)->Args({20, 0})->Args({160, 0})->Args({160, 1});

void BM_EncodePart(benchmark::State &state)
{
    // 152 septets and the 8 that a seven-octet header takes up make the 160 of one SMS. The fields
    // below make this part 2 of 3.
    const QString text = sampleText(152, false);
    zarkel::PDU pdu;
    pdu.TotalMsgs = 3;
    pdu.MsgNum = 2;
    pdu.msgRef = 4;
    pdu.msgRef2 = 7;
    qint16 length = 0;
    for (auto _ : state) {
        QString hex = pdu.EncodePDU(text, QStringLiteral("09171234567"), QString(), length);
        benchmark::DoNotOptimize(hex);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePart);

QString encoded(int length, qint16 total)
{
    zarkel::PDU pdu;
    pdu.TotalMsgs = total;
    pdu.MsgNum = 1;
    pdu.msgRef = 1;
    pdu.msgRef2 = 2;
    qint16 n = 0;
    return pdu.EncodePDU(sampleText(length, false), QStringLiteral("+639171234567"), QString(), n);
}

void BM_DecodePdu(benchmark::State &state)
{
    // 160 characters leave no room for a part header, so that case is encoded with TotalMsgs 0,
    // while 20 and 152 go as part 1 of 2.
    const QString hex = encoded(int(state.range(0)), state.range(0) > 152 ? 0 : 2);
    for (auto _ : state) {
        zarkel::sms::DecodedPdu pdu = zarkel::sms::decodePdu(hex);
        benchmark::DoNotOptimize(pdu);
    }
    state.SetItemsProcessed(state.iterations());
    // Two hex digits make one octet, hence the half.
    state.SetBytesProcessed(state.iterations() * hex.size() / 2);
}
BENCHMARK(BM_DecodePdu)->Arg(20)->Arg(152)->Arg(160);

void BM_DecodePduUcs2(benchmark::State &state)
{
    QString hex = QStringLiteral("07913619170000F1040C91361917325476000842305041030023") +
                  QStringLiteral("8C");
    // Seventy groups of four digits add 280 hex digits, which is 140 octets, the most user data
    // one SMS carries.
    for (int i = 0; i < 70; ++i)
        hex += QStringLiteral("041F");
    for (auto _ : state) {
        zarkel::sms::DecodedPdu pdu = zarkel::sms::decodePdu(hex);
        benchmark::DoNotOptimize(pdu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodePduUcs2);

void BM_DecodeUserData(benchmark::State &state)
{
    const int chars = int(state.range(0));
    // The offset of 28 digits, 14 octets, holds for the recipient number used in encoded() and for
    // a total of 0; a number of another length would move the text.
    const QString hex = encoded(chars, 0).mid(28); // the packed text after UDL
    for (auto _ : state) {
        QString text = zarkel::sms::DecodeUserData(hex, chars);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeUserData)->Arg(20)->Arg(160);

} // namespace

BENCHMARK_MAIN();
