#include "device/ErasingCommands.h"

namespace {

// Leading words of the commands that erase or reset memory.
constexpr QStringView kErasingWords[] = {u"EEPerase", u"RFini"};

} // namespace

bool ErasesDeviceMemory(QStringView command)
{
    const QStringView sent = command.trimmed();
    for (const QStringView word : kErasingWords) {
        if (sent.startsWith(word))
            return true;
    }
    return false;
}

QString ErasingCommandQuestion(const QString& command)
{
    return QString::fromUtf8("「%1」を送信すると本体のメモリーを消去または初期化します。\n送信しますか？")
        .arg(command.trimmed());
}
