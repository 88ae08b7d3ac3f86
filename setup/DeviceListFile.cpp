#include "setup/DeviceListFile.h"

#include <algorithm>

#include "base/Cp932.h"
#include "base/FieldText.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
constexpr char kConditionField[] = ",CND:";
constexpr char kIdField[] = ",DID:";
constexpr char kChannelField[] = ",RCH:";
constexpr char kCommentField[] = ",MEM:";
constexpr char kCommentMark[] = ",MEM";
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr char kLabelMark[] = "DevID: ";
constexpr char kListSuffix[] = ".Txt";
constexpr qsizetype kIdLength = 9;
constexpr qsizetype kRecordNumberLength = 3;
constexpr qsizetype kCommentSkip = 5; // ",MEM" and the character after it

QString RecordNumber(int row)
{
    return QStringLiteral("[%1]").arg(row, 3, 10, QLatin1Char('0'));
}

// A line break inside a cell would end the record early: it is written as a blank.
QString OneLine(QString text)
{
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

QString RecordLine(int row, const DeviceListRow& cells)
{
    QString line = RecordNumber(row);
    if (cells.HoldsRemote()) {
        line += QLatin1String(kConditionField) + OneLine(cells.condition) + QLatin1String(kIdField) +
                OneLine(cells.deviceId) + QLatin1String(kChannelField) + OneLine(cells.rch) +
                QLatin1String(kCommentField) + OneLine(cells.comment);
    }
    return line + QLatin1String(kLineEnd);
}

// The next line: bytes up to CR LF, CR, LF or the end, so that a file saved by a Linux editor (LF)
// reads as one written here (CR LF). False when the data has ended and nothing was read.
bool NextRecordLine(QByteArrayView data, qsizetype& pos, QByteArray& line)
{
    line.clear();
    bool read = false;
    while (pos < data.size()) {
        const char c = data[pos++];
        read = true;
        if (c == '\r') {
            if (pos < data.size() && data[pos] == '\n')
                ++pos;
            return true;
        }
        if (c == '\n')
            return true;
        line.append(c);
    }
    return read;
}

bool IsIdCharacter(QChar c)
{
    return c == u'-' || HexDigitValue(c) >= 0;
}

} // namespace

void DropRowsWithoutRemote(DeviceListRows& rows)
{
    for (DeviceListRow& row : rows) {
        if (!row.HoldsRemote())
            row = DeviceListRow{};
    }
}

QByteArray FormatDeviceListFile(const DeviceListRows& rows)
{
    int last = 0;
    for (int r = 1; r <= kListRows; ++r) {
        if (!rows[static_cast<size_t>(r - 1)].IsEmpty())
            last = r;
    }
    QString text;
    for (int r = 1; r <= last; ++r)
        text += RecordLine(r, rows[static_cast<size_t>(r - 1)]);
    // Code page 932 only when it reads back as the same text: a character it lacks, or one of the
    // private-use characters that stand for kept bytes (from a UTF-8 file), needs UTF-8.
    bool ok = true;
    const QByteArray cp932 = ToCp932KeepingBytes(text, &ok);
    if (ok && FromCp932KeepingBytes(cp932) == text)
        return cp932;
    return QByteArray(kUtf8Mark) + text.toUtf8();
}

namespace {

// Runs record(row, line, decode) for every record line of the file, as ParseDeviceListFile reads
// them; decode turns a part of a line into text in the file's encoding.
template <typename Record>
void ForEachRecord(const QByteArray& bytes, Record record)
{
    QByteArrayView data(bytes);
    const bool utf8 = data.startsWith(kUtf8Mark);
    if (utf8)
        data = data.sliced(qstrlen(kUtf8Mark));
    auto decode = [utf8](QByteArrayView text) {
        return utf8 ? QString::fromUtf8(text) : FromCp932KeepingBytes(text.toByteArray());
    };
    qsizetype pos = 0;
    QByteArray line;
    int row = 1;
    while (row <= kListRows && NextRecordLine(data, pos, line)) {
        if (line.size() < 5 || line[0] != '[' || line[4] != ']')
            continue;
        row = ParseDecimalOr(QString::fromLatin1(line.mid(1, kRecordNumberLength)), 1);
        if (row > kListRows)
            break;
        if (row < 1)
            continue;
        record(row, line, decode);
    }
}

// The comment of a record line: everything after ",MEM" and the character after it.
template <typename Decode>
std::optional<QString> RecordComment(const QByteArray& line, Decode decode)
{
    const qsizetype mark = line.indexOf(kCommentMark);
    if (mark < 0)
        return std::nullopt;
    return decode(QByteArrayView(line).sliced(qMin(mark + kCommentSkip, line.size())));
}

} // namespace

DeviceListComments ParseDeviceListFile(const QByteArray& bytes)
{
    DeviceListComments comments;
    ForEachRecord(bytes, [&comments](int row, const QByteArray& line, auto decode) {
        if (std::optional<QString> comment = RecordComment(line, decode))
            comments[static_cast<size_t>(row - 1)] = std::move(comment);
    });
    return comments;
}

DeviceListRows ParseDeviceListRecords(const QByteArray& bytes)
{
    DeviceListRows rows;
    ForEachRecord(bytes, [&rows](int row, const QByteArray& line, auto decode) {
        DeviceListRow& cells = rows[static_cast<size_t>(row - 1)];
        const qsizetype condition = line.indexOf(kConditionField);
        const qsizetype id = condition < 0 ? -1 : line.indexOf(kIdField, condition);
        const qsizetype channel = id < 0 ? -1 : line.indexOf(kChannelField, id);
        const qsizetype comment = channel < 0 ? -1 : line.indexOf(kCommentField, channel);
        if (comment >= 0) {
            const auto between = [&](qsizetype from, const char* mark, qsizetype to) {
                const qsizetype start = from + qsizetype(qstrlen(mark));
                return decode(QByteArrayView(line).sliced(start, to - start));
            };
            cells.condition = between(condition, kConditionField, id);
            cells.deviceId = between(id, kIdField, channel);
            cells.rch = between(channel, kChannelField, comment);
        }
        cells.comment = RecordComment(line, decode).value_or(cells.comment);
    });
    return rows;
}

std::optional<QString> ListLabelDeviceId(const QString& caption)
{
    const qsizetype at = caption.indexOf(QLatin1String(kLabelMark));
    if (at < 0)
        return std::nullopt;
    return caption.mid(at + qstrlen(kLabelMark), kIdLength);
}

std::optional<QString> DeviceListFileName(const QString& folder, const QByteArray& model,
                                          const QString& deviceId, QString* problem)
{
    const bool usable =
        deviceId.size() == kIdLength && std::all_of(deviceId.begin(), deviceId.end(), IsIdCharacter);
    if (!usable) {
        if (problem)
            *problem = QStringLiteral("No list file: the device ID is not 9 hex digits and \"-\"");
        return std::nullopt;
    }
    if (problem)
        problem->clear();
    return folder + QString::fromLatin1(model) + deviceId + QLatin1String(kListSuffix);
}
