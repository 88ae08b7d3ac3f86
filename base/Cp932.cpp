#include "base/Cp932.h"

#include <cerrno>
#include <cstring>

#include <iconv.h>

#include <QtGlobal>

namespace {

// One iconv descriptor, opened on first use per thread and reset before every conversion.
class Converter
{
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open reports failure as (iconv_t)-1.
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); } // NOLINT(performance-no-int-to-ptr)
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

    // Converts as much as possible; returns (size_t)-1 with errno set on a stop, like iconv.
    size_t convert(const char** in, size_t* inLeft, char** out, size_t* outLeft)
    {
        return iconv(cd_, const_cast<char**>(in), inLeft, out, outLeft);
    }

  private:
    iconv_t cd_;
};

// QString's units in the host's byte order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr char kUtf16[] = "UTF-16LE";
#else
constexpr char kUtf16[] = "UTF-16BE";
#endif

Converter& DecoderInstance()
{
    thread_local Converter decoder(kUtf16, "CP932");
    return decoder;
}

Converter& EncoderInstance()
{
    thread_local Converter encoder("CP932", kUtf16);
    return encoder;
}

bool IsAscii(const char* data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

bool IsLeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsTrailByte(unsigned char c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// How a byte that is not part of a CP932 character reads.
enum class BadBytes { Replace, Keep };

QString Decode(const QByteArray& bytes, BadBytes mode)
{
    if (IsAscii(bytes.constData(), bytes.size()))
        return QString::fromLatin1(bytes);

    Converter& decoder = DecoderInstance();
    if (!decoder.valid())
        return QString::fromLatin1(bytes); // no CP932 in this C library: keep what is readable

    decoder.reset();
    // Every CP932 byte gives at most one UTF-16 unit.
    QString result(bytes.size(), Qt::Uninitialized);
    const char* in = bytes.constData();
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* outStart = reinterpret_cast<char*>(result.data());
    char* out = outStart;
    size_t outLeft = static_cast<size_t>(result.size()) * sizeof(char16_t);
    auto put = [&](char16_t unit) {
        std::memcpy(out, &unit, sizeof unit);
        out += sizeof unit;
        outLeft -= sizeof unit;
    };

    while (inLeft > 0) {
        if (decoder.convert(&in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break; // E2BIG cannot happen: the output has room for one unit per byte
        // The bad byte, or a lead byte together with a plausible trail byte, is one bad sequence.
        const auto lead = static_cast<unsigned char>(in[0]);
        size_t skip = 1;
        if (IsLeadByte(lead) && inLeft >= 2 && IsTrailByte(static_cast<unsigned char>(in[1])))
            skip = 2;
        for (size_t i = 0; i < skip; ++i) {
            if (mode == BadBytes::Keep)
                put(static_cast<char16_t>(kKeptByteBase + static_cast<unsigned char>(in[i])));
            else if (i == 0)
                put(0xFFFD);
        }
        in += skip;
        inLeft -= skip;
        decoder.reset();
    }
    result.truncate(static_cast<qsizetype>((out - outStart) / sizeof(char16_t)));
    return result;
}

bool IsKeptByte(char16_t unit)
{
    // Only bytes from 0x40 on are ever kept: lower bytes are ASCII and always read as themselves.
    return unit >= kKeptByteBase + 0x40 && unit <= kKeptByteBase + 0xFF;
}

// Appends text in CP932; a character CP932 cannot hold becomes '?' and clears *allMapped.
void AppendEncoded(QStringView text, QByteArray& result, bool* allMapped)
{
    if (text.isEmpty())
        return;
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        result += text.toLatin1();
        return;
    }
    Converter& encoder = EncoderInstance();
    if (!encoder.valid()) {
        result += text.toLatin1();
        *allMapped = false;
        return;
    }
    encoder.reset();
    // At most two bytes per UTF-16 unit.
    const qsizetype start = result.size();
    result.resize(start + text.size() * 2);
    const char* in = reinterpret_cast<const char*>(text.data());
    size_t inLeft = static_cast<size_t>(text.size()) * sizeof(char16_t);
    char* out = result.data() + start;
    size_t outLeft = static_cast<size_t>(text.size()) * 2;
    while (inLeft > 0) {
        if (encoder.convert(&in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        // An unmappable character: one unit, or a whole surrogate pair.
        char16_t unit = 0;
        std::memcpy(&unit, in, sizeof unit);
        size_t skip = sizeof(char16_t);
        if (QChar::isHighSurrogate(unit) && inLeft >= 2 * sizeof(char16_t)) {
            char16_t next = 0;
            std::memcpy(&next, in + sizeof(char16_t), sizeof next);
            if (QChar::isLowSurrogate(next))
                skip = 2 * sizeof(char16_t);
        }
        *out++ = '?';
        --outLeft;
        in += skip;
        inLeft -= skip;
        *allMapped = false;
        encoder.reset();
    }
    result.truncate(out - result.constData());
}

} // namespace

QString FromCp932(const QByteArray& bytes)
{
    return Decode(bytes, BadBytes::Replace);
}

QString FromCp932KeepingBytes(const QByteArray& bytes)
{
    return Decode(bytes, BadBytes::Keep);
}

bool InsideKeptPair(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size() || !IsKeptByte(text[at].unicode()))
        return false;
    // Pair the kept bytes of the run that reaches `at` from its start, as the reader paired them.
    qsizetype i = at;
    while (i > 0 && IsKeptByte(text[i - 1].unicode()))
        --i;
    while (i < at) {
        const auto byte = static_cast<unsigned char>(text[i].unicode() - kKeptByteBase);
        const bool pair = IsLeadByte(byte) && i + 1 < text.size() && IsKeptByte(text[i + 1].unicode()) &&
                          IsTrailByte(static_cast<unsigned char>(text[i + 1].unicode() - kKeptByteBase));
        if (pair && i + 1 == at)
            return true;
        i += pair ? 2 : 1;
    }
    return false;
}

QByteArray ToCp932(const QString& text, bool* ok)
{
    bool allMapped = true;
    QByteArray result;
    AppendEncoded(text, result, &allMapped);
    if (ok)
        *ok = allMapped;
    return result;
}

QByteArray ToCp932KeepingBytes(const QString& text, bool* ok)
{
    bool allMapped = true;
    QByteArray result;
    result.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (!IsKeptByte(unit))
            continue;
        AppendEncoded(QStringView(text).sliced(runStart, i - runStart), result, &allMapped);
        result.append(static_cast<char>(unit - kKeptByteBase));
        runStart = i + 1;
    }
    AppendEncoded(QStringView(text).sliced(runStart), result, &allMapped);
    if (ok)
        *ok = allMapped;
    return result;
}
